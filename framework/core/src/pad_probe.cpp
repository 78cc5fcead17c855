// Pad probes: callbacks on the data, events and queries passing a pad, and
// the blocking points they make.
#include "pad_private.h"

#include <algorithm>

using namespace tav::pads;

static const guint DATA_BITS = TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
    TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM | TAV_PAD_PROBE_TYPE_EVENT_FLUSH | TAV_PAD_PROBE_TYPE_QUERY_DOWNSTREAM |
    TAV_PAD_PROBE_TYPE_QUERY_UPSTREAM;

static std::vector<Probe>::iterator find_probe (PadPriv *p, gulong id)
{
  return std::find_if (p->probes.begin (), p->probes.end (), [id] (const Probe &pr) { return pr.id == id; });
}

// Takes probe @it off the pad, with the pad's lock, which it drops while the
// probe's data is destroyed.
static void erase_probe_locked (TavPad *pad, std::vector<Probe>::iterator it)
{
  GDestroyNotify destroy = it->destroy;
  gpointer data = it->data;
  priv (pad)->probes.erase (it);
  if (destroy) {
    TAV_OBJECT_UNLOCK (pad);
    destroy (data);
    TAV_OBJECT_LOCK (pad);
  }
}

// Waits, with the pad's lock, while the idle call of probe @id runs; false
// if the pad started flushing meanwhile.
static bool wait_for_idle_call (TavPad *pad, gulong id)
{
  PadPriv *p = priv (pad);
  for (;;) {
    auto it = find_probe (p, id);
    if (it == p->probes.end () || !it->idle_running)
      return true;
    if (TAV_OBJECT_FLAG_IS_SET (pad, TAV_PAD_FLAG_FLUSHING))
      return false;
    g_cond_wait (&p->probe_cond, TAV_OBJECT_GET_LOCK (pad));
  }
}

ProbeResult tav::pads::run_probes (TavPad *pad, guint type, gpointer *data)
{
  PadPriv *p = priv (pad);
  std::vector<gulong> ids;
  for (Probe &pr : p->probes)
    ids.push_back (pr.id);
  for (gulong id : ids) {
    auto it = find_probe (p, id);
    if (it == p->probes.end () || it->idle_pending)
      continue;
    if (it->idle_running) {
      if (!wait_for_idle_call (pad, id))
        return ProbeResult::FLUSHING;
      it = find_probe (p, id);
      if (it == p->probes.end ())
        continue;
    }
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
        auto it2 = find_probe (p, id);
        if (it2 != p->probes.end ())
          erase_probe_locked (pad, it2);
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

// Makes the idle call of probe @id, with the pad's lock, which it drops
// meanwhile; data reaching the pad waits for the call. The probe then
// blocks the pad as a blocking probe does, unless the call removed it.
// Returns whether the probe is still there.
static bool call_idle (TavPad *pad, gulong id)
{
  PadPriv *p = priv (pad);
  auto it = find_probe (p, id);
  if (it == p->probes.end ())
    return false;
  it->idle_pending = false;
  it->idle_running = true;
  TavPadProbeCallback callback = it->callback;
  gpointer data = it->data;
  TavPadProbeInfo info {};
  info.type = TAV_PAD_PROBE_TYPE_IDLE;
  info.id = id;
  TAV_OBJECT_UNLOCK (pad);
  TavPadProbeReturn r = callback (pad, &info, data);
  TAV_OBJECT_LOCK (pad);
  it = find_probe (p, id);
  bool kept = it != p->probes.end ();
  if (kept) {
    it->idle_running = false;
    if (r == TAV_PAD_PROBE_REMOVE) {
      erase_probe_locked (pad, it);
      kept = false;
    }
  }
  g_cond_broadcast (&p->probe_cond);
  return kept;
}

static void update_idle_wanted (PadPriv *p)
{
  p->idle_wanted = std::any_of (p->probes.begin (), p->probes.end (), [] (const Probe &pr) { return pr.idle_pending; });
}

void tav::pads::data_passed (TavPad *pad)
{
  PadPriv *p = priv (pad);
  // Either this thread sees the wish of an idle probe added meanwhile, or
  // that probe saw nothing in flight and made its call at once.
  p->in_flight--;
  if (G_LIKELY (!p->idle_wanted))
    return;
  TAV_OBJECT_LOCK (pad);
  if (p->in_flight == 0) {
    std::vector<gulong> waiting;
    for (const Probe &pr : p->probes)
      if (pr.idle_pending)
        waiting.push_back (pr.id);
    for (gulong id : waiting)
      call_idle (pad, id);
  }
  update_idle_wanted (p);
  TAV_OBJECT_UNLOCK (pad);
}

gulong tav_pad_add_probe (TavPad *pad, TavPadProbeType mask, TavPadProbeCallback callback,
    gpointer user_data, GDestroyNotify destroy_data)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && callback != NULL, 0);
  PadPriv *p = priv (pad);
  bool idle = mask & TAV_PAD_PROBE_TYPE_IDLE;
  if (idle)
    mask = (TavPadProbeType) ((mask & ~TAV_PAD_PROBE_TYPE_IDLE) | TAV_PAD_PROBE_TYPE_BLOCK);
  TAV_OBJECT_LOCK (pad);
  gulong id = p->next_probe_id++;
  p->probes.push_back ({ id, mask, callback, user_data, destroy_data });
  if (idle) {
    // The idle point is between two data items: now if none is on its way
    // through the pad, else as soon as it has passed (on its thread).
    p->idle_wanted = true;
    if (p->in_flight > 0)
      p->probes.back ().idle_pending = true;
    else if (!call_idle (pad, id))
      id = 0;
    update_idle_wanted (p);
  }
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
  auto it = find_probe (p, id);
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
