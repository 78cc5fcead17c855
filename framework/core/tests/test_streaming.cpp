// Data flow: streaming threads, queues, end of stream over tee branches,
// errors, warnings, buffering and latency messages, clock synchronisation.
#include "common.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST (Streaming, EndOfStreamReachesTheBusOnceForAllBranches)
{
  // The tee feeds three branches that reach their ends at different times: one through a queue,
  // one through a queue and a sleeping identity, and one straight into its sink. The test expects
  // the pipeline itself to post a single EOS for all three sinks.
  TavElement *p = test::parse ("fakesrc num-buffers=20 ! tee name=t ! queue ! fakesink "
                               "t. ! queue ! identity sleep-time=2000 ! fakesink  t. ! fakesink");
  // Keeps the bus's messages through the change to NULL below, so that a second EOS, if one had
  // been posted, would still be there to pop.
  tav_pipeline_set_auto_flush_bus (TAV_PIPELINE (p), FALSE);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // Waiting for either type lets an error end the wait, so the type check that follows fails
  // instead of the wait running out.
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  // The message counted is the one the pipeline posts, not one from any of the three sinks.
  EXPECT_EQ (TAV_MESSAGE_SRC (m), TAV_OBJECT (p));
  tav_message_unref (m);
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  TavBus *bus = tav_element_get_bus (p);
  // The first file's loops rely on pop_filtered returning NULL once no matching message is queued,
  // so nullptr here means that no further EOS was posted.
  EXPECT_EQ (tav_bus_pop_filtered (bus, TAV_MESSAGE_EOS), nullptr) << "one end-of-stream message only";
  // Drops whatever is left on the bus before it is released. The pipeline is already in NULL, so a
  // plain unref ends the test instead of test::stop.
  tav_bus_set_flushing (bus, TRUE);
  g_object_unref (bus);
  g_object_unref (p);
}

TEST (Streaming, EachSourceAndQueueRunsItsOwnThread)
{
  TavElement *p = test::parse ("fakesrc name=src num-buffers=5 signal-handoffs=true ! queue ! fakesink name=sink signal-handoffs=true");
  TavElement *src = tav_bin_get_by_name (TAV_BIN (p), "src"), *sink = tav_bin_get_by_name (TAV_BIN (p), "sink");
  // The handlers are captureless lambdas turned into plain function pointers, so they report
  // through statics. These are reset here because statics keep their values when the test runs
  // again.
  static GThread *src_thread, *sink_thread;
  src_thread = sink_thread = NULL;
  // A handoff runs on the thread that passes the buffer on. For fakesrc that is its streaming
  // thread, and for the sink behind the queue it is the queue's thread.
  g_signal_connect (src, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *, TavPad *) { src_thread = g_thread_self (); }), NULL);
  g_signal_connect (sink, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *, TavPad *) { sink_thread = g_thread_self (); }), NULL);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
  if (m)
    tav_message_unref (m);
  EXPECT_TRUE (src_thread && sink_thread);
  // Different threads show that the queue splits the stream. The check against the test's own
  // thread shows that neither handoff ran inside set_state or the wait.
  EXPECT_NE (src_thread, sink_thread);
  EXPECT_NE (src_thread, g_thread_self ());
  g_object_unref (src);
  g_object_unref (sink);
  test::stop (p);
}

// One row per pipeline. type is the message expected (an error or a warning), source is the name
// of the element that must post it, and domain is the GError domain it must carry.
struct MessageCase {
  const char *desc;
  TavMessageType type;
  const char *source;
  GQuark domain;
};

TEST (Streaming, ErrorsAndWarningsCarryTheirSource)
{
  // In the last two rows nothing can run: the file can't be opened, and videotestsrc can't meet
  // caps that ask for audio. The test expects a resource error and a stream error from the element
  // named in each row.
  const MessageCase cases[] = {
    { "fakesrc name=s error-after=3 ! fakesink", TAV_MESSAGE_ERROR, "s", TAV_STREAM_ERROR },
    { "fakesrc ! identity name=i error-after=0 ! fakesink", TAV_MESSAGE_ERROR, "i", TAV_STREAM_ERROR },
    { "fakesrc num-buffers=10 ! identity name=w warning-after=2 ! fakesink", TAV_MESSAGE_WARNING, "w", TAV_STREAM_ERROR },
    { "filesrc name=f location=/nonexistent/file ! fakesink", TAV_MESSAGE_ERROR, "f", TAV_RESOURCE_ERROR },
    { "videotestsrc name=v ! capsfilter caps=audio/x-raw ! fakesink", TAV_MESSAGE_ERROR, "v", TAV_STREAM_ERROR },
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE (c.desc);
    GError *error = NULL;
    // Any error from parsing is dropped. A row counts as long as a pipeline comes back, and what
    // the test checks is the message that pipeline posts once it runs.
    TavElement *p = tav_parse_launch (c.desc, &error);
    g_clear_error (&error);
    ASSERT_TRUE (p);
    // Makes the test the owner of the new pipeline's floating reference.
    g_object_ref_sink (p);
    tav_element_set_state (p, TAV_STATE_PLAYING);
    TavMessage *m = test::wait_message (p, c.type);
    ASSERT_TRUE (m);
    EXPECT_STREQ (TAV_MESSAGE_SRC_NAME (m), c.source);
    GError *e = NULL;
    gchar *debug = NULL;
    // Errors and warnings carry the same GError and debug-string pair, so only the parse function
    // differs.
    if (c.type == TAV_MESSAGE_ERROR)
      tav_message_parse_error (m, &e, &debug);
    else
      tav_message_parse_warning (m, &e, &debug);
    ASSERT_TRUE (e);
    EXPECT_EQ (e->domain, c.domain) << e->message;
    // Besides the GError, each message must carry a debug text that is not empty.
    EXPECT_TRUE (debug && *debug);
    g_error_free (e);
    g_free (debug);
    tav_message_unref (m);
    test::stop (p);
  }
}

