// TavPad: links, activation, data flow, events and queries.
#include "pad_private.h"

#include <algorithm>

using namespace tav::pads;

namespace {

// Data of the pad function running on this thread, returned by tav_pad_get_function_user_data. It
// is set before chain, event, query and link functions are called.
thread_local gpointer current_user_data = nullptr;

// Called with the pad's lock held, which it releases: takes the pad's
// function from @slot, its data and a reference to the parent under the
// lock, then runs @call (func, parent) unlocked, so that neither the parent
// nor the function's data can go away while it runs.
template <typename F, typename Call>
static auto call_unlocked (TavPad *pad, const Func<F> &slot, Call &&call)
{
  // Function and data are read together under the lock, so a concurrent setter cannot pair an old
  // function with new data.
  F func = slot.func;
  gpointer data = slot.data;
  TavObject *parent = TAV_OBJECT_PARENT (pad);
  if (parent)
    g_object_ref (parent);
  TAV_OBJECT_UNLOCK (pad);
  current_user_data = data;
  // The parent reference is dropped only after the call returns, and no pad lock is held during
  // the call.
  auto result = call (func, parent);
  if (parent)
    g_object_unref (parent);
  return result;
}

} // namespace

enum { PAD_PROP_0, PAD_PROP_DIRECTION, PAD_PROP_TEMPLATE };
enum { SIGNAL_LINKED, SIGNAL_UNLINKED, N_PAD_SIGNALS };
static guint pad_signals[N_PAD_SIGNALS];

G_DEFINE_TYPE (TavPad, tav_pad, TAV_TYPE_OBJECT)

static void clear_sticky (PadPriv *p)
{
  // Drops the pad's reference to each stored sticky event and empties the list.
  for (TavEvent *e : p->sticky)
    tav_event_unref (e);
  p->sticky.clear ();
}

static void tav_pad_dispose (GObject *object)
{
  TavPad *pad = TAV_PAD (object);
  // A disposed pad unlinks from its peer first. The pads are passed in source-then-sink order,
  // since unlink matches only that order.
  TavPad *peer = tav_pad_get_peer (pad);
  if (peer) {
    if (pad->direction == TAV_PAD_SRC)
      tav_pad_unlink (pad, peer);
    else
      tav_pad_unlink (peer, pad);
    g_object_unref (peer);
  }
  tav_pad_stop_task (pad);
  G_OBJECT_CLASS (tav_pad_parent_class)->dispose (object);
}

static void tav_pad_finalize (GObject *object)
{
  TavPad *pad = TAV_PAD (object);
  PadPriv *p = priv (pad);
  clear_sticky (p);
  // Each probe's destroy notify runs on its data when the pad is finalized.
  for (Probe &pr : p->probes)
    if (pr.destroy)
      pr.destroy (pr.data);
  g_cond_clear (&p->probe_cond);
  if (pad->padtemplate)
    g_object_unref (pad->padtemplate);
  delete p;
  G_OBJECT_CLASS (tav_pad_parent_class)->finalize (object);
}

