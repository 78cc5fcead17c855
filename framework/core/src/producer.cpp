// The producer side of tav-dots-viewer's /snapshot/ channel: a WebSocket
// client on its own thread and main context that dumps every live pipeline
// when the viewer asks. It never blocks a pipeline; a missing viewer is
// retried quietly.
#include "priv.h"
#include "producer_message.h"

#include <libsoup/soup.h>

namespace {

// Owned by whichever thread calls tav::producer_stop. The connection, session and retry delay are
// used only on the producer thread, through callbacks on @context.
struct Producer {
  GThread *thread = nullptr;
  GMainContext *context = nullptr;
  GMainLoop *loop = nullptr;
  SoupSession *session = nullptr;
  SoupWebsocketConnection *conn = nullptr;
  GCancellable *cancellable = nullptr;
  gchar *url = nullptr;
  // Delay before the next connection attempt. It doubles after each failure up to 5000 ms (500,
  // 1000, 2000, 4000, 5000) and returns to 500 after a connection or a close.
  guint retry_ms = 500;
  // Set by the thread that stops the producer, read on the producer's own.
  std::atomic<bool> stopping { false };
};

// Guards producer and producer_started between the threads that start and stop the producer.
std::mutex producer_lock;
Producer *producer = nullptr;
bool producer_started = false;

void connect_now (Producer *p);

gboolean retry_cb (gpointer data)
{
  connect_now ((Producer *) data);
  return G_SOURCE_REMOVE;
}

// The timeout is attached to the producer's own context, so the retry runs on the producer thread.
// Once stopping is set, no further attempts are scheduled.
void schedule_retry (Producer *p)
{
  if (p->stopping)
    return;
  GSource *s = g_timeout_source_new (p->retry_ms);
  g_source_set_callback (s, retry_cb, p, NULL);
  g_source_attach (s, p->context);
  g_source_unref (s);
  p->retry_ms = MIN (p->retry_ms * 2, 5000u);
}

const gchar *dump_dir ()
{
  // The cache-folder fallback is built once and kept for the life of the process.
  static gchar *fallback = NULL;
  const gchar *dir = tav_debug_get_dump_dot_dir ();
  if (dir)
    return dir;
  if (!fallback)
    fallback = g_build_filename (g_get_user_cache_dir (), "tavaro-dots", NULL);
  return fallback;
}

void on_message (SoupWebsocketConnection *, gint type, GBytes *message, gpointer)
{
  // Only text frames can carry the request; binary frames are ignored.
  if (type != SOUP_WEBSOCKET_DATA_TEXT)
    return;
  gsize size = 0;
  const gchar *data = (const gchar *) g_bytes_get_data (message, &size);
  if (tav::viewer_asks_for_dumps (data, size)) {
    guint n = tav::dump_pipelines_to (TAV_DEBUG_GRAPH_SHOW_ALL, "snapshot", dump_dir ());
    TAV_CAT_INFO (tav_cat_dot, "viewer asked for a snapshot: %u pipeline(s) dumped", n);
  }
}

void on_closed (SoupWebsocketConnection *conn, gpointer data)
{
  auto *p = (Producer *) data;
  TAV_CAT_DEBUG (tav_cat_dot, "viewer connection closed");
  // The connection is forgotten only if it is the current one; connect_now refuses to connect
  // while conn is set.
  if (p->conn == conn) {
    g_object_unref (p->conn);
    p->conn = NULL;
  }
  // The delay is reset so the first reconnect after a close is quick.
  p->retry_ms = 500;
  schedule_retry (p);
}

void on_connected (GObject *source, GAsyncResult *res, gpointer data)
{
  auto *p = (Producer *) data;
  GError *error = NULL;
  SoupWebsocketConnection *conn = soup_session_websocket_connect_finish (SOUP_SESSION (source), res, &error);
  // This path also handles a connect cancelled by quit_cb; because stopping is already set by
  // then, schedule_retry adds nothing.
  if (!conn) {
    TAV_CAT_DEBUG (tav_cat_dot, "no viewer at %s: %s", p->url, error->message);
    g_error_free (error);
    schedule_retry (p);
    return;
  }
  TAV_CAT_INFO (tav_cat_dot, "connected to the viewer at %s", p->url);
  p->conn = conn;
  p->retry_ms = 500;
  // An interval of 0 turns off keepalive pings.
  soup_websocket_connection_set_keepalive_interval (conn, 0);
  g_signal_connect (conn, "message", G_CALLBACK (on_message), p);
  g_signal_connect (conn, "closed", G_CALLBACK (on_closed), p);
  soup_websocket_connection_send_text (conn, "{\"type\":\"Hello\"}");
}

void connect_now (Producer *p)
{
  if (p->stopping || p->conn)
    return;
  SoupMessage *msg = soup_message_new (SOUP_METHOD_GET, p->url);
  // An address that cannot be parsed is reported once, and no retry is scheduled.
  if (!msg) {
    TAV_CAT_WARNING (tav_cat_dot, "cannot use \"%s\" as the viewer address", p->url);
    return;
  }
  soup_session_websocket_connect_async (p->session, msg, NULL, NULL, G_PRIORITY_DEFAULT, p->cancellable, on_connected, p);
  g_object_unref (msg);
}

gpointer producer_main (gpointer data)
{
  auto *p = (Producer *) data;
  // Making the context thread-default makes the session deliver its async callbacks on this
  // thread's loop.
  g_main_context_push_thread_default (p->context);
  p->session = soup_session_new ();
  connect_now (p);
  g_main_loop_run (p->loop);
  if (p->conn) {
    // Handlers are disconnected before closing so on_closed cannot schedule a retry for a producer
    // that is being torn down.
    g_signal_handlers_disconnect_by_data (p->conn, p);
    if (soup_websocket_connection_get_state (p->conn) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close (p->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, NULL);
    g_clear_object (&p->conn);
  }
  g_clear_object (&p->session);
  // Let cancelled operations finish their callbacks.
  while (g_main_context_iteration (p->context, FALSE))
    ;
  g_main_context_pop_thread_default (p->context);
  return NULL;
}

// "host:port", "http://host:port" or "ws://host:port/path"; no path means /snapshot/.
gchar *viewer_url (const gchar *value)
{
  std::string v = value;
  if (v.find ("://") == std::string::npos)
    v = "ws://" + v;
  else if (g_str_has_prefix (v.c_str (), "http://"))
    v = "ws://" + v.substr (7);
  else if (g_str_has_prefix (v.c_str (), "https://"))
    v = "wss://" + v.substr (8);
  size_t scheme_end = v.find ("://") + 3;
  if (v.find ('/', scheme_end) == std::string::npos)
    v += "/snapshot/";
  return g_strdup (v.c_str ());
}

gboolean quit_cb (gpointer data)
{
  auto *p = (Producer *) data;
  // Runs on the producer thread: it cancels a pending connect and ends the loop so producer_main
  // can clean up.
  g_cancellable_cancel (p->cancellable);
  g_main_loop_quit (p->loop);
  return G_SOURCE_REMOVE;
}

} // namespace

void tav::producer_maybe_start ()
{
  std::lock_guard<std::mutex> g (producer_lock);
  if (producer_started)
    return;
  const gchar *env = g_getenv (TAV_ENV_DOTS_VIEWER_URL);
  // With the variable unset or empty, producer_started stays false, so a later call checks again.
  if (!env || !*env)
    return;
  producer_started = true;
  auto *p = new Producer ();
  p->url = viewer_url (env);
  p->context = g_main_context_new ();
  p->loop = g_main_loop_new (p->context, FALSE);
  p->cancellable = g_cancellable_new ();
  p->thread = g_thread_new ("tav-dots-producer", producer_main, p);
  producer = p;
}

void tav::producer_stop ()
{
  Producer *p;
  {
    std::lock_guard<std::mutex> g (producer_lock);
    p = producer;
    producer = NULL;
    producer_started = false;
  }
  if (!p)
    return;
  // Set before queuing quit_cb, so callbacks that run after the cancel see it and schedule no
  // retry.
  p->stopping = true;
  GSource *s = g_idle_source_new ();
  g_source_set_callback (s, quit_cb, p, NULL);
  g_source_attach (s, p->context);
  g_source_unref (s);
  // The join returns only once producer_main has drained its context, so the objects freed below
  // are no longer in use.
  g_thread_join (p->thread);
  g_main_loop_unref (p->loop);
  g_main_context_unref (p->context);
  g_object_unref (p->cancellable);
  g_free (p->url);
  delete p;
}
