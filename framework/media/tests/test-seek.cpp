// Seeking in playbin: flushing seeks reach the demuxer and the new segment
// starts where the seek says.
#include "media-test-support.h"

#include <algorithm>
#include <mutex>

namespace {

// Filled from the video sink's streaming thread and read by the test thread, so every access holds
// lock.
struct Seen {
  std::mutex lock;
  std::vector<guint64> segment_starts; // of the video sink
  // Emptied at each FLUSH_STOP: after preroll it holds the one preroll frame, after the flushing
  // seek only the frames that followed it.
  std::vector<TavClockTime> pts_after_flush;
  // Set from the first buffer after each clear, so it ends up describing the first frame after the
  // seek.
  bool first_after_flush_is_key = false;
};

// Probe on the video sink pad for buffers and downstream events; it never drops anything.
TavPadProbeReturn on_data (TavPad *, TavPadProbeInfo *info, gpointer data)
{
  auto *seen = (Seen *) data;
  std::lock_guard<std::mutex> g (seen->lock);
  if (info->type & TAV_PAD_PROBE_TYPE_BUFFER) {
    TavBuffer *buf = TAV_PAD_PROBE_INFO_BUFFER (info);
    if (seen->pts_after_flush.empty ())
      seen->first_after_flush_is_key = !TAV_BUFFER_FLAG_IS_SET (buf, TAV_BUFFER_FLAG_DELTA_UNIT);
    seen->pts_after_flush.push_back (buf->pts);
    return TAV_PAD_PROBE_OK;
  }
  TavEvent *event = TAV_PAD_PROBE_INFO_EVENT (info);
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_FLUSH_STOP)
    seen->pts_after_flush.clear ();
  // Segments keep piling up: the first comes with preroll, the last with the seek, so the test
  // reads back().
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_SEGMENT) {
    const TavSegment *segment = NULL;
    tav_event_parse_segment (event, &segment);
    seen->segment_starts.push_back (segment->start);
  }
  return TAV_PAD_PROBE_OK;
}

TavElement *quick_sink (const char *name, Seen *seen)
{
  TavElement *sink = tav_element_factory_make ("fakesink", name);
  // Unsynchronised, so playback to the end runs as fast as the data comes.
  g_object_set (sink, "sync", FALSE, NULL);
  if (seen) {
    TavPad *pad = tav_element_get_static_pad (sink, "sink");
    tav_pad_add_probe (pad, (TavPadProbeType) (TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), on_data,
        seen, NULL);
    g_object_unref (pad);
  }
  return sink;
}

TavMessage *wait_for (TavElement *pipeline, TavMessageType types)
{
  TavBus *bus = tav_element_get_bus (pipeline);
  // Errors are always included so a failing pipeline ends the wait early; after 20 s with nothing,
  // NULL is returned.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 20 * TAV_SECOND, (TavMessageType) (types | TAV_MESSAGE_ERROR));
  g_object_unref (bus);
  return m;
}

struct Case {
  const char *file;
  TavSeekFlags flags;
  double start_s;         // expected segment start
  double first_video_s;   // expected first video frame after the seek; < 0: the frame that covers 1.5 s
};

class Seek : public ::testing::TestWithParam<Case> {};

