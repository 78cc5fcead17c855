// Starting and counting the library's threads.
#include "streaming-threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>

namespace tav_rtsp {

namespace {

// live_threads counts threads started and not yet ended; it is guarded by live_lock, and live_cond
// wakes waiters each time one ends.
std::mutex live_lock;
std::condition_variable live_cond;
int live_threads = 0;

void count_out ()
{
  std::lock_guard<std::mutex> g (live_lock);
  live_threads--;
  live_cond.notify_all ();
}

} // namespace

bool start_streaming_thread (std::function<void ()> body)
{
  {
    std::lock_guard<std::mutex> g (live_lock);
    // The thread is counted before it exists, so a waiter cannot see zero between its start and
    // its first step.
    live_threads++;
  }
  try {
    std::thread ([body = std::move (body)] {
      body ();
      count_out ();
    }).detach ();
  } catch (const std::exception &) {
    count_out ();
    return false;
  }
  return true;
}

bool wait_for_streamers (int timeout_ms)
{
  std::unique_lock<std::mutex> g (live_lock);
  // The predicate is checked again under the lock, so spurious wakes are ignored; at the timeout,
  // its last value is returned.
  return live_cond.wait_for (g, std::chrono::milliseconds (timeout_ms), [] { return live_threads == 0; });
}

} // namespace tav_rtsp
