// TavInsertBin: a chain of elements between the bin's two ghost pads, changed
// between two data items while data flows.
#include <tav/insertbin/insert-bin.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// PREPEND and APPEND work on the ends of the chain, INSERT_BEFORE and INSERT_AFTER work relative
// to a sibling, and REMOVE works on an element that is already in the chain.
enum class Action { PREPEND, APPEND, INSERT_BEFORE, INSERT_AFTER, REMOVE };

// A Change is one queued request. It holds its own references on element and sibling until
// change_free drops them.
struct Change {
  Action action;
  TavElement *element;
  TavElement *sibling;
  TavInsertBinCallback callback;
  gpointer user_data;
  // Whoever claims the change makes it: the streaming thread at the block,
  // or the bin when data stops flowing first.
  std::atomic<bool> claimed { false };
  // This is a reference to the pad upstream of the change point. It is set by start_next, and once
  // set it marks the change as started, so start_next does not start it twice.
  TavPad *blocked_pad = nullptr;
  // This is the id of the blocking probe on blocked_pad. It is zero before the probe is added and
  // again once on_blocked or make_waiting_change takes the change.
  gulong probe = 0;
};

struct InsertBinState {
  // The lock guards chain, changes and each change's probe field. It is not held across pad
  // linking, draining or callbacks.
  std::mutex lock;
  // The chain from the sink side to the source side; the bin owns the elements.
  std::vector<TavElement *> chain;
  // The first change is the one under way; the others wait their turn.
  std::deque<Change *> changes;
};

// How long a removed element may take to pass on what it holds.
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds (5);

// Returns a new reference to the element's only pad in that direction, or NULL when it has none or
// several. For example, an element with two source pads gets NULL, and any change using it fails.
TavPad *single_pad (TavElement *element, TavPadDirection direction)
{
  GList *pads = direction == TAV_PAD_SINK ? tav_element_list_sink_pads (element) : tav_element_list_src_pads (element);
  TavPad *pad = g_list_length (pads) == 1 ? (TavPad *) g_object_ref (pads->data) : NULL;
  g_list_free_full (pads, (GDestroyNotify) g_object_unref);
  return pad;
}

} // namespace

struct _TavInsertBin {
  TavBin parent;
  // These are the ghost pads added in init, and they are the bin's only external pads.
  TavPad *sinkpad, *srcpad;
  // The pads inside the ghost pads, where the chain begins and ends.
  TavPad *head, *tail;
  // The state is allocated in init and deleted in finalize, after dispose has emptied the queue.
  InsertBinState *s;
};

enum { SIGNAL_PREPEND, SIGNAL_APPEND, SIGNAL_INSERT_BEFORE, SIGNAL_INSERT_AFTER, SIGNAL_REMOVE, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE (TavInsertBin, tav_insert_bin, TAV_TYPE_BIN)

static void start_next (TavInsertBin *self);

// Drops every reference the change holds. Any probe must already be removed, because the probe
// callback finds the change through the queue.
static void change_free (Change *change)
{
  g_object_unref (change->element);
  if (change->sibling)
    g_object_unref (change->sibling);
  if (change->blocked_pad)
    g_object_unref (change->blocked_pad);
  delete change;
}

// The callback runs before change_free, so the element it receives is still referenced.
static void finish (TavInsertBin *self, Change *change, gboolean success)
{
  if (change->callback)
    change->callback (self, change->element, success, change->user_data);
  change_free (change);
}

static void tav_insert_bin_dispose (GObject *object)
{
  TavInsertBin *self = TAV_INSERT_BIN (object);
  // The queue is swapped out under the lock, and then each change is failed outside it. This way
  // the callbacks run without the non-recursive mutex held.
  std::deque<Change *> left;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    left.swap (self->s->changes);
  }
  for (Change *change : left) {
    // A change still waiting for data has its probe removed first, so on_blocked cannot reach a
    // freed change.
    if (change->probe)
      tav_pad_remove_probe (change->blocked_pad, change->probe);
    finish (self, change, FALSE);
  }
  g_clear_object (&self->head);
  g_clear_object (&self->tail);
  G_OBJECT_CLASS (tav_insert_bin_parent_class)->dispose (object);
}

// The state is deleted last, once dispose has emptied the queue and released the pads.
static void tav_insert_bin_finalize (GObject *object)
{
  delete TAV_INSERT_BIN (object)->s;
  G_OBJECT_CLASS (tav_insert_bin_parent_class)->finalize (object);
}

