// Replays a fuzz corpus (files or directories of files) through the target,
// for the tests and for reproducing what the fuzzer found.
#include <glib.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

static int replay (const gchar *path)
{
  if (g_file_test (path, G_FILE_TEST_IS_DIR)) {
    GDir *dir = g_dir_open (path, 0, NULL);
    int n = 0;
    while (const gchar *name = dir ? g_dir_read_name (dir) : NULL) {
      gchar *child = g_build_filename (path, name, NULL);
      n += replay (child);
      g_free (child);
    }
    if (dir)
      g_dir_close (dir);
    return n;
  }
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path, &contents, &length, NULL)) {
    fprintf (stderr, "cannot read %s\n", path);
    return 0;
  }
  fprintf (stderr, "%s (%zu bytes)\n", path, length);
  LLVMFuzzerTestOneInput ((const uint8_t *) contents, length);
  g_free (contents);
  return 1;
}

int main (int argc, char **argv)
{
  int n = 0;
  for (int i = 1; i < argc; i++)
    n += replay (argv[i]);
  fprintf (stderr, "replayed %d inputs\n", n);
  return n > 0 ? 0 : 1;
}
