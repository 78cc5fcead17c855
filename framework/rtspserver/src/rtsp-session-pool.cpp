// TavRTSPSessionPool: the sessions of a server, and their clean-up.
#include <tav/rtspserver/rtsp-session-pool.h>

#include "session-pool-private.h"

#include <algorithm>

using tav_rtsp::PoolState;
using tav_rtsp::Session;

// The pool owns its PoolState, which finalize deletes.
struct _TavRTSPSessionPool {
  GObject parent;
  PoolState *state;
};

// GObject property ids start at 1, so PROP_0 only takes up the zero.
enum { PROP_0, PROP_SESSION_TIMEOUT, PROP_MAX_SESSIONS, PROP_MAX_PER_CONNECTION, PROP_MAX_PER_ADDRESS };

G_DEFINE_TYPE (TavRTSPSessionPool, tav_rtsp_session_pool, G_TYPE_OBJECT)

static void
tav_rtsp_session_pool_finalize (GObject *object)
{
  // Deleting the state drops the pool's references to its sessions.
  delete TAV_RTSP_SESSION_POOL (object)->state;
  G_OBJECT_CLASS (tav_rtsp_session_pool_parent_class)->finalize (object);
}

static void
tav_rtsp_session_pool_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavRTSPSessionPool *pool = TAV_RTSP_SESSION_POOL (object);
  switch (prop_id) {
    case PROP_SESSION_TIMEOUT:
      tav_rtsp_session_pool_set_timeout (pool, g_value_get_uint (value));
      break;
    case PROP_MAX_SESSIONS:
      tav_rtsp_session_pool_set_max_sessions (pool, g_value_get_uint (value));
      break;
    case PROP_MAX_PER_CONNECTION:
      tav_rtsp_session_pool_set_max_sessions_per_connection (pool, g_value_get_uint (value));
      break;
    case PROP_MAX_PER_ADDRESS:
      tav_rtsp_session_pool_set_max_sessions_per_address (pool, g_value_get_uint (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_rtsp_session_pool_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavRTSPSessionPool *pool = TAV_RTSP_SESSION_POOL (object);
  switch (prop_id) {
    case PROP_SESSION_TIMEOUT:
      g_value_set_uint (value, tav_rtsp_session_pool_get_timeout (pool));
      break;
    case PROP_MAX_SESSIONS:
      g_value_set_uint (value, tav_rtsp_session_pool_get_max_sessions (pool));
      break;
    case PROP_MAX_PER_CONNECTION:
      g_value_set_uint (value, tav_rtsp_session_pool_get_max_sessions_per_connection (pool));
      break;
    case PROP_MAX_PER_ADDRESS:
      g_value_set_uint (value, tav_rtsp_session_pool_get_max_sessions_per_address (pool));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_rtsp_session_pool_class_init (TavRTSPSessionPoolClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = tav_rtsp_session_pool_finalize;
  object_class->set_property = tav_rtsp_session_pool_set_property;
  object_class->get_property = tav_rtsp_session_pool_get_property;
  // Sixty seconds by default; zero is refused here and by the setter.
  g_object_class_install_property (object_class, PROP_SESSION_TIMEOUT,
      g_param_spec_uint ("session-timeout", "Session time-out",
          "Seconds without a request or RTCP after which a session may be removed", 1, G_MAXINT, 60,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_MAX_SESSIONS,
      g_param_spec_uint ("max-sessions", "Most sessions", "Most sessions held at once", 1, G_MAXINT, 1000,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_MAX_PER_CONNECTION,
      g_param_spec_uint ("max-sessions-per-connection", "Most sessions per connection",
          "Most sessions set up on one connection at once", 1, G_MAXINT, 16,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // Zero is a valid value: refusal_locked then uses max-sessions / 4, at least 1.
  g_object_class_install_property (object_class, PROP_MAX_PER_ADDRESS,
      g_param_spec_uint ("max-sessions-per-address", "Most sessions per address",
          "Most sessions of one client address at once (0: a quarter of max-sessions)", 0, G_MAXINT, 0,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
tav_rtsp_session_pool_init (TavRTSPSessionPool *pool)
{
  pool->state = new PoolState ();
}

/**
 * tav_rtsp_session_pool_new: a new, empty pool; the caller releases it.
 */
TavRTSPSessionPool *
tav_rtsp_session_pool_new (void)
{
  return TAV_RTSP_SESSION_POOL (g_object_new (TAV_TYPE_RTSP_SESSION_POOL, NULL));
}

guint
tav_rtsp_session_pool_cleanup (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  // Expired sessions are collected here so their last references can be dropped after the lock is
  // released.
  std::vector<std::shared_ptr<Session>> expired;
  PoolState *s = pool->state;
  {
    std::lock_guard<std::mutex> g (s->lock);
    gint64 now = g_get_monotonic_time ();
    for (auto it = s->sessions.begin (); it != s->sessions.end ();) {
      std::shared_ptr<Session> &session = it->second;
      // Media on a live RTSP connection keeps its session.
      auto conn = session->interleaved_on.lock ();
      bool alive = conn && !conn->is_closed ();
      // Compares in microseconds: with a 60-second timeout, a session last seen 61 s ago, whose
      // interleaved connection is gone or closed, is removed.
      if (!alive && now - session->last_seen () > (gint64) s->timeout * G_USEC_PER_SEC) {
        expired.push_back (session);
        // erase returns the next iterator, so the loop does not advance again after removing.
        it = s->sessions.erase (it);
      } else {
        ++it;
      }
    }
  }
  // Sessions end (and stop their streams) outside the lock.
  guint n = (guint) expired.size ();
  // If nothing else holds an expired session, it ends here, outside the lock. The count returned
  // is the number of sessions taken out of the pool.
  expired.clear ();
  return n;
}

guint
tav_rtsp_session_pool_get_n_sessions (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  return (guint) pool->state->sessions.size ();
}

void
tav_rtsp_session_pool_set_timeout (TavRTSPSessionPool *pool, guint seconds)
{
  g_return_if_fail (TAV_IS_RTSP_SESSION_POOL (pool));
  g_return_if_fail (seconds > 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  pool->state->timeout = seconds;
}

guint
tav_rtsp_session_pool_get_timeout (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  return pool->state->timeout;
}

void
tav_rtsp_session_pool_set_max_sessions (TavRTSPSessionPool *pool, guint max)
{
  g_return_if_fail (TAV_IS_RTSP_SESSION_POOL (pool));
  // Zero is rejected, so refusal_locked never compares against a cap of zero sessions.
  g_return_if_fail (max > 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  pool->state->max_sessions = max;
}

guint
tav_rtsp_session_pool_get_max_sessions (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  return pool->state->max_sessions;
}

void
tav_rtsp_session_pool_set_max_sessions_per_connection (TavRTSPSessionPool *pool, guint max)
{
  g_return_if_fail (TAV_IS_RTSP_SESSION_POOL (pool));
  // Zero is rejected and leaves the previous value in place.
  g_return_if_fail (max > 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  pool->state->max_per_connection = max;
}

guint
tav_rtsp_session_pool_get_max_sessions_per_connection (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  return pool->state->max_per_connection;
}

void
tav_rtsp_session_pool_set_max_sessions_per_address (TavRTSPSessionPool *pool, guint max)
{
  g_return_if_fail (TAV_IS_RTSP_SESSION_POOL (pool));
  std::lock_guard<std::mutex> g (pool->state->lock);
  // Zero is accepted here and means a quarter of max_sessions, at least 1.
  pool->state->max_per_address = max;
}

guint
tav_rtsp_session_pool_get_max_sessions_per_address (TavRTSPSessionPool *pool)
{
  g_return_val_if_fail (TAV_IS_RTSP_SESSION_POOL (pool), 0);
  std::lock_guard<std::mutex> g (pool->state->lock);
  return pool->state->max_per_address;
}

namespace tav_rtsp {

// The caller must hold lock, since sessions is read without taking it. The total cap is checked
// first; otherwise 453 is returned when this connection or this client address already has its
// share. With max_sessions 1000 and no per-address setting, an address may hold 250 sessions; with
// max_sessions 3, only 1.
int PoolState::refusal_locked (const Connection *conn, const std::string &client) const
{
  if (sessions.size () >= max_sessions)
    return 453;
  guint per_address = max_per_address ? max_per_address : std::max (1u, max_sessions / 4);
  guint on_connection = 0, from_address = 0;
  for (const auto &entry : sessions) {
    const Session &s = *entry.second;
    if (s.client == client)
      from_address++;
    // Ownership is matched by connection identity; a session whose owner is gone counts for no
    // connection.
    if (auto owner = s.owner.lock (); owner && owner.get () == conn)
      on_connection++;
  }
  return on_connection >= max_per_connection || from_address >= per_address ? 453 : 0;
}

// The pointer stays valid only while the pool object lives.
PoolState *session_pool_state (TavRTSPSessionPool *pool)
{
  return pool->state;
}

} // namespace tav_rtsp
