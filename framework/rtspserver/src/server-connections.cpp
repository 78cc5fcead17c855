// Serving the clients of a server: listening, accepting within the bound,
// reading and answering requests (and tunnels), closing idle connections.
#include "http-tunnel.h"
#include "rtsp-request-handler.h"
#include "server-state.h"
#include "session-pool-private.h"

#include <cerrno>

namespace tav_rtsp {

namespace {

// How often idle connections are looked for.
constexpr guint kCheckIntervalMs = 250;
// How long accepting pauses when the process may open no more files and
// no connection can be given up.
constexpr guint kAcceptPauseMs = 100;

void process_input (ServerState &s, const std::shared_ptr<Connection> &conn);

void close_connection (ServerState &s, Connection *conn)
{
  auto it = s.connections.find (conn);
  if (it == s.connections.end ())
    return;
  std::shared_ptr<Connection> keep = it->second;
  s.connections.erase (it);
  if (keep->read_source) {
    g_source_destroy (keep->read_source);
    g_source_unref (keep->read_source);
    keep->read_source = nullptr;
  }
  keep->close ();
  if (keep->role == Connection::Role::kTunnelGet) {
    s.tunnels.erase (keep->tunnel_cookie);
    // Its POST connections carry nothing once it is gone.
    std::vector<Connection *> posts;
    for (auto &entry : s.connections)
      if (entry.second->role == Connection::Role::kTunnelPost && entry.second->tunnel_get.lock () == keep)
        posts.push_back (entry.first);
    for (Connection *post : posts)
      close_connection (s, post);
  }
  end_connection_sessions (s.server_context (), keep.get ());
}

// Where a waiting request's media was described: its connection reads on,
// on the server's context.
struct Resume {
  std::weak_ptr<ServerState> state;
  std::weak_ptr<Connection> conn;
};

gboolean resume_connection (gpointer data)
{
  auto *r = static_cast<Resume *> (data);
  auto s = r->state.lock ();
  auto conn = r->conn.lock ();
  if (s && conn && s->connections.count (conn.get ())) {
    conn->waiting = false;
    process_input (*s, conn);
  }
  return G_SOURCE_REMOVE;
}

// An HTTP request: a tunnel's GET or POST; anything else is refused.
void handle_http (ServerState &s, const std::shared_ptr<Connection> &conn, const Request &req)
{
  std::string cookie = tunnel_cookie (req);
  bool first = conn->role == Connection::Role::kRtsp;
  if (first && req.method == "GET" && !cookie.empty () && !s.tunnels.count (cookie)) {
    conn->role = Connection::Role::kTunnelGet;
    conn->tunnel_cookie = cookie;
    s.tunnels[cookie] = conn;
    conn->send (tunnel_get_answer ());
    return;
  }
  if (first && req.method == "POST" && !cookie.empty ()) {
    auto it = s.tunnels.find (cookie);
    auto get = it == s.tunnels.end () ? nullptr : it->second.lock ();
    // The requests of a tunnel come from the client that holds its GET.
    if (get && get->client () == conn->client ()) {
      conn->role = Connection::Role::kTunnelPost;
      conn->tunnel_get = get;
      return;
    }
  }
  conn->send (http_error (400));
  conn->close ();
}

// What a tunnel's POST brought: the requests for its GET connection.
void feed_tunnel (ServerState &s, const std::shared_ptr<Connection> &post, const char *data, size_t size)
{
  auto get = post->tunnel_get.lock ();
  if (get == nullptr || !s.connections.count (get.get ())) {
    post->close ();
    return;
  }
  get->input += decode_tunnel_bytes (*post, data, size);
  post->active_us = g_get_monotonic_time ();
  process_input (s, get);
  if (get->is_closed ())
    close_connection (s, get.get ());
}

// Answers every whole message in the connection's input, in order; a
// request that waits for its media holds up the ones behind it.
void process_input (ServerState &s, const std::shared_ptr<Connection> &conn)
{
  ServerContext ctx = s.server_context ();
  while (!conn->waiting && !conn->input.empty () && !conn->is_closed ()) {
    ParseResult r = parse_message (conn->input);
    switch (r.status) {
      case ParseStatus::kIncomplete:
        conn->input.erase (0, r.consumed);
        if (r.consumed == 0)
          return;
        continue;
      case ParseStatus::kInterleaved:
        // RTCP from a client on an interleaved channel: its sessions live on.
        conn->input.erase (0, r.consumed);
        conn->active_us = g_get_monotonic_time ();
        continue;
      case ParseStatus::kMalformed:
        conn->send (error_response (400, r.request.cseq ()));
        conn->close ();
        return;
      case ParseStatus::kTooLarge:
        conn->send (error_response (413, r.request.cseq ()));
        conn->close ();
        return;
      case ParseStatus::kRequest:
        break;
    }
    conn->active_us = g_get_monotonic_time ();
    if (is_http_request (r.request)) {
      conn->input.erase (0, r.consumed);
      handle_http (s, conn, r.request);
      if (conn->role == Connection::Role::kTunnelPost && !conn->input.empty ()) {
        std::string rest;
        rest.swap (conn->input);
        feed_tunnel (s, conn, rest.data (), rest.size ());
      }
      return;
    }
    Outcome out = handle_request (ctx, conn, r.request);
    if (out.wait) {
      // The request stays where it is, and is read again once its media
      // was described.
      conn->waiting = true;
      auto *resume = new Resume{ s.weak_from_this (), conn };
      GMainContext *context = g_main_context_ref (s.context);
      out.wait ([resume, context] {
        g_main_context_invoke_full (context, G_PRIORITY_DEFAULT, resume_connection, resume,
            [] (gpointer p) { delete static_cast<Resume *> (p); });
        g_main_context_unref (context);
      });
      return;
    }
    conn->input.erase (0, r.consumed);
    conn->send (out.response);
    if (out.after_sent)
      out.after_sent ();
    if (out.close)
      conn->close ();
  }
}

gboolean on_readable (gpointer user_data);

gboolean on_socket_readable (GSocket *, GIOCondition, gpointer user_data)
{
  return on_readable (user_data);
}

gboolean on_stream_readable (GObject *, gpointer user_data)
{
  return on_readable (user_data);
}

struct ReadContext {
  ServerState *state;
  Connection *conn;
};

// Reads what arrived and answers every complete request; FALSE ends the
// connection (the client left, or sent what cannot be read).
gboolean on_readable (gpointer user_data)
{
  auto *rc = static_cast<ReadContext *> (user_data);
  ServerState &s = *rc->state;
  auto it = s.connections.find (rc->conn);
  if (it == s.connections.end ())
    return G_SOURCE_REMOVE;
  std::shared_ptr<Connection> conn = it->second;
  gchar buf[16384];
  gssize n = conn->receive (buf, sizeof buf);
  if (n == -1)
    return G_SOURCE_CONTINUE;
  if (n <= 0) {
    close_connection (s, conn.get ());
    return G_SOURCE_REMOVE;
  }
  if (conn->role == Connection::Role::kTunnelPost) {
    feed_tunnel (s, conn, buf, (size_t) n);
  } else {
    conn->input.append (buf, (size_t) n);
    process_input (s, conn);
  }
  if (conn->is_closed ()) {
    close_connection (s, conn.get ());
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The rank by which connections are given up for a new one, lowest first:
// those without a session, then those whose sessions send elsewhere (UDP),
// idle longest first. Connections that carry a playing stream are kept.
bool idle_rank (ServerState &s, const Connection &conn, std::pair<int, gint64> &rank)
{
  ServerContext ctx = s.server_context ();
  if (connection_carries_media (ctx, &conn))
    return false;
  rank = { connection_has_sessions (ctx, &conn) ? 1 : 0, conn.active_us };
  return true;
}

// Gives up the connection idle longest; false when none can be.
bool give_up_idlest (ServerState &s)
{
  Connection *idlest = nullptr;
  std::pair<int, gint64> best;
  for (auto &entry : s.connections) {
    std::pair<int, gint64> rank;
    if (idle_rank (s, *entry.second, rank) && (idlest == nullptr || rank < best)) {
      idlest = entry.first;
      best = rank;
    }
  }
  if (idlest)
    close_connection (s, idlest);
  return idlest != nullptr;
}

void watch_listener (ServerState &s, size_t i);

gboolean resume_accepting (gpointer user_data)
{
  auto *s = static_cast<ServerState *> (user_data);
  g_source_unref (s->accept_pause);
  s->accept_pause = nullptr;
  for (size_t i = 0; i < s->listeners.size (); i++)
    watch_listener (*s, i);
  return G_SOURCE_REMOVE;
}

// No file can be opened for a new client: listening pauses a while, rather
// than waking for the same client again and again.
void pause_accepting (ServerState &s)
{
  for (Listener &l : s.listeners) {
    if (l.source) {
      g_source_destroy (l.source);
      g_source_unref (l.source);
      l.source = nullptr;
    }
  }
  s.accept_pause = g_timeout_source_new (kAcceptPauseMs);
  g_source_set_callback (s.accept_pause, resume_accepting, &s, nullptr);
  g_source_attach (s.accept_pause, s.context);
}

void add_connection (ServerState &s, GSocket *client, bool tls)
{
  GTlsConnection *tls_conn = nullptr;
  if (tls) {
    GSocketConnection *base = g_socket_connection_factory_create_connection (client);
    GError *error = nullptr;
    tls_conn = G_TLS_CONNECTION (g_tls_server_connection_new (G_IO_STREAM (base), s.certificate, &error));
    g_object_unref (base);
    if (tls_conn == nullptr) {
      g_warning ("cannot serve TLS: %s", error ? error->message : "");
      g_clear_error (&error);
      g_object_unref (client);
      return;
    }
  }
  auto conn = std::make_shared<Connection> (client, s.context, tls_conn);
  s.connections[conn.get ()] = conn;
  conn->read_source = conn->create_read_source ();
  auto *rc = new ReadContext{ &s, conn.get () };
  GSourceFunc callback = tls ? (GSourceFunc) (void (*) (void)) on_stream_readable
                             : (GSourceFunc) (void (*) (void)) on_socket_readable;
  g_source_set_callback (conn->read_source, callback, rc, [] (gpointer p) { delete static_cast<ReadContext *> (p); });
  g_source_attach (conn->read_source, s.context);
}

struct AcceptContext {
  ServerState *state;
  size_t listener;
};

gboolean on_incoming (GSocket *socket, GIOCondition, gpointer user_data)
{
  auto *ac = static_cast<AcceptContext *> (user_data);
  ServerState &s = *ac->state;
  bool tls = s.listeners[ac->listener].tls;
  while (true) {
    // A new client is always served: at the bound, the connection idle
    // longest makes room. Only when every one carries a playing stream is
    // the new one turned away.
    bool full = s.connections.size () >= s.connection_limit () && !give_up_idlest (s);
    GError *error = nullptr;
    GSocket *client = g_socket_accept (socket, nullptr, &error);
    if (client && full) {
      g_socket_close (client, nullptr);
      g_object_unref (client);
      continue;
    }
    if (client) {
      add_connection (s, client, tls);
      continue;
    }
    bool no_files = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES);
    g_error_free (error);
    if (no_files && give_up_idlest (s))
      continue;
    if (no_files) {
      pause_accepting (s);
      return G_SOURCE_REMOVE;
    }
    break;
  }
  return G_SOURCE_CONTINUE;
}

// Closes the connections that went quiet: one without a session after the
// header time-out (a client that never sends a whole request included),
// one with sessions after the session time-out, unless it carries a
// playing stream; a tunnel's POST goes with its GET.
gboolean check_connections (gpointer user_data)
{
  ServerState &s = *static_cast<ServerState *> (user_data);
  ServerContext ctx = s.server_context ();
  gint64 now = g_get_monotonic_time ();
  gint64 session_timeout = (gint64) tav_rtsp_session_pool_get_timeout (s.pool) * G_USEC_PER_SEC;
  std::vector<Connection *> quiet;
  for (auto &[key, conn] : s.connections) {
    if (conn->waiting)
      continue;
    if (conn->role == Connection::Role::kTunnelPost) {
      if (conn->tunnel_get.expired ())
        quiet.push_back (key);
      continue;
    }
    if (connection_carries_media (ctx, key))
      continue;
    gint64 limit = connection_has_sessions (ctx, key) ? session_timeout
                                                       : (gint64) s.header_timeout * G_USEC_PER_SEC;
    if (now - conn->active_us > limit)
      quiet.push_back (key);
  }
  for (Connection *c : quiet)
    close_connection (s, c);
  return G_SOURCE_CONTINUE;
}

// A listening socket on @address and @port, or nullptr.
GSocket *listen_on (const std::string &address, guint16 port, GError **error)
{
  GInetAddress *inet = g_inet_address_new_from_string (address.c_str ());
  if (inet == nullptr) {
    g_set_error (error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "\"%s\" is not a numeric address", address.c_str ());
    return nullptr;
  }
  GSocketAddress *addr = g_inet_socket_address_new (inet, port);
  // GLib makes an IPv6 socket take IPv4 clients too.
  GSocket *sock = g_socket_new (g_inet_address_get_family (inet), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  g_object_unref (inet);
  bool ok = sock && g_socket_bind (sock, addr, TRUE, error);
  g_object_unref (addr);
  if (ok) {
    g_socket_set_listen_backlog (sock, 256);
    ok = g_socket_listen (sock, error);
  }
  if (!ok) {
    if (sock)
      g_object_unref (sock);
    return nullptr;
  }
  g_socket_set_blocking (sock, FALSE);
  return sock;
}

bool parse_port (const std::string &service, guint16 &port)
{
  gchar *end = nullptr;
  guint64 value = g_ascii_strtoull (service.c_str (), &end, 10);
  if (service.empty () || *end != '\0' || value > 65535)
    return false;
  port = (guint16) value;
  return true;
}

int local_port (GSocket *socket)
{
  GSocketAddress *local = g_socket_get_local_address (socket, nullptr);
  int port = local ? g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local)) : -1;
  if (local)
    g_object_unref (local);
  return port;
}

// Listens on @service; -1 with a warning when it cannot.
int add_listener (ServerState &s, const std::string &service, bool tls)
{
  guint16 port;
  if (!parse_port (service, port)) {
    g_warning ("the service \"%s\" is not a port number", service.c_str ());
    return -1;
  }
  GError *error = nullptr;
  GSocket *sock = listen_on (s.address, port, &error);
  // Where the system has no IPv6, "every address" is every IPv4 one.
  if (sock == nullptr && s.address == "::") {
    g_clear_error (&error);
    sock = listen_on ("0.0.0.0", port, &error);
  }
  if (sock == nullptr) {
    g_warning ("cannot listen on %s:%s: %s", s.address.c_str (), service.c_str (), error ? error->message : "");
    g_clear_error (&error);
    return -1;
  }
  Listener l;
  l.socket = sock;
  l.tls = tls;
  s.listeners.push_back (l);
  return local_port (sock);
}

void watch_listener (ServerState &s, size_t i)
{
  Listener &l = s.listeners[i];
  l.source = g_socket_create_source (l.socket, G_IO_IN, nullptr);
  g_source_set_callback (l.source, (GSourceFunc) (void (*) (void)) on_incoming, new AcceptContext{ &s, i },
      [] (gpointer p) { delete static_cast<AcceptContext *> (p); });
  g_source_attach (l.source, s.context);
}

} // namespace

bool start_listening (ServerState &s)
{
  if (!s.tls_service.empty () && s.certificate == nullptr) {
    g_warning ("the TLS port needs a certificate");
    return false;
  }
  s.bound_port = add_listener (s, s.service, false);
  if (s.bound_port >= 0 && !s.tls_service.empty ())
    s.bound_tls_port = add_listener (s, s.tls_service, true);
  if (s.bound_port < 0 || (!s.tls_service.empty () && s.bound_tls_port < 0)) {
    stop_serving (s);
    s.bound_port = s.bound_tls_port = -1;
    return false;
  }
  for (size_t i = 0; i < s.listeners.size (); i++)
    watch_listener (s, i);
  s.check_source = g_timeout_source_new (kCheckIntervalMs);
  g_source_set_callback (s.check_source, check_connections, &s, nullptr);
  g_source_attach (s.check_source, s.context);
  return true;
}

void stop_serving (ServerState &s)
{
  while (!s.connections.empty ())
    close_connection (s, s.connections.begin ()->first);
  for (GSource **source : { &s.check_source, &s.accept_pause }) {
    if (*source) {
      g_source_destroy (*source);
      g_source_unref (*source);
      *source = nullptr;
    }
  }
  for (Listener &l : s.listeners) {
    if (l.source) {
      g_source_destroy (l.source);
      g_source_unref (l.source);
    }
    g_socket_close (l.socket, nullptr);
    g_object_unref (l.socket);
  }
  s.listeners.clear ();
}

} // namespace tav_rtsp