/* ---- where a change happens ---- */

// The source pad upstream of the change and the sink pad downstream of it,
// as new references; FALSE when the element or sibling is not in the chain.
// With the lock held.
static gboolean change_point (TavInsertBin *self, Change *change, TavPad **upstream, TavPad **downstream, gsize *index)
{
  // For example, with chain [A, B, C], INSERT_AFTER B finds i=1 and at=2, which gives upstream B's
  // src pad and downstream C's sink pad. REMOVE B gives at=1, upstream A's src pad and downstream
  // C's sink pad. APPEND on an empty chain links head to tail.
  auto &chain = self->s->chain;
  gsize at;
  switch (change->action) {
    case Action::PREPEND: at = 0; break;
    case Action::APPEND: at = chain.size (); break;
    case Action::INSERT_BEFORE:
    case Action::INSERT_AFTER:
    case Action::REMOVE: {
      TavElement *anchor = change->action == Action::REMOVE ? change->element : change->sibling;
      gsize i = 0;
      while (i < chain.size () && chain[i] != anchor)
        i++;
      if (i == chain.size ())
        return FALSE;
      // For inserts, at is the index the new element will take. For REMOVE, it is the index the
      // element holds now.
      at = change->action == Action::INSERT_AFTER ? i + 1 : i;
      break;
    }
    default:
      return FALSE;
  }
  *index = at;
  *upstream = at == 0 ? (TavPad *) g_object_ref (self->head) : single_pad (chain[at - 1], TAV_PAD_SRC);
  // When removing, the downstream neighbour lies one past the element itself.
  gsize after = change->action == Action::REMOVE ? at + 1 : at;
  *downstream = after >= chain.size () ? (TavPad *) g_object_ref (self->tail) : single_pad (chain[after], TAV_PAD_SINK);
  return TRUE;
}

/* ---- making a change ---- */

// Hands the stream's sticky events to a pad that joins a running stream.
static void forward_sticky_events (TavPad *from, TavPad *to)
{
  // The new sink pad was linked after these events went by, so it is given the stream start, caps
  // and segment before the blocked data item reaches it.
  for (TavEventType type : { TAV_EVENT_STREAM_START, TAV_EVENT_CAPS, TAV_EVENT_SEGMENT }) {
    TavEvent *event = tav_pad_get_sticky_event (from, type, 0);
    if (event)
      tav_pad_send_event (to, event);
  }
}

// Drain is shared between drain(), which waits on it, and the probe on the source pad, which sets
// done. It lives on drain's stack.
struct Drain {
  std::mutex lock;
  std::condition_variable cond;
  bool done = false;
};

static TavPadProbeReturn catch_drain_end (TavPad *, TavPadProbeInfo *info, gpointer data)
{
  // Every event other than EOS passes through unchanged.
  if (TAV_EVENT_TYPE (TAV_PAD_PROBE_INFO_EVENT (info)) != TAV_EVENT_EOS)
    return TAV_PAD_PROBE_OK;
  auto *drain = (Drain *) data;
  std::lock_guard<std::mutex> g (drain->lock);
  drain->done = true;
  drain->cond.notify_all ();
  // The EOS is dropped so that elements downstream never see an end of stream.
  return TAV_PAD_PROBE_DROP;
}

// Lets @element pass on everything it holds: an end of stream goes in behind
// the data and is caught, not passed on, where it comes out.
static void drain (TavElement *element, TavPad *sink, TavPad *src)
{
  Drain state;
  gulong probe = tav_pad_add_probe (src, TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, catch_drain_end, &state, NULL);
  // The wait happens only if the sink pad accepted the EOS; otherwise nothing would come out to
  // end it. After 5 seconds the warning is logged and the removal goes ahead anyway.
  if (tav_pad_send_event (sink, tav_event_new_eos ())) {
    std::unique_lock<std::mutex> lk (state.lock);
    if (!state.cond.wait_for (lk, DRAIN_TIMEOUT, [&state] { return state.done; }))
      g_warning ("%s did not pass on what it holds in time", TAV_OBJECT_NAME (element));
  }
  tav_pad_remove_probe (src, probe);
}

// The pads around the point of a change, and those of the element it moves.
struct Point {
  TavPad *upstream, *downstream;
  gsize index;
  TavPad *sink, *src;
};

