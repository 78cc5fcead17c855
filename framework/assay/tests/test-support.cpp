/*
 * Shared helpers for the assay tests: a one-time setup of the library and the test elements,
 * collecting issue names from a runner, running a pipeline description under a monitor until it
 * ends, and a temporary directory removed recursively when it goes away. run_monitored creates its
 * own runner and monitor, so any TAV_ASSAY_SCENARIO or scenario path must be set before it is
 * called; it returns the set of issue names and can also fill in full report messages.
 */
#include "test-support.h"

#include <glib/gstdio.h>

void
assay_test_init ()
{
  // Fixtures call this for every test, so the static flag turns every call after the first into a
  // no-op; the ASSERT inside only returns from this function.
  static bool done = false;
  if (done)
    return;
  done = true;
  tav_init (nullptr, nullptr);
  tav_assay_init ();
  ASSERT_TRUE (assay_test_elements_register ());
}

std::set<std::string>
report_names (TavAssayRunner *runner)
{
  std::set<std::string> names;
  // The runner's list holds references that are released after the names are copied; the set drops
  // duplicates and order.
  GList *reports = tav_assay_runner_get_reports (runner);
  for (GList *l = reports; l != nullptr; l = l->next)
    names.insert (((TavAssayReport *) l->data)->issue->name);
  g_list_free_full (reports, (GDestroyNotify) tav_assay_report_unref);
  return names;
}

std::set<std::string>
run_monitored (const char *description, const RunOptions &options)
{
  GError *error = nullptr;
  TavElement *element = tav_parse_launch (description, &error);
  EXPECT_NE (element, nullptr) << description;
  EXPECT_EQ (error, nullptr) << (error ? error->message : "");
  g_clear_error (&error);
  if (element == nullptr)
    return {};
  tav_object_ref_sink (element);
  TavElement *pipeline = element;
  // An element that is not a pipeline is wrapped in a new one named "test-pipeline"; the local
  // reference is dropped once the bin holds the element.
  if (!TAV_IS_PIPELINE (element)) {
    pipeline = (TavElement *) tav_object_ref_sink (tav_pipeline_new ("test-pipeline"));
    tav_bin_add (TAV_BIN (pipeline), element);
    tav_object_unref (element);
  }

  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);
  if (options.descriptor != nullptr)
    tav_assay_monitor_set_media_descriptor (monitor, options.descriptor);

  gboolean handles_states = FALSE;
  g_object_get (monitor, "handles-states", &handles_states, NULL);
  // When a scenario handles states, playback is left to it; otherwise the helper starts the
  // pipeline itself.
  if (!handles_states)
    tav_element_set_state (pipeline, TAV_STATE_PLAYING);

  TavBus *bus = tav_element_get_bus (pipeline);
  gint64 start = g_get_monotonic_time ();
  // Milliseconds become microseconds for comparison with the monotonic clock: a 5000 ms timeout
  // puts the deadline 5,000,000 µs after start.
  gint64 deadline = start + options.timeout_ms * 1000;
  gint64 min_end = start + options.min_ms * 1000;
  bool done = false;
  while (g_get_monotonic_time () < deadline) {
    while (g_main_context_iteration (nullptr, FALSE))
      ;
    // Once done, the loop keeps draining the main context, sleeping 5 ms between rounds, until
    // min_ms has passed.
    if (done) {
      if (g_get_monotonic_time () >= min_end)
        break;
      g_usleep (5000);
      continue;
    }
    TavMessage *message = tav_bus_timed_pop (bus, 10 * TAV_MSECOND);
    if (message == nullptr)
      continue;
    switch (TAV_MESSAGE_TYPE (message)) {
      case TAV_MESSAGE_EOS:
      case TAV_MESSAGE_ERROR:
        // EOS or an error ends the run only when the caller is not waiting for a scenario's
        // request-state message.
        done = !options.until_request_state;
        break;
      case TAV_MESSAGE_REQUEST_STATE:
        done = true;
        break;
      case TAV_MESSAGE_ELEMENT:
        // The test source's "done" element message ends the run only when stop_on_done is set and
        // no request-state message is being awaited.
        if (tav_message_has_name (message, "assayfaultysrc-done"))
          done = options.stop_on_done && !options.until_request_state;
        break;
      default:
        break;
    }
    tav_message_unref (message);
  }

  tav_element_set_state (pipeline, TAV_STATE_NULL);
  // Waiting without a timeout for the NULL change, then draining the main context, lets reports
  // raised during shutdown be counted.
  tav_element_get_state (pipeline, nullptr, nullptr, TAV_CLOCK_TIME_NONE);
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  std::set<std::string> names = report_names (runner);
  if (options.messages != nullptr) {
    GList *reports = tav_assay_runner_get_reports (runner);
    for (GList *l = reports; l != nullptr; l = l->next) {
      TavAssayReport *report = (TavAssayReport *) l->data;
      // Each entry takes the form "issue-name: message".
      options.messages->push_back (std::string (report->issue->name) + ": " + report->message);
    }
    g_list_free_full (reports, (GDestroyNotify) tav_assay_report_unref);
  }

  tav_bus_set_flushing (bus, TRUE);
  tav_object_unref (bus);
  // Purging the monitor's own reports before it is released; the names were already copied out.
  tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (monitor));
  g_object_unref (monitor);
  tav_object_unref (pipeline);
  g_object_unref (runner);
  return names;
}

TempDir::TempDir ()
{
  // g_dir_make_tmp creates a new, unique directory from the template; the string is copied and the
  // GLib buffer freed.
  gchar *dir = g_dir_make_tmp ("assay-test-XXXXXX", nullptr);
  path_ = dir;
  g_free (dir);
}

static void
remove_tree (const std::string &path)
{
  // A path that opens as a directory is emptied recursively and then removed; anything else is
  // unlinked as a file.
  GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
  if (dir != nullptr) {
    const gchar *name;
    while ((name = g_dir_read_name (dir)) != nullptr)
      remove_tree (path + "/" + name);
    g_dir_close (dir);
    g_rmdir (path.c_str ());
  } else {
    g_unlink (path.c_str ());
  }
}

TempDir::~TempDir ()
{
  remove_tree (path_);
}

std::string
TempDir::write (const std::string &name, const std::string &contents) const
{
  std::string file = path_ + "/" + name;
  // A length of -1 writes the string up to its terminating NUL; the returned full path lets tests
  // pass the file to the code under test.
  g_file_set_contents (file.c_str (), contents.c_str (), -1, nullptr);
  return file;
}
