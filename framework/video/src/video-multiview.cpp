// The multiview flags and their flag-set type.
#include <tav/video/video-multiview.h>

GType tav_video_multiview_flags_get_type (void)
{
  static gsize id = 0;
  // The nicks are the words that caps text uses for the flag set, such as "half-aspect"; static
  // because g_flags_register_static keeps using the array.
  static const GFlagsValue values[] = {
    { TAV_VIDEO_MULTIVIEW_FLAGS_NONE, "TAV_VIDEO_MULTIVIEW_FLAGS_NONE", "none" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST, "TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST", "right-view-first" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLIPPED, "TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLIPPED", "left-flipped" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLOPPED, "TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLOPPED", "left-flopped" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLIPPED, "TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLIPPED", "right-flipped" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLOPPED, "TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLOPPED", "right-flopped" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT, "TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT", "half-aspect" },
    { TAV_VIDEO_MULTIVIEW_FLAGS_MIXED_MONO, "TAV_VIDEO_MULTIVIEW_FLAGS_MIXED_MONO", "mixed-mono" },
    { 0, NULL, NULL }
  };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_flags_register_static ("TavVideoMultiviewFlags", values));
  return id;
}

GType tav_video_multiview_flagset_get_type (void)
{
  static gsize id = 0;
  // The flag set is built over the flags type, which is registered first by the inner call.
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, tav_flagset_register (tav_video_multiview_flags_get_type ()));
  return id;
}