static gboolean insert (TavInsertBin *self, TavElement *element, const Point &at, bool streaming)
{
  TavPad *upstream = at.upstream, *downstream = at.downstream, *sink = at.sink, *src = at.src;
  // Both pads are checked before tav_bin_add, so an element without them is never added to the
  // bin.
  gboolean ok = sink && src && tav_bin_add (TAV_BIN (self), element);
  if (ok) {
    // The neighbours are unlinked first so that each of them can take the new element as its peer.
    tav_pad_unlink (upstream, downstream);
    ok = tav_pad_link (upstream, sink) == TAV_PAD_LINK_OK && tav_pad_link (src, downstream) == TAV_PAD_LINK_OK;
    // If either link fails, every link is undone, the neighbours are linked back together and the
    // element leaves the bin, so the chain is as it was before.
    if (!ok) {
      tav_pad_unlink (upstream, sink);
      tav_pad_unlink (src, downstream);
      tav_pad_link (upstream, downstream);
      tav_bin_remove (TAV_BIN (self), element);
    }
  }
  if (ok) {
    // The state is synced first so the element is running before the sticky events and the held
    // data item arrive.
    tav_element_sync_state_with_parent (element);
    if (streaming)
      forward_sticky_events (upstream, sink);
    std::lock_guard<std::mutex> g (self->s->lock);
    // The chain only changes through the change under way, so the index worked out in make_change
    // is still valid here.
    self->s->chain.insert (self->s->chain.begin () + at.index, element);
  }
  return ok;
}

static gboolean remove_element (TavInsertBin *self, TavElement *element, const Point &at, bool streaming)
{
  TavPad *upstream = at.upstream, *downstream = at.downstream, *sink = at.sink, *src = at.src;
  if (!sink || !src)
    return FALSE;
  // While streaming, the element first passes on what it holds, so none of its buffered data is
  // lost.
  if (streaming)
    drain (element, sink, src);
  tav_pad_unlink (upstream, sink);
  tav_pad_unlink (src, downstream);
  tav_pad_link (upstream, downstream);
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    self->s->chain.erase (self->s->chain.begin () + at.index);
  }
  // The state goes to NULL before tav_bin_remove. The change still holds a reference, so the
  // element survives until finish calls the callback.
  tav_element_set_state (element, TAV_STATE_NULL);
  tav_bin_remove (TAV_BIN (self), element);
  return TRUE;
}

// Makes the change that was claimed, then starts the next one.
static void make_change (TavInsertBin *self, Change *change, bool streaming)
{
  // The point is worked out again under the lock, because start_next dropped its own pads.
  Point at {};
  gboolean ok;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    ok = change_point (self, change, &at.upstream, &at.downstream, &at.index);
  }
  if (ok) {
    at.sink = single_pad (change->element, TAV_PAD_SINK);
    at.src = single_pad (change->element, TAV_PAD_SRC);
    ok = change->action == Action::REMOVE ? remove_element (self, change->element, at, streaming)
                                          : insert (self, change->element, at, streaming);
    for (TavPad *pad : { at.upstream, at.downstream, at.sink, at.src })
      if (pad)
        g_object_unref (pad);
  }
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    // The change is popped only if it is still at the front of the queue.
    if (!self->s->changes.empty () && self->s->changes.front () == change)
      self->s->changes.pop_front ();
  }
  finish (self, change, ok);
  // Only one change is under way at a time, so the next change waits for this one to be done.
  start_next (self);
}

static TavPadProbeReturn on_blocked (TavPad *, TavPadProbeInfo *info, gpointer data)
{
  // This runs on the streaming thread, while the data item is held at the blocked pad.
  auto *self = (TavInsertBin *) data;
  Change *change;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    // A probe whose change was made elsewhere meanwhile has nothing to do.
    if (self->s->changes.empty () || self->s->changes.front ()->probe != TAV_PAD_PROBE_INFO_ID (info))
      return TAV_PAD_PROBE_REMOVE;
    change = self->s->changes.front ();
    // The claimed flag settles the race with make_waiting_change, so the change is made by exactly
    // one side.
    if (change->claimed.exchange (true))
      return TAV_PAD_PROBE_REMOVE;
    change->probe = 0;
  }
  make_change (self, change, true);
  // Removing the probe lets the held data item continue through the new links.
  return TAV_PAD_PROBE_REMOVE;
}

