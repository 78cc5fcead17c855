// TavBin: children, ordered state changes, async and EOS aggregation.
#include "priv.h"

#include <map>
#include <set>

namespace {
// Bookkeeping for asynchronous state changes and end-of-stream aggregation, guarded by lock. Where
// both are taken, lock comes before the object lock.
struct BinPriv {
  std::mutex lock;
  // True while bin_change_state sets its children's states. An ASYNC_DONE that arrives then is
  // recorded in done_while_collecting, since which children went async is not yet known.
  bool collecting = false;
  std::set<TavElement *> done_while_collecting;
  // True while the bin's own ASYNC change waits for async_children to drain.
  bool waiting = false;
  // Children that answered ASYNC and have not yet posted ASYNC_DONE.
  std::set<TavElement *> async_children;
  // Children that posted EOS since READY_TO_PAUSED, compared against the sink children.
  std::set<TavElement *> eos_children;
  // The bin's EOS was posted or held. It is reset on READY_TO_PAUSED and by
  // tav::bin_forget_end_of_stream.
  bool eos_posted = false;
  // The bin's end of stream waits for its own PLAYING to be announced, so
  // that nobody sees EOS before the state change that led to it.
  bool playing_announced = false;
  // An EOS that is owed but not yet posted because PLAYING was not yet announced.
  // bin_state_changed posts it.
  bool eos_held = false;
  // A child answered NO_PREROLL since READY_TO_PAUSED. PAUSED_TO_PLAYING then does not wait for
  // async children.
  bool live = false;
};
BinPriv *priv (TavBin *bin) { return (BinPriv *) bin->_tav_priv; }
} // namespace

// The deep signals carry the bin that owns the child as well as the child, and are emitted on
// every enclosing bin.
enum { SIGNAL_ELEMENT_ADDED, SIGNAL_ELEMENT_REMOVED, SIGNAL_DEEP_ELEMENT_ADDED, SIGNAL_DEEP_ELEMENT_REMOVED, N_BIN_SIGNALS };
static guint bin_signals[N_BIN_SIGNALS];
static gpointer bin_parent_class = NULL;

static gboolean bin_add_func (TavBin *bin, TavElement *element);
static gboolean bin_remove_func (TavBin *bin, TavElement *element);
static void bin_handle_message_func (TavBin *bin, TavMessage *message);
static TavStateChangeReturn bin_change_state (TavElement *element, TavStateChange transition);
static gboolean bin_send_event (TavElement *element, TavEvent *event);
static gboolean bin_query (TavElement *element, TavQuery *query);
static gboolean bin_set_clock (TavElement *element, TavClock *clock);
static void bin_state_changed (TavElement *element, TavState oldstate, TavState newstate, TavState pending);

// Removes children one at a time. Each is referenced under the object lock and removed after it is
// released, because remove_element locks the bin again and emits signals.
static void tav_bin_dispose (GObject *object)
{
  TavBin *bin = TAV_BIN (object);
  for (;;) {
    TAV_OBJECT_LOCK (bin);
    TavElement *child = bin->children ? (TavElement *) g_object_ref (bin->children->data) : NULL;
    TAV_OBJECT_UNLOCK (bin);
    if (!child)
      break;
    tav_bin_remove (bin, child);
    g_object_unref (child);
  }
  G_OBJECT_CLASS (bin_parent_class)->dispose (object);
}

static void tav_bin_finalize (GObject *object)
{
  // Frees the state allocated in tav_bin_init, after dispose has emptied the child list.
  delete priv (TAV_BIN (object));
  G_OBJECT_CLASS (bin_parent_class)->finalize (object);
}

