// TavRTSPServer: the listening socket, the connections, and reading
// requests from them on the server's main context.
#include <tav/rtspserver/rtsp-server.h>

#include "media-streamer.h"
#include "rtsp-request-handler.h"

#include <map>
#include <memory>

using tav_rtsp::Connection;

namespace {

struct ServerState {
  gchar *address = g_strdup ("0.0.0.0");
  gchar *service = g_strdup ("8554");
  GSocket *listener = nullptr;
  GSource *listen_source = nullptr;
  GMainContext *context = nullptr;
  int bound_port = -1;
  TavRTSPMountPoints *mounts = tav_rtsp_mount_points_new ();
  TavRTSPSessionPool *pool = tav_rtsp_session_pool_new ();
  std::map<Connection *, std::shared_ptr<Connection>> connections;

  tav_rtsp::ServerContext server_context () const { return { mounts, pool, context, bound_port }; }
};

} // namespace

struct _TavRTSPServer {
  GObject parent;
  ServerState *s;
};

enum { PROP_0, PROP_ADDRESS, PROP_SERVICE, PROP_BOUND_PORT };

G_DEFINE_TYPE (TavRTSPServer, tav_rtsp_server, G_TYPE_OBJECT)

static void
close_connection (ServerState *s, Connection *conn)
{
  auto it = s->connections.find (conn);
  if (it == s->connections.end ())
    return;
  std::shared_ptr<Connection> keep = it->second;
  s->connections.erase (it);
  if (keep->read_source) {
    g_source_destroy (keep->read_source);
    g_source_unref (keep->read_source);
    keep->read_source = nullptr;
  }
  keep->close ();
  tav_rtsp::end_connection_sessions (s->server_context (), keep.get ());
}

static void
tav_rtsp_server_finalize (GObject *object)
{
  ServerState *s = TAV_RTSP_SERVER (object)->s;
  while (!s->connections.empty ())
    close_connection (s, s->connections.begin ()->first);
  if (s->listen_source) {
    g_source_destroy (s->listen_source);
    g_source_unref (s->listen_source);
  }
  if (s->listener) {
    g_socket_close (s->listener, NULL);
    g_object_unref (s->listener);
  }
  if (s->context)
    g_main_context_unref (s->context);
  g_object_unref (s->mounts);
  g_object_unref (s->pool);
  // The sessions ended with the pool; their threads end on their own.
  tav_rtsp::wait_for_streamers (5000);
  g_free (s->address);
  g_free (s->service);
  delete s;
  G_OBJECT_CLASS (tav_rtsp_server_parent_class)->finalize (object);
}

