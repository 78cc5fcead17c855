// insertbin: the chain's order after each kind of change, the changes that
// must fail, changes made while buffers flow (each buffer reaches the sink
// exactly once, in order), and a change that waits for data when none comes.
#include <gtest/gtest.h>
#include <tav/insertbin/insert-bin.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects the results of changes and lets the test wait for them.
struct Results {
  // Guards outcomes. In the streaming test, changes can complete and call record on a thread other
  // than the test's.
  std::mutex lock;
  std::condition_variable cond;
  // One entry per completed change, in completion order. A test that makes its changes one at a
  // time can read entry i as the result of its i-th change.
  std::vector<bool> outcomes;

  // Callback for every insertbin change. The data argument is the Results pointer passed with the
  // change. Each call appends one outcome under the lock and wakes every waiter, so outcomes keeps
  // the order in which the callbacks ran.
  static void record (TavInsertBin *, TavElement *, gboolean success, gpointer data)
  {
    auto *r = (Results *) data;
    std::lock_guard<std::mutex> g (r->lock);
    r->outcomes.push_back (success);
    r->cond.notify_all ();
  }
  // Returns true as soon as at least n outcomes are recorded, or false after the given number of
  // seconds. With zero seconds it only checks the current count, which is how a test asserts that
  // a change has not been made yet.
  bool wait_for (size_t n, int seconds = 10)
  {
    std::unique_lock<std::mutex> lk (lock);
    return cond.wait_for (lk, std::chrono::seconds (seconds), [&] { return outcomes.size () >= n; });
  }
};

// Registers the insertbin type before parsing, so that the launch description can name it. The
// returned pipeline is sunk, so the caller owns one reference. On failure the result is NULL and
// the parse error has already been reported.
TavElement *parse (const char *description)
{
  EXPECT_TRUE (tav_element_register (NULL, "insertbin", TAV_RANK_NONE, TAV_TYPE_INSERT_BIN));
  GError *error = NULL;
  TavElement *pipeline = tav_parse_launch (description, &error);
  EXPECT_TRUE (pipeline) << (error ? error->message : description);
  g_clear_error (&error);
  return pipeline ? (TavElement *) g_object_ref_sink (pipeline) : NULL;
}

// A factory that is missing fails the test, but the NULL still goes back to the caller.
TavElement *make (const char *factory, const char *name)
{
  TavElement *e = tav_element_factory_make (factory, name);
  EXPECT_TRUE (e) << factory;
  return e;
}

// The names of the elements that data passes through, from the bin's sink pad on.
std::string chain_of (TavElement *bin)
{
  // Starts at the element-side pad of the bin's "sink" ghost pad. From there it follows each peer
  // to its element and then that element's "src" pad, dropping every reference it took. An empty
  // bin gives "" because the first peer already has no parent element. A chain a→d→b gives "a d
  // b". A broken chain ends in a "|…" marker instead.
  std::string names;
  TavPad *ghost = tav_element_get_static_pad (bin, "sink");
  TavPad *pad = TAV_PAD (tav_proxy_pad_get_internal (TAV_PROXY_PAD (ghost)));
  g_object_unref (ghost);
  // Caps the walk at 100 hops so that a cycle ends with "|loop" instead of hanging.
  for (int guard = 0; guard < 100; guard++) {
    TavPad *peer = tav_pad_get_peer (pad);
    g_object_unref (pad);
    if (!peer)
      return names + "|unlinked";
    TavElement *element = tav_pad_get_parent_element (peer);
    if (!element) {
      // The source ghost pad's internal pad: the end of the chain.
      g_object_unref (peer);
      return names;
    }
    names += (names.empty () ? "" : " ") + std::string (TAV_OBJECT_NAME (element));
    pad = tav_element_get_static_pad (element, "src");
    g_object_unref (element);
    g_object_unref (peer);
    if (!pad)
      return names + "|no src";
  }
  return names + "|loop";
}