static void tav_bin_class_init (TavBinClass *klass)
{
  bin_parent_class = g_type_class_peek_parent (klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_bin_dispose;
  gobject_class->finalize = tav_bin_finalize;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = bin_change_state;
  element_class->send_event = bin_send_event;
  element_class->query = bin_query;
  element_class->set_clock = bin_set_clock;
  element_class->state_changed = bin_state_changed;
  klass->add_element = bin_add_func;
  klass->remove_element = bin_remove_func;
  klass->handle_message = bin_handle_message_func;
  tav_element_class_set_metadata (element_class, "Generic bin", "Generic/Bin", "Simple container object",
      "Tavaro developers");

  bin_signals[SIGNAL_ELEMENT_ADDED] = g_signal_new ("element-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TavBinClass, element_added), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_ELEMENT);
  bin_signals[SIGNAL_ELEMENT_REMOVED] = g_signal_new ("element-removed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TavBinClass, element_removed), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_ELEMENT);
  bin_signals[SIGNAL_DEEP_ELEMENT_ADDED] = g_signal_new ("deep-element-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TavBinClass, deep_element_added), NULL, NULL, NULL, G_TYPE_NONE, 2, TAV_TYPE_BIN, TAV_TYPE_ELEMENT);
  bin_signals[SIGNAL_DEEP_ELEMENT_REMOVED] = g_signal_new ("deep-element-removed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TavBinClass, deep_element_removed), NULL, NULL, NULL, G_TYPE_NONE, 2, TAV_TYPE_BIN, TAV_TYPE_ELEMENT);
}

static void tav_bin_init (TavBin *bin)
{
  bin->_tav_priv = new BinPriv ();
}

GType tav_bin_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    // g_once_init_enter ensures exactly one thread registers the type.
    GType t = g_type_register_static_simple (TAV_TYPE_ELEMENT, "TavBin", sizeof (TavBinClass),
        (GClassInitFunc) tav_bin_class_init, sizeof (TavBin), (GInstanceInitFunc) tav_bin_init, (GTypeFlags) 0);
    g_once_init_leave (&id, t);
  }
  return id;
}

TavElement *tav_bin_new (const gchar *name)
{
  return (TavElement *) g_object_new (TAV_TYPE_BIN, "name", name, NULL);
}

// A bin counts as a sink if any direct child is one, and as a source likewise. The flags of
// enclosing bins depend on these, so the update repeats upward. Example: adding a sink to an inner
// bin flags the inner bin, then its outer bin.
static void update_sink_flags (TavBin *bin)
{
  TAV_OBJECT_LOCK (bin);
  bool sink = false, source = false;
  for (GList *l = bin->children; l; l = l->next) {
    sink |= TAV_OBJECT_FLAG_IS_SET (l->data, TAV_ELEMENT_FLAG_SINK);
    source |= TAV_OBJECT_FLAG_IS_SET (l->data, TAV_ELEMENT_FLAG_SOURCE);
  }
  if (sink) TAV_OBJECT_FLAG_SET (bin, TAV_ELEMENT_FLAG_SINK); else TAV_OBJECT_FLAG_UNSET (bin, TAV_ELEMENT_FLAG_SINK);
  if (source) TAV_OBJECT_FLAG_SET (bin, TAV_ELEMENT_FLAG_SOURCE); else TAV_OBJECT_FLAG_UNSET (bin, TAV_ELEMENT_FLAG_SOURCE);
  TAV_OBJECT_UNLOCK (bin);
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (bin));
  if (parent && TAV_IS_BIN (parent))
    update_sink_flags (TAV_BIN (parent));
  if (parent)
    g_object_unref (parent);
}

// Emits on this bin and on each enclosing bin, holding a reference on the bin being emitted on.
// The walk stops at the first parent that is not a bin, releasing it.
static void emit_deep (TavBin *bin, guint signal, TavBin *sub_bin, TavElement *child)
{
  for (TavObject *b = (TavObject *) g_object_ref (bin); b;) {
    g_signal_emit (b, bin_signals[signal], 0, sub_bin, child);
    TavObject *parent = tav_object_get_parent (b);
    g_object_unref (b);
    b = parent && TAV_IS_BIN (parent) ? parent : NULL;
    if (parent && !b)
      g_object_unref (parent);
  }
}

// Names must be unique among direct children. An element that already has a parent is refused by
// tav_object_set_parent. A new child takes the bin's clock and base time before the added signals.
static gboolean bin_add_func (TavBin *bin, TavElement *element)
{
  TAV_OBJECT_LOCK (bin);
  gchar *name = tav_object_get_name (TAV_OBJECT (element));
  for (GList *l = bin->children; l; l = l->next)
    if (g_strcmp0 (TAV_OBJECT_NAME (l->data), name) == 0) {
      TAV_OBJECT_UNLOCK (bin);
      g_warning ("Name %s is not unique in bin %s, not adding", name, TAV_OBJECT_NAME (bin));
      g_free (name);
      return FALSE;
    }
  g_free (name);
  TAV_OBJECT_UNLOCK (bin);
  if (!tav_object_set_parent (TAV_OBJECT (element), TAV_OBJECT (bin)))
    return FALSE;
  TAV_OBJECT_LOCK (bin);
  // Appending keeps the order children were added, which tav_bin_list_sorted keeps for ties and
  // for loops.
  bin->children = g_list_append (bin->children, element);
  bin->numchildren++;
  bin->children_cookie++;
  TavClock *clock = TAV_ELEMENT (bin)->clock ? (TavClock *) g_object_ref (TAV_ELEMENT (bin)->clock) : NULL;
  TavClockTime base = (TavClockTime) TAV_ELEMENT (bin)->base_time;
  TAV_OBJECT_UNLOCK (bin);
  if (clock) {
    tav_element_set_clock (element, clock);
    g_object_unref (clock);
  }
  tav_element_set_base_time (element, base);
  update_sink_flags (bin);
  g_signal_emit (bin, bin_signals[SIGNAL_ELEMENT_ADDED], 0, element);
  emit_deep (bin, SIGNAL_DEEP_ELEMENT_ADDED, bin, element);
  return TRUE;
}

gboolean tav_bin_add (TavBin *bin, TavElement *element)
{
  g_return_val_if_fail (TAV_IS_BIN (bin), FALSE);
  g_return_val_if_fail (TAV_IS_ELEMENT (element), FALSE);
  // A bin cannot contain itself.
  g_return_val_if_fail ((gpointer) bin != (gpointer) element, FALSE);
  TavBinClass *klass = TAV_BIN_GET_CLASS (bin);
  if (!klass->add_element (bin, element)) {
    // The bin does not take a floating reference it refused.
    if (g_object_is_floating (element)) {
      g_object_ref_sink (element);
      g_object_unref (element);
    }
    return FALSE;
  }
  return TRUE;
}

// The list ends at NULL. A refused element is skipped, and the rest are still added.
void tav_bin_add_many (TavBin *bin, TavElement *element_1, ...)
{
  va_list args;
  va_start (args, element_1);
  for (TavElement *e = element_1; e; e = va_arg (args, TavElement *))
    tav_bin_add (bin, e);
  va_end (args);
}

// Answers FALSE for an element that is not a direct child. The child is dropped from the async and
// EOS bookkeeping, and all its links are cut. A reference is held across the signals and unparent,
// since unparenting drops the bin's own reference.
static gboolean bin_remove_func (TavBin *bin, TavElement *element)
{
  TAV_OBJECT_LOCK (bin);
  GList *link = g_list_find (bin->children, element);
  if (!link) {
    TAV_OBJECT_UNLOCK (bin);
    return FALSE;
  }
  bin->children = g_list_delete_link (bin->children, link);
  bin->numchildren--;
  bin->children_cookie++;
  TAV_OBJECT_UNLOCK (bin);
  {
    std::lock_guard<std::mutex> g (priv (bin)->lock);
    priv (bin)->async_children.erase (element);
    priv (bin)->done_while_collecting.erase (element);
    priv (bin)->eos_children.erase (element);
  }
  // Links to elements left in the bin go with it.
  GList *pads = tav_element_list_pads (element);
  for (GList *l = pads; l; l = l->next) {
    auto *pad = (TavPad *) l->data;
    TavPad *peer = tav_pad_get_peer (pad);
    if (peer) {
      // Unlinking always names the source pad first, whichever side belongs to the child.
      if (pad->direction == TAV_PAD_SRC)
        tav_pad_unlink (pad, peer);
      else
        tav_pad_unlink (peer, pad);
      g_object_unref (peer);
    }
  }
  g_list_free_full (pads, g_object_unref);
  g_object_ref (element);
  update_sink_flags (bin);
  g_signal_emit (bin, bin_signals[SIGNAL_ELEMENT_REMOVED], 0, element);
  emit_deep (bin, SIGNAL_DEEP_ELEMENT_REMOVED, bin, element);
  tav_object_unparent (TAV_OBJECT (element));
  g_object_unref (element);
  return TRUE;
}

gboolean tav_bin_remove (TavBin *bin, TavElement *element)
{
  g_return_val_if_fail (TAV_IS_BIN (bin) && TAV_IS_ELEMENT (element), FALSE);
  return TAV_BIN_GET_CLASS (bin)->remove_element (bin, element);
}

void tav_bin_remove_many (TavBin *bin, TavElement *element_1, ...)
{
  va_list args;
  va_start (args, element_1);
  for (TavElement *e = element_1; e; e = va_arg (args, TavElement *))
    tav_bin_remove (bin, e);
  va_end (args);
}

// A snapshot with one reference per element, for the caller to release, so the bin can change
// while the list is walked.
GList *tav_bin_list_elements (TavBin *bin)
{
  g_return_val_if_fail (TAV_IS_BIN (bin), NULL);
  TAV_OBJECT_LOCK (bin);
  GList *list = g_list_copy_deep (bin->children, (GCopyFunc) g_object_ref, NULL);
  TAV_OBJECT_UNLOCK (bin);
  return list;
}

// Example: children A and B, where A is a bin holding C. The stack holds B then A; popping A
// pushes C; the pops give A, C, B, which is the result after the final reverse.
GList *tav_bin_list_elements_recurse (TavBin *bin)
{
  // Each element before its children, without recursion: bins may nest
  // deeply. The stack and the list hold one reference each.
  std::vector<TavElement *> todo;
  auto push_children = [&todo] (TavBin *parent) {
    GList *children = g_list_reverse (tav_bin_list_elements (parent));
    for (GList *l = children; l; l = l->next)
      todo.push_back (TAV_ELEMENT (l->data));
    g_list_free (children);
  };
  push_children (bin);
  GList *result = NULL;
  while (!todo.empty ()) {
    TavElement *element = todo.back ();
    todo.pop_back ();
    // The list takes over the reference the stack held.
    result = g_list_prepend (result, element);
    if (TAV_IS_BIN (element))
      push_children (TAV_BIN (element));
  }
  return g_list_reverse (result);
}

// Direct children only, each referenced. Nested bins count through their own flags, which
// update_sink_flags keeps.
static GList *list_flagged (TavBin *bin, guint32 flag)
{
  TAV_OBJECT_LOCK (bin);
  GList *result = NULL;
  for (GList *l = bin->children; l; l = l->next)
    if (TAV_OBJECT_FLAG_IS_SET (l->data, flag))
      result = g_list_append (result, g_object_ref (l->data));
  TAV_OBJECT_UNLOCK (bin);
  return result;
}

GList *tav_bin_list_sinks (TavBin *bin) { return list_flagged (bin, TAV_ELEMENT_FLAG_SINK); }
GList *tav_bin_list_sources (TavBin *bin) { return list_flagged (bin, TAV_ELEMENT_FLAG_SOURCE); }

// Searches the whole subtree and returns the first match in pre-order, with a reference.
TavElement *tav_bin_get_by_name (TavBin *bin, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_BIN (bin) && name != NULL, NULL);
  GList *all = tav_bin_list_elements_recurse (bin);
  TavElement *found = NULL;
  for (GList *l = all; l && !found; l = l->next)
    if (g_strcmp0 (TAV_OBJECT_NAME (l->data), name) == 0)
      found = (TavElement *) g_object_ref (l->data);
  g_list_free_full (all, g_object_unref);
  return found;
}

// If this bin's subtree has no match, the search moves to the parent's subtree, and so on upward.
TavElement *tav_bin_get_by_name_recurse_up (TavBin *bin, const gchar *name)
{
  TavElement *found = tav_bin_get_by_name (bin, name);
  if (found)
    return found;
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (bin));
  if (parent && TAV_IS_BIN (parent))
    found = tav_bin_get_by_name_recurse_up (TAV_BIN (parent), name);
  if (parent)
    g_object_unref (parent);
  return found;
}

