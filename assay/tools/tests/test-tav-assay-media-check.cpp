// Black-box tests of tav-assay-media-check-1.0: the real binary on media
// files that Debian's ffmpeg makes for each test, checked against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "tool-process.h"

extern "C" {
#include <tav/assay/assay.h>
#include <tav/tav.h>
}

// The build defines it when the media elements are built beside the tool;
// without them nothing can be analysed.
#ifdef TAV_TEST_MEDIA_ELEMENTS
#define REQUIRE_MEDIA_ELEMENTS() (void) 0
#else
#define REQUIRE_MEDIA_ELEMENTS() GTEST_SKIP () << "no media elements in this build"
#endif

namespace {

const char kFinalPassed[] = "\n=======> Test PASSED (Return value: 0)\n\n";

std::string
final_line (int code)
{
  return std::string ("\n=======> Test ") + (code == 0 ? "PASSED" : "FAILED") +
         " (Return value: " + std::to_string (code) + ")\n\n";
}

bool
ends_with (const std::string &text, const std::string &end)
{
  return text.size () >= end.size () && text.compare (text.size () - end.size (), end.size (), end) == 0;
}

#define EXPECT_HAS(text, part) EXPECT_TRUE (text_has ((text), (part))) << "missing: " << (part) << "\nin:\n" << (text)
#define EXPECT_HASNT(text, part) EXPECT_FALSE (text_has ((text), (part))) << "unexpected: " << (part) << "\nin:\n" << (text)

class MediaCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite ()
  {
    tav_init (nullptr, nullptr);
    tav_assay_init ();
  }

  ToolResult check (const std::vector<std::string> &args, const std::vector<std::string> &env = {})
  {
    std::vector<std::string> command = { TAV_ASSAY_MEDIA_CHECK_BIN };
    command.insert (command.end (), args.begin (), args.end ());
    std::vector<std::string> full_env = { "TAV_ASSAY=no-spin" };
    full_env.insert (full_env.end (), env.begin (), env.end ());
    return run_tool (command, full_env, 120);
  }

  // Makes `name` in the temporary directory with ffmpeg from a test picture
  // and a tone, `seconds` long, encoded with `codecs`.
  std::string make (const std::string &name, const std::vector<std::string> &codecs, int seconds = 1,
                    const std::string &picture = "testsrc")
  {
    std::string path = dir.path + "/" + name;
    std::string d = std::to_string (seconds);
    std::vector<std::string> command = { "ffmpeg", "-nostdin", "-loglevel", "error", "-y" };
    bool audio_only = std::find (codecs.begin (), codecs.end (), "-vn") != codecs.end ();
    if (!audio_only)
      for (const char *a : { "-f", "lavfi", "-i" })
        command.push_back (a);
    if (!audio_only)
      command.push_back (picture + "=size=160x120:rate=25:duration=" + d);
    for (const char *a : { "-f", "lavfi", "-i" })
      command.push_back (a);
    command.push_back ("sine=frequency=440:sample_rate=48000:duration=" + d);
    command.insert (command.end (), codecs.begin (), codecs.end ());
    command.push_back (path);
    ToolResult r = run_tool (command);
    EXPECT_EQ (r.status, 0) << r.err;
    return path;
  }

  // A one-second clip with a keyframe every 10 frames, a two-second encode
  // of the same pictures with one every 5, and the clip's full description.
  struct Encodes {
    std::string clip, other, expected;
  };
  Encodes make_encodes (const std::string &extension, const std::string &audio_codec)
  {
    Encodes e;
    e.clip = make ("clip." + extension, { "-c:v", "libx264", "-g", "10", "-c:a", audio_codec });
    e.other = make ("other." + extension, { "-c:v", "libx264", "-g", "5", "-c:a", audio_codec }, 2);
    e.expected = dir.path + "/clip.media_info";
    ToolResult r = check ({ "--full", "--output-file", e.expected, uri (e.clip) });
    EXPECT_EQ (r.status, 0) << r.out << r.err;
    EXPECT_HAS (r.out, "Media info:\n");
    EXPECT_HAS (r.out, "<frame pts=");
    // Written and printed when there is nothing to compare with.
    gchar *written = nullptr;
    EXPECT_TRUE (g_file_get_contents (e.expected.c_str (), &written, nullptr, nullptr));
    EXPECT_HAS (r.out, written != nullptr ? written : "(not written)");
    g_free (written);
    return e;
  }

