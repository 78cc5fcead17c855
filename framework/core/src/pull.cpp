// Pull mode: getrange functions on source pads and pulling through sink pads.
#include "priv.h"

namespace {

// Stored as qdata on the pad. getrange_free runs @notify on @data when the function is replaced or
// the pad is finalised.
struct GetRange {
  TavPadGetRangeFunction func;
  gpointer data;
  GDestroyNotify notify;
};

GQuark getrange_quark ()
{
  static GQuark q = g_quark_from_static_string ("tav-pad-getrange");
  return q;
}

void getrange_free (gpointer p)
{
  auto *g = (GetRange *) p;
  if (g->notify)
    g->notify (g->data);
  delete g;
}

// The pad that answers ranges for @srcpad: itself, the target behind a source
// ghost pad, or what lies upstream of a sink ghost pad. New reference or NULL.
TavPad *range_provider (TavPad *srcpad)
{
  TavPad *pad = (TavPad *) g_object_ref (srcpad);
  // The depth limit bounds the walk through chains of ghost and proxy pads. After 32 steps without
  // a getrange function, the result is NULL.
  for (int depth = 0; pad && depth < 32; depth++) {
    // The first pad that has a getrange function is returned, along with the reference the walk
    // holds on it.
    if (g_object_get_qdata (G_OBJECT (pad), getrange_quark ()))
      return pad;
    TavPad *next = NULL;
    TavObject *parent = TAV_OBJECT_PARENT (pad);
    // A source ghost pad leads to its target. A proxy pad inside a ghost pad leads to that ghost
    // pad's peer. Any other pad ends the walk with NULL.
    if (TAV_IS_GHOST_PAD (pad) && pad->direction == TAV_PAD_SRC)
      next = tav_ghost_pad_get_target (TAV_GHOST_PAD (pad));
    else if (TAV_IS_PROXY_PAD (pad) && parent && TAV_IS_GHOST_PAD (parent))
      next = tav_pad_get_peer (TAV_PAD (parent));
    g_object_unref (pad);
    pad = next;
  }
  if (pad)
    g_object_unref (pad);
  return NULL;
}

} // namespace

void tav_pad_set_getrange_function_full (TavPad *pad, TavPadGetRangeFunction getrange, gpointer user_data,
    GDestroyNotify notify)
{
  g_return_if_fail (TAV_IS_PAD (pad));
  // A NULL function clears the slot; replacing the qdata runs the previous entry's notify.
  GetRange *g = getrange ? new GetRange { getrange, user_data, notify } : NULL;
  g_object_set_qdata_full (G_OBJECT (pad), getrange_quark (), g, getrange_free);
}

// Calls only @pad's own function, with no ghost-pad walk. A reference to the parent is held for
// the duration of the call.
TavFlowReturn tav_pad_get_range (TavPad *pad, guint64 offset, guint size, TavBuffer **buffer)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && buffer != NULL, TAV_FLOW_ERROR);
  *buffer = NULL;
  if (TAV_PAD_IS_FLUSHING (pad))
    return TAV_FLOW_FLUSHING;
  auto *g = (GetRange *) g_object_get_qdata (G_OBJECT (pad), getrange_quark ());
  if (!g)
    return TAV_FLOW_NOT_SUPPORTED;
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (pad));
  TavFlowReturn ret = g->func (pad, parent, offset, size, buffer);
  if (parent)
    g_object_unref (parent);
  return ret;
}

TavFlowReturn tav_pad_pull_range (TavPad *pad, guint64 offset, guint size, TavBuffer **buffer)
{
  // Only sink pads can pull. The range comes from whatever pad range_provider finds behind the
  // peer.
  g_return_val_if_fail (TAV_IS_PAD (pad) && pad->direction == TAV_PAD_SINK && buffer != NULL, TAV_FLOW_ERROR);
  *buffer = NULL;
  if (TAV_PAD_IS_FLUSHING (pad))
    return TAV_FLOW_FLUSHING;
  TavPad *peer = tav_pad_get_peer (pad);
  if (!peer)
    return TAV_FLOW_NOT_LINKED;
  TavPad *provider = range_provider (peer);
  g_object_unref (peer);
  if (!provider)
    return TAV_FLOW_NOT_LINKED;
  TavFlowReturn ret = tav_pad_get_range (provider, offset, size, buffer);
  g_object_unref (provider);
  return ret;
}

// Performs the same lookup as tav_pad_pull_range without pulling anything. It returns TRUE exactly
// when a provider exists.
gboolean tav_pad_check_pull_range (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  TavPad *peer = tav_pad_get_peer (pad);
  if (!peer)
    return FALSE;
  TavPad *provider = range_provider (peer);
  g_object_unref (peer);
  if (provider)
    g_object_unref (provider);
  return provider != NULL;
}
