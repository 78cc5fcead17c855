// The streaming thread of a playing session.
#include "media-streamer.h"

#include "media-cache.h"
#include "rtcp-packets.h"
#include "stream-pipeline.h"
#include "rtp-payloader.h"
#include "stream-transcoder.h"

#include <tav/app/app-sink.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace tav_rtsp {

namespace {

using Clock = std::chrono::steady_clock;

// Timestamps reach the muxer shifted by this much, so that the frames before
// a seek position (from the key frame on) never have negative times.
constexpr gint64 kMuxOffsetNs = 3600 * TAV_SECOND;
constexpr auto kReportInterval = std::chrono::seconds (1);
constexpr guint kSinkBuffers = 200;
// Waiting this long for one stream while the others wait to be sent means
// the others' queues are full and hold the demuxer up.
constexpr auto kStallTime = std::chrono::milliseconds (300);
// How long after the media has played out BYE goes. A client receiving over
// UDP reads RTCP before RTP and ends at the BYE of every stream, dropping
// what its RTP sockets still hold: one that fell behind (on a loaded
// machine) is given time to read the last packets first.
constexpr auto kByeDelay = std::chrono::seconds (1);

// Streamer threads still running, so that a server going away can wait for
// them to let go of the engine.
std::mutex live_lock;
std::condition_variable live_cond;
int live_threads = 0;

void write32 (uint8_t *p, uint32_t v)
{
  p[0] = (uint8_t) (v >> 24);
  p[1] = (uint8_t) (v >> 16);
  p[2] = (uint8_t) (v >> 8);
  p[3] = (uint8_t) v;
}

uint32_t read32 (const uint8_t *p)
{
  return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

uint32_t media_to_rtp (gint64 ns, int rate)
{
  return (uint32_t) (int64_t) av_rescale (ns, rate, TAV_SECOND);
}

} // namespace

StreamTransport::~StreamTransport ()
{
  if (rtp_socket) {
    g_socket_close (rtp_socket, nullptr);
    g_object_unref (rtp_socket);
  }
  if (rtcp_socket) {
    g_socket_close (rtcp_socket, nullptr);
    g_object_unref (rtcp_socket);
  }
  g_clear_object (&client_rtp);
  g_clear_object (&client_rtcp);
}

void StreamTransport::queue_rtp (const uint8_t *data, size_t size)
{
  if (interleaved) {
    if (size > 0xffff)
      return;
    const uint8_t head[4] = { '$', rtp_channel, (uint8_t) (size >> 8), (uint8_t) size };
    queued_.insert (queued_.end (), head, head + 4);
  } else {
    queued_sizes_.push_back (size);
  }
  queued_.insert (queued_.end (), data, data + size);
}

void StreamTransport::flush_rtp ()
{
  if (queued_.empty ())
    return;
  if (interleaved) {
    if (auto c = connection.lock ())
      c->send (queued_.data (), queued_.size ());
  } else if (rtp_socket && client_rtp) {
    std::vector<GOutputVector> vectors (queued_sizes_.size ());
    std::vector<GOutputMessage> messages (queued_sizes_.size ());
    size_t offset = 0;
    for (size_t i = 0; i < queued_sizes_.size (); i++) {
      vectors[i] = { queued_.data () + offset, queued_sizes_[i] };
      messages[i] = { client_rtp, &vectors[i], 1, 0, nullptr, 0 };
      offset += queued_sizes_[i];
    }
    // A datagram the socket refuses is dropped, as a network would, and
    // the rest still go; a client that went away answers with ICMP errors,
    // not ours to report.
    size_t sent = 0;
    while (sent < messages.size ()) {
      gint n = g_socket_send_messages (rtp_socket, messages.data () + sent, messages.size () - sent, 0, nullptr, nullptr);
      sent += n > 0 ? (size_t) n : 1;
    }
  }
  queued_.clear ();
  queued_sizes_.clear ();
}

void StreamTransport::send_rtcp (const uint8_t *data, size_t size) const
{
  if (interleaved) {
    if (auto c = connection.lock ())
      c->send_interleaved (rtcp_channel, data, size);
    return;
  }
  if (rtcp_socket && client_rtcp)
    g_socket_send_to (rtcp_socket, client_rtcp, (const gchar *) data, size, nullptr, nullptr);
}

// What one stream needs between two seeks.
struct SegmentState {
  std::unique_ptr<RtpPayloader> payloader;
  std::unique_ptr<StreamTranscoder> transcoder;
  bool have_first = false;
  uint32_t first_muxer_ts = 0;
  int64_t first_rel = 0; // RTP time of the first packet, from the play position
  int64_t first_written_rel = 0;
  bool written = false;
  int64_t last_dts = INT64_MIN; // what the muxer last got, in RTP time
  gint64 next_pts = INT64_MIN;  // where the last frame ended, in ns
};

// A frame taken from a stream's sink, with the times it is sent by.
struct PendingFrame {
  TavSample *sample = nullptr;       // from the session's own pipeline
  const CachedFrame *cached = nullptr; // or from the media's frames in memory
  gint64 pts = 0, dts = 0, duration = 0;
  bool dts_known = false, key = true;
  bool ready () const { return sample || cached; }
};

struct MediaStreamer::Impl : std::enable_shared_from_this<MediaStreamer::Impl> {
  std::shared_ptr<MediaInfo> media;
  std::vector<std::shared_ptr<StreamSender>> senders;

