// Fuzz target: arbitrary bytes as profile text. Either a profile comes back,
// whose text form parses again to the same text, or an error that says why.
#include <tav/pbutils/pbutils.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tav_init (NULL, NULL);
    return true;
  }();
  (void) ready;
  std::string text ((const char *) data, size);
  GError *error = NULL;
  TavEncodingProfile *profile = tav_encoding_profile_from_string (text.c_str (), &error);
  if (!profile) {
    if (!error || !error->message[0])
      abort ();
    g_error_free (error);
    return 0;
  }
  gchar *again = tav_encoding_profile_to_string (profile);
  TavEncodingProfile *reparsed = tav_encoding_profile_from_string (again, NULL);
  if (!reparsed) {
    fprintf (stderr, "the text form \"%s\" does not parse\n", again);
    abort ();
  }
  gchar *twice = tav_encoding_profile_to_string (reparsed);
  if (g_strcmp0 (again, twice) != 0) {
    fprintf (stderr, "\"%s\" became \"%s\"\n", again, twice);
    abort ();
  }
  g_free (twice);
  g_free (again);
  g_object_unref (reparsed);
  g_object_unref (profile);
  return 0;
}
