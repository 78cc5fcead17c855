// Parsers cut elementary byte streams, read by filesrc as they are on disk,
// into the frames ffprobe finds in them, with their key frames, size or rate,
// and frames the decoder takes.
#include "media-test-support.h"

namespace {

struct FramingCase {
  const char *name;
  const char *container;  // the clip the stream is copied out of
  std::vector<std::string> copy; // ffmpeg options that copy it out
  const char *parser, *decoder;
  const char *described;  // a field its caps must have
};

void PrintTo (const FramingCase &c, std::ostream *os) { *os << c.name; }

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P (Framing, ParserFindsTheFramesFfprobeFinds)
{
  const FramingCase &c = GetParam ();
  std::string path = mt::scratch_path (std::string ("stream.") + c.name);
  std::vector<std::string> args = { "ffmpeg", "-v", "error", "-y", "-i", mt::media_file (c.container) };
  args.insert (args.end (), c.copy.begin (), c.copy.end ());
  args.push_back (path);
  mt::run_out (args);
  std::vector<bool> keys = mt::probe_packet_keys (path, 0);
  size_t decoded = mt::probe_frame_times (path, 0).size ();
  ASSERT_GT (keys.size (), 1u);

  std::string src = "filesrc location=\"" + path + "\" ! ";
  mt::Run parsed = mt::play (src + c.parser + " ! fakesink name=p");
  EXPECT_TRUE (parsed.errors.empty ()) << parsed.errors[0];
  EXPECT_TRUE (parsed.eos);
  const mt::Stream &frames = parsed.streams["p"];
  EXPECT_NE (frames.caps.find ("parsed=(boolean)true"), std::string::npos) << frames.caps;
  EXPECT_NE (frames.caps.find (c.described), std::string::npos) << frames.caps;
  ASSERT_EQ (frames.delta.size (), keys.size ());
  for (size_t i = 0; i < keys.size (); i++)
    EXPECT_EQ (frames.delta[i], !keys[i]) << "frame " << i;

  mt::Run run = mt::play (src + c.parser + " ! " + c.decoder + " ! fakesink name=d");
  EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
  EXPECT_EQ (run.streams["d"].pts.size (), decoded);
}

INSTANTIATE_TEST_SUITE_P (ByteStreams, Framing,
    ::testing::Values (
        FramingCase { "h264", "mp4", { "-an", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264" }, "h264parse",
            "avdec_h264", "width=(int)160" },
        FramingCase { "aac", "mp4", { "-vn", "-c:a", "copy", "-f", "adts" }, "aacparse", "avdec_aac", "rate=(int)48000" },
        FramingCase { "mp3", "ts", { "-vn", "-c:a", "copy", "-f", "mp3" }, "mpegaudioparse", "avdec_mp3",
            "rate=(int)48000" }),
    [] (const ::testing::TestParamInfo<FramingCase> &info) { return std::string (info.param.name); });

} // namespace
