// Every frame of a short media file, read once through the media elements
// and shared by the sessions that play it: a session then starts without a
// pipeline of its own. Sessions may play while the frames are still being
// read (the reader runs far ahead of real time); one that reaches the
// frames not read yet waits for them.
#pragma once

#include "media-info.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tav_rtsp {

struct CachedFrame {
  std::vector<uint8_t> data;
  TavClockTime pts = TAV_CLOCK_TIME_NONE, dts = TAV_CLOCK_TIME_NONE, duration = TAV_CLOCK_TIME_NONE;
  bool key = true;
};

class MediaCache {
 public:
  // @streams: by position in the media's streams.
  explicit MediaCache (size_t streams) : streams_ (streams) {}

  // Frame @index of @stream, waiting up to @wait while it is not read yet:
  // nullptr when it is not there by then, with @end set when there will be
  // none. A frame once read stays where it is (a deque keeps it in place).
  const CachedFrame *frame (size_t stream, size_t index, std::chrono::milliseconds wait, bool &end) const;
  // The frame of @stream to start from for @position: the last key frame at
  // or before it (the first frame for 0, or when there is none). Waits until
  // the frames past @position are read.
  size_t start_index (size_t stream, TavClockTime position) const;

  void append (size_t stream, CachedFrame frame);
  // Every frame is read, or reading failed: what is there is all there is.
  void finish (bool complete);
  bool complete () const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable grown_;
  std::vector<std::deque<CachedFrame>> streams_;
  bool finished_ = false, complete_ = false;
};

// Reads all of @media into @cache; false when reading fails or the frames
// hold more than @limit bytes (the cache is finished either way).
bool read_media_cache (const MediaInfo &media, size_t limit, MediaCache &cache);

} // namespace tav_rtsp
