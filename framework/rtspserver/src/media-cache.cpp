// Reading a whole file into memory, frame by frame.
#include "media-cache.h"

#include "stream-pipeline.h"

namespace tav_rtsp {

size_t MediaCache::start_index (size_t stream, TavClockTime position) const
{
  // From the start, frames without times (an encoder's priming) come too.
  const std::vector<CachedFrame> &frames = streams[stream];
  size_t start = 0;
  for (size_t i = 0; i < frames.size () && position > 0; i++) {
    const CachedFrame &f = frames[i];
    if (f.pts == TAV_CLOCK_TIME_NONE)
      continue;
    if (f.pts > position)
      break;
    if (f.key)
      start = i;
  }
  return start;
}

std::shared_ptr<const MediaCache> read_media_cache (const MediaInfo &media, size_t limit)
{
  std::set<int> wanted;
  for (const auto &s : media.streams)
    wanted.insert (s->index);
  StreamPipeline pipeline (media.uri, wanted, 0);
  if (!pipeline.preroll () || !pipeline.play ())
    return nullptr;
  auto cache = std::make_shared<MediaCache> ();
  cache->streams.resize (media.streams.size ());
  std::vector<bool> done (media.streams.size (), false);
  size_t bytes = 0, ended = 0;
  gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
  while (ended < done.size ()) {
    if (bytes > limit || g_get_monotonic_time () > deadline || pipeline.failed ())
      return nullptr;
    for (size_t i = 0; i < done.size (); i++) {
      if (done[i])
        continue;
      TavAppSink *sink = pipeline.sink (media.streams[i]->index);
      TavSample *sample = sink ? tav_app_sink_try_pull_sample (sink, 10 * TAV_MSECOND) : nullptr;
      if (sample == nullptr) {
        if (sink == nullptr || tav_app_sink_is_eos (sink)) {
          done[i] = true;
          ended++;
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
      bytes += f.data.size () + sizeof f;
      cache->streams[i].push_back (std::move (f));
      tav_sample_unref (sample);
    }
  }
  return cache;
}

} // namespace tav_rtsp
