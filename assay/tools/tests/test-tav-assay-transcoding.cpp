// Black-box tests of tav-assay-transcoding-1.0: the real binary on sources
// that Debian's ffmpeg makes at test time (two seconds of 160x120 video at
// 25 frames/s and a 48 kHz tone), its output read back with ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tool-process.h"

namespace {

#define EXPECT_HAS(text, part) EXPECT_TRUE (text_has ((text), (part))) << "missing: " << (part) << "\nin:\n" << (text)

std::string
final_line (int code)
{
  return std::string ("\n=======> Test ") + (code == 0 ? "PASSED" : "FAILED") + " (Return value: " +
         std::to_string (code) + ")\n\n";
}

std::string
uri (const std::string &path)
{
  gchar *u = g_filename_to_uri (path.c_str (), nullptr, nullptr);
  std::string out = u;
  g_free (u);
  return out;
}

// ffprobe's answer, a line per stream, packet or frame ("160|120").
std::vector<std::string>
probe (const std::string &path, const std::vector<std::string> &what)
{
  std::vector<std::string> command = { "ffprobe", "-v", "error" };
  command.insert (command.end (), what.begin (), what.end ());
  command.insert (command.end (), { "-of", "compact=p=0:nk=1", path });
  ToolResult r = run_tool (command);
  std::vector<std::string> lines;
  std::istringstream in (r.out);
  for (std::string line; std::getline (in, line);)
    if (!line.empty ())
      lines.push_back (line);
  return lines;
}

double
format_duration (const std::string &path)
{
  std::vector<std::string> d = probe (path, { "-show_entries", "format=duration" });
  return d.empty () ? -1 : g_ascii_strtod (d[0].c_str (), nullptr);
}

class Transcoding : public ::testing::Test {
 protected:
  ToolResult transcode (const std::vector<std::string> &args, const std::vector<std::string> &env = {})
  {
    std::vector<std::string> command = { TAV_ASSAY_TRANSCODING_BIN };
    command.insert (command.end (), args.begin (), args.end ());
    std::vector<std::string> full_env = { "TAV_ASSAY=no-spin", "TAV_ASSAY_SCENARIO", "TAV_PLUGIN_SYSTEM_PATH=",
                                          "TAV_PLUGIN_PATH=" TEST_PLUGIN_DIR };
    full_env.insert (full_env.end (), env.begin (), env.end ());
    return run_tool (command, full_env, 120);
  }