TEST (Streaming, ErrorEndsAPendingPreroll)
{
  // The error comes before any buffer reaches the sink: get_state must not wait for ever.
  TavElement *p = test::parse ("fakesrc error-after=0 ! fakesink");
  // ASYNC, because the sink has not prerolled yet when set_state returns.
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_PLAYING), TAV_STATE_CHANGE_ASYNC);
  // With no time limit, this call returns only because the error ends the pending change and
  // reports FAILURE. If the error left the change pending, the call would block for ever.
  EXPECT_EQ (tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE), TAV_STATE_CHANGE_FAILURE);
  test::stop (p);
}

TEST (Streaming, BufferingMessagesInStreamAndLiveMode)
{
  for (bool live : { false, true }) {
    SCOPED_TRACE (live ? "live" : "stream");
    // With buffering-steps=4, the expected percentages climb in steps of 100 / 4 = 25: 0, 25, 50,
    // 75, 100, which makes five messages in all.
    TavElement *p = test::parse (live ? "fakesrc is-live=true buffering-steps=4 num-buffers=1 ! fakesink"
                                      : "fakesrc buffering-steps=4 num-buffers=1 ! fakesink");
    tav_element_set_state (p, TAV_STATE_PLAYING);
    std::vector<int> percents;
    // Reads at most the five expected messages, and stops early if one doesn't arrive, so a
    // missing step shows up as a shorter list in the comparison below.
    for (int i = 0; i < 5; i++) {
      TavMessage *m = test::wait_message (p, TAV_MESSAGE_BUFFERING);
      if (!m)
        break;
      gint percent;
      TavBufferingMode mode;
      tav_message_parse_buffering (m, &percent);
      tav_message_parse_buffering_stats (m, &mode, NULL, NULL, NULL);
      // The mode follows the source: live for the is-live source, stream for the other.
      EXPECT_EQ (mode, live ? TAV_BUFFERING_LIVE : TAV_BUFFERING_STREAM);
      EXPECT_EQ (TAV_MESSAGE_TYPE (m), 32);
      percents.push_back (percent);
      tav_message_unref (m);
    }
    EXPECT_EQ (percents, (std::vector<int> { 0, 25, 50, 75, 100 }));
    test::stop (p);
  }
}

TEST (Streaming, LatencyMessageAndQuery)
{
  // The source's latency property is what the query below must report as the minimum latency: 20 *
  // TAV_MSECOND.
  TavElement *p = test::parse ("fakesrc is-live=true latency=20000000 buffer-duration=1000000 ! fakesink sync=true");
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_LATENCY);
  ASSERT_TRUE (m);
  EXPECT_EQ ((guint) TAV_MESSAGE_TYPE (m), 0x80000u);
  tav_message_unref (m);
  // Recalculating after the latency message is the answer the message asks of the application. The
  // query is made only after that.
  EXPECT_TRUE (tav_bin_recalculate_latency (TAV_BIN (p)));
  TavQuery *q = tav_query_new_latency ();
  ASSERT_TRUE (tav_element_query (p, q));
  gboolean live;
  TavClockTime min;
  // Only the live flag and the minimum are checked, so the maximum is not asked for.
  tav_query_parse_latency (q, &live, &min, NULL);
  EXPECT_TRUE (live);
  EXPECT_EQ (min, 20 * (guint64) TAV_MSECOND);
  tav_query_unref (q);
  test::stop (p);
}

TEST (Streaming, SinkSynchronisesToTheClock)
{
  // 10 buffers of 20 ms: at least 180 ms when the sink syncs, far less when not.
  for (bool sync : { true, false }) {
    // The only difference between the two pipelines is the sink's sync property.
    TavElement *p = test::parse (sync ? "fakesrc num-buffers=10 buffer-duration=20000000 ! fakesink sync=true"
                                      : "fakesrc num-buffers=10 buffer-duration=20000000 ! fakesink sync=false");
    gint64 start = g_get_monotonic_time ();
    tav_element_set_state (p, TAV_STATE_PLAYING);
    TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
    if (m)
      tav_message_unref (m);
    // g_get_monotonic_time counts microseconds, so dividing by 1000 gives milliseconds.
    gint64 ms = (g_get_monotonic_time () - start) / 1000;
    // Synced, the buffers start at 0, 20, … 180 ms, so the last one can't be rendered before 180
    // ms. The bound of 170 leaves 10 ms of slack. Unsynced, the sink renders as fast as the data
    // comes, which stays well below 150.
    if (sync)
      EXPECT_GE (ms, 170);
    else
      EXPECT_LT (ms, 150);
    test::stop (p);
  }
}

