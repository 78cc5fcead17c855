// The streaming task of a pad: a thread running a function in a loop,
// started, paused and stopped by the element.
#include "pad_private.h"

#include <pthread.h>

using namespace tav::pads;

// Runs on the task's own thread. Its copy of the shared pointer keeps the Task alive after the pad
// has let go of it. The state is read without the lock on each turn. Only when it is not STARTED
// does the thread take the lock and sleep while PAUSED, and it leaves the loop on STOPPED.
static void task_main (std::shared_ptr<Task> task, gchar *name)
{
  // Linux limits thread names to 15 characters plus the terminator, which is why the caller cuts
  // the name to 15.
  pthread_setname_np (pthread_self (), name);
  g_free (name);
  for (;;) {
    TaskState s = task->state.load (std::memory_order_acquire);
    if (G_UNLIKELY (s != TaskState::STARTED)) {
      std::unique_lock<std::mutex> lk (task->lock);
      task->cond.wait (lk, [task] { return task->state.load () != TaskState::PAUSED; });
      if (task->state.load () == TaskState::STOPPED)
        break;
    }
    // Held for the whole call of func, so locking it elsewhere waits for the running iteration to
    // end.
    std::lock_guard<std::mutex> run (task->running);
    // A pause or stop may have arrived between the check above and taking `running`. In that case
    // the loop goes back to the wait instead of running once more.
    if (task->state.load (std::memory_order_acquire) != TaskState::STARTED)
      continue;
    task->func (task->data);
  }
}

gboolean tav_pad_start_task (TavPad *pad, TavTaskFunction func, gpointer user_data, GDestroyNotify notify)
{
  g_return_val_if_fail (TAV_IS_PAD (pad) && func != NULL, FALSE);
  PadPriv *p = priv (pad);
  std::lock_guard<std::mutex> g (p->task_lock);
  if (p->task) {
    Task *task = p->task.get ();
    std::lock_guard<std::mutex> lk (task->lock);
    // The old data is released only if it differs from the new data, so restarting with the same
    // pointer does not free what the task goes on using.
    if (task->notify && task->data != user_data)
      task->notify (task->data);
    task->func = func;
    task->data = user_data;
    task->notify = notify;
    task->state = TaskState::STARTED;
    // Wakes task_main if it sleeps in its PAUSED wait.
    task->cond.notify_all ();
    return TRUE;
  }
  auto task = std::make_shared<Task> ();
  task->func = func;
  task->data = user_data;
  task->notify = notify;
  task->state = TaskState::STARTED;
  TavElement *element = tav_pad_get_parent_element (pad);
  gchar *name = g_strndup (element ? TAV_OBJECT_NAME (element) : TAV_OBJECT_NAME (pad), 15);
  if (element)
    g_object_unref (element);
  // The thread gets its own copy of the shared pointer and takes ownership of name.
  task->thread = std::thread (task_main, task, name);
  p->task = task;
  return TRUE;
}

gboolean tav_pad_pause_task (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  PadPriv *p = priv (pad);
  std::lock_guard<std::mutex> g (p->task_lock);
  if (!p->task)
    return FALSE;
  std::lock_guard<std::mutex> lk (p->task->lock);
  if (p->task->state == TaskState::STARTED)
    p->task->state = TaskState::PAUSED;
  return TRUE;
}

void tav::pad_pause_task_and_wait (TavPad *pad)
{
  PadPriv *p = priv (pad);
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> g (p->task_lock);
    task = p->task;
    // Waiting on `running` from the task's own thread would deadlock, since that thread holds it
    // during func.
    if (!task || task->thread.get_id () == std::this_thread::get_id ())
      return;
    std::lock_guard<std::mutex> lk (task->lock);
    if (task->state == TaskState::STARTED)
      task->state = TaskState::PAUSED;
  }
  // The running iteration may itself pause the task, so no pad lock is held here.
  std::lock_guard<std::mutex> run (task->running);
}

gboolean tav_pad_stop_task (TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_PAD (pad), FALSE);
  PadPriv *p = priv (pad);
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> g (p->task_lock);
    // Moving the task out under task_lock makes a later start create a fresh task.
    task = std::move (p->task);
  }
  if (!task)
    return TRUE;
  {
    std::lock_guard<std::mutex> lk (task->lock);
    task->state = TaskState::STOPPED;
    task->cond.notify_all ();
  }
  // A thread cannot join itself. Once detached, it ends at its next loop check, kept alive by its
  // own pointer.
  if (task->thread.get_id () == std::this_thread::get_id ()) {
    // Stopped from its own thread: let it end by itself.
    task->thread.detach ();
  } else {
    // After the join, no iteration uses func or data any more.
    task->thread.join ();
  }
  if (task->notify)
    task->notify (task->data);
  return TRUE;
}
