// Pad probes: callbacks on the data, events and queries passing a pad, and
// the blocking points they make.
#include "pad_private.h"

#include <algorithm>

using namespace tav::pads;

static const guint DATA_BITS = TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
    TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM | TAV_PAD_PROBE_TYPE_EVENT_FLUSH | TAV_PAD_PROBE_TYPE_QUERY_DOWNSTREAM |
    TAV_PAD_PROBE_TYPE_QUERY_UPSTREAM;

ProbeResult tav::pads::run_probes (TavPad *pad, guint type, gpointer *data)
{
  PadPriv *p = priv (pad);
  std::vector<gulong> ids;
  for (Probe &pr : p->probes)
    ids.push_back (pr.id);
  for (gulong id : ids) {
    auto it = std::find_if (p->probes.begin (), p->probes.end (), [id] (const Probe &pr) { return pr.id == id; });
    if (it == p->probes.end ())
      continue;
    Probe pr = *it;
    guint mask_data = pr.mask & DATA_BITS;
    if (mask_data != 0 && (mask_data & type) == 0)
      continue;
    if (mask_data == 0 && !(pr.mask & TAV_PAD_PROBE_TYPE_BLOCKING))
      continue;
    TavPadProbeInfo info {};
    info.type = (TavPadProbeType) (type | (pr.mask & TAV_PAD_PROBE_TYPE_BLOCKING));
    info.id = pr.id;
    info.data = *data;
    TAV_OBJECT_UNLOCK (pad);
    TavPadProbeReturn r = pr.callback (pad, &info, pr.data);
    TAV_OBJECT_LOCK (pad);
    *data = info.data;
    switch (r) {
      case TAV_PAD_PROBE_REMOVE: {
        auto it2 = std::find_if (p->probes.begin (), p->probes.end (), [id] (const Probe &x) { return x.id == id; });
        if (it2 != p->probes.end ()) {
          GDestroyNotify destroy = it2->destroy;
          gpointer d = it2->data;
          p->probes.erase (it2);
          if (destroy) {
            TAV_OBJECT_UNLOCK (pad);
            destroy (d);
            TAV_OBJECT_LOCK (pad);
          }
        }
        break;
      }
      case TAV_PAD_PROBE_DROP:
        return ProbeResult::DROPPED;
      case TAV_PAD_PROBE_HANDLED:
        return ProbeResult::HANDLED;
      case TAV_PAD_PROBE_OK:
        if (pr.mask & TAV_PAD_PROBE_TYPE_BLOCKING) {
          p->blocked = true;
          for (;;) {
            if (TAV_OBJECT_FLAG_IS_SET (pad, TAV_PAD_FLAG_FLUSHING)) {
              p->blocked = false;
              return ProbeResult::FLUSHING;
            }
            bool still = std::any_of (p->probes.begin (), p->probes.end (), [id] (const Probe &x) { return x.id == id; });
            if (!still)
              break;
            g_cond_wait (&p->probe_cond, TAV_OBJECT_GET_LOCK (pad));
          }
          p->blocked = false;
        }
        break;
      default:
        break;
    }
  }
  return ProbeResult::PASS;
}

gulong tav_pad_add_probe (TavPad *pad, TavPadProbeType mask, TavPadProbeCallback callback,
    gpointer user_data, GDestroyNotify destroy_data)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && callback != NULL, 0);
  if (mask & TAV_PAD_PROBE_TYPE_IDLE) {
    // Nothing holds the pad between two data items here, so the idle point is now.
    TavPadProbeInfo info {};
    info.type = TAV_PAD_PROBE_TYPE_IDLE;
    TavPadProbeReturn r = callback (pad, &info, user_data);
    if (r == TAV_PAD_PROBE_REMOVE) {
      if (destroy_data)
        destroy_data (user_data);
      return 0;
    }
    mask = (TavPadProbeType) ((mask & ~TAV_PAD_PROBE_TYPE_IDLE) | TAV_PAD_PROBE_TYPE_BLOCK);
  }
  TAV_OBJECT_LOCK (pad);
  gulong id = priv (pad)->next_probe_id++;
  priv (pad)->probes.push_back ({ id, mask, callback, user_data, destroy_data });
  TAV_OBJECT_UNLOCK (pad);
  return id;
}

void tav_pad_remove_probe (TavPad *pad, gulong id)
{
  g_return_if_fail (TAV_IS_PAD (pad));
  PadPriv *p = priv (pad);
  GDestroyNotify destroy = NULL;
  gpointer data = NULL;
  TAV_OBJECT_LOCK (pad);
  auto it = std::find_if (p->probes.begin (), p->probes.end (), [id] (const Probe &x) { return x.id == id; });
  if (it != p->probes.end ()) {
    destroy = it->destroy;
    data = it->data;
    p->probes.erase (it);
  }
  g_cond_broadcast (&p->probe_cond);
  TAV_OBJECT_UNLOCK (pad);
  if (destroy)
    destroy (data);
}

gboolean tav_pad_is_blocked (TavPad *pad)
{
  TAV_OBJECT_LOCK (pad);
  gboolean b = priv (pad)->blocked;
  TAV_OBJECT_UNLOCK (pad);
  return b;
}