  // The source, made once per test: H.264 and AAC in MP4 unless told otherwise.
  std::string source (const std::vector<std::string> &codecs = { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                                  "yuv420p", "-c:a", "aac" },
                      const std::string &name = "source.mp4", int seconds = 2)
  {
    std::string path = dir.path + "/" + name;
    std::string d = std::to_string (seconds);
    std::vector<std::string> command = { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=160x120:rate=25:duration=" + d, "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000:duration=" + d };
    command.insert (command.end (), codecs.begin (), codecs.end ());
    command.push_back (path);
    EXPECT_EQ (run_tool (command).status, 0);
    return path;
  }

  std::string scenario (const std::string &name, const std::string &actions)
  {
    return dir.write (name + ".scenario", "description, summary=\"" + name + "\"\n" + actions);
  }

  ToolTempDir dir;
};

// Each profile really produces its container with both streams encoded as
// it says, the source's size and duration (within a frame).
TEST_F (Transcoding, ProfilesProduceTheirContainers)
{
  struct Case {
    const char *profile; // nullptr: the default
    const char *extension, *format, *video, *audio;
  } cases[] = {
    { nullptr, "ogg", "ogg", "theora", "vorbis" },
    { "video/webm:video/x-vp8:audio/x-opus", "webm", "matroska,webm", "vp8", "opus" },
    { "video/quicktime,variant=iso:video/x-h264:audio/mpeg,mpegversion=4", "mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264",
      "aac" },
  };
  std::string in = source ();
  double in_duration = format_duration (in);
  for (const Case &c : cases) {
    std::string out = dir.path + "/out." + c.extension;
    std::vector<std::string> args = { uri (in), uri (out) };
    if (c.profile)
      args.insert (args.begin (), { "-o", c.profile });
    ToolResult r = transcode (args);
    EXPECT_EQ (r.status, 0) << r.out << r.err;
    EXPECT_TRUE (text_has (r.out, final_line (0))) << r.out;
    EXPECT_EQ (probe (out, { "-show_entries", "format=format_name" }), std::vector<std::string> { c.format });
    EXPECT_EQ (probe (out, { "-show_entries", "stream=codec_name" }),
               (std::vector<std::string> { c.video, c.audio }));
    EXPECT_EQ (probe (out, { "-select_streams", "v", "-show_entries", "stream=width,height" }),
               std::vector<std::string> { "160|120" });
    EXPECT_NEAR (format_duration (out), in_duration, 0.04) << c.extension;
  }
}

// A restriction gives that size; "set-restriction" in a scenario changes it
// from the time of the action on, so the output holds both sizes in order.
TEST_F (Transcoding, RestrictionsSetTheSizeAlsoWhileRunning)
{
  std::string in = source ({ "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac" },
                           "source.mp4", 6);
  std::string fixed = dir.path + "/fixed.webm";
  ToolResult r = transcode ({ "-o", "video/webm:video/x-raw,width=320,height=240->video/x-vp8:audio/x-opus", uri (in),
                              uri (fixed) });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_EQ (probe (fixed, { "-select_streams", "v", "-show_entries", "stream=width,height" }),
             std::vector<std::string> { "320|240" });

  std::string changed = dir.path + "/changed.webm";
  // Paused around the change, so that it lands inside the stream however fast the encoding runs;
  // video alone, so that the position is the video's (audio may run ahead of it).
  std::string video_only = source ({ "-an", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" },
                                   "video.mp4", 12);
  std::string s = scenario ("grow", "pause, playback-time=0.2\n"
                                    "set-restriction, restriction-caps=\"video/x-raw,width=320,height=240\"\n"
                                    "play\n");
  r = transcode ({ "--set-scenario", s, "-o", "video/webm:video/x-vp8", uri (video_only), uri (changed) });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "setting caps to video/x-raw,width=320,height=240 on profiles of type TavEncodingVideoProfile");
  std::vector<std::string> sizes = probe (changed, { "-select_streams", "v", "-show_entries", "frame=width,height" });
  ASSERT_EQ (sizes.size (), 300u);
  EXPECT_EQ (sizes.front (), "160|120");
  EXPECT_EQ (sizes.back (), "320|240");
  // One change, never back.
  size_t first_big = 0;
  while (first_big < sizes.size () && sizes[first_big] == "160|120")
    first_big++;
  for (size_t i = first_big; i < sizes.size (); i++)
    EXPECT_EQ (sizes[i], "320|240") << "frame " << i;

  // Theora writes its size into the stream's headers: Ogg cannot take the change, and says why.
  r = transcode ({ "--set-scenario", s, uri (video_only), uri (dir.path + "/changed.ogg") });
  EXPECT_EQ (r.status, 255) << r.out << r.err;
  EXPECT_HAS (r.out, "(Ogg) cannot change its running video/x-theora stream from avenc_theora");
  EXPECT_HAS (r.out, "(width 160 -> 320, height 120 -> 240): the stream's headers are already written.");
}

// Which sub-profiles "set-restriction" picks, by profile-type, profile-name,
// both (either matches) or the raw type the caps start with.
TEST_F (Transcoding, SetRestrictionChoosesProfilesByTypeNameOrCaps)
{
  struct Case {
    const char *fields, *printed, *video_size, *audio_rate;
  } cases[] = {
    { "restriction-caps=\"audio/x-raw,rate=24000\"", "on profiles of type TavEncodingAudioProfile", "160|120", "24000" },
    { "restriction-caps=\"video/x-raw,width=80,height=60\", profile-name=video",
      "setting caps to video/x-raw,width=80,height=60 on profile video", "80|60", "48000" },
    // Both: the video profiles by type, the audio one by name; each takes its part of the caps.
    { "restriction-caps=\"video/x-raw,width=80,height=60; audio/x-raw,rate=24000\", "
      "profile-type=TavEncodingVideoProfile, profile-name=audio",
      "on profiles of type TavEncodingVideoProfile", "80|60", "24000" },
  };
  std::string in = source ();
  for (const Case &c : cases) {
    std::string out = dir.path + "/chosen.mkv";
    // A config scenario: the action runs before the start, so the whole output has the restricted format.
    std::string s = dir.write ("choose.scenario", std::string ("description, summary=\"choose\", is-config=true\n")
                                                  + "set-restriction, " + c.fields + "\n");
    ToolResult r = transcode ({ "--set-configs", s, "-o",
                                "video/x-matroska:video/x-raw,width=160->video/x-vp8:audio/x-vorbis", uri (in),
                                uri (out) });
    EXPECT_EQ (r.status, 0) << r.out << r.err;
    EXPECT_HAS (r.out, c.printed);
    std::vector<std::string> sizes = probe (out, { "-select_streams", "v", "-show_entries", "frame=width,height" });
    ASSERT_FALSE (sizes.empty ());
    EXPECT_EQ (sizes.back (), c.video_size) << c.fields;
    EXPECT_EQ (probe (out, { "-select_streams", "a", "-show_entries", "stream=sample_rate" }),
               std::vector<std::string> { c.audio_rate }) << c.fields;
  }
}

// The action's refusals end the process with the message of each case.
TEST_F (Transcoding, SetRestrictionRefusals)
{
  struct Case {
    const char *fields, *message;
  } cases[] = {
    { "restriction-caps=\"video/x-raw\", profile-type=TavEncodingContainerProfile",
      "Can not set restrictions on container profiles" },
    { "restriction-caps=\"video/x-raw\", profile-type=NoSuchProfileType", "Profile name NoSuchProfileType not known" },
    { "restriction-caps=\"audio/x-raw; audio/x-raw, rate=48000\"",
      "No information on what profiles to apply action, you should set either profile_name or profile_type_name and "
      "the caps audio/x-raw; audio/x-raw, rate=48000 give us no hint" },
    { "restriction-caps=\"video/x-raw,width=[\", profile-name=video", "Could not parse caps: video/x-raw,width=[" },
    { "restriction-caps=\"video/x-raw\", profile-name=nobody", "Could not find profile for nobody" },
  };
  std::string in = source ();
  for (const Case &c : cases) {
    std::string s = scenario ("refused", std::string ("set-restriction, ") + c.fields + "\n");
    ToolResult r = transcode ({ "--set-scenario", s, uri (in), uri (dir.path + "/refused.ogg") });
    EXPECT_EQ (r.status, 1) << c.fields << "\n" << r.out << r.err;
    EXPECT_HAS (r.err, c.message);
  }
}

// The exit statuses of the table, with what each prints.
TEST_F (Transcoding, ExitStatuses)
{
  std::string in = source ();
  std::string out = uri (dir.path + "/status.ogg");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *in_out, *in_err;
  } cases[] = {
    { { "--no-such-option" }, 1, "", "Error initializing: Unknown option --no-such-option\n" },
    { { uri (in) }, 1, "", "1 arguments received, 2 expected.\nYou should run the test using:\n"
                           "    ./tav-assay-transcoding-1.0 <input-uri> <output-uri> [options]\n" },
    { { uri (in), out, "extra" }, 1, "", "3 arguments received, 2 expected." },
    // Not a profile: no transcoder, a message naming the cause.
    { { "-o", "video/webm", uri (in), out }, 1, "", "is not an encoding profile" },
    // Failures of the run: -1, the report naming the cause and the final line.
    { { uri (dir.path + "/missing.mp4"), out }, 255, "missing.mp4", "" },
    { { "-o", "video/webm:video/x-h264:audio/x-opus", uri (in), out }, 255,
      "Not negotiated: the muxer webmmux cannot hold video/x-h264 from the encoder avenc_h264", "" },
    { { "-o", "video/quicktime,variant=iso:video/x-theora:audio/mpeg,mpegversion=4", uri (in), out }, 255,
      "the muxer mp4mux cannot hold video/x-theora", "" },
    { { uri (in), "file:///dev/full" }, 255, "No space left on the device", "" },
    { { "-t", "set-restriction" }, 0, "Change the restriction caps on the fly", "" },
    { { "-t", "no-such-action" }, 255, "", "" },
    { { "-l" }, 0, "", "" },
  };
  for (const Case &c : cases) {
    ToolResult r = transcode (c.args);
    std::string args;
    for (const std::string &a : c.args)
      args += a + " ";
    EXPECT_EQ (r.status, c.status) << args << "\n" << r.out << r.err;
    EXPECT_HAS (r.out, c.in_out);
    EXPECT_HAS (r.err, c.in_err);
    // A run that failed (not a failed inspection) ends with its final line.
    if (c.status == 255 && *c.in_out) {
      EXPECT_HAS (r.out, final_line (-1));
    }
  }
}

// "--help" or "-h" anywhere shows the tool's options and the core's, with
// status 0 and nothing done.
TEST_F (Transcoding, HelpAnywhereShowsTheCoreOptionsToo)
{
  for (const std::vector<std::string> &args :
       { std::vector<std::string> { "--help" }, { "file:///a", "-h" }, { "-o", "x", "--help", "file:///b" } }) {
    ToolResult r = transcode (args);
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_HAS (r.out, "tav-assay-transcoding-1.0 [OPTION");
    EXPECT_HAS (r.out, "[input-uri] [output-uri]");
    EXPECT_HAS (r.out, "--output-format=properties-values");
    EXPECT_HAS (r.out, "--eos-on-shutdown");
    EXPECT_HAS (r.out, "--help-tav");
    EXPECT_FALSE (text_has (r.out, "=======> Test")) << r.out;
  }
  // With "-h" among them the core group is there, and "--help-all" shows it.
  ToolResult all = transcode ({ "--help-all", "-h" });
  EXPECT_HAS (all.out, "--tav-debug-level");
}

// The scenario variable: the scenario and the configs joined by ":" replace
// what the environment held (a missing scenario then fails the run).
TEST_F (Transcoding, ScenarioOptionsReplaceTheEnvironment)
{
  std::string in = source ();
  std::string s = dir.write ("from-option.scenario", "description, summary=\"from option\", is-config=true\n"
                                                    "set-restriction, restriction-caps=\"video/x-raw,width=80,height=60\"\n");
  ToolResult r = transcode ({ "--set-scenario", s, uri (in), uri (dir.path + "/env.ogg") },
                            { "TAV_ASSAY_SCENARIO=no-such-scenario-anywhere" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "setting caps to video/x-raw,width=80,height=60");
  EXPECT_EQ (probe (dir.path + "/env.ogg", { "-select_streams", "v", "-show_entries", "stream=width,height" }),
             std::vector<std::string> { "80|60" });
}

} // namespace