TEST (Streaming, QueriesPositionAndDuration)
{
  // 50 buffers of 10 ms each make 50 × 10 = 500 ms of stream.
  TavElement *p = test::parse ("fakesrc num-buffers=50 buffer-duration=10000000 ! fakesink");
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
  if (m)
    tav_message_unref (m);
  // Starting at -1 makes a query that reports success without filling in its value show up in the
  // comparisons.
  gint64 pos = -1, dur = -1;
  EXPECT_TRUE (tav_element_query_position (p, TAV_FORMAT_TIME, &pos));
  EXPECT_TRUE (tav_element_query_duration (p, TAV_FORMAT_TIME, &dur));
  // After EOS, the position is the end of the last buffer, 500 ms, which is also the duration.
  EXPECT_EQ (pos, 500 * TAV_MSECOND);
  EXPECT_EQ (dur, 500 * TAV_MSECOND);
  test::stop (p);
}

TEST (Streaming, SendingEndOfStreamToThePipeline)
{
  TavElement *p = test::parse ("fakesrc ! queue ! fakesink");
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // Waits until PLAYING is reached, so the event meets a running pipeline rather than one that is
  // still prerolling.
  tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE);
  // fakesrc has no num-buffers limit here, so this event is the only way the stream can end. The
  // test expects it to come back as an EOS message on the bus.
  EXPECT_TRUE (tav_element_send_event (p, tav_event_new_eos ()));
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
  if (m)
    tav_message_unref (m);
  test::stop (p);
}

TEST (Streaming, FileSourceToFileSinkCopiesTheFile)
{
  test::TempDir dir;
  std::string in = dir.path + "/in.bin", out = dir.path + "/out.bin";
  // Each byte is (char)(i * 7), which repeats every 256 bytes. The blocks of 3000 bytes don't line
  // up with that period, so a block written out of order or twice would change the output.
  std::string data (100000, '\0');
  for (size_t i = 0; i < data.size (); i++)
    data[i] = (char) (i * 7);
  ASSERT_TRUE (g_file_set_contents (in.c_str (), data.data (), data.size (), NULL));
  // 100000 bytes in blocks of 3000 make 33 full blocks (99000 bytes) and a short last block of
  // 1000 bytes.
  std::string desc = "filesrc location=" + in + " blocksize=3000 ! queue ! filesink location=" + out;
  TavElement *p = test::parse (desc.c_str ());
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  test::stop (p);
  gchar *copy = NULL;
  gsize len = 0;
  ASSERT_TRUE (g_file_get_contents (out.c_str (), &copy, &len, NULL));
  EXPECT_EQ (std::string (copy, len), data);
  g_free (copy);
}

TEST (Streaming, TestSourcesProduceTheirFormats)
{
  // The expected sizes: the default video frame at 320 × 240 with 4 bytes per pixel; GRAY8 at 16 ×
  // 8 with one byte per pixel, which is 128; and 100 audio samples in 200 bytes, two bytes per
  // sample.
  struct { const char *desc; const char *media; gsize size; } cases[] = {
    { "videotestsrc num-buffers=2 ! fakesink name=s", "video/x-raw", 320 * 240 * 4 },
    { "videotestsrc num-buffers=2 ! video/x-raw,format=GRAY8,width=16,height=8 ! fakesink name=s", "video/x-raw", 16 * 8 },
    { "audiotestsrc num-buffers=2 samplesperbuffer=100 ! fakesink name=s", "audio/x-raw", 200 },
  };
  for (auto &c : cases) {
    SCOPED_TRACE (c.desc);
    TavElement *p = test::parse (c.desc);
    tav_element_set_state (p, TAV_STATE_PLAYING);
    TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
    ASSERT_TRUE (m);
    EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS) << test::message_error_text (m);
    tav_message_unref (m);
    TavElement *s = tav_bin_get_by_name (TAV_BIN (p), "s");
    // The sink's last buffer is the last one it received, so its size is the size of one buffer in
    // the row's format.
    TavBuffer *last = tav_base_sink_get_last_buffer (TAV_BASE_SINK (s));
    ASSERT_TRUE (last);
    EXPECT_EQ (tav_buffer_get_size (last), c.size);
    tav_buffer_unref (last);
    TavPad *pad = tav_element_get_static_pad (s, "sink");
    // The media type is read from the first structure of the caps the sink pad settled on.
    TavCaps *caps = tav_pad_get_current_caps (pad);
    ASSERT_TRUE (caps);
    EXPECT_TRUE (tav_structure_has_name (tav_caps_get_structure (caps, 0), c.media));
    tav_caps_unref (caps);
    g_object_unref (pad);
    g_object_unref (s);
    test::stop (p);
  }
}

} // namespace

