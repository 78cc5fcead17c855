// Each monitor check fires on a small faulty pipeline, and healthy
// pipelines stay quiet.
#include "test-support.h"

class Monitor : public ::testing::Test {
 protected:
  void SetUp () override
  {
    assay_test_init ();
    // Keeps a scenario set in the environment from changing the monitored runs.
    g_unsetenv ("TAV_ASSAY_SCENARIO");
  }
};

struct CheckCase {
  // Pipeline description passed to run_monitored.
  const char *description;
  // Name of the issue the run must report.
  const char *issue;
  // Passed as options.min_ms. The after-eos and state-change-failure cases set it so the run lasts
  // past the moment of the fault.
  int min_ms;
  int timeout_ms = 3000;
  // How long a state change may stay pending (the library's default when NULL).
  const char *state_timeout_s = nullptr;
};

// Makes gtest show a parameter as its issue name in test output.
void
PrintTo (const CheckCase &c, std::ostream *os)
{
  *os << c.issue;
}

class MonitorCheck : public Monitor, public ::testing::WithParamInterface<CheckCase> {};

TEST_P (MonitorCheck, Fires)
{
  const CheckCase &c = GetParam ();
  RunOptions options;
  options.min_ms = c.min_ms;
  options.timeout_ms = c.timeout_ms;
  // Set only for this case and cleared after the run, so later cases use the default state-change
  // timeout.
  if (c.state_timeout_s != nullptr)
    g_setenv ("TAV_ASSAY_STATE_CHANGE_TIMEOUT", c.state_timeout_s, TRUE);
  std::set<std::string> names = run_monitored (c.description, options);
  g_unsetenv ("TAV_ASSAY_STATE_CHANGE_TIMEOUT");
  // Checks only that the issue is present; other issues may be reported as well.
  EXPECT_TRUE (names.count (c.issue)) << c.description << " should report " << c.issue;
}

INSTANTIATE_TEST_SUITE_P (
    FaultyPipelines, MonitorCheck,
    ::testing::Values (
        CheckCase{ "assayfaultysrc fault=no-segment ! fakesink", "buffer::before-segment", 0 },
        CheckCase{ "assayfaultysrc fault=no-stream-start ! fakesink", "buffer::before-stream-start", 0 },
        CheckCase{ "assayfaultysrc fault=backwards ! fakesink", "buffer::timestamp-backwards", 0 },
        CheckCase{ "assayfaultysrc fault=out-of-segment ! fakesink", "buffer::out-of-segment", 0 },
        // The run would end at the end of stream, just before the faulty push.
        CheckCase{ "assayfaultysrc fault=after-eos ! fakesink", "buffer::after-eos", 100 },
        CheckCase{ "assayfaultysrc fault=segment-after-eos ! fakesink", "event::segment-after-eos", 0 },
        CheckCase{ "assayfaultysrc fault=flush-stop ! fakesink", "event::unexpected-flush-stop", 0 },
        CheckCase{ "assayfaultysrc fault=unfixed-caps ! fakesink", "caps::not-fixed", 0 },
        CheckCase{ "assayfaultysrc fault=caps-twice ! fakesink", "caps::changed-without-buffer", 0 },
        CheckCase{ "assayfaultysrc fault=refused-caps ! assayflowsink", "caps::refused", 0 },
        CheckCase{ "assayfaultysrc ! assayflowsink flow-return=-4", "caps::not-negotiated", 0 },
        CheckCase{ "assayfaultysrc ! assayflowsink flow-return=-5", "buffer::flow-error", 0 },
        CheckCase{ "assayfaultysrc ! assayeosdropper ! fakesink", "event::eos-not-reaching-sink", 0 },
        CheckCase{ "fakesrc num-buffers=5 error-after=2 ! fakesink", "runtime::error-on-bus", 0 },
        CheckCase{ "fakesrc num-buffers=5 warning-after=2 ! fakesink", "runtime::warning-on-bus", 0 },
        CheckCase{ "fakesrc num-buffers=5 ! fakesink fail-state-change=paused-to-playing",
                   "state::change-failure", 600 },
        CheckCase{ "assayfaultysrc fault=silent ! fakesink", "state::change-timeout", 0, 3000, "0.3" }));

