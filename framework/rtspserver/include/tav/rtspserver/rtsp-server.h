/* TavRTSPServer: an RTSP/1.0 server (RFC 2326) on GIO sockets.
 *
 * The server listens on "address" (default "::": every address, IPv6 and
 * IPv4 alike, or IPv4 alone where the system has no IPv6) and "service" (the
 * port as text, default "8554"; "0" picks a free port, which
 * tav_rtsp_server_get_bound_port () tells once attached). With a TLS
 * certificate and "tls-service" set, it also serves RTSP over TLS (rtsps://)
 * on that port. Either port also takes RTSP tunnelled in HTTP (a GET and a
 * POST with one x-sessioncookie). Clients are served on the main context
 * given to tav_rtsp_server_attach ().
 *
 * Connections are bounded: one that has no session and sends no whole
 * request for "header-timeout" seconds (10) is closed, one whose sessions
 * send nothing on it after the session pool's time-out too; and when
 * "max-connections" are open (0, the default: half the process's limit of
 * open files), the one idle longest is given up for a new one.
 *
 * Properties: "address", "service", "tls-service", "tls-certificate",
 * "header-timeout", "max-connections", read-only "bound-port" and
 * "bound-tls-port". */
#pragma once

#include <gio/gio.h>
#include <tav/tav.h>
#include <tav/rtspserver/rtsp-mount-points.h>
#include <tav/rtspserver/rtsp-session-pool.h>
#include <tav/rtspserver/rtsp-media-factory.h>
#include <tav/rtspserver/rtsp-media-factory-uri.h>
#include <tav/rtspserver/rtsp-media-factory-launch.h>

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

/* RTSP over TLS on @service (NULL: none) with @certificate (which holds its
 * private key; NULL: none). Set both before tav_rtsp_server_attach (). */
TAV_API void tav_rtsp_server_set_tls_service (TavRTSPServer *server, const gchar *service);
TAV_API void tav_rtsp_server_set_tls_certificate (TavRTSPServer *server, GTlsCertificate *certificate);
/* The TLS port once attached, or -1. */
TAV_API gint tav_rtsp_server_get_bound_tls_port (TavRTSPServer *server);

/* Requests other than OPTIONS must carry the credentials of @user, by Digest
 * (SHA-256 or MD5), or by Basic over TLS; a NULL or empty @user lets every
 * client in. The password is kept in memory only. Wrong or missing
 * credentials are answered 401. */
TAV_API void tav_rtsp_server_set_credentials (TavRTSPServer *server, const gchar *user, const gchar *password);
/* Also takes Basic over plain RTSP, where it shows the password to anyone on
 * the way (FALSE by default). */
TAV_API void tav_rtsp_server_set_basic_auth_in_clear (TavRTSPServer *server, gboolean allowed);

TAV_API void tav_rtsp_server_set_header_timeout (TavRTSPServer *server, guint seconds);
TAV_API guint tav_rtsp_server_get_header_timeout (TavRTSPServer *server);
TAV_API void tav_rtsp_server_set_max_connections (TavRTSPServer *server, guint max);
TAV_API guint tav_rtsp_server_get_max_connections (TavRTSPServer *server);

/* New references: the caller releases them with g_object_unref (). */
TAV_API TavRTSPMountPoints *tav_rtsp_server_get_mount_points (TavRTSPServer *server);
TAV_API TavRTSPSessionPool *tav_rtsp_server_get_session_pool (TavRTSPServer *server);

/* Binds the listening sockets and serves clients on @context (NULL: the
 * default main context); the id of the plain port's source, 0 on failure
 * (the port is taken, the service is not a port number, the certificate
 * is missing for the TLS port...). */
TAV_API guint tav_rtsp_server_attach (TavRTSPServer *server, GMainContext *context);

G_END_DECLS
