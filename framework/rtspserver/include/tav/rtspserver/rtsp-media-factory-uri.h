/* TavRTSPMediaFactoryURI: streams the media at "uri" (any URI the media
 * elements read, file:// included), one stream per elementary stream of the
 * container. The streams are found once and kept until the URI changes. */
#pragma once

#include <tav/tav.h>
#include <tav/rtspserver/rtsp-media-factory.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_MEDIA_FACTORY_URI (tav_rtsp_media_factory_uri_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRTSPMediaFactoryURI, tav_rtsp_media_factory_uri, TAV, RTSP_MEDIA_FACTORY_URI,
    TavRTSPMediaFactory)

/* A new factory without a URI: the caller releases it with g_object_unref (),
 * or hands it to tav_rtsp_mount_points_add_factory (). */
TAV_API TavRTSPMediaFactoryURI *tav_rtsp_media_factory_uri_new (void);
TAV_API void tav_rtsp_media_factory_uri_set_uri (TavRTSPMediaFactoryURI *factory, const gchar *uri);
/* Newly allocated, or NULL. */
TAV_API gchar *tav_rtsp_media_factory_uri_get_uri (TavRTSPMediaFactoryURI *factory);

G_END_DECLS