static void tav_pad_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavPad *pad = TAV_PAD (object);
  switch (prop_id) {
    case PAD_PROP_DIRECTION:
      pad->direction = (TavPadDirection) g_value_get_enum (value);
      break;
    case PAD_PROP_TEMPLATE: {
      auto *templ = (TavPadTemplate *) g_value_get_object (value);
      if (templ) {
        // A floating template is sunk; the pad keeps a reference, dropped in finalize.
        pad->padtemplate = (TavPadTemplate *) g_object_ref_sink (templ);
      }
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_pad_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavPad *pad = TAV_PAD (object);
  switch (prop_id) {
    case PAD_PROP_DIRECTION:
      g_value_set_enum (value, pad->direction);
      break;
    case PAD_PROP_TEMPLATE:
      g_value_set_object (value, pad->padtemplate);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_pad_class_init (TavPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_pad_dispose;
  gobject_class->finalize = tav_pad_finalize;
  gobject_class->set_property = tav_pad_set_property;
  gobject_class->get_property = tav_pad_get_property;
  // In path strings a pad's name follows its parent's after ".", as in "/a.p".
  TAV_OBJECT_CLASS (klass)->path_string_separator = ".";

  g_object_class_install_property (gobject_class, PAD_PROP_DIRECTION,
      g_param_spec_enum ("direction", "Direction", "The direction of the pad", TAV_TYPE_PAD_DIRECTION, TAV_PAD_UNKNOWN,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PAD_PROP_TEMPLATE,
      g_param_spec_object ("template", "Template", "The template of the pad", TAV_TYPE_PAD_TEMPLATE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));

  pad_signals[SIGNAL_LINKED] = g_signal_new ("linked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TavPadClass, linked), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PAD);
  pad_signals[SIGNAL_UNLINKED] = g_signal_new ("unlinked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TavPadClass, unlinked), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PAD);
}

static void tav_pad_init (TavPad *pad)
{
  auto *p = new PadPriv ();
  g_cond_init (&p->probe_cond);
  pad->_tav_priv = p;
  // Inactive pads refuse data until their element activates them.
  TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_FLUSHING);
}

TavPad *tav_pad_new (const gchar *name, TavPadDirection direction)
{
  return (TavPad *) g_object_new (TAV_TYPE_PAD, "name", name, "direction", direction, NULL);
}

static gchar *name_from_template (TavPadTemplate *templ, const gchar *name)
{
  if (name)
    return g_strdup (name);
  // A template name without '%' is used as it is. A pattern name gives NULL, so TavObject derives
  // a name such as "pad0" from the type name.
  if (!strchr (templ->name_template, '%'))
    return g_strdup (templ->name_template);
  return NULL;
}

TavPad *tav_pad_new_from_template (TavPadTemplate *templ, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_PAD_TEMPLATE (templ), NULL);
  gchar *n = name_from_template (templ, name);
  // The template's pad_type is used only if it is a TavPad subtype; otherwise a plain TavPad is
  // made.
  GType type = templ->pad_type && g_type_is_a (templ->pad_type, TAV_TYPE_PAD) ? templ->pad_type : TAV_TYPE_PAD;
  auto *pad = (TavPad *) g_object_new (type, "name", n, "direction", templ->direction, "template", templ, NULL);
  g_free (n);
  return pad;
}

TavPad *tav_pad_new_from_static_template (TavStaticPadTemplate *templ, const gchar *name)
{
  TavPadTemplate *t = tav_static_pad_template_get (templ);
  // Sunk and held only for this call, since the pad takes its own reference through its template
  // property.
  g_object_ref_sink (t);
  TavPad *pad = tav_pad_new_from_template (t, name);
  g_object_unref (t);
  return pad;
}

TavPadDirection tav_pad_get_direction (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), TAV_PAD_UNKNOWN);
  return pad->direction;
}

TavElement *tav_pad_get_parent_element (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (pad));
  // A parent that is not an element (such as a pad parenting a proxy's internal pad) gives NULL,
  // after releasing the reference get_parent took.
  if (parent && !TAV_IS_ELEMENT (parent)) {
    g_object_unref (parent);
    return NULL;
  }
  return (TavElement *) parent;
}

TavPadTemplate *tav_pad_get_pad_template (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  // Returns a new reference, or NULL for a pad made without a template.
  return pad->padtemplate ? (TavPadTemplate *) g_object_ref (pad->padtemplate) : NULL;
}

void tav_pad_set_element_private (TavPad *pad, gpointer p) { pad->element_private = p; }
gpointer tav_pad_get_element_private (TavPad *pad) { return pad->element_private; }

// Each setter replaces one of the pad's functions together with its data and destroy notify. The
// data reaches the function only through tav_pad_get_function_user_data.
void tav_pad_set_chain_function_full (TavPad *pad, TavPadChainFunction f, gpointer d, GDestroyNotify n) { priv (pad)->chain.set (f, d, n); }
void tav_pad_set_event_function_full (TavPad *pad, TavPadEventFunction f, gpointer d, GDestroyNotify n) { priv (pad)->event.set (f, d, n); }
void tav_pad_set_query_function_full (TavPad *pad, TavPadQueryFunction f, gpointer d, GDestroyNotify n) { priv (pad)->query.set (f, d, n); }
void tav_pad_set_link_function_full (TavPad *pad, TavPadLinkFunction f, gpointer d, GDestroyNotify n) { priv (pad)->link.set (f, d, n); }
void tav_pad_set_unlink_function_full (TavPad *pad, TavPadUnlinkFunction f, gpointer d, GDestroyNotify n) { priv (pad)->unlink.set (f, d, n); }
// Ignores its argument and returns the data of whichever pad function is running on the calling
// thread, so it only has meaning inside one.
gpointer tav_pad_get_function_user_data (TavPad *) { return current_user_data; }

TavPad *tav_pad_get_peer (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  TAV_OBJECT_LOCK (pad);
  // Returns a new reference, so the peer outlives a concurrent unlink for as long as the caller
  // holds it.
  TavPad *peer = priv (pad)->peer;
  if (peer)
    g_object_ref (peer);
  TAV_OBJECT_UNLOCK (pad);
  return peer;
}

gboolean tav_pad_is_linked (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  TAV_OBJECT_LOCK (pad);
  gboolean linked = priv (pad)->peer != NULL;
  TAV_OBJECT_UNLOCK (pad);
  return linked;
}

static bool is_internal_proxy (TavPad *pad)
{
  // A pad parented by another pad is a proxy's internal pad; links involving one skip the
  // hierarchy check.
  TavObject *parent = TAV_OBJECT_PARENT (pad);
  return parent && TAV_IS_PAD (parent);
}

static TavPadLinkReturn link_check (TavPad *srcpad, TavPad *sinkpad, bool check_caps)
{
  if (srcpad->direction != TAV_PAD_SRC || sinkpad->direction != TAV_PAD_SINK)
    return TAV_PAD_LINK_WRONG_DIRECTION;
  // Both elements must have the same parent: two elements in one bin can link, but an element in a
  // bin and one at top level cannot. Pads with no element both give NULL and pass.
  if (!is_internal_proxy (srcpad) && !is_internal_proxy (sinkpad)) {
    TavElement *se = tav_pad_get_parent_element (srcpad), *de = tav_pad_get_parent_element (sinkpad);
    TavObject *sp = se ? tav_object_get_parent (TAV_OBJECT (se)) : NULL;
    TavObject *dp = de ? tav_object_get_parent (TAV_OBJECT (de)) : NULL;
    bool ok = sp == dp;
    if (se) g_object_unref (se);
    if (de) g_object_unref (de);
    if (sp) g_object_unref (sp);
    if (dp) g_object_unref (dp);
    if (!ok)
      return TAV_PAD_LINK_WRONG_HIERARCHY;
  }
  // The pads are locked one at a time, so this answer can be outdated. tav_pad_link checks again
  // with both locks held.
  TAV_OBJECT_LOCK (srcpad);
  bool linked = priv (srcpad)->peer != NULL;
  TAV_OBJECT_UNLOCK (srcpad);
  TAV_OBJECT_LOCK (sinkpad);
  linked = linked || priv (sinkpad)->peer != NULL;
  TAV_OBJECT_UNLOCK (sinkpad);
  if (linked)
    return TAV_PAD_LINK_WAS_LINKED;
  if (check_caps) {
    TavCaps *sc = tav_pad_query_caps (srcpad, NULL);
    TavCaps *dc = tav_pad_query_caps (sinkpad, NULL);
    // Only asks whether some format fits both pads; no format is chosen here.
    bool ok = tav_caps_can_intersect (sc, dc);
    tav_caps_unref (sc);
    tav_caps_unref (dc);
    if (!ok)
      return TAV_PAD_LINK_NOFORMAT;
  }
  return TAV_PAD_LINK_OK;
}

gboolean tav_pad_can_link (TavPad *srcpad, TavPad *sinkpad)
{
  g_return_val_if_fail (TAV_IS_PAD (srcpad) && TAV_IS_PAD (sinkpad), FALSE);
  // Runs the same checks as tav_pad_link, caps included, but calls no link function and changes
  // nothing.
  return link_check (srcpad, sinkpad, true) == TAV_PAD_LINK_OK;
}

TavPadLinkReturn tav_pad_link (TavPad *srcpad, TavPad *sinkpad)
{
  g_return_val_if_fail (TAV_IS_PAD (srcpad), TAV_PAD_LINK_REFUSED);
  g_return_val_if_fail (TAV_IS_PAD (sinkpad), TAV_PAD_LINK_REFUSED);
  TavPadLinkReturn ret = link_check (srcpad, sinkpad, true);
  if (ret == TAV_PAD_LINK_OK) {
    PadPriv *sp = priv (srcpad), *dp = priv (sinkpad);
    // The source's link function runs first, and the sink's only if the source agreed. Both run
    // with no pad lock held.
    if (sp->link.func) {
      current_user_data = sp->link.data;
      ret = sp->link.func (srcpad, TAV_OBJECT_PARENT (srcpad), sinkpad);
    }
    if (ret == TAV_PAD_LINK_OK && dp->link.func) {
      current_user_data = dp->link.data;
      ret = dp->link.func (sinkpad, TAV_OBJECT_PARENT (sinkpad), srcpad);
    }
  }
  if (ret == TAV_PAD_LINK_OK) {
    // Locked source then sink, the same order unlink uses.
    TAV_OBJECT_LOCK (srcpad);
    TAV_OBJECT_LOCK (sinkpad);
    // Rechecked under both locks: if another thread linked either pad since link_check, the link
    // is refused even though the link functions agreed.
    if (priv (srcpad)->peer || priv (sinkpad)->peer) {
      ret = TAV_PAD_LINK_WAS_LINKED;
    } else {
      priv (srcpad)->peer = sinkpad;
      priv (sinkpad)->peer = srcpad;
      // Events sent before the link reach the new peer ahead of the next data.
      if (!priv (srcpad)->sticky.empty ())
        priv (srcpad)->sticky_pending = true;
    }
    TAV_OBJECT_UNLOCK (sinkpad);
    TAV_OBJECT_UNLOCK (srcpad);
  }
  if (ret != TAV_PAD_LINK_OK) {
    TAV_CAT_INFO_OBJECT (tav_cat_pads, srcpad, "link to %s failed: %s", TAV_OBJECT_NAME (sinkpad), tav_pad_link_get_name (ret));
    return ret;
  }
  TAV_CAT_DEBUG_OBJECT (tav_cat_pads, srcpad, "linked to %s", TAV_OBJECT_NAME (sinkpad));
  // Both "linked" signals are emitted after the locks are released, first on the source, then on
  // the sink.
  g_signal_emit (srcpad, pad_signals[SIGNAL_LINKED], 0, sinkpad);
  g_signal_emit (sinkpad, pad_signals[SIGNAL_LINKED], 0, srcpad);
  return TAV_PAD_LINK_OK;
}

gboolean tav_pad_unlink (TavPad *srcpad, TavPad *sinkpad)
{
  g_return_val_if_fail (TAV_IS_PAD (srcpad) && TAV_IS_PAD (sinkpad), FALSE);
  TAV_OBJECT_LOCK (srcpad);
  TAV_OBJECT_LOCK (sinkpad);
  // Only a mutual link between exactly these two pads is broken. Pads linked elsewhere return
  // FALSE and keep their peers.
  bool linked = priv (srcpad)->peer == sinkpad && priv (sinkpad)->peer == srcpad;
  if (linked) {
    priv (srcpad)->peer = NULL;
    priv (sinkpad)->peer = NULL;
  }
  TAV_OBJECT_UNLOCK (sinkpad);
  TAV_OBJECT_UNLOCK (srcpad);
  if (!linked)
    return FALSE;
  // Unlink functions run after both peers are cleared and the locks released, so they already see
  // the pads unlinked.
  if (priv (srcpad)->unlink.func)
    priv (srcpad)->unlink.func (srcpad, TAV_OBJECT_PARENT (srcpad));
  if (priv (sinkpad)->unlink.func)
    priv (sinkpad)->unlink.func (sinkpad, TAV_OBJECT_PARENT (sinkpad));
  g_signal_emit (srcpad, pad_signals[SIGNAL_UNLINKED], 0, sinkpad);
  g_signal_emit (sinkpad, pad_signals[SIGNAL_UNLINKED], 0, srcpad);
  return TRUE;
}

gboolean tav_pad_set_active (TavPad *pad, gboolean active)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  PadPriv *p = priv (pad);
  TAV_OBJECT_LOCK (pad);
  // Activating clears FLUSHING and EOS so data can flow. Deactivating sets FLUSHING, drops stored
  // sticky events and any pending replay, and wakes threads waiting on probe_cond.
  p->active = active;
  if (active) {
    TAV_OBJECT_FLAG_UNSET (pad, TAV_PAD_FLAG_FLUSHING | TAV_PAD_FLAG_EOS);
  } else {
    TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_FLUSHING);
    TAV_OBJECT_FLAG_UNSET (pad, TAV_PAD_FLAG_EOS);
    clear_sticky (p);
    p->sticky_pending = false;
    g_cond_broadcast (&p->probe_cond);
  }
  p->last_flow = active ? TAV_FLOW_OK : TAV_FLOW_FLUSHING;
  // The internal pad gets the same state. Its reference is taken under this lock, and the
  // recursive call is made after unlocking.
  TavPad *internal = p->internal ? (TavPad *) g_object_ref (p->internal) : NULL;
  TAV_OBJECT_UNLOCK (pad);
  if (internal) {
    tav_pad_set_active (internal, active);
    g_object_unref (internal);
  }
  return TRUE;
}

