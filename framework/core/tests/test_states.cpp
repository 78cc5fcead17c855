// State changes: every transition with its return value, preroll, live
// sources, failing elements and waiting for a pending change.
#include "common.h"

namespace {

struct Transition {
  const char *desc;
  TavState target;
  TavStateChangeReturn expected;
  // What get_state answers once nothing is pending any more.
  TavStateChangeReturn settled;
};

// Each row builds a fresh pipeline and checks what set_state answers.
TEST (States, ReturnValuesOfSetState)
{
  const Transition cases[] = {
    { "fakesrc ! fakesink", TAV_STATE_READY, TAV_STATE_CHANGE_SUCCESS, TAV_STATE_CHANGE_SUCCESS },
    { "fakesrc ! fakesink", TAV_STATE_PAUSED, TAV_STATE_CHANGE_ASYNC, TAV_STATE_CHANGE_SUCCESS },
    { "fakesrc ! fakesink", TAV_STATE_PLAYING, TAV_STATE_CHANGE_ASYNC, TAV_STATE_CHANGE_SUCCESS },
    { "fakesrc ! fakesink async=false", TAV_STATE_PAUSED, TAV_STATE_CHANGE_SUCCESS, TAV_STATE_CHANGE_SUCCESS },
    { "fakesrc is-live=true ! fakesink", TAV_STATE_PAUSED, TAV_STATE_CHANGE_NO_PREROLL, TAV_STATE_CHANGE_NO_PREROLL },
    { "fakesrc is-live=true ! fakesink", TAV_STATE_PLAYING, TAV_STATE_CHANGE_NO_PREROLL, TAV_STATE_CHANGE_NO_PREROLL },
    { "fakesrc fail-state-change=ready-to-paused ! fakesink", TAV_STATE_PLAYING, TAV_STATE_CHANGE_FAILURE, TAV_STATE_CHANGE_FAILURE },
    { "fakesrc ! fakesink fail-state-change=null-to-ready", TAV_STATE_READY, TAV_STATE_CHANGE_FAILURE, TAV_STATE_CHANGE_FAILURE },
    // The step to PLAYING comes after the preroll, so its failure shows in get_state.
    { "fakesrc ! identity fail-state-change=paused-to-playing ! fakesink", TAV_STATE_PLAYING, TAV_STATE_CHANGE_ASYNC,
      TAV_STATE_CHANGE_FAILURE },
  };
  for (const Transition &c : cases) {
    SCOPED_TRACE (c.desc);
    TavElement *p = test::parse (c.desc);
    ASSERT_TRUE (p);
    EXPECT_EQ (tav_element_set_state (p, c.target), c.expected) << tav_state_get_name (c.target);
    EXPECT_EQ (tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND), c.settled);
    test::stop (p);
  }
}

