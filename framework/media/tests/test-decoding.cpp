// Decoding real files: what reaches the sinks matches what ffprobe decodes.
#include "media-test-support.h"

#include <algorithm>

namespace {

// A fakesink per raw pad of a uridecodebin, named after the media type.
TavElement *decode_pipeline (const std::string &uri)
{
  // The new pipeline's floating reference is sunk, so the caller receives a normal reference it
  // must drop. Sinks cannot be made here because uridecodebin only exposes pads once it has looked
  // into the file.
  TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
  TavElement *dec = tav_element_factory_make ("uridecodebin", "dec");
  EXPECT_NE (dec, nullptr);
  g_object_set (dec, "uri", uri.c_str (), NULL);
  tav_bin_add (TAV_BIN (pipeline), dec);
  // Unary + turns the captureless lambda into a plain function pointer for G_CALLBACK. It runs
  // once per exposed pad and names the fakesink after the media type, e.g. "video/x-raw" gives
  // "video", the key the test later looks up in run.streams.
  g_signal_connect (dec, "pad-added", G_CALLBACK (+[] (TavElement *dec, TavPad *pad, gpointer) {
    TavCaps *caps = tav_pad_query_caps (pad, NULL);
    std::string name = tav_structure_get_name (tav_caps_get_structure (caps, 0));
    tav_caps_unref (caps);
    TavElement *sink = tav_element_factory_make ("fakesink", name.substr (0, name.find ('/')).c_str ());
    g_object_set (sink, "sync", FALSE, NULL);
    // The pipeline is reached through dec's parent because the lambda captures nothing; the sink
    // must be in the bin before it is linked.
    TavBin *bin = TAV_BIN (TAV_OBJECT_PARENT (dec));
    tav_bin_add (bin, sink);
    TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
    EXPECT_EQ (tav_pad_link (pad, sinkpad), TAV_PAD_LINK_OK);
    g_object_unref (sinkpad);
    // The pad appears while the pipeline is already changing state, so the new sink is raised to
    // its parent's state; left in NULL it would not take data.
    tav_element_sync_state_with_parent (sink);
  }), NULL);
  return pipeline;
}

// One file kind, and for each sink that must appear, the ffprobe stream index its timestamps are
// compared with.
struct Case {
  const char *file;
  std::vector<std::pair<const char *, int>> streams; // sink name, ffprobe stream index
};

class Decoding : public ::testing::TestWithParam<Case> {};

TEST_P (Decoding, FramesMatchFfprobe)
{
  const Case &c = GetParam ();
  std::string path = mt::media_file (c.file);
  mt::Run run = mt::play_pipeline (decode_pipeline (mt::file_uri (path)));
  // The streamed message is built only when the check fails, so errors[0] is read only when errors
  // is non-empty.
  EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
  EXPECT_TRUE (run.eos);
  // Equal sizes plus the count check per listed sink mean exactly the expected sinks were made.
  ASSERT_EQ (run.streams.size (), c.streams.size ());
  for (auto [sink, index] : c.streams) {
    SCOPED_TRACE (sink);
    ASSERT_TRUE (run.streams.count (sink));
    const mt::Stream &s = run.streams[sink];
    // rfind with position 0 is a prefix test: the "video" sink's caps must start with
    // "video/x-raw".
    EXPECT_EQ (s.caps.rfind (std::string (sink) + "/x-raw", 0), 0u) << s.caps;
    // What every stream says first, in order, before its first buffer.
    std::vector<std::string> order;
    for (const std::string &e : s.events)
      if (std::find (order.begin (), order.end (), e) == order.end ())
        order.push_back (e);
    EXPECT_EQ (order, (std::vector<std::string> { "stream-start", "caps", "segment", "tag" }));
    std::vector<gint64> expected = mt::probe_frame_times (path, index);
    ASSERT_EQ (s.pts.size (), expected.size ());
    for (size_t i = 0; i < expected.size (); i++) {
      // A negative ffprobe time marks a frame without one; it is skipped, but it still counted in
      // the size check above.
      if (expected[i] < 0)
        continue;
      ASSERT_TRUE (TAV_CLOCK_TIME_IS_VALID (s.pts[i])) << "frame " << i;
      EXPECT_NEAR ((double) s.pts[i], (double) expected[i], 1e6) << "frame " << i;
    }
  }
}

// The name generator makes each instance end in its file kind, e.g. FramesMatchFfprobe/mp4.
INSTANTIATE_TEST_SUITE_P (Files, Decoding,
    ::testing::Values (Case { "ogg", { { "video", 0 }, { "audio", 1 } } },
        Case { "webm", { { "video", 0 }, { "audio", 1 } } }, Case { "mp4", { { "video", 0 }, { "audio", 1 } } },
        Case { "mkv", { { "video", 0 }, { "audio", 1 } } }, Case { "ts", { { "video", 0 }, { "audio", 1 } } },
        Case { "wav", { { "audio", 0 } } }),
    [] (const ::testing::TestParamInfo<Case> &info) { return std::string (info.param.file); });

} // namespace