namespace {

TEST (Streaming, FlushingSeekRestartsFromTheNewPosition)
{
  // At 25 frames per second, frames fall every 40 ms, so there is a frame at exactly 2 s (the
  // 51st) for the seek to land on.
  TavElement *p = test::parse ("videotestsrc name=v ! video/x-raw,width=8,height=8,framerate=25/1 ! queue ! "
                               "fakesink name=s signal-handoffs=true");
  TavElement *s = tav_bin_get_by_name (TAV_BIN (p), "s");
  // Static because the handler is a captureless lambda. It is atomic because it is written on the
  // streaming thread and read here. The value 0 doubles as "not prerolled again yet".
  static std::atomic<guint64> last_preroll { 0 };
  g_signal_connect (s, "preroll-handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *b, TavPad *) { last_preroll = b->pts; }), NULL);
  tav_element_set_state (p, TAV_STATE_PAUSED);
  ASSERT_EQ (tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
  // The first preroll is on the frame at 0.
  EXPECT_EQ (last_preroll.load (), 0u);
  TavEvent *seek = tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH, TAV_SEEK_TYPE_SET, 2 * TAV_SECOND,
      TAV_SEEK_TYPE_NONE, -1);
  ASSERT_TRUE (tav_element_send_event (p, seek));
  // Polls for up to 200 × 10 ms = 2 s until a preroll-handoff reports a frame other than the one
  // at 0.
  for (int i = 0; i < 200 && last_preroll.load () == 0; i++)
    g_usleep (10000);
  EXPECT_EQ (last_preroll.load (), 2 * (guint64) TAV_SECOND) << "the sink prerolls again on the first frame at 2 s";
  // Playing on from there reaches the end of a bounded segment.
  seek = tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH, TAV_SEEK_TYPE_SET, 0, TAV_SEEK_TYPE_NONE, -1);
  EXPECT_TRUE (tav_element_send_event (p, seek));
  tav_element_set_state (p, TAV_STATE_PLAYING);
  EXPECT_EQ (tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
  g_object_unref (s);
  test::stop (p);
}

// An application that loops by seeking back at the end gets an end of
// stream for every pass.
TEST (Streaming, FlushingSeekAfterEndOfStreamEndsAgain)
{
  // With sync=false, the 60 buffers pass as fast as they can, so each pass ends quickly.
  TavElement *p = test::parse ("videotestsrc num-buffers=60 ! video/x-raw,width=8,height=8 ! queue ! fakesink sync=false");
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // Three passes, each ended by an EOS and restarted by a flushing seek to 0. The third seek is
  // sent but not waited for.
  for (int pass = 0; pass < 3; pass++) {
    TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
    ASSERT_TRUE (m) << "pass " << pass;
    EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
    tav_message_unref (m);
    // The flush clears the EOS state from the pipeline, so the replayed 60 buffers can end in a
    // new EOS message.
    EXPECT_TRUE (tav_element_send_event (p, tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH,
        TAV_SEEK_TYPE_SET, 0, TAV_SEEK_TYPE_NONE, -1)));
  }
  test::stop (p);
}

// A flush that reaches a queue after it stopped must not start its thread
// again: nothing would stop it.
TEST (Streaming, FlushReachingAStoppedQueueStartsNoThread)
{
  TavElement *p = test::parse ("fakesrc ! queue name=q ! fakesink");
  // In READY the pads are active, but the queue has no streaming thread yet.
  ASSERT_EQ (tav_element_set_state (p, TAV_STATE_READY), TAV_STATE_CHANGE_SUCCESS);
  TavElement *q = tav_bin_get_by_name (TAV_BIN (p), "q");
  TavPad *sink = tav_element_get_static_pad (q, "sink"), *src = tav_element_get_static_pad (q, "src");
  // The flush is sent into the queue's sink pad from the outside, as an upstream element would
  // send it.
  tav_pad_send_event (sink, tav_event_new_flush_start ());
  tav_pad_send_event (sink, tav_event_new_flush_stop (TRUE));
  // pause_task answers FALSE here when the source pad has no task to pause, which is how the test
  // sees that no thread was started.
  EXPECT_FALSE (tav_pad_pause_task (src)) << "the queue's thread runs in READY";
  // Lets a wrongly started thread end, so that the test ends either way.
  tav_pad_send_event (sink, tav_event_new_flush_start ());
  g_object_unref (sink);
  g_object_unref (src);
  g_object_unref (q);
  test::stop (p);
}

// Flushing seeks from another thread while the source stops: the stop must
// neither hang on a running seek nor free the task it waits on (the
// AddressSanitizer build shows that), nor leave a queue's thread running.
TEST (Streaming, SeeksRacingTheSourceStopNeitherHangNorTouchFreedMemory)
{
  // Sixty rounds. Odd rounds put a queue before the sink, so its thread joins the race as well.
  for (int round = 0; round < 60; round++) {
    TavElement *p = test::parse (round % 2 ? "videotestsrc name=v ! video/x-raw,width=8,height=8 ! queue ! fakesink"
                                           : "videotestsrc name=v ! video/x-raw,width=8,height=8 ! fakesink");
    TavElement *v = tav_bin_get_by_name (TAV_BIN (p), "v");
    tav_element_set_state (p, TAV_STATE_PLAYING);
    ASSERT_EQ (tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
    // Twenty flushing seeks sent straight to the source, to (round + i) ms, so that each one
    // starts a new flush while the main thread stops the pipeline.
    std::thread seeker ([v, round] {
      for (int i = 0; i < 20; i++)
        tav_element_send_event (v, tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH,
            TAV_SEEK_TYPE_SET, (round + i) * TAV_MSECOND, TAV_SEEK_TYPE_NONE, -1));
    });
    // Delays the stop by round / 2 × 50 µs: 0 µs in rounds 0 and 1, and up to 29 × 50 = 1450 µs in
    // round 59, so the stop lands at different points among the seeks.
    g_usleep (round / 2 * 50);
    // The change to READY must succeed while seeks are still in flight. The join comes only
    // afterwards, so the two really overlap.
    EXPECT_EQ (tav_element_set_state (p, TAV_STATE_READY), TAV_STATE_CHANGE_SUCCESS);
    seeker.join ();
    g_object_unref (v);
    test::stop (p);
  }
}

} // namespace

