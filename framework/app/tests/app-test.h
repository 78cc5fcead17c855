// What the app library's tests share: the elements under their factory
// names, numbered buffers and a pipeline around them.
#pragma once

#include <gtest/gtest.h>
#include <tav/app/app.h>

#include <vector>

namespace apptest {

inline void register_elements ()
{
  ASSERT_TRUE (tav_element_register (NULL, "appsrc", TAV_RANK_NONE, TAV_TYPE_APP_SRC));
  ASSERT_TRUE (tav_element_register (NULL, "appsink", TAV_RANK_NONE, TAV_TYPE_APP_SINK));
}

inline TavBuffer *numbered (guint32 n, gsize size = sizeof (guint32))
{
  TavBuffer *b = tav_buffer_new_allocate (MAX (size, sizeof n));
  tav_buffer_memset (b, 0, 0, tav_buffer_get_size (b));
  tav_buffer_fill (b, 0, &n, sizeof n);
  return b;
}

inline guint32 number_of (TavSample *sample)
{
  guint32 n = G_MAXUINT32;
  tav_buffer_extract (tav_sample_get_buffer (sample), 0, &n, sizeof n);
  return n;
}

// A pipeline from a description with an appsrc named "src" and an appsink named "sink".
struct Pipeline {
  TavElement *pipeline = nullptr;
  TavAppSrc *src = nullptr;
  TavAppSink *sink = nullptr;

  explicit Pipeline (const char *description)
  {
    register_elements ();
    GError *error = NULL;
    pipeline = tav_parse_launch (description, &error);
    EXPECT_TRUE (pipeline) << (error ? error->message : description);
    g_clear_error (&error);
    if (!pipeline)
      return;
    g_object_ref_sink (pipeline);
    src = (TavAppSrc *) tav_bin_get_by_name (TAV_BIN (pipeline), "src");
    sink = (TavAppSink *) tav_bin_get_by_name (TAV_BIN (pipeline), "sink");
  }
  ~Pipeline ()
  {
    if (!pipeline)
      return;
    EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
    if (src)
      g_object_unref (src);
    if (sink)
      g_object_unref (sink);
    g_object_unref (pipeline);
  }
  // The numbers of the samples that can be pulled until the end of stream.
  std::vector<guint32> drain ()
  {
    std::vector<guint32> seen;
    while (TavSample *sample = tav_app_sink_try_pull_sample (sink, 5 * TAV_SECOND)) {
      seen.push_back (number_of (sample));
      tav_sample_unref (sample);
    }
    return seen;
  }
  TavMessage *next_message (guint types, double seconds)
  {
    TavBus *bus = tav_element_get_bus (pipeline);
    TavMessage *m = tav_bus_timed_pop_filtered (bus, (TavClockTime) (seconds * TAV_SECOND), (TavMessageType) types);
    g_object_unref (bus);
    return m;
  }
};

inline std::vector<guint32> range (guint32 from, guint32 to)
{
  std::vector<guint32> v;
  for (guint32 i = from; i <= to; i++)
    v.push_back (i);
  return v;
}

} // namespace apptest
