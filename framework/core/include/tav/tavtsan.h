/*
 * What ThreadSanitizer needs to see through GLib.
 *
 * GLib is not built with the sanitizer: its futex-based locks and
 * conditions, the hand-off of its thread pool and queues and the atomic
 * reference count of GObject order nothing the tool can see, so every
 * access guarded by them looks like a race. In a build with
 * -fsanitize=thread this header wraps those calls in the tool's own
 * annotations; in any other build it adds nothing at all.
 */
#pragma once

#include <glib.h>
#include <glib-object.h>

#if defined(__SANITIZE_THREAD__)
#  define TAV_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define TAV_TSAN 1
#  endif
#endif

#ifdef TAV_TSAN

#include <sanitizer/tsan_interface.h>

G_BEGIN_DECLS

static inline void
tav_tsan_mutex_lock (GMutex *mutex)
{
  __tsan_mutex_pre_lock (mutex, 0);
  (g_mutex_lock) (mutex);
  __tsan_mutex_post_lock (mutex, 0, 0);
}

static inline gboolean
tav_tsan_mutex_trylock (GMutex *mutex)
{
  __tsan_mutex_pre_lock (mutex, __tsan_mutex_try_lock);
  gboolean locked = (g_mutex_trylock) (mutex);
  __tsan_mutex_post_lock (mutex,
      __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
  return locked;
}

static inline void
tav_tsan_mutex_unlock (GMutex *mutex)
{
  __tsan_mutex_pre_unlock (mutex, 0);
  (g_mutex_unlock) (mutex);
  __tsan_mutex_post_unlock (mutex, 0);
}

static inline void
tav_tsan_mutex_clear (GMutex *mutex)
{
  __tsan_mutex_destroy (mutex, 0);
  (g_mutex_clear) (mutex);
}

static inline void
tav_tsan_rec_mutex_lock (GRecMutex *mutex)
{
  __tsan_mutex_pre_lock (mutex, __tsan_mutex_write_reentrant);
  (g_rec_mutex_lock) (mutex);
  __tsan_mutex_post_lock (mutex, __tsan_mutex_write_reentrant, 0);
}

static inline gboolean
tav_tsan_rec_mutex_trylock (GRecMutex *mutex)
{
  __tsan_mutex_pre_lock (mutex, __tsan_mutex_write_reentrant | __tsan_mutex_try_lock);
  gboolean locked = (g_rec_mutex_trylock) (mutex);
  __tsan_mutex_post_lock (mutex, __tsan_mutex_write_reentrant | __tsan_mutex_try_lock
      | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
  return locked;
}

static inline void
tav_tsan_rec_mutex_unlock (GRecMutex *mutex)
{
  __tsan_mutex_pre_unlock (mutex, 0);
  (g_rec_mutex_unlock) (mutex);
  __tsan_mutex_post_unlock (mutex, 0);
}

static inline void
tav_tsan_rec_mutex_clear (GRecMutex *mutex)
{
  __tsan_mutex_destroy (mutex, 0);
  (g_rec_mutex_clear) (mutex);
}

/* The wait gives the mutex up and takes it again; a signal sent without
 * the mutex still orders what its sender did before it. */
static inline void
tav_tsan_cond_wait (GCond *cond, GMutex *mutex)
{
  __tsan_mutex_pre_unlock (mutex, 0);
  __tsan_mutex_post_unlock (mutex, 0);
  (g_cond_wait) (cond, mutex);
  __tsan_mutex_pre_lock (mutex, 0);
  __tsan_mutex_post_lock (mutex, 0, 0);
  __tsan_acquire (cond);
}

static inline gboolean
tav_tsan_cond_wait_until (GCond *cond, GMutex *mutex, gint64 end_time)
{
  __tsan_mutex_pre_unlock (mutex, 0);
  __tsan_mutex_post_unlock (mutex, 0);
  gboolean signalled = (g_cond_wait_until) (cond, mutex, end_time);
  __tsan_mutex_pre_lock (mutex, 0);
  __tsan_mutex_post_lock (mutex, 0, 0);
  __tsan_acquire (cond);
  return signalled;
}

static inline void
tav_tsan_cond_signal (GCond *cond)
{
  __tsan_release (cond);
  (g_cond_signal) (cond);
}

static inline void
tav_tsan_cond_broadcast (GCond *cond)
{
  __tsan_release (cond);
  (g_cond_broadcast) (cond);
}

/* Dropping a reference orders everything its holder did before the object
 * is finalized by whichever thread drops the last one, as the atomic count
 * inside GObject does. */
static inline void
tav_tsan_object_unref (gpointer object)
{
  __tsan_release (object);
  __tsan_acquire (object);
  (g_object_unref) (object);
}

static inline void
tav_tsan_async_queue_push (GAsyncQueue *queue, gpointer data)
{
  __tsan_release (data);
  (g_async_queue_push) (queue, data);
}

static inline gpointer
tav_tsan_async_queue_pop (GAsyncQueue *queue)
{
  gpointer data = (g_async_queue_pop) (queue);
  __tsan_acquire (data);
  return data;
}

static inline gpointer
tav_tsan_async_queue_try_pop (GAsyncQueue *queue)
{
  gpointer data = (g_async_queue_try_pop) (queue);
  if (data)
    __tsan_acquire (data);
  return data;
}

static inline gpointer
tav_tsan_async_queue_timeout_pop (GAsyncQueue *queue, guint64 timeout)
{
  gpointer data = (g_async_queue_timeout_pop) (queue, timeout);
  if (data)
    __tsan_acquire (data);
  return data;
}

/* GLib interns quarks under a lock of its own: one place in memory stands
 * for it, the same in every module. */
#define TAV_TSAN_QUARK_LOCK ((void *) &glib_major_version)
#define TAV_TSAN_UNDER_QUARK_LOCK(Type, func) \
  static inline Type tav_tsan_##func (const gchar *string) \
  { \
    __tsan_acquire (TAV_TSAN_QUARK_LOCK); \
    Type result = (g_##func) (string); \
    __tsan_release (TAV_TSAN_QUARK_LOCK); \
    return result; \
  }

TAV_TSAN_UNDER_QUARK_LOCK (GQuark, quark_from_string)
TAV_TSAN_UNDER_QUARK_LOCK (GQuark, quark_from_static_string)
TAV_TSAN_UNDER_QUARK_LOCK (GQuark, quark_try_string)
TAV_TSAN_UNDER_QUARK_LOCK (const gchar *, intern_string)
TAV_TSAN_UNDER_QUARK_LOCK (const gchar *, intern_static_string)

G_END_DECLS

#define g_quark_from_string(s) tav_tsan_quark_from_string (s)
#define g_quark_from_static_string(s) tav_tsan_quark_from_static_string (s)
#define g_quark_try_string(s) tav_tsan_quark_try_string (s)
#define g_intern_string(s) tav_tsan_intern_string (s)
#define g_intern_static_string(s) tav_tsan_intern_static_string (s)
#define g_mutex_lock(m) tav_tsan_mutex_lock (m)
#define g_mutex_trylock(m) tav_tsan_mutex_trylock (m)
#define g_mutex_unlock(m) tav_tsan_mutex_unlock (m)
#define g_mutex_clear(m) tav_tsan_mutex_clear (m)
#define g_rec_mutex_lock(m) tav_tsan_rec_mutex_lock (m)
#define g_rec_mutex_trylock(m) tav_tsan_rec_mutex_trylock (m)
#define g_rec_mutex_unlock(m) tav_tsan_rec_mutex_unlock (m)
#define g_rec_mutex_clear(m) tav_tsan_rec_mutex_clear (m)
#define g_cond_wait(c, m) tav_tsan_cond_wait (c, m)
#define g_cond_wait_until(c, m, t) tav_tsan_cond_wait_until (c, m, t)
#define g_cond_signal(c) tav_tsan_cond_signal (c)
#define g_cond_broadcast(c) tav_tsan_cond_broadcast (c)
#define g_object_unref(o) tav_tsan_object_unref (o)
#define g_async_queue_push(q, d) tav_tsan_async_queue_push (q, d)
#define g_async_queue_pop(q) tav_tsan_async_queue_pop (q)
#define g_async_queue_try_pop(q) tav_tsan_async_queue_try_pop (q)
#define g_async_queue_timeout_pop(q, t) tav_tsan_async_queue_timeout_pop (q, t)

#endif
