/* TavRTSPMediaFactory: what a mount point serves. The base class describes
 * no media; tav_rtsp_media_factory_uri_new () makes the one that streams a
 * URI. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_MEDIA_FACTORY (tav_rtsp_media_factory_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavRTSPMediaFactory, tav_rtsp_media_factory, TAV, RTSP_MEDIA_FACTORY, GObject)

struct _TavRTSPMediaFactoryClass {
  GObjectClass parent_class;
  /* The URI of the media to stream, newly allocated, or NULL. */
  gchar *(*get_media_uri) (TavRTSPMediaFactory *factory);
  gpointer _tav_reserved[4];
};

G_END_DECLS
