// Scenarios: the search path, descriptions, running actions, failures,
// listing, action types and test files.
#include "test-support.h"

#include <fstream>
#include <sstream>
#include <vector>

// Each test gets its own scenario search directory, and TAV_ASSAY_SCENARIO is cleared before and
// after so no scenario choice leaks from one test into the next.
class Scenario : public ::testing::Test {
 protected:
  void SetUp () override
  {
    assay_test_init ();
    g_setenv (TAV_ASSAY_SCENARIOS_PATH_ENV, dir.path ().c_str (), TRUE);
    g_unsetenv ("TAV_ASSAY_SCENARIO");
  }
  void TearDown () override { g_unsetenv ("TAV_ASSAY_SCENARIO"); }

  // Runs the description with TAV_ASSAY_SCENARIO set; returns the issues,
  // and whether the run ended by a scenario asking for NULL.
  std::set<std::string> run_with (const char *scenarios, const char *description)
  {
    // The variable is set before run_monitored creates its monitor, which picks the scenario up
    // from it.
    g_setenv ("TAV_ASSAY_SCENARIO", scenarios, TRUE);
    RunOptions options;
    // EOS and errors then do not end the wait; only the scenario's request for a new state does,
    // or the 5 s timeout.
    options.until_request_state = true;
    options.timeout_ms = 5000;
    return run_monitored (description, options);
  }
  TempDir dir;
};

TEST_F (Scenario, StopAfterTimeRequestsNullFromTheScenario)
{
  // handles-states=true leaves all state changes to the scenario, and the stop action fires at 0.2
  // s of playback time.
  dir.write ("stop_soon.scenario",
             "description, summary=\"stop soon\", handles-states=true\n"
             "play\n"
             "stop, playback-time=0.2\n");
  GError *error = nullptr;
  TavElement *pipeline = tav_parse_launch (
      "fakesrc num-buffers=-1 buffer-duration=10000000 ! fakesink sync=true", &error);
  ASSERT_NE (pipeline, nullptr);
  tav_object_ref_sink (pipeline);
  g_setenv ("TAV_ASSAY_SCENARIO", "stop_soon", TRUE);
  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);
  gboolean handles_states = FALSE;
  // The monitor reports the handles-states value given in the scenario's description line.
  g_object_get (monitor, "handles-states", &handles_states, NULL);
  EXPECT_TRUE (handles_states);
  TavAssayScenario *scenario = tav_assay_bin_monitor_get_scenario (TAV_ASSAY_BIN_MONITOR (monitor));
  ASSERT_NE (scenario, nullptr);
  EXPECT_STREQ (tav_assay_scenario_get_name (scenario), "stop_soon");
  EXPECT_EQ (tav_assay_scenario_get_target_state (scenario), TAV_STATE_PLAYING);
  // The getter returns a reference that the test drops at once, after checking that it is the
  // monitored pipeline.
  TavElement *scenario_pipeline = tav_assay_scenario_get_pipeline (scenario);
  EXPECT_EQ (scenario_pipeline, pipeline);
  tav_object_unref (scenario_pipeline);

  TavBus *bus = tav_element_get_bus (pipeline);
  gint64 start = g_get_monotonic_time ();
  TavMessage *request = nullptr;
  // Each round drains the default main context so scenario work can run, then waits up to 10 ms
  // for a request-state message only, for at most 5 s overall.
  while (request == nullptr && g_get_monotonic_time () - start < 5 * G_USEC_PER_SEC) {
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    request = tav_bus_timed_pop_filtered (bus, 10 * TAV_MSECOND, TAV_MESSAGE_REQUEST_STATE);
  }
  ASSERT_NE (request, nullptr);
  gint64 elapsed_ms = (g_get_monotonic_time () - start) / 1000;
  EXPECT_GE (elapsed_ms, 180);
  TavState state;
  tav_message_parse_request_state (request, &state);
  EXPECT_EQ (state, TAV_STATE_NULL);
  // The request comes from the scenario object; afterwards its target is NULL and none of its
  // actions is left pending.
  EXPECT_TRUE (TAV_ASSAY_IS_SCENARIO (TAV_MESSAGE_SRC (request)));
  EXPECT_EQ (tav_assay_scenario_get_target_state (scenario), TAV_STATE_NULL);
  EXPECT_EQ (tav_assay_scenario_get_pending_actions (scenario), 0u);
  tav_message_unref (request);

  // The test itself performs the NULL change the scenario asked for.
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  EXPECT_TRUE (report_names (runner).empty ());
  tav_object_unref (bus);
  g_object_unref (scenario);
  g_object_unref (monitor);
  g_object_unref (runner);
  tav_object_unref (pipeline);
}

