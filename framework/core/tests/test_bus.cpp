// The bus: signal watch on the GLib main loop, flushing, automatic flushing
// when the pipeline goes to NULL, and the message parse helpers.
#include "common.h"

#include <vector>

namespace {

// Shared by the test and its handlers through the user-data pointer: the loop to quit on EOS, the
// type names seen by the plain handler, those seen by the detailed handler, and the thread the
// last message came on.
struct WatchState {
  GMainLoop *loop;
  std::vector<std::string> types;
  std::vector<std::string> detailed;
  GThread *thread;
};

TEST (Bus, SignalWatchDeliversOnTheDefaultMainContext)
{
  TavElement *p = test::parse ("fakesrc num-buffers=3 ! fakesink");
  TavBus *bus = tav_pipeline_get_bus (TAV_PIPELINE (p));
  // The loop runs on the default main context (NULL), the same context the signal watch is
  // expected to use.
  WatchState st { g_main_loop_new (NULL, FALSE), {}, {}, NULL };
  // The signal watch turns queued bus messages into "message" signals emitted while the loop runs.
  tav_bus_add_signal_watch (bus);
  // The unary + turns each capture-less lambda into a plain function pointer that G_CALLBACK can
  // take.
  g_signal_connect (bus, "message", G_CALLBACK (+[] (TavBus *, TavMessage *m, WatchState *s) {
    s->types.push_back (TAV_MESSAGE_TYPE_NAME (m));
    s->thread = g_thread_self ();
    // Quitting on EOS lets g_main_loop_run return right after the last message of the run.
    if (TAV_MESSAGE_TYPE (m) == TAV_MESSAGE_EOS)
      g_main_loop_quit (s->loop);
  }), &st);
  // The detail restricts this handler to state-changed messages, which the loop at the end checks.
  g_signal_connect (bus, "message::state-changed", G_CALLBACK (+[] (TavBus *, TavMessage *m, WatchState *s) {
    s->detailed.push_back (TAV_MESSAGE_TYPE_NAME (m));
  }), &st);
  // A 5-second guard quits the loop if EOS never comes; returning G_SOURCE_REMOVE makes it fire at
  // most once.
  guint timeout = g_timeout_add_seconds (5, [] (gpointer l) { g_main_loop_quit ((GMainLoop *) l); return G_SOURCE_REMOVE; }, st.loop);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  g_main_loop_run (st.loop);
  g_source_remove (timeout);
  ASSERT_FALSE (st.types.empty ());
  // EOS is the last recorded type only when the loop was quit by EOS rather than by the guard.
  EXPECT_EQ (st.types.back (), "eos");
  EXPECT_EQ (st.thread, g_thread_self ()) << "messages arrive on the thread running the loop";
  EXPECT_FALSE (st.detailed.empty ());
  for (auto &t : st.detailed)
    EXPECT_EQ (t, "state-changed");
  // Flushing drops anything still queued before the watch is removed and the pipeline is stopped.
  tav_bus_set_flushing (bus, TRUE);
  tav_bus_remove_signal_watch (bus);
  g_object_unref (bus);
  g_main_loop_unref (st.loop);
  test::stop (p);
}

TEST (Bus, FlushingDropsQueuedAndNewMessages)
{
  TavBus *bus = tav_bus_new ();
  // On a fresh bus that is not flushing, a post succeeds.
  EXPECT_TRUE (tav_bus_post (bus, tav_message_new_eos (NULL)));
  // Turning flushing on empties the queue: the EOS posted above is no longer pending.
  tav_bus_set_flushing (bus, TRUE);
  EXPECT_FALSE (tav_bus_have_pending (bus));
  // While the bus is flushing, new posts are refused.
  EXPECT_FALSE (tav_bus_post (bus, tav_message_new_eos (NULL)));
  tav_bus_set_flushing (bus, FALSE);
  // Once flushing is off, posts are accepted again and can be popped.
  EXPECT_TRUE (tav_bus_post (bus, tav_message_new_eos (NULL)));
  TavMessage *m = tav_bus_pop (bus);
  ASSERT_TRUE (m);
  tav_message_unref (m);
  g_object_unref (bus);
}

TEST (Bus, AutomaticFlushingOnNullCanBeTurnedOff)
{
  // The same run is made once with automatic flushing and once without, and the expected pending
  // state flips with it.
  for (bool auto_flush : { true, false }) {
    TavElement *p = test::parse ("fakesrc num-buffers=1 ! fakesink");
    tav_pipeline_set_auto_flush_bus (TAV_PIPELINE (p), auto_flush);
    tav_element_set_state (p, TAV_STATE_PAUSED);
    // Waiting with TAV_CLOCK_TIME_NONE blocks until PAUSED is reached, so the run's messages are
    // on the bus before the switch to NULL.
    tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE);
    tav_element_set_state (p, TAV_STATE_NULL);
    TavBus *bus = tav_pipeline_get_bus (TAV_PIPELINE (p));
    // Without automatic flushing the messages of the run stay for the application.
    EXPECT_EQ (tav_bus_have_pending (bus), !auto_flush);
    // They hold the pipeline: the application flushes before letting go.
    tav_bus_set_flushing (bus, TRUE);
    g_object_unref (bus);
    // The pipeline is already in NULL, so a plain unref suffices here instead of test::stop.
    g_object_unref (p);
  }
}

