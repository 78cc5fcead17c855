/* TavRTSPMediaFactory: what a mount point serves. The base class describes
 * no media; tav_rtsp_media_factory_uri_new () makes the one that streams a
 * URI, tav_rtsp_media_factory_launch_new () the one that streams a live
 * pipeline.
 *
 * Property "frame-cache-limit" (bytes, 64 MiB): media no larger is read
 * into memory once, beside its first sessions, and sessions play from there
 * instead of starting a pipeline each (a local file of up to half the limit
 * while it is still being read); 0 gives every session its own pipeline.
 *
 * Property "loop" (FALSE): each session plays the media again from its
 * start when it ends, for ever, its RTP sequence numbers and times going on
 * without a gap. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_MEDIA_FACTORY (tav_rtsp_media_factory_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavRTSPMediaFactory, tav_rtsp_media_factory, TAV, RTSP_MEDIA_FACTORY, GObject)

struct _TavRTSPMediaFactoryClass {
  GObjectClass parent_class;
  /* The URI of the media to stream, newly allocated, or NULL. */
  gchar *(*get_media_uri) (TavRTSPMediaFactory *factory);
  /* A pipeline description of live media to stream instead, newly
   * allocated, or NULL. */
  gchar *(*get_launch) (TavRTSPMediaFactory *factory);
  gpointer _tav_reserved[3];
};

TAV_API void tav_rtsp_media_factory_set_frame_cache_limit (TavRTSPMediaFactory *factory, guint64 bytes);
TAV_API guint64 tav_rtsp_media_factory_get_frame_cache_limit (TavRTSPMediaFactory *factory);
TAV_API void tav_rtsp_media_factory_set_loop (TavRTSPMediaFactory *factory, gboolean loop);
TAV_API gboolean tav_rtsp_media_factory_get_loop (TavRTSPMediaFactory *factory);
/* TRUE once all the frames of the factory's media are in memory. */
TAV_API gboolean tav_rtsp_media_factory_has_frames_in_memory (TavRTSPMediaFactory *factory);

G_END_DECLS
