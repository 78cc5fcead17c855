// The private state of a pad, shared by the pad, its probes, its streaming
// task and ghost pads.
#pragma once

#include "priv.h"

#include <memory>
#include <thread>

namespace tav::pads {

enum class TaskState { STOPPED, STARTED, PAUSED };

struct Task {
  std::mutex lock;
  // Held while the function runs: waiting on it waits for the iteration.
  std::mutex running;
  std::condition_variable cond;
  std::atomic<TaskState> state { TaskState::STOPPED };
  std::thread thread;
  TavTaskFunction func = nullptr;
  gpointer data = nullptr;
  GDestroyNotify notify = nullptr;
};

struct Probe {
  gulong id;
  TavPadProbeType mask;
  TavPadProbeCallback callback;
  gpointer data;
  GDestroyNotify destroy;
};

template <typename F> struct Func {
  F func = nullptr;
  gpointer data = nullptr;
  GDestroyNotify notify = nullptr;
  void set (F f, gpointer d, GDestroyNotify n)
  {
    if (notify)
      notify (data);
    func = f;
    data = d;
    notify = n;
  }
  ~Func ()
  {
    if (notify)
      notify (data);
  }
};

struct PadPriv {
  TavPad *peer = nullptr;
  Func<TavPadChainFunction> chain;
  Func<TavPadEventFunction> event;
  Func<TavPadQueryFunction> query;
  Func<TavPadLinkFunction> link;
  Func<TavPadUnlinkFunction> unlink;
  std::vector<TavEvent *> sticky;
  bool sticky_pending = false;
  std::atomic<int> last_flow { TAV_FLOW_OK };
  bool active = false;
  // Shared with the task's own thread and with whoever waits on it, so that
  // stopping it frees nothing they still use.
  std::shared_ptr<Task> task;
  std::mutex task_lock;
  std::vector<Probe> probes;
  gulong next_probe_id = 1;
  GCond probe_cond;
  bool blocked = false;
  // Proxy pads: the pad on the other side of the boundary (not owned for the internal one).
  TavPad *internal = nullptr;
  TavPad *target = nullptr;
};

inline PadPriv *priv (TavPad *pad) { return (PadPriv *) pad->_tav_priv; }

enum class ProbeResult { PASS, DROPPED, HANDLED, FLUSHING };

// Runs the probes matching @type on @data; called with the pad's object lock,
// which it may drop while running callbacks.
ProbeResult run_probes (TavPad *pad, guint type, gpointer *data);

} // namespace tav::pads