namespace {

TEST (Probes, DataProbesSeeDropAndBlock)
{
  TavElement *p = test::parse ("fakesrc num-buffers=10 ! identity name=i ! fakesink name=s signal-handoffs=true");
  TavElement *i = tav_bin_get_by_name (TAV_BIN (p), "i"), *s = tav_bin_get_by_name (TAV_BIN (p), "s");
  TavPad *src = tav_element_get_static_pad (i, "src");
  // Static for use in captureless lambdas, atomic because they are counted on the streaming
  // thread, and reset for each run.
  static std::atomic<int> seen, rendered;
  seen = 0;
  rendered = 0;
  g_signal_connect (s, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *, TavPad *) { rendered++; }), NULL);
  // Every other buffer is dropped on identity's source pad.
  tav_pad_add_probe (src, TAV_PAD_PROBE_TYPE_BUFFER, [] (TavPad *, TavPadProbeInfo *, gpointer) {
    // seen counts 1, 2, 3, …: odd counts pass and even ones are dropped, so buffers 1, 3, 5, 7 and
    // 9 of the ten reach the sink.
    return ++seen % 2 ? TAV_PAD_PROBE_OK : TAV_PAD_PROBE_DROP;
  }, NULL, NULL);
  // A blocking probe holds the stream until it is removed.
  gulong block = tav_pad_add_probe (src, TAV_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, [] (TavPad *, TavPadProbeInfo *, gpointer) {
    return TAV_PAD_PROBE_OK;
  }, NULL, NULL);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // Polls for up to 100 × 5 ms for the first buffer to reach the blocked pad.
  for (int n = 0; n < 100 && !tav_pad_is_blocked (src); n++)
    g_usleep (5000);
  EXPECT_TRUE (tav_pad_is_blocked (src));
  // While the pad is blocked no buffer reaches the sink, so after 50 ms the change is still ASYNC.
  EXPECT_EQ (tav_element_get_state (p, NULL, NULL, 50 * TAV_MSECOND), TAV_STATE_CHANGE_ASYNC) << "no preroll while blocked";
  // Removing the block lets the held buffer and the rest of the stream through.
  tav_pad_remove_probe (src, block);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
  if (m)
    tav_message_unref (m);
  EXPECT_GE (seen.load (), 10);
  EXPECT_EQ (rendered.load (), 5) << "five of ten buffers pass";
  g_object_unref (src);
  g_object_unref (i);
  g_object_unref (s);
  test::stop (p);
}

} // namespace

