// Fuzz target: caps text with multiview flag sets. Whatever the reader
// accepts must be written so that it reads back as the same caps.
#include <tav/video/video.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tav_init (NULL, NULL);
    tav_video_multiview_flagset_get_type ();
    return true;
  } ();
  (void) ready;
  std::string text ((const char *) data, size);
  TavCaps *caps = tav_caps_from_string (text.c_str ());
  if (!caps)
    return 0;
  gchar *written = tav_caps_to_string (caps);
  TavCaps *again = tav_caps_from_string (written);
  if (!again || !tav_caps_is_equal (caps, again)) {
    fprintf (stderr, "\"%s\" was written as \"%s\", which reads back differently\n", text.c_str (), written);
    abort ();
  }
  tav_caps_unref (again);
  g_free (written);
  tav_caps_unref (caps);
  return 0;
}
