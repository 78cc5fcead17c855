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
  // An idle probe waiting for the data in flight to pass, and one whose
  // idle call runs (data arriving meanwhile waits for it).
  bool idle_pending = false;
  bool idle_running = false;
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
  // Data items on their way from this pad to its peer (counted under the
  // pad's lock, passed without it), and whether an idle probe waits for
  // them to pass.
  std::atomic<guint> in_flight { 0 };
  std::atomic<bool> idle_wanted { false };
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

// A data item counted in `in_flight` has passed; runs the idle probes that
// waited for it. Called without the pad's lock.
void data_passed (TavPad *pad);

} // namespace tav::pads
