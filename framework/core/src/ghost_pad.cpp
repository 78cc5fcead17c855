// TavProxyPad and TavGhostPad: a bin's pad standing for a pad of a child.
#include "pad_private.h"

using namespace tav::pads;

// The proxy pad type adds no behaviour of its own; it serves as the type of a ghost pad's internal
// pad.
G_DEFINE_TYPE (TavProxyPad, tav_proxy_pad, TAV_TYPE_PAD)
static void tav_proxy_pad_class_init (TavProxyPadClass *) {}
static void tav_proxy_pad_init (TavProxyPad *) {}

G_DEFINE_TYPE (TavGhostPad, tav_ghost_pad, TAV_TYPE_PROXY_PAD)

static void tav_ghost_pad_dispose (GObject *object)
{
  TavPad *pad = TAV_PAD (object);
  PadPriv *p = priv (pad);
  // Clears the target before dropping the internal pad, because tav_ghost_pad_set_target can only
  // unlink through p->internal; p->internal is nulled before unparenting, so a second dispose
  // skips this step.
  tav_ghost_pad_set_target (TAV_GHOST_PAD (object), NULL);
  if (p->internal) {
    TavPad *internal = p->internal;
    p->internal = NULL;
    tav_object_unparent (TAV_OBJECT (internal));
  }
  G_OBJECT_CLASS (tav_ghost_pad_parent_class)->dispose (object);
}

static void tav_ghost_pad_class_init (TavGhostPadClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_ghost_pad_dispose;
}

static void tav_ghost_pad_init (TavGhostPad *) {}

// The internal pad's element_private points back at its ghost; ghost_new sets it without taking a
// reference.
static TavPad *ghost_of (TavPad *internal) { return (TavPad *) internal->element_private; }

// Buffers entering a sink ghost leave through its internal src pad towards the target.
static TavFlowReturn ghost_sink_chain (TavPad *pad, TavObject *, TavBuffer *buffer)
{
  return tav_pad_push (priv (pad)->internal, buffer);
}

// For a src ghost the target pushes into the internal sink pad, and this pushes the buffer on out
// of the ghost to its peer.
static TavFlowReturn internal_sink_chain (TavPad *pad, TavObject *, TavBuffer *buffer)
{
  return tav_pad_push (ghost_of (pad), buffer);
}

// Events cross in both directions: those arriving on the ghost go out through the internal pad,
// and those arriving on the internal pad go out through the ghost.
static gboolean ghost_event (TavPad *pad, TavObject *, TavEvent *event)
{
  return tav_pad_push_event (priv (pad)->internal, event);
}

static gboolean internal_event (TavPad *pad, TavObject *, TavEvent *event)
{
  return tav_pad_push_event (ghost_of (pad), event);
}

/* A query crosses to the other side's peer; a caps query nobody answers
 * there accepts anything, and so does an unlinked ghost asked whether it
 * accepts caps, so that an unlinked ghost never blocks negotiation. */
static gboolean query_across (TavPad *other_side, TavQuery *query)
{
  gboolean ok = tav_pad_peer_query (other_side, query);
  // The caps result is ANY, so the querier sees no restriction.
  if (!ok && TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS) {
    TavCaps *any = tav_caps_new_any ();
    tav_query_set_caps_result (query, any);
    tav_caps_unref (any);
    ok = TRUE;
  } else if (!ok && TAV_QUERY_TYPE (query) == TAV_QUERY_ACCEPT_CAPS && !tav_pad_is_linked (other_side)) {
    tav_query_set_accept_caps_result (query, TRUE);
    ok = TRUE;
  }
  return ok;
}

static gboolean ghost_query (TavPad *pad, TavObject *, TavQuery *query)
{
  return query_across (priv (pad)->internal, query);
}

static gboolean internal_query (TavPad *pad, TavObject *, TavQuery *query)
{
  return query_across (ghost_of (pad), query);
}

// The internal pad takes the opposite direction so that it can link to a target of the ghost's
// direction. It is parented to the ghost, which tav_proxy_pad_get_internal relies on. Only the pad
// that receives data gets a chain function: the ghost itself for sink, the internal pad for src.
// The internal pad's own internal stays NULL, which lets tav_proxy_pad_get_internal tell it apart
// from the ghost.
static TavPad *ghost_new (const gchar *name, TavPadDirection dir, TavPadTemplate *templ)
{
  auto *pad = (TavPad *) g_object_new (TAV_TYPE_GHOST_PAD, "name", name, "direction", dir, "template", templ, NULL);
  TavPadDirection idir = dir == TAV_PAD_SRC ? TAV_PAD_SINK : TAV_PAD_SRC;
  auto *internal = (TavPad *) g_object_new (TAV_TYPE_PROXY_PAD, "name", "proxypad", "direction", idir, NULL);
  internal->element_private = pad;
  tav_object_set_parent (TAV_OBJECT (internal), TAV_OBJECT (pad));
  priv (pad)->internal = internal;
  priv (internal)->internal = NULL;
  if (dir == TAV_PAD_SINK)
    tav_pad_set_chain_function (pad, ghost_sink_chain);
  else
    tav_pad_set_chain_function (internal, internal_sink_chain);
  tav_pad_set_event_function (pad, ghost_event);
  tav_pad_set_query_function (pad, ghost_query);
  tav_pad_set_event_function (internal, internal_event);
  tav_pad_set_query_function (internal, internal_query);
  return pad;
}

