// Encoders and muxers: each encoder into a container that holds it, the
// result read back by ffprobe; containers refuse codecs they cannot hold.
#include "media-test-support.h"

namespace {

std::string probe (const std::string &path, const std::string &entries)
{
  const gchar *argv[] = { "ffprobe", "-v", "error", "-show_entries", entries.c_str (), "-of", "csv=p=0", path.c_str (), NULL };
  gchar *out = NULL;
  g_spawn_sync (NULL, (gchar **) argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, NULL, NULL);
  std::string s = out ? out : "";
  g_free (out);
  // MPEG-TS lists its streams twice (program and file): the first line is enough.
  s = s.substr (0, s.find ('\n'));
  while (!s.empty () && s.back () == ',')
    s.pop_back ();
  return s;
}

struct EncodeCase {
  const char *encoder, *muxer, *extension;
  const char *codec;  // ffprobe's name of the codec
  bool video;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// The 3 s test file (15 frames/s) through decoder, encoder and muxer, or 3 s
// of a test tone: ffprobe finds the codec, every frame and the duration.
TEST_P (Encode, WritesAFileFfprobeReads)
{
  const EncodeCase &c = GetParam ();
  std::string out = mt::scratch_path (std::string ("encode-") + c.encoder + "." + c.extension);
  std::string source = mt::file_uri (mt::media_file ("mkv"));
  std::string description = "uridecodebin uri=" + source + " name=d " + c.muxer + " name=m ! urisink uri="
      + mt::file_uri (out) + " d. ! " + (c.video ? "videoconvert" : "audioconvert") + " ! " + c.encoder + " ! m.";
  if (!c.video)
    // 129 buffers of 1024 samples at 44.1 kHz.
    description = std::string ("audiotestsrc num-buffers=129 ! audioconvert ! ") + c.encoder + " ! " + c.muxer
        + " ! urisink uri=" + mt::file_uri (out);
  mt::Run run = mt::play (description, 60);
  ASSERT_TRUE (run.errors.empty ()) << run.errors[0];
  EXPECT_EQ (probe (out, "stream=codec_name"), c.codec);
  double duration = g_ascii_strtod (probe (out, "format=duration").c_str (), NULL);
  EXPECT_NEAR (duration, 3.0, c.video ? 0.07 : 0.1) << c.encoder;
  if (c.video) {
    EXPECT_EQ (mt::probe_frame_times (out, 0).size (), 45u) << c.encoder;
  }
}

INSTANTIATE_TEST_SUITE_P (Codecs, Encode, ::testing::Values (
    EncodeCase { "avenc_theora", "oggmux", "ogg", "theora", true },
    EncodeCase { "avenc_vp8", "webmmux", "webm", "vp8", true },
    EncodeCase { "avenc_vp9", "webmmux", "webm", "vp9", true },
    EncodeCase { "avenc_h264", "mp4mux", "mp4", "h264", true },
    EncodeCase { "avenc_h265", "matroskamux", "mkv", "hevc", true },
    EncodeCase { "avenc_h264", "mpegtsmux", "ts", "h264", true },
    EncodeCase { "avenc_vorbis", "oggmux", "ogg", "vorbis", false },
    EncodeCase { "avenc_opus", "webmmux", "webm", "opus", false },
    EncodeCase { "avenc_aac", "mp4mux", "m4a", "aac", false },
    EncodeCase { "avenc_mp3", "mpegtsmux", "ts", "mp3", false },
    EncodeCase { "avenc_flac", "matroskamux", "mka", "flac", false }),
    [] (const ::testing::TestParamInfo<EncodeCase> &info) {
      return std::string (info.param.encoder + 6) + "_" + info.param.muxer;
    });

// What each container holds: its stream pads take the codecs it can carry
// and refuse the others (WebM no H.264, MP4 no Theora, Ogg no AAC).
TEST (Mux, StreamPadsTakeOnlyWhatTheContainerHolds)
{
  struct { const char *muxer, *caps; bool taken; } cases[] = {
    { "webmmux", "video/x-h264, stream-format=(string)avc, alignment=(string)au", false },
    { "webmmux", "video/x-vp8, width=(int)160, height=(int)120", true },
    { "mp4mux", "video/x-theora", false },
    { "mp4mux", "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au", true },
    { "oggmux", "audio/mpeg, mpegversion=(int)4", false },
    { "oggmux", "audio/x-opus, rate=(int)48000, channels=(int)2", true },
    { "mpegtsmux", "audio/x-vorbis", false },
    { "matroskamux", "audio/x-flac", true },
  };
  for (auto &c : cases) {
    TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
    TavElement *mux = tav_element_factory_make (c.muxer, "mux");
    tav_bin_add (TAV_BIN (pipeline), mux);
    TavPad *pad = tav_element_request_pad_simple (mux, g_str_has_prefix (c.caps, "audio/") ? "audio_%u" : "video_%u");
    ASSERT_TRUE (pad) << c.muxer;
    tav_element_set_state (pipeline, TAV_STATE_PAUSED);
    TavCaps *caps = tav_caps_from_string (c.caps);
    EXPECT_EQ (tav_pad_query_accept_caps (pad, caps), c.taken) << c.muxer << " " << c.caps;
    EXPECT_EQ (tav_pad_send_event (pad, tav_event_new_caps (caps)), c.taken) << c.muxer << " " << c.caps;
    tav_caps_unref (caps);
    tav_element_set_state (pipeline, TAV_STATE_NULL);
    tav_element_release_request_pad (mux, pad);
    g_object_unref (pad);
    g_object_unref (pipeline);
  }
}

} // namespace