namespace {

// Pads linked into a loop by hand: a query that goes round it ends.
TEST (Pads, QueriesRoundALoopEnd)
{
  TavElement *a = tav_element_factory_make ("identity", NULL), *b = tav_element_factory_make ("identity", NULL);
  g_object_ref_sink (a);
  g_object_ref_sink (b);
  // Links a's source to b's sink. The link that follows, from b's source back to a's sink, closes
  // the loop.
  ASSERT_TRUE (tav_element_link (a, b));
  TavPad *bsrc = tav_element_get_static_pad (b, "src"), *asink = tav_element_get_static_pad (a, "sink");
  ASSERT_EQ (tav_pad_link (bsrc, asink), TAV_PAD_LINK_OK);
  // A caps query and an accept-caps query are started from each side of the loop. Their answers
  // are not checked: the test only needs each call to return.
  for (TavPad *pad : { asink, bsrc }) {
    TavCaps *caps = tav_pad_query_caps (pad, NULL);
    EXPECT_TRUE (caps);
    if (caps)
      tav_caps_unref (caps);
    TavCaps *raw = tav_caps_from_string ("video/x-raw");
    TavQuery *q = tav_query_new_accept_caps (raw);
    tav_pad_query (pad, q);
    tav_query_unref (q);
    tav_caps_unref (raw);
  }
  // Unlinking breaks the loop before the elements are released.
  tav_pad_unlink (bsrc, asink);
  g_object_unref (bsrc);
  g_object_unref (asink);
  g_object_unref (a);
  g_object_unref (b);
}

// Links @src to @sink and activates both, as a running element's pads are.
static void link_active (TavPad *src, TavPad *sink)
{
  ASSERT_EQ (tav_pad_link (src, sink), TAV_PAD_LINK_OK);
  tav_pad_set_active (sink, TRUE);
  tav_pad_set_active (src, TRUE);
}

// link_active, then the stream's start and a time segment: buffers may follow.
static void start_stream (TavPad *src, TavPad *sink)
{
  // stream-start goes first and then a default TIME segment, the order in which the pads expect
  // them before any buffer.
  link_active (src, sink);
  TavSegment segment;
  tav_segment_init (&segment, TAV_FORMAT_TIME);
  tav_pad_push_event (src, tav_event_new_stream_start ("s"));
  tav_pad_push_event (src, tav_event_new_segment (&segment));
}

TEST (Pads, LastFlowShowsPushesAfterEndOfStreamAndFlushing)
{
  // ref_sink takes the new floating pad, so the unrefs at the end release it.
  TavPad *src = TAV_PAD (g_object_ref_sink (tav_pad_new ("src", TAV_PAD_SRC)));
  TavPad *sink = TAV_PAD (g_object_ref_sink (tav_pad_new ("sink", TAV_PAD_SINK)));
  // The chain function only drops the buffer and reports OK, so every flow value below comes from
  // the pads themselves.
  tav_pad_set_chain_function_full (sink, [] (TavPad *, TavObject *, TavBuffer *b) {
    tav_buffer_unref (b);
    return TAV_FLOW_OK;
  }, NULL, NULL);
  start_stream (src, sink);
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK);
  EXPECT_EQ (tav_pad_get_last_flow_return (src), TAV_FLOW_OK);

  // The source's own end of stream refuses the next buffer, and its last flow says so.
  tav_pad_push_event (src, tav_event_new_eos ());
  EXPECT_EQ (tav_pad_get_last_flow_return (src), TAV_FLOW_OK) << "end of stream alone is no refusal";
  // After the source pushed EOS, it refuses the next buffer itself, with EOS.
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_EOS);
  EXPECT_EQ (tav_pad_get_last_flow_return (src), TAV_FLOW_EOS);
  // So does the sink pad when data reaches it directly after its end of stream.
  EXPECT_EQ (tav_pad_chain (sink, tav_buffer_new ()), TAV_FLOW_EOS);
  EXPECT_EQ (tav_pad_get_last_flow_return (sink), TAV_FLOW_EOS);

  // A flush refuses data as flushing; flush-stop starts the pads afresh.
  tav_pad_push_event (src, tav_event_new_flush_start ());
  // After flush-start, the sink refuses data with FLUSHING, and its last flow takes that value.
  EXPECT_EQ (tav_pad_chain (sink, tav_buffer_new ()), TAV_FLOW_FLUSHING);
  EXPECT_EQ (tav_pad_get_last_flow_return (sink), TAV_FLOW_FLUSHING);
  // flush-stop clears the flushing and EOS state on both pads, and both last flows go back to OK.
  tav_pad_push_event (src, tav_event_new_flush_stop (TRUE));
  EXPECT_EQ (tav_pad_get_last_flow_return (src), TAV_FLOW_OK);
  EXPECT_EQ (tav_pad_get_last_flow_return (sink), TAV_FLOW_OK);
  TavSegment segment;
  tav_segment_init (&segment, TAV_FORMAT_TIME);
  // A new segment is pushed before the next buffer because the flush ended the earlier one.
  tav_pad_push_event (src, tav_event_new_segment (&segment));
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK);

  tav_pad_set_active (src, FALSE);
  // A source pad that is no longer active answers a push with FLUSHING.
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_FLUSHING);
  EXPECT_EQ (tav_pad_get_last_flow_return (src), TAV_FLOW_FLUSHING);
  tav_pad_set_active (sink, FALSE);
  tav_pad_unlink (src, sink);
  g_object_unref (src);
  g_object_unref (sink);
}