gboolean tav_pad_is_active (TavPad *pad)
{
  TAV_OBJECT_LOCK (pad);
  gboolean a = priv (pad)->active;
  TAV_OBJECT_UNLOCK (pad);
  return a;
}

TavFlowReturn tav_pad_get_last_flow_return (TavPad *pad) { return (TavFlowReturn) priv (pad)->last_flow.load (); }

/* ---- data flow ---- */

static gboolean send_pending_sticky (TavPad *pad);

// Delivers a buffer to a sink pad. It is refused on FLUSHING or EOS, then passed to probes, then
// to the chain function. On every path the buffer is released or handed to a probe or the chain
// function.
static TavFlowReturn chain_data (TavPad *pad, TavBuffer *buffer)
{
  PadPriv *p = priv (pad);
  TAV_OBJECT_LOCK (pad);
  // FLUSHING is tested before EOS, so a pad that is both reports TAV_FLOW_FLUSHING.
  if (G_UNLIKELY (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_FLUSHING)) {
    p->last_flow = TAV_FLOW_FLUSHING;
    TAV_OBJECT_UNLOCK (pad);
    tav_buffer_unref (buffer);
    return TAV_FLOW_FLUSHING;
  }
  if (G_UNLIKELY (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_EOS)) {
    p->last_flow = TAV_FLOW_EOS;
    TAV_OBJECT_UNLOCK (pad);
    tav_buffer_unref (buffer);
    return TAV_FLOW_EOS;
  }
  if (G_UNLIKELY (!p->probes.empty ())) {
    gpointer data = buffer;
    // run_probes runs with the pad lock held and may replace or drop the buffer through data.
    ProbeResult r = run_probes (pad, TAV_PAD_PROBE_TYPE_BUFFER, &data);
    buffer = (TavBuffer *) data;
    if (r != ProbeResult::PASS) {
      TAV_OBJECT_UNLOCK (pad);
      if (r != ProbeResult::HANDLED && buffer)
        tav_buffer_unref (buffer);
      // A buffer stopped by a probe reports OK, so upstream keeps streaming; only a FLUSHING
      // result turns into TAV_FLOW_FLUSHING.
      return r == ProbeResult::FLUSHING ? TAV_FLOW_FLUSHING : TAV_FLOW_OK;
    }
  }
  // call_unlocked releases the lock taken above, so the chain function runs with no pad lock held.
  return call_unlocked (pad, p->chain, [&] (TavPadChainFunction chain, TavObject *parent) {
    if (G_UNLIKELY (chain == NULL)) {
      tav_buffer_unref (buffer);
      // A sink pad with no chain function drops the buffer and returns TAV_FLOW_NOT_SUPPORTED.
      return TAV_FLOW_NOT_SUPPORTED;
    }
    return chain (pad, parent, buffer);
  });
}

