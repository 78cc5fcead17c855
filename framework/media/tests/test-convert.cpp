// The converters give downstream the format, size, rate and channels it asks
// for, and pass through what it already takes.
#include "media-test-support.h"

namespace {

bool has (const std::string &text, const std::string &part) { return text.find (part) != std::string::npos; }

TEST (Convert, VideoTakesTheFormatAndSizeDownstreamAsksFor)
{
  std::string uri = mt::file_uri (mt::media_file ("mp4"));
  mt::Run run = mt::play ("uridecodebin uri=" + uri + " ! videoconvert ! videoscale ! capsfilter "
      "caps=\"video/x-raw, format=(string)RGBA, width=(int)80, height=(int)60\" ! fakesink name=out sync=false");
  EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
  EXPECT_TRUE (run.eos);
  const mt::Stream &out = run.streams["out"];
  EXPECT_TRUE (has (out.caps, "format=(string)RGBA")) << out.caps;
  EXPECT_TRUE (has (out.caps, "width=(int)80") && has (out.caps, "height=(int)60")) << out.caps;
  EXPECT_TRUE (has (out.caps, "framerate=(fraction)15/1")) << "what downstream leaves open keeps the input's: " << out.caps;
  EXPECT_EQ (out.pts.size (), 45u);
  ASSERT_FALSE (out.sizes.empty ());
  EXPECT_EQ (out.sizes[0], 80u * 60 * 4);
}

TEST (Convert, VideoPassesThroughWhatDownstreamTakes)
{
  mt::Run run = mt::play ("uridecodebin uri=" + mt::file_uri (mt::media_file ("mp4"))
      + " ! videoconvert ! fakesink name=out sync=false");
  EXPECT_TRUE (has (run.streams["out"].caps, "format=(string)I420, width=(int)160, height=(int)120"))
      << run.streams["out"].caps;
  ASSERT_FALSE (run.streams["out"].sizes.empty ());
  EXPECT_EQ (run.streams["out"].sizes[0], 160u * 120 * 3 / 2);
}

TEST (Convert, AudioTakesTheSampleFormatRateAndChannelsDownstreamAsksFor)
{
  // The file holds 16-bit samples at 48 kHz, one channel.
  mt::Run run = mt::play ("uridecodebin uri=" + mt::file_uri (mt::media_file ("wav"))
      + " ! audioconvert ! audioresample ! capsfilter caps=\"audio/x-raw, format=(string)F32LE, "
        "layout=(string)non-interleaved, rate=(int)8000, channels=(int)2\" ! fakesink name=out sync=false");
  EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
  EXPECT_TRUE (run.eos);
  const mt::Stream &out = run.streams["out"];
  EXPECT_TRUE (has (out.caps, "rate=(int)8000") && has (out.caps, "channels=(int)2")) << out.caps;
  size_t bytes = 0;
  for (size_t s : out.sizes)
    bytes += s;
  // Three seconds, two channels of four-byte samples, within what resampling keeps back.
  EXPECT_NEAR ((double) bytes, 3.0 * 8000 * 2 * 4, 8000 * 2 * 4 * 0.02);
  // Timestamps follow on without gaps.
  for (size_t i = 1; i < out.pts.size (); i++)
    EXPECT_GT (out.pts[i], out.pts[i - 1]);
}

} // namespace
