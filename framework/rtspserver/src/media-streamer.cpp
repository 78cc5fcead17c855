// Sending a playing session's media, step by step: by one of the shared
// senders, or by a thread of the session's own.
#include "media-streamer.h"

#include "big-endian.h"
#include "frame-times.h"
#include "media-cache.h"
#include "paced-sender.h"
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

constexpr auto kReportInterval = std::chrono::seconds (1);
constexpr guint kSinkBuffers = 200;
// Waiting this long for one stream while the others wait to be sent means
// the others' queues are full and hold the demuxer up.
constexpr auto kStallTime = std::chrono::milliseconds (300);
// How often a stream whose next frame is not read yet looks again.
constexpr auto kFramePoll = std::chrono::milliseconds (5);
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

// An RTP packet with its fixed header, as the payloader makes them.
bool is_rtp_sized (size_t size)
{
  return size >= 12 && size <= (size_t) kMaxRtpPacket;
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

uint8_t *StreamTransport::queue_rtp (const uint8_t *data, size_t size)
{
  if (interleaved) {
    if (!append_interleaved (queued_, rtp_channel, data, size))
      return nullptr;
  } else {
    queued_sizes_.push_back (size);
    queued_.insert (queued_.end (), data, data + size);
  }
  return queued_.data () + queued_.size () - size;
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
  FrameTimes times;
  bool key = true;
  bool ready () const { return sample || cached; }
};

struct MediaStreamer::Impl : PacedSender::Task, std::enable_shared_from_this<MediaStreamer::Impl> {
  std::shared_ptr<MediaInfo> media;
  std::vector<std::shared_ptr<StreamSender>> senders;

  // What the requests change, under the lock.
  std::mutex lock;
  std::condition_variable cond; // wakes a thread of the session's own
  bool started = false, sending = false, stopping = false, paused = false, seek_pending = false;
  PacedSender *sender = nullptr; // the shared sender that sends it, if one does
  uint64_t changes = 0;         // of the above, so that a thread of its own misses none
  TavClockTime origin = 0;      // the media time that ts_base stands for
  Clock::time_point play_wall;  // when origin is (or was) due
  Clock::time_point paused_at;
  std::atomic<bool> ended{ false };
  // Held while a frame goes out: once pause () returned, no frame follows.
  std::mutex frame_lock;

  // The sending, done by one thread at a time.
  bool prepared = false, needs_start = true, finished = false, streams_finished = false;
  std::shared_ptr<const MediaCache> cache; // the frames in memory, or nullptr
  std::unique_ptr<StreamPipeline> pipeline; // else a pipeline of the session's own
  std::vector<SegmentState> segs;
  std::vector<PendingFrame> pending;
  std::vector<bool> eos;
  std::vector<TavAppSink *> appsinks;
  std::vector<size_t> cursor; // in the cached frames
  TavClockTime segment_origin = 0;
  Clock::time_point next_report, waiting_since = Clock::time_point::max ();
  bool unbounded = false;
  gint64 media_end = 0; // the end of the latest frame sent

  ~Impl () override { release (); }
  Clock::time_point step (Clock::time_point now) override;
  void run_alone ();
  bool prepare ();
  bool start_at (TavClockTime position, bool &failed);
  void reset_segments ();
  bool fetch_frames ();
  void send_frame (size_t i);
  void send_cut_frame (size_t i, const CachedFrame &frame);
  void stamp_packet (StreamSender &s, const uint8_t *data, size_t size, uint32_t ts);
  void finish_streams ();
  void release ();
  // Counts a change made under the lock; returns the shared sender to wake, if any.
  PacedSender *note_change_locked ()
  {
    changes++;
    return sending ? sender : nullptr;
  }
  // After a change under the lock: whoever sends looks again.
  void changed (PacedSender *on);
  void drop_pending ();
  // Ends the sending for good.
  Clock::time_point end_now ()
  {
    release ();
    ended = true;
    return PacedSender::kDone;
  }
  void send_reports (bool bye);
  void send_packet (size_t i, SegmentState &seg, const uint8_t *data, size_t size);
  int64_t media_offset_locked (Clock::time_point now) const
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds> (now - play_wall).count ();
  }
  Clock::time_point due_locked (gint64 media_time) const
  {
    return play_wall + std::chrono::nanoseconds (media_time - (gint64) segment_origin);
  }
};

