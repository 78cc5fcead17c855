// Reading a whole file into memory, frame by frame, while sessions play it.
#include "media-cache.h"

#include "big-endian.h"
#include "frame-times.h"
#include "rtp-payloader.h"
#include "stream-pipeline.h"

namespace tav_rtsp {

MediaCache::MediaCache (const MediaInfo &media) : streams_ (media.streams.size ())
{
  for (const auto &s : media.streams)
    packetized_.push_back (s->mode == StreamMode::kPassThrough);
}

const CachedFrame *MediaCache::frame (size_t stream, size_t index, bool &end) const
{
  std::lock_guard<std::mutex> g (lock_);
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
  for (size_t i = 0; position > 0; i++) {
    if (i >= frames.size ()) {
      if (!finished_)
        return false;
      break;
    }
    const CachedFrame &f = frames[i];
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
}

bool MediaCache::complete () const
{
  std::lock_guard<std::mutex> g (lock_);
  return complete_;
}

namespace {

// Cuts one stream's frames into RTP packets as they are read. A frame is
// handed on once its packets are all made: the payloader may hold a frame
// (audio) until the next one comes, and then sends it in the packet of an
// earlier one.
class StreamPacketizer {
 public:
  bool open (const StreamInfo &info)
  {
    rate_ = info.clock_rate;
    offset_ = av_rescale (kMuxOffsetNs, rate_, TAV_SECOND);
    return payloader_.open (info.params, info.payload_type);
  }

  // Payloads @frame; the frames whose packets are all made go to @done.
  template <typename Done> void add (CachedFrame frame, Done &&done)
  {
    FrameTimes t = frame_times (frame.pts, frame.dts, frame.duration, next_pts_, 0);
    AVPacket *pkt = av_packet_alloc ();
    if (av_new_packet (pkt, (int) frame.data.size ()) == 0) {
      memcpy (pkt->data, frame.data.data (), frame.data.size ());
      if (frame.key)
        pkt->flags |= AV_PKT_FLAG_KEY;
      set_muxer_times (pkt, t, 0, rate_, last_dts_);
      frame.data.clear ();
      frame.data.shrink_to_fit ();
      held_.push_back ({ std::move (frame), pkt->pts });
      bool made = false, made_own = false;
      RtpPayloader::PacketSink sink = [&] (const uint8_t *d, size_t n) {
        made = true;
        made_own = take (d, n) || made_own;
      };
      payloader_.write (pkt, sink);
      // Packets made now close every frame before this one.
      if (made)
        release (held_.size () - (made_own ? 0 : 1), done);
    }
    av_packet_free (&pkt);
  }

  template <typename Done> void finish (Done &&done)
  {
    RtpPayloader::PacketSink sink = [&] (const uint8_t *d, size_t n) { take (d, n); };
    payloader_.finish (sink);
    release (held_.size (), done);
  }

 private:
  struct Held {
    CachedFrame frame;
    int64_t muxer_pts;
  };

  // Files a packet with the frame its time names; true when that is the
  // frame written last.
  bool take (const uint8_t *d, size_t n)
  {
    if (held_.empty () || n < 12 || n > 0xffff)
      return false;
    uint32_t ts = read_be32 (d + 4);
    if (!have_base_) {
      // The first packet belongs to the first frame.
      base_ = ts - (uint32_t) held_.front ().muxer_pts;
      have_base_ = true;
    }
    uint32_t pts = ts - base_;
    size_t at = 0;
    while (at + 1 < held_.size () && (uint32_t) held_[at].muxer_pts != pts)
      at++;
    if ((uint32_t) held_[at].muxer_pts != pts)
      at = 0;
    CachedFrame &f = held_[at].frame;
    f.rtp.insert (f.rtp.end (), d, d + n);
    f.rtp_sizes.push_back ((uint16_t) n);
    f.rtp_times.push_back (pts - (uint32_t) offset_);
    return at + 1 == held_.size ();
  }

  template <typename Done> void release (size_t count, Done &&done)
  {
    for (size_t i = 0; i < count && !held_.empty (); i++) {
      done (std::move (held_.front ().frame));
      held_.pop_front ();
    }
  }

  RtpPayloader payloader_;
  int rate_ = 90000;
  int64_t offset_ = 0;
  int64_t last_dts_ = INT64_MIN;
  gint64 next_pts_ = INT64_MIN;
  bool have_base_ = false;
  uint32_t base_ = 0;
  std::deque<Held> held_;
};

bool read_frames (const MediaInfo &media, size_t limit, MediaCache &cache)
{
  std::set<int> wanted;
  for (const auto &s : media.streams)
    wanted.insert (s->index);
  size_t n = media.streams.size ();
  std::vector<std::unique_ptr<StreamPacketizer>> packetizers (n);
  for (size_t i = 0; i < n; i++) {
    if (!cache.packetized (i))
      continue;
    packetizers[i] = std::make_unique<StreamPacketizer> ();
    if (!packetizers[i]->open (*media.streams[i]))
      return false;
  }
  StreamPipeline pipeline (media.uri, wanted, 0);
  if (!pipeline.preroll () || !pipeline.play ())
    return false;
  std::vector<bool> done (n, false);
  size_t bytes = 0, ended = 0;
  auto keep = [&] (size_t i) {
    return [&, i] (CachedFrame f) {
      bytes += f.data.size () + f.rtp.size () + sizeof f;
      cache.append (i, std::move (f));
    };
  };
  gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
  while (ended < n) {
    if (bytes > limit || g_get_monotonic_time () > deadline || pipeline.failed ())
      return false;
    for (size_t i = 0; i < n; i++) {
      if (done[i])
        continue;
      TavAppSink *sink = pipeline.sink (media.streams[i]->index);
      TavSample *sample = sink ? tav_app_sink_try_pull_sample (sink, 10 * TAV_MSECOND) : nullptr;
      if (sample == nullptr) {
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
  cache.finish (ok);
  return ok;
}

} // namespace tav_rtsp