bool tav::pad_has_chain_function (TavPad *pad)
{
  TAV_OBJECT_LOCK (pad);
  bool has = priv (pad)->chain.func != NULL;
  TAV_OBJECT_UNLOCK (pad);
  return has;
}

TavFlowReturn tav_pad_chain (TavPad *pad, TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && pad->direction == TAV_PAD_SINK, TAV_FLOW_ERROR);
  return chain_data (pad, buffer);
}

TavFlowReturn tav_pad_push (TavPad *pad, TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && pad->direction == TAV_PAD_SRC, TAV_FLOW_ERROR);
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), TAV_FLOW_ERROR);
  PadPriv *p = priv (pad);
  TAV_OBJECT_LOCK (pad);
  if (G_UNLIKELY (TAV_OBJECT_FLAGS (pad) & (TAV_PAD_FLAG_FLUSHING | TAV_PAD_FLAG_EOS))) {
    TavFlowReturn r = (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_FLUSHING) ? TAV_FLOW_FLUSHING : TAV_FLOW_EOS;
    /* Recorded so that a buffer pushed after the pad's own end of stream shows. */
    p->last_flow = r;
    TAV_OBJECT_UNLOCK (pad);
    tav_buffer_unref (buffer);
    return r;
  }
  // Stored sticky events reach the peer ahead of this buffer. The lock is dropped because sending
  // them runs the peer's event handling.
  if (G_UNLIKELY (p->sticky_pending)) {
    TAV_OBJECT_UNLOCK (pad);
    send_pending_sticky (pad);
    TAV_OBJECT_LOCK (pad);
  }
  // Push-side probes see the BUFFER and PUSH types together; the receiving pad's probes run again
  // in chain_data.
  if (G_UNLIKELY (!p->probes.empty ())) {
    gpointer data = buffer;
    ProbeResult r = run_probes (pad, TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_PUSH, &data);
    buffer = (TavBuffer *) data;
    if (r != ProbeResult::PASS) {
      TAV_OBJECT_UNLOCK (pad);
      if (r != ProbeResult::HANDLED && buffer)
        tav_buffer_unref (buffer);
      return r == ProbeResult::FLUSHING ? TAV_FLOW_FLUSHING : TAV_FLOW_OK;
    }
  }
  TavPad *peer = p->peer;
  if (G_UNLIKELY (peer == NULL)) {
    p->last_flow = TAV_FLOW_NOT_LINKED;
    TAV_OBJECT_UNLOCK (pad);
    tav_buffer_unref (buffer);
    return TAV_FLOW_NOT_LINKED;
  }
  g_object_ref (peer);
  // Incremented under the lock before the unlocked call and paired with data_passed after it;
  // serialized events do the same.
  p->in_flight++;
  TAV_OBJECT_UNLOCK (pad);
  // The peer is referenced so an unlink during the call cannot free it. The result comes from the
  // peer's own state and chain function.
  TavFlowReturn ret = chain_data (peer, buffer);
  data_passed (pad);
  g_object_unref (peer);
  // Only failures are written back; a TAV_FLOW_OK leaves last_flow as it was.
  if (G_UNLIKELY (ret != TAV_FLOW_OK)) {
    TAV_OBJECT_LOCK (pad);
    p->last_flow = ret;
    TAV_OBJECT_UNLOCK (pad);
  }
  return ret;
}

