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

// A sink that prerolled on EOS posts it as soon as it plays, before its bins
// are PLAYING: each bin holds it until its own PLAYING is announced.
TEST (States, EndOfStreamFollowsTheAnnouncedPlaying)
{
  for (const char *desc : { "fakesrc num-buffers=0 ! fakesink", "fakesrc num-buffers=0 ! ( fakesink )" }) {
    TavElement *p = test::parse (desc);
    tav_element_set_state (p, TAV_STATE_PLAYING);
    bool playing = false;
    while (TavMessage *m = test::wait_message (p, TAV_MESSAGE_STATE_CHANGED | TAV_MESSAGE_EOS)) {
      bool eos = TAV_MESSAGE_TYPE (m) == TAV_MESSAGE_EOS;
      if (!eos && TAV_MESSAGE_SRC (m) == TAV_OBJECT (p)) {
        TavState now;
        tav_message_parse_state_changed (m, NULL, &now, NULL);
        playing = now == TAV_STATE_PLAYING;
      }
      tav_message_unref (m);
      if (eos) {
        EXPECT_TRUE (playing) << desc;
        break;
      }
    }
    test::stop (p);
  }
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

// A step up that fails leaves the bin where it was, and so every child that
// had gone up before the failing one: none outlives the bin above NULL.
TEST (States, FailedStepUpTakesTheChildrenBack)
{
  const struct {
    const char *desc;
    TavState target, settled;
  } cases[] = {
    { "fakesrc fail-state-change=null-to-ready ! fakesink name=sink", TAV_STATE_READY, TAV_STATE_NULL },
    { "fakesrc fail-state-change=null-to-ready ! ( identity ! fakesink name=sink )", TAV_STATE_PLAYING,
      TAV_STATE_NULL },
    { "fakesrc fail-state-change=ready-to-paused ! fakesink name=sink", TAV_STATE_PAUSED, TAV_STATE_READY },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.desc);
    TavElement *p = test::parse (c.desc);
    ASSERT_TRUE (p);
    EXPECT_EQ (tav_element_set_state (p, c.target), TAV_STATE_CHANGE_FAILURE);
    TavElement *sink = tav_bin_get_by_name (TAV_BIN (p), "sink");
    ASSERT_TRUE (sink);
    TavState state = TAV_STATE_VOID_PENDING, pending = TAV_STATE_VOID_PENDING;
    tav_element_get_state (sink, &state, &pending, 0);
    EXPECT_EQ (state, c.settled) << tav_state_get_name (state);
    EXPECT_EQ (pending, TAV_STATE_VOID_PENDING) << tav_state_get_name (pending);
    tav_object_unref (sink);
    test::stop (p);
  }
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
  // A blocking probe holds the first buffer before the sink: the change to
  // PAUSED stays pending until the way back to NULL abandons it, which must
  // release the streaming thread rather than wait for the preroll.
  TavElement *p = test::parse ("fakesrc num-buffers=3 ! fakesink name=sink");
  tav_pipeline_set_auto_flush_bus (TAV_PIPELINE (p), FALSE);
  TavElement *sink = tav_bin_get_by_name (TAV_BIN (p), "sink");
  TavPad *pad = tav_element_get_static_pad (sink, "sink");
  gulong probe = tav_pad_add_probe (pad, TAV_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
      [] (TavPad *, TavPadProbeInfo *, gpointer) { return TAV_PAD_PROBE_OK; }, NULL, NULL);

  ASSERT_EQ (tav_element_set_state (p, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
  for (int i = 0; i < 500 && !tav_pad_is_blocked (pad); i++)
    g_usleep (10000);
  ASSERT_TRUE (tav_pad_is_blocked (pad));
  TavState state, pending;
  EXPECT_EQ (tav_element_get_state (p, &state, &pending, 50 * TAV_MSECOND), TAV_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TAV_STATE_READY);
  EXPECT_EQ (pending, TAV_STATE_PAUSED);

  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tav_element_get_state (p, &state, &pending, 0), TAV_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TAV_STATE_NULL);
  EXPECT_EQ (pending, TAV_STATE_VOID_PENDING);
  EXPECT_FALSE (tav_pad_is_blocked (pad));
  TavBus *bus = tav_element_get_bus (p);
  TavMessage *done = tav_bus_pop_filtered (bus, TAV_MESSAGE_ASYNC_DONE);
  EXPECT_EQ (done, nullptr) << "an abandoned preroll completed";
  if (done)
    tav_message_unref (done);
  tav_bus_set_flushing (bus, TRUE);
  tav_bus_set_flushing (bus, FALSE);
  g_object_unref (bus);

  // Nothing of the abandoned change stays behind: the next run plays to the end.
  tav_pad_remove_probe (pad, probe);
  EXPECT_EQ (tav_element_set_state (p, TAV_STATE_PLAYING), TAV_STATE_CHANGE_ASYNC);
  TavMessage *eos = test::wait_message (p, TAV_MESSAGE_EOS);
  if (eos)
    tav_message_unref (eos);
  g_object_unref (pad);
  g_object_unref (sink);
  test::stop (p);
}

} // namespace

namespace {

std::string sorted_names (TavElement *pipeline)
{
  std::string names;
  GList *sorted = tav_bin_list_sorted (TAV_BIN (pipeline));
  for (GList *l = sorted; l; l = l->next)
    names += std::string (names.empty () ? "" : " ") + TAV_OBJECT_NAME (l->data);
  g_list_free_full (sorted, g_object_unref);
  return names;
}

// Sinks change state before the elements upstream of them, and before a
// source not linked yet, whose pads a demuxer would link only once it runs.
TEST (States, SinksComeFirstInTheStateChangeOrder)
{
  const std::pair<const char *, const char *> cases[] = {
    { "fakesrc name=a ! identity name=i ! fakesink name=s", "s i a" },
    { "fakesrc name=a  fakesink name=s", "s a" },
    { "fakesrc name=a ! fakesink name=s  fakesrc name=b  fakesink name=t", "s t a b" },
  };
  for (const auto &[desc, expected] : cases) {
    TavElement *p = test::parse (desc);
    ASSERT_TRUE (p) << desc;
    EXPECT_EQ (sorted_names (p), expected) << desc;
    test::stop (p);
  }
}

} // namespace
