// The frames of a session's streams, one at a time and without waiting:
// from the media's frames in memory, or from a pipeline of the session's
// own.
#pragma once

#include "media-cache.h"
#include "media-info.h"
#include "stream-pipeline.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tav_rtsp {

// A frame taken from a stream, with the times the demuxer gave it.
struct SourceFrame {
  TavSample *sample = nullptr;         // from the session's own pipeline
  const CachedFrame *cached = nullptr; // or from the media's frames in memory
  TavClockTime pts = TAV_CLOCK_TIME_NONE, dts = TAV_CLOCK_TIME_NONE, duration = TAV_CLOCK_TIME_NONE;
  bool key = true;
  bool ready () const { return sample || cached; }
  // Drops the frame (and the sample it holds).
  void clear ();
};

class FrameSource {
 public:
  // @streams: the positions, in the media's streams, of the streams read;
  // @cache: the media's frames in memory, or nullptr for a pipeline.
  FrameSource (std::shared_ptr<MediaInfo> media, std::vector<int> streams, std::shared_ptr<const MediaCache> cache);

  bool from_memory () const { return cache_ != nullptr; }
  // TRUE when stream @i's frames come cut into RTP packets already.
  bool packetized (size_t i) const { return cache_ && cache_->packetized ((size_t) streams_[i]); }

  // Starts the pipeline up to its first frames (nothing to do from memory);
  // false when it fails.
  bool prepare ();
  // Moves every stream to @position; false while that cannot be done yet
  // (the frames there are not read so far), with @failed set when it
  // cannot be done at all.
  bool start_at (TavClockTime position, bool &failed);

  enum class Next { kFrame, kNotYet, kEnd };
  // Takes the next frame of stream @i into @out.
  Next next (size_t i, SourceFrame &out);
  // Called after each round of next (): @waiting when some stream had no
  // frame yet. A stream waited for long while the others have theirs means
  // the others' queues are full and hold the demuxer up: their bound goes.
  void note_waiting (bool waiting, std::chrono::steady_clock::time_point now);

 private:
  std::shared_ptr<MediaInfo> media_;
  std::vector<int> streams_;
  std::shared_ptr<const MediaCache> cache_;
  std::unique_ptr<StreamPipeline> pipeline_;
  std::vector<TavAppSink *> appsinks_;
  std::vector<size_t> cursor_; // in the cached frames
  std::vector<bool> ended_;
  std::chrono::steady_clock::time_point waiting_since_ = std::chrono::steady_clock::time_point::max ();
  bool unbounded_ = false;
  bool played_ = false;
};

} // namespace tav_rtsp