TEST_F (Scenario, ShippedScenariosRunCleanly)
{
  // The scenarios shipped in the source tree are used instead of the temporary directory; each
  // must run without raising any issue.
  g_setenv (TAV_ASSAY_SCENARIOS_PATH_ENV, TAV_ASSAY_SOURCE_SCENARIOS_DIR, TRUE);
  EXPECT_TRUE (run_with ("play_to_end", "videotestsrc num-buffers=10 ! fakesink").empty ());
  EXPECT_TRUE (run_with ("stop_after_1s", "videotestsrc is-live=true ! fakesink").empty ());
  EXPECT_TRUE (run_with ("pause_resume", "videotestsrc num-buffers=40 ! fakesink sync=true").empty ());
  EXPECT_TRUE (run_with ("fakesinks_no_sync", "videotestsrc num-buffers=10 ! fakesink sync=true").empty ());
}

TEST_F (Scenario, ShippedSeekScenarioSeeksForwardAndBack)
{
  g_setenv (TAV_ASSAY_SCENARIOS_PATH_ENV, TAV_ASSAY_SOURCE_SCENARIOS_DIR, TRUE);
  g_setenv ("TAV_ASSAY_SCENARIO", "seek_forward_backward", TRUE);
  // 75 frames at 30/1 make a 2.5 s stream, long enough for both seeks.
  TavElement *pipeline = tav_parse_launch ("videotestsrc num-buffers=75 ! fakesink name=sink sync=true", nullptr);
  ASSERT_NE (pipeline, nullptr);
  tav_object_ref_sink (pipeline);
  TavElement *sink = tav_bin_get_by_name (TAV_BIN (pipeline), "sink");
  TavPad *pad = tav_element_get_static_pad (sink, "sink");
  // The segment starts the sink sees, in order; taken on the streaming thread.
  struct Seen {
    GMutex lock;
    std::vector<guint64> starts;
  } seen;
  // The probe records segment starts on the streaming thread while the test reads them on the main
  // thread, hence the mutex.
  g_mutex_init (&seen.lock);
  // A capture-less lambda converts to the plain callback; the Seen block is passed as user data
  // and needs no destroy function, since it lives on the stack until the test ends.
  tav_pad_add_probe (pad, TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, [] (TavPad *, TavPadProbeInfo *info, gpointer data) {
    TavEvent *event = TAV_PAD_PROBE_INFO_EVENT (info);
    if (TAV_EVENT_TYPE (event) == TAV_EVENT_SEGMENT) {
      const TavSegment *segment;
      tav_event_parse_segment (event, &segment);
      Seen *seen = (Seen *) data;
      g_mutex_lock (&seen->lock);
      seen->starts.push_back (segment->start);
      g_mutex_unlock (&seen->lock);
    }
    return TAV_PAD_PROBE_OK;
  }, &seen, nullptr);

  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);
  TavBus *bus = tav_element_get_bus (pipeline);
  gint64 start = g_get_monotonic_time ();
  TavMessage *request = nullptr;
  while (request == nullptr && g_get_monotonic_time () - start < 10 * G_USEC_PER_SEC) {
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    request = tav_bus_timed_pop_filtered (bus, 10 * TAV_MSECOND, TAV_MESSAGE_REQUEST_STATE);
  }
  // EXPECT rather than ASSERT, so the cleanup below still runs when the scenario never ends the
  // run.
  EXPECT_NE (request, nullptr) << "the scenario never ended the run";
  if (request != nullptr)
    tav_message_unref (request);
  // Draining the main context after the NULL change lets reports produced during shutdown reach
  // the runner before it is read.
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  std::set<std::string> names = report_names (runner);
  // gtest builds the failure message only when the expectation fails, so begin() is dereferenced
  // only on a non-empty set.
  EXPECT_TRUE (names.empty ()) << *names.begin ();
  g_mutex_lock (&seen.lock);
  // Three segments in order: the initial one at 0, then one starting at 1.5 s and one at 0.2 s,
  // one for each of the shipped scenario's seeks.
  std::vector<guint64> expected{ 0, (guint64) (1.5 * TAV_SECOND), (guint64) (0.2 * TAV_SECOND) };
  EXPECT_EQ (seen.starts, expected);
  g_mutex_unlock (&seen.lock);

  // Same teardown order as run_monitored: the bus is set flushing and the monitor's reports are
  // purged before the objects are released.
  tav_bus_set_flushing (bus, TRUE);
  tav_object_unref (bus);
  tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (monitor));
  g_object_unref (monitor);
  g_object_unref (runner);
  tav_object_unref (pad);
  tav_object_unref (sink);
  tav_object_unref (pipeline);
  g_mutex_clear (&seen.lock);
}

