// tav-assay-1.0 runs playbin on each real file, seeks in the seekable ones,
// takes it to READY and back, ends it with an end of stream and sets real
// subtitles on it; media bins with nothing after them end their run.
#include "media-test-support.h"

#include <sys/wait.h>

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result assay (const std::vector<std::string> &args, const std::string &dumps = "")
{
  std::vector<std::string> argv_s = { "timeout", "-s", "KILL", "60", TAV_ASSAY_BIN };
  argv_s.insert (argv_s.end (), args.begin (), args.end ());
  std::vector<gchar *> argv;
  for (std::string &a : argv_s)
    argv.push_back (a.data ());
  argv.push_back (nullptr);
  gchar **envp = g_get_environ ();
  envp = g_environ_unsetenv (envp, "TAV_ASSAY_SCENARIO");
  envp = g_environ_setenv (envp, "TAV_ASSAY", "no-spin", TRUE);
  envp = g_environ_setenv (envp, "TAV_ASSAY_SCENARIOS_PATH", SCENARIOS_DIR, TRUE);
  if (!dumps.empty ())
    envp = g_environ_setenv (envp, "TAV_DEBUG_DUMP_DOT_DIR", dumps.c_str (), TRUE);
  Result r;
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  EXPECT_TRUE (g_spawn_sync (nullptr, argv.data (), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
      &wait_status, nullptr));
  g_strfreev (envp);
  r.out = std::string (out ? out : "") + (err ? err : "");
  g_free (out);
  g_free (err);
  r.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -WTERMSIG (wait_status);
  return r;
}

bool has (const std::string &text, const std::string &part) { return text.find (part) != std::string::npos; }

const char PASSED[] = "=======> Test PASSED (Return value: 0)";

class AssayPlaybin : public ::testing::TestWithParam<const char *> {};

TEST_P (AssayPlaybin, PlaysToTheEnd)
{
  Result r = assay ({ "playbin uri=" + mt::file_uri (mt::media_file (GetParam ())) });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
}

TEST_P (AssayPlaybin, SeekScenarioPasses)
{
  Result r = assay ({ "--set-scenario", "seek_forward_backward", "playbin uri=" + mt::file_uri (mt::media_file (GetParam ())) });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
}

// Back to READY and up again, then an end of stream sent into the pipeline:
// the sources take it, it reaches every sink after what was already on its
// way, and the run ends.
TEST_P (AssayPlaybin, BackToReadyAndUpThenEndedByEos)
{
  std::string scenario = mt::scratch_path ("ready-eos.scenario");
  g_file_set_contents (scenario.c_str (),
      "description, handles-states=true\n"
      "play\n"
      "set-state, state=ready, playback-time=0.3\n"
      "set-state, state=playing\n"
      "eos, playback-time=0.5\n", -1, NULL);
  std::string dumps = mt::scratch_path ("dumps");
  g_mkdir_with_parents (dumps.c_str (), 0700);
  Result r = assay ({ "--set-scenario", scenario, "playbin uri=" + mt::file_uri (mt::media_file (GetParam ())) }, dumps);
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
  EXPECT_TRUE (has (r.out, "State change request NULL")) << r.out;
  // Up to PAUSED twice.
  int prerolls = 0;
  GDir *dir = g_dir_open (dumps.c_str (), 0, NULL);
  while (const gchar *name = dir ? g_dir_read_name (dir) : NULL)
    prerolls += g_str_has_suffix (name, "READY_PAUSED.dot");
  if (dir)
    g_dir_close (dir);
  EXPECT_EQ (prerolls, 2);
}

INSTANTIATE_TEST_SUITE_P (Files, AssayPlaybin, ::testing::Values ("ogg", "webm", "mp4", "mkv", "ts", "wav"));

// A config applies to the elements made after the run started, such as
// playbin's sinks: every fakesink runs unsynchronised.
TEST (AssayPlaybinConfigs, ReachTheSinksMadeLater)
{
  Result r = assay ({ "-v", "props-changes", "--set-configs", "fakesinks_no_sync",
                      "playbin uri=" + mt::file_uri (mt::media_file ("mp4")) });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
  EXPECT_TRUE (has (r.out, "/playbin0/fakesink0.sync = FALSE)")) << r.out;
  EXPECT_TRUE (has (r.out, "/playbin0/fakesink1.sync = FALSE)")) << r.out;
}

