// TavBus: the message queue between streaming threads and the application,
// with GLib main-context watches.
#include "priv.h"

#include <chrono>
#include <deque>

enum { SIGNAL_MESSAGE, SIGNAL_SYNC_MESSAGE, N_SIGNALS };
static guint bus_signals[N_SIGNALS];

namespace {
// Fields from flushing through sync_notify, and watch, are read and written under lock;
// sync_emission is a counter changed with atomics instead.
struct BusPriv {
  std::mutex lock;
  std::condition_variable cond;
  std::deque<TavMessage *> queue;
  bool flushing = false;
  TavBusSyncHandler sync_handler = nullptr;
  gpointer sync_data = nullptr;
  GDestroyNotify sync_notify = nullptr;
  GSource *watch = nullptr; // not owned; cleared when the source goes
  // Counts add_signal_watch calls; only the first one installs the watch, and only the matching
  // last remove takes it away.
  guint num_signal_watchers = 0;
  guint signal_watch_id = 0;
  gint sync_emission = 0;
};

struct BusSource {
  GSource source;
  TavBus *bus;
};

BusPriv *priv (TavBus *bus) { return (BusPriv *) bus->_tav_priv; }
} // namespace

G_DEFINE_TYPE (TavBus, tav_bus, TAV_TYPE_OBJECT)

static void tav_bus_finalize (GObject *object)
{
  TavBus *bus = TAV_BUS (object);
  BusPriv *p = priv (bus);
  for (TavMessage *m : p->queue)
    tav_message_unref (m);
  if (p->sync_notify)
    p->sync_notify (p->sync_data);
  delete p;
  G_OBJECT_CLASS (tav_bus_parent_class)->finalize (object);
}

static void tav_bus_class_init (TavBusClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_bus_finalize;
  bus_signals[SIGNAL_MESSAGE] = g_signal_new ("message", G_TYPE_FROM_CLASS (klass),
      (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED), G_STRUCT_OFFSET (TavBusClass, message),
      NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_MESSAGE | G_SIGNAL_TYPE_STATIC_SCOPE);
  bus_signals[SIGNAL_SYNC_MESSAGE] = g_signal_new ("sync-message", G_TYPE_FROM_CLASS (klass),
      (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED), G_STRUCT_OFFSET (TavBusClass, sync_message),
      NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_MESSAGE | G_SIGNAL_TYPE_STATIC_SCOPE);
}

static void tav_bus_init (TavBus *bus)
{
  bus->_tav_priv = new BusPriv ();
}

TavBus *tav_bus_new (void)
{
  return (TavBus *) g_object_ref_sink (g_object_new (TAV_TYPE_BUS, NULL));
}

// Consumes the message in every case: it is either queued, dropped by the sync handler, or
// released while the bus is flushing.
gboolean tav_bus_post (TavBus *bus, TavMessage *message)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), FALSE);
  g_return_val_if_fail (TAV_IS_MESSAGE (message), FALSE);
  BusPriv *p = priv (bus);
  TavBusSyncHandler handler;
  gpointer data;
  {
    std::lock_guard<std::mutex> g (p->lock);
    if (p->flushing) {
      tav_message_unref (message);
      return FALSE;
    }
    // The handler is captured under the lock but called outside it, so it can call back into the
    // bus without deadlocking.
    handler = p->sync_handler;
    data = p->sync_data;
  }
  TAV_CAT_LOG_OBJECT (tav_cat_bus, bus, "posting %s message from %s", TAV_MESSAGE_TYPE_NAME (message),
      TAV_MESSAGE_SRC_NAME (message));
  // The sync-message signal runs on the posting thread, before the sync handler, and only while
  // emission is enabled.
  if (g_atomic_int_get (&p->sync_emission) > 0)
    g_signal_emit (bus, bus_signals[SIGNAL_SYNC_MESSAGE], tav_message_type_to_quark (TAV_MESSAGE_TYPE (message)), message);
  if (handler && handler (bus, message, data) == TAV_BUS_DROP) {
    tav_message_unref (message);
    return TRUE;
  }
  GMainContext *ctx = NULL;
  {
    std::lock_guard<std::mutex> g (p->lock);
    // Flushing is checked again because it may have been turned on while the lock was released for
    // the handler.
    if (p->flushing) {
      tav_message_unref (message);
      return FALSE;
    }
    p->queue.push_back (message);
    // The watch's context is taken with a reference under the lock, so it stays valid for the
    // wakeup after unlocking.
    if (p->watch)
      ctx = g_source_get_context (p->watch);
    if (ctx)
      g_main_context_ref (ctx);
  }
  p->cond.notify_all ();
  if (ctx) {
    g_main_context_wakeup (ctx);
    g_main_context_unref (ctx);
  }
  return TRUE;
}

