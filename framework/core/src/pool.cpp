// The core's worker pool: state continuations run on threads of their own,
// one more whenever every worker is busy, since a continuation may wait on
// another. Built on the standard library so that ThreadSanitizer sees the
// hand-over of each piece of work.
#include "priv.h"

#include <chrono>
#include <deque>
#include <thread>

#include <pthread.h>

namespace {

struct Work {
  GFunc func;
  gpointer data;
};

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<Work> queue;
  int idle = 0;
  int in_flight = 0;
};

// Never destroyed: an idle worker may still wait on it while the process exits.
Pool &pool ()
{
  static Pool *instance = new Pool;
  return *instance;
}

// An idle worker leaves after this long without work.
constexpr auto idle_time = std::chrono::seconds (15);

void worker_main ()
{
  pthread_setname_np (pthread_self (), "tav-pool");
  Pool &p = pool ();
  std::unique_lock<std::mutex> lk (p.lock);
  for (;;) {
    p.idle++;
    bool got = p.wake.wait_for (lk, idle_time, [&p] { return !p.queue.empty (); });
    p.idle--;
    if (!got)
      return;
    Work work = p.queue.front ();
    p.queue.pop_front ();
    lk.unlock ();
    work.func (work.data, NULL);
    lk.lock ();
    if (--p.in_flight == 0)
      p.drained.notify_all ();
  }
}

} // namespace

void tav::pool_push (GFunc func, gpointer data)
{
  Pool &p = pool ();
  std::lock_guard<std::mutex> g (p.lock);
  p.in_flight++;
  p.queue.push_back (Work { func, data });
  if (p.idle >= (int) p.queue.size ())
    p.wake.notify_one ();
  else
    std::thread (worker_main).detach ();
}

void tav::pool_shutdown ()
{
  // Pending continuations finish; the pool itself stays for any later ones.
  Pool &p = pool ();
  std::unique_lock<std::mutex> lk (p.lock);
  p.drained.wait_for (lk, std::chrono::seconds (5), [&p] { return p.in_flight == 0; });
}