MediaStreamer::MediaStreamer (std::shared_ptr<MediaInfo> media, std::vector<std::shared_ptr<StreamSender>> senders)
    : impl_ (std::make_shared<Impl> ())
{
  impl_->media = std::move (media);
  impl_->senders = std::move (senders);
  size_t n = impl_->senders.size ();
  impl_->segs.resize (n);
  impl_->pending.resize (n);
  impl_->eos.assign (n, false);
  impl_->appsinks.assign (n, nullptr);
  impl_->cursor.assign (n, 0);
}

MediaStreamer::~MediaStreamer ()
{
  stop ();
}

bool MediaStreamer::ended () const
{
  return impl_->ended;
}

void MediaStreamer::Impl::changed (PacedSender *on)
{
  cond.notify_all ();
  if (on)
    on->schedule (shared_from_this ());
}

std::vector<RtpInfoEntry> MediaStreamer::play (TavClockTime position, TavClockTime *from)
{
  std::vector<RtpInfoEntry> info;
  PacedSender *wake;
  {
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
    wake = impl_->note_change_locked ();
  }
  impl_->changed (wake);
  return info;
}

void MediaStreamer::start_sending ()
{
  bool shared;
  {
    std::lock_guard<std::mutex> g (impl_->lock);
    if (!impl_->started || impl_->sending)
      return;
    impl_->sending = true;
    // Frames in memory sent as they are cost little; a pipeline of the
    // session's own (it waits for its media) or an encoder would hold up
    // every other session: those get a thread of their own.
    impl_->cache = impl_->media->get_cache ();
    shared = impl_->cache != nullptr;
    for (auto &s : impl_->senders)
      shared = shared && s->info->mode == StreamMode::kPassThrough;
  }
  if (!shared) {
    streaming_thread_started ();
    std::thread ([self = impl_] { self->run_alone (); }).detach ();
    return;
  }
  // The first frames go at once from here, right behind the PLAY answer:
  // the client does not wait for the sender's turn.
  Clock::time_point next = impl_->step (Clock::now ());
  if (next == PacedSender::kDone)
    return;
  PacedSender *sender = &PacedSender::least_busy ();
  {
    std::lock_guard<std::mutex> g (impl_->lock);
    impl_->sender = sender;
  }
  sender->schedule (impl_, next);
}

void MediaStreamer::pause ()
{
  PacedSender *wake;
  {
    std::lock_guard<std::mutex> f (impl_->frame_lock);
    std::lock_guard<std::mutex> g (impl_->lock);
    if (!impl_->paused) {
      impl_->paused = true;
      impl_->paused_at = Clock::now ();
    }
    wake = impl_->note_change_locked ();
  }
  impl_->changed (wake);
}

void MediaStreamer::stop ()
{
  PacedSender *wake;
  {
    std::lock_guard<std::mutex> g (impl_->lock);
    impl_->stopping = true;
    wake = impl_->note_change_locked ();
  }
  impl_->changed (wake);
}

// Queues a packet of the payloader with this session's sequence number, @ts
// and SSRC. Called under the lock.
void MediaStreamer::Impl::stamp_packet (StreamSender &s, const uint8_t *data, size_t size, uint32_t ts)
{
  if (!is_rtp_sized (size))
    return;
  uint8_t *packet = s.transport->queue_rtp (data, size);
  if (packet == nullptr)
    return;
  // The marker bit stays; the payload type is the SDP's.
  packet[1] = (uint8_t) ((packet[1] & 0x80) | (s.info->payload_type & 0x7f));
  packet[2] = (uint8_t) (s.next_seq >> 8);
  packet[3] = (uint8_t) s.next_seq;
  s.next_seq++;
  write_be32 (packet + 4, ts);
  write_be32 (packet + 8, s.ssrc);
  s.packets++;
  s.octets += (uint32_t) (size - 12);
  s.last_ts = ts;
  s.sent_any = true;
}

void MediaStreamer::Impl::send_packet (size_t i, SegmentState &seg, const uint8_t *data, size_t size)
{
  StreamSender &s = *senders[i];
  if (!is_rtp_sized (size))
    return;
  uint32_t muxer_ts = read_be32 (data + 4);
  std::lock_guard<std::mutex> g (lock);
  if (!seg.have_first) {
    seg.have_first = true;
    seg.first_muxer_ts = muxer_ts;
    seg.first_rel = seg.first_written_rel;
  }
  stamp_packet (s, data, size, s.ts_base + (uint32_t) seg.first_rel + (muxer_ts - seg.first_muxer_ts));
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

void MediaStreamer::Impl::run_alone ()
{
  while (true) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g (lock);
      seen = changes;
    }
    Clock::time_point next = step (Clock::now ());
    if (next == PacedSender::kDone)
      break;
    std::unique_lock<std::mutex> g (lock);
    auto changed = [&] { return changes != seen; };
    if (next == PacedSender::kIdle)
      cond.wait (g, changed);
    else
      cond.wait_until (g, next, changed);
  }
  streaming_thread_ended ();
}

