// Issue types, reporters, repeated reports, GLib log capture and the
// runner's report and exit code.
#include "test-support.h"

#include <csignal>

// Fixture giving each test a fresh runner and a reporter built from a minimal media-info XML
// document; the reporter gets a fixed name so reports can be checked for the name of their source.
class Reports : public ::testing::Test {
 protected:
  void SetUp () override
  {
    assay_test_init ();
    runner = tav_assay_runner_new ();
    reporter = tav_assay_media_descriptor_parser_new_from_xml (runner, "<media-info/>", nullptr);
    // ASSERT in SetUp ends the test before its body runs, so no test ever uses a null reporter.
    ASSERT_NE (reporter, nullptr);
    tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (reporter), "the-reporter");
  }
  void TearDown () override
  {
    g_object_unref (reporter);
    g_object_unref (runner);
  }
  TavAssayRunner *runner = nullptr;
  TavAssayMediaDescriptor *reporter = nullptr;
};

TEST_F (Reports, RepeatedIssuesAreCountedNotRepeated)
{
  // Three reports of one issue id fold into a single report, so with the one warning after the
  // loop both the reporter and the runner hold exactly 2 reports.
  for (int i = 0; i < 3; i++)
    tav_assay_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("buffer::after-eos"),
                      "buffer %d", i);
  tav_assay_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("runtime::warning-on-bus"), "w");

  EXPECT_EQ (tav_assay_reporter_get_reports_count (TAV_ASSAY_REPORTER (reporter)), 2u);
  EXPECT_EQ (tav_assay_runner_get_reports_count (runner), 2u);
  TavAssayReport *report =
      tav_assay_reporter_get_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("buffer::after-eos"));
  ASSERT_NE (report, nullptr);
  // The report counts all three occurrences but keeps the message of the first one, "buffer 0",
  // and the level of the issue type, not of the call.
  EXPECT_EQ (report->count, 3u);
  EXPECT_STREQ (report->message, "buffer 0");
  EXPECT_STREQ (report->reporter_name, "the-reporter");
  EXPECT_EQ (report->level, TAV_ASSAY_REPORT_LEVEL_CRITICAL);

  // The formatted text groups reports by level, each group headed by its count, and names the
  // reporter with the repeat count.
  gchar *text = tav_assay_runner_format_report (runner);
  EXPECT_NE (strstr (text, "Critical issues (1):"), nullptr) << text;
  EXPECT_NE (strstr (text, "Warnings (1):"), nullptr) << text;
  EXPECT_NE (strstr (text, "on the-reporter (3 times)"), nullptr) << text;
  // Critical before warnings.
  EXPECT_LT (strstr (text, "Critical"), strstr (text, "Warnings"));
  g_free (text);
}

TEST_F (Reports, ExitCodeIsZeroUnlessSomethingCriticalWasFound)
{
  // Stdout is captured because exiting the runner prints its summary.
  testing::internal::CaptureStdout ();
  EXPECT_EQ (tav_assay_runner_exit (runner, TRUE), 0);
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_NE (out.find ("no issues found"), std::string::npos) << out;

  tav_assay_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("buffer::timestamp-backwards"), "w");
  // A report that is not critical leaves the exit code at 0; only after the critical caps::refused
  // does exit return the failed code, fixed at 18.
  EXPECT_EQ (tav_assay_runner_exit (runner, FALSE), 0);
  tav_assay_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("caps::refused"), "c");
  EXPECT_EQ (tav_assay_runner_exit (runner, FALSE), TAV_ASSAY_RUNNER_FAILED_CODE);
  EXPECT_EQ (TAV_ASSAY_RUNNER_FAILED_CODE, 18);
}

TEST_F (Reports, UnknownIssuesArePreservedUnderTheirName)
{
  // An id that was never registered is filed under runtime::unknown-issue, and its own name is
  // kept as a prefix of the message.
  tav_assay_report (TAV_ASSAY_REPORTER (reporter), g_quark_from_string ("made::up"), "details");
  TavAssayReport *report = tav_assay_reporter_get_report (
      TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("runtime::unknown-issue"));
  ASSERT_NE (report, nullptr);
  EXPECT_STREQ (report->message, "made::up: details");
}

