// Graph dumps: valid Graphviz input, the details they show, and the write
// through a temporary name renamed into place.
#include "common.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <set>

namespace {

// Checks Graph dumps three ways: as input Graphviz will render, by the details they show, and by
// how the file is written. dot_accepts runs the Graphviz command on a dump and reports whether it
// rendered. DumpDir points the dump-directory variable at a fresh temporary directory for the life
// of one test and lists what ends up there. The rename test watches that directory with inotify
// while one timestamped dump is written, then matches the recorded events against the single file
// left behind. The last test unsets the variable and works from an empty directory to show that
// nothing is written then.
bool dot_accepts (const std::string &file, std::string *err)
{
  // TAV_DOT_COMMAND can replace the command; otherwise "dot" is found on PATH because of
  // G_SPAWN_SEARCH_PATH.
  const gchar *dot = g_getenv ("TAV_DOT_COMMAND") ? g_getenv ("TAV_DOT_COMMAND") : "dot";
  std::string out = file + ".svg";
  const gchar *argv[] = { dot, "-Tsvg", file.c_str (), "-o", out.c_str (), NULL };
  gint status = -1;
  gchar *serr = NULL;
  GError *error = NULL;
  // Success needs a spawn that ran and a wait status that counts as success, so Graphviz exiting
  // nonzero on bad input makes ok false even though the spawn worked.
  bool ok = g_spawn_sync (NULL, (gchar **) argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, &serr, &status, &error) &&
      g_spawn_check_wait_status (status, NULL);
  // The text is copied into the std::string before g_clear_error and g_free release it; a spawn
  // error wins over the tool's stderr, and an empty string is used when there is neither.
  if (err)
    *err = error ? error->message : (serr ? serr : "");
  g_clear_error (&error);
  g_free (serr);
  // The SVG only serves the check, so it is removed and the dump directory keeps just the dumps.
  g_remove (out.c_str ());
  return ok;
}

struct DumpDir {
  test::TempDir dir;
  // Every dump made while this object lives lands in the temporary directory; the destructor
  // unsets the variable so later tests start with none.
  DumpDir () { g_setenv (TAV_ENV_DEBUG_DUMP_DOT_DIR, dir.path.c_str (), TRUE); }
  ~DumpDir () { g_unsetenv (TAV_ENV_DEBUG_DUMP_DOT_DIR); }
  std::vector<std::string> files ()
  {
    std::vector<std::string> out;
    GDir *d = g_dir_open (dir.path.c_str (), 0, NULL);
    // A directory that cannot be opened yields an empty list, which the size assertions in the
    // tests then report.
    while (const gchar *n = d ? g_dir_read_name (d) : NULL)
      out.push_back (n);
    if (d)
      g_dir_close (d);
    return out;
  }
};

TEST (Dot, DumpsOfRunningPipelinesAreValidGraphviz)
{
  DumpDir dd;
  // The descriptions cover a tee with two branches, a name holding escaped quotes, a parenthesised
  // bin and caps with a value list, all of which must come out as valid Graphviz syntax.
  const char *descs[] = {
    "videotestsrc num-buffers=1000 ! video/x-raw,width=32,height=24 ! tee name=t ! queue ! fakesink  t. ! queue ! fakesink",
    "fakesrc num-buffers=3 name=\"odd \\\"name\\\"\" ! ( identity ! identity ) ! fakesink",
    "audiotestsrc is-live=true ! capsfilter caps=\"audio/x-raw, rate=(int){ 8000, 16000 }\" ! fakesink",
  };
  int i = 0;
  for (const char *desc : descs) {
    SCOPED_TRACE (desc);
    TavElement *p = test::parse (desc);
    tav_element_set_state (p, TAV_STATE_PLAYING);
    tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND);
    // Each dump gets its own name (dump0, dump1, dump2), so no file overwrites another.
    std::string name = "dump" + std::to_string (i++);
    tav_debug_bin_to_dot_file (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL, name.c_str ());
    std::string file = dd.dir.path + "/" + name + ".dot";
    ASSERT_TRUE (g_file_test (file.c_str (), G_FILE_TEST_EXISTS));
    std::string err;
    EXPECT_TRUE (dot_accepts (file, &err)) << err;
    // Full details and verbose too.
    gchar *verbose = tav_debug_bin_to_dot_data (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_VERBOSE);
    std::string vfile = dd.dir.path + "/" + name + "-verbose.dot";
    // The string form is written out by the test so the same Graphviz check can run on the verbose
    // output.
    g_file_set_contents (vfile.c_str (), verbose, -1, NULL);
    EXPECT_TRUE (dot_accepts (vfile, &err)) << err;
    g_free (verbose);
    test::stop (p);
  }
}

TEST (Dot, ShowsTypesNamesStatesPropertiesAndCaps)
{
  TavElement *p = test::parse ("fakesrc name=src num-buffers=100 ! fakesink name=sink  audiotestsrc ! \"audio/x-raw\" ! fakesink");
  tav_element_set_state (p, TAV_STATE_PAUSED);
  tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND);
  gchar *all = tav_debug_bin_to_dot_data (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL);
  std::string text = all;
  // rfind starting at position 0 returns 0 only when the text begins with the header, so this is a
  // prefix check.
  EXPECT_EQ (text.rfind ("digraph pipeline {", 0), 0u);
  for (const char *needle : { "TavFakeSrc\\nsrc", "[=]", "num-buffers=100", "TavCapsFilter", "-> pad_", "label=\"audio/x-raw" })
    EXPECT_NE (text.find (needle), std::string::npos) << needle;
  // blocksize is never set in the description, so its absence shows that properties left at their
  // default are omitted.
  EXPECT_EQ (text.find ("blocksize="), std::string::npos) << "default values are left out";
  g_free (all);
  // With no detail flags, properties are left out, even num-buffers, which was set explicitly.
  gchar *bare = tav_debug_bin_to_dot_data (TAV_BIN (p), (TavDebugGraphDetails) 0);
  EXPECT_EQ (std::string (bare).find ("num-buffers"), std::string::npos);
  g_free (bare);
  test::stop (p);
}

