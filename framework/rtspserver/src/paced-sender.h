// One thread that sends for many sessions, each when its next frame is
// due: a session starts without a thread of its own, and fifty playing
// sessions wake one thread instead of fifty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tav_rtsp {

using Clock = std::chrono::steady_clock;

class PacedSender {
 public:
  // What the sender runs. step() does what is due by @now and never waits;
  // it returns when it is next due, kIdle to wait until scheduled again, or
  // kDone when it has ended.
  class Task {
   public:
    virtual ~Task () = default;
    virtual Clock::time_point step (Clock::time_point now) = 0;
  };
  static constexpr Clock::time_point kIdle = Clock::time_point::max ();
  static constexpr Clock::time_point kDone = Clock::time_point::min ();

  // One of the process's senders, for a new task: the one with the fewest.
  // Each sender's thread starts with its first task and ends with its last.
  static PacedSender &least_busy ();

  // Takes @task on, to run when scheduled; false when the sender's thread
  // could not be started.
  bool add (const std::shared_ptr<Task> &task);
  // Runs @task (added before, and not done) at @at, or as soon as it can
  // (again, when it runs now): after a change to its state, or to start it.
  void schedule (const std::shared_ptr<Task> &task, Clock::time_point at = Clock::time_point ());

 private:
  void run ();

  std::mutex lock_;
  std::condition_variable cond_;
  std::map<Task *, std::shared_ptr<Task>> tasks_;
  std::map<Task *, Clock::time_point> due_;    // of the tasks that wait for a time
  std::set<std::pair<Clock::time_point, Task *>> queue_;
  Task *running_ = nullptr;
  bool rerun_ = false; // the running task was scheduled meanwhile
  bool thread_ = false;
};

} // namespace tav_rtsp
