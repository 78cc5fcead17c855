// appsink: a limited queue that blocks the stream or drops the oldest
// samples, the end of stream held back until the samples are taken, the
// signals and callbacks, and pulls with a time-out.
#include "app-test.h"

#include <chrono>

using namespace apptest;

namespace {

// Pushes buffers numbered 0 to count - 1 and then ends the stream; a failing ASSERT returns only
// from this helper, not from the calling test.
void push_numbers (TavAppSrc *src, guint32 count)
{
  for (guint32 i = 0; i < count; i++)
    ASSERT_EQ (tav_app_src_push_buffer (src, numbered (i)), TAV_FLOW_OK);
  ASSERT_EQ (tav_app_src_end_of_stream (src), TAV_FLOW_OK);
}

TEST (AppSink, AFullQueueDropsTheOldestSamplesWhenSetTo)
{
  // With max-buffers=3 and drop=true, ten pushes leave only the last three queued (7, 8 and 9),
  // and wait-on-eos=false posts EOS while they still wait.
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false max-buffers=3 drop=true wait-on-eos=false");
  ASSERT_TRUE (p.src && p.sink);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  push_numbers (p.src, 10);
  TavMessage *m = p.next_message (TAV_MESSAGE_EOS, 5);
  ASSERT_TRUE (m) << "without wait-on-eos the end of stream does not wait for the application";
  tav_message_unref (m);
  // The bus already has EOS, yet is_eos stays false while samples remain; it turns true only once
  // the drain empties the queue.
  EXPECT_FALSE (tav_app_sink_is_eos (p.sink));
  EXPECT_EQ (p.drain (), range (7, 9));
  EXPECT_TRUE (tav_app_sink_is_eos (p.sink));
}

TEST (AppSink, AFullQueueHoldsTheStreamAndTheEndWaitsForTheApplication)
{
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false max-buffers=3");
  ASSERT_TRUE (p.src && p.sink);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  push_numbers (p.src, 10);
  // Three samples wait in the sink, one in the streaming thread, the rest in appsrc.
  auto start = std::chrono::steady_clock::now ();
  // Each numbered buffer is 4 bytes: 10 pushed, minus 3 in the sink and 1 in the streaming thread,
  // leaves 6 × 4 = 24 bytes in appsrc. Poll for up to five seconds.
  while (tav_app_src_get_current_level_bytes (p.src) > 6 * sizeof (guint32) &&
      std::chrono::steady_clock::now () - start < std::chrono::seconds (5))
    g_usleep (1000);
  // The extra 50 ms shows that the level stays at 24 bytes, so the blocked thread takes nothing
  // more.
  g_usleep (50000);
  EXPECT_EQ (tav_app_src_get_current_level_bytes (p.src), 6 * sizeof (guint32));
  std::vector<guint32> seen;
  // Nine pulls leave one sample queued, so the check below can show that EOS waits for it.
  for (int i = 0; i < 9; i++) {
    TavSample *sample = tav_app_sink_try_pull_sample (p.sink, 5 * TAV_SECOND);
    ASSERT_TRUE (sample);
    seen.push_back (number_of (sample));
    tav_sample_unref (sample);
  }
  TavMessage *early = p.next_message (TAV_MESSAGE_EOS, 0.1);
  EXPECT_EQ (early, nullptr) << "the end of stream waits for the last sample";
  if (early)
    tav_message_unref (early);
  std::vector<guint32> rest = p.drain ();
  seen.insert (seen.end (), rest.begin (), rest.end ());
  EXPECT_EQ (seen, range (0, 9));
  TavMessage *m = p.next_message (TAV_MESSAGE_EOS, 5);
  ASSERT_TRUE (m);
  tav_message_unref (m);
}

// One instance tallies signals and another callbacks, so the two paths can be compared.
struct Counts {
  int samples = 0, prerolls = 0, eos = 0;
};

TEST (AppSink, SignalsRunOnlyWhenSwitchedOnAndCallbacksAlways)
{
  for (bool emit : { false, true }) {
    Pipeline p ("appsrc name=src ! appsink name=sink sync=false");
    ASSERT_TRUE (p.src && p.sink);
    tav_app_sink_set_emit_signals (p.sink, emit);
    Counts signalled, called;
    // The swapped connect passes the Counts pointer as the first argument; unary plus turns the
    // captureless lambda into a function pointer for G_CALLBACK.
    g_signal_connect_swapped (p.sink, "new-sample", G_CALLBACK (+[] (Counts *c) {
      c->samples++;
      return TAV_FLOW_OK;
    }), &signalled);
    g_signal_connect_swapped (p.sink, "new-preroll", G_CALLBACK (+[] (Counts *c) {
      c->prerolls++;
      return TAV_FLOW_OK;
    }), &signalled);
    g_signal_connect_swapped (p.sink, "eos", G_CALLBACK (+[] (Counts *c) { c->eos++; }), &signalled);
    TavAppSinkCallbacks callbacks = {};
    callbacks.eos = [] (TavAppSink *, gpointer c) { ((Counts *) c)->eos++; };
    callbacks.new_preroll = [] (TavAppSink *, gpointer c) {
      ((Counts *) c)->prerolls++;
      return TAV_FLOW_OK;
    };
    callbacks.new_sample = [] (TavAppSink *, gpointer c) {
      ((Counts *) c)->samples++;
      return TAV_FLOW_OK;
    };
    tav_app_sink_set_callbacks (p.sink, &callbacks, &called, NULL);
    ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
    push_numbers (p.src, 5);
    EXPECT_EQ (p.drain (), range (0, 4));
    TavMessage *m = p.next_message (TAV_MESSAGE_EOS, 5);
    ASSERT_TRUE (m);
    tav_message_unref (m);
    EXPECT_EQ (called.samples, 5);
    // Preroll fires once, for the first buffer, while new-sample fires for all five.
    EXPECT_EQ (called.prerolls, 1);
    EXPECT_EQ (called.eos, 1);
    // Signals count only in the pass where emit is true; callbacks count the same in both passes.
    EXPECT_EQ (signalled.samples, emit ? 5 : 0);
    EXPECT_EQ (signalled.prerolls, emit ? 1 : 0);
    EXPECT_EQ (signalled.eos, emit ? 1 : 0);
  }
}

TEST (AppSink, AFlowErrorFromTheApplicationStopsTheStream)
{
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  TavAppSinkCallbacks callbacks = {};
  callbacks.new_sample = [] (TavAppSink *, gpointer) { return TAV_FLOW_ERROR; };
  tav_app_sink_set_callbacks (p.sink, &callbacks, NULL, NULL);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  push_numbers (p.src, 3);
  // Filtering on EOS as well makes a stream that wrongly finishes return at once and fail the type
  // check, instead of waiting out five seconds.
  TavMessage *m = p.next_message (TAV_MESSAGE_ERROR | TAV_MESSAGE_EOS, 5);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_ERROR);
  tav_message_unref (m);
}

