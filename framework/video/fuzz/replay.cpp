// Runs a fuzz target over the files of its corpus, for the test suite.
#include <glib.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

int main (int argc, char **argv)
{
  int files = 0;
  // Each argument names a corpus directory, and a missing one ends the run with status 1 before
  // any later directory is read.
  for (int i = 1; i < argc; i++) {
    GDir *dir = g_dir_open (argv[i], 0, NULL);
    if (!dir) {
      fprintf (stderr, "no corpus at %s\n", argv[i]);
      return 1;
    }
    while (const gchar *name = g_dir_read_name (dir)) {
      gchar *path = g_build_filename (argv[i], name, NULL);
      gchar *contents = NULL;
      gsize length = 0;
      // Entries that cannot be read as files, such as subdirectories, are skipped and not counted.
      if (g_file_get_contents (path, &contents, &length, NULL)) {
        LLVMFuzzerTestOneInput ((const uint8_t *) contents, length);
        files++;
      }
      g_free (contents);
      g_free (path);
    }
    g_dir_close (dir);
  }
  printf ("%d inputs replayed\n", files);
  // Status 1 also when no input was replayed, so an empty corpus fails the test.
  return files > 0 ? 0 : 1;
}
