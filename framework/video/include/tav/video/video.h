/* The video library tavvideo-1.0: raw video formats, the video meta and the
 * multiview flag-set type. */
#pragma once

#include <tav/video/video-format.h>
#include <tav/video/video-meta.h>
#include <tav/video/video-multiview.h>