gboolean tav_bus_have_pending (TavBus *bus)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), FALSE);
  std::lock_guard<std::mutex> g (priv (bus)->lock);
  return !priv (bus)->queue.empty ();
}

TavMessage *tav_bus_peek (TavBus *bus)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), NULL);
  std::lock_guard<std::mutex> g (priv (bus)->lock);
  auto &q = priv (bus)->queue;
  return q.empty () ? NULL : tav_message_ref (q.front ());
}

// Messages whose type is not in types are removed and released, not kept for later pops. A timeout
// of 0 never blocks; TAV_CLOCK_TIME_NONE waits with no limit.
TavMessage *tav_bus_timed_pop_filtered (TavBus *bus, TavClockTime timeout, TavMessageType types)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), NULL);
  BusPriv *p = priv (bus);
  std::unique_lock<std::mutex> lk (p->lock);
  // The deadline is fixed once, before waiting, so spurious wakeups and discarded messages do not
  // extend the total wait.
  auto deadline = std::chrono::steady_clock::now () + std::chrono::nanoseconds (timeout == TAV_CLOCK_TIME_NONE ? 0 : timeout);
  for (;;) {
    while (!p->queue.empty ()) {
      TavMessage *m = p->queue.front ();
      p->queue.pop_front ();
      if (TAV_MESSAGE_TYPE (m) & types)
        return m;
      tav_message_unref (m);
    }
    if (timeout == 0)
      return NULL;
    if (timeout == TAV_CLOCK_TIME_NONE) {
      p->cond.wait (lk);
    } else if (p->cond.wait_until (lk, deadline) == std::cv_status::timeout && p->queue.empty ()) {
      return NULL;
    }
  }
}

TavMessage *tav_bus_timed_pop (TavBus *bus, TavClockTime timeout)
{
  return tav_bus_timed_pop_filtered (bus, timeout, TAV_MESSAGE_ANY);
}

TavMessage *tav_bus_pop (TavBus *bus) { return tav_bus_timed_pop_filtered (bus, 0, TAV_MESSAGE_ANY); }

TavMessage *tav_bus_pop_filtered (TavBus *bus, TavMessageType types)
{
  return tav_bus_timed_pop_filtered (bus, 0, types);
}

void tav_bus_set_flushing (TavBus *bus, gboolean flushing)
{
  g_return_if_fail (TAV_IS_BUS (bus));
  // Queued messages are swapped out under the lock and released after it, so message teardown
  // never runs with the bus lock held.
  std::deque<TavMessage *> dropped;
  {
    std::lock_guard<std::mutex> g (priv (bus)->lock);
    priv (bus)->flushing = flushing;
    if (flushing)
      dropped.swap (priv (bus)->queue);
  }
  for (TavMessage *m : dropped)
    tav_message_unref (m);
}

void tav_bus_set_sync_handler (TavBus *bus, TavBusSyncHandler func, gpointer user_data, GDestroyNotify notify)
{
  g_return_if_fail (TAV_IS_BUS (bus));
  GDestroyNotify old_notify;
  gpointer old_data;
  {
    std::lock_guard<std::mutex> g (priv (bus)->lock);
    old_notify = priv (bus)->sync_notify;
    old_data = priv (bus)->sync_data;
    priv (bus)->sync_handler = func;
    priv (bus)->sync_data = user_data;
    priv (bus)->sync_notify = notify;
  }
  // The previous handler's data is released outside the lock and only after the new handler is in
  // place.
  if (old_notify)
    old_notify (old_data);
}

void tav_bus_enable_sync_message_emission (TavBus *bus) { g_atomic_int_inc (&priv (bus)->sync_emission); }
void tav_bus_disable_sync_message_emission (TavBus *bus) { g_atomic_int_add (&priv (bus)->sync_emission, -1); }

// A timeout of -1 means the source adds no wakeup deadline of its own; it becomes ready only when
// a message is queued, and tav_bus_post wakes the context for that.
static gboolean source_prepare (GSource *source, gint *timeout)
{
  *timeout = -1;
  return tav_bus_have_pending (((BusSource *) source)->bus);
}

static gboolean source_check (GSource *source)
{
  return tav_bus_have_pending (((BusSource *) source)->bus);
}

static gboolean source_dispatch (GSource *source, GSourceFunc callback, gpointer user_data)
{
  TavBus *bus = ((BusSource *) source)->bus;
  // Each dispatch handles one message; if more are queued, the source is ready again on the next
  // iteration.
  TavMessage *message = tav_bus_pop (bus);
  if (message == NULL)
    return G_SOURCE_CONTINUE;
  if (callback == NULL) {
    tav_message_unref (message);
    return G_SOURCE_REMOVE;
  }
  // A FALSE return from the TavBusFunc removes the source; the message is released here whatever
  // the callback returns.
  gboolean keep = ((TavBusFunc) (void *) callback) (bus, message, user_data);
  tav_message_unref (message);
  return keep;
}