// Stores a sticky event in the pad's list (replacing one of its type).
static void store_sticky (PadPriv *p, TavEvent *event)
{
  // The list stays sorted by event type with at most one event per type. Storing a second event of
  // a stored type replaces the first in place.
  TavEventType type = TAV_EVENT_TYPE (event);
  for (auto &e : p->sticky)
    if (TAV_EVENT_TYPE (e) == type) {
      tav_event_replace (&e, event);
      return;
    }
  auto it = p->sticky.begin ();
  while (it != p->sticky.end () && TAV_EVENT_TYPE (*it) < type)
    ++it;
  // The list keeps its own reference; the caller's reference is untouched.
  p->sticky.insert (it, tav_event_ref (event));
}

static void remove_sticky (PadPriv *p, TavEventType type)
{
  // Removes the stored event of that type, if there is one; otherwise nothing happens.
  for (auto it = p->sticky.begin (); it != p->sticky.end (); ++it)
    if (TAV_EVENT_TYPE (*it) == type) {
      tav_event_unref (*it);
      p->sticky.erase (it);
      return;
    }
}

// Runs a pad's event function, with the flushing and sticky bookkeeping of the receiving side.
static gboolean receive_event (TavPad *pad, TavEvent *event)
{
  PadPriv *p = priv (pad);
  TavEventType type = TAV_EVENT_TYPE (event);
  // Only sink pads get flush, EOS and sticky handling here. An event arriving at a source pad is
  // travelling upstream, so that part is skipped.
  bool downstream_on_sink = pad->direction == TAV_PAD_SINK;
  TAV_OBJECT_LOCK (pad);
  if (downstream_on_sink) {
    if (type == TAV_EVENT_FLUSH_START) {
      // FLUSH_START makes the pad refuse data and wakes threads waiting on probe_cond.
      TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_FLUSHING);
      g_cond_broadcast (&p->probe_cond);
    } else if (type == TAV_EVENT_FLUSH_STOP) {
      // A deactivated pad stays flushing: its element stopped, and must
      // not start streaming again on a late flush.
      if (!p->active) {
        TAV_OBJECT_UNLOCK (pad);
        tav_event_unref (event);
        return FALSE;
      }
      // FLUSH_STOP lets data in again and forgets the end of stream. Stored EOS and SEGMENT events
      // go, while other stored sticky events stay.
      TAV_OBJECT_FLAG_UNSET (pad, TAV_PAD_FLAG_FLUSHING);
      TAV_OBJECT_FLAG_UNSET (pad, TAV_PAD_FLAG_EOS);
      p->last_flow = TAV_FLOW_OK;
      remove_sticky (p, TAV_EVENT_EOS);
      remove_sticky (p, TAV_EVENT_SEGMENT);
    } else if (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_FLUSHING) {
      // While flushing, every event other than the two flush events is dropped and FALSE returned.
      TAV_OBJECT_UNLOCK (pad);
      tav_event_unref (event);
      return FALSE;
    } else if (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_EOS && tav_event_type_is_serialized (type)) {
      // After EOS, serialized events are dropped until a FLUSH_STOP; non-serialized ones still
      // pass.
      TAV_OBJECT_UNLOCK (pad);
      tav_event_unref (event);
      return FALSE;
    }
    // Stored before probes and the event function run, so tav_pad_get_sticky_event sees it even if
    // they drop it.
    if (tav_event_type_is_sticky (type))
      store_sticky (p, event);
    if (type == TAV_EVENT_EOS)
      TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_EOS);
  }
  if (!p->probes.empty ()) {
    gpointer data = event;
    guint ptype = downstream_on_sink ? TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM : TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM;
    // Flush events also carry the EVENT_FLUSH probe type.
    if (type == TAV_EVENT_FLUSH_START || type == TAV_EVENT_FLUSH_STOP)
      ptype |= TAV_PAD_PROBE_TYPE_EVENT_FLUSH;
    ProbeResult r = run_probes (pad, ptype, &data);
    event = (TavEvent *) data;
    if (r != ProbeResult::PASS) {
      TAV_OBJECT_UNLOCK (pad);
      if (r != ProbeResult::HANDLED && event)
        tav_event_unref (event);
      // An event stopped by a probe counts as success unless the probe reports flushing.
      return r != ProbeResult::FLUSHING;
    }
  }
  return call_unlocked (pad, p->event, [&] (TavPadEventFunction func, TavObject *parent) {
    // Without an event function, the default forwards the event to the element's pads on the other
    // side.
    return func ? func (pad, parent, event) : tav_pad_event_default (pad, parent, event);
  });
}

