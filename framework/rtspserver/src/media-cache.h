// Every frame of a short media file, read once through the media elements
// and shared by the sessions that play it: a session then starts without a
// pipeline of its own. Streams sent as they are are also cut into RTP
// packets once, for every session: a session only numbers and stamps them.
// Sessions may play while the frames are still being read (the reader runs
// far ahead of real time); one that reaches the frames not read yet looks
// again later.
#pragma once

#include "media-info.h"

#include <cstdint>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tav_rtsp {

struct CachedFrame {
  std::vector<uint8_t> data; // the frame, for streams that are transcoded
  TavClockTime pts = TAV_CLOCK_TIME_NONE, dts = TAV_CLOCK_TIME_NONE, duration = TAV_CLOCK_TIME_NONE;
  bool key = true;
  // Its RTP packets back to back, for streams sent as they are (none when
  // the payloader put the frame in the packet of an earlier one), and the
  // RTP time of each from the start of the media.
  std::vector<uint8_t> rtp;
  std::vector<uint16_t> rtp_sizes;
  std::vector<uint32_t> rtp_times;
};

class MediaCache {
 public:
  explicit MediaCache (const MediaInfo &media);

  // TRUE when the frames of @stream come as RTP packets.
  bool packetized (size_t stream) const { return packetized_[stream]; }

  // Frame @index of @stream: nullptr while it is not read yet, with @end
  // set when there will be none. A frame once read stays where it is (a
  // deque keeps it in place).
  const CachedFrame *frame (size_t stream, size_t index, bool &end) const;
  // The frame of @stream to start from for @position, in @index: the last
  // key frame at or before it (the first frame for 0, or when there is
  // none). False, without waiting, while the frames past @position are not
  // read yet.
  bool find_start (size_t stream, TavClockTime position, size_t &index) const;

  void append (size_t stream, CachedFrame frame);
  // Every frame is read, or reading failed: what is there is all there is.
  void finish (bool complete);
  bool complete () const;

 private:
  mutable std::mutex lock_;
  std::vector<std::deque<CachedFrame>> streams_;
  std::vector<bool> packetized_;
  bool finished_ = false, complete_ = false;
  // Set once every frame is in: the frames no longer change, and are read
  // without the lock (every session's sender reads them many times a second).
  std::atomic<bool> settled_{ false };
};

// Reads all of @media into @cache; false when reading fails or the frames
// hold more than @limit bytes (the cache is finished either way).
bool read_media_cache (const MediaInfo &media, size_t limit, MediaCache &cache);

} // namespace tav_rtsp