TEST_F (Scenario, BuiltInActionsDriveALivePipelineToItsEnd)
{
  // Without the eos action a live source never ends; the scenario ends the
  // run once its end of stream arrives.
  dir.write ("drive.scenario",
             "description, handles-states=true\n"
             "set-state, state=paused\n"
             "play\n"
             "pause, playback-time=0.1, duration=0.1\n"
             "wait, duration=0.05\n"
             "set-state, state=playing\n"
             "dot-pipeline, name=middle\n"
             "eos, playback-time=0.3\n");
  // The eos action at 0.3 s of playback makes 300 ms a floor, and staying under 4 s, below the 5 s
  // timeout, shows the scenario ended the run rather than the timeout.
  gint64 start = g_get_monotonic_time ();
  std::set<std::string> names = run_with ("drive", "videotestsrc is-live=true ! fakesink");
  gint64 elapsed_ms = (g_get_monotonic_time () - start) / 1000;
  EXPECT_TRUE (names.empty ()) << *names.begin ();
  EXPECT_GE (elapsed_ms, 300);
  EXPECT_LT (elapsed_ms, 4000);
}

TEST_F (Scenario, ConfigActionsChangeThePipelineBeforeItRuns)
{
  dir.write ("five.scenario",
             "description, summary=\"five buffers\", is-config=true\n"
             "set-property, target-element-name=src, property-name=num-buffers, property-value=5\n");
  // Without the config the source would never end and the run would time out.
  gint64 start = g_get_monotonic_time ();
  // The config sets num-buffers=5 on the element named src before it runs.
  std::set<std::string> names = run_with ("five", "fakesrc name=src ! fakesink");
  EXPECT_TRUE (names.empty ());
  // Under 4 s, against run_with's 5 s timeout, so a run that ended only by timing out fails here.
  EXPECT_LT (g_get_monotonic_time () - start, 4 * G_USEC_PER_SEC);
}

TEST_F (Scenario, FailuresAreReported)
{
  // Each case pairs a scenario file with the issue it must raise: an unknown target element, a
  // missing mandatory field, a bad state name, an unknown action type, a line that is not a
  // structure, a stray high byte in a quoted value, and a seek at 10 s that the 3-buffer stream
  // ends before reaching.
  struct Case {
    const char *file;
    const char *issue;
  } cases[] = {
    { "set-property, target-element-name=nothere, property-name=x, property-value=1\n",
      "scenario::execution-error" },
    { "wait\n", "scenario::execution-error" },              // mandatory duration missing
    { "set-state, state=sideways\n", "scenario::execution-error" },
    { "dance, speed=3\n", "scenario::action-unknown" },
    { "play\nthis is { not a structure\n", "scenario::file-malformed" },
    { "play\nseek, start=\"\xff\"\n", "scenario::file-malformed" },
    { "play\nseek, playback-time=10.0, start=0\n", "scenario::not-ended" },
  };
  for (const Case &c : cases) {
    // Every case overwrites the same file, so each run sees only its own case.
    dir.write ("failing.scenario", c.file);
    std::set<std::string> names = run_with ("failing", "videotestsrc num-buffers=3 ! fakesink");
    EXPECT_TRUE (names.count (c.issue)) << c.file << " should report " << c.issue;
  }
  // A scenario that cannot be found still lets the run end.
  std::set<std::string> names = run_with ("no_such_scenario", "videotestsrc num-buffers=3 ! fakesink");
  EXPECT_TRUE (names.count ("scenario::not-found"));
  // Asked directly, the factory returns NULL for a scenario name it cannot find.
  EXPECT_EQ (tav_assay_scenario_factory_create (nullptr, tav_pipeline_new (nullptr), "no_such_scenario"),
             nullptr);
}