gboolean tav_pad_send_event (TavPad *pad, TavEvent *event)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && TAV_IS_EVENT (event), FALSE);
  // Unlike push_event, delivers the event to this pad itself; sink-side handling applies when the
  // pad is a sink.
  return receive_event (pad, event);
}

// A sticky event that met a flushing peer (an element still starting, say)
// goes again ahead of the next data, as it would to a peer linked later.
static void keep_sticky_for_flushing_peer (TavPad *pad, TavPad *peer)
{
  TAV_OBJECT_LOCK (peer);
  bool flushing = TAV_OBJECT_FLAGS (peer) & TAV_PAD_FLAG_FLUSHING;
  TAV_OBJECT_UNLOCK (peer);
  if (!flushing)
    return;
  TAV_OBJECT_LOCK (pad);
  // Marked pending only if the pad still has sticky events and the same peer, so a relink or
  // deactivation in between is not undone.
  if (!priv (pad)->sticky.empty () && priv (pad)->peer == peer)
    priv (pad)->sticky_pending = true;
  TAV_OBJECT_UNLOCK (pad);
}

static gboolean send_pending_sticky (TavPad *pad)
{
  PadPriv *p = priv (pad);
  std::vector<TavEvent *> events;
  TAV_OBJECT_LOCK (pad);
  // References are taken and the flag cleared under the lock, so each pending batch goes out once,
  // in type order.
  if (p->sticky_pending) {
    p->sticky_pending = false;
    for (TavEvent *e : p->sticky)
      events.push_back (tav_event_ref (e));
  }
  TavPad *peer = p->peer ? (TavPad *) g_object_ref (p->peer) : NULL;
  TAV_OBJECT_UNLOCK (pad);
  gboolean ok = TRUE;
  for (TavEvent *e : events) {
    // ok stays TRUE only if every event is accepted. With no peer the events are released and TRUE
    // is returned.
    if (peer)
      ok &= receive_event (peer, e);
    else
      tav_event_unref (e);
  }
  if (peer) {
    // A refused batch is marked pending again only if the peer is flushing.
    if (!ok)
      keep_sticky_for_flushing_peer (pad, peer);
    g_object_unref (peer);
  }
  return ok;
}

gboolean tav_pad_push_event (TavPad *pad, TavEvent *event)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && TAV_IS_EVENT (event), FALSE);
  PadPriv *p = priv (pad);
  TavEventType type = TAV_EVENT_TYPE (event);
  if (pad->direction == TAV_PAD_SRC) {
    TAV_OBJECT_LOCK (pad);
    // On a source pad, FLUSH_STOP clears EOS and the stored EOS and SEGMENT, but FLUSHING is left
    // to activation. Serialized events are refused while flushing.
    if (type == TAV_EVENT_FLUSH_STOP) {
      TAV_OBJECT_FLAG_UNSET (pad, TAV_PAD_FLAG_EOS);
      p->last_flow = TAV_FLOW_OK;
      remove_sticky (p, TAV_EVENT_EOS);
      remove_sticky (p, TAV_EVENT_SEGMENT);
    } else if (tav_event_type_is_serialized (type) && (TAV_OBJECT_FLAGS (pad) & TAV_PAD_FLAG_FLUSHING)) {
      TAV_OBJECT_UNLOCK (pad);
      tav_event_unref (event);
      return FALSE;
    }
    bool sticky = tav_event_type_is_sticky (type);
    if (sticky) {
      // Sticky events are stored before probes run and even without a peer, so they can be
      // replayed later.
      store_sticky (p, event);
      if (type == TAV_EVENT_EOS)
        TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_EOS);
    }
    if (!p->probes.empty ()) {
      gpointer data = event;
      ProbeResult r = run_probes (pad, TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TAV_PAD_PROBE_TYPE_PUSH, &data);
      event = (TavEvent *) data;
      if (r != ProbeResult::PASS) {
        TAV_OBJECT_UNLOCK (pad);
        if (r != ProbeResult::HANDLED && event)
          tav_event_unref (event);
        return r != ProbeResult::FLUSHING;
      }
    }
    TavPad *peer = p->peer;
    // For example, a CAPS event pushed on an unlinked pad returns TRUE and reaches the peer once
    // tav_pad_link marks the store pending.
    if (peer == NULL) {
      TAV_OBJECT_UNLOCK (pad);
      tav_event_unref (event);
      // Sticky events wait on the pad for a peer.
      return sticky;
    }
    if (sticky && p->sticky_pending) {
      // The stored copy goes out with the others, in order.
      TAV_OBJECT_UNLOCK (pad);
      tav_event_unref (event);
      // The result covers all stored events, this one included.
      return send_pending_sticky (pad);
    }
    g_object_ref (peer);
    // Read under the lock: deactivating the pad clears it from another thread.
    bool pending = p->sticky_pending;
    // Only serialized events count in in_flight and send pending sticky events first, keeping them
    // in order with the data.
    bool serialized = tav_event_type_is_serialized (type);
    if (serialized)
      p->in_flight++;
    TAV_OBJECT_UNLOCK (pad);
    if (pending && serialized)
      send_pending_sticky (pad);
    gboolean ok = receive_event (peer, event);
    if (serialized)
      data_passed (pad);
    // A sticky event refused by a flushing peer is kept for the next push.
    if (!ok && sticky)
      keep_sticky_for_flushing_peer (pad, peer);
    g_object_unref (peer);
    return ok;
  }
  // Upstream from a sink pad.
  TavPad *peer = tav_pad_get_peer (pad);
  if (!peer) {
    tav_event_unref (event);
    return FALSE;
  }
  // An upstream event goes to the peer source pad, where receive_event skips the sink-side
  // handling.
  gboolean ok = receive_event (peer, event);
  g_object_unref (peer);
  return ok;
}

