// Black-box tests of tav-assay-1.0: the real binary on real pipelines of the
// core, with a temporary dump directory.
#include <gtest/gtest.h>

#include "tool-process.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = ToolResult;

class TempDir : public ToolTempDir {
 public:
  bool has_file_ending (const std::string &suffix) const
  {
    for (const std::string &f : files ())
      if (f.size () >= suffix.size () && f.compare (f.size () - suffix.size (), suffix.size (), suffix) == 0)
        return true;
    return false;
  }
};

class Tool : public ::testing::Test {
 protected:
  // Runs the tool with the arguments, ended after `timeout_s` seconds.
  Result run (const std::vector<std::string> &args, const std::vector<std::string> &env = {},
              int timeout_s = 20)
  {
    std::vector<std::string> command = wrapper;
    command.push_back (TAV_ASSAY_BIN);
    command.insert (command.end (), args.begin (), args.end ());
    std::vector<std::string> full_env = {
      "TAV_ASSAY_SCENARIO",
      // A crash ends the tool at once instead of waiting for a debugger.
      "TAV_ASSAY=no-spin",
      "TAV_DEBUG_DUMP_DOT_DIR=" + dumps.path,
      "TAV_PLUGIN_PATH=" TEST_PLUGIN_DIR,
      "TAV_ASSAY_SCENARIOS_PATH=" + files.path + ":" SCENARIOS_DIR,
    };
    full_env.insert (full_env.end (), env.begin (), env.end ());
    return run_tool (command, full_env, timeout_s);
  }

  TempDir dumps;
  TempDir files;
  std::vector<std::string> wrapper; // a command the tool runs under, such as valgrind
};

#define EXPECT_HAS(text, part) EXPECT_TRUE (text_has ((text), (part))) << "missing: " << (part) << "\nin:\n" << (text)
#define EXPECT_HASNT(text, part) EXPECT_FALSE (text_has ((text), (part))) << "unexpected: " << (part) << "\nin:\n" << (text)

const char kPassed[] = "\n=======> Test PASSED (Return value: 0)\n\n";