// Numbers that no timer or seek can hold, and flags that do not exist, are
// refused by the action with the reason; nothing reaches the core.
TEST_F (Scenario, OutOfRangeDurationsAndSeeksAreRefused)
{
  // Each case is an action line and the start of the reason its refusal must contain.
  const struct {
    const char *action, *reason;
  } cases[] = {
    { "wait, duration=1e300", "'duration' must be a number of seconds from 0 to" },
    { "wait, duration=-1", "'duration' must be a number of seconds from 0 to" },
    { "wait, duration=nan", "'duration' must be a number of seconds from 0 to" },
    { "pause, duration=1e300", "'duration' must be a number of seconds from 0 to" },
    { "pause, duration=inf", "'duration' must be a number of seconds from 0 to" },
    { "seek, start=0, rate=0.0", "'rate' must be from 0.001 to 1000" },
    { "seek, start=0, rate=1e300", "'rate' must be from 0.001 to 1000" },
    { "seek, start=-5", "'start' must be from 0 to" },
    { "seek, start=1e300", "'start' must be from 0 to" },
    { "seek, start=nan", "'start' is not a finite number" },
    { "seek, start=2, stop=1", "'stop' must be from 'start' (2 s)" },
    { "seek, start=0, flags=garbage+more", "unknown seek flag 'garbage' in 'garbage+more'" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.action);
    // The action sits between play and stop in a handles-states scenario on a live source, so only
    // the scenario can end the run.
    dir.write ("refused.scenario", std::string ("description, handles-states=true\nplay\n") + c.action + "\nstop\n");
    g_setenv ("TAV_ASSAY_SCENARIO", "refused", TRUE);
    std::vector<std::string> messages;
    RunOptions options;
    options.until_request_state = true;
    options.messages = &messages;
    run_monitored ("videotestsrc is-live=true ! fakesink", options);
    bool refused = false;
    for (const std::string &m : messages) {
      // rfind at position 0 is a starts-with test: the message must be an execution error and also
      // contain this case's reason.
      refused |= m.rfind ("scenario::execution-error: ", 0) == 0 && m.find (c.reason) != std::string::npos;
      // Nothing out of range reached the core or GLib.
      EXPECT_EQ (m.find ("runtime::g-log"), std::string::npos) << m;
    }
    // On failure, the first report shows what was raised instead, or "no report".
    EXPECT_TRUE (refused) << (messages.empty () ? "no report" : messages[0]);
  }

  // What is in range runs.
  dir.write ("fine.scenario", "description, handles-states=true\nplay\n"
                              "seek, start=0.1, stop=-1, rate=2.0, flags=flush+accurate\n"
                              "wait, duration=0\npause, duration=0.01\nstop\n");
  g_setenv ("TAV_ASSAY_SCENARIO", "fine", TRUE);
  std::vector<std::string> messages;
  RunOptions options;
  options.until_request_state = true;
  options.messages = &messages;
  run_monitored ("videotestsrc ! fakesink", options);
  // messages[0] is evaluated only on failure, which requires a non-empty vector.
  EXPECT_TRUE (messages.empty ()) << messages[0];
}