// G_TYPE_CHECK_INSTANCE_TYPE also matches interface types, so this finds the first element in
// pre-order that implements iface.
TavElement *tav_bin_get_by_interface (TavBin *bin, GType iface)
{
  GList *all = tav_bin_list_elements_recurse (bin);
  TavElement *found = NULL;
  for (GList *l = all; l && !found; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE (l->data, iface))
      found = (TavElement *) g_object_ref (l->data);
  g_list_free_full (all, g_object_unref);
  return found;
}

// Bins are skipped but their descendants are searched, so the pad found belongs to a plain
// element, the first in pre-order with an unlinked pad of that direction.
TavPad *tav_bin_find_unlinked_pad (TavBin *bin, TavPadDirection direction)
{
  GList *all = tav_bin_list_elements_recurse (bin);
  TavPad *found = NULL;
  for (GList *l = all; l && !found; l = l->next) {
    if (TAV_IS_BIN (l->data))
      continue;
    GList *pads = direction == TAV_PAD_SRC ? tav_element_list_src_pads (TAV_ELEMENT (l->data))
                                           : tav_element_list_sink_pads (TAV_ELEMENT (l->data));
    for (GList *p = pads; p && !found; p = p->next)
      if (!tav_pad_is_linked ((TavPad *) p->data))
        found = (TavPad *) g_object_ref (p->data);
    g_list_free_full (pads, g_object_unref);
  }
  g_list_free_full (all, g_object_unref);
  return found;
}