TEST (Dot, WrittenUnderATemporaryNameAndRenamedIntoPlace)
{
  DumpDir dd;
  // The watch is non-blocking, so the read loop ends once the queued events are drained instead of
  // waiting for more.
  int fd = inotify_init1 (IN_NONBLOCK);
  ASSERT_GE (fd, 0);
  inotify_add_watch (fd, dd.dir.path.c_str (), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  TavElement *p = test::parse ("fakesrc ! fakesink");
  tav_debug_bin_to_dot_file_with_ts (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL, "tav-assay.null_ready");
  // Events are variable-length records, a fixed header followed by len bytes of name. The buffer
  // is aligned for the header, and the cursor steps by header size plus len.
  alignas (struct inotify_event) char buf[8192];
  std::vector<std::pair<uint32_t, std::string>> events;
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    for (char *ptr = buf; ptr < buf + n;) {
      auto *ev = (struct inotify_event *) ptr;
      events.push_back ({ ev->mask, ev->len ? ev->name : "" });
      ptr += sizeof (struct inotify_event) + ev->len;
    }
  close (fd);
  std::vector<std::string> files = dd.files ();
  // Exactly one file must remain, so any temporary name used while writing was renamed away, not
  // left behind.
  ASSERT_EQ (files.size (), 1u);
  EXPECT_TRUE (g_regex_match_simple ("^[0-9]+\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{9}-tav-assay\\.null_ready\\.dot$", files[0].c_str (),
      (GRegexCompileFlags) 0, (GRegexMatchFlags) 0)) << files[0];
  bool moved_to_final = false;
  for (auto &[mask, name] : events) {
    if (name == files[0]) {
      // A create or close-after-write event under the final name would mean the file was written
      // there directly; the name may only appear through a rename.
      EXPECT_FALSE (mask & (IN_CREATE | IN_CLOSE_WRITE)) << "the final name is never written directly";
      moved_to_final |= (mask & IN_MOVED_TO) != 0;
    }
  }
  EXPECT_TRUE (moved_to_final);
  g_object_unref (p);
}

// Names and values are any bytes; a dump stays UTF-8 (the viewer drops
// anything else) and Graphviz reads it, and a pipeline's name makes one
// plain file in the dump directory.
TEST (Dot, BytesThatAreNotUTF8AreEscaped)
{
  DumpDir dd;
  TavElement *p = test::parse ("fakesrc name=\xff\xfe num-buffers=1 ! identity name=\"caf\xc3\xa9\" ! "
      "fakesink name=\"cut\xc3\"");
  tav_object_set_name (TAV_OBJECT (p), "a/\xff");
  gchar *data = tav_debug_bin_to_dot_data (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL);
  std::string text = data;
  g_free (data);
  EXPECT_TRUE (g_utf8_validate (text.c_str (), -1, NULL));
  // The invalid bytes appear as escaped sequences with the backslash doubled, the valid UTF-8 name
  // passes through unchanged, and the truncated sequence is escaped too.
  for (const char *needle : { "\\\\xff\\\\xfe", "caf\xc3\xa9", "cut\\\\xc3" })
    EXPECT_NE (text.find (needle), std::string::npos) << needle;

  EXPECT_EQ (tav_debug_dump_all_pipelines (TAV_DEBUG_GRAPH_SHOW_ALL, "all"), 1u);
  std::vector<std::string> files = dd.files ();
  ASSERT_EQ (files.size (), 1u);
  // The pipeline name "a/" plus an invalid byte becomes "a__": both the slash and that byte are
  // replaced, giving one plain file name.
  EXPECT_TRUE (g_str_has_suffix (files[0].c_str (), "-all-a__.dot")) << files[0];
  gchar *written = NULL;
  ASSERT_TRUE (g_file_get_contents ((dd.dir.path + "/" + files[0]).c_str (), &written, NULL, NULL));
  EXPECT_TRUE (g_utf8_validate (written, -1, NULL));
  g_free (written);
  std::string err;
  EXPECT_TRUE (dot_accepts (dd.dir.path + "/" + files[0], &err)) << err;
  g_object_unref (p);
}

TEST (Dot, NoDumpWithoutADirectory)
{
  g_unsetenv (TAV_ENV_DEBUG_DUMP_DOT_DIR);
  test::TempDir dir;
  gchar *cwd = g_get_current_dir ();
  // In an empty temporary working directory, a dump that fell back to the current directory would
  // show up in the listing below.
  g_chdir (dir.path.c_str ());
  TavElement *p = test::parse ("fakesrc ! fakesink");
  tav_debug_bin_to_dot_file (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL, "nowhere");
  // With no dump directory, dumping every pipeline reports zero files written.
  EXPECT_EQ (tav_debug_dump_all_pipelines (TAV_DEBUG_GRAPH_SHOW_ALL, NULL), 0u);
  GDir *d = g_dir_open (dir.path.c_str (), 0, NULL);
  EXPECT_EQ (g_dir_read_name (d), nullptr);
  g_dir_close (d);
  // The previous working directory is restored so later tests run where they started.
  g_chdir (cwd);
  g_free (cwd);
  g_object_unref (p);
}

} // namespace
