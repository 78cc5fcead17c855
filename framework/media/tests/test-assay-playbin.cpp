// tav-assay-1.0 runs playbin on each real file, seeks in the seekable ones
// and sets real subtitles on it.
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

INSTANTIATE_TEST_SUITE_P (Files, AssayPlaybin, ::testing::Values ("ogg", "webm", "mp4", "mkv", "ts", "wav"));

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