// A config holds for the whole run: elements added after the start, at any
// depth, get its property as they come.
TEST_F (Scenario, ConfigsHoldForElementsAddedLater)
{
  // The config matches elements by factory name, so every fakesink should end up with sync=false.
  dir.write ("sync.scenario", "description, is-config=true\n"
                              "set-property, target-element-factory-name=fakesink, property-name=sync, property-value=false\n");
  g_setenv ("TAV_ASSAY_SCENARIO", "sync", TRUE);
  TavElement *pipeline = tav_parse_launch ("fakesrc ! fakesink name=first", nullptr);
  ASSERT_NE (pipeline, nullptr);
  tav_object_ref_sink (pipeline);
  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);

  // The elements are added after the monitor exists: a bin holding a sink, a sink directly in the
  // pipeline, and a sink added to that bin only after the bin is already in the pipeline.
  TavElement *bin = tav_parse_bin_from_description ("identity ! fakesink name=inner", FALSE, nullptr);
  ASSERT_NE (bin, nullptr);
  tav_bin_add (TAV_BIN (pipeline), bin);
  TavElement *direct = tav_element_factory_make ("fakesink", "direct");
  tav_bin_add (TAV_BIN (pipeline), direct);
  TavElement *deeper = tav_element_factory_make ("fakesink", "deeper");
  tav_bin_add (TAV_BIN (bin), deeper);

  for (const char *name : { "first", "inner", "direct", "deeper" }) {
    TavElement *sink = tav_bin_get_by_name (TAV_BIN (pipeline), name);
    ASSERT_NE (sink, nullptr) << name;
    gboolean sync = TRUE; // the default
    g_object_get (sink, "sync", &sync, NULL);
    EXPECT_FALSE (sync) << name;
    tav_object_unref (sink);
  }
  // Applying the config to late elements raises no issue.
  EXPECT_TRUE (report_names (runner).empty ());
  g_object_unref (monitor);
  tav_object_unref (pipeline);
  g_object_unref (runner);
}

// Counts calls to the custom action; the test resets it right before the run.
static int custom_runs;
// Succeeds only for value 42; if the field is missing, value stays 0 and the action fails.
static gint
custom_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  custom_runs++;
  gint value = 0;
  tav_structure_get_int (action->structure, "value", &value);
  EXPECT_STREQ (action->type, "custom-thing");
  return value == 42 ? TAV_ASSAY_EXECUTE_ACTION_OK : TAV_ASSAY_EXECUTE_ACTION_ERROR;
}

TEST_F (Scenario, RegisteredActionTypesRunAndFailuresFileExecutionErrors)
{
  // The list ends with an entry whose name is null; static storage keeps the array alive past this
  // call.
  static TavAssayActionParameter params[] = {
    { .name = "value", .description = "A number", .mandatory = TRUE, .types = "int" },
    { nullptr }
  };
  tav_assay_register_action_type ("custom-thing", "tests", custom_action, params, "Does a thing.", TAV_ASSAY_ACTION_TYPE_NONE);
  // The second custom-thing line has value 7, so one of the two runs fails and is filed as
  // scenario::execution-error.
  dir.write ("custom.scenario", "play\ncustom-thing, value=42\ncustom-thing, value=7\n");
  custom_runs = 0;
  std::set<std::string> names = run_with ("custom", "videotestsrc num-buffers=3 ! fakesink");
  EXPECT_EQ (custom_runs, 2);
  EXPECT_TRUE (names.count ("scenario::execution-error"));

  testing::internal::CaptureStdout ();
  const gchar *wanted[] = { "custom-thing" };
  // Returns TRUE when every named type exists and prints each with its parameter block, in the
  // indented layout checked below.
  EXPECT_TRUE (tav_assay_print_action_types (wanted, 1));
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_NE (out.find ("Action type: custom-thing"), std::string::npos) << out;
  EXPECT_NE (out.find ("    value:\n      A number\n      Possible types: int\n      Mandatory: yes"),
             std::string::npos) << out;
}