// With fake sinks asked for (-m), the sinks a test file gives playbin
// become fakesinks, unless they are fakesinks already.
TEST (AssayPlaybinConfigs, FakesinksReplaceTheSinksOfATestFile)
{
  std::string test_file = mt::scratch_path ("sinks.assaytest");
  std::string text = "meta, handles-states=true, args={ \"-v\", \"new-elements\", \"playbin name=pb uri="
      + mt::file_uri (mt::media_file ("mp4"))
      + " video-sink=\\\"filesink name=mine location=/dev/null\\\" audio-sink=\\\"fakesink name=theirs\\\"\" }\nplay\n";
  g_file_set_contents (test_file.c_str (), text.c_str (), -1, NULL);
  Result r = assay ({ "--set-test-file", test_file });
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
  EXPECT_TRUE (has (r.out, "(New element: /pb/mine)")) << r.out;
  r = assay ({ "--use-fakesinks", "--set-test-file", test_file });
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
  EXPECT_FALSE (has (r.out, "/pb/mine")) << r.out;
  EXPECT_TRUE (has (r.out, "(New element: /pb/fakesink")) << r.out;
  EXPECT_TRUE (has (r.out, "(New element: /pb/theirs)")) << r.out;
}

// Media bins whose streams nothing takes end the run with an error, as an
// unlinked stream does; one stream taken lets the others play unseen.
TEST (AssayMediaBins, StreamsThatNothingTakesEndTheRun)
{
  std::string file = mt::media_file ("ts");
  std::string uri = mt::file_uri (file);
  const struct {
    std::string description;
    int status;
  } cases[] = {
    { "filesrc location=" + file + " ! decodebin", 18 },
    { "filesrc location=" + file + " ! parsebin", 18 },
    { "uridecodebin uri=" + uri, 18 },
    { "uridecodebin uri=" + uri + " ! fakesink", 0 },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.description);
    Result r = assay ({ c.description });
    EXPECT_EQ (r.status, c.status) << r.out;
    if (c.status != 0) {
      EXPECT_TRUE (has (r.out, "runtime::error-on-bus")) << r.out;
      EXPECT_TRUE (has (r.out, "Internal data stream error.")) << r.out;
    } else {
      EXPECT_TRUE (has (r.out, PASSED)) << r.out;
    }
  }
}

TEST (AssayPlaybinSubtitles, SetSubtitleReachesPlaybinAndPlays)
{
  std::string media = mt::media_file ("mp4");
  mt::media_file ("srt"); // clip.mp4.srt beside it
  std::string dumps = mt::scratch_path ("dumps");
  g_mkdir_with_parents (dumps.c_str (), 0700);
  std::string test_file = mt::scratch_path ("subtitled.assaytest");
  std::string text = "meta, handles-states=true, args={ \"playbin name=pb uri=" + mt::file_uri (media)
      + "\" }, configs={ \"set-subtitle, subtitle-file=.srt\" }\nplay\n";
  g_file_set_contents (test_file.c_str (), text.c_str (), -1, NULL);
  Result r = assay ({ "--set-test-file", test_file }, dumps);
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (has (r.out, "Setting subtitle file to: " + mt::file_uri (media) + ".srt")) << r.out;
  EXPECT_TRUE (has (r.out, PASSED)) << r.out;
  // The subtitles played beside the media: the dump of the playing pipeline shows their decoder and sink.
  std::string dump;
  GDir *dir = g_dir_open (dumps.c_str (), 0, NULL);
  while (const gchar *name = dir ? g_dir_read_name (dir) : NULL)
    if (g_str_has_suffix (name, "PAUSED_PLAYING.dot")) {
      gchar *contents = NULL;
      g_file_get_contents ((dumps + "/" + name).c_str (), &contents, NULL, NULL);
      dump = contents ? contents : "";
      g_free (contents);
    }
  if (dir)
    g_dir_close (dir);
  EXPECT_TRUE (has (dump, "suburidecodebin")) << dump.substr (0, 2000);
  EXPECT_TRUE (has (dump, "subparse"));
  EXPECT_TRUE (has (dump, "text/x-raw"));
}

} // namespace