// The elements downstream of @element inside @bin.
static std::vector<TavElement *> downstream_of (TavBin *bin, TavElement *element)
{
  // Holds no references: callers compare the pointers against a child list that keeps the elements
  // alive.
  std::vector<TavElement *> result;
  GList *pads = tav_element_list_src_pads (element);
  for (GList *l = pads; l; l = l->next) {
    TavPad *peer = tav_pad_get_peer ((TavPad *) l->data);
    if (!peer)
      continue;
    TavElement *pe = tav_pad_get_parent_element (peer);
    if (pe && TAV_OBJECT_PARENT (pe) == TAV_OBJECT (bin))
      result.push_back (pe);
    if (pe)
      g_object_unref (pe);
    g_object_unref (peer);
  }
  g_list_free_full (pads, g_object_unref);
  return result;
}

// Sinks come before the other elements that have nothing downstream yet: a
// source whose pads are linked only once it runs (a demuxer's, say) must find
// its sink already started, or its first buffers meet a flushing pad.
static gint sinks_first (gconstpointer a, gconstpointer b)
{
  // A sink maps to 0 and any other element to 1, so sinks sort first. g_list_sort is stable, so
  // the order in which elements were added survives within each group.
  return (gint) !TAV_OBJECT_FLAG_IS_SET (a, TAV_ELEMENT_FLAG_SINK) - (gint) !TAV_OBJECT_FLAG_IS_SET (b, TAV_ELEMENT_FLAG_SINK);
}

