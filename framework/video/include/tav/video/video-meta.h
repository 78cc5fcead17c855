/* TavVideoMeta: how a video frame lies in its buffer (format, size, and
 * where each plane starts and how long its rows are), for producers whose
 * layout differs from the default one and the consumers that read it. */
#pragma once

#include <tav/video/video-format.h>

G_BEGIN_DECLS

typedef struct {
  TavMeta meta;
  /* The buffer that carries the meta. */
  TavBuffer *buffer;
  TavVideoFormat format;
  guint width;
  guint height;
  guint n_planes;
  gsize offset[TAV_VIDEO_MAX_PLANES];
  gint stride[TAV_VIDEO_MAX_PLANES];
} TavVideoMeta;

#define TAV_VIDEO_META_API_TYPE (tav_video_meta_api_get_type ())
TAV_API GType tav_video_meta_api_get_type (void);
/* The implementation "TavVideoMeta", registered on first use. */
TAV_API const TavMetaInfo *tav_video_meta_get_info (void);

/* Attaches the default layout of @format (see tav_video_format_get_layout).
 * NULL when the layout is unknown or does not fit into @buffer. */
TAV_API TavVideoMeta *tav_buffer_add_video_meta (TavBuffer *buffer, TavVideoFormat format, guint width, guint height);
/* Attaches an explicit layout of @n_planes planes; NULL when a plane does not
 * fit into @buffer. */
TAV_API TavVideoMeta *tav_buffer_add_video_meta_full (TavBuffer *buffer, TavVideoFormat format, guint width, guint height,
    guint n_planes, const gsize offset[TAV_VIDEO_MAX_PLANES], const gint stride[TAV_VIDEO_MAX_PLANES]);
/* The buffer's video meta (owned by the buffer), or NULL. */
TAV_API TavVideoMeta *tav_buffer_get_video_meta (TavBuffer *buffer);

G_END_DECLS
