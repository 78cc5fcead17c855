// tav_util_set_object_arg on every kind of property, and the URI helpers.
#include "common.h"

namespace {

TEST (SetObjectArg, ConvertsTextToEachPropertyType)
{
  TavElement *src = tav_element_factory_make ("fakesrc", NULL);
  TavElement *q = tav_element_factory_make ("queue", NULL);
  TavElement *cf = tav_element_factory_make ("capsfilter", NULL);
  TavElement *at = tav_element_factory_make ("audiotestsrc", NULL);
  TavElement *fs = tav_element_factory_make ("filesrc", NULL);
  // Each floating reference is sunk so that the loop at the end can drop every element with a
  // single g_object_unref.
  g_object_ref_sink (src);
  g_object_ref_sink (q);
  g_object_ref_sink (cf);
  g_object_ref_sink (at);
  g_object_ref_sink (fs);

  // The text is converted to the property's own type: here an int, then a boolean, a guint64 and
  // an enum given by its nick.
  tav_util_set_object_arg (G_OBJECT (src), "num-buffers", "42");
  tav_util_set_object_arg (G_OBJECT (src), "is-live", "true");
  tav_util_set_object_arg (G_OBJECT (src), "buffer-duration", "20000000");
  tav_util_set_object_arg (G_OBJECT (src), "fail-state-change", "paused-to-playing");
  tav_util_set_object_arg (G_OBJECT (q), "leaky", "downstream");
  tav_util_set_object_arg (G_OBJECT (q), "max-size-buffers", "7");
  // Caps text is parsed into a caps value, and the test expects it to print back exactly as it was
  // given.
  tav_util_set_object_arg (G_OBJECT (cf), "caps", "video/x-raw, width=(int)64");
  tav_util_set_object_arg (G_OBJECT (at), "freq", "1000.5");
  // The name belongs to a different enum type, so the "wave" property keeps its value of 0.
  tav_util_set_object_arg (G_OBJECT (at), "wave", "TAV_STATE_NULL");
  // A string property takes the text exactly as given, spaces included, with no quoting needed.
  tav_util_set_object_arg (G_OBJECT (fs), "location", "/tmp/some file");
  gint num;
  gboolean live;
  guint64 dur;
  TavStateChange fail;
  g_object_get (src, "num-buffers", &num, "is-live", &live, "buffer-duration", &dur, "fail-state-change", &fail, NULL);
  EXPECT_EQ (num, 42);
  EXPECT_TRUE (live);
  EXPECT_EQ (dur, 20000000u);
  EXPECT_EQ (fail, TAV_STATE_CHANGE_PAUSED_TO_PLAYING);
  gint leaky;
  guint max;
  g_object_get (q, "leaky", &leaky, "max-size-buffers", &max, NULL);
  // The nick "downstream" turns into the enum value 2.
  EXPECT_EQ (leaky, 2);
  EXPECT_EQ (max, 7u);
  TavCaps *caps = NULL;
  g_object_get (cf, "caps", &caps, NULL);
  ASSERT_TRUE (caps);
  gchar *cs = tav_caps_to_string (caps);
  EXPECT_STREQ (cs, "video/x-raw, width=(int)64");
  g_free (cs);
  tav_caps_unref (caps);
  gdouble freq;
  gint wave;
  g_object_get (at, "freq", &freq, "wave", &wave, NULL);
  EXPECT_DOUBLE_EQ (freq, 1000.5);
  EXPECT_EQ (wave, 0) << "an unknown enum name leaves the value";
  gchar *loc = NULL;
  g_object_get (fs, "location", &loc, NULL);
  EXPECT_STREQ (loc, "/tmp/some file");
  g_free (loc);
  // Unknown properties and bad numbers change nothing.
  tav_util_set_object_arg (G_OBJECT (src), "no-such-property", "1");
  // Trailing letters make the whole number invalid rather than being ignored, so num-buffers keeps
  // the 42 set earlier.
  tav_util_set_object_arg (G_OBJECT (src), "num-buffers", "12abc");
  g_object_get (src, "num-buffers", &num, NULL);
  EXPECT_EQ (num, 42);
  // A braced list lets one loop release all five elements that were sunk above.
  for (TavElement *e : { src, q, cf, at, fs })
    g_object_unref (e);
}

TEST (SetObjectArg, FlagsJoinedWithPlus)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TAV_TYPE_DEBUG_GRAPH_DETAILS);
  // Flag nicks can be joined with '+', and the value becomes the OR of the named flags.
  ASSERT_TRUE (tav_util_set_value_from_string (&v, "media-type+states"));
  EXPECT_EQ (g_value_get_flags (&v), (guint) (TAV_DEBUG_GRAPH_SHOW_MEDIA_TYPE | TAV_DEBUG_GRAPH_SHOW_STATES));
  // Full flag names and nicks can be mixed, and '|' works as a separator too.
  ASSERT_TRUE (tav_util_set_value_from_string (&v, "TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS|states"));
  EXPECT_EQ (g_value_get_flags (&v), (guint) (TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS | TAV_DEBUG_GRAPH_SHOW_STATES));
  // One unknown name makes the whole string fail.
  EXPECT_FALSE (tav_util_set_value_from_string (&v, "media-type+nonsense"));
  g_value_unset (&v);
}