TEST_F (Scenario, PrintActionTypes)
{
  testing::internal::CaptureStdout ();
  // With no names, a short list is printed: two spaces, the type name, then a space.
  EXPECT_TRUE (tav_assay_print_action_types (nullptr, 0));
  std::string list = testing::internal::GetCapturedStdout ();
  for (const char *name : { "play", "pause", "stop", "eos", "seek", "wait", "set-property", "set-state",
                            "dot-pipeline" })
    EXPECT_NE (list.find (std::string ("  ") + name + " "), std::string::npos) << name << "\n" << list;

  testing::internal::CaptureStdout ();
  const gchar *all[] = { "all" };
  // "all" prints the full description of every type.
  EXPECT_TRUE (tav_assay_print_action_types (all, 1));
  std::string full = testing::internal::GetCapturedStdout ();
  EXPECT_NE (full.find ("Action type: seek"), std::string::npos);
  EXPECT_NE (full.find ("Action type: wait"), std::string::npos);

  testing::internal::CaptureStdout ();
  const gchar *some[] = { "play", "no-such-type" };
  // Any unknown name makes the call return FALSE, but the known types named alongside it are still
  // printed.
  EXPECT_FALSE (tav_assay_print_action_types (some, 2));
  std::string partial = testing::internal::GetCapturedStdout ();
  EXPECT_NE (partial.find ("Action type: play"), std::string::npos);
}

TEST_F (Scenario, ListScenarios)
{
  dir.write ("alpha.scenario", "description, summary=\"The first\", handles-states=true\nplay\n");
  dir.write ("beta.scenario", "description, summary=\"The second\", is-config=true\n");
  dir.write ("broken.scenario", "play\n{{{\n");
  // The definitions file lives inside the temporary directory, so it is removed with it.
  std::string out_file = dir.path () + "/defs.txt";

  testing::internal::CaptureStdout ();
  // With no names every scenario is listed and the call returns 0, even though one of them is
  // unreadable and shown as such.
  EXPECT_EQ (tav_assay_list_scenarios (nullptr, 0, out_file.c_str ()), 0);
  std::string out = testing::internal::GetCapturedStdout ();
  EXPECT_NE (out.find ("  alpha: The first\n"), std::string::npos) << out;
  EXPECT_NE (out.find ("handles-states: yes, is-config: no"), std::string::npos) << out;
  EXPECT_NE (out.find ("  beta: The second\n"), std::string::npos) << out;
  EXPECT_NE (out.find ("  broken: UNREADABLE"), std::string::npos) << out;
  EXPECT_LT (out.find ("alpha"), out.find ("beta"));

  gchar *defs = nullptr;
  ASSERT_TRUE (g_file_get_contents (out_file.c_str (), &defs, nullptr, nullptr));
  // One structure per scenario, readable by the core.
  gchar **lines = g_strsplit (defs, ";\n", -1);
  std::set<std::string> parsed;
  for (gchar **l = lines; *l != nullptr; l++) {
    if (**l == '\0')
      continue;
    TavStructure *s = tav_structure_new_from_string (*l);
    ASSERT_NE (s, nullptr) << *l;
    if (g_strcmp0 (tav_structure_get_string (s, "name"), "alpha") == 0) {
      gboolean handles = FALSE;
      EXPECT_TRUE (tav_structure_get_boolean (s, "handles-states", &handles));
      EXPECT_TRUE (handles);
    }
    parsed.insert (tav_structure_get_string (s, "name"));
    tav_structure_free (s);
  }
  // The readable ones, the shipped scenarios of the source tree among them.
  EXPECT_TRUE (parsed.count ("alpha") && parsed.count ("beta") && parsed.count ("play_to_end")) << defs;
  // The unreadable scenario is listed on stdout but gets no definition in the file.
  EXPECT_FALSE (parsed.count ("broken"));
  g_strfreev (lines);
  g_free (defs);

  testing::internal::CaptureStdout ();
  testing::internal::CaptureStderr ();
  gchar *named[] = { (gchar *) "beta", (gchar *) "missing" };
  // Naming a scenario that does not exist makes the result non-zero and prints the "not found"
  // error on stderr; only the named, existing scenario appears on stdout.
  EXPECT_NE (tav_assay_list_scenarios (named, 2, nullptr), 0);
  out = testing::internal::GetCapturedStdout ();
  std::string err = testing::internal::GetCapturedStderr ();
  EXPECT_NE (out.find ("beta"), std::string::npos);
  EXPECT_EQ (out.find ("alpha"), std::string::npos);
  EXPECT_NE (err.find ("Scenario not found: missing"), std::string::npos);

  testing::internal::CaptureStdout ();
  std::string alpha = dir.path () + "/alpha.scenario";
  gchar *by_path[] = { (gchar *) alpha.c_str () };
  // A scenario can be named by its file path; writing definitions into a directory that does not
  // exist makes the call return 1, and the captured output is discarded.
  EXPECT_EQ (tav_assay_list_scenarios (by_path, 1, "/nonexistent-dir/defs.txt"), 1);
  testing::internal::GetCapturedStdout ();
}