// Starts the first waiting change: at once when no data flows through its
// point, else when the next data item reaches it.
static void start_next (TavInsertBin *self)
{
  Change *change;
  TavPad *upstream = NULL, *downstream = NULL;
  gsize index;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    if (self->s->changes.empty ())
      return;
    change = self->s->changes.front ();
    // A change that is already started or claimed is left to whoever owns it.
    if (change->blocked_pad || change->claimed)
      return;
    // If the anchor is not in the chain, the change is popped and claimed here, so it fails
    // outside the lock and the next change is tried.
    if (!change_point (self, change, &upstream, &downstream, &index)) {
      self->s->changes.pop_front ();
      change->claimed = true;
    }
  }
  if (change->claimed) {
    finish (self, change, FALSE);
    start_next (self);
    return;
  }
  // Only the upstream pad is needed for blocking. Its reference moves into blocked_pad and is
  // released by change_free.
  g_object_unref (downstream);
  change->blocked_pad = upstream;
  // When no data flows through an inactive pad, a blocking probe would never fire, so the change
  // is made at once without draining.
  if (!tav_pad_is_active (upstream)) {
    if (!change->claimed.exchange (true))
      make_change (self, change, false);
    return;
  }
  // Under the lock, so that a probe that fires at once finds the change complete.
  std::lock_guard<std::mutex> g (self->s->lock);
  // The blocking probe waits on the upstream pad; on_blocked makes the change when the next data
  // item reaches it.
  change->probe = tav_pad_add_probe (upstream, TAV_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, on_blocked, self, NULL);
}

// Makes a waiting change at once when data no longer flows to it.
static void make_waiting_change (TavInsertBin *self)
{
  Change *change;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    if (self->s->changes.empty ())
      return;
    change = self->s->changes.front ();
  }
  // If on_blocked has already claimed the change, it is left to finish there.
  if (change->claimed.exchange (true))
    return;
  gulong probe;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    probe = change->probe;
    // The probe id is cleared under the lock, so on_blocked treats a probe that fires late as
    // stale.
    change->probe = 0;
  }
  if (probe)
    tav_pad_remove_probe (change->blocked_pad, probe);
  // Data has stopped, so streaming is false and no drain is attempted.
  make_change (self, change, false);
}

static void queue_change (TavInsertBin *self, Action action, TavElement *element, TavElement *sibling,
    TavInsertBinCallback callback, gpointer user_data)
{
  // The element's floating reference is sunk, so the change owns a reference to it.
  auto *change = new Change { action, (TavElement *) g_object_ref_sink (element),
    sibling ? (TavElement *) g_object_ref (sibling) : NULL, callback, user_data };
  // Inserts are checked at once. An element that lacks one sink and one source pad, or already has
  // a parent, fails here, and its callback runs on the caller's thread. Removals are checked only
  // when their turn comes.
  if (action != Action::REMOVE) {
    TavPad *sink = single_pad (element, TAV_PAD_SINK), *src = single_pad (element, TAV_PAD_SRC);
    TavObject *parent = tav_object_get_parent (TAV_OBJECT (element));
    bool usable = sink && src && !parent;
    g_clear_object (&sink);
    g_clear_object (&src);
    g_clear_object (&parent);
    if (!usable) {
      finish (self, change, FALSE);
      return;
    }
  }
  bool first;
  {
    std::lock_guard<std::mutex> g (self->s->lock);
    first = self->s->changes.empty ();
    self->s->changes.push_back (change);
  }
  // Only a change that finds the queue empty starts itself. The others are started in turn by
  // make_change.
  if (first)
    start_next (self);
}

static TavStateChangeReturn tav_insert_bin_change_state (TavElement *element, TavStateChange transition)
{
  // The parent's transition runs first, and the waiting change is made after it.
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (tav_insert_bin_parent_class)->change_state (element, transition);
  // Once the bin goes from PAUSED to READY no data can reach a blocking probe, so the waiting
  // change is made now.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    make_waiting_change (TAV_INSERT_BIN (element));
  return ret;
}

