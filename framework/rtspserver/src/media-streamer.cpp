// Sending a playing session's media, step by step: by one of the shared
// senders, or by a thread of the session's own.
#include "media-streamer.h"

#include "big-endian.h"
#include "frame-source.h"
#include "frame-times.h"
#include "paced-sender.h"
#include "rtcp-packets.h"
#include "rtp-payloader.h"
#include "stream-transcoder.h"
#include "streaming-threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tav_rtsp {

namespace {

constexpr auto kReportInterval = std::chrono::seconds (1);
// How often a stream whose next frame is not read yet looks again.
constexpr auto kFramePoll = std::chrono::milliseconds (5);
// How long the sending of a frame may wait for the frames due after it, so
// that they leave in one write: each write costs the client a wake-up and
// the machine a pass through its network stack, and a client's jitter
// buffer takes a frame this much late as well as on time.
constexpr auto kGatherWait = std::chrono::milliseconds (15);
// How long after the media has played out BYE goes. A client receiving over
// UDP reads RTCP before RTP and ends at the BYE of every stream, dropping
// what its RTP sockets still hold: one that fell behind (on a loaded
// machine) is given time to read the last packets first.
constexpr auto kByeDelay = std::chrono::seconds (1);

uint32_t media_to_rtp (gint64 ns, int rate)
{
  return (uint32_t) (int64_t) av_rescale (ns, rate, TAV_SECOND);
}

// What the requests ask of the sending.
enum class RunState {
  kNotPlayed,
  kHeld,     // played, until the PLAY answer went out
  kPlaying,
  kPaused,
  kStopping,
};

// How far the sending has come.
enum class Phase {
  kUnprepared, // the source is not prepared yet
  kStarting,   // to start at the segment's position, or at the start again when looping
  kSending,
  kDraining,   // every frame went; BYE waits for the last one's time
  kFinished,   // BYE went; idle until a new position
};

// What step () takes from the requests, at once under the lock.
struct Orders {
  bool stop = false, moved = false, hold = false;
  TavClockTime origin = 0;
};

} // namespace

// What one stream needs between two positions.
struct SegmentState {
  std::unique_ptr<RtpPayloader> payloader;
  std::unique_ptr<StreamTranscoder> transcoder;
  bool have_first = false;
  uint32_t first_muxer_ts = 0;
  int64_t first_rel = 0; // RTP time of the first packet, from the play position
  int64_t first_written_rel = 0;
  bool written = false;
  int64_t last_dts = INT64_MIN; // what the muxer last got, in RTP time
  gint64 next_pts = INT64_MIN;  // where the last frame of this pass ended, in ns
};

// A frame taken from a stream, with the times it is sent by (those of this
// pass over the media: loop_offset is added when it goes).
struct PendingFrame {
  SourceFrame frame;
  FrameTimes times;
};

struct MediaStreamer::Impl : PacedSender::Task, std::enable_shared_from_this<MediaStreamer::Impl> {
  std::shared_ptr<MediaInfo> media;
  std::vector<std::shared_ptr<StreamSender>> senders;
  bool loop = false;

  // What the requests change, under the lock.
  std::mutex lock;
  std::condition_variable cond; // wakes a thread of the session's own
  RunState state = RunState::kNotPlayed;
  bool seek_pending = false;
  bool released_once = false;
  PacedSender *sender = nullptr; // the shared sender that sends it, if one does
  uint64_t changes = 0;          // of the above, so that a thread of its own misses none
  TavClockTime origin = 0;       // the media time that ts_base stands for
  Clock::time_point play_wall;   // when origin is (or was) due
  Clock::time_point paused_at;
  // Held while a frame goes out: once pause () returned, no frame follows.
  std::mutex frame_lock;

  // The sending, done by one thread at a time.
  Phase phase = Phase::kUnprepared;
  std::unique_ptr<FrameSource> source;
  std::vector<SegmentState> segs;
  std::vector<PendingFrame> pending;
  std::vector<bool> stream_ended;
  TavClockTime segment_origin = 0;
  bool again = false;         // the pass to start is the media again from its start
  bool pass_unsettled = false; // this pass's offset waits for its first frames
  bool pass_sent = false;     // a frame of this pass went
  bool done = false;          // ended for good
  gint64 loop_offset = 0;     // added to the times of this pass over the media
  gint64 media_end = 0;       // the end of the latest frame sent, offset included
  Clock::time_point next_report;