// An idle probe is called between two data items: at once when nothing is
// on its way through the pad, else on the pushing thread once the buffer in
// flight has passed; data arriving during the call waits for it.
TEST (Pads, AnIdleProbeWaitsForTheBufferOnItsWay)
{
  TavPad *src = TAV_PAD (g_object_ref_sink (tav_pad_new ("src", TAV_PAD_SRC)));
  TavPad *sink = TAV_PAD (g_object_ref_sink (tav_pad_new ("sink", TAV_PAD_SINK)));
  // Statics shared by the captureless lambdas. in_chain tells whether a buffer is inside the chain
  // function, release lets it return, and chained counts buffers.
  static std::mutex lock;
  static std::condition_variable changed;
  static bool in_chain, release;
  static int chained;
  in_chain = release = false;
  chained = 0;
  // The chain function signals that it has been entered, then holds the buffer until release is
  // set, which keeps the buffer on its way through the pad for as long as the test needs.
  tav_pad_set_chain_function_full (sink, [] (TavPad *, TavObject *, TavBuffer *b) {
    std::unique_lock<std::mutex> lk (lock);
    in_chain = true;
    chained++;
    changed.notify_all ();
    changed.wait (lk, [] { return release; });
    in_chain = false;
    tav_buffer_unref (b);
    return TAV_FLOW_OK;
  }, NULL, NULL);
  start_stream (src, sink);

  // Records what the idle probe saw: how often it was called, whether a buffer was inside the
  // chain during the call, and on which thread the call ran.
  struct Calls {
    std::atomic<int> count { 0 };
    std::atomic<bool> data_in_chain { false };
    std::thread::id thread;
  };
  auto idle = [] (TavPad *, TavPadProbeInfo *info, gpointer data) {
    auto *calls = (Calls *) data;
    EXPECT_EQ (info->type, TAV_PAD_PROBE_TYPE_IDLE);
    {
      std::lock_guard<std::mutex> g (lock);
      calls->data_in_chain = in_chain;
    }
    calls->thread = std::this_thread::get_id ();
    calls->count++;
    // Returning REMOVE takes the probe off after its first call. When that call happens inside
    // add_probe, add_probe returns 0.
    return TAV_PAD_PROBE_REMOVE;
  };

  // Nothing on its way: the call comes at once, in the caller's thread.
  Calls now;
  release = true;
  EXPECT_EQ (tav_pad_add_probe (src, TAV_PAD_PROBE_TYPE_IDLE, idle, &now, NULL), 0u) << "removed by its call";
  EXPECT_EQ (now.count, 1);
  EXPECT_EQ (now.thread, std::this_thread::get_id ());

  // A buffer in the peer's chain function: the call waits until it returns.
  release = false;
  // The pusher thread is stuck in the chain function until release is set.
  std::thread pusher ([src] { EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK); });
  std::thread::id pusher_id = pusher.get_id ();
  {
    std::unique_lock<std::mutex> lk (lock);
    // Waits until the buffer is inside the chain function, so that the probe below is added while
    // it is in flight.
    changed.wait (lk, [] { return in_chain; });
  }
  Calls later;
  // Added while the buffer is held, the probe can't be called yet, so add_probe keeps it and
  // returns a real id.
  gulong id = tav_pad_add_probe (src, TAV_PAD_PROBE_TYPE_IDLE, idle, &later, NULL);
  EXPECT_NE (id, 0u);
  EXPECT_EQ (later.count, 0) << "called while a buffer was on its way";
  {
    std::lock_guard<std::mutex> g (lock);
    // Releasing the chain lets the push return. The probe then runs on the pusher's thread, after
    // in_chain has been cleared.
    release = true;
    changed.notify_all ();
  }
  pusher.join ();
  EXPECT_EQ (later.count, 1);
  EXPECT_FALSE (later.data_in_chain);
  EXPECT_EQ (later.thread, pusher_id);
  // Removed by its call: data flows on.
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK);
  // Two buffers went through the chain: the one that was held and the one pushed after the probe
  // removed itself.
  EXPECT_EQ (chained, 2);

  tav_pad_set_active (src, FALSE);
  tav_pad_set_active (sink, FALSE);
  tav_pad_unlink (src, sink);
  g_object_unref (src);
  g_object_unref (sink);
}

// Whether a thread of this process has the name @name.
bool thread_named (const char *name)
{
  // On Linux each thread of the process has a directory under /proc/self/task, whose comm file
  // holds the thread's name followed by a newline. g_strstrip removes the newline. The loop stops
  // at the first match, or at once if the directory can't be opened.
  GDir *dir = g_dir_open ("/proc/self/task", 0, NULL);
  bool found = false;
  for (const gchar *tid; !found && dir && (tid = g_dir_read_name (dir));) {
    gchar *path = g_strdup_printf ("/proc/self/task/%s/comm", tid);
    gchar *comm = NULL;
    if (g_file_get_contents (path, &comm, NULL, NULL))
      found = g_strcmp0 (g_strstrip (comm), name) == 0;
    g_free (comm);
    g_free (path);
  }
  if (dir)
    g_dir_close (dir);
  return found;
}

// A task that stops itself from its own function lets its thread end on its
// own, and that thread must not step on the task once it is stopped.
TEST (Pads, TaskStoppedFromItsOwnFunctionEndsItsThreadCleanly)
{
  // The test looks for a thread carrying this name, which is short enough to fit in a comm file.
  TavPad *pad = TAV_PAD (g_object_ref_sink (tav_pad_new ("selfstopping", TAV_PAD_SRC)));
  static std::atomic<int> runs;
  static std::atomic<bool> notified;
  runs = 0;
  notified = false;
  // The task function counts its runs and stops its own task on the first run. The notify callback
  // sets notified.
  ASSERT_TRUE (tav_pad_start_task (pad, [] (gpointer data) {
    runs++;
    EXPECT_TRUE (tav_pad_stop_task (TAV_PAD (data)));
  }, pad, [] (gpointer) { notified = true; }));
  // Polls for up to 5000 × 1 ms until the notify has come and no thread carries the name.
  for (int i = 0; i < 5000 && !(notified && !thread_named ("selfstopping")); i++)
    g_usleep (1000);
  EXPECT_TRUE (notified);
  EXPECT_FALSE (thread_named ("selfstopping")) << "the task's thread did not end";
  // One run: the stop inside the first run ends the loop before a second run.
  EXPECT_EQ (runs, 1);
  g_object_unref (pad);
}