TEST (AppSink, PullsWaitAtMostTheirTimeOutAndEndWhenStopped)
{
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  // Before the pipeline starts, a pull returns NULL at once rather than blocking.
  EXPECT_EQ (tav_app_sink_pull_sample (p.sink), nullptr) << "a stopped sink gives nothing";
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  auto start = std::chrono::steady_clock::now ();
  // With no data, a 50 ms pull returns NULL only after its time-out; a zero time-out returns
  // without waiting.
  EXPECT_EQ (tav_app_sink_try_pull_sample (p.sink, 50 * TAV_MSECOND), nullptr);
  EXPECT_GE (std::chrono::steady_clock::now () - start, std::chrono::milliseconds (50));
  EXPECT_EQ (tav_app_sink_try_pull_sample (p.sink, 0), nullptr);
  ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (42)), TAV_FLOW_OK);
  // Pulling the preroll leaves the sample in place: the try-pull-sample action signal below still
  // returns buffer 42.
  TavSample *preroll = tav_app_sink_try_pull_preroll (p.sink, 5 * TAV_SECOND);
  ASSERT_TRUE (preroll);
  EXPECT_EQ (number_of (preroll), 42u);
  tav_sample_unref (preroll);
  TavSample *sample = NULL;
  // The cast gives the varargs emission the 64-bit value it reads.
  g_signal_emit_by_name (p.sink, "try-pull-sample", (guint64) (5 * TAV_SECOND), &sample);
  ASSERT_TRUE (sample);
  EXPECT_EQ (number_of (sample), 42u);
  tav_sample_unref (sample);
}

} // namespace