// Orders children so each comes after every child it feeds, sinks first. Example: children added
// as src, queue, sink, demux, with src feeding queue feeding sink and demux unlinked, come out as
// sink, queue, src, demux. The demux is placed only once a pass places nothing else.
GList *tav_bin_list_sorted (TavBin *bin)
{
  GList *children = g_list_sort (tav_bin_list_elements (bin), sinks_first);
  std::vector<TavElement *> order;
  std::set<TavElement *> placed;
  std::map<TavElement *, std::vector<TavElement *>> down;
  for (GList *l = children; l; l = l->next)
    down[(TavElement *) l->data] = downstream_of (bin, (TavElement *) l->data);
  // Elements that feed nothing yet and are no sinks (a demuxer before its
  // pads exist) go last among those ready: what they will link to once
  // they run (a queue waiting for a demuxer's pad) must be started first.
  bool heads_too = false;
  for (;;) {
    bool progress = false;
    for (GList *l = children; l; l = l->next) {
      auto *e = (TavElement *) l->data;
      if (placed.count (e))
        continue;
      // While heads_too is false, elements that feed nothing and are not sinks wait.
      if (!heads_too && down[e].empty () && !TAV_OBJECT_FLAG_IS_SET (e, TAV_ELEMENT_FLAG_SINK))
        continue;
      bool ready = true;
      for (TavElement *d : down[e])
        if (!placed.count (d)) {
          ready = false;
          break;
        }
      if (ready) {
        order.push_back (e);
        placed.insert (e);
        progress = true;
      }
    }
    // Two passes in a row without progress, the second one admitting heads, end the sorting.
    if (!progress && heads_too)
      break;
    // A pass without progress admits the heads on the next pass. Any progress closes them out
    // again.
    heads_too = !progress;
  }
  // Loops in the graph: the rest in the order they were added.
  for (GList *l = children; l; l = l->next)
    if (!placed.count ((TavElement *) l->data))
      order.push_back ((TavElement *) l->data);
  GList *result = NULL;
  for (TavElement *e : order)
    result = g_list_append (result, g_object_ref (e));
  // The result holds its own references, taken above.
  g_list_free_full (children, g_object_unref);
  return result;
}