bool MediaStreamer::Impl::prepare ()
{
  if (cache == nullptr) {
    std::set<int> wanted;
    for (auto &s : senders)
      wanted.insert (s->info->index);
    // A bounded queue keeps the file from being read into memory ahead of
    // its time; the sending lifts the bound should the container
    // interleave its streams too coarsely for it.
    pipeline = std::make_unique<StreamPipeline> (media->uri, wanted, kSinkBuffers);
    if (!pipeline->preroll ())
      return false;
    for (size_t i = 0; i < senders.size (); i++)
      appsinks[i] = pipeline->sink (senders[i]->info->index);
  }
  std::lock_guard<std::mutex> g (lock);
  segment_origin = origin;
  return true;
}

// Starts the streams at @position; false while that cannot be done yet
// (the frames are not read so far), or with @failed set when it cannot.
bool MediaStreamer::Impl::start_at (TavClockTime position, bool &failed)
{
  if (cache) {
    std::vector<size_t> starts (senders.size ());
    for (size_t i = 0; i < senders.size (); i++)
      if (!cache->find_start ((size_t) senders[i]->position, position, starts[i]))
        return false;
    cursor = starts;
    eos.assign (senders.size (), false);
    return true;
  }
  if ((position > 0 && !pipeline->seek (position)) || !pipeline->play ()) {
    failed = true;
    return false;
  }
  for (size_t i = 0; i < senders.size (); i++)
    eos[i] = appsinks[i] == nullptr;
  return true;
}

void MediaStreamer::Impl::reset_segments ()
{
  for (size_t i = 0; i < senders.size (); i++) {
    SegmentState &seg = segs[i];
    seg = SegmentState ();
    // Frames in memory may come cut into packets already.
    if (cache && cache->packetized ((size_t) senders[i]->position))
      continue;
    seg.payloader = std::make_unique<RtpPayloader> ();
    seg.payloader->open (senders[i]->info->params, senders[i]->info->payload_type);
    if (senders[i]->info->mode != StreamMode::kPassThrough) {
      seg.transcoder = std::make_unique<StreamTranscoder> ();
      if (!seg.transcoder->open (senders[i]->info->source_params,
              senders[i]->info->mode == StreamMode::kTranscodeVideo))
        eos[i] = true;
    }
  }
}

