/* Multiview (stereoscopic) video: the flags that say how the views are
 * arranged, and their flag-set type for caps ("multiview-flags"). */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

typedef enum {
  TAV_VIDEO_MULTIVIEW_FLAGS_NONE = 0,
  TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST = (1 << 0),
  TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLIPPED = (1 << 1),
  TAV_VIDEO_MULTIVIEW_FLAGS_LEFT_FLOPPED = (1 << 2),
  TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLIPPED = (1 << 3),
  TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_FLOPPED = (1 << 4),
  TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT = (1 << 14),
  TAV_VIDEO_MULTIVIEW_FLAGS_MIXED_MONO = (1 << 15)
} TavVideoMultiviewFlags;

#define TAV_TYPE_VIDEO_MULTIVIEW_FLAGS (tav_video_multiview_flags_get_type ())
TAV_API GType tav_video_multiview_flags_get_type (void);

/* "TavVideoMultiviewFlagset": a flag set of TavVideoMultiviewFlags, written
 * in caps as e.g. "(TavVideoMultiviewFlagset)+half-aspect/-right-view-first". */
#define TAV_TYPE_VIDEO_MULTIVIEW_FLAGSET (tav_video_multiview_flagset_get_type ())
TAV_API GType tav_video_multiview_flagset_get_type (void);

G_END_DECLS
