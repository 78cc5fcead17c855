// TavRTSPServer: its settings, and attaching it to a main context.
#include <tav/rtspserver/rtsp-server.h>

#include "server-state.h"
#include "streaming-threads.h"

#include <sys/resource.h>

using tav_rtsp::ServerState;

// The instance holds a heap-allocated shared_ptr, so the ServerState lives on while any other copy
// of that shared_ptr exists, even after finalize deletes this one.
struct _TavRTSPServer {
  GObject parent;
  std::shared_ptr<ServerState> *s;
};

// GObject property ids start at 1, so PROP_0 only takes up the zero.
enum {
  PROP_0,
  PROP_ADDRESS,
  PROP_SERVICE,
  PROP_BOUND_PORT,
  PROP_TLS_SERVICE,
  PROP_TLS_CERTIFICATE,
  PROP_BOUND_TLS_PORT,
  PROP_HEADER_TIMEOUT,
  PROP_MAX_CONNECTIONS,
};

G_DEFINE_TYPE (TavRTSPServer, tav_rtsp_server, G_TYPE_OBJECT)

namespace tav_rtsp {

// The mount points and the pool start with one reference each, which the destructor releases.
ServerState::ServerState () : mounts (tav_rtsp_mount_points_new ()), pool (tav_rtsp_session_pool_new ()) {}

ServerState::~ServerState ()
{
  // Serving stops before the context, mounts, pool and certificate references are released.
  stop_serving (*this);
  if (context)
    g_main_context_unref (context);
  g_object_unref (mounts);
  g_object_unref (pool);
  g_clear_object (&certificate);
}

// An explicit max_connections wins. Otherwise it is half the soft limit of open files but at least
// 8, or 4096 when the limit cannot be read or is unlimited: a soft limit of 1024 gives 512, one of
// 10 gives 8.
size_t ServerState::connection_limit () const
{
  if (max_connections > 0)
    return max_connections;
  struct rlimit files;
  if (getrlimit (RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return 4096;
  // The other half is for the media's UDP sockets, its files and the rest.
  return std::max<size_t> (8, (size_t) files.rlim_cur / 2);
}

} // namespace tav_rtsp

// Both dereferences are valid from init until finalize deletes the pointer.
static ServerState &
state (TavRTSPServer *server)
{
  return **server->s;
}

static void
tav_rtsp_server_finalize (GObject *object)
{
  TavRTSPServer *server = TAV_RTSP_SERVER (object);
  // The sessions end with the pool; their threads end on their own.
  delete server->s;
  // Waits for the streaming threads, bounded by 5000 in that function's units.
  tav_rtsp::wait_for_streamers (5000);
  G_OBJECT_CLASS (tav_rtsp_server_parent_class)->finalize (object);
}

static void
tav_rtsp_server_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavRTSPServer *server = TAV_RTSP_SERVER (object);
  // Forwards to the public setters, so the same checks and NULL defaults apply whether a value
  // comes through a property or a direct call.
  switch (prop_id) {
    case PROP_ADDRESS:
      tav_rtsp_server_set_address (server, g_value_get_string (value));
      break;
    case PROP_SERVICE:
      tav_rtsp_server_set_service (server, g_value_get_string (value));
      break;
    case PROP_TLS_SERVICE:
      tav_rtsp_server_set_tls_service (server, g_value_get_string (value));
      break;
    case PROP_TLS_CERTIFICATE:
      tav_rtsp_server_set_tls_certificate (server, (GTlsCertificate *) g_value_get_object (value));
      break;
    case PROP_HEADER_TIMEOUT:
      tav_rtsp_server_set_header_timeout (server, g_value_get_uint (value));
      break;
    case PROP_MAX_CONNECTIONS:
      tav_rtsp_server_set_max_connections (server, g_value_get_uint (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_rtsp_server_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavRTSPServer *server = TAV_RTSP_SERVER (object);
  ServerState &s = state (server);
  switch (prop_id) {
    case PROP_ADDRESS:
      // The getters return a g_strdup copy, which the GValue takes over without copying again.
      g_value_take_string (value, tav_rtsp_server_get_address (server));
      break;
    case PROP_SERVICE:
      g_value_take_string (value, tav_rtsp_server_get_service (server));
      break;
    case PROP_BOUND_PORT:
      g_value_set_int (value, s.bound_port);
      break;
    case PROP_TLS_SERVICE:
      // An empty tls_service reads back as NULL, the property's default, meaning no TLS port.
      g_value_set_string (value, s.tls_service.empty () ? NULL : s.tls_service.c_str ());
      break;
    case PROP_TLS_CERTIFICATE:
      g_value_set_object (value, s.certificate);
      break;
    case PROP_BOUND_TLS_PORT:
      g_value_set_int (value, s.bound_tls_port);
      break;
    case PROP_HEADER_TIMEOUT:
      g_value_set_uint (value, s.header_timeout);
      break;
    case PROP_MAX_CONNECTIONS:
      g_value_set_uint (value, s.max_connections);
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
  // The bound ports are read-only and hold -1 until attach has bound them.
  auto rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  auto ro = (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_ADDRESS,
      g_param_spec_string ("address", "Address", "The address to listen on", "::", rw));
  g_object_class_install_property (object_class, PROP_SERVICE,
      g_param_spec_string ("service", "Service", "The port to listen on, as text", "8554", rw));
  g_object_class_install_property (object_class, PROP_BOUND_PORT,
      g_param_spec_int ("bound-port", "Bound port", "The port listened on, once attached", -1, 65535, -1, ro));
  g_object_class_install_property (object_class, PROP_TLS_SERVICE,
      g_param_spec_string ("tls-service", "TLS service", "The port of RTSP over TLS, as text (none: no TLS)", NULL, rw));
  g_object_class_install_property (object_class, PROP_TLS_CERTIFICATE,
      g_param_spec_object ("tls-certificate", "TLS certificate", "The certificate and key of the TLS port",
          G_TYPE_TLS_CERTIFICATE, rw));
  g_object_class_install_property (object_class, PROP_BOUND_TLS_PORT,
      g_param_spec_int ("bound-tls-port", "Bound TLS port", "The TLS port listened on, once attached", -1, 65535, -1,
          ro));
  // The minimum of 1 matches the setter, which rejects zero.
  g_object_class_install_property (object_class, PROP_HEADER_TIMEOUT,
      g_param_spec_uint ("header-timeout", "Header time-out",
          "Seconds a connection without a session may go without sending a whole request", 1, G_MAXINT, 10, rw));
  // Zero is allowed here: connection_limit then derives the limit from the open-file limit.
  g_object_class_install_property (object_class, PROP_MAX_CONNECTIONS,
      g_param_spec_uint ("max-connections", "Most connections",
          "Most client connections at once (0: half the limit of open files)", 0, G_MAXINT, 0, rw));
}

static void
tav_rtsp_server_init (TavRTSPServer *server)
{
  // Each server gets its own ServerState, which owns fresh mount points and a fresh pool.
  server->s = new std::shared_ptr<ServerState> (std::make_shared<ServerState> ());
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
  // NULL restores "::", the property's default.
  state (server).address = address ? address : "::";
}

gchar *
tav_rtsp_server_get_address (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return g_strdup (state (server).address.c_str ());
}

void
tav_rtsp_server_set_service (TavRTSPServer *server, const gchar *service)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  // NULL restores "8554", the property's default.
  state (server).service = service ? service : "8554";
}

gchar *
tav_rtsp_server_get_service (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return g_strdup (state (server).service.c_str ());
}

gint
tav_rtsp_server_get_bound_port (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), -1);
  return state (server).bound_port;
}

void
tav_rtsp_server_set_tls_service (TavRTSPServer *server, const gchar *service)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  // NULL is stored as an empty string, which means no TLS port.
  state (server).tls_service = service ? service : "";
}

void
tav_rtsp_server_set_tls_certificate (TavRTSPServer *server, GTlsCertificate *certificate)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  g_return_if_fail (certificate == NULL || G_IS_TLS_CERTIFICATE (certificate));
  ServerState &s = state (server);
  // The new certificate is referenced before the old one is released, so passing the one already
  // held does not drop its last reference.
  if (certificate)
    g_object_ref (certificate);
  g_clear_object (&s.certificate);
  s.certificate = certificate;
}

