// Helpers shared by the core's test files.
#pragma once

#include <gtest/gtest.h>
#include <tav/tav.h>

#include <glib/gstdio.h>

#include <string>

namespace test {

// The next message of one of @types within @seconds, or NULL (a failure is recorded).
inline TavMessage *wait_message (TavElement *pipeline, guint types, double seconds = 5.0)
{
  // The reference to the bus is dropped as soon as the pop returns; only the popped message, if
  // any, goes back to the caller.
  TavBus *bus = tav_element_get_bus (pipeline);
  // Seconds become clock time through TAV_SECOND, so the default of 5.0 waits 5 * TAV_SECOND.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, (TavClockTime) (seconds * TAV_SECOND), (TavMessageType) types);
  g_object_unref (bus);
  if (!m)
    ADD_FAILURE () << "no message of types 0x" << std::hex << types << " within " << seconds << " s";
  return m;
}

inline TavElement *parse (const char *desc)
{
  GError *error = NULL;
  TavElement *e = tav_parse_launch (desc, &error);
  EXPECT_TRUE (e != NULL) << desc;
  EXPECT_TRUE (error == NULL) << (error ? error->message : "");
  g_clear_error (&error);
  // Sinking the parsed element leaves the caller one plain reference, which stop or g_object_unref
  // releases.
  if (e)
    g_object_ref_sink (e);
  return e;
}

inline void stop (TavElement *pipeline)
{
  // The pipeline is taken to NULL before the last unref, and the change is expected to finish at
  // once.
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  g_object_unref (pipeline);
}

inline std::string message_error_text (TavMessage *m)
{
  GError *e = NULL;
  gchar *debug = NULL;
  // Any message that is not an error is parsed as a warning, so only error or warning messages
  // belong here.
  if (TAV_MESSAGE_TYPE (m) == TAV_MESSAGE_ERROR)
    tav_message_parse_error (m, &e, &debug);
  else
    tav_message_parse_warning (m, &e, &debug);
  // With no GError the result is the empty string.
  std::string s = e ? e->message : "";
  g_clear_error (&e);
  g_free (debug);
  return s;
}

// A fresh temporary directory, removed with its files by the destructor.
struct TempDir {
  std::string path;
  TempDir ()
  {
    gchar *p = g_dir_make_tmp ("tavcore-XXXXXX", NULL);
    path = p;
    g_free (p);
  }
  ~TempDir ()
  {
    GDir *d = g_dir_open (path.c_str (), 0, NULL);
    // Only entries directly inside the directory are removed with g_remove; when the directory
    // could not be opened, the loop does not run.
    while (const gchar *n = d ? g_dir_read_name (d) : NULL) {
      gchar *f = g_build_filename (path.c_str (), n, NULL);
      g_remove (f);
      g_free (f);
    }
    if (d)
      g_dir_close (d);
    // The directory itself goes last, once its entries are gone.
    g_rmdir (path.c_str ());
  }
};

} // namespace test