TEST_F (Tool, PassingRunPrintsItsStepsAndDumpsEachStateChange)
{
  // A synchronised sink keeps the stream going until PLAYING has been reached
  // and announced, so the PAUSED_PLAYING dump is always written before the end.
  Result r = run ({ "videotestsrc num-buffers=5 ! fakesink sync=true" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "**-> Pipeline: 'videotestsrc num-buffers=5 ! fakesink sync=true'**\n");
  EXPECT_HAS (r.out, "**-> Starting pipeline**\n");
  EXPECT_HAS (r.out, "**-> Pipeline started**\n");
  EXPECT_HAS (r.out, "no issues found");
  EXPECT_HASNT (r.out, "Returning");
  EXPECT_TRUE (r.out.size () >= sizeof kPassed - 1
               && r.out.compare (r.out.size () - (sizeof kPassed - 1), sizeof kPassed - 1, kPassed) == 0)
      << r.out;
  EXPECT_HASNT (r.out, "State change request NULL");
  // The way down to NULL happens after the main loop: no dumps for it.
  for (const char *dump : { "tav-assay.NULL_READY.dot", "tav-assay.READY_PAUSED.dot",
                            "tav-assay.PAUSED_PLAYING.dot" })
    EXPECT_TRUE (dumps.has_file_ending (dump)) << dump;
}

TEST_F (Tool, SeveralWordsAreOneDescription)
{
  Result r = run ({ "fakesrc", "num-buffers=3", "!", "identity", "!", "fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HASNT (r.out, "**-> Pipeline:");
  EXPECT_HAS (r.out, kPassed);
}

TEST_F (Tool, VerbosityFromText)
{
  Result r = run ({ "-v", "messages+issues", "fakesrc num-buffers=3 warning-after=1 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "(message eos from /pipeline0)");
  EXPECT_HAS (r.out, "(issue runtime::warning-on-bus on /pipeline0: ");

  r = run ({ "fakesrc num-buffers=3 ! fakesink" });
  EXPECT_HASNT (r.out, "(message ");
}

TEST_F (Tool, ErrorFailsTheRunWithADump)
{
  Result r = run ({ "fakesrc num-buffers=10 error-after=2 ! fakesink" });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "runtime::error-on-bus");
  EXPECT_HAS (r.out, "Critical issues (");
  EXPECT_HAS (r.out, "Returning 18 as errors were found\n");
  EXPECT_HAS (r.out, "\n=======> Test FAILED (Return value: 18)\n\n");
  EXPECT_TRUE (dumps.has_file_ending ("tav-assay.error.dot"));
}

TEST_F (Tool, WarningIsPrintedDumpedAndReported)
{
  Result r = run ({ "fakesrc num-buffers=5 warning-after=2 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "WARNING: from element /pipeline0/fakesrc0: ");
  EXPECT_HAS (r.out, "runtime::warning-on-bus");
  EXPECT_TRUE (dumps.has_file_ending ("tav-assay.warning.dot"));
}

TEST_F (Tool, EndOfStreamQuitsOnlyWithoutScenario)
{
  // Any value of TAV_ASSAY_SCENARIO, even an empty one, keeps the run going
  // after the end of stream: only a scenario ends it then.
  Result r = run ({ "videotestsrc num-buffers=3 ! fakesink" }, { "TAV_ASSAY_SCENARIO=" }, 2);
  EXPECT_EQ (r.status, -SIGKILL) << r.out << r.err;
  EXPECT_HASNT (r.out, "Test PASSED");

  // A config scenario ends the run at the end of stream by asking for NULL.
  r = run ({ "--set-configs", "fakesinks_no_sync", "videotestsrc num-buffers=3 ! fakesink sync=true" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "**-> Pipeline started**\n");
  EXPECT_HAS (r.out, "[scenario fakesinks_no_sync] State change request NULL, quitting mainloop\n");
  EXPECT_HAS (r.out, kPassed);
}

TEST_F (Tool, ScenarioDrivesTheStatesToNull)
{
  Result r = run ({ "--set-scenario", "stop_after_1s", "videotestsrc is-live=true ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "**-> Letting scenario handle set state**\n");
  EXPECT_HASNT (r.out, "**-> Pipeline started**");
  EXPECT_HAS (r.out, "State change request NULL, quitting mainloop\n");
  EXPECT_HAS (r.out, kPassed);

  // By path too, combined with configs.
  std::string path = files.write ("mine.scenario", "description, handles-states=true\nplay\nstop, playback-time=0.1\n");
  r = run ({ "--set-scenario", path, "--set-configs", "fakesinks_no_sync", "videotestsrc is-live=true ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "[scenario mine] State change request NULL");
}

// Run from the build tree as the README shows, the tool finds the shipped
// scenarios; a scenario of the same name on the user's path comes first.
TEST_F (Tool, ShippedScenariosAreFoundFromTheBuildTree)
{
  Result r = run ({ "videotestsrc num-buffers=10 ! fakesink" },
                  { "TAV_ASSAY_SCENARIO=play_to_end", "TAV_ASSAY_SCENARIOS_PATH", "XDG_DATA_HOME=" + files.path });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HASNT (r.out, "scenario::not-found");

  files.write ("play_to_end.scenario", "description, summary=\"mine\"\nfly-away\n");
  r = run ({ "videotestsrc num-buffers=10 ! fakesink" },
           { "TAV_ASSAY_SCENARIO=play_to_end", "TAV_ASSAY_SCENARIOS_PATH=" + files.path });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "unknown action type 'fly-away'");
}

TEST_F (Tool, MissingScenarioFailsTheRun)
{
  Result r = run ({ "--set-scenario", "no_such_scenario", "videotestsrc num-buffers=3 ! fakesink" });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "scenario::not-found");
}

TEST_F (Tool, PipelineThatRefusesToPlayEndsWithoutReport)
{
  Result r = run ({ "fakesrc ! fakesink fail-state-change=ready-to-paused" });
  EXPECT_EQ (r.status, 255) << r.out << r.err;
  EXPECT_HAS (r.out, "Pipeline failed to go to PLAYING state\n");
  EXPECT_HASNT (r.out, "Assay report");
  EXPECT_HASNT (r.out, "Returning");
  EXPECT_HAS (r.out, "\n=======> Test FAILED (Return value: -1)\n\n");
}

// Runs that end before a pipeline runs: their exit status, what they print
// and where, and no summary line of a run.
TEST_F (Tool, EndsBeforeARun)
{
  std::string fifo = files.path + "/pipe.assaytest";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  // Sparse: 5 MiB of nothing, more than a test file may hold.
  std::string big = files.write ("big.assaytest", "meta, args={ \"fakesrc ! fakesink\" }\n");
  ASSERT_EQ (truncate (big.c_str (), 5 << 20), 0);
  enum Stream { OUT, ERR };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    Stream stream;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
    { { "nosuchelement ! fakesink" }, {}, 77, OUT, { "=======> Test SKIPPED: missing plugin: " } },
    { { "nosuchelement ! fakesink" }, { "TAV_ASSAY=fail-on-missing-plugin" }, 1, ERR, { "Erroneous pipeline: " } },
    { { "fakesink ! fakesrc" }, {}, 1, ERR, { "Erroneous pipeline: " } },
    { { "fakesrc ! ! fakesink" }, {}, 1, OUT, { "Failed to create pipeline: " } },
    { {}, {}, 1, OUT,
      { "tav-assay-1.0 [OPTION", "PIPELINE-DESCRIPTION", "--set-test-file", "Runs a tav launch pipeline, adding monitors" } },
    { { "-m" }, {}, 1, OUT, { "--set-media-info" } },
    { { "--bogus", "fakesrc ! fakesink" }, {}, 1, ERR, { "Error initializing: " } },
    { { "-l" }, {}, 0, OUT, { "play_to_end: ", "stop_after_1s: " } },
    { { "-l", "no_such_scenario" }, {}, 1, OUT, {} },
    { { "-t" }, {}, 0, OUT, { "set-subtitle", "seek" } },
    { { "-t", "set-subtitle" }, {}, 0, OUT,
      { "Action to set a subtitle file to use on a playbin pipeline.",
        "subtitle-file:\n      Sets a subtitles file on a playbin pipeline\n"
        "      Possible types: string (A URI)\n      Mandatory: yes" } },
    { { "-t", "no-such-action" }, {}, 255, OUT, {} },
    { { "--print-issue-types" }, {}, 0, OUT, { "scenario::execution-error (critical)" } },
    // Files that are not regular files are refused, not read forever.
    { { "--set-test-file=/dev/zero" }, {}, 1, ERR, { "ERROR: Could not read test file /dev/zero: ", "not a regular file" } },
    { { "--set-test-file", fifo }, {}, 1, ERR, { "ERROR: Could not read test file " + fifo, "not a regular file" } },
    { { "--set-test-file", big }, {}, 1, ERR, { "ERROR: Could not read test file " + big, "larger than 4194304 bytes" } },
    { { "--set-media-info=/dev/zero", "fakesrc ! fakesink" }, { "TAV_DEBUG=*:1" }, 1, ERR,
      { "Could not use /dev/zero as a media-info file (error: ", "not a regular file" } },
  };
  for (const Case &c : cases) {
    std::string label;
    for (const std::string &a : c.args)
      label += a + " ";
    SCOPED_TRACE (label);
    Result r = run (c.args, c.env);
    EXPECT_EQ (r.status, c.status) << r.out << r.err;
    for (const std::string &part : c.expected)
      EXPECT_HAS (c.stream == OUT ? r.out : r.err, part);
    EXPECT_HASNT (r.out, "=======> Test PASSED");
    EXPECT_HASNT (r.out, "=======> Test FAILED");
  }
}

TEST_F (Tool, ScenarioDefinitionsGoToTheOutputFile)
{
  std::string defs = files.path + "/defs.txt";
  Result r = run ({ "--scenarios-defs-output-file", defs, "pause_resume" });
  EXPECT_EQ (r.status, 0) << r.err;
  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (defs.c_str (), &contents, nullptr, nullptr));
  EXPECT_HAS (std::string (contents), "pause_resume");
  g_free (contents);
}

TEST_F (Tool, TestFileRunsNested)
{
  std::string path = files.write ("clip.assaytest",
                                  "meta, handles-states=true, args={ \"videotestsrc num-buffers=5 ! autovideosink\" }\n"
                                  "play\n");
  Result r = run ({ "--use-fakesinks", "--set-test-file", path });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  // The display sink became a fakesink; the run ended through the test file's
  // own scenario, as the end of stream does not quit a test-file run.
  EXPECT_HAS (r.out, "**-> Pipeline: 'videotestsrc num-buffers=5 ! fakesink'**");
  EXPECT_HAS (r.out, "**-> Letting scenario handle set state**");
  EXPECT_HAS (r.out, "State change request NULL, quitting mainloop");
  EXPECT_HAS (r.out, kPassed);

  r = run ({ "--set-test-file", path, "--set-scenario", "play_to_end" });
  EXPECT_EQ (r.status, 1);
  EXPECT_HAS (r.err, "Can not specify scenario and testfile at the same time");

  std::string no_args = files.write ("noargs.assaytest", "meta, summary=\"nothing to run\"\n");
  r = run ({ "--set-test-file", no_args });
  EXPECT_EQ (r.status, 1);
  EXPECT_HAS (r.err, "No 'args' in .assaytest meta structure: meta");
}

// A test file's args may name another test file, which runs nested. One that
// names itself (by any path, or through another file) is refused, and so is
// a chain deeper than a few files.
TEST_F (Tool, TestFilesNestAFewLevelsAndNeverInACircle)
{
  auto naming = [this] (const std::string &name, const std::string &next) {
    return files.write (name, "meta, args={ \"--set-test-file=" + files.path + "/" + next + "\" }\n");
  };
  std::string self = naming ("self.assaytest", "self.assaytest");
  std::string dotted = naming ("dotted.assaytest", "./dotted.assaytest");
  std::string first = naming ("first.assaytest", "second.assaytest");
  naming ("second.assaytest", "first.assaytest");
  std::string deep = naming ("deep0.assaytest", "deep1.assaytest");
  for (int i = 1; i < 5; i++)
    naming ("deep" + std::to_string (i) + ".assaytest", "deep" + std::to_string (i + 1) + ".assaytest");
  files.write ("deep5.assaytest", "meta, args={ \"fakesrc num-buffers=1 ! fakesink\" }\n");
  std::string outer = naming ("outer.assaytest", "inner.assaytest");
  files.write ("inner.assaytest", "meta, handles-states=true, args={ \"fakesrc num-buffers=1 ! fakesink\" }\nplay\n");

  const struct {
    std::string path, error;
  } refused[] = {
    { self, "ERROR: Test file " + self + " is already being read" },
    { dotted, "ERROR: Test file " + files.path + "/./dotted.assaytest is already being read" },
    { first, "ERROR: Test file " + first + " is already being read" },
    { deep, "ERROR: Test file " + files.path + "/deep4.assaytest: test files nest at most 4 levels deep" },
  };
  for (const auto &c : refused) {
    SCOPED_TRACE (c.path);
    Result r = run ({ "--set-test-file", c.path });
    EXPECT_EQ (r.status, 1) << r.out << r.err;
    EXPECT_HAS (r.err, c.error);
  }

  Result r = run ({ "--set-test-file", outer });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "State change request NULL, quitting mainloop");
  EXPECT_HAS (r.out, kPassed);
}

// A run that cannot go on ends: a state change that never completes ends
// it with the issue (a tee feeding two sinks without queues never prerolls),
// and a scenario that leaves the pipeline below PLAYING ends it when its
// actions are done.
TEST_F (Tool, RunsThatCannotGoOnEnd)
{
  files.write ("held.scenario", "description, handles-states=true\nplay\nset-state, state=ready, playback-time=0.1\n");
  const char *deadlock = "audiotestsrc num-buffers=50 ! tee name=t t. ! fakesink t. ! fakesink";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string issue;
  } cases[] = {
    { { deadlock }, 18, "state::change-timeout" },
    { { "--set-scenario", "play_to_end", deadlock }, 18, "state::change-timeout" },
    { { "--set-scenario", "held", "audiotestsrc ! fakesink" }, 0, "" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.args[c.args.size () - 1]);
    Result r = run (c.args, { "TAV_ASSAY_STATE_CHANGE_TIMEOUT=0.5" });
    EXPECT_EQ (r.status, c.status) << r.out << r.err;
    if (!c.issue.empty ()) {
      EXPECT_HAS (r.out, c.issue);
      // Filed once, as what it is: the monitor's ending of the run is no
      // second error.
      EXPECT_HASNT (r.out, "runtime::error-on-bus");
    }
    EXPECT_HAS (r.out, "\n=======> Test ");
  }
}

TEST_F (Tool, MediaInfo)
{
  std::string bad = files.write ("bad.media_info", "<media-info><stream/></media-info>");
  Result r = run ({ "--set-media-info", bad, "videotestsrc num-buffers=3 ! fakesink" }, { "TAV_DEBUG=*:1" });
  EXPECT_EQ (r.status, 1);
  EXPECT_HAS (r.err, "Could not use " + bad + " as a media-info file (error: ");
  EXPECT_HASNT (r.out, "Starting pipeline");

  // Three frames of 30 per second, as videotestsrc makes them.
  auto clip = [] (const char *third_pts) {
    return std::string ("<media-info><stream caps=\"video/x-raw, width=(int)320, height=(int)240\">"
                        "<frame pts=\"0\" duration=\"33333333\" keyframe=\"true\"/>"
                        "<frame pts=\"33333333\" duration=\"33333333\" keyframe=\"true\"/>"
                        "<frame pts=\"") + third_pts + "\" duration=\"33333334\" keyframe=\"true\"/>"
                        "</stream></media-info>";
  };
  std::string good = files.write ("good.media_info", clip ("66666666"));
  r = run ({ "--set-media-info", good, "videotestsrc num-buffers=3 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;

  std::string shifted = files.write ("shifted.media_info", clip ("70000000"));
  r = run ({ "--set-media-info", shifted, "videotestsrc num-buffers=3 ! fakesink" });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "media-info::wrong-buffer");
  EXPECT_HAS (r.out, "stream 0 buffer 2: pts 66666666, expected 70000000");

  std::string two = files.write ("two.media_info",
                                 "<media-info><stream caps=\"video/x-raw\"/><stream caps=\"audio/x-raw\"/></media-info>");
  r = run ({ "--set-media-info", two, "videotestsrc num-buffers=3 ! fakesink" });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "media-info::stream-not-found");
}

TEST_F (Tool, BufferingPausesAndResumesExceptWhenLive)
{
  // The first buffering message prints an empty line and pauses; the others
  // find the tool buffering and print nothing; at 100 % it plays again (or
  // the run would never end).
  Result r = run ({ "fakesrc num-buffers=5 buffering-steps=4 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "**-> Pipeline started**\n\n\nAssay report");

  // Live: nothing pauses, so every buffering message prints its empty line.
  r = run ({ "fakesrc is-live=true num-buffers=5 buffering-steps=4 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "Pipeline is live.\n**-> Pipeline started**\n\n\n\n\n\n");
}

TEST_F (Tool, BufferingResumesOnlyWhatTheScenarioWants)
{
  // The scenario wants PAUSED: the end of buffering must not start playback.
  files.write ("held.scenario",
               "description, handles-states=true\nset-state, state=paused\nwait, duration=0.3\nstop\n");
  Result r = run ({ "--set-scenario", "held", "fakesrc num-buffers=5 buffering-steps=4 ! fakesink" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "State change request NULL");
  EXPECT_TRUE (dumps.has_file_ending ("tav-assay.READY_PAUSED.dot"));
  EXPECT_FALSE (dumps.has_file_ending ("tav-assay.PAUSED_PLAYING.dot"));
}

TEST_F (Tool, SetSubtitleOnAPlaybinPipeline)
{
  files.write ("subs.scenario",
               "description, handles-states=true\n"
               "set-subtitle, subtitle-file=.srt\n"
               "set-subtitle, subtitle-file=en.srt\n"
               "set-subtitle, subtitle-file=en.srt, subtitle-dir=subs\n"
               "dot-pipeline, name=subtitled\n"
               "stop\n");
  // Never started: the playbin's current URI is the one it will play.
  Result r = run ({ "--set-scenario", "subs", "playbin", "name=pb", "uri=file:///m/clip.mkv" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_HAS (r.out, "Setting subtitle file to: file:///m/clip.mkv.srt\n");
  EXPECT_HAS (r.out, "Setting subtitle file to: file:///m/clip.mkven.srt\n");
  EXPECT_HAS (r.out, "Setting subtitle file to: file:///m/subs/clip.mkven.srt\n");

  // The property really changed: the dump shows it.
  std::string dump;
  for (const std::string &f : dumps.files ())
    if (f.find ("subtitled") != std::string::npos) {
      gchar *contents = nullptr;
      g_file_get_contents ((dumps.path + "/" + f).c_str (), &contents, nullptr, nullptr);
      dump = contents ? contents : "";
      g_free (contents);
    }
  EXPECT_HAS (dump, "file:///m/subs/clip.mkven.srt");

  // Without a playbin argument the action type is not there.
  r = run ({ "--set-scenario", "subs", "fakesrc num-buffers=3 name=pb ! fakesink" });
  EXPECT_EQ (r.status, 18);
  EXPECT_HAS (r.out, "scenario::action-unknown");
}

// A whole run under valgrind, with options that parsing takes out of the
// arguments and a scenario action of the tool's own: nothing is lost.
TEST_F (Tool, RunLosesNoMemory)
{
  files.write ("subs.scenario",
               "description, handles-states=true\n"
               "set-property, target-element-name=pb, property-name=current-uri, property-value=\"file:///m/clip.mkv\"\n"
               "set-subtitle, subtitle-file=en.srt\n"
               "stop\n");
  wrapper = { "valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite", "--error-exitcode=99" };
  Result r = run ({ "-v", "all", "--set-scenario", "subs", "playbintest", "name=pb" },
                  { "G_SLICE=always-malloc", "TAV_PLUGIN_PATH=" VALGRIND_PLUGIN_DIR, "TAV_PLUGIN_SYSTEM_PATH=" }, 100);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
}

TEST_F (Tool, SetSubtitleWithoutFileFails)
{
  files.write ("nosub.scenario", "description, handles-states=true\nset-subtitle, subtitle-dir=x\nstop\n");
  Result r = run ({ "--set-scenario", "nosub", "playbin", "uri=file:///m/clip.mkv" });
  EXPECT_EQ (r.status, 18) << r.out << r.err;
  EXPECT_HAS (r.out, "scenario::execution-error");
}

} // namespace