// Every pipeline here must report nothing, including the faulty source with no fault and with
// out-of-order PTS.
TEST_F (Monitor, HealthyPipelinesStayQuiet)
{
  const char *pipelines[] = {
    "videotestsrc num-buffers=5 ! identity ! fakesink",
    "audiotestsrc num-buffers=5 ! queue ! fakesink",
    "fakesrc num-buffers=5 ! tee name=t ! queue ! fakesink t. ! queue ! fakesink",
    "fakesrc num-buffers=3 ! ( identity ! identity ) ! fakesink",
    "assayfaultysrc ! fakesink",
    // Timestamps out of order, as frames reordered for decoding carry them.
    "assayfaultysrc fault=reordered ! fakesink",
  };
  for (const char *description : pipelines) {
    std::set<std::string> names = run_monitored (description);
    // gtest evaluates the streamed message only on failure, so *names.begin() is read only when
    // the set is non-empty.
    EXPECT_TRUE (names.empty ()) << description << " reported " << *names.begin ();
  }
}

TEST_F (Monitor, FollowsElementsAddedLater)
{
  // ref_sink takes over the floating reference, which the tav_object_unref at the end releases.
  TavElement *pipeline = (TavElement *) tav_object_ref_sink (tav_pipeline_new ("late"));
  TavAssayRunner *runner = tav_assay_runner_new ();
  // The monitor exists before the bin and elements below are added, so finding monitors for them
  // shows that additions are followed.
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);
  EXPECT_TRUE (TAV_ASSAY_IS_PIPELINE_MONITOR (monitor));

  // Added after the monitor, inside a bin inside the pipeline.
  TavElement *bin = tav_bin_new ("inner");
  tav_bin_add (TAV_BIN (pipeline), bin);
  TavElement *src = tav_element_factory_make ("assayfaultysrc", "src");
  g_object_set (src, "fault", "backwards", NULL);
  TavElement *sink = tav_element_factory_make ("fakesink", "sink");
  tav_bin_add_many (TAV_BIN (bin), src, sink, NULL);
  ASSERT_TRUE (tav_element_link (src, sink));

  // The returned monitor is released with g_object_unref at the end of the test.
  TavAssayMonitor *src_monitor = tav_assay_monitor_get_for_object (TAV_OBJECT (src));
  ASSERT_NE (src_monitor, nullptr);
  EXPECT_TRUE (TAV_ASSAY_IS_ELEMENT_MONITOR (src_monitor));
  TavPad *pad = tav_element_get_static_pad (src, "src");
  TavAssayMonitor *pad_monitor = tav_assay_monitor_get_for_object (TAV_OBJECT (pad));
  ASSERT_NE (pad_monitor, nullptr);
  gchar *pad_path = tav_object_get_path_string (TAV_OBJECT (pad));
  // A pad monitor is named by the pad's full path string.
  EXPECT_STREQ (tav_assay_reporter_get_name (TAV_ASSAY_REPORTER (pad_monitor)), pad_path);
  EXPECT_NE (strstr (pad_path, "/late/inner/src"), nullptr) << pad_path;
  g_free (pad_path);

  tav_element_set_state (pipeline, TAV_STATE_PLAYING);
  TavBus *bus = tav_element_get_bus (pipeline);
  // The faulty source says when it pushed everything.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 3 * TAV_SECOND, TAV_MESSAGE_ELEMENT);
  EXPECT_NE (m, nullptr);
  if (m)
    tav_message_unref (m);
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  EXPECT_TRUE (report_names (runner).count ("buffer::timestamp-backwards"));

  tav_object_unref (bus);
  tav_object_unref (pad);
  g_object_unref (pad_monitor);
  g_object_unref (src_monitor);
  g_object_unref (monitor);
  g_object_unref (runner);
  tav_object_unref (pipeline);
}

TEST_F (Monitor, VerbosityIsReadFromText)
{
  TavElement *pipeline = (TavElement *) tav_object_ref_sink (tav_pipeline_new (nullptr));
  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMonitor *monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, nullptr);
  // Verbosity flags can be given as text, joined by "+".
  tav_util_set_object_arg (G_OBJECT (monitor), "verbosity", "position+messages");
  guint flags = 0;
  g_object_get (monitor, "verbosity", &flags, NULL);
  EXPECT_EQ (flags, (guint) (TAV_ASSAY_VERBOSITY_POSITION | TAV_ASSAY_VERBOSITY_MESSAGES));
  tav_util_set_object_arg (G_OBJECT (monitor), "verbosity", "all");
  g_object_get (monitor, "verbosity", &flags, NULL);
  EXPECT_EQ (flags, (guint) TAV_ASSAY_VERBOSITY_ALL);
  g_object_unref (monitor);
  g_object_unref (runner);
  tav_object_unref (pipeline);
}