TEST_F (Reports, PurgeDropsTheReportersReportsButTheRunnerKeepsThem)
{
  tav_assay_report (TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("caps::refused"), "c");
  // Purging clears only the reporter's list; the runner still holds its count of 1.
  tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (reporter));
  EXPECT_EQ (tav_assay_reporter_get_reports_count (TAV_ASSAY_REPORTER (reporter)), 0u);
  EXPECT_EQ (tav_assay_runner_get_reports_count (runner), 1u);
}

TEST_F (Reports, GLibWarningsAndCriticalsBecomeReports)
{
  // From here on, GLib warnings and criticals in any domain become g-log reports; the two warnings
  // fold into one report with count 2, its message prefixed by the domain.
  tav_assay_reporter_set_handle_g_logs (TAV_ASSAY_REPORTER (reporter));
  g_log ("SomeDomain", G_LOG_LEVEL_WARNING, "a warning %d", 1);
  g_log ("SomeDomain", G_LOG_LEVEL_CRITICAL, "a critical");
  g_log ("SomeDomain", G_LOG_LEVEL_WARNING, "a warning %d", 2);
  std::set<std::string> names = report_names (runner);
  EXPECT_TRUE (names.count ("runtime::g-log-warning"));
  EXPECT_TRUE (names.count ("runtime::g-log-critical"));
  TavAssayReport *report = tav_assay_reporter_get_report (
      TAV_ASSAY_REPORTER (reporter), TAV_ASSAY_ISSUE_ID ("runtime::g-log-warning"));
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->count, 2u);
  EXPECT_STREQ (report->message, "SomeDomain: a warning 1");
}

TEST_F (Reports, IssueRegistryListsEveryTypeWithItsLevel)
{
  // Registration fails for a name without the "::" separator and for a name already registered;
  // the part before "::" becomes the issue's area.
  EXPECT_FALSE (tav_assay_issue_register ("no-separator", "x", nullptr, TAV_ASSAY_REPORT_LEVEL_ISSUE));
  EXPECT_TRUE (tav_assay_issue_register ("mytool::odd-thing", "something odd", "Longer words.",
                                         TAV_ASSAY_REPORT_LEVEL_ISSUE));
  EXPECT_FALSE (tav_assay_issue_register ("mytool::odd-thing", "again", nullptr, TAV_ASSAY_REPORT_LEVEL_ISSUE));
  TavAssayIssue *issue = tav_assay_issue_from_id (TAV_ASSAY_ISSUE_ID ("mytool::odd-thing"));
  ASSERT_NE (issue, nullptr);
  EXPECT_STREQ (issue->area, "mytool");

  testing::internal::CaptureStdout ();
  // Each issue is printed as "name (level)", followed by its summary and description, each
  // indented by two spaces.
  tav_assay_print_issues ();
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_NE (out.find ("buffer::after-eos (critical)"), std::string::npos);
  EXPECT_NE (out.find ("mytool::odd-thing (issue)\n  something odd\n  Longer words."), std::string::npos);
  EXPECT_NE (out.find ("scenario::execution-error (critical)"), std::string::npos);
}

TEST (FaultSignals, CrashIsAnnouncedThenEndsWithNoSpin)
{
  assay_test_init ();
  const gchar *flags = g_getenv ("TAV_ASSAY");
  // Without no-spin the crashed child would wait for a debugger, so the death test runs only when
  // TAV_ASSAY asks for it.
  if (flags == nullptr || strstr (flags, "no-spin") == nullptr)
    GTEST_SKIP () << "run with TAV_ASSAY=no-spin (as CTest does); otherwise the child would wait for a debugger";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The child installs the fault handler, then raises SIGSEGV; it must print the "Caught signal"
  // line and still die by that same signal.
  EXPECT_EXIT (
      {
        tav_assay_spin_on_fault_signals ();
        raise (SIGSEGV);
      },
      ::testing::KilledBySignal (SIGSEGV), "Caught signal SIGSEGV");
}
