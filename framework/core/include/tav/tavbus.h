/* TavBus: carries messages from the streaming threads to the application.
 * Messages queue until popped or dispatched by a watch on a GLib main context;
 * the signal watch emits them as the signal "message" (detailed by the
 * message type's name, e.g. "message::eos"). */
#pragma once

#include <tav/tavmessage.h>
#include <tav/tavobject.h>

G_BEGIN_DECLS

#define TAV_TYPE_BUS (tav_bus_get_type ())
TAV_API TAV_DECLARE_CLASS (TavBus, tav_bus, TAV, BUS, TavObject)

struct _TavBus {
  TavObject object;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavBusClass {
  TavObjectClass parent_class;
  /* signals */
  void (*message) (TavBus *bus, TavMessage *message);
  void (*sync_message) (TavBus *bus, TavMessage *message);
  gpointer _tav_reserved[4];
};

typedef enum {
  TAV_BUS_DROP = 0,
  TAV_BUS_PASS = 1,
  TAV_BUS_ASYNC = 2
} TavBusSyncReply;

/* Runs in the posting thread; DROP discards the message (and unrefs it). */
typedef TavBusSyncReply (*TavBusSyncHandler) (TavBus *bus, TavMessage *message, gpointer user_data);
/* Runs on the main context; FALSE removes the watch. */
typedef gboolean (*TavBusFunc) (TavBus *bus, TavMessage *message, gpointer user_data);

TAV_API TavBus *tav_bus_new (void);

/* Takes @message; FALSE (and the message dropped) while the bus is flushing. */
TAV_API gboolean tav_bus_post (TavBus *bus, TavMessage *message);
TAV_API gboolean tav_bus_have_pending (TavBus *bus);
/* New references, or NULL. */
TAV_API TavMessage *tav_bus_peek (TavBus *bus);
TAV_API TavMessage *tav_bus_pop (TavBus *bus);
TAV_API TavMessage *tav_bus_pop_filtered (TavBus *bus, TavMessageType types);
/* Waits up to @timeout (TAV_CLOCK_TIME_NONE: no limit); messages not matching
 * @types are dropped. */
TAV_API TavMessage *tav_bus_timed_pop (TavBus *bus, TavClockTime timeout);
TAV_API TavMessage *tav_bus_timed_pop_filtered (TavBus *bus, TavClockTime timeout, TavMessageType types);
/* A flushing bus drops what it holds and every message posted until turned back. */
TAV_API void tav_bus_set_flushing (TavBus *bus, gboolean flushing);

TAV_API void tav_bus_set_sync_handler (TavBus *bus, TavBusSyncHandler func, gpointer user_data, GDestroyNotify notify);
TAV_API void tav_bus_enable_sync_message_emission (TavBus *bus);
TAV_API void tav_bus_disable_sync_message_emission (TavBus *bus);

/* A source that dispatches the bus's messages to a TavBusFunc callback. */
TAV_API GSource *tav_bus_create_watch (TavBus *bus);
/* Attaches to the thread-default main context (the global default when none
 * is pushed). One watch per bus; 0 when there already is one. */
TAV_API guint tav_bus_add_watch_full (TavBus *bus, gint priority, TavBusFunc func, gpointer user_data, GDestroyNotify notify);
TAV_API guint tav_bus_add_watch (TavBus *bus, TavBusFunc func, gpointer user_data);
TAV_API gboolean tav_bus_remove_watch (TavBus *bus);
/* Reference-counted: each add needs a remove. */
TAV_API void tav_bus_add_signal_watch (TavBus *bus);
TAV_API void tav_bus_add_signal_watch_full (TavBus *bus, gint priority);
TAV_API void tav_bus_remove_signal_watch (TavBus *bus);
/* A TavBusFunc that emits "message"; for custom watches. */
TAV_API gboolean tav_bus_async_signal_func (TavBus *bus, TavMessage *message, gpointer data);

G_END_DECLS
