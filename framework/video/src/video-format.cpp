// Raw video formats: names and default plane layouts.
#include "video-format-private.h"

#include <cstring>
#include <string>

namespace {

// With w_sub 1, one sample covers two pixels: YUY2's pixel_stride of 4 is the four bytes that a
// pair of pixels shares.
struct PlaneLayout {
  guint pixel_stride; // bytes per sample in this plane
  guint w_sub, h_sub; // log2 of the subsampling
};

struct FormatInfo {
  TavVideoFormat format;
  const gchar *name;
  guint n_planes;
  PlaneLayout planes[TAV_VIDEO_MAX_PLANES];
};

// The enum type and the name lookup are built from this table, so a format added here gets its
// caps name and GType value too; plane slots not listed stay zero.
const FormatInfo formats[] = {
  { TAV_VIDEO_FORMAT_I420, "I420", 3, { { 1, 0, 0 }, { 1, 1, 1 }, { 1, 1, 1 } } },
  { TAV_VIDEO_FORMAT_YV12, "YV12", 3, { { 1, 0, 0 }, { 1, 1, 1 }, { 1, 1, 1 } } },
  { TAV_VIDEO_FORMAT_NV12, "NV12", 2, { { 1, 0, 0 }, { 2, 1, 1 } } },
  { TAV_VIDEO_FORMAT_NV21, "NV21", 2, { { 1, 0, 0 }, { 2, 1, 1 } } },
  // Packed 4:2:2: two pixels share four bytes, so rows hold an even number of pixels.
  { TAV_VIDEO_FORMAT_YUY2, "YUY2", 1, { { 4, 1, 0 } } },
  { TAV_VIDEO_FORMAT_UYVY, "UYVY", 1, { { 4, 1, 0 } } },
  { TAV_VIDEO_FORMAT_Y444, "Y444", 3, { { 1, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 } } },
  { TAV_VIDEO_FORMAT_RGB, "RGB", 1, { { 3, 0, 0 } } },
  { TAV_VIDEO_FORMAT_BGR, "BGR", 1, { { 3, 0, 0 } } },
  { TAV_VIDEO_FORMAT_RGBA, "RGBA", 1, { { 4, 0, 0 } } },
  { TAV_VIDEO_FORMAT_BGRA, "BGRA", 1, { { 4, 0, 0 } } },
  { TAV_VIDEO_FORMAT_ARGB, "ARGB", 1, { { 4, 0, 0 } } },
  { TAV_VIDEO_FORMAT_RGBx, "RGBx", 1, { { 4, 0, 0 } } },
  { TAV_VIDEO_FORMAT_GRAY8, "GRAY8", 1, { { 1, 0, 0 } } },
  { TAV_VIDEO_FORMAT_GRAY16_LE, "GRAY16_LE", 1, { { 2, 0, 0 } } },
};

// TAV_VIDEO_FORMAT_UNKNOWN has no row, so it yields nullptr.
const FormatInfo *find (TavVideoFormat format)
{
  for (const FormatInfo &f : formats)
    if (f.format == format)
      return &f;
  return nullptr;
}

} // namespace

GType tav_video_format_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    // One slot for UNKNOWN, one per table row and a zeroed terminator; static because
    // g_enum_register_static keeps using the array.
    static GEnumValue values[G_N_ELEMENTS (formats) + 2];
    values[0] = { TAV_VIDEO_FORMAT_UNKNOWN, "TAV_VIDEO_FORMAT_UNKNOWN", "UNKNOWN" };
    for (gsize i = 0; i < G_N_ELEMENTS (formats); i++)
      values[i + 1] = { formats[i].format, g_intern_string ((std::string ("TAV_VIDEO_FORMAT_") + formats[i].name).c_str ()),
        formats[i].name };
    values[G_N_ELEMENTS (formats) + 1] = { 0, NULL, NULL };
    g_once_init_leave (&id, g_enum_register_static ("TavVideoFormat", values));
  }
  return id;
}

TavVideoFormat tav_video_format_from_string (const gchar *format)
{
  g_return_val_if_fail (format != NULL, TAV_VIDEO_FORMAT_UNKNOWN);
  for (const FormatInfo &f : formats)
    if (strcmp (f.name, format) == 0)
      return f.format;
  return TAV_VIDEO_FORMAT_UNKNOWN;
}

const gchar *tav_video_format_to_string (TavVideoFormat format)
{
  const FormatInfo *f = find (format);
  return f ? f->name : NULL;
}

bool tav::video::plane_geometry (TavVideoFormat format, guint plane, guint width, guint height, gsize *row_bytes, gsize *rows)
{
  const FormatInfo *f = find (format);
  if (!f || plane >= f->n_planes)
    return false;
  const PlaneLayout &pl = f->planes[plane];
  *row_bytes = ((width + (1u << pl.w_sub) - 1) >> pl.w_sub) * pl.pixel_stride;
  *rows = (height + (1u << pl.h_sub) - 1) >> pl.h_sub;
  return true;
}

gboolean tav_video_format_get_layout (TavVideoFormat format, guint width, guint height, guint *n_planes,
    gsize offset[TAV_VIDEO_MAX_PLANES], gint stride[TAV_VIDEO_MAX_PLANES], gsize *size)
{
  const FormatInfo *f = find (format);
  // At most four bytes per pixel, so the cap keeps each padded row within gint for the stride.
  if (!f || width == 0 || height == 0 || width > G_MAXINT / 8 || height > G_MAXINT / 8)
    return FALSE;
  gsize total = 0;
  for (guint i = 0; i < TAV_VIDEO_MAX_PLANES; i++) {
    // Slots past the format's planes are zeroed, so callers may copy all four entries.
    if (i >= f->n_planes) {
      if (offset) offset[i] = 0;
      if (stride) stride[i] = 0;
      continue;
    }
    gsize row_bytes, rows;
    // Cannot fail here: the format is known and i is below its plane count.
    tav::video::plane_geometry (format, i, width, height, &row_bytes, &rows);
    // Rounds up to a multiple of four: NV12 at width 5 pads a 5-byte luma row and a 6-byte chroma
    // row to 8 each.
    gsize row = (row_bytes + 3) & ~(gsize) 3;
    if (offset) offset[i] = total;
    if (stride) stride[i] = (gint) row;
    // Planes follow each other: NV12 5x3 has 8 x 3 = 24 luma bytes, so chroma starts at 24 and
    // adds 8 x 2, a total of 40.
    total += row * rows;
  }
  if (n_planes) *n_planes = f->n_planes;
  if (size) *size = total;
  return TRUE;
}
