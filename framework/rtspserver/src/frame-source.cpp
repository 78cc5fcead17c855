// Reading a session's frames from memory or from its own pipeline.
#include "frame-source.h"

#include <tav/app/app-sink.h>

#include <set>

namespace tav_rtsp {

namespace {
// A bounded queue keeps the file from being read into memory ahead of its
// time; the bound goes should the container interleave its streams too
// coarsely for it.
constexpr guint kSinkBuffers = 200;
constexpr auto kStallTime = std::chrono::milliseconds (300);
} // namespace

void SourceFrame::clear ()
{
  if (sample)
    tav_sample_unref (sample);
  *this = SourceFrame ();
}

FrameSource::FrameSource (std::shared_ptr<MediaInfo> media, std::vector<int> streams,
    std::shared_ptr<const MediaCache> cache)
    : media_ (std::move (media)), streams_ (std::move (streams)), cache_ (std::move (cache)),
      appsinks_ (streams_.size (), nullptr), cursor_ (streams_.size (), 0), ended_ (streams_.size (), false)
{
}

bool FrameSource::prepare ()
{
  if (cache_)
    return true;
  std::set<int> wanted;
  for (int s : streams_)
    wanted.insert (media_->streams[(size_t) s]->index);
  pipeline_ = std::make_unique<StreamPipeline> (media_->uri, wanted, kSinkBuffers);
  if (!pipeline_->preroll ())
    return false;
  for (size_t i = 0; i < streams_.size (); i++)
    appsinks_[i] = pipeline_->sink (media_->streams[(size_t) streams_[i]]->index);
  return true;
}

bool FrameSource::start_at (TavClockTime position, bool &failed)
{
  if (cache_) {
    std::vector<size_t> starts (streams_.size ());
    for (size_t i = 0; i < streams_.size (); i++)
      if (!cache_->find_start ((size_t) streams_[i], position, starts[i]))
        return false;
    cursor_ = starts;
    ended_.assign (streams_.size (), false);
    return true;
  }
  // The pipeline stands at the start after its preroll; any later start
  // (a new position, or the start again after the end) is a seek.
  bool seek = position > 0 || played_;
  played_ = true;
  if ((seek && !pipeline_->seek (position)) || !pipeline_->play ()) {
    failed = true;
    return false;
  }
  for (size_t i = 0; i < streams_.size (); i++)
    ended_[i] = appsinks_[i] == nullptr;
  return true;
}

FrameSource::Next FrameSource::next (size_t i, SourceFrame &out)
{
  if (ended_[i])
    return Next::kEnd;
  if (cache_) {
    bool end = false;
    out.cached = cache_->frame ((size_t) streams_[i], cursor_[i], end);
    if (out.cached == nullptr) {
      ended_[i] = end;
      return end ? Next::kEnd : Next::kNotYet;
    }
    cursor_[i]++;
    out.pts = out.cached->pts;
    out.dts = out.cached->dts;
    out.duration = out.cached->duration;
    out.key = out.cached->key;
    return Next::kFrame;
  }
  out.sample = tav_app_sink_try_pull_sample (appsinks_[i], 0);
  if (out.sample == nullptr) {
    ended_[i] = tav_app_sink_is_eos (appsinks_[i]);
    return ended_[i] ? Next::kEnd : Next::kNotYet;
  }
  TavBuffer *b = tav_sample_get_buffer (out.sample);
  out.pts = TAV_BUFFER_PTS (b);
  out.dts = TAV_BUFFER_DTS (b);
  out.duration = TAV_BUFFER_DURATION (b);
  out.key = !TAV_BUFFER_FLAG_IS_SET (b, TAV_BUFFER_FLAG_DELTA_UNIT);
  return Next::kFrame;
}

void FrameSource::note_waiting (bool waiting, std::chrono::steady_clock::time_point now)
{
  if (!waiting) {
    waiting_since_ = std::chrono::steady_clock::time_point::max ();
  } else if (waiting_since_ == std::chrono::steady_clock::time_point::max ()) {
    waiting_since_ = now;
  } else if (!unbounded_ && now - waiting_since_ > kStallTime && pipeline_) {
    unbounded_ = true;
    pipeline_->unbound ();
  }
}

} // namespace tav_rtsp