  ~Impl () override { release_media (); }
  bool start ();
  void run_alone ();
  // One step, and what it gathered for the connection goes out.
  Clock::time_point step (Clock::time_point now) override
  {
    Clock::time_point next = take_step (now);
    send_gathered ();
    return next;
  }
  Clock::time_point take_step (Clock::time_point now);
  Orders take_orders ();
  bool begin_pass (bool &failed);
  void reset_segments ();
  Clock::time_point send_due (Clock::time_point now);
  bool fetch_frames ();
  int earliest_pending () const;
  void settle_pass ();
  void send_frame (size_t i);
  void send_cut_frame (size_t i, const CachedFrame &frame, gint64 offset);
  void send_packet (size_t i, const uint8_t *data, size_t size);
  void finish_streams ();
  void send_reports (bool bye);
  void drop_pending ();
  void release_media ();
  Clock::time_point end_now ()
  {
    release_media ();
    done = true;
    return PacedSender::kDone;
  }
  // Counts a change made under the lock; returns the shared sender to wake,
  // if it may look at the session yet.
  PacedSender *note_change_locked ()
  {
    changes++;
    return released_once ? sender : nullptr;
  }
  // After a change under the lock: whoever sends looks again.
  void changed (PacedSender *on)
  {
    cond.notify_all ();
    if (on)
      on->schedule (shared_from_this ());
  }
  int64_t media_offset_locked (Clock::time_point now) const
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds> (now - play_wall).count ();
  }
  Clock::time_point due_locked (gint64 media_time) const
  {
    return play_wall + std::chrono::nanoseconds (media_time - (gint64) segment_origin);
  }
};

MediaStreamer::MediaStreamer (std::shared_ptr<MediaInfo> media, std::vector<std::shared_ptr<StreamSender>> senders,
    bool loop)
    : impl_ (std::make_shared<Impl> ())
{
  impl_->media = std::move (media);
  impl_->senders = std::move (senders);
  impl_->loop = loop;
  size_t n = impl_->senders.size ();
  impl_->segs.resize (n);
  impl_->pending.resize (n);
  impl_->stream_ended.assign (n, false);
}

MediaStreamer::~MediaStreamer ()
{
  stop ();
}

// Picks who sends: frames in memory sent as they are cost little and go
// from a shared sender; a pipeline of the session's own (it waits for its
// media) or an encoder would hold up every other session: those get a
// thread of their own.
bool MediaStreamer::Impl::start ()
{
  std::shared_ptr<const MediaCache> cache = media->get_cache ();
  bool shared = cache != nullptr;
  std::vector<int> positions;
  for (auto &s : senders) {
    shared = shared && s->info->mode == StreamMode::kPassThrough;
    positions.push_back (s->position);
  }
  source = std::make_unique<FrameSource> (media, positions, cache);
  if (shared) {
    PacedSender *s = &PacedSender::least_busy ();
    if (!s->add (shared_from_this ()))
      return false;
    std::lock_guard<std::mutex> g (lock);
    sender = s;
    return true;
  }
  auto self = shared_from_this ();
  return start_streaming_thread ([self] { self->run_alone (); });
}

bool MediaStreamer::play (TavClockTime position, TavClockTime &from, std::vector<RtpInfoEntry> &info)
{
  Impl &m = *impl_;
  bool first;
  {
    std::lock_guard<std::mutex> g (m.lock);
    first = m.state == RunState::kNotPlayed;
  }
  if (first && !m.start ())
    return false;
  PacedSender *wake;
  {
    std::lock_guard<std::mutex> f (m.frame_lock);
    std::lock_guard<std::mutex> g (m.lock);
    Clock::time_point now = Clock::now ();
    if (first) {
      m.origin = position == TAV_CLOCK_TIME_NONE ? 0 : position;
      m.play_wall = now;
      m.seek_pending = true;
    } else if (position != TAV_CLOCK_TIME_NONE) {
      // A new position: the RTP clock goes on from where it is, a little ahead.
      gint64 offset = m.state == RunState::kPaused ? std::chrono::duration_cast<std::chrono::nanoseconds> (
                                                         m.paused_at - m.play_wall).count ()
                                                   : m.media_offset_locked (now);
      for (auto &s : m.senders) {
        int rate = s->info->clock_rate;
        s->ts_base = s->ts_base + media_to_rtp (offset, rate) + (uint32_t) (rate / 10);
      }
      m.origin = position;
      m.play_wall = now;
      m.seek_pending = true;
    } else if (m.state == RunState::kPaused) {
      m.play_wall += now - m.paused_at;
    }
    m.state = RunState::kHeld;
    gint64 offset = m.media_offset_locked (now);
    gint64 at = std::max<gint64> (0, (gint64) m.origin + offset);
    if (m.loop && m.media->duration != TAV_CLOCK_TIME_NONE && m.media->duration > 0)
      at %= (gint64) m.media->duration;
    from = (TavClockTime) at;
    info.clear ();
    for (auto &s : m.senders)
      info.push_back ({ s->position, s->next_seq, s->ts_base + media_to_rtp (offset, s->info->clock_rate) });
    wake = m.note_change_locked ();
  }
  m.changed (wake);
  return true;
}