static void source_finalize (GSource *source)
{
  TavBus *bus = ((BusSource *) source)->bus;
  {
    std::lock_guard<std::mutex> g (priv (bus)->lock);
    // The watch slot is cleared only if it still points at this source, so a newer watch is left
    // alone.
    if (priv (bus)->watch == source)
      priv (bus)->watch = NULL;
  }
  g_object_unref (bus);
}

static GSourceFuncs bus_source_funcs = { source_prepare, source_check, source_dispatch, source_finalize, NULL, NULL };

GSource *tav_bus_create_watch (TavBus *bus)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), NULL);
  GSource *source = g_source_new (&bus_source_funcs, sizeof (BusSource));
  g_source_set_name (source, "TavBus watch");
  ((BusSource *) source)->bus = (TavBus *) g_object_ref (bus);
  return source;
}

guint tav_bus_add_watch_full (TavBus *bus, gint priority, TavBusFunc func, gpointer user_data, GDestroyNotify notify)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), 0);
  BusPriv *p = priv (bus);
  GSource *source = tav_bus_create_watch (bus);
  {
    std::lock_guard<std::mutex> g (p->lock);
    // A bus has at most one watch at a time; a second request returns 0 and discards the new
    // source.
    if (p->watch) {
      g_source_unref (source);
      return 0;
    }
    p->watch = source;
  }
  if (priority != G_PRIORITY_DEFAULT)
    g_source_set_priority (source, priority);
  g_source_set_callback (source, (GSourceFunc) (void *) func, user_data, notify);
  // The source is attached to the calling thread's default context, and the local reference is
  // dropped afterwards because the attached context holds its own.
  GMainContext *ctx = g_main_context_get_thread_default ();
  guint id = g_source_attach (source, ctx);
  g_source_unref (source);
  return id;
}

guint tav_bus_add_watch (TavBus *bus, TavBusFunc func, gpointer user_data)
{
  return tav_bus_add_watch_full (bus, G_PRIORITY_DEFAULT, func, user_data, NULL);
}

gboolean tav_bus_remove_watch (TavBus *bus)
{
  g_return_val_if_fail (TAV_IS_BUS (bus), FALSE);
  GSource *source;
  {
    std::lock_guard<std::mutex> g (priv (bus)->lock);
    // Referenced under the lock, so the source stays valid until it is destroyed, even if it
    // finalizes on another thread; finalizing then clears the slot.
    source = priv (bus)->watch;
    if (source)
      g_source_ref (source);
  }
  if (!source)
    return FALSE;
  g_source_destroy (source);
  g_source_unref (source);
  return TRUE;
}

gboolean tav_bus_async_signal_func (TavBus *bus, TavMessage *message, gpointer)
{
  g_signal_emit (bus, bus_signals[SIGNAL_MESSAGE], tav_message_type_to_quark (TAV_MESSAGE_TYPE (message)), message);
  return G_SOURCE_CONTINUE;
}

void tav_bus_add_signal_watch_full (TavBus *bus, gint priority)
{
  g_return_if_fail (TAV_IS_BUS (bus));
  BusPriv *p = priv (bus);
  {
    std::lock_guard<std::mutex> g (p->lock);
    if (p->num_signal_watchers++ > 0)
      return;
  }
  // Installed outside the lock, because tav_bus_add_watch_full takes the same mutex.
  guint id = tav_bus_add_watch_full (bus, priority, tav_bus_async_signal_func, NULL, NULL);
  if (id == 0) {
    g_critical ("Bus %s already has a watch; no signal watch added", TAV_OBJECT_NAME (bus));
    std::lock_guard<std::mutex> g (p->lock);
    // The count goes back to 0, not down by one, because no signal watch exists after this
    // failure.
    p->num_signal_watchers = 0;
    return;
  }
  std::lock_guard<std::mutex> g (p->lock);
  p->signal_watch_id = id;
}

void tav_bus_add_signal_watch (TavBus *bus) { tav_bus_add_signal_watch_full (bus, G_PRIORITY_DEFAULT); }

void tav_bus_remove_signal_watch (TavBus *bus)
{
  g_return_if_fail (TAV_IS_BUS (bus));
  BusPriv *p = priv (bus);
  {
    std::lock_guard<std::mutex> g (p->lock);
    if (p->num_signal_watchers == 0) {
      g_critical ("Bus %s has no signal watch to remove", TAV_OBJECT_NAME (bus));
      return;
    }
    // Each remove balances one add; only the last one takes the watch away, outside the lock.
    if (--p->num_signal_watchers > 0)
      return;
    p->signal_watch_id = 0;
  }
  tav_bus_remove_watch (bus);
}