// Takes the next frame of every stream that has none waiting, without
// waiting for it; true while some stream's next frame is not there yet.
bool MediaStreamer::Impl::fetch_frames ()
{
  bool waiting = false;
  for (size_t i = 0; i < senders.size (); i++) {
    if (eos[i] || pending[i].ready ())
      continue;
    PendingFrame &f = pending[i];
    TavClockTime pts, dts, duration;
    if (cache) {
      bool end = false;
      f.cached = cache->frame ((size_t) senders[i]->position, cursor[i], end);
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
      f.sample = tav_app_sink_try_pull_sample (appsinks[i], 0);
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
    f.times = frame_times (pts, dts, duration, segs[i].next_pts, (gint64) segment_origin);
  }
  return waiting;
}

// What the encoders and payloaders still hold, at the end of the media.
void MediaStreamer::Impl::finish_streams ()
{
  for (size_t i = 0; i < senders.size (); i++) {
    if (!segs[i].payloader)
      continue;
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
}

void MediaStreamer::Impl::drop_pending ()
{
  for (PendingFrame &p : pending) {
    if (p.sample)
      tav_sample_unref (p.sample);
    p = PendingFrame ();
  }
}

void MediaStreamer::Impl::release ()
{
  drop_pending ();
  for (SegmentState &seg : segs)
    seg = SegmentState ();
  pipeline.reset ();
}

Clock::time_point MediaStreamer::Impl::step (Clock::time_point now)
{
  if (!prepared) {
    prepared = true;
    if (!prepare ())
      return end_now ();
  }
  bool stop, moved = false, hold;
  {
    std::lock_guard<std::mutex> g (lock);
    stop = stopping;
    if (seek_pending) {
      seek_pending = false;
      segment_origin = origin;
      moved = true;
    }
    hold = paused;
  }
  if (stop)
    return end_now ();
  if (moved) {
    drop_pending ();
    needs_start = true;
  }
  if (hold)
    return PacedSender::kIdle;
  if (needs_start) {
    bool failed = false;
    if (!start_at (segment_origin, failed)) {
      if (!failed)
        return now + kFramePoll;
      return end_now ();
    }
    needs_start = false;
    reset_segments ();
    // The clock starts once the media is ready, so that the first frames do
    // not leave in a burst to catch up with the time the start took.
    {
      std::lock_guard<std::mutex> g (lock);
      play_wall = Clock::now ();
      if (paused)
        paused_at = play_wall;
    }
    next_report = Clock::now ();
    finished = false;
    streams_finished = false;
    media_end = 0;
  }
  if (finished)
    return PacedSender::kIdle; // until a seek or the end of the session

  Clock::time_point horizon = now;
  while (true) {
    bool waiting = fetch_frames ();
    Clock::time_point t = Clock::now ();
    horizon = std::max (horizon, t);
    if (!waiting) {
      waiting_since = Clock::time_point::max ();
    } else if (waiting_since == Clock::time_point::max ()) {
      waiting_since = t;
    } else if (!unbounded && t - waiting_since > kStallTime) {
      // Waiting this long for one stream while the others wait to be sent
      // means the others' queues are full and hold the demuxer up.
      unbounded = true;
      if (pipeline)
        pipeline->unbound ();
    }
    if (t >= next_report) {
      send_reports (false);
      next_report = t + kReportInterval;
    }
    if (waiting)
      return std::min (t + kFramePoll, next_report);

    int next = -1;
    for (size_t i = 0; i < senders.size (); i++)
      if (pending[i].ready () && (next < 0 || pending[i].times.dts < pending[(size_t) next].times.dts))
        next = (int) i;
    std::lock_guard<std::mutex> f (frame_lock);
    Clock::time_point due;
    {
      std::lock_guard<std::mutex> g (lock);
      if (paused || stopping || seek_pending)
        return now; // looked at again at once
      // At the end, BYE a while after the media has played out: sent at
      // once, it could overtake the last packets, which travel on other
      // sockets.
      due = next < 0 ? due_locked (media_end) + kByeDelay : due_locked (pending[(size_t) next].times.dts);
    }
    if (next < 0 && !streams_finished) {
      finish_streams ();
      streams_finished = true;
    }
    if (due > horizon)
      return std::min (due, next_report);
    if (next < 0) {
      send_reports (true);
      finished = true;
      ended = true;
      return PacedSender::kIdle;
    }
    send_frame ((size_t) next);
  }
}

void MediaStreamer::Impl::send_frame (size_t i)
{
  PendingFrame frame = pending[i];
  pending[i] = PendingFrame ();
  TavSample *sample = frame.sample;
  const FrameTimes &t = frame.times;
  bool is_audio = senders[i]->info->params->codec_type == AVMEDIA_TYPE_AUDIO;
  media_end = std::max (media_end, t.pts + t.duration);
  // Audio before the play position is left out; video from the key frame on
  // is needed to decode what follows.
  if (is_audio && t.pts + t.duration <= (gint64) segment_origin && segment_origin > 0) {
    if (sample)
      tav_sample_unref (sample);
    return;
  }
  if (frame.cached && segs[i].payloader == nullptr) {
    send_cut_frame (i, *frame.cached);
    return;
  }
  TavMapInfo map = TAV_MAP_INFO_INIT;
  if (sample) {
    if (!tav_buffer_map (tav_sample_get_buffer (sample), &map, TAV_MAP_READ)) {
      tav_sample_unref (sample);
      return;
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
      pkt->pts = (t.pts - (gint64) segment_origin + kMuxOffsetNs) / 1000;
      pkt->dts = (t.dts - (gint64) segment_origin + kMuxOffsetNs) / 1000;
      seg.transcoder->push (pkt, [&] (AVPacket *out) {
        av_packet_rescale_ts (out, seg.transcoder->encoder_time_base (), { 1, rate });
        payload (out);
      });
    } else {
      set_muxer_times (pkt, t, (gint64) segment_origin, rate, seg.last_dts);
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

// A frame whose packets were made once for every session: each one gets
// this session's numbers, times and SSRC.
void MediaStreamer::Impl::send_cut_frame (size_t i, const CachedFrame &frame)
{
  StreamSender &s = *senders[i];
  {
    std::lock_guard<std::mutex> g (lock);
    uint32_t start = media_to_rtp ((gint64) segment_origin, s.info->clock_rate);
    size_t offset = 0;
    for (size_t k = 0; k < frame.rtp_sizes.size (); k++) {
      size_t size = frame.rtp_sizes[k];
      stamp_packet (s, frame.rtp.data () + offset, size, s.ts_base + frame.rtp_times[k] - start);
      offset += size;
    }
  }
  s.transport->flush_rtp ();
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