// Going up, TavElement's own state changes first, then the children. Going down, the children
// change first. Both directions use the order of tav_bin_list_sorted. The answer is FAILURE, then
// NO_PREROLL, then ASYNC, then SUCCESS, by precedence.
static TavStateChangeReturn bin_change_state (TavElement *element, TavStateChange transition)
{
  TavBin *bin = TAV_BIN (element);
  BinPriv *p = priv (bin);
  TavState current = TAV_STATE_TRANSITION_CURRENT (transition), next = TAV_STATE_TRANSITION_NEXT (transition);
  bool upward = next > current;
  auto parent_change = TAV_ELEMENT_CLASS (bin_parent_class)->change_state;
  // A failure of the bin's own step going up leaves every child untouched.
  if (upward && parent_change (element, transition) == TAV_STATE_CHANGE_FAILURE)
    return TAV_STATE_CHANGE_FAILURE;
  {
    std::lock_guard<std::mutex> g (p->lock);
    // A new stream starts: earlier EOS reports and liveness no longer count.
    if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED) {
      p->eos_children.clear ();
      p->eos_posted = false;
      p->eos_held = false;
      p->live = false;
    }
    // Set before any child changes state, so an ASYNC_DONE posted during a child's set_state is
    // caught.
    p->collecting = true;
    p->done_while_collecting.clear ();
    p->async_children.clear ();
    p->waiting = false;
  }
  GList *children = tav_bin_list_sorted (bin);
  bool failure = false, no_preroll = false;
  std::set<TavElement *> async;
  for (GList *l = children; l; l = l->next) {
    auto *child = (TavElement *) l->data;
    // Children with a locked state keep their state and take no part in the result.
    if (tav_element_is_locked_state (child))
      continue;
    TavStateChangeReturn r = tav_element_set_state (child, next);
    if (r == TAV_STATE_CHANGE_FAILURE) {
      TAV_CAT_INFO_OBJECT (tav_cat_states, bin, "child %s failed to go to %s", TAV_OBJECT_NAME (child), tav_state_get_name (next));
      failure = true;
      // Going down, a failing child does not stop the rest from following the bin down.
      if (upward) {
        // The bin stays where it was: so do the children that went up
        // before, or they would outlive it above NULL.
        for (GList *done = children; done != l; done = done->next)
          if (!tav_element_is_locked_state ((TavElement *) done->data))
            tav_element_set_state ((TavElement *) done->data, current);
        break;
      }
    } else if (r == TAV_STATE_CHANGE_ASYNC) {
      async.insert (child);
    } else if (r == TAV_STATE_CHANGE_NO_PREROLL) {
      no_preroll = true;
    }
  }
  g_list_free_full (children, g_object_unref);
  TavStateChangeReturn ret;
  bool resume_now = false;
  {
    std::lock_guard<std::mutex> g (p->lock);
    p->collecting = false;
    // Taken before children that already finished are removed. Example: two children answer ASYNC
    // and both post ASYNC_DONE during the loop; async ends up empty, yet the bin still answers
    // ASYNC and completes at once.
    bool any_async = !async.empty ();
    for (TavElement *d : p->done_while_collecting)
      async.erase (d);
    p->done_while_collecting.clear ();
    if (failure) {
      ret = TAV_STATE_CHANGE_FAILURE;
    } else if (no_preroll) {
      // A live source cannot preroll: nothing waits for the sinks.
      ret = TAV_STATE_CHANGE_NO_PREROLL;
      p->live = true;
    } else if (any_async && !(p->live && transition == TAV_STATE_CHANGE_PAUSED_TO_PLAYING)) {
      // Asynchronous even when the children finished meanwhile: the bin completes like they did.
      ret = TAV_STATE_CHANGE_ASYNC;
      if (async.empty ()) {
        resume_now = true;
      } else {
        p->waiting = true;
        p->async_children = async;
      }
    } else {
      ret = TAV_STATE_CHANGE_SUCCESS;
    }
    if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
      p->live = false;
  }
  // Completes the bin's own ASYNC change after lock is released.
  if (resume_now)
    tav::element_continue_async (element, TAV_STATE_CHANGE_SUCCESS);
  // Going down, TavElement's own step runs after the children, and its answer is ignored.
  if (!upward)
    parent_change (element, transition);
  return ret;
}

// The class handler takes ownership of the message. A bin class without one drops it.
void tav::bin_handle_child_message (TavBin *bin, TavMessage *message)
{
  TavBinClass *klass = TAV_BIN_GET_CLASS (bin);
  if (klass->handle_message)
    klass->handle_message (bin, message);
  else
    tav_message_unref (message);
}