gint
tav_rtsp_server_get_bound_tls_port (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), -1);
  return state (server).bound_tls_port;
}

void
tav_rtsp_server_set_credentials (TavRTSPServer *server, const gchar *user, const gchar *password)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  // A NULL user or password is passed on as an empty string.
  state (server).auth.set_credentials (user ? user : "", password ? password : "");
}

void
tav_rtsp_server_set_basic_auth_in_clear (TavRTSPServer *server, gboolean allowed)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  state (server).auth.set_basic_in_clear (allowed);
}

void
tav_rtsp_server_set_header_timeout (TavRTSPServer *server, guint seconds)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  // Zero is rejected and leaves the previous value in place.
  g_return_if_fail (seconds > 0);
  state (server).header_timeout = seconds;
}

guint
tav_rtsp_server_get_header_timeout (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), 0);
  return state (server).header_timeout;
}

void
tav_rtsp_server_set_max_connections (TavRTSPServer *server, guint max)
{
  g_return_if_fail (TAV_IS_RTSP_SERVER (server));
  state (server).max_connections = max;
}

guint
tav_rtsp_server_get_max_connections (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), 0);
  return state (server).max_connections;
}

/**
 * tav_rtsp_server_get_mount_points: a new reference; the caller releases it.
 */
TavRTSPMountPoints *
tav_rtsp_server_get_mount_points (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return TAV_RTSP_MOUNT_POINTS (g_object_ref (state (server).mounts));
}

/**
 * tav_rtsp_server_get_session_pool: a new reference; the caller releases it.
 */
TavRTSPSessionPool *
tav_rtsp_server_get_session_pool (TavRTSPServer *server)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), NULL);
  return TAV_RTSP_SESSION_POOL (g_object_ref (state (server).pool));
}

guint
tav_rtsp_server_attach (TavRTSPServer *server, GMainContext *context)
{
  g_return_val_if_fail (TAV_IS_RTSP_SERVER (server), 0);
  ServerState &s = state (server);
  // Attach works only while nothing listens, so a second attach after a successful one fails with
  // 0.
  g_return_val_if_fail (s.listeners.empty (), 0);
  // Any context from an earlier attach is released first; NULL means the default main context.
  if (s.context)
    g_main_context_unref (s.context);
  s.context = g_main_context_ref (context ? context : g_main_context_default ());
  // On failure the context reference is kept and 0 is returned.
  if (!tav_rtsp::start_listening (s))
    return 0;
  // The id returned is that of the first listener's GSource in the server's context.
  return g_source_get_id (s.listeners.front ().source);
}