static GList *other_side (TavPad *pad)
{
  TavElement *element = tav_pad_get_parent_element (pad);
  if (!element)
    return NULL;
  // A sink pad's other side is its element's source pads, and the reverse. A pad with no element
  // gets NULL.
  GList *pads = pad->direction == TAV_PAD_SINK ? tav_element_list_src_pads (element) : tav_element_list_sink_pads (element);
  g_object_unref (element);
  return pads;
}

gboolean tav_pad_forward (TavPad *pad, gboolean (*forward) (TavPad *pad, gpointer user_data), gpointer user_data)
{
  GList *pads = other_side (pad);
  gboolean done = FALSE;
  // Stops at the first pad for which forward returns TRUE, and returns whether any did.
  for (GList *l = pads; l && !done; l = l->next)
    done = forward ((TavPad *) l->data, user_data);
  g_list_free_full (pads, g_object_unref);
  return done;
}

gboolean tav_pad_event_default (TavPad *pad, TavObject *, TavEvent *event)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  GList *pads = other_side (pad);
  // With no pads to forward to, the event counts as handled. Otherwise it succeeds if any push
  // succeeds.
  gboolean result = pads == NULL;
  if (pads == NULL && TAV_EVENT_TYPE (event) == TAV_EVENT_EOS)
    result = TRUE;
  // Each push consumes a reference of its own; the caller's reference is released after the loop.
  for (GList *l = pads; l; l = l->next)
    result |= tav_pad_push_event ((TavPad *) l->data, tav_event_ref (event));
  g_list_free_full (pads, g_object_unref);
  tav_event_unref (event);
  return result;
}

// The pads this thread is answering a query on, with the query's type: a
// query that comes back to one of them went round a loop of links.
static thread_local std::vector<std::pair<TavPad *, TavQueryType>> queries_in_progress;

// Pushes on construction and pops on destruction, so the entry goes away on every return path of
// tav_pad_query.
struct QueryInProgress {
  QueryInProgress (TavPad *pad, TavQueryType type) { queries_in_progress.emplace_back (pad, type); }
  ~QueryInProgress () { queries_in_progress.pop_back (); }
  static bool contains (TavPad *pad, TavQueryType type)
  {
    // Pad and type must match together: a CAPS query on a pad answering ACCEPT_CAPS passes, but a
    // second CAPS query on it fails.
    return std::find (queries_in_progress.begin (), queries_in_progress.end (), std::make_pair (pad, type))
        != queries_in_progress.end ();
  }
};

gboolean tav_pad_query (TavPad *pad, TavQuery *query)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && TAV_IS_QUERY (query), FALSE);
  // For example, a CAPS query proxied through an element's pads that reaches this pad again
  // returns FALSE instead of recursing without end.
  if (QueryInProgress::contains (pad, TAV_QUERY_TYPE (query))) {
    TAV_CAT_WARNING_OBJECT (tav_cat_pads, pad, "%s query came back round a loop of links",
        tav_query_type_get_name (TAV_QUERY_TYPE (query)));
    return FALSE;
  }
  QueryInProgress in_progress (pad, TAV_QUERY_TYPE (query));
  PadPriv *p = priv (pad);
  TAV_OBJECT_LOCK (pad);
  if (!p->probes.empty ()) {
    gpointer data = query;
    guint ptype = pad->direction == TAV_PAD_SRC ? TAV_PAD_PROBE_TYPE_QUERY_UPSTREAM : TAV_PAD_PROBE_TYPE_QUERY_DOWNSTREAM;
    ProbeResult r = run_probes (pad, ptype, &data);
    if (r != ProbeResult::PASS) {
      TAV_OBJECT_UNLOCK (pad);
      // A probe that handled the query answers TRUE; any other stop answers FALSE.
      return r == ProbeResult::HANDLED;
    }
  }
  return call_unlocked (pad, p->query, [&] (TavPadQueryFunction func, TavObject *parent) {
    return func ? func (pad, parent, query) : tav_pad_query_default (pad, parent, query);
  });
}

gboolean tav_pad_peer_query (TavPad *pad, TavQuery *query)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  TavPad *peer = tav_pad_get_peer (pad);
  if (!peer)
    return FALSE;
  gboolean result = tav_pad_query (peer, query);
  g_object_unref (peer);
  return result;
}

