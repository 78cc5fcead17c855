// Reading a whole file into memory, frame by frame, while sessions play it.
#include "media-cache.h"

#include "stream-packetizer.h"
#include "stream-pipeline.h"

namespace tav_rtsp {

MediaCache::MediaCache (const MediaInfo &media) : streams_ (media.streams.size ())
{
  for (const auto &s : media.streams)
    packetized_.push_back (s->mode == StreamMode::kPassThrough);
}

// A nullptr with @end false means the frame is not read yet and the caller looks again later; @end
// is set only once finish () ran and @index lies past the last frame.
const CachedFrame *MediaCache::frame (size_t stream, size_t index, bool &end) const
{
  // The lock is skipped once settled_ is seen: finish () stores it with release ordering after the
  // last append, so this acquire load also makes every frame visible, and they no longer change.
  std::unique_lock<std::mutex> g (lock_, std::defer_lock);
  if (!settled_.load (std::memory_order_acquire))
    g.lock ();
  const std::deque<CachedFrame> &frames = streams_[stream];
  end = index >= frames.size () && finished_;
  return index < frames.size () ? &frames[index] : nullptr;
}

bool MediaCache::find_start (size_t stream, TavClockTime position, size_t &index) const
{
  std::lock_guard<std::mutex> g (lock_);
  const std::deque<CachedFrame> &frames = streams_[stream];
  // From the start, frames without times (an encoder's priming) come too.
  size_t start = 0;
  // The loop runs only for a position above 0, so position 0 starts at the first frame. Example:
  // key frames at 0 and 80 ms and others at 40 and 120 ms, position 100 ms: start goes 0, then 2,
  // and the frame at 120 ms ends the loop, so index is 2.
  for (size_t i = 0; position > 0; i++) {
    if (i >= frames.size ()) {
      // Not finished: a frame still to come could be a later key frame at or before @position, so
      // no answer yet.
      if (!finished_)
        return false;
      break;
    }
    const CachedFrame &f = frames[i];
    // Frames without a time neither end the search nor become the start.
    if (f.pts == TAV_CLOCK_TIME_NONE)
      continue;
    if (f.pts > position)
      break;
    if (f.key)
      start = i;
  }
  index = start;
  return true;
}

void MediaCache::append (size_t stream, CachedFrame frame)
{
  std::lock_guard<std::mutex> g (lock_);
  streams_[stream].push_back (std::move (frame));
}

void MediaCache::finish (bool complete)
{
  std::lock_guard<std::mutex> g (lock_);
  finished_ = true;
  complete_ = complete;
  // Set last and under the lock, so that frame () never sees settled_ before finished_ and the
  // last frames.
  settled_.store (true, std::memory_order_release);
}

bool MediaCache::complete () const
{
  std::lock_guard<std::mutex> g (lock_);
  return complete_;
}

namespace {

bool read_frames (const MediaInfo &media, size_t limit, MediaCache &cache)
{
  // The parsebin pad indices of the described streams, the only ones the pipeline delivers.
  std::set<int> wanted;
  for (const auto &s : media.streams)
    wanted.insert (s->index);
  size_t n = media.streams.size ();
  std::vector<std::unique_ptr<StreamPacketizer>> packetizers (n);
  for (size_t i = 0; i < n; i++) {
    if (!cache.packetized (i))
      continue;
    packetizers[i] = std::make_unique<StreamPacketizer> ();
    // A packetizer that cannot open fails the whole read, and the cache is finished incomplete.
    if (!packetizers[i]->open (*media.streams[i]))
      return false;
  }
  StreamPipeline pipeline (media.uri, wanted, 0);
  if (!pipeline.preroll () || !pipeline.play ())
    return false;
  std::vector<bool> done (n, false);
  size_t bytes = 0, ended = 0;
  // keep (i) appends to stream i and counts the frame's bytes, struct included, against @limit; a
  // packetizer may call it for zero or more frames per input frame.
  auto keep = [&] (size_t i) {
    return [&, i] (CachedFrame f) {
      bytes += f.data.size () + f.rtp.size () + sizeof f;
      cache.append (i, std::move (f));
    };
  };
  // The whole read, including the wait for each frame, gets at most 60 seconds.
  gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
  while (ended < n) {
    if (bytes > limit || g_get_monotonic_time () > deadline || pipeline.failed ())
      return false;
    for (size_t i = 0; i < n; i++) {
      if (done[i])
        continue;
      TavAppSink *sink = pipeline.sink (media.streams[i]->index);
      // Each stream is polled for at most 10 ms per round, so a round where nothing comes takes
      // about n × 10 ms.
      TavSample *sample = sink ? tav_app_sink_try_pull_sample (sink, 10 * TAV_MSECOND) : nullptr;
      if (sample == nullptr) {
        // A stream ends when its sink is missing or at end of stream; finish () hands over the
        // packets its packetizer still holds.
        if (sink == nullptr || tav_app_sink_is_eos (sink)) {
          done[i] = true;
          ended++;
          if (packetizers[i])
            packetizers[i]->finish (keep (i));
        }
        continue;
      }
      TavBuffer *buffer = tav_sample_get_buffer (sample);
      CachedFrame f;
      f.pts = TAV_BUFFER_PTS (buffer);
      f.dts = TAV_BUFFER_DTS (buffer);
      f.duration = TAV_BUFFER_DURATION (buffer);
      f.key = !TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT);
      f.data.resize (tav_buffer_get_size (buffer));
      tav_buffer_extract (buffer, 0, f.data.data (), f.data.size ());
      tav_sample_unref (sample);
      if (packetizers[i])
        packetizers[i]->add (std::move (f), keep (i));
      else
        keep (i) (std::move (f));
    }
  }
  return true;
}

} // namespace

bool read_media_cache (const MediaInfo &media, size_t limit, MediaCache &cache)
{
  bool ok = read_frames (media, limit, cache);
  // Finished even on failure, so that sessions reading frame () get @end instead of waiting.
  cache.finish (ok);
  return ok;
}

} // namespace tav_rtsp
