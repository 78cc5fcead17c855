/* TavRTSPSessionPool: the sessions of a server, by id.
 *
 * A session lives from SETUP to TEARDOWN. Any request naming it, and RTCP
 * from its client, keeps it alive; once "session-timeout" seconds (60) pass
 * without either, tav_rtsp_session_pool_cleanup () removes it and stops its
 * stream. Sessions whose media travels over the RTSP connection end with
 * that connection. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_SESSION_POOL (tav_rtsp_session_pool_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRTSPSessionPool, tav_rtsp_session_pool, TAV, RTSP_SESSION_POOL, GObject)

/* A new, empty pool: the caller releases it with g_object_unref (). */
TAV_API TavRTSPSessionPool *tav_rtsp_session_pool_new (void);
/* Removes the sessions whose time-out passed; returns how many. */
TAV_API guint tav_rtsp_session_pool_cleanup (TavRTSPSessionPool *pool);
TAV_API guint tav_rtsp_session_pool_get_n_sessions (TavRTSPSessionPool *pool);
/* Seconds without a request or RTCP after which a session may be removed. */
TAV_API void tav_rtsp_session_pool_set_timeout (TavRTSPSessionPool *pool, guint seconds);
TAV_API guint tav_rtsp_session_pool_get_timeout (TavRTSPSessionPool *pool);
/* Most sessions held at once (default 1000); SETUP beyond it answers 453. */
TAV_API void tav_rtsp_session_pool_set_max_sessions (TavRTSPSessionPool *pool, guint max);
TAV_API guint tav_rtsp_session_pool_get_max_sessions (TavRTSPSessionPool *pool);
/* So that one client cannot take every session: most sessions set up on one
 * connection (default 16), and of one client address (default 0: a quarter
 * of max-sessions; IPv6 addresses count by their /64 network). SETUP beyond
 * either answers 453. */
TAV_API void tav_rtsp_session_pool_set_max_sessions_per_connection (TavRTSPSessionPool *pool, guint max);
TAV_API guint tav_rtsp_session_pool_get_max_sessions_per_connection (TavRTSPSessionPool *pool);
TAV_API void tav_rtsp_session_pool_set_max_sessions_per_address (TavRTSPSessionPool *pool, guint max);
TAV_API guint tav_rtsp_session_pool_get_max_sessions_per_address (TavRTSPSessionPool *pool);

G_END_DECLS
