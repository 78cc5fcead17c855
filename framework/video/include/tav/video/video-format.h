/* Raw video formats: their names in caps ("format=RGBA") and the default
 * layout of their planes in memory. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_VIDEO_MAX_PLANES 4

typedef enum {
  TAV_VIDEO_FORMAT_UNKNOWN = 0,
  TAV_VIDEO_FORMAT_I420,
  TAV_VIDEO_FORMAT_YV12,
  TAV_VIDEO_FORMAT_NV12,
  TAV_VIDEO_FORMAT_NV21,
  TAV_VIDEO_FORMAT_YUY2,
  TAV_VIDEO_FORMAT_UYVY,
  TAV_VIDEO_FORMAT_Y444,
  TAV_VIDEO_FORMAT_RGB,
  TAV_VIDEO_FORMAT_BGR,
  TAV_VIDEO_FORMAT_RGBA,
  TAV_VIDEO_FORMAT_BGRA,
  TAV_VIDEO_FORMAT_ARGB,
  TAV_VIDEO_FORMAT_RGBx,
  TAV_VIDEO_FORMAT_GRAY8,
  TAV_VIDEO_FORMAT_GRAY16_LE
} TavVideoFormat;

#define TAV_TYPE_VIDEO_FORMAT (tav_video_format_get_type ())
TAV_API GType tav_video_format_get_type (void);

/* TAV_VIDEO_FORMAT_UNKNOWN for a name that is not a known format. */
TAV_API TavVideoFormat tav_video_format_from_string (const gchar *format);
/* The name used in caps, or NULL for TAV_VIDEO_FORMAT_UNKNOWN. */
TAV_API const gchar *tav_video_format_to_string (TavVideoFormat format);
/* The planes of a @width x @height frame laid out one after the other with
 * rows padded to four bytes: their number, offsets and strides, and the
 * frame's size. FALSE for an unknown format or an empty frame. */
TAV_API gboolean tav_video_format_get_layout (TavVideoFormat format, guint width, guint height, guint *n_planes,
    gsize offset[TAV_VIDEO_MAX_PLANES], gint stride[TAV_VIDEO_MAX_PLANES], gsize *size);

G_END_DECLS