TEST (Bus, MessageParseHelpers)
{
  // Sinking the new element gives the test the single reference that the last line releases.
  TavObject *src = TAV_OBJECT (g_object_ref_sink (tav_element_factory_make ("fakesrc", "src")));
  GError *in = g_error_new (TAV_STREAM_ERROR, TAV_STREAM_ERROR_DECODE, "bad data");
  TavMessage *w = tav_message_new_warning (src, in, "details");
  // The test's own GError is freed before parsing, yet the parsed error is still expected to match
  // domain and code.
  g_error_free (in);
  GError *out = NULL;
  gchar *debug = NULL;
  tav_message_parse_warning (w, &out, &debug);
  EXPECT_TRUE (g_error_matches (out, TAV_STREAM_ERROR, TAV_STREAM_ERROR_DECODE));
  EXPECT_STREQ (debug, "details");
  EXPECT_EQ (TAV_MESSAGE_SRC (w), src);
  // The numeric values of the message types are pinned: 4 here, 0x400000 for request-state and 64
  // for state-changed.
  EXPECT_EQ ((guint) TAV_MESSAGE_TYPE (w), 4u);
  g_error_free (out);
  g_free (debug);
  tav_message_unref (w);

  TavMessage *r = tav_message_new_request_state (src, TAV_STATE_NULL);
  // Starting from PLAYING shows that the parse really wrote NULL into s.
  TavState s = TAV_STATE_PLAYING;
  tav_message_parse_request_state (r, &s);
  EXPECT_EQ (s, TAV_STATE_NULL);
  EXPECT_EQ ((guint) TAV_MESSAGE_TYPE (r), 0x400000u);
  tav_message_unref (r);

  // The three states are old, new and pending, and they come back in the same order.
  TavMessage *sc = tav_message_new_state_changed (src, TAV_STATE_READY, TAV_STATE_PAUSED, TAV_STATE_PLAYING);
  TavState o, n, pend;
  tav_message_parse_state_changed (sc, &o, &n, &pend);
  EXPECT_EQ (o, TAV_STATE_READY);
  EXPECT_EQ (n, TAV_STATE_PAUSED);
  EXPECT_EQ (pend, TAV_STATE_PLAYING);
  EXPECT_EQ ((guint) TAV_MESSAGE_TYPE (sc), 64u);
  tav_message_unref (sc);
  EXPECT_STREQ (tav_state_get_name (TAV_STATE_PAUSED), "PAUSED");
  g_object_unref (src);
}