  std::mutex lock;
  std::condition_variable cond;
  bool started = false, sending = false, stopping = false, paused = false, seek_pending = false;
  TavClockTime origin = 0;      // the media time that ts_base stands for
  Clock::time_point play_wall;  // when origin is (or was) due
  Clock::time_point paused_at;
  std::atomic<bool> ended{ false };

  void run ();
  void send_reports (bool bye);
  void send_packet (size_t i, SegmentState &seg, const uint8_t *data, size_t size);
  int64_t media_offset_locked (Clock::time_point now) const
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds> (now - play_wall).count ();
  }
};

MediaStreamer::MediaStreamer (std::shared_ptr<MediaInfo> media, std::vector<std::shared_ptr<StreamSender>> senders)
    : impl_ (std::make_shared<Impl> ())
{
  impl_->media = std::move (media);
  impl_->senders = std::move (senders);
}

MediaStreamer::~MediaStreamer ()
{
  stop ();
}

bool MediaStreamer::ended () const
{
  return impl_->ended;
}

std::vector<RtpInfoEntry> MediaStreamer::play (TavClockTime position, TavClockTime *from)
{
  std::vector<RtpInfoEntry> info;
  std::lock_guard<std::mutex> g (impl_->lock);
  Clock::time_point now = Clock::now ();
  if (!impl_->started) {
    impl_->origin = position == TAV_CLOCK_TIME_NONE ? 0 : position;
    impl_->play_wall = now;
    impl_->started = true;
  } else if (position != TAV_CLOCK_TIME_NONE) {
    // A new position: the RTP clock goes on from where it is, a little ahead.
    gint64 offset = impl_->paused ? std::chrono::duration_cast<std::chrono::nanoseconds> (
                                        impl_->paused_at - impl_->play_wall).count ()
                                  : impl_->media_offset_locked (now);
    for (auto &s : impl_->senders) {
      int rate = s->info->clock_rate;
      s->ts_base = s->ts_base + media_to_rtp (offset, rate) + (uint32_t) (rate / 10);
    }
    impl_->origin = position;
    impl_->play_wall = now;
    impl_->paused = false;
    impl_->seek_pending = true;
  } else if (impl_->paused) {
    impl_->play_wall += now - impl_->paused_at;
    impl_->paused = false;
  }
  gint64 offset = impl_->media_offset_locked (now);
  *from = (TavClockTime) std::max<gint64> (0, (gint64) impl_->origin + offset);
  for (auto &s : impl_->senders)
    info.push_back ({ s->position, s->next_seq, s->ts_base + media_to_rtp (offset, s->info->clock_rate) });
  impl_->cond.notify_all ();
  return info;
}

void MediaStreamer::start_sending ()
{
  std::lock_guard<std::mutex> g (impl_->lock);
  if (!impl_->started || impl_->sending)
    return;
  impl_->sending = true;
  streaming_thread_started ();
  std::thread ([self = impl_] { self->run (); }).detach ();
}

void MediaStreamer::pause ()
{
  std::lock_guard<std::mutex> g (impl_->lock);
  if (!impl_->paused) {
    impl_->paused = true;
    impl_->paused_at = Clock::now ();
  }
  impl_->cond.notify_all ();
}

void MediaStreamer::stop ()
{
  std::lock_guard<std::mutex> g (impl_->lock);
  impl_->stopping = true;
  impl_->cond.notify_all ();
}

