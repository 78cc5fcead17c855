// The debug log: thresholds from "category:level,*:level", the line format
// on standard error, and TAV_DEBUG read at start-up.
#include "common.h"

namespace {

// The category is declared here and set up with TAV_DEBUG_CATEGORY_INIT inside each test, so
// either test can run alone.
TAV_DEBUG_CATEGORY_STATIC (test_cat);

struct Captured {
  std::vector<std::string> lines;
};

// Records each message as "category:LEVEL:message"; the file, function, line and object arguments
// are ignored.
void capture (TavDebugCategory *cat, TavDebugLevel level, const gchar *, const gchar *, gint, GObject *, const gchar *message, gpointer data)
{
  auto *c = (Captured *) data;
  c->lines.push_back (std::string (cat->name) + ":" + tav_debug_level_get_name (level) + ":" + message);
}

TEST (Debug, ThresholdsFromTheListForm)
{
  TAV_DEBUG_CATEGORY_INIT (test_cat, "testcat", 0, "the tests' category");
  Captured c;
  tav_debug_add_log_function (capture, &c, NULL);
  // testcat gets level 4 (INFO) and every other category level 1 (ERROR); the lines below expect
  // INFO for testcat and ERROR for the default category.
  tav_debug_set_threshold_from_string ("testcat:4,*:1", TRUE);
  EXPECT_EQ (tav_debug_category_get_threshold (test_cat), TAV_LEVEL_INFO);
  EXPECT_EQ (tav_debug_category_get_threshold (_tav_cat_default), TAV_LEVEL_ERROR);
  // The global minimum must reach INFO, or the logging macros would drop testcat's INFO message
  // before any category check.
  EXPECT_GE (_tav_debug_min, TAV_LEVEL_INFO);
  TAV_CAT_INFO (test_cat, "shown %d", 1);
  // DEBUG is above testcat's INFO threshold and WARNING is above the default category's ERROR
  // threshold, so neither line is captured.
  TAV_CAT_DEBUG (test_cat, "hidden");
  TAV_ERROR ("default error");
  TAV_WARNING ("default warning hidden");
  // The pattern test* matches testcat, and the level is given by name; with FALSE the earlier
  // thresholds are expected to stay as they are.
  tav_debug_set_threshold_from_string ("test*:debug", FALSE);
  TAV_CAT_DEBUG (test_cat, "wildcard");
  tav_debug_remove_log_function (capture);
  // The stderr writer stays; the capture saw exactly what passed the thresholds.
  std::vector<std::string> expected = { "testcat:INFO:shown 1", "default:ERROR:default error", "testcat:DEBUG:wildcard" };
  EXPECT_EQ (c.lines, expected);
  // An empty list with TRUE brings the global minimum back to TAV_LEVEL_NONE.
  tav_debug_set_threshold_from_string ("", TRUE);
  EXPECT_EQ (_tav_debug_min, TAV_LEVEL_NONE);
}

TEST (Debug, LineFormatOnStandardError)
{
  TAV_DEBUG_CATEGORY_INIT (test_cat, "testcat", 0, "the tests' category");
  // Level 2 lets testcat's WARNING through to the stderr writer.
  tav_debug_set_threshold_from_string ("testcat:2", TRUE);
  TavElement *e = tav_element_factory_make ("identity", "myident");
  g_object_ref_sink (e);
  testing::internal::CaptureStderr ();
  TAV_CAT_WARNING_OBJECT (test_cat, e, "something odd");
  std::string out = testing::internal::GetCapturedStderr ();
  tav_debug_set_threshold_from_string ("", TRUE);
  g_object_unref (e);
  // time, pid, thread, level, category, file:line:function:<object> message
  EXPECT_TRUE (g_regex_match_simple ("^\\d+:\\d{2}:\\d{2}\\.\\d{9} +\\d+ +0x[0-9a-f]+ .*WARN.* +testcat test_debug\\.cpp:\\d+:.+:<myident> something odd\\n$",
      out.c_str (), (GRegexCompileFlags) 0, (GRegexMatchFlags) 0)) << out;
}

TEST (Debug, EnvironmentVariableAtStart)
{
  // The same test binary is run again as a child, marked by TAV_CORE_TEST_CHILD; each log call is
  // guarded by _tav_debug_min the way the logging macros are.
  if (g_getenv ("TAV_CORE_TEST_CHILD")) {
    // Run as the child below: log through the default category at levels 1, 4 and 5.
    if (TAV_LEVEL_ERROR <= _tav_debug_min)
      tav_debug_log (TAV_CAT_DEFAULT, TAV_LEVEL_ERROR, __FILE__, G_STRFUNC, __LINE__, NULL, "child error");
    if (TAV_LEVEL_INFO <= _tav_debug_min)
      tav_debug_log (TAV_CAT_DEFAULT, TAV_LEVEL_INFO, __FILE__, G_STRFUNC, __LINE__, NULL, "child info");
    if (TAV_LEVEL_DEBUG <= _tav_debug_min)
      tav_debug_log (TAV_CAT_DEFAULT, TAV_LEVEL_DEBUG, __FILE__, G_STRFUNC, __LINE__, NULL, "child debug");
    return;
  }
  // /proc/self/exe gives the path of the running test binary, which is then run again with only
  // this test selected.
  gchar *self = g_file_read_link ("/proc/self/exe", NULL);
  const gchar *argv[] = { self, "--gtest_filter=Debug.EnvironmentVariableAtStart", NULL };
  gchar **envp = g_get_environ ();
  envp = g_environ_setenv (envp, "TAV_CORE_TEST_CHILD", "1", TRUE);
  // default:4 lets ERROR (1) and INFO (4) through but not DEBUG (5), which is what the three
  // checks on the child's stderr expect.
  envp = g_environ_setenv (envp, "TAV_DEBUG", "default:4,tav-*:0", TRUE);
  gchar *err = NULL;
  gint status;
  // The child's standard output is discarded and its standard error is collected into err; the
  // exit status is not checked.
  ASSERT_TRUE (g_spawn_sync (NULL, (gchar **) argv, envp, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL, NULL, &err, &status, NULL));
  std::string text = err;
  EXPECT_NE (text.find ("child error"), std::string::npos) << text;
  EXPECT_NE (text.find ("child info"), std::string::npos) << text;
  EXPECT_EQ (text.find ("child debug"), std::string::npos) << text;
  g_free (err);
  g_strfreev (envp);
  g_free (self);
}

} // namespace