TEST_F (Scenario, UtilsGetStrv)
{
  // A list of strings gives an array, a single string gives a one-element array, and an int, a
  // mixed list or a missing field gives NULL.
  TavStructure *s = tav_structure_new_from_string (
      "meta, args={ \"a b\", c }, one=single, number=3, mixed={ x, 1 }");
  ASSERT_NE (s, nullptr);
  gchar **args = tav_assay_utils_get_strv (s, "args");
  ASSERT_NE (args, nullptr);
  EXPECT_EQ (g_strv_length (args), 2u);
  EXPECT_STREQ (args[0], "a b");
  EXPECT_STREQ (args[1], "c");
  g_strfreev (args);
  gchar **one = tav_assay_utils_get_strv (s, "one");
  ASSERT_NE (one, nullptr);
  EXPECT_STREQ (one[0], "single");
  EXPECT_EQ (one[1], nullptr);
  g_strfreev (one);
  EXPECT_EQ (tav_assay_utils_get_strv (s, "number"), nullptr);
  EXPECT_EQ (tav_assay_utils_get_strv (s, "mixed"), nullptr);
  EXPECT_EQ (tav_assay_utils_get_strv (s, "absent"), nullptr);
  tav_structure_free (s);
}

TEST_F (Scenario, SetupTestFile)
{
  std::string path = dir.write ("clip.assaytest",
                                "meta, handles-states=false, args={ \"videotestsrc ! autovideosink\", "
                                "\"audiotestsrc ! fakesink name=xvideosinky\" }, scenario=play_to_end\n");
  GError *error = nullptr;
  // With TRUE, autovideosink in the first pipeline comes back as fakesink, while the second
  // pipeline, where "xvideosinky" is only an element name, is left unchanged.
  TavStructure *meta = tav_assay_setup_test_file (path.c_str (), TRUE, &error);
  ASSERT_NE (meta, nullptr) << error->message;
  EXPECT_TRUE (tav_structure_has_name (meta, "meta"));
  gchar **args = tav_assay_utils_get_strv (meta, "args");
  ASSERT_NE (args, nullptr);
  EXPECT_STREQ (args[0], "videotestsrc ! fakesink");
  EXPECT_STREQ (args[1], "audiotestsrc ! fakesink name=xvideosinky");
  g_strfreev (args);
  gchar *canonical = g_canonicalize_filename (path.c_str (), nullptr);
  // The scenario field becomes TAV_ASSAY_SCENARIO in the form "<canonical test file
  // path>:<scenario name>".
  EXPECT_EQ (std::string (g_getenv ("TAV_ASSAY_SCENARIO")), std::string (canonical) + ":play_to_end");
  g_free (canonical);

  struct {
    const char *name, *contents, *error;
  } unusable[] = {
    { "bad.assaytest", "description, summary=x\n", "does not start with a 'meta' structure" },
    { "binary.assaytest", "meta, args={\"videotest\xff\xfesrc ! screenvideosink\"}\n", "not UTF-8" },
  };
  // An unusable file gives NULL, and the error message names both the file's path and the reason.
  for (auto &u : unusable) {
    std::string bad = dir.write (u.name, u.contents);
    EXPECT_EQ (tav_assay_setup_test_file (bad.c_str (), TRUE, &error), nullptr);
    ASSERT_NE (error, nullptr) << u.name;
    EXPECT_NE (std::string (error->message).find (bad), std::string::npos) << error->message;
    EXPECT_NE (std::string (error->message).find (u.error), std::string::npos) << error->message;
    // Clearing resets error to NULL, so the next call again gets an unset GError.
    g_clear_error (&error);
  }
}