void MediaStreamer::Impl::send_packet (size_t i, SegmentState &seg, const uint8_t *data, size_t size)
{
  StreamSender &s = *senders[i];
  uint8_t packet[kMaxRtpPacket];
  if (size > sizeof packet)
    return;
  memcpy (packet, data, size);
  uint32_t muxer_ts = read32 (packet + 4);
  {
    std::lock_guard<std::mutex> g (lock);
    if (!seg.have_first) {
      seg.have_first = true;
      seg.first_muxer_ts = muxer_ts;
      seg.first_rel = seg.first_written_rel;
    }
    uint32_t ts = s.ts_base + (uint32_t) seg.first_rel + (muxer_ts - seg.first_muxer_ts);
    // The marker bit stays; the payload type is the SDP's.
    packet[1] = (uint8_t) ((packet[1] & 0x80) | (s.info->payload_type & 0x7f));
    packet[2] = (uint8_t) (s.next_seq >> 8);
    packet[3] = (uint8_t) s.next_seq;
    s.next_seq++;
    write32 (packet + 4, ts);
    write32 (packet + 8, s.ssrc);
    s.packets++;
    s.octets += (uint32_t) (size - 12);
    s.last_ts = ts;
    s.sent_any = true;
  }
  s.transport->queue_rtp (packet, size);
}

void MediaStreamer::Impl::send_reports (bool bye)
{
  uint8_t buf[64];
  for (auto &sp : senders) {
    StreamSender &s = *sp;
    size_t n;
    {
      std::lock_guard<std::mutex> g (lock);
      if (!s.sent_any && !bye)
        continue;
      Clock::time_point at = paused ? paused_at : Clock::now ();
      uint32_t rtp = s.ts_base + media_to_rtp (media_offset_locked (at), s.info->clock_rate);
      n = write_sender_report (buf, s.ssrc, g_get_real_time (), rtp, s.packets, s.octets);
    }
    if (bye)
      n += write_bye (buf + n, s.ssrc);
    s.transport->send_rtcp (buf, n);
  }
}