TavCaps *tav_pad_get_pad_template_caps (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  // The template's caps get a new reference; a pad without a template gives any caps.
  if (pad->padtemplate)
    return tav_caps_ref (pad->padtemplate->caps);
  return tav_caps_new_any ();
}

// Consumes caps and returns its intersection with filter, or caps itself when there is no filter.
static TavCaps *filtered (TavCaps *caps, TavCaps *filter)
{
  if (!filter)
    return caps;
  TavCaps *r = tav_caps_intersect (filter, caps);
  tav_caps_unref (caps);
  return r;
}

gboolean tav_pad_query_default (TavPad *pad, TavObject *, TavQuery *query)
{
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_CAPS: {
      TavCaps *filter = NULL;
      tav_query_parse_caps (query, &filter);
      TavCaps *result = tav_pad_get_pad_template_caps (pad);
      // With PROXY_CAPS, the template caps are narrowed by what each peer on the other side
      // allows, each asked with the same filter.
      if (TAV_OBJECT_FLAG_IS_SET (pad, TAV_PAD_FLAG_PROXY_CAPS)) {
        GList *pads = other_side (pad);
        for (GList *l = pads; l; l = l->next) {
          TavCaps *peer = tav_pad_peer_query_caps ((TavPad *) l->data, filter);
          TavCaps *r = tav_caps_intersect (result, peer);
          tav_caps_unref (peer);
          tav_caps_unref (result);
          result = r;
        }
        g_list_free_full (pads, g_object_unref);
      }
      // The filter is applied again, since the template caps were not filtered.
      result = filtered (result, filter);
      tav_query_set_caps_result (query, result);
      tav_caps_unref (result);
      return TRUE;
    }
    case TAV_QUERY_ACCEPT_CAPS: {
      TavCaps *caps = NULL;
      tav_query_parse_accept_caps (query, &caps);
      // ACCEPT_CAPS is answered from this pad's own caps query: any overlap with the offered caps
      // counts as accepted.
      TavCaps *mine = tav_pad_query_caps (pad, NULL);
      tav_query_set_accept_caps_result (query, tav_caps_can_intersect (mine, caps));
      tav_caps_unref (mine);
      return TRUE;
    }
    default: {
      GList *pads = other_side (pad);
      gboolean result = FALSE;
      // Other queries go to the peers of the other side's pads, stopping at the first that
      // answers.
      for (GList *l = pads; l && !result; l = l->next)
        result = tav_pad_peer_query ((TavPad *) l->data, query);
      g_list_free_full (pads, g_object_unref);
      return result;
    }
  }
}

TavCaps *tav_pad_query_caps (TavPad *pad, TavCaps *filter)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  TavQuery *q = tav_query_new_caps (filter);
  TavCaps *result = NULL;
  // A failed query, or one with no result, falls back to the filtered template caps.
  if (tav_pad_query (pad, q)) {
    tav_query_parse_caps_result (q, &result);
    if (result)
      tav_caps_ref (result);
  }
  tav_query_unref (q);
  if (!result)
    result = filtered (tav_pad_get_pad_template_caps (pad), filter);
  return result;
}

TavCaps *tav_pad_peer_query_caps (TavPad *pad, TavCaps *filter)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  TavPad *peer = tav_pad_get_peer (pad);
  // An unlinked pad has no peer to narrow the caps, so it returns the filter, or any caps.
  if (!peer)
    return filter ? tav_caps_ref (filter) : tav_caps_new_any ();
  TavCaps *caps = tav_pad_query_caps (peer, filter);
  g_object_unref (peer);
  return caps;
}

TavCaps *tav_pad_get_current_caps (TavPad *pad)
{
  // Current caps are those of the stored CAPS sticky event; a pad without one returns NULL.
  TavEvent *e = tav_pad_get_sticky_event (pad, TAV_EVENT_CAPS, 0);
  if (!e)
    return NULL;
  TavCaps *caps = NULL;
  tav_event_parse_caps (e, &caps);
  tav_caps_ref (caps);
  tav_event_unref (e);
  return caps;
}

gboolean tav_pad_has_current_caps (TavPad *pad)
{
  TavCaps *caps = tav_pad_get_current_caps (pad);
  if (caps)
    tav_caps_unref (caps);
  return caps != NULL;
}

gboolean tav_pad_query_accept_caps (TavPad *pad, TavCaps *caps)
{
  TavQuery *q = tav_query_new_accept_caps (caps);
  gboolean result = FALSE;
  if (tav_pad_query (pad, q))
    tav_query_parse_accept_caps_result (q, &result);
  tav_query_unref (q);
  return result;
}

gboolean tav_pad_peer_query_accept_caps (TavPad *pad, TavCaps *caps)
{
  TavPad *peer = tav_pad_get_peer (pad);
  // With no peer to ask, any caps are accepted.
  if (!peer)
    return TRUE;
  gboolean r = tav_pad_query_accept_caps (peer, caps);
  g_object_unref (peer);
  return r;
}

TavEvent *tav_pad_get_sticky_event (TavPad *pad, TavEventType event_type, guint idx)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), NULL);
  TavEvent *result = NULL;
  TAV_OBJECT_LOCK (pad);
  for (TavEvent *e : priv (pad)->sticky)
    if (TAV_EVENT_TYPE (e) == event_type) {
      // idx picks among stored events of the type, but store_sticky keeps one per type, so only
      // idx 0 can match.
      if (idx-- == 0) {
        result = tav_event_ref (e);
        break;
      }
    }
  TAV_OBJECT_UNLOCK (pad);
  return result;
}