static void tav_insert_bin_class_init (TavInsertBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_insert_bin_dispose;
  gobject_class->finalize = tav_insert_bin_finalize;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = tav_insert_bin_change_state;
  tav_element_class_set_static_metadata (element_class, "Insert Bin", "Generic/Bin/Filter",
      "A bin to which elements can be added and removed while it runs", "Tavaro developers");

  GType type = G_TYPE_FROM_CLASS (klass);
  // Action signals run the public functions as their class handlers, so emitting "append" has the
  // same effect as calling tav_insert_bin_append.
  auto action = (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  signals[SIGNAL_PREPEND] = g_signal_new_class_handler ("prepend", type, action, G_CALLBACK (tav_insert_bin_prepend), NULL, NULL,
      NULL, G_TYPE_NONE, 3, TAV_TYPE_ELEMENT, G_TYPE_POINTER, G_TYPE_POINTER);
  signals[SIGNAL_APPEND] = g_signal_new_class_handler ("append", type, action, G_CALLBACK (tav_insert_bin_append), NULL, NULL,
      NULL, G_TYPE_NONE, 3, TAV_TYPE_ELEMENT, G_TYPE_POINTER, G_TYPE_POINTER);
  signals[SIGNAL_INSERT_BEFORE] = g_signal_new_class_handler ("insert-before", type, action,
      G_CALLBACK (tav_insert_bin_insert_before), NULL, NULL, NULL, G_TYPE_NONE, 4, TAV_TYPE_ELEMENT, TAV_TYPE_ELEMENT,
      G_TYPE_POINTER, G_TYPE_POINTER);
  signals[SIGNAL_INSERT_AFTER] = g_signal_new_class_handler ("insert-after", type, action,
      G_CALLBACK (tav_insert_bin_insert_after), NULL, NULL, NULL, G_TYPE_NONE, 4, TAV_TYPE_ELEMENT, TAV_TYPE_ELEMENT,
      G_TYPE_POINTER, G_TYPE_POINTER);
  signals[SIGNAL_REMOVE] = g_signal_new_class_handler ("remove", type, action, G_CALLBACK (tav_insert_bin_remove), NULL, NULL,
      NULL, G_TYPE_NONE, 3, TAV_TYPE_ELEMENT, G_TYPE_POINTER, G_TYPE_POINTER);
}

static void tav_insert_bin_init (TavInsertBin *self)
{
  self->s = new InsertBinState ();
  self->sinkpad = tav_ghost_pad_new_no_target ("sink", TAV_PAD_SINK);
  self->srcpad = tav_ghost_pad_new_no_target ("src", TAV_PAD_SRC);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
  // head and tail are the internal pads of the ghost pads. The chain is linked between these two.
  self->head = TAV_PAD (tav_proxy_pad_get_internal (TAV_PROXY_PAD (self->sinkpad)));
  self->tail = TAV_PAD (tav_proxy_pad_get_internal (TAV_PROXY_PAD (self->srcpad)));
  // An empty chain passes data straight through.
  tav_pad_link (self->head, self->tail);
}

/* ---- public functions ---- */

TavElement *tav_insert_bin_new (const gchar *name)
{
  // The bin comes back with a floating reference, as the header states.
  return TAV_ELEMENT (g_object_new (TAV_TYPE_INSERT_BIN, "name", name, NULL));
}

void tav_insert_bin_prepend (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data)
{
  // If this check fails, the function returns without queueing anything, without calling the
  // callback and without sinking the element.
  g_return_if_fail (TAV_IS_INSERT_BIN (self) && TAV_IS_ELEMENT (element));
  queue_change (self, Action::PREPEND, element, NULL, callback, user_data);
}

void tav_insert_bin_append (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data)
{
  g_return_if_fail (TAV_IS_INSERT_BIN (self) && TAV_IS_ELEMENT (element));
  queue_change (self, Action::APPEND, element, NULL, callback, user_data);
}

void tav_insert_bin_insert_before (TavInsertBin *self, TavElement *element, TavElement *sibling,
    TavInsertBinCallback callback, gpointer user_data)
{
  // insert_before needs a sibling element, just like insert_after.
  g_return_if_fail (TAV_IS_INSERT_BIN (self) && TAV_IS_ELEMENT (element) && TAV_IS_ELEMENT (sibling));
  queue_change (self, Action::INSERT_BEFORE, element, sibling, callback, user_data);
}

void tav_insert_bin_insert_after (TavInsertBin *self, TavElement *element, TavElement *sibling,
    TavInsertBinCallback callback, gpointer user_data)
{
  g_return_if_fail (TAV_IS_INSERT_BIN (self) && TAV_IS_ELEMENT (element) && TAV_IS_ELEMENT (sibling));
  queue_change (self, Action::INSERT_AFTER, element, sibling, callback, user_data);
}

void tav_insert_bin_remove (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data)
{
  g_return_if_fail (TAV_IS_INSERT_BIN (self) && TAV_IS_ELEMENT (element));
  // The element is not checked here; the removal fails when its turn comes if the element is not
  // in the chain.
  queue_change (self, Action::REMOVE, element, NULL, callback, user_data);
}