static void
tav_rtsp_server_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavRTSPServer *server = TAV_RTSP_SERVER (object);
  switch (prop_id) {
    case PROP_ADDRESS:
      tav_rtsp_server_set_address (server, g_value_get_string (value));
      break;
    case PROP_SERVICE:
      tav_rtsp_server_set_service (server, g_value_get_string (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_rtsp_server_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavRTSPServer *server = TAV_RTSP_SERVER (object);
  switch (prop_id) {
    case PROP_ADDRESS:
      g_value_take_string (value, tav_rtsp_server_get_address (server));
      break;
    case PROP_SERVICE:
      g_value_take_string (value, tav_rtsp_server_get_service (server));
      break;
    case PROP_BOUND_PORT:
      g_value_set_int (value, tav_rtsp_server_get_bound_port (server));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_rtsp_server_class_init (TavRTSPServerClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = tav_rtsp_server_finalize;
  object_class->set_property = tav_rtsp_server_set_property;
  object_class->get_property = tav_rtsp_server_get_property;
  g_object_class_install_property (object_class, PROP_ADDRESS,
      g_param_spec_string ("address", "Address", "The address to listen on", "0.0.0.0",
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_SERVICE,
      g_param_spec_string ("service", "Service", "The port to listen on, as text", "8554",
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_BOUND_PORT,
      g_param_spec_int ("bound-port", "Bound port", "The port listened on, once attached", -1, 65535, -1,
          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

static void
tav_rtsp_server_init (TavRTSPServer *server)
{
  server->s = new ServerState ();
}

TavRTSPServer *
tav_rtsp_server_new (void)
{
  return TAV_RTSP_SERVER (g_object_new (TAV_TYPE_RTSP_SERVER, NULL));
}

void
tav_rtsp_server_set_address (TavRTSPServer *server, const gchar *address)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  g_free (server->s->address);
  server->s->address = g_strdup (address ? address : "0.0.0.0");
}

gchar *
tav_rtsp_server_get_address (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return g_strdup (server->s->address);
}

void
tav_rtsp_server_set_service (TavRTSPServer *server, const gchar *service)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  g_free (server->s->service);
  server->s->service = g_strdup (service ? service : "8554");
}

gchar *
tav_rtsp_server_get_service (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return g_strdup (server->s->service);
}

gint
tav_rtsp_server_get_bound_port (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), -1);
  return server->s->bound_port;
}

/**
 * tav_rtsp_server_get_mount_points: a new reference; the caller releases it.
 */
TavRTSPMountPoints *
tav_rtsp_server_get_mount_points (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return TAV_RTSP_MOUNT_POINTS (g_object_ref (server->s->mounts));
}

/**
 * tav_rtsp_server_get_session_pool: a new reference; the caller releases it.
 */
TavRTSPSessionPool *
tav_rtsp_server_get_session_pool (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return TAV_RTSP_SESSION_POOL (g_object_ref (server->s->pool));
}

namespace {

struct ReadContext {
  ServerState *state;
  Connection *conn;
};

// Reads what arrived and answers every complete request; FALSE ends the
// connection (the client left, or sent what cannot be read).
gboolean
on_client_readable (GSocket *socket, GIOCondition condition, gpointer user_data)
{
  auto *rc = static_cast<ReadContext *> (user_data);
  ServerState *s = rc->state;
  auto it = s->connections.find (rc->conn);
  if (it == s->connections.end ())
    return G_SOURCE_REMOVE;
  std::shared_ptr<Connection> conn = it->second;

  gchar buf[16384];
  GError *error = NULL;
  gssize n = g_socket_receive_with_blocking (socket, buf, sizeof buf, FALSE, NULL, &error);
  if (n < 0 && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_error_free (error);
    return G_SOURCE_CONTINUE;
  }
  g_clear_error (&error);
  if (n <= 0) {
    close_connection (s, conn.get ());
    return G_SOURCE_REMOVE;
  }
  conn->input.append (buf, (size_t) n);

  tav_rtsp::ServerContext ctx = s->server_context ();
  bool keep = true;
  while (keep && !conn->input.empty ()) {
    tav_rtsp::ParseResult r = tav_rtsp::parse_message (conn->input);
    switch (r.status) {
      case tav_rtsp::ParseStatus::kIncomplete:
        conn->input.erase (0, r.consumed);
        if (r.consumed == 0)
          goto done;
        break;
      case tav_rtsp::ParseStatus::kInterleaved:
        // RTCP from a client on an interleaved channel: its sessions live on.
        conn->input.erase (0, r.consumed);
        break;
      case tav_rtsp::ParseStatus::kMalformed:
        conn->send (tav_rtsp::error_response (400, r.request.cseq ()));
        keep = false;
        break;
      case tav_rtsp::ParseStatus::kTooLarge:
        conn->send (tav_rtsp::error_response (413, r.request.cseq ()));
        keep = false;
        break;
      case tav_rtsp::ParseStatus::kRequest: {
        std::function<void ()> after_sent;
        std::string response = tav_rtsp::handle_request (ctx, conn, r.request, after_sent);
        conn->input.erase (0, r.consumed);
        if (!conn->send (response))
          keep = false;
        if (after_sent)
          after_sent ();
        break;
      }
    }
  }
done:
  if (!keep || conn->is_closed ()) {
    close_connection (s, conn.get ());
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean
on_incoming (GSocket *listener, GIOCondition condition, gpointer user_data)
{
  ServerState *s = static_cast<ServerState *> (user_data);
  GSocket *client;
  while ((client = g_socket_accept (listener, NULL, NULL)) != NULL) {
    auto conn = std::make_shared<Connection> (client, s->context);
    s->connections[conn.get ()] = conn;
    conn->read_source = g_socket_create_source (client, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), NULL);
    auto *rc = new ReadContext{ s, conn.get () };
    g_source_set_callback (conn->read_source, (GSourceFunc) (void (*) (void)) on_client_readable, rc,
        [] (gpointer p) { delete static_cast<ReadContext *> (p); });
    g_source_attach (conn->read_source, s->context);
  }
  return G_SOURCE_CONTINUE;
}

} // namespace

guint
tav_rtsp_server_attach (TavRTSPServer *server, GMainContext *context)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), 0);
  ServerState *s = server->s;
  g_return_val_if_fail (s->listener == NULL, 0);

  gchar *end = NULL;
  guint64 port = g_ascii_strtoull (s->service, &end, 10);
  if (end == s->service || *end != '\0' || port > 65535) {
    g_warning ("the service \"%s\" is not a port number", s->service);
    return 0;
  }
  GInetAddress *inet = g_inet_address_new_from_string (s->address);
  if (inet == NULL) {
    g_warning ("the address \"%s\" is not a numeric address", s->address);
    return 0;
  }
  GSocketAddress *addr = g_inet_socket_address_new (inet, (guint16) port);
  GError *error = NULL;
  GSocket *sock = g_socket_new (g_inet_address_get_family (inet), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  g_object_unref (inet);
  gboolean ok = sock && g_socket_bind (sock, addr, TRUE, &error);
  g_object_unref (addr);
  if (ok) {
    g_socket_set_listen_backlog (sock, 256);
    ok = g_socket_listen (sock, &error);
  }
  if (!ok) {
    g_warning ("cannot listen on %s:%s: %s", s->address, s->service, error ? error->message : "");
    g_clear_error (&error);
    if (sock)
      g_object_unref (sock);
    return 0;
  }
  g_socket_set_blocking (sock, FALSE);
  GSocketAddress *local = g_socket_get_local_address (sock, NULL);
  s->bound_port = local ? g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local)) : (int) port;
  if (local)
    g_object_unref (local);

  s->listener = sock;
  s->context = context ? g_main_context_ref (context) : g_main_context_ref (g_main_context_default ());
  s->listen_source = g_socket_create_source (sock, G_IO_IN, NULL);
  g_source_set_callback (s->listen_source, (GSourceFunc) (void (*) (void)) on_incoming, s, NULL);
  return g_source_attach (s->listen_source, s->context);
}