// The faulty source pushes 5 buffers of 10 ms and 16 zero bytes of
// "video/x-test, width=32". `frame_2_attributes` go on the third frame.
static std::string
clip_info (const std::string &caps, int frames, const std::string &extra_stream = "",
           const std::string &duration = "50000000", int odd_pts_frame = -1,
           const std::string &frame_2_attributes = "")
{
  // The default duration of 50000000 equals the 5 buffers of 10 ms each.
  std::string xml = "<media-info><stream caps=\"" + caps + "\" duration=\"" + duration + "\">";
  for (int i = 0; i < frames; i++) {
    // The frame at odd_pts_frame gets 7 ms instead of i × 10 ms; for example, frame 3 gets 7 ms in
    // place of 30 ms, which the source does not push.
    long pts = (i == odd_pts_frame ? 7 : i * 10) * 1000000L;
    // Attributes for frame 2 follow a space. When they are empty, the space remains and the XML is
    // still valid.
    xml += "<frame pts=\"" + std::to_string (pts) + "\" duration=\"10000000\" keyframe=\"true\"" +
           (i == 2 ? " " + frame_2_attributes : "") + "/>";
  }
  xml += "</stream>" + extra_stream + "</media-info>";
  return xml;
}

// @text with every @part taken out.
static std::string
without (std::string text, const std::string &part)
{
  // Erases matches from the start until none is left. `part` must not be empty, because an empty
  // string is always found at 0 and erasing it removes nothing.
  for (size_t at; (at = text.find (part)) != std::string::npos;)
    text.erase (at, part.size ());
  return text;
}

TEST_F (Monitor, MediaInfoChecks)
{
  struct Case {
    std::string xml;
    const char *issue; // nullptr: nothing to report
  } cases[] = {
    { clip_info ("video/x-test, width=(int)32", 5), nullptr },
    { clip_info ("video/x-test, width=(int)32", 5, "", "50000000", 3), "media-info::wrong-buffer" },
    { clip_info ("video/x-test, width=(int)32", 6), "media-info::missing-frames" },
    { clip_info ("video/x-test, width=(int)32", 4), "media-info::extra-buffers" },
    { clip_info ("video/x-test, width=(int)64", 5), "media-info::caps-mismatch" },
    { clip_info ("video/x-test, width=(int)32", 5, "<stream caps=\"audio/x-test\"/>"),
      "media-info::stream-not-found" },
    { clip_info ("video/x-test, width=(int)32", 0, "", "90000000"), "media-info::wrong-duration" },
    // The bytes: size and MD5 of the frame.
    { clip_info ("video/x-test, width=(int)32", 5, "", "50000000", -1,
                 "size=\"16\" checksum=\"4ae71336e44bf9bf79d2752e234818a5\""), nullptr },
    { clip_info ("video/x-test, width=(int)32", 5, "", "50000000", -1, "size=\"17\""),
      "media-info::wrong-buffer" },
    { clip_info ("video/x-test, width=(int)32", 5, "", "50000000", -1, "checksum=\"00\""),
      "media-info::wrong-buffer" },
    // A frame that says nothing of keyframes fits either kind.
    { without (clip_info ("video/x-test, width=(int)32", 5), " keyframe=\"true\""), nullptr },
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    TavAssayMediaDescriptor *d = tav_assay_media_descriptor_parser_new_from_xml (nullptr, c.xml.c_str (), &error);
    ASSERT_NE (d, nullptr) << error->message;
    RunOptions options;
    options.descriptor = d;
    options.stop_on_done = false; // wait for the end of stream: the checks need a whole run
    // The same five-buffer pipeline runs for each case; only the expected description changes.
    std::set<std::string> names = run_monitored ("assayfaultysrc ! fakesink", options);
    if (c.issue == nullptr)
      EXPECT_TRUE (names.empty ()) << c.xml << " reported " << *names.begin ();
    else
      EXPECT_TRUE (names.count (c.issue)) << c.xml << " should report " << c.issue;
    g_object_unref (d);
  }
}
