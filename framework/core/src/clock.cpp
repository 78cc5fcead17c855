// TavClock and the monotonic system clock; single-shot waits.
#include "priv.h"

#include <chrono>
#include <ctime>

// The time comes only from the get_internal_time class method; the base class does not provide
// one.
G_DEFINE_ABSTRACT_TYPE (TavClock, tav_clock, TAV_TYPE_OBJECT)

static void tav_clock_class_init (TavClockClass *) {}
static void tav_clock_init (TavClock *) {}

struct _TavSystemClock {
  TavClock clock;
};

G_DEFINE_TYPE (TavSystemClock, tav_system_clock, TAV_TYPE_CLOCK)

static TavClockTime system_internal_time (TavClock *)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  // Seconds are scaled by TAV_SECOND and the nanoseconds added. Being monotonic, it does not jump
  // when the wall clock is set.
  return (TavClockTime) ts.tv_sec * TAV_SECOND + ts.tv_nsec;
}

static void tav_system_clock_class_init (TavSystemClockClass *klass)
{
  TAV_CLOCK_CLASS (klass)->get_internal_time = system_internal_time;
}

static void tav_system_clock_init (TavSystemClock *) {}

// One clock per process, created once under g_once. ref_sink makes the static pointer a full
// owner, and each caller gets its own reference to unref.
TavClock *tav_system_clock_obtain (void)
{
  static TavClock *clock = NULL;
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    clock = (TavClock *) g_object_new (TAV_TYPE_SYSTEM_CLOCK, "name", "TavSystemClock", NULL);
    g_object_ref_sink (clock);
    g_once_init_leave (&once, 1);
  }
  return (TavClock *) g_object_ref (clock);
}

TavClockTime tav_clock_get_internal_time (TavClock *clock)
{
  g_return_val_if_fail (TAV_IS_CLOCK (clock), TAV_CLOCK_TIME_NONE);
  TavClockClass *klass = TAV_CLOCK_GET_CLASS (clock);
  // A subclass without the method yields TAV_CLOCK_TIME_NONE.
  return klass->get_internal_time ? klass->get_internal_time (clock) : TAV_CLOCK_TIME_NONE;
}

TavClockTime tav_clock_get_time (TavClock *clock)
{
  return tav_clock_get_internal_time (clock);
}

namespace {
// Reference-counted single-shot entry. It holds a reference on its clock until freed; lock guards
// unscheduled and the condition wait.
struct ClockEntry {
  gint refcount;
  TavClock *clock;
  TavClockTime time;
  std::mutex lock;
  std::condition_variable cond;
  bool unscheduled;
};
} // namespace

TavClockID tav_clock_new_single_shot_id (TavClock *clock, TavClockTime time)
{
  g_return_val_if_fail (TAV_IS_CLOCK (clock), NULL);
  auto *e = new ClockEntry ();
  e->refcount = 1;
  e->clock = (TavClock *) g_object_ref (clock);
  e->time = time;
  e->unscheduled = false;
  return e;
}

TavClockID tav_clock_id_ref (TavClockID id)
{
  g_atomic_int_inc (&((ClockEntry *) id)->refcount);
  return id;
}

void tav_clock_id_unref (TavClockID id)
{
  auto *e = (ClockEntry *) id;
  if (g_atomic_int_dec_and_test (&e->refcount)) {
    g_object_unref (e->clock);
    delete e;
  }
}

TavClockTime tav_clock_id_get_time (TavClockID id) { return ((ClockEntry *) id)->time; }

// Returns BADTIME for an invalid target time. Otherwise it loops until the clock reaches the
// target or the entry is unscheduled. Jitter is now minus target: target 1000 and now 1050 give
// 50.
TavClockReturn tav_clock_id_wait (TavClockID id, TavClockTimeDiff *jitter)
{
  auto *e = (ClockEntry *) id;
  if (!TAV_CLOCK_TIME_IS_VALID (e->time))
    return TAV_CLOCK_BADTIME;
  std::unique_lock<std::mutex> lk (e->lock);
  for (;;) {
    // Checked before the time, so an unscheduled entry reports UNSCHEDULED even when its time has
    // passed.
    if (e->unscheduled)
      return TAV_CLOCK_UNSCHEDULED;
    TavClockTime now = tav_clock_get_time (e->clock);
    TavClockTimeDiff diff = (TavClockTimeDiff) (now - e->time);
    if (now >= e->time) {
      if (jitter)
        *jitter = diff;
      return TAV_CLOCK_OK;
    }
    // Any clock is waited for in steps of the monotonic clock; good for the system clock.
    auto wait_ns = std::chrono::nanoseconds (e->time - now);
    // Sleeps at most 100 ms, then re-reads the clock, so a clock that does not advance like the
    // monotonic one is still polled. tav_clock_id_unschedule wakes it early.
    e->cond.wait_for (lk, std::min (wait_ns, std::chrono::nanoseconds (100 * TAV_MSECOND)));
  }
}

// The flag is never cleared, so every later wait on this entry returns UNSCHEDULED.
void tav_clock_id_unschedule (TavClockID id)
{
  auto *e = (ClockEntry *) id;
  std::lock_guard<std::mutex> g (e->lock);
  e->unscheduled = true;
  e->cond.notify_all ();
}
