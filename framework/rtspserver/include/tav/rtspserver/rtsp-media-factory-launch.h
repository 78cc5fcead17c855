/* TavRTSPMediaFactoryLaunch: streams live media made by a pipeline
 * description ("launch"), such as a test pattern and a tone, encoded:
 *
 *   videotestsrc is-live=true ! avenc_h264 key-int-max=30
 *   audiotestsrc is-live=true ! audioconvert ! avenc_aac
 *
 * Every source pad the description leaves unlinked is one stream. The
 * pipeline starts with the first client and is shared by all, as a live
 * camera is: a client that comes later starts at the next key frame. It
 * stops a few seconds after its last session ended. */
#pragma once

#include <tav/tav.h>
#include <tav/rtspserver/rtsp-media-factory.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_MEDIA_FACTORY_LAUNCH (tav_rtsp_media_factory_launch_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRTSPMediaFactoryLaunch, tav_rtsp_media_factory_launch, TAV,
    RTSP_MEDIA_FACTORY_LAUNCH, TavRTSPMediaFactory)

/* A new factory without a description: the caller releases it with
 * g_object_unref (), or hands it to tav_rtsp_mount_points_add_factory (). */
TAV_API TavRTSPMediaFactoryLaunch *tav_rtsp_media_factory_launch_new (void);
TAV_API void tav_rtsp_media_factory_launch_set_launch (TavRTSPMediaFactoryLaunch *factory, const gchar *launch);
/* Newly allocated, or NULL. */
TAV_API gchar *tav_rtsp_media_factory_launch_get_launch (TavRTSPMediaFactoryLaunch *factory);

G_END_DECLS