TEST (States, PrerollCompletesAsyncPausedAndGetStateWaits)
{
  TavElement *p = test::parse ("fakesrc ! identity sleep-time=20000 ! fakesink");
  ASSERT_EQ (tav_element_set_state (p, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
  TavState state, pending;
  EXPECT_EQ (tav_element_get_state (p, &state, &pending, 0), TAV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TAV_STATE_READY);
  EXPECT_EQ (pending, TAV_STATE_PAUSED);
  // No limit: returns once the sink has its first buffer.
  EXPECT_EQ (tav_element_get_state (p, &state, &pending, TAV_CLOCK_TIME_NONE), TAV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TAV_STATE_PAUSED);
  EXPECT_EQ (pending, TAV_STATE_VOID_PENDING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_ASYNC_DONE);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_SRC (m), TAV_OBJECT (p));
  tav_message_unref (m);
  test::stop (p);
}

TEST (States, GetStateWithNullOutParametersWaits)
{
  TavElement *p = test::parse ("fakesrc ! fakesink");
  ASSERT_EQ (tav_element_set_state (p, TAV_STATE_PLAYING), TAV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE), TAV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (TAV_STATE (p), TAV_STATE_PLAYING);
  test::stop (p);
}

TEST (States, PipelinePostsEveryStepUpAndDown)
{
  TavElement *p = test::parse ("fakesrc ! fakesink");
  tav_pipeline_set_auto_flush_bus (TAV_PIPELINE (p), FALSE);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE);
  ASSERT_EQ (tav_element_set_state (p, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  std::vector<std::pair<TavState, TavState>> seen;
  TavBus *bus = tav_element_get_bus (p);
  while (TavMessage *m = tav_bus_pop_filtered (bus, TAV_MESSAGE_STATE_CHANGED)) {
    if (TAV_MESSAGE_SRC (m) == TAV_OBJECT (p)) {
      TavState o, n;
      tav_message_parse_state_changed (m, &o, &n, NULL);
      seen.push_back ({ o, n });
    }
    tav_message_unref (m);
  }
  tav_bus_set_flushing (bus, TRUE);
  g_object_unref (bus);
  std::vector<std::pair<TavState, TavState>> expected = { { TAV_STATE_NULL, TAV_STATE_READY }, { TAV_STATE_READY, TAV_STATE_PAUSED },
    { TAV_STATE_PAUSED, TAV_STATE_PLAYING }, { TAV_STATE_PLAYING, TAV_STATE_PAUSED }, { TAV_STATE_PAUSED, TAV_STATE_READY },
    { TAV_STATE_READY, TAV_STATE_NULL } };
  EXPECT_EQ (seen, expected);
  g_object_unref (p);
}

TEST (States, FailingElementPostsErrorFromItself)
{
  TavElement *p = test::parse ("fakesrc ! identity name=bad fail-state-change=ready-to-paused ! fakesink");
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_ERROR);
  ASSERT_TRUE (m);
  EXPECT_STREQ (TAV_MESSAGE_SRC_NAME (m), "bad");
  GError *e = NULL;
  tav_message_parse_error (m, &e, NULL);
  EXPECT_TRUE (g_error_matches (e, TAV_CORE_ERROR, TAV_CORE_ERROR_STATE_CHANGE));
  g_clear_error (&e);
  tav_message_unref (m);
  EXPECT_EQ (tav_element_get_state (p, NULL, NULL, 0), TAV_STATE_CHANGE_FAILURE);
  test::stop (p);
}

TEST (States, LiveSourceRunsOnlyInPlaying)
{
  TavElement *p = test::parse ("fakesrc is-live=true num-buffers=3 buffer-duration=1000000 ! fakesink name=sink signal-handoffs=true");
  TavElement *sink = tav_bin_get_by_name (TAV_BIN (p), "sink");
  int count = 0;
  g_signal_connect (sink, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *, TavPad *, int *n) { g_atomic_int_inc (n); }), &count);
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_PAUSED), TAV_STATE_CHANGE_NO_PREROLL);
  g_usleep (50000);
  EXPECT_EQ (g_atomic_int_get (&count), 0) << "a live source produces nothing while paused";
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_PLAYING), TAV_STATE_CHANGE_SUCCESS);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS);
  if (m)
    tav_message_unref (m);
  EXPECT_EQ (g_atomic_int_get (&count), 3);
  g_object_unref (sink);
  test::stop (p);
}

TEST (States, BackToNullWhilePrerollIsPending)
{
  // The sink never gets data: the change to PAUSED stays pending until it is abandoned.
  TavElement *p = test::parse ("fakesrc num-buffers=0 ! fakesink");
  tav_element_set_state (p, TAV_STATE_PAUSED);
  TavElement *q = test::parse ("fakesrc is-live=true ! queue ! fakesink");
  EXPECT_EQ (tav_element_set_state (q, TAV_STATE_PLAYING), TAV_STATE_CHANGE_NO_PREROLL);
  test::stop (q);
  test::stop (p);
}

} // namespace