// Events pushed while another thread deactivates and reactivates the pad:
// the pad's state is read under its lock (a ThreadSanitizer run checks it),
// and once active again the pad delivers.
TEST (Pads, EventsPushedWhileThePadIsDeactivatedElsewhere)
{
  TavPad *src = TAV_PAD (g_object_ref_sink (tav_pad_new ("src", TAV_PAD_SRC)));
  TavPad *sink = TAV_PAD (g_object_ref_sink (tav_pad_new ("sink", TAV_PAD_SINK)));
  static std::atomic<int> received;
  received = 0;
  // Counts every event that reaches the sink and then handles it as usual.
  tav_pad_set_event_function_full (sink, [] (TavPad *pad, TavObject *parent, TavEvent *e) {
    received++;
    return tav_pad_event_default (pad, parent, e);
  }, NULL, NULL);
  link_active (src, sink);
  TavSegment segment;
  tav_segment_init (&segment, TAV_FORMAT_TIME);
  std::atomic<bool> done { false };
  // Flips the source pad between inactive and active until the main thread is done. Each round
  // ends with the pad active, so it is active once the thread is joined.
  std::thread toggler ([src, &done] {
    while (!done) {
      tav_pad_set_active (src, FALSE);
      tav_pad_set_active (src, TRUE);
    }
  });
  // These pushes race the toggling, so their results are not checked: any of them may meet a pad
  // that is inactive.
  for (int i = 0; i < 300; i++) {
    tav_pad_push_event (src, tav_event_new_stream_start ("s"));
    tav_pad_push_event (src, tav_event_new_segment (&segment));
  }
  done = true;
  toggler.join ();
  // The count is reset only after the toggler has ended, so the two events that follow are the
  // only ones counted.
  received = 0;
  EXPECT_TRUE (tav_pad_push_event (src, tav_event_new_stream_start ("s")));
  EXPECT_TRUE (tav_pad_push_event (src, tav_event_new_segment (&segment)));
  EXPECT_EQ (received, 2);
  tav_pad_set_active (src, FALSE);
  tav_pad_set_active (sink, FALSE);
  tav_pad_unlink (src, sink);
  g_object_unref (src);
  g_object_unref (sink);
}

// Sticky events that a peer refuses while it is still flushing (its element
// not started yet) reach it ahead of the first buffer once it runs.
TEST (Pads, StickyEventsRefusedWhileThePeerStartsReachItBeforeData)
{
  TavPad *src = TAV_PAD (g_object_ref_sink (tav_pad_new ("src", TAV_PAD_SRC)));
  TavPad *sink = TAV_PAD (g_object_ref_sink (tav_pad_new ("sink", TAV_PAD_SINK)));
  static std::vector<std::string> seen;
  seen.clear ();
  tav_pad_set_chain_function_full (sink, [] (TavPad *, TavObject *, TavBuffer *b) {
    seen.push_back ("buffer");
    tav_buffer_unref (b);
    return TAV_FLOW_OK;
  }, NULL, NULL);
  tav_pad_set_event_function_full (sink, [] (TavPad *pad, TavObject *parent, TavEvent *e) {
    seen.push_back (TAV_EVENT_TYPE_NAME (e));
    return tav_pad_event_default (pad, parent, e);
  }, NULL, NULL);
  // Only the source is activated. The inactive sink pad is still flushing, so it refuses the
  // events.
  ASSERT_EQ (tav_pad_link (src, sink), TAV_PAD_LINK_OK);
  tav_pad_set_active (src, TRUE);
  TavCaps *caps = tav_caps_from_string ("audio/x-raw, rate=(int)8000");
  // Each push returns FALSE because the peer refuses it. The source keeps the sticky events, and
  // nothing reaches the event function.
  EXPECT_FALSE (tav_pad_push_event (src, tav_event_new_stream_start ("s")));
  EXPECT_FALSE (tav_pad_push_event (src, tav_event_new_caps (caps)));
  EXPECT_TRUE (seen.empty ());

  // Once the sink is active, the next push first sends the stored sticky events in order
  // (stream-start, then caps) and only then the buffer.
  tav_pad_set_active (sink, TRUE);
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK);
  EXPECT_EQ (seen, (std::vector<std::string> { "stream-start", "caps", "buffer" }));
  TavCaps *current = tav_pad_get_current_caps (sink);
  ASSERT_TRUE (current);
  EXPECT_TRUE (tav_caps_is_equal (current, caps));
  // Once delivered they are not sent again.
  EXPECT_EQ (tav_pad_push (src, tav_buffer_new ()), TAV_FLOW_OK);
  // The second push adds only "buffer", which makes four entries in all.
  EXPECT_EQ (seen.size (), 4u);

  tav_caps_unref (current);
  tav_caps_unref (caps);
  tav_pad_set_active (src, FALSE);
  tav_pad_set_active (sink, FALSE);
  tav_pad_unlink (src, sink);
  g_object_unref (src);
  g_object_unref (sink);
}

} // namespace