  static std::string uri (const std::string &path)
  {
    gchar *u = g_filename_to_uri (path.c_str (), nullptr, nullptr);
    std::string out = u;
    g_free (u);
    return out;
  }

  ToolTempDir dir;
};

// A description read back with the library's own reader.
struct Description {
  explicit Description (const std::string &path)
  {
    GError *error = nullptr;
    descriptor = tav_assay_media_descriptor_parser_new (nullptr, path.c_str (), &error);
    EXPECT_NE (descriptor, nullptr) << (error ? error->message : "");
    g_clear_error (&error);
  }
  ~Description ()
  {
    if (descriptor != nullptr)
      g_object_unref (descriptor);
  }
  TavAssayMediaInfo *info () const { return tav_assay_media_descriptor_get_info (descriptor); }
  // The first stream whose caps start with `media_type`.
  TavAssayMediaStream *stream (const std::string &media_type) const
  {
    for (guint i = 0; descriptor != nullptr && i < info ()->streams->len; i++) {
      auto *s = (TavAssayMediaStream *) g_ptr_array_index (info ()->streams, i);
      if (s->caps != nullptr && g_str_has_prefix (s->caps, media_type.c_str ()))
        return s;
    }
    return nullptr;
  }
  TavAssayMediaDescriptor *descriptor = nullptr;
};

struct Packet {
  double pts = NAN; // seconds
  long size = 0;
  bool keyframe = false;
};

// The packets of the first stream of `codec_type` ("video" or "audio") as
// ffprobe lists them, in file order.
std::vector<Packet>
ffprobe_packets (const std::string &path, const std::string &codec_type)
{
  ToolResult r = run_tool ({ "ffprobe", "-v", "error", "-select_streams", codec_type.substr (0, 1) + ":0",
                             "-show_entries", "packet=pts_time,size,flags", "-of", "csv=p=0", path });
  EXPECT_EQ (r.status, 0) << r.err;
  std::vector<Packet> packets;
  std::istringstream lines (r.out);
  std::string line;
  while (std::getline (lines, line)) {
    gchar **fields = g_strsplit (line.c_str (), ",", 3);
    if (g_strv_length (fields) == 3) {
      Packet p;
      p.pts = fields[0][0] == 'N' ? NAN : g_ascii_strtod (fields[0], nullptr);
      p.size = strtol (fields[1], nullptr, 10);
      p.keyframe = fields[2][0] == 'K';
      packets.push_back (p);
    }
    g_strfreev (fields);
  }
  return packets;
}

TEST_F (MediaCheck, UsageErrorsPrintHelpOrTheParsingError)
{
  struct Case {
    std::vector<std::string> args;
  } usage[] = { { {} }, { { "file:///a", "file:///b" } } };
  for (const Case &c : usage) {
    ToolResult r = check (c.args);
    EXPECT_EQ (r.status, 1);
    EXPECT_HAS (r.err, "tav-assay-media-check-1.0 [OPTION");
    EXPECT_HAS (r.err, "[URI]");
    EXPECT_HAS (r.err, "Analyzes a media file and writes the results to stdout or a file.");
    EXPECT_HAS (r.err, "-o, --output-file");
    EXPECT_HAS (r.err, "Fully analyze the file frame by frame");
    EXPECT_HAS (r.err, "-e, --expected-results");
    EXPECT_HAS (r.err, "Do not plug a parser after demuxer.");
    EXPECT_TRUE (ends_with (r.out, final_line (1))) << r.out;
  }

  ToolResult bad = check ({ "--no-such-option", "file:///a" });
  EXPECT_EQ (bad.status, 1);
  EXPECT_EQ (bad.err, "Error initializing: Unknown option --no-such-option\n");
  EXPECT_HASNT (bad.out, "=======>");
}