TEST_P (Seek, NewSegmentStartsWhereTheSeekSays)
{
  const Case &c = GetParam ();
  Seen seen;
  TavElement *playbin = (TavElement *) g_object_ref_sink (tav_element_factory_make ("playbin", NULL));
  ASSERT_NE (playbin, nullptr);
  g_object_set (playbin, "uri", mt::file_uri (mt::media_file (c.file)).c_str (), "video-sink", quick_sink ("video", &seen),
      "audio-sink", quick_sink ("audio", NULL), NULL);
  // playbin completes PAUSED only once the sinks it added prerolled.
  ASSERT_NE (tav_element_set_state (playbin, TAV_STATE_PAUSED), TAV_STATE_CHANGE_FAILURE);
  TavState state = TAV_STATE_VOID_PENDING;
  // PAUSED completes asynchronously; this waits up to 10 s for preroll.
  EXPECT_EQ (tav_element_get_state (playbin, &state, NULL, 10 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TAV_STATE_PAUSED);
  {
    std::lock_guard<std::mutex> g (seen.lock);
    EXPECT_EQ (seen.pts_after_flush.size (), 1u) << "prerolled on one frame";
  }
  gint64 duration = -1;
  EXPECT_TRUE (tav_element_query_duration (playbin, TAV_FORMAT_TIME, &duration));
  EXPECT_NEAR ((double) duration / TAV_SECOND, 3.0, 0.1);
  TavQuery *q = tav_query_new_seeking (TAV_FORMAT_TIME);
  EXPECT_TRUE (tav_element_query (playbin, q));
  gboolean seekable = FALSE;
  tav_query_parse_seeking (q, NULL, &seekable, NULL, NULL);
  tav_query_unref (q);
  EXPECT_TRUE (seekable);

  // A flushing seek to 1.5 s with the case's extra flags; the stop position is left unchanged.
  ASSERT_TRUE (tav_element_send_event (playbin, tav_event_new_seek (1.0, TAV_FORMAT_TIME,
      (TavSeekFlags) (TAV_SEEK_FLAG_FLUSH | c.flags), TAV_SEEK_TYPE_SET, (gint64) (1.5 * TAV_SECOND), TAV_SEEK_TYPE_NONE, -1)));
  // Waits for the preroll that the flushing seek starts before going to PLAYING.
  EXPECT_EQ (tav_element_get_state (playbin, NULL, NULL, 10 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
  tav_element_set_state (playbin, TAV_STATE_PLAYING);
  TavMessage *m = wait_for (playbin, TAV_MESSAGE_EOS);
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  tav_element_set_state (playbin, TAV_STATE_NULL);
  g_object_unref (playbin);

  // The frames from the first one shown, as ffprobe sees the file.
  std::vector<gint64> frames = mt::probe_frame_times (mt::media_file (c.file), 0);
  double first = c.first_video_s;
  // Takes the last frame at or before 1.5 s: at 15 frames/s the frames sit near 1.467 s and 1.533
  // s, so first becomes about 1.467 s.
  if (first < 0)
    for (gint64 t : frames)
      if (t <= (gint64) (1.5 * TAV_SECOND))
        first = (double) t / TAV_SECOND;
  // Frames from first on, with a 1e6 slack for rounding of the probed times.
  size_t shown = std::count_if (frames.begin (), frames.end (), [first] (gint64 t) { return t >= first * TAV_SECOND - 1e6; });

  std::lock_guard<std::mutex> g (seen.lock);
  // At least the preroll segment and the one from the seek.
  ASSERT_GE (seen.segment_starts.size (), 2u);
  EXPECT_NEAR ((double) seen.segment_starts.back () / TAV_SECOND, c.start_s, 0.002);
  ASSERT_FALSE (seen.pts_after_flush.empty ());
  EXPECT_NEAR ((double) seen.pts_after_flush.front () / TAV_SECOND, first, 0.002);
  // Only a non-accurate seek must start on a key frame; an accurate one may start on a delta
  // frame.
  if (!(c.flags & TAV_SEEK_FLAG_ACCURATE)) {
    EXPECT_TRUE (seen.first_after_flush_is_key);
  }
  EXPECT_EQ (seen.pts_after_flush.size (), shown) << "every frame from there to the end";
}

// Key frames every second: a plain seek to 1.5 s lands on the one at 1 s;
// an accurate one starts at 1.5 s and shows from the frame that covers it on.
INSTANTIATE_TEST_SUITE_P (Files, Seek,
    ::testing::Values (Case { "mp4", TAV_SEEK_FLAG_NONE, 1.0, 1.0 }, Case { "mp4", TAV_SEEK_FLAG_ACCURATE, 1.5, -1 },
        Case { "mkv", TAV_SEEK_FLAG_KEY_UNIT, 1.0, 1.0 }, Case { "webm", TAV_SEEK_FLAG_ACCURATE, 1.5, -1 }),
    [] (const ::testing::TestParamInfo<Case> &info) {
      // Any case without the accurate flag is named "_key_unit", including the mp4 case with no
      // flags.
      return std::string (info.param.file) + (info.param.flags & TAV_SEEK_FLAG_ACCURATE ? "_accurate" : "_key_unit");
    });

} // namespace