TEST (InsertBin, ChangesOutsideAStreamAreMadeAtOnceInOrder)
{
  // The bin is in no pipeline, so no data flows. Each change is therefore made and reported before
  // its call returns, which lets the checks below read outcomes without waiting.
  TavElement *bin = (TavElement *) g_object_ref_sink (tav_insert_bin_new ("ib"));
  auto *ib = TAV_INSERT_BIN (bin);
  Results r;
  EXPECT_EQ (chain_of (bin), "");
  TavElement *a = make ("identity", "a"), *b = make ("identity", "b"), *c = make ("queue", "c"), *d = make ("identity", "d");
  tav_insert_bin_prepend (ib, a, Results::record, &r);
  tav_insert_bin_append (ib, b, Results::record, &r);
  // Trace: prepend a gives "a", append b gives "a b", c before b gives "a c b", and d after a
  // gives "a d c b".
  tav_insert_bin_insert_before (ib, c, b, Results::record, &r);
  tav_insert_bin_insert_after (ib, d, a, Results::record, &r);
  ASSERT_EQ (r.outcomes, std::vector<bool> ({ true, true, true, true }));
  EXPECT_EQ (chain_of (bin), "a d c b");
  tav_insert_bin_remove (ib, c, Results::record, &r);
  EXPECT_TRUE (r.outcomes.back ());
  EXPECT_EQ (chain_of (bin), "a d b");
  // A removed element is taken out of the bin and has no parent left.
  EXPECT_EQ (TAV_OBJECT_PARENT (c), nullptr);

  // What cannot be done fails, and leaves the chain as it was.
  TavElement *outside = make ("identity", "outside");
  // Sinks and keeps outside so that it stays valid across the cases. It is never added to the bin,
  // so it serves both as a sibling and as a removal target that are not in the chain.
  g_object_ref_sink (outside);
  struct Case {
    const char *what;
    std::function<void ()> ask;
  } cases[] = {
    { "an element already in a bin", [&] { tav_insert_bin_append (ib, a, Results::record, &r); } },
    { "a source without a sink pad", [&] { tav_insert_bin_append (ib, make ("fakesrc", NULL), Results::record, &r); } },
    { "a sink without a source pad", [&] { tav_insert_bin_prepend (ib, make ("fakesink", NULL), Results::record, &r); } },
    { "a sibling not in the chain", [&] { tav_insert_bin_insert_before (ib, make ("identity", NULL), outside, Results::record, &r); } },
    { "removing what is not in the chain", [&] { tav_insert_bin_remove (ib, outside, Results::record, &r); } },
  };
  // Each refused change must report exactly once, with failure, and leave the chain "a d b"
  // untouched.
  for (const Case &c : cases) {
    size_t before = r.outcomes.size ();
    c.ask ();
    ASSERT_EQ (r.outcomes.size (), before + 1) << c.what;
    EXPECT_FALSE (r.outcomes.back ()) << c.what;
    EXPECT_EQ (chain_of (bin), "a d b") << c.what;
  }
  g_object_unref (outside);
  g_object_unref (bin);
}

// fakesrc numbers its buffers in their offset; the sink notes every one.
struct Seen {
  std::mutex lock;
  std::vector<guint64> numbers;
};