void MediaStreamer::release ()
{
  Impl &m = *impl_;
  PacedSender *shared;
  bool first;
  {
    std::lock_guard<std::mutex> g (m.lock);
    if (m.state != RunState::kHeld)
      return;
    m.state = RunState::kPlaying;
    first = !m.released_once;
    m.released_once = true;
    m.changes++;
    shared = m.sender;
  }
  if (shared == nullptr) {
    m.cond.notify_all ();
    return;
  }
  if (!first) {
    shared->schedule (impl_);
    return;
  }
  // The first frames go at once from here, right behind the PLAY answer:
  // the client does not wait for the sender's turn. The sender has not run
  // the session before.
  Clock::time_point next = m.step (Clock::now ());
  if (next != PacedSender::kDone)
    shared->schedule (impl_, next);
  else
    shared->schedule (impl_); // to let it go
}

void MediaStreamer::pause ()
{
  Impl &m = *impl_;
  PacedSender *wake;
  {
    std::lock_guard<std::mutex> f (m.frame_lock);
    std::lock_guard<std::mutex> g (m.lock);
    if (m.state == RunState::kPlaying || m.state == RunState::kHeld) {
      m.state = RunState::kPaused;
      m.paused_at = Clock::now ();
    }
    wake = m.note_change_locked ();
  }
  m.changed (wake);
}

void MediaStreamer::stop ()
{
  Impl &m = *impl_;
  PacedSender *wake;
  {
    std::lock_guard<std::mutex> g (m.lock);
    m.state = RunState::kStopping;
    // A session that never went out still holds its place at its sender.
    m.released_once = true;
    wake = m.note_change_locked ();
  }
  m.changed (wake);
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
}

Orders MediaStreamer::Impl::take_orders ()
{
  std::lock_guard<std::mutex> g (lock);
  Orders o;
  o.stop = state == RunState::kStopping;
  o.hold = state != RunState::kPlaying;
  o.moved = seek_pending;
  o.origin = origin;
  seek_pending = false;
  return o;
}

Clock::time_point MediaStreamer::Impl::take_step (Clock::time_point now)
{
  if (done)
    return PacedSender::kDone;
  Orders o = take_orders ();
  if (o.stop)
    return end_now ();
  if (phase == Phase::kUnprepared) {
    if (!source->prepare ())
      return end_now ();
    phase = Phase::kStarting;
  }
  if (o.moved) {
    drop_pending ();
    segment_origin = o.origin;
    again = false;
    phase = Phase::kStarting;
  }
  if (o.hold)
    return PacedSender::kIdle;
  if (phase == Phase::kStarting) {
    bool failed = false;
    if (!begin_pass (failed))
      return failed ? end_now () : now + kFramePoll;
  }
  if (phase == Phase::kFinished)
    return PacedSender::kIdle; // until a new position or the end of the session
  return send_due (now);
}

// Starts the source at the segment's position, or at the start of the media
// for the next pass of a loop; false while it cannot yet, with @failed set
// when it cannot at all.
bool MediaStreamer::Impl::begin_pass (bool &failed)
{
  if (!source->start_at (again ? 0 : segment_origin, failed))
    return false;
  stream_ended.assign (senders.size (), false);
  phase = Phase::kSending;
  pass_sent = false;
  if (again) {
    // The payloaders go on, so that sequence numbers and times do; the
    // frames' own times start over.
    for (SegmentState &seg : segs)
      seg.next_pts = INT64_MIN;
    pass_unsettled = true;
    return true;
  }
  reset_segments ();
  loop_offset = 0;
  media_end = 0;
  pass_unsettled = false;
  // The clock starts once the media is ready, so that the first frames do
  // not leave in a burst to catch up with the time the start took.
  {
    std::lock_guard<std::mutex> g (lock);
    play_wall = Clock::now ();
    if (state == RunState::kPaused)
      paused_at = play_wall;
  }
  next_report = Clock::now ();
  return true;
}

