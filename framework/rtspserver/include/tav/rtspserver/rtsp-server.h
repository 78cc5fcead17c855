/* TavRTSPServer: an RTSP/1.0 server (RFC 2326) on GIO sockets.
 *
 * The server listens on "address" (default "0.0.0.0": all) and "service"
 * (the port as text, default "8554"; "0" picks a free port, which
 * tav_rtsp_server_get_bound_port () tells once attached). Clients are served
 * on the main context given to tav_rtsp_server_attach (); media is sent by
 * one streaming thread per playing session.
 *
 * Properties: "address", "service", read-only "bound-port". */
#pragma once

#include <tav/tav.h>
#include <tav/rtspserver/rtsp-mount-points.h>
#include <tav/rtspserver/rtsp-session-pool.h>
#include <tav/rtspserver/rtsp-media-factory.h>
#include <tav/rtspserver/rtsp-media-factory-uri.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_SERVER (tav_rtsp_server_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRTSPServer, tav_rtsp_server, TAV, RTSP_SERVER, GObject)

/* A new server: the caller releases it with g_object_unref (). */
TAV_API TavRTSPServer *tav_rtsp_server_new (void);

TAV_API void tav_rtsp_server_set_address (TavRTSPServer *server, const gchar *address);
/* Newly allocated. */
TAV_API gchar *tav_rtsp_server_get_address (TavRTSPServer *server);
TAV_API void tav_rtsp_server_set_service (TavRTSPServer *server, const gchar *service);
/* Newly allocated. */
TAV_API gchar *tav_rtsp_server_get_service (TavRTSPServer *server);
/* The port the server listens on once attached, or -1. */
TAV_API gint tav_rtsp_server_get_bound_port (TavRTSPServer *server);

/* New references: the caller releases them with g_object_unref (). */
TAV_API TavRTSPMountPoints *tav_rtsp_server_get_mount_points (TavRTSPServer *server);
TAV_API TavRTSPSessionPool *tav_rtsp_server_get_session_pool (TavRTSPServer *server);

/* Binds the listening socket and serves clients on @context (NULL: the
 * default main context). Returns the id of the listening source in that
 * context, or 0 when the address or port cannot be bound. */
TAV_API guint tav_rtsp_server_attach (TavRTSPServer *server, GMainContext *context);

G_END_DECLS