TEST_F (MediaCheck, UnreadableExpectationsAndUnanalysableMediaFail)
{
  std::string garbage = dir.write ("garbage.bin", std::string (4096, '\x5a'));
  std::string bad_xml = dir.write ("bad.media_info", "<media-info><stream/>");

  // Expectations that cannot be read say why; a device, a folder or an
  // endless file is refused at once instead of being read forever.
  const struct {
    std::string path, reason;
  } expectations[] = {
    { bad_xml, "bad.media_info" },
    { "/dev/zero", "not a regular file" },
    { dir.path, "not a regular file" },
    { dir.path + "/absent.media_info", "No such file" },
  };
  for (const auto &e : expectations) {
    SCOPED_TRACE (e.path);
    ToolResult r = check ({ "-e", e.path, uri (garbage) });
    EXPECT_EQ (r.status, 1) << r.out << r.err;
    EXPECT_HAS (r.out, "Could not parse file: " + e.path + ": ");
    EXPECT_HAS (r.out, e.reason);
    EXPECT_TRUE (ends_with (r.out, final_line (1))) << r.out;
  }

  REQUIRE_MEDIA_ELEMENTS ();
  // Neither a file that is not there nor bytes of no known type can be
  // analysed: the line names the reason, and the run fails with the
  // runner's code, never a sum of codes.
  const struct {
    std::string path, reason;
  } media[] = {
    { dir.path + "/missing.mkv", "Could not open" },
    { garbage, "Could not determine the type of the stream." },
  };
  for (const auto &m : media) {
    SCOPED_TRACE (m.path);
    ToolResult r = check ({ uri (m.path) });
    EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
    EXPECT_HAS (r.out, "Could not discover file: " + uri (m.path) + ": ");
    EXPECT_HAS (r.out, m.reason);
    EXPECT_HAS (r.out, "media-info::discovery-failed");
    EXPECT_TRUE (ends_with (r.out, final_line (TAV_ASSAY_RUNNER_FAILED_CODE))) << r.out;
    // Stopped cleanly: nothing is left above NULL when it goes away.
    EXPECT_HASNT (r.err, "CRITICAL");
  }
}

TEST_F (MediaCheck, DefaultRunPrintsTheDescriptionWithoutFrames)
{
  REQUIRE_MEDIA_ELEMENTS ();
  std::string mp4 = make ("clip.mp4", { "-c:v", "libx264", "-c:a", "aac" });
  ToolResult r = check ({ uri (mp4) }, { "TAV_DEBUG=assay:4" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "Media info:\n<?xml");
  EXPECT_HAS (r.out, "uri=\"" + uri (mp4) + "\"");
  EXPECT_HAS (r.out, "frame-detection=\"false\" skip-parsers=\"false\"");
  EXPECT_HAS (r.out, "<container caps=\"video/quicktime");
  EXPECT_HAS (r.out, "caps=\"video/x-h264");
  EXPECT_HAS (r.out, "caps=\"audio/mpeg");
  EXPECT_HASNT (r.out, "<frame");
  EXPECT_HAS (r.out, "no issues found");
  EXPECT_TRUE (ends_with (r.out, kFinalPassed)) << r.out;
  EXPECT_HAS (r.err, "with flags 8");

  // A file name stands for its file URI.
  r = check ({ mp4 });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "uri=\"" + uri (mp4) + "\"");
}

