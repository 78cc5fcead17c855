// Every frame of a short media file, read once through the media elements
// and shared by the sessions that play it: a session then starts without a
// pipeline of its own.
#pragma once

#include "media-info.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tav_rtsp {

struct CachedFrame {
  std::vector<uint8_t> data;
  TavClockTime pts = TAV_CLOCK_TIME_NONE, dts = TAV_CLOCK_TIME_NONE, duration = TAV_CLOCK_TIME_NONE;
  bool key = true;
};

struct MediaCache {
  // By position in the media's streams.
  std::vector<std::vector<CachedFrame>> streams;
  // The frame of @stream to start from for @position: the last key frame at
  // or before it (the first frame for 0, or when there is none).
  size_t start_index (size_t stream, TavClockTime position) const;
};

// Reads all of @media; nullptr when it fails or holds more than @limit bytes.
std::shared_ptr<const MediaCache> read_media_cache (const MediaInfo &media, size_t limit);

} // namespace tav_rtsp