void MediaStreamer::Impl::reset_segments ()
{
  for (size_t i = 0; i < senders.size (); i++) {
    SegmentState &seg = segs[i];
    seg = SegmentState ();
    // Frames in memory may come cut into packets already.
    if (source->packetized (i))
      continue;
    seg.payloader = std::make_unique<RtpPayloader> ();
    seg.payloader->open (senders[i]->info->params, senders[i]->info->payload_type);
    if (senders[i]->info->mode != StreamMode::kPassThrough) {
      seg.transcoder = std::make_unique<StreamTranscoder> ();
      if (!seg.transcoder->open (senders[i]->info->source_params,
              senders[i]->info->mode == StreamMode::kTranscodeVideo))
        stream_ended[i] = true;
    }
  }
}

// Sends every frame due by @now (and what comes due while it sends);
// returns when to look again.
Clock::time_point MediaStreamer::Impl::send_due (Clock::time_point now)
{
  // Frames due by the time the sending reaches them go too.
  Clock::time_point horizon = std::max (now, Clock::now ());
  while (true) {
    bool waiting = fetch_frames ();
    Clock::time_point t = horizon;
    source->note_waiting (waiting, t);
    if (t >= next_report) {
      send_reports (false);
      next_report = t + kReportInterval;
    }
    if (waiting)
      return std::min (t + kFramePoll, next_report);
    if (pass_unsettled)
      settle_pass ();

    int next = earliest_pending ();
    if (next < 0 && phase == Phase::kSending && loop && pass_sent) {
      // The media again from its start, right behind its end.
      again = true;
      bool failed = false;
      if (!begin_pass (failed))
        return failed ? end_now () : t + kFramePoll;
      continue;
    }
    std::lock_guard<std::mutex> f (frame_lock);
    Clock::time_point due;
    {
      std::lock_guard<std::mutex> g (lock);
      if (state != RunState::kPlaying || seek_pending)
        return now; // looked at again at once
      // At the end, BYE a while after the media has played out: sent at
      // once, it could overtake the last packets, which travel on other
      // sockets.
      due = next < 0 ? due_locked (media_end) + kByeDelay
                     : due_locked (pending[(size_t) next].times.dts + loop_offset);
    }
    if (next < 0 && phase == Phase::kSending) {
      finish_streams ();
      phase = Phase::kDraining;
    }
    if (due > horizon)
      return std::min (due + kGatherWait, next_report);
    if (next < 0) {
      send_reports (true);
      phase = Phase::kFinished;
      return PacedSender::kIdle;
    }
    send_frame ((size_t) next);
  }
}

// Takes the next frame of every stream that has none waiting, without
// waiting for it; true while some stream's next frame is not there yet.
bool MediaStreamer::Impl::fetch_frames ()
{
  bool waiting = false;
  for (size_t i = 0; i < senders.size (); i++) {
    PendingFrame &p = pending[i];
    if (stream_ended[i] || p.frame.ready ())
      continue;
    switch (source->next (i, p.frame)) {
      case FrameSource::Next::kEnd:
        stream_ended[i] = true;
        break;
      case FrameSource::Next::kNotYet:
        waiting = true;
        break;
      case FrameSource::Next::kFrame:
        p.times = frame_times (p.frame.pts, p.frame.dts, p.frame.duration, segs[i].next_pts,
            again ? 0 : (gint64) segment_origin);
        break;
    }
  }
  return waiting;
}

int MediaStreamer::Impl::earliest_pending () const
{
  int next = -1;
  for (size_t i = 0; i < senders.size (); i++)
    if (pending[i].frame.ready () && (next < 0 || pending[i].times.dts < pending[(size_t) next].times.dts))
      next = (int) i;
  return next;
}

// A new pass of a loop follows the end of the one before: its first frame
// goes where the latest frame of every stream ended, so that all streams
// keep one clock.
void MediaStreamer::Impl::settle_pass ()
{
  pass_unsettled = false;
  gint64 start = INT64_MAX;
  for (const PendingFrame &p : pending)
    if (p.frame.ready ())
      start = std::min (start, p.times.pts);
  if (start != INT64_MAX)
    loop_offset = media_end - start;
}