TEST (Objects, PathStringsNamesAndParents)
{
  // The parentheses put identity in a bin of its own inside the pipeline; the pipeline and that
  // bin get generated names, so the expected path is built from their actual names.
  TavElement *p = test::parse ("fakesrc name=src ! ( identity name=inner ) ! fakesink");
  TavElement *inner = tav_bin_get_by_name (TAV_BIN (p), "inner");
  gchar *path = tav_object_get_path_string (TAV_OBJECT (inner));
  gchar *pname = tav_object_get_name (TAV_OBJECT (p));
  gchar *bname = tav_object_get_name (TAV_OBJECT (TAV_OBJECT_PARENT (inner)));
  std::string expected = std::string ("/") + pname + "/" + bname + "/inner";
  EXPECT_EQ (path, expected);
  TavPad *pad = tav_element_get_static_pad (inner, "src");
  gchar *padpath = tav_object_get_path_string (TAV_OBJECT (pad));
  // A pad's path is its element's path followed by "." and the pad name.
  EXPECT_EQ (std::string (padpath), expected + ".src");
  // Once inner has a parent, renaming it is refused.
  EXPECT_FALSE (tav_object_set_name (TAV_OBJECT (inner), "renamed")) << "parented objects keep their name";
  EXPECT_TRUE (tav_object_has_as_ancestor (TAV_OBJECT (pad), TAV_OBJECT (p)));
  g_free (padpath);
  g_free (path);
  g_free (pname);
  g_free (bname);
  g_object_unref (pad);
  // tav_bin_get_by_name gave a reference, released here along with the pad's.
  g_object_unref (inner);
  g_object_unref (p);
}

// One recorded "deep-notify" emission: where it was heard, its origin and property.
struct DeepNotify {
  // Plain pointers without references; the objects stay alive through the pipeline for the whole
  // test.
  TavObject *on;
  TavObject *orig;
  std::string property;
};

static void record_deep_notify (TavObject *object, TavObject *orig, GParamSpec *pspec, gpointer data)
{
  // The property name is copied into a std::string, so the record does not depend on pspec
  // afterwards.
  static_cast<std::vector<DeepNotify> *> (data)->push_back ({ object, orig, pspec->name });
}

TEST (Objects, DeepNotifyReachesTheObjectAndItsAncestors)
{
  TavElement *p = test::parse ("fakesrc name=src ! ( identity name=inner ) ! fakesink");
  TavElement *inner = tav_bin_get_by_name (TAV_BIN (p), "inner");
  TavElement *src = tav_bin_get_by_name (TAV_BIN (p), "src");
  // The bin pointer is borrowed: it is never unreffed, and the pipeline keeps it alive.
  TavObject *bin = TAV_OBJECT_PARENT (inner);
  std::vector<DeepNotify> all, detailed, on_bin;
  g_signal_connect (p, "deep-notify", G_CALLBACK (record_deep_notify), &all);
  g_signal_connect (p, "deep-notify::num-buffers", G_CALLBACK (record_deep_notify), &detailed);
  g_signal_connect (bin, "deep-notify", G_CALLBACK (record_deep_notify), &on_bin);

  // Setting a property on inner is expected to emit one deep-notify on the pipeline and one on the
  // bin between them.
  g_object_set (inner, "signal-handoffs", TRUE, NULL);
  ASSERT_EQ (all.size (), 1u);
  EXPECT_EQ (all[0].on, TAV_OBJECT (p));
  EXPECT_EQ (all[0].orig, TAV_OBJECT (inner));
  EXPECT_EQ (all[0].property, "signal-handoffs");
  ASSERT_EQ (on_bin.size (), 1u) << "the bin between them hears it too";
  EXPECT_EQ (on_bin[0].orig, TAV_OBJECT (inner));
  // The handler with the "num-buffers" detail ignores changes to signal-handoffs.
  EXPECT_TRUE (detailed.empty ()) << "the detail names the property";

  // A sibling outside the bin reaches the pipeline but not the bin.
  g_object_set (src, "num-buffers", 7, NULL);
  ASSERT_EQ (detailed.size (), 1u);
  EXPECT_EQ (detailed[0].orig, TAV_OBJECT (src));
  EXPECT_EQ (detailed[0].property, "num-buffers");
  // The plain handler on the pipeline now holds both changes, while the bin's count stays at 1.
  EXPECT_EQ (all.size (), 2u);
  EXPECT_EQ (on_bin.size (), 1u);

  // Disconnecting by function and data removes exactly the handler bound to each vector.
  g_signal_handlers_disconnect_by_func (p, (gpointer) record_deep_notify, &all);
  g_signal_handlers_disconnect_by_func (p, (gpointer) record_deep_notify, &detailed);
  g_signal_handlers_disconnect_by_func (bin, (gpointer) record_deep_notify, &on_bin);
  g_object_unref (src);
  g_object_unref (inner);
  g_object_unref (p);
}

} // namespace