// Every branch consumes the message, either releasing it or posting it on the bin.
static void bin_handle_message_func (TavBin *bin, TavMessage *message)
{
  BinPriv *p = priv (bin);
  TavObject *src = TAV_MESSAGE_SRC (message);
  switch (TAV_MESSAGE_TYPE (message)) {
    // A child's ASYNC_DONE stops here. It only completes the bin's own ASYNC change when the last
    // awaited child reports. One from a child that was not awaited changes nothing.
    case TAV_MESSAGE_ASYNC_DONE: {
      bool resume = false;
      {
        std::lock_guard<std::mutex> g (p->lock);
        auto *child = (TavElement *) src;
        if (p->collecting) {
          p->done_while_collecting.insert (child);
        } else if (p->waiting && p->async_children.erase (child) && p->async_children.empty ()) {
          p->waiting = false;
          resume = true;
        }
      }
      tav_message_unref (message);
      if (resume)
        tav::element_continue_async (TAV_ELEMENT (bin), TAV_STATE_CHANGE_SUCCESS);
      return;
    }
    // A child's EOS stops here. The bin posts its own EOS once every direct sink child has
    // reported. Example: with two sinks, the first EOS finds one missing, and the second posts. A
    // bin without sinks never posts.
    case TAV_MESSAGE_EOS: {
      bool post = false;
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->eos_children.insert ((TavElement *) src);
        TAV_OBJECT_LOCK (bin);
        bool all = true, any = false;
        for (GList *l = bin->children; l; l = l->next)
          if (TAV_OBJECT_FLAG_IS_SET (l->data, TAV_ELEMENT_FLAG_SINK)) {
            any = true;
            if (!p->eos_children.count ((TavElement *) l->data))
              all = false;
          }
        TAV_OBJECT_UNLOCK (bin);
        if (any && all && !p->eos_posted) {
          p->eos_posted = true;
          // Before PLAYING is announced the EOS is held, and bin_state_changed posts it later.
          post = p->playing_announced;
          p->eos_held = !post;
        }
      }
      tav_message_unref (message);
      if (post) {
        TAV_CAT_INFO_OBJECT (tav_cat_core, bin, "all sinks reached end of stream");
        tav_element_post_message (TAV_ELEMENT (bin), tav_message_new_eos (TAV_OBJECT (bin)));
      }
      return;
    }
    // The error is still forwarded after the abort below.
    case TAV_MESSAGE_ERROR:
      // An error ends any wait for a preroll that will not come.
      tav_element_abort_state (TAV_ELEMENT (bin));
      break;
    default:
      break;
  }
  // Other messages go up unchanged.
  tav_element_post_message (TAV_ELEMENT (bin), message);
}

// Climbs from the sink through each enclosing bin, removing the child on that level from the EOS
// set and reopening the bin's EOS, so a new end of stream is reported again. A reference is held
// on the current child; the first parent that is not a bin is released.
void tav::bin_forget_end_of_stream (TavElement *sink)
{
  TavElement *child = (TavElement *) g_object_ref (sink);
  TavObject *parent;
  while ((parent = tav_object_get_parent (TAV_OBJECT (child))) && TAV_IS_BIN (parent)) {
    BinPriv *p = priv (TAV_BIN (parent));
    {
      std::lock_guard<std::mutex> g (p->lock);
      p->eos_children.erase (child);
      p->eos_posted = false;
      p->eos_held = false;
    }
    g_object_unref (child);
    child = TAV_ELEMENT (parent);
  }
  if (parent)
    g_object_unref (parent);
  g_object_unref (child);
}

static void bin_state_changed (TavElement *element, TavState oldstate, TavState newstate, TavState pending)
{
  BinPriv *p = priv (TAV_BIN (element));
  bool post = false;
  {
    std::lock_guard<std::mutex> g (p->lock);
    // Any state other than PLAYING with nothing pending clears the flag, so EOS is held again
    // until the next PLAYING.
    p->playing_announced = newstate == TAV_STATE_PLAYING && pending == TAV_STATE_VOID_PENDING;
    if (p->playing_announced && p->eos_held) {
      p->eos_held = false;
      post = true;
    }
  }
  if (post) {
    TAV_CAT_INFO_OBJECT (tav_cat_core, element, "all sinks reached end of stream");
    tav_element_post_message (element, tav_message_new_eos (TAV_OBJECT (element)));
  }
}

// Events that only go upstream reach the direct sink children, and all others the source children,
// each with its own reference. The answer is TRUE if any child accepted. A bin with no matching
// child answers FALSE. The caller's reference is consumed.
static gboolean bin_send_event (TavElement *element, TavEvent *event)
{
  TavEventType type = TAV_EVENT_TYPE (event);
  bool upstream = tav_event_type_is_upstream (type) && !tav_event_type_is_downstream (type);
  GList *targets = upstream ? tav_bin_list_sinks (TAV_BIN (element)) : tav_bin_list_sources (TAV_BIN (element));
  gboolean result = FALSE;
  for (GList *l = targets; l; l = l->next)
    result |= tav_element_send_event (TAV_ELEMENT (l->data), tav_event_ref (event));
  g_list_free_full (targets, g_object_unref);
  tav_event_unref (event);
  return result;
}