TavPad *tav_ghost_pad_new_no_target (const gchar *name, TavPadDirection dir)
{
  g_return_val_if_fail (dir != TAV_PAD_UNKNOWN, NULL);
  return ghost_new (name, dir, NULL);
}

TavPad *tav_ghost_pad_new_no_target_from_template (const gchar *name, TavPadTemplate *templ)
{
  g_return_val_if_fail (TAV_IS_PAD_TEMPLATE (templ), NULL);
  return ghost_new (name, templ->direction, templ);
}

// When the link fails, the new pad is sunk and released, and NULL is returned.
TavPad *tav_ghost_pad_new (const gchar *name, TavPad *target)
{
  g_return_val_if_fail (TAV_IS_PAD (target), NULL);
  TavPad *pad = ghost_new (name, target->direction, NULL);
  if (!tav_ghost_pad_set_target (TAV_GHOST_PAD (pad), target)) {
    g_object_ref_sink (pad);
    g_object_unref (pad);
    return NULL;
  }
  return pad;
}

TavPad *tav_ghost_pad_new_from_template (const gchar *name, TavPad *target, TavPadTemplate *templ)
{
  // The direction comes from the template, not from the target, so a target of the other direction
  // makes tav_ghost_pad_set_target fail.
  TavPad *pad = ghost_new (name, templ->direction, templ);
  if (!tav_ghost_pad_set_target (TAV_GHOST_PAD (pad), target)) {
    g_object_ref_sink (pad);
    g_object_unref (pad);
    return NULL;
  }
  return pad;
}

TavPad *tav_ghost_pad_get_target (TavGhostPad *gpad)
{
  g_return_val_if_fail (TAV_IS_GHOST_PAD (gpad), NULL);
  TavPad *pad = TAV_PAD (gpad);
  TAV_OBJECT_LOCK (pad);
  // Returns a new reference that the caller must release, or NULL when no target is set.
  TavPad *target = priv (pad)->target ? (TavPad *) g_object_ref (priv (pad)->target) : NULL;
  TAV_OBJECT_UNLOCK (pad);
  return target;
}

// Without an internal pad, only a NULL target succeeds. The old target is detached under the lock
// and unlinked outside it, so tav_ghost_pad_get_target stops returning it before the unlink
// begins. The old target is dropped even when the new one then fails, leaving the ghost with no
// target. A sink ghost links its internal src pad to the target; a src ghost links the target to
// its internal sink pad.
gboolean tav_ghost_pad_set_target (TavGhostPad *gpad, TavPad *newtarget)
{
  g_return_val_if_fail (TAV_IS_GHOST_PAD (gpad), FALSE);
  TavPad *pad = TAV_PAD (gpad);
  PadPriv *p = priv (pad);
  TavPad *internal = p->internal;
  if (!internal)
    return newtarget == NULL;
  TAV_OBJECT_LOCK (pad);
  TavPad *old = p->target;
  p->target = NULL;
  TAV_OBJECT_UNLOCK (pad);
  if (old) {
    if (pad->direction == TAV_PAD_SINK)
      tav_pad_unlink (internal, old);
    else
      tav_pad_unlink (old, internal);
    g_object_unref (old);
  }
  if (!newtarget)
    return TRUE;
  if (newtarget->direction != pad->direction)
    return FALSE;
  TavPadLinkReturn ret = pad->direction == TAV_PAD_SINK ? tav_pad_link (internal, newtarget) : tav_pad_link (newtarget, internal);
  if (ret != TAV_PAD_LINK_OK)
    return FALSE;
  TAV_OBJECT_LOCK (pad);
  p->target = (TavPad *) g_object_ref (newtarget);
  TAV_OBJECT_UNLOCK (pad);
  return TRUE;
}

// For a ghost pad, returns its internal pad. For an internal pad, whose own internal is NULL and
// whose parent is a pad, returns the ghost through element_private. The result carries a new
// reference.
TavProxyPad *tav_proxy_pad_get_internal (TavProxyPad *pad)
{
  g_return_val_if_fail (TAV_IS_PROXY_PAD (pad), NULL);
  TavPad *p = TAV_PAD (pad);
  TAV_OBJECT_LOCK (p);
  TavPad *internal = priv (p)->internal;
  // The internal pad's parent is its ghost pad.
  if (!internal && TAV_OBJECT_PARENT (p) && TAV_IS_PAD (TAV_OBJECT_PARENT (p)))
    internal = ghost_of (p);
  if (internal)
    g_object_ref (internal);
  TAV_OBJECT_UNLOCK (p);
  return (TavProxyPad *) internal;
}