void MediaStreamer::Impl::run ()
{
  std::vector<SegmentState> segs (senders.size ());
  std::vector<PendingFrame> pending (senders.size ());
  Clock::time_point waiting_since = Clock::time_point::max ();
  bool unbounded = false;
  std::vector<bool> eos (senders.size (), false);
  std::vector<TavAppSink *> appsinks (senders.size (), nullptr);
  std::vector<size_t> cursor (senders.size (), 0); // in the cached frames
  Clock::time_point next_report = Clock::now ();
  TavClockTime segment_origin;
  {
    std::lock_guard<std::mutex> g (lock);
    segment_origin = origin;
  }
  // The media's frames in memory when they are there, else a pipeline of
  // this session's own.
  std::shared_ptr<const MediaCache> cache = media->get_cache ();
  std::unique_ptr<StreamPipeline> pipeline;
  auto start_at = [&] (TavClockTime position) {
    if (cache) {
      for (size_t i = 0; i < senders.size (); i++) {
        cursor[i] = cache->start_index ((size_t) senders[i]->position, position);
        eos[i] = false;
      }
      return true;
    }
    if (position > 0 && !pipeline->seek (position))
      return false;
    for (size_t i = 0; i < senders.size (); i++)
      eos[i] = appsinks[i] == nullptr;
    return pipeline->play ();
  };
  bool ok = true;
  if (!cache) {
    std::set<int> wanted;
    for (auto &s : senders)
      wanted.insert (s->info->index);
    // A bounded queue keeps the file from being read into memory ahead of
    // its time; the pull loop lifts the bound should the container
    // interleave its streams too coarsely for it.
    pipeline = std::make_unique<StreamPipeline> (media->uri, wanted, kSinkBuffers);
    ok = pipeline->preroll ();
    for (size_t i = 0; i < senders.size (); i++)
      appsinks[i] = pipeline->sink (senders[i]->info->index);
  }
  ok = ok && start_at (segment_origin);

  auto reset_segments = [&] {
    for (size_t i = 0; i < senders.size (); i++) {
      SegmentState &seg = segs[i];
      seg = SegmentState ();
      seg.payloader = std::make_unique<RtpPayloader> ();
      seg.payloader->open (senders[i]->info->params, senders[i]->info->payload_type);
      if (senders[i]->info->mode != StreamMode::kPassThrough) {
        seg.transcoder = std::make_unique<StreamTranscoder> ();
        if (!seg.transcoder->open (senders[i]->info->source_params,
                senders[i]->info->mode == StreamMode::kTranscodeVideo))
          eos[i] = true;
      }
    }
  };
  reset_segments ();
  // The clock starts once the media is ready, so that the first frames do
  // not leave in a burst to catch up with the time the start took.
  auto restart_clock = [&] {
    std::lock_guard<std::mutex> g (lock);
    play_wall = Clock::now ();
    if (paused)
      paused_at = play_wall;
  };
  restart_clock ();

  bool finished = false;
  gint64 media_end = 0; // the end of the latest frame sent
  while (ok) {
    {
      std::unique_lock<std::mutex> g (lock);
      cond.wait (g, [&] { return stopping || !paused; });
      if (stopping)
        break;
      if (seek_pending) {
        seek_pending = false;
        segment_origin = origin;
        g.unlock ();
        for (PendingFrame &p : pending) {
          if (p.sample)
            tav_sample_unref (p.sample);
          p = PendingFrame ();
        }
        if (!start_at (segment_origin))
          break;
        reset_segments ();
        restart_clock ();
        finished = false;
        media_end = 0;
        continue;
      }
    }
    if (finished) {
      // The media was sent; wait for a seek or the end of the session.
      std::unique_lock<std::mutex> g (lock);
      cond.wait (g, [&] { return stopping || seek_pending; });
      continue;
    }

    // The next frame of every stream, to send the earliest first.
    bool waiting = false;
    for (size_t i = 0; i < senders.size (); i++) {
      if (eos[i] || pending[i].ready ())
        continue;
      PendingFrame &f = pending[i];
      TavClockTime pts, dts, duration;
      if (cache) {
        bool end = false;
        f.cached = cache->frame ((size_t) senders[i]->position, cursor[i], std::chrono::milliseconds (50), end);
        if (f.cached == nullptr) {
          if (end)
            eos[i] = true;
          else
            waiting = true;
          continue;
        }
        cursor[i]++;
        pts = f.cached->pts;
        dts = f.cached->dts;
        duration = f.cached->duration;
        f.key = f.cached->key;
      } else {
        f.sample = tav_app_sink_try_pull_sample (appsinks[i], 50 * TAV_MSECOND);
        if (f.sample == nullptr) {
          if (tav_app_sink_is_eos (appsinks[i]))
            eos[i] = true;
          else
            waiting = true;
          continue;
        }
        TavBuffer *b = tav_sample_get_buffer (f.sample);
        pts = TAV_BUFFER_PTS (b);
        dts = TAV_BUFFER_DTS (b);
        duration = TAV_BUFFER_DURATION (b);
        f.key = !TAV_BUFFER_FLAG_IS_SET (b, TAV_BUFFER_FLAG_DELTA_UNIT);
      }
      // Frames before the start of the container (an encoder's priming)
      // come without times: they go right before the frame after them.
      f.duration = duration != TAV_CLOCK_TIME_NONE ? (gint64) duration : 0;
      f.dts_known = dts != TAV_CLOCK_TIME_NONE;
      if (pts != TAV_CLOCK_TIME_NONE)
        f.pts = (gint64) pts;
      else if (f.dts_known)
        f.pts = (gint64) dts;
      else if (segs[i].next_pts != INT64_MIN)
        f.pts = segs[i].next_pts;
      else
        f.pts = (gint64) segment_origin - f.duration;
      f.dts = f.dts_known ? (gint64) dts : f.pts;
      segs[i].next_pts = f.pts + f.duration;
    }
    Clock::time_point now = Clock::now ();
    if (!waiting) {
      waiting_since = Clock::time_point::max ();
    } else if (waiting_since == Clock::time_point::max ()) {
      waiting_since = now;
    } else if (!unbounded && now - waiting_since > kStallTime) {
      unbounded = true;
      if (pipeline)
        pipeline->unbound ();
    }
    if (now >= next_report && !finished) {
      send_reports (false);
      next_report = now + kReportInterval;
    }
    if (waiting)
      continue;

    int next = -1;
    gint64 next_dts = 0;
    for (size_t i = 0; i < senders.size (); i++) {
      if (!pending[i].ready ())
        continue;
      if (next < 0 || pending[i].dts < next_dts) {
        next = (int) i;
        next_dts = pending[i].dts;
      }
    }
    if (next < 0) {
      // Every stream ended: what the encoders and payloaders hold, then BYE.
      for (size_t i = 0; i < senders.size (); i++) {
        auto sink = [&, i] (const uint8_t *d, size_t n) { send_packet (i, segs[i], d, n); };
        if (segs[i].transcoder) {
          segs[i].transcoder->finish ([&, i] (AVPacket *out) {
            AVRational tb = segs[i].transcoder->encoder_time_base ();
            av_packet_rescale_ts (out, tb, { 1, senders[i]->info->clock_rate });
            segs[i].payloader->write (out, sink);
          });
        }
        segs[i].payloader->finish (sink);
        senders[i]->transport->flush_rtp ();
      }
      // BYE a while after the media has played out: sent at once, it could
      // overtake the last packets, which travel on other sockets.
      {
        std::unique_lock<std::mutex> g (lock);
        Clock::time_point end = play_wall + std::chrono::nanoseconds (media_end - (gint64) segment_origin) + kByeDelay;
        if (cond.wait_until (g, end, [&] { return stopping || paused || seek_pending; }))
          continue;
      }
      send_reports (true);
      finished = true;
      ended = true;
      continue;
    }

    // Wait until the frame is due, unless paused, moved or stopped meanwhile.
    {
      std::unique_lock<std::mutex> g (lock);
      Clock::time_point due = play_wall + std::chrono::nanoseconds (next_dts - (gint64) segment_origin);
      if (cond.wait_until (g, due, [&] { return stopping || paused || seek_pending; }))
        continue;
    }

    size_t i = (size_t) next;
    PendingFrame frame = pending[i];
    pending[i] = PendingFrame ();
    TavSample *sample = frame.sample;
    gint64 pts = frame.pts;
    bool is_audio = senders[i]->info->params->codec_type == AVMEDIA_TYPE_AUDIO;
    media_end = std::max (media_end, pts + frame.duration);
    // Audio before the play position is left out; video from the key frame on
    // is needed to decode what follows.
    if (is_audio && pts + frame.duration <= (gint64) segment_origin && segment_origin > 0) {
      if (sample)
        tav_sample_unref (sample);
      continue;
    }
    TavMapInfo map = TAV_MAP_INFO_INIT;
    if (sample) {
      if (!tav_buffer_map (tav_sample_get_buffer (sample), &map, TAV_MAP_READ)) {
        tav_sample_unref (sample);
        continue;
      }
    } else {
      map.data = const_cast<uint8_t *> (frame.cached->data.data ());
      map.size = frame.cached->data.size ();
    }
    AVPacket *pkt = av_packet_alloc ();
    if (av_new_packet (pkt, (int) map.size) == 0) {
      memcpy (pkt->data, map.data, map.size);
      if (frame.key)
        pkt->flags |= AV_PKT_FLAG_KEY;
      gint64 rel_pts = pts - (gint64) segment_origin + kMuxOffsetNs;
      // Decode times before the start of the container come without a
      // value; the muxer wants them never to go back, and never after pts.
      bool dts_known = frame.dts_known;
      gint64 rel_dts = next_dts - (gint64) segment_origin + kMuxOffsetNs;
      int rate = senders[i]->info->clock_rate;
      SegmentState &seg = segs[i];
      auto sink = [&, i] (const uint8_t *d, size_t n) { send_packet (i, segs[i], d, n); };
      auto payload = [&] (AVPacket *p) {
        if (!seg.written) {
          seg.written = true;
          seg.first_written_rel = p->pts - av_rescale (kMuxOffsetNs, rate, TAV_SECOND);
        }
        seg.payloader->write (p, sink);
      };
      if (seg.transcoder) {
        pkt->pts = rel_pts / 1000;
        pkt->dts = rel_dts / 1000;
        seg.transcoder->push (pkt, [&] (AVPacket *out) {
          av_packet_rescale_ts (out, seg.transcoder->encoder_time_base (), { 1, rate });
          payload (out);
        });
      } else {
        pkt->pts = av_rescale (rel_pts, rate, TAV_SECOND);
        pkt->dts = av_rescale (rel_dts, rate, TAV_SECOND);
        if (!dts_known && seg.last_dts != INT64_MIN && seg.last_dts <= pkt->pts)
          pkt->dts = seg.last_dts;
        if (pkt->dts < seg.last_dts)
          pkt->dts = seg.last_dts;
        if (pkt->dts > pkt->pts)
          pkt->dts = pkt->pts;
        seg.last_dts = pkt->dts;
        payload (pkt);
      }
      senders[i]->transport->flush_rtp ();
    }
    av_packet_free (&pkt);
    if (sample) {
      tav_buffer_unmap (tav_sample_get_buffer (sample), &map);
      tav_sample_unref (sample);
    }
  }

  for (PendingFrame &p : pending)
    if (p.sample)
      tav_sample_unref (p.sample);
  segs.clear ();
  pipeline.reset ();
  ended = true;
  streaming_thread_ended ();
}

void streaming_thread_started ()
{
  std::lock_guard<std::mutex> g (live_lock);
  live_threads++;
}

void streaming_thread_ended ()
{
  std::lock_guard<std::mutex> g (live_lock);
  live_threads--;
  live_cond.notify_all ();
}

bool wait_for_streamers (int timeout_ms)
{
  std::unique_lock<std::mutex> g (live_lock);
  return live_cond.wait_for (g, std::chrono::milliseconds (timeout_ms), [] { return live_threads == 0; });
}

} // namespace tav_rtsp