// Asks the direct sink children.
static gboolean bin_query (TavElement *element, TavQuery *query)
{
  GList *sinks = tav_bin_list_sinks (TAV_BIN (element));
  gboolean result = FALSE;
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_POSITION:
    case TAV_QUERY_DURATION: {
      bool position = TAV_QUERY_TYPE (query) == TAV_QUERY_POSITION;
      TavFormat format;
      gint64 best = -1;
      if (position) tav_query_parse_position (query, &format, NULL);
      else tav_query_parse_duration (query, &format, NULL);
      for (GList *l = sinks; l; l = l->next) {
        gint64 v = -1;
        if (position ? tav_element_query_position (TAV_ELEMENT (l->data), format, &v)
                     : tav_element_query_duration (TAV_ELEMENT (l->data), format, &v)) {
          result = TRUE;
          // The largest answer wins. Example: sinks at 3 s and 5 s give 5 s.
          best = MAX (best, v);
        }
      }
      if (result) {
        if (position) tav_query_set_position (query, format, best);
        else tav_query_set_duration (query, format, best);
      }
      break;
    }
    case TAV_QUERY_LATENCY: {
      gboolean live = FALSE;
      TavClockTime min = 0, max = TAV_CLOCK_TIME_NONE;
      for (GList *l = sinks; l; l = l->next) {
        TavQuery *q = tav_query_new_latency ();
        if (tav_element_query (TAV_ELEMENT (l->data), q)) {
          gboolean clive;
          TavClockTime cmin, cmax;
          tav_query_parse_latency (q, &clive, &cmin, &cmax);
          // Only live children shape the answer. Example: live children with min/max of 20 ms/100
          // ms and 40 ms/none give min 40 ms and max 100 ms. A non-live child makes the query
          // succeed without changing the values.
          if (clive) {
            live = TRUE;
            min = MAX (min, cmin);
            if (cmax != TAV_CLOCK_TIME_NONE)
              max = max == TAV_CLOCK_TIME_NONE ? cmax : MIN (max, cmax);
          }
          result = TRUE;
        }
        tav_query_unref (q);
      }
      if (result)
        tav_query_set_latency (query, live, min, max);
      break;
    }
    default:
      // Other queries go to the first sink that answers.
      for (GList *l = sinks; l && !result; l = l->next)
        result = tav_element_query (TAV_ELEMENT (l->data), query);
      break;
  }
  g_list_free_full (sinks, g_object_unref);
  return result;
}

// Sets the bin's own clock, then each direct child's. Nested bins pass it on through their own
// set_clock. Always answers TRUE.
static gboolean bin_set_clock (TavElement *element, TavClock *clock)
{
  TAV_ELEMENT_CLASS (bin_parent_class)->set_clock (element, clock);
  GList *children = tav_bin_list_elements (TAV_BIN (element));
  for (GList *l = children; l; l = l->next)
    tav_element_set_clock (TAV_ELEMENT (l->data), clock);
  g_list_free_full (children, g_object_unref);
  return TRUE;
}

gboolean tav_bin_recalculate_latency (TavBin *bin)
{
  g_return_val_if_fail (TAV_IS_BIN (bin), FALSE);
  TavQuery *q = tav_query_new_latency ();
  gboolean ok = tav_element_query (TAV_ELEMENT (bin), q);
  if (ok) {
    gboolean live;
    TavClockTime min, max;
    tav_query_parse_latency (q, &live, &min, &max);
    // The minimum counts only when live; otherwise the latency is 0. A latency configured on the
    // pipeline replaces either.
    TavClockTime latency = live ? min : 0;
    if (TAV_IS_PIPELINE (bin)) {
      TavClockTime configured = tav_pipeline_get_latency (TAV_PIPELINE (bin));
      if (configured != TAV_CLOCK_TIME_NONE)
        latency = configured;
    }
    TAV_CAT_DEBUG_OBJECT (tav_cat_core, bin, "latency %" TAV_TIME_FORMAT, TAV_TIME_ARGS (latency));
    tav_element_send_event (TAV_ELEMENT (bin), tav_event_new_latency (latency));
  }
  tav_query_unref (q);
  // Reports whether the latency query succeeded. No event is sent when it fails.
  return ok;
}
