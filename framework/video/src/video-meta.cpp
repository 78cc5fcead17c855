// TavVideoMeta: the layout of a video frame in its buffer.
#include "video-format-private.h"

#include <tav/video/video-meta.h>

namespace {

// Carries the arguments of tav_buffer_add_video_meta_full through the untyped params of
// tav_buffer_add_meta; offset and stride point at the caller's arrays and are only read during
// init.
struct VideoMetaParams {
  TavVideoFormat format;
  guint width, height, n_planes;
  const gsize *offset;
  const gint *stride;
};

gboolean video_meta_init (TavMeta *meta, gpointer params, TavBuffer *buffer)
{
  auto *vmeta = (TavVideoMeta *) meta;
  auto *p = (const VideoMetaParams *) params;
  if (!p || p->n_planes == 0 || p->n_planes > TAV_VIDEO_MAX_PLANES)
    return FALSE;
  // Every plane must lie inside the buffer, or a consumer would read past it.
  gsize size = tav_buffer_get_size (buffer);
  for (guint i = 0; i < p->n_planes; i++) {
    gsize row_bytes, rows;
    if (!tav::video::plane_geometry (p->format, i, p->width, p->height, &row_bytes, &rows))
      return FALSE;
    // Strides must be positive and cover a whole row's bytes.
    if (p->stride[i] <= 0 || (gsize) p->stride[i] < row_bytes)
      return FALSE;
    gsize stride = (gsize) p->stride[i];
    // Ordered so nothing wraps: the offset lies in the buffer, then (rows - 1) * stride fits after
    // it, then the last row's end is checked. NV12 30x4 chroma at 272 with stride 64 ends at 272 +
    // 64 + 30 = 366.
    if (rows > 0 && (p->offset[i] > size || (rows - 1) > (size - p->offset[i]) / stride ||
        p->offset[i] + (rows - 1) * stride + row_bytes > size))
      return FALSE;
  }
  // Written only after every plane passed the checks.
  vmeta->buffer = buffer;
  vmeta->format = p->format;
  vmeta->width = p->width;
  vmeta->height = p->height;
  vmeta->n_planes = p->n_planes;
  for (guint i = 0; i < TAV_VIDEO_MAX_PLANES; i++) {
    // Slots past n_planes are zeroed.
    vmeta->offset[i] = i < p->n_planes ? p->offset[i] : 0;
    vmeta->stride[i] = i < p->n_planes ? p->stride[i] : 0;
  }
  return TRUE;
}

gboolean video_meta_transform (TavBuffer *dest, TavMeta *meta, TavBuffer *, GQuark type, gpointer)
{
  // A copy holds the same bytes, so the layout stays true of it.
  if (type != TAV_META_TRANSFORM_COPY_QUARK)
    return FALSE;
  auto *src = (TavVideoMeta *) meta;
  // Goes through the full add, so the layout is checked again against dest's size and the new meta
  // points at dest.
  return tav_buffer_add_video_meta_full (dest, src->format, src->width, src->height, src->n_planes, src->offset, src->stride) != NULL;
}

} // namespace

GType tav_video_meta_api_get_type (void)
{
  static gsize id = 0;
  static const gchar *tags[] = { "video", "size", "orientation", NULL };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, tav_meta_api_type_register ("TavVideoMetaAPI", tags));
  return id;
}

const TavMetaInfo *tav_video_meta_get_info (void)
{
  static const TavMetaInfo *info = NULL;
  if (g_once_init_enter (&info)) {
    const TavMetaInfo *i = tav_meta_register (TAV_VIDEO_META_API_TYPE, "TavVideoMeta", sizeof (TavVideoMeta), video_meta_init,
        NULL, video_meta_transform);
    // Another copy of the library in the process may have registered it first.
    if (!i)
      i = tav_meta_get_info ("TavVideoMeta");
    g_once_init_leave (&info, i);
  }
  return info;
}

TavVideoMeta *tav_buffer_add_video_meta_full (TavBuffer *buffer, TavVideoFormat format, guint width, guint height,
    guint n_planes, const gsize offset[TAV_VIDEO_MAX_PLANES], const gint stride[TAV_VIDEO_MAX_PLANES])
{
  // Both arrays are required even for one plane, since init reads n_planes entries from each.
  g_return_val_if_fail (TAV_IS_BUFFER (buffer) && offset != NULL && stride != NULL, NULL);
  VideoMetaParams params = { format, width, height, n_planes, offset, stride };
  return (TavVideoMeta *) tav_buffer_add_meta (buffer, tav_video_meta_get_info (), &params);
}

TavVideoMeta *tav_buffer_add_video_meta (TavBuffer *buffer, TavVideoFormat format, guint width, guint height)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), NULL);
  guint n_planes;
  gsize offset[TAV_VIDEO_MAX_PLANES];
  gint stride[TAV_VIDEO_MAX_PLANES];
  // Unknown formats and empty frames return NULL before any meta is attached.
  if (!tav_video_format_get_layout (format, width, height, &n_planes, offset, stride, NULL))
    return NULL;
  return tav_buffer_add_video_meta_full (buffer, format, width, height, n_planes, offset, stride);
}

TavVideoMeta *tav_buffer_get_video_meta (TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), NULL);
  return (TavVideoMeta *) tav_buffer_get_meta (buffer, TAV_VIDEO_META_API_TYPE);
}