// With -f -s every frame is a packet as the demuxer found it: the same
// count, sizes, keyframes and spacing of timestamps as ffprobe lists.
TEST_F (MediaCheck, FullAnalysisWithoutParsersMatchesFfprobePackets)
{
  REQUIRE_MEDIA_ELEMENTS ();
  struct Case {
    const char *name;
    std::vector<std::string> codecs;
    std::vector<std::string> media; // the stream kinds, "video" or "audio"
  } cases[] = {
    { "a.ogg", { "-c:v", "libtheora", "-c:a", "libvorbis" }, { "video", "audio" } },
    { "a.webm", { "-c:v", "libvpx", "-c:a", "libopus" }, { "video", "audio" } },
    { "a.mp4", { "-c:v", "libx264", "-c:a", "aac" }, { "video", "audio" } },
    { "a.mkv", { "-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "flac" }, { "video", "audio" } },
    { "a.ts", { "-c:v", "libx264", "-c:a", "libmp3lame" }, { "video", "audio" } },
    { "a.wav", { "-vn", "-c:a", "pcm_s16le" }, { "audio" } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    std::string path = make (c.name, c.codecs);
    std::string out = dir.path + "/" + c.name + ".media_info";
    ToolResult r = check ({ "-f", "-s", "-o", out, uri (path) }, { "TAV_DEBUG=assay:4" });
    EXPECT_EQ (r.status, 0) << r.out << r.err;
    EXPECT_HAS (r.err, "with flags 14");
    Description d (out);
    if (d.descriptor == nullptr)
      continue;
    EXPECT_TRUE (d.info ()->frame_detection);
    EXPECT_TRUE (d.info ()->skip_parsers);
    EXPECT_EQ (d.info ()->streams->len, c.media.size ());
    for (const std::string &kind : c.media) {
      TavAssayMediaStream *s = d.stream (kind + "/");
      ASSERT_NE (s, nullptr) << kind;
      std::vector<Packet> packets = ffprobe_packets (path, kind);
      ASSERT_EQ (s->frames->len, packets.size ()) << kind;
      // Timestamps are compared from the first packet that ffprobe puts at
      // or after zero (the engine has no negative timestamps), less the
      // container's start time, which the engine takes off.
      gint64 offset = 0;
      bool compared = false;
      for (guint i = 0; i < s->frames->len; i++) {
        auto *f = (TavAssayMediaFrame *) g_ptr_array_index (s->frames, i);
        EXPECT_EQ ((long) f->size, packets[i].size) << kind << " frame " << i;
        EXPECT_NE (f->checksum, nullptr);
        if (kind == "video") {
          EXPECT_EQ ((bool) f->keyframe, packets[i].keyframe) << kind << " frame " << i;
        }
        if (std::isnan (packets[i].pts) || packets[i].pts < 0 || f->pts == TAV_ASSAY_MEDIA_TIME_NONE)
          continue;
        gint64 ns = (gint64) llround (packets[i].pts * 1e9);
        if (!compared)
          offset = (gint64) f->pts - ns;
        compared = true;
        EXPECT_NEAR ((double) ((gint64) f->pts - ns - offset), 0.0, 1.1e6) << kind << " frame " << i;
      }
      EXPECT_TRUE (compared) << kind << ": no timestamp compared";
    }
  }
}

TEST_F (MediaCheck, DescriptionMatchesItsFileAndNamesTheDifferencesOfAnotherEncode)
{
  REQUIRE_MEDIA_ELEMENTS ();
  Encodes e = make_encodes ("mkv", "libvorbis");

  // Frames in the expectation switch the full analysis on by themselves.
  ToolResult r = check ({ "--expected-results", e.expected, uri (e.clip) }, { "TAV_DEBUG=assay:4" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.err, "with flags 12");
  EXPECT_HASNT (r.out, "Media info:");
  EXPECT_TRUE (ends_with (r.out, kFinalPassed)) << r.out;

  r = check ({ "-e", e.expected, uri (e.other) });
  EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
  EXPECT_HAS (r.out, "media-info::duration-different");
  EXPECT_HAS (r.out, "media duration: expected ");
  EXPECT_HAS (r.out, "media-info::frame-count-different");
  EXPECT_HAS (r.out, "frames: expected 25, found 50");
  EXPECT_HAS (r.out, "media-info::frame-different");
  EXPECT_TRUE (ends_with (r.out, final_line (TAV_ASSAY_RUNNER_FAILED_CODE))) << r.out;
}

TEST_F (MediaCheck, UnwritableOutputStillReportsAndFails)
{
  REQUIRE_MEDIA_ELEMENTS ();
  std::string wav = make ("tone.wav", { "-vn", "-c:a", "pcm_s16le" });
  ToolResult r = check ({ "-o", dir.path + "/no/such/dir/x.media_info", uri (wav) });
  EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
  EXPECT_HAS (r.out, "media-info::write-failed");
  EXPECT_HASNT (r.out, "Media info:");
  EXPECT_TRUE (ends_with (r.out, final_line (TAV_ASSAY_RUNNER_FAILED_CODE))) << r.out;
}

// Damaged files end with named issues, never a crash or a hang.
TEST_F (MediaCheck, TruncatedAndCorruptedFilesGiveClearIssues)
{
  REQUIRE_MEDIA_ELEMENTS ();
  std::string ts = make ("clip.ts", { "-c:v", "libx264", "-c:a", "libmp3lame" }, 2);
  std::string expected = dir.path + "/clip.media_info";
  ToolResult r = check ({ "-f", "-o", expected, uri (ts) });
  ASSERT_EQ (r.status, 0) << r.out << r.err;

  gchar *bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE (g_file_get_contents (ts.c_str (), &bytes, &size, nullptr));
  std::string intact (bytes, size);
  g_free (bytes);
  std::string half = dir.write ("half.ts", intact.substr (0, intact.size () / 2));
  std::string garbled = intact;
  for (size_t i = garbled.size () / 2; i < garbled.size () / 2 + 4096; i++)
    garbled[i] = (char) (i * 131 + 7);
  std::string corrupt = dir.write ("corrupt.ts", garbled);

  for (const std::string &damaged : { half, corrupt }) {
    SCOPED_TRACE (damaged);
    r = check ({ "-e", expected, uri (damaged) });
    EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
    EXPECT_TRUE (text_has (r.out, "media-info::frame-count-different")
                 || text_has (r.out, "media-info::frame-different"))
        << r.out;
    EXPECT_TRUE (ends_with (r.out, final_line (TAV_ASSAY_RUNNER_FAILED_CODE))) << r.out;
  }

  // MP4 keeps its index at the end: half a file cannot be analysed at all.
  std::string mp4 = make ("clip.mp4", { "-c:v", "libx264", "-c:a", "aac" });
  ASSERT_TRUE (g_file_get_contents (mp4.c_str (), &bytes, &size, nullptr));
  std::string half_mp4 = dir.write ("half.mp4", std::string (bytes, size / 2));
  g_free (bytes);
  r = check ({ uri (half_mp4) });
  EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
  EXPECT_HAS (r.out, "Could not discover file: ");
  EXPECT_HAS (r.out, "media-info::discovery-failed");
}

// A description written by the tool checks a real playback of tav-assay-1.0:
// the same file plays clean, another encode gives the buffers that differ.
TEST_F (MediaCheck, DescriptionChecksAPlaybackUnderTavAssay)
{
  REQUIRE_MEDIA_ELEMENTS ();
  Encodes e = make_encodes ("mp4", "aac");

  ToolResult r = run_tool ({ TAV_ASSAY_BIN, "--set-media-info", e.expected, "playbin uri=" + uri (e.clip) },
                { "TAV_ASSAY=no-spin" }, 60);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "no issues found");

  r = run_tool ({ TAV_ASSAY_BIN, "--set-media-info", e.expected, "playbin uri=" + uri (e.other) },
                { "TAV_ASSAY=no-spin" }, 60);
  EXPECT_EQ (r.status, TAV_ASSAY_RUNNER_FAILED_CODE) << r.out << r.err;
  EXPECT_HAS (r.out, "media-info::wrong-buffer");
  EXPECT_HAS (r.out, "buffer 0: size ");
  EXPECT_HAS (r.out, "media-info::extra-buffers");
  EXPECT_HAS (r.out, "describes 25 frames, buffer 25 is one too many");
}

} // namespace
