// The shared sending thread.
#include "paced-sender.h"

#include "streaming-threads.h"

namespace tav_rtsp {

namespace {
// Frames due this soon go now: one wake-up serves every session whose
// frames fall close together, and the frames of a session that fall close
// together (audio and video) leave in one write; a frame a few
// milliseconds early is on time for any client.
constexpr auto kAhead = std::chrono::milliseconds (12);
// Two senders: one alone gets a single thread's share of a busy machine's
// cores, and falls behind while many sessions start at once.
constexpr int kSenders = 2;
} // namespace

PacedSender &PacedSender::least_busy ()
{
  // Never destroyed: sessions may end while the process exits.
  static PacedSender *senders = new PacedSender[kSenders];
  PacedSender *best = &senders[0];
  size_t fewest = SIZE_MAX;
  for (int i = 0; i < kSenders; i++) {
    std::lock_guard<std::mutex> g (senders[i].lock_);
    if (senders[i].tasks_.size () < fewest) {
      fewest = senders[i].tasks_.size ();
      best = &senders[i];
    }
  }
  return *best;
}

bool PacedSender::add (const std::shared_ptr<Task> &task)
{
  std::lock_guard<std::mutex> g (lock_);
  tasks_.emplace (task.get (), task);
  if (!thread_) {
    thread_ = start_streaming_thread ([this] { run (); });
    if (!thread_) {
      tasks_.erase (task.get ());
      return false;
    }
  }
  return true;
}

void PacedSender::schedule (const std::shared_ptr<Task> &task, Clock::time_point at)
{
  std::lock_guard<std::mutex> g (lock_);
  Task *t = task.get ();
  if (tasks_.count (t) == 0)
    return; // done already
  if (running_ == t) {
    rerun_ = true;
    return;
  }
  auto it = due_.find (t);
  if (it != due_.end ()) {
    queue_.erase ({ it->second, t });
    due_.erase (it);
  }
  if (at == PacedSender::kIdle)
    return;
  Clock::time_point due = std::max (at, Clock::now ());
  bool sooner = queue_.empty () || due < queue_.begin ()->first;
  due_[t] = due;
  queue_.insert ({ due, t });
  if (sooner)
    cond_.notify_one ();
}

void PacedSender::run ()
{
  std::unique_lock<std::mutex> g (lock_);
  while (!tasks_.empty ()) {
    if (queue_.empty ()) {
      cond_.wait (g);
      continue;
    }
    Clock::time_point now = Clock::now ();
    auto first = queue_.begin ();
    if (first->first > now + kAhead) {
      cond_.wait_until (g, first->first);
      continue;
    }
    Task *t = first->second;
    queue_.erase (first);
    due_.erase (t);
    std::shared_ptr<Task> task = tasks_[t];
    running_ = t;
    rerun_ = false;
    g.unlock ();
    Clock::time_point next = task->step (now + kAhead);
    g.lock ();
    running_ = nullptr;
    if (next == kDone) {
      // It goes outside the lock: its end may free a good deal.
      tasks_.erase (t);
      g.unlock ();
      task.reset ();
      g.lock ();
      continue;
    }
    if (rerun_)
      next = Clock::now ();
    if (next != kIdle) {
      due_[t] = next;
      queue_.insert ({ next, t });
    }
  }
  thread_ = false;
}

} // namespace tav_rtsp
