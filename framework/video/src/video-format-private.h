// What the video library's sources share about formats.
#pragma once

#include <tav/video/video-format.h>

namespace tav::video {

// The bytes that one row of @plane needs (without padding) and its number of
// rows in a @width x @height frame; false when @format has no such plane.
bool plane_geometry (TavVideoFormat format, guint plane, guint width, guint height, gsize *row_bytes, gsize *rows);

} // namespace tav::video