TEST (InsertBin, ChangesWhileBuffersFlowLoseAndRepeatNothing)
{
  // sync=false lets the sink take buffers as fast as they come. signal-handoffs makes it emit
  // handoff for every buffer, which is how the test counts and orders them.
  TavElement *pipeline = parse ("fakesrc name=src buffer-size=4 ! insertbin name=ib ! fakesink name=sink signal-handoffs=true sync=false");
  ASSERT_TRUE (pipeline);
  TavElement *bin = tav_bin_get_by_name (TAV_BIN (pipeline), "ib");
  TavElement *sink = tav_bin_get_by_name (TAV_BIN (pipeline), "sink");
  Seen seen;
  // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK. The
  // handler runs on the streaming thread, so it takes the lock.
  g_signal_connect (sink, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *buffer, TavPad *, Seen *s) {
    std::lock_guard<std::mutex> g (s->lock);
    s->numbers.push_back (buffer->offset);
  }), &seen);
  ASSERT_NE (tav_element_set_state (pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);

  auto *ib = TAV_INSERT_BIN (bin);
  Results r;
  TavElement *q1 = make ("queue", "q1"), *i1 = make ("identity", "i1"), *i2 = make ("identity", "i2"),
      *q2 = make ("queue", "q2"), *i3 = make ("identity", "i3");
  std::vector<std::function<void ()>> steps = {
    [&] { tav_insert_bin_append (ib, q1, Results::record, &r); },
    [&] { tav_insert_bin_prepend (ib, i1, Results::record, &r); },
    [&] { tav_insert_bin_insert_after (ib, i2, q1, Results::record, &r); },
    [&] { tav_insert_bin_insert_before (ib, q2, i2, Results::record, &r); },
    [&] { tav_insert_bin_remove (ib, q1, Results::record, &r); },
    [&] { tav_insert_bin_append (ib, i3, Results::record, &r); },
    [&] { tav_insert_bin_remove (ib, i1, Results::record, &r); },
    [&] { tav_insert_bin_remove (ib, q2, Results::record, &r); },
  };
  // The expected chain after each step. For example, step 3 puts q2 before i2 in "i1 q1 i2",
  // giving "i1 q1 q2 i2". Step 4 removes q1, giving "i1 q2 i2".
  const char *chains[] = { "q1", "i1 q1", "i1 q1 i2", "i1 q1 q2 i2", "i1 q2 i2", "i1 q2 i2 i3", "q2 i2 i3", "i2 i3" };
  for (size_t i = 0; i < steps.size (); i++) {
    // Let some buffers through between two changes.
    size_t mark;
    {
      std::lock_guard<std::mutex> g (seen.lock);
      mark = seen.numbers.size ();
    }
    // Waits until more than 200 new buffers have passed, or about 2 s (2000 × 1 ms), before making
    // the next change. On timeout it goes on anyway.
    for (int spin = 0; spin < 2000; spin++) {
      {
        std::lock_guard<std::mutex> g (seen.lock);
        if (seen.numbers.size () > mark + 200)
          break;
      }
      g_usleep (1000);
    }
    steps[i] ();
    // Every step adds exactly one outcome, so after step i there must be i + 1.
    ASSERT_TRUE (r.wait_for (i + 1)) << "change " << i << " was not made";
    EXPECT_TRUE (r.outcomes[i]) << i;
    EXPECT_EQ (chain_of (bin), chains[i]) << i;
  }
  ASSERT_TRUE (tav_element_send_event (pipeline, tav_event_new_eos ()));
  TavBus *bus = tav_element_get_bus (pipeline);
  // Waits up to 10 s for either EOS or an error, so that a pipeline error fails the test instead
  // of timing out silently.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 10 * TAV_SECOND, (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  g_object_unref (bus);
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  // More than 8 × 200 = 1600 buffers must have arrived, so every change happened while data was
  // flowing.
  ASSERT_GT (seen.numbers.size (), steps.size () * 200);
  // The offsets must be exactly 0, 1, 2, … in arrival order. A lost, repeated or reordered buffer
  // breaks the match at its index.
  for (size_t i = 0; i < seen.numbers.size (); i++)
    ASSERT_EQ (seen.numbers[i], i) << "buffer " << i << " of " << seen.numbers.size ();
  g_object_unref (bin);
  g_object_unref (sink);
  g_object_unref (pipeline);
}

TEST (InsertBin, AChangeWaitingForDataIsMadeWhenTheStreamStops)
{
  TavElement *pipeline = parse ("fakesrc ! insertbin name=ib ! fakesink");
  ASSERT_TRUE (pipeline);
  TavElement *bin = tav_bin_get_by_name (TAV_BIN (pipeline), "ib");
  // Prerolled: the source's thread waits in the sink, and nothing passes the bin.
  ASSERT_EQ (tav_element_set_state (pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
  ASSERT_EQ (tav_element_get_state (pipeline, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
  Results r;
  tav_insert_bin_append (TAV_INSERT_BIN (bin), make ("identity", "late"), Results::record, &r);
  // A zero-second check: no outcome may exist yet, because no data has reached the bin since the
  // change was asked for.
  EXPECT_FALSE (r.wait_for (1, 0)) << "the change waits for the next data item";
  // Stopping the pipeline ends streaming, and the pending change must then be made without any
  // data.
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE (r.wait_for (1, 5));
  EXPECT_TRUE (r.outcomes[0]);
  EXPECT_EQ (chain_of (bin), "late");
  g_object_unref (bin);
  g_object_unref (pipeline);
}

} // namespace