void MediaStreamer::Impl::send_frame (size_t i)
{
  PendingFrame p = pending[i];
  pending[i] = PendingFrame ();
  pass_sent = true;
  SourceFrame &frame = p.frame;
  FrameTimes t = p.times;
  t.pts += loop_offset;
  t.dts += loop_offset;
  bool is_audio = senders[i]->info->params->codec_type == AVMEDIA_TYPE_AUDIO;
  media_end = std::max (media_end, t.pts + t.duration);
  // Audio before the play position is left out; video from the key frame on
  // is needed to decode what follows.
  if (is_audio && t.pts + t.duration <= (gint64) segment_origin && segment_origin > 0) {
    frame.clear ();
    return;
  }
  if (frame.cached && segs[i].payloader == nullptr) {
    send_cut_frame (i, *frame.cached, loop_offset);
    return;
  }
  TavMapInfo map = TAV_MAP_INFO_INIT;
  if (frame.sample) {
    if (!tav_buffer_map (tav_sample_get_buffer (frame.sample), &map, TAV_MAP_READ)) {
      frame.clear ();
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
    RtpPayloader::PacketSink sink = [&, i] (const uint8_t *d, size_t n) { send_packet (i, d, n); };
    auto payload = [&] (AVPacket *out) {
      if (!seg.written) {
        seg.written = true;
        seg.first_written_rel = out->pts - av_rescale (kMuxOffsetNs, rate, TAV_SECOND);
      }
      seg.payloader->write (out, sink);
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
  if (frame.sample)
    tav_buffer_unmap (tav_sample_get_buffer (frame.sample), &map);
  frame.clear ();
}

// A packet of this session's payloader: this session's numbers, times
// (from the first packet of the position on) and SSRC.
void MediaStreamer::Impl::send_packet (size_t i, const uint8_t *data, size_t size)
{
  SegmentState &seg = segs[i];
  if (size < 12)
    return;
  uint32_t muxer_ts = read_be32 (data + 4);
  std::lock_guard<std::mutex> g (lock);
  if (!seg.have_first) {
    seg.have_first = true;
    seg.first_muxer_ts = muxer_ts;
    seg.first_rel = seg.first_written_rel;
  }
  StreamSender &s = *senders[i];
  s.stamp (data, size, s.ts_base + (uint32_t) seg.first_rel + (muxer_ts - seg.first_muxer_ts));
}

// A frame whose packets were made once for every session: each one gets
// this session's numbers, times and SSRC.
void MediaStreamer::Impl::send_cut_frame (size_t i, const CachedFrame &frame, gint64 offset)
{
  StreamSender &s = *senders[i];
  {
    std::lock_guard<std::mutex> g (lock);
    int rate = s.info->clock_rate;
    uint32_t shift = media_to_rtp (offset, rate) - media_to_rtp ((gint64) segment_origin, rate);
    size_t at = 0;
    for (size_t k = 0; k < frame.rtp_sizes.size (); k++) {
      size_t size = frame.rtp_sizes[k];
      s.stamp (frame.rtp.data () + at, size, s.ts_base + frame.rtp_times[k] + shift);
      at += size;
    }
  }
  s.transport->flush_rtp ();
}

// What the encoders and payloaders still hold, at the end of the media.
void MediaStreamer::Impl::finish_streams ()
{
  for (size_t i = 0; i < senders.size (); i++) {
    if (!segs[i].payloader)
      continue;
    RtpPayloader::PacketSink sink = [&, i] (const uint8_t *d, size_t n) { send_packet (i, d, n); };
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
      Clock::time_point at = state == RunState::kPaused ? paused_at : Clock::now ();
      uint32_t rtp = s.ts_base + media_to_rtp (media_offset_locked (at), s.info->clock_rate);
      n = write_sender_report (buf, s.ssrc, g_get_real_time (), rtp, s.packets, s.octets);
    }
    if (bye)
      n += write_bye (buf + n, s.ssrc);
    s.transport->send_rtcp (buf, n);
  }
}

void MediaStreamer::Impl::drop_pending ()
{
  for (PendingFrame &p : pending) {
    p.frame.clear ();
    p = PendingFrame ();
  }
}

void MediaStreamer::Impl::release_media ()
{
  drop_pending ();
  for (SegmentState &seg : segs)
    seg = SegmentState ();
  source.reset ();
}

} // namespace tav_rtsp