TEST (Uri, ValidityAndFileNames)
{
  // Valid URIs need a scheme. Plain paths, relative names, a scheme that starts with a digit and
  // the empty string are all refused.
  EXPECT_TRUE (tav_uri_is_valid ("file:///tmp/x.mkv"));
  EXPECT_TRUE (tav_uri_is_valid ("rtsp://127.0.0.1:8554/test"));
  EXPECT_FALSE (tav_uri_is_valid ("/tmp/x.mkv"));
  EXPECT_FALSE (tav_uri_is_valid ("relative/file"));
  EXPECT_FALSE (tav_uri_is_valid ("1abc://x"));
  EXPECT_FALSE (tav_uri_is_valid (""));
  // The protocol comes back lowercased in a new string that the caller frees.
  gchar *proto = tav_uri_get_protocol ("HTTP://example/");
  EXPECT_STREQ (proto, "http");
  g_free (proto);
  gchar *cwd = g_get_current_dir ();
  // A relative name is resolved against the current directory and the "some dir/.." part is
  // dropped, so the expected URI is built from cwd plus "clip.mkv".
  gchar *uri = tav_filename_to_uri ("some dir/../clip.mkv", NULL);
  gchar *expected_path = g_build_filename (cwd, "clip.mkv", NULL);
  gchar *expected = g_filename_to_uri (expected_path, NULL, NULL);
  EXPECT_STREQ (uri, expected) << "relative names become absolute file URIs";
  g_free (uri);
  g_free (expected);
  g_free (expected_path);
  g_free (cwd);
  // A space in the path is percent-encoded in the URI.
  uri = tav_filename_to_uri ("/m/a b.mkv", NULL);
  EXPECT_STREQ (uri, "file:///m/a%20b.mkv");
  g_free (uri);
}

} // namespace

TEST (Util, ElementValuesAreMadeFromDescriptions)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TAV_TYPE_ELEMENT);
  // A quoted pipeline description builds the element, applying both its name and the sync
  // property.
  ASSERT_TRUE (tav_util_set_value_from_string (&v, "\"fakesink sync=true name=chosen\""));
  auto *sink = (TavElement *) g_value_get_object (&v);
  ASSERT_NE (sink, nullptr);
  EXPECT_STREQ (TAV_OBJECT_NAME (sink), "chosen");
  gboolean sync = FALSE;
  g_object_get (sink, "sync", &sync, NULL);
  EXPECT_TRUE (sync);
  // The GValue holds a reference that is not floating, so g_value_unset is enough to release the
  // element.
  EXPECT_FALSE (g_object_is_floating (sink));
  g_value_unset (&v);

  // Text that names no element, or an element of the wrong kind, is refused.
  g_value_init (&v, TAV_TYPE_ELEMENT);
  EXPECT_FALSE (tav_util_set_value_from_string (&v, "nosuchelement"));
  g_value_unset (&v);
  g_value_init (&v, TAV_TYPE_BIN);
  // A fakesink exists, but it is refused because it is not a bin.
  EXPECT_FALSE (tav_util_set_value_from_string (&v, "fakesink"));
  g_value_unset (&v);
}
