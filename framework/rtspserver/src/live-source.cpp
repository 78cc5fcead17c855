// A live pipeline's frames, read on a thread of its own and sent to every
// playing session as they come.
#include "live-source.h"

#include "rtcp-packets.h"
#include "stream-packetizer.h"
#include "streaming-threads.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tav_rtsp {

namespace {

// How long the pipeline runs on without a session.
constexpr auto kLinger = std::chrono::seconds (5);
// How often run () calls each viewer's on_tick (), which sends the RTCP sender reports.
constexpr auto kReportInterval = std::chrono::seconds (1);
// How long the reader waits for a frame of one stream before it looks at
// the next.
constexpr TavClockTime kPullWait = 2 * TAV_MSECOND;
// How long the first frames may take.
constexpr gint64 kDescribeTimeoutUs = 10 * G_USEC_PER_SEC;
// Frames the reader lets wait in each appsink before the oldest go.
constexpr guint kSinkFrames = 64;

// Nanoseconds in units of @rate, cut to 32 bits so that the value wraps the way RTP timestamps do:
// 1 s at 90000 gives 90000, and a negative time wraps modulo 2^32.
uint32_t media_to_rtp (gint64 ns, int rate)
{
  return (uint32_t) (int64_t) av_rescale (ns, rate, TAV_SECOND);
}

// Every source pad that the description left unlinked, in the order of
// the description: new references.
std::vector<TavPad *> unlinked_src_pads (TavBin *bin)
{
  // The children are copied with references under the bin's lock, so their pads can be listed
  // after it is released.
  TAV_OBJECT_LOCK (bin);
  GList *children = g_list_copy_deep (TAV_BIN_CHILDREN (bin), (GCopyFunc) tav_object_ref, nullptr);
  TAV_OBJECT_UNLOCK (bin);
  std::vector<TavPad *> pads;
  for (GList *c = children; c; c = c->next) {
    GList *srcs = tav_element_list_src_pads (TAV_ELEMENT (c->data));
    for (GList *p = srcs; p; p = p->next)
      if (!tav_pad_is_linked (TAV_PAD (p->data)))
        pads.push_back (TAV_PAD (tav_object_ref (p->data)));
    // Each pad kept took a reference of its own, so freeing the lists' references leaves it alive.
    g_list_free_full (srcs, tav_object_unref);
  }
  g_list_free_full (children, tav_object_unref);
  return pads;
}

} // namespace

// Per stream: its packetizer, and the latest frame's time and arrival, which deliver () writes and
// position_now () reads, both under lock_.
struct LiveSource::StreamState {
  StreamPacketizer packetizer;
  // Replaced by the stream's own rate in describe ().
  int clock_rate = 90000;
  // The latest frame: its time, and when it came.
  gint64 last_pts = INT64_MIN;
  Clock::time_point last_arrival;
};

// Samples pulled in open () and never sent are released, and the pipeline is stopped before it is
// dropped.
LiveSource::~LiveSource ()
{
  for (TavSample *s : first_)
    if (s)
      tav_sample_unref (s);
  if (pipeline_) {
    tav_element_set_state (pipeline_, TAV_STATE_NULL);
    tav_object_unref (pipeline_);
  }
}

bool LiveSource::open (const std::string &description, std::string &error)
{
  GError *err = nullptr;
  TavElement *parsed = tav_parse_launch_full (description.c_str (), TAV_PARSE_FLAG_FATAL_ERRORS, &err);
  if (parsed == nullptr) {
    // The parser may fail without an error, hence the plain message.
    error = err ? err->message : "the pipeline description cannot be read";
    g_clear_error (&err);
    return false;
  }
  // A description that is not a whole pipeline goes into a new one, so that every unlinked pad is
  // searched for in a single bin.
  if (TAV_IS_PIPELINE (parsed)) {
    pipeline_ = parsed;
  } else {
    pipeline_ = tav_pipeline_new (nullptr);
    tav_bin_add (TAV_BIN (pipeline_), parsed);
  }
  // Each unlinked source pad gets an appsink of its own, so stream i is read from sinks_[i]; the
  // pad's reference goes once it is linked.
  for (TavPad *pad : unlinked_src_pads (TAV_BIN (pipeline_))) {
    TavElement *sink = TAV_ELEMENT (g_object_new (TAV_TYPE_APP_SINK, NULL));
    // Frames are taken as they come; when the reader falls behind, at most 64 wait and the oldest
    // are dropped rather than holding up the pipeline.
    g_object_set (sink, "sync", FALSE, "max-buffers", kSinkFrames, "drop", TRUE, NULL);
    tav_bin_add (TAV_BIN (pipeline_), sink);
    TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
    tav_pad_link (pad, sinkpad);
    tav_object_unref (sinkpad);
    tav_object_unref (pad);
    sinks_.push_back (TAV_APP_SINK (sink));
  }
  if (sinks_.empty ()) {
    error = "the pipeline description leaves no source pad unlinked";
    return false;
  }
  if (tav_element_set_state (pipeline_, TAV_STATE_PLAYING) == TAV_STATE_CHANGE_FAILURE) {
    error = "the pipeline does not start";
    return false;
  }
  // Each stream's first frame tells what it is.
  first_.assign (sinks_.size (), nullptr);
  // One deadline for every stream: if stream 0 takes 8 s, stream 1 has the 2 s left, polled 50 ms
  // at a time.
  gint64 deadline = g_get_monotonic_time () + kDescribeTimeoutUs;
  for (size_t i = 0; i < sinks_.size (); i++) {
    while (first_[i] == nullptr && g_get_monotonic_time () < deadline)
      first_[i] = tav_app_sink_try_pull_sample (sinks_[i], 50 * TAV_MSECOND);
    // The samples already pulled stay in first_ and are released by the destructor.
    if (first_[i] == nullptr) {
      error = "the pipeline made no frame of stream " + std::to_string (i);
      return false;
    }
  }
  return true;
}

// Each stream is described from the caps of its first frame. The lead is the first video stream;
// with none, lead_ is left as it was.
bool LiveSource::describe (MediaInfo &media, std::string &error)
{
  bool lead_found = false;
  for (size_t i = 0; i < sinks_.size (); i++) {
    auto st = describe_stream (tav_sample_get_caps (first_[i]), (int) i, (int) i);
    // Live frames go to every session at once: they are sent as they are.
    if (st == nullptr || st->mode != StreamMode::kPassThrough) {
      error = "stream " + std::to_string (i) + " of the live media is not in a codec sent as it is";
      return false;
    }
    auto state = std::make_unique<StreamState> ();
    state->clock_rate = st->clock_rate;
    if (!state->packetizer.open (*st)) {
      error = "stream " + std::to_string (i) + " of the live media cannot be cut into packets";
      return false;
    }
    if (!lead_found && st->params->codec_type == AVMEDIA_TYPE_VIDEO) {
      lead_ = i;
      lead_found = true;
    }
    streams_.push_back (std::move (state));
    media.streams.push_back (std::move (st));
  }
  return finish_description (media, error);
}

// Each token adds a holder; when the last copy of the last token goes, idle_since_ restarts the
// linger time. The deleter keeps the source alive as long as any token does.
std::shared_ptr<void> LiveSource::hold ()
{
  std::lock_guard<std::mutex> g (lock_);
  holders_++;
  auto self = shared_from_this ();
  return std::shared_ptr<void> (nullptr, [self] (void *) {
    std::lock_guard<std::mutex> g (self->lock_);
    if (--self->holders_ == 0)
      self->idle_since_ = Clock::now ();
  });
}

void LiveSource::add_viewer (const std::shared_ptr<Viewer> &viewer)
{
  std::lock_guard<std::mutex> g (lock_);
  viewers_.push_back (viewer);
}

// Only the first entry with that pointer is removed.
void LiveSource::remove_viewer (const Viewer *viewer)
{
  std::lock_guard<std::mutex> g (lock_);
  for (auto it = viewers_.begin (); it != viewers_.end (); ++it) {
    if (it->get () == viewer) {
      viewers_.erase (it);
      return;
    }
  }
}

// Extrapolated from the latest frame: with pts 10 s that came 200 ms ago, ns is 10.2 s. False
// until a frame with a time has come.
bool LiveSource::position_now (size_t stream, gint64 &ns) const
{
  std::lock_guard<std::mutex> g (lock_);
  const StreamState &s = *streams_[stream];
  if (s.last_pts == INT64_MIN)
    return false;
  ns = s.last_pts + std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now () - s.last_arrival).count ();
  return true;
}

// Once more than kLinger passes with no holder and no viewer, running_ goes false and nothing here
// sets it back; run () checks this on each loop.
bool LiveSource::idle_for_long ()
{
  std::lock_guard<std::mutex> g (lock_);
  if (holders_ == 0 && viewers_.empty () && Clock::now () - idle_since_ > kLinger)
    running_ = false;
  return !running_;
}

// The viewers are copied under the lock and called outside it, so a viewer removed meanwhile stays
// valid until the call ends. A frame without pts keeps the previous time but still refreshes the
// arrival.
void LiveSource::deliver (size_t stream, CachedFrame frame)
{
  std::vector<std::shared_ptr<Viewer>> viewers;
  {
    std::lock_guard<std::mutex> g (lock_);
    StreamState &s = *streams_[stream];
    s.last_pts = frame.pts == TAV_CLOCK_TIME_NONE ? s.last_pts : (gint64) frame.pts;
    s.last_arrival = Clock::now ();
    viewers = viewers_;
  }
  for (auto &v : viewers)
    v->on_frame (stream, frame);
  send_gathered ();
}

// One frame of each stream, when there is one: cut into packets and sent.
void LiveSource::read_round ()
{
  // The samples pulled in open () go first. Each stream waits at most kPullWait, so a round
  // without frames takes about 2 ms per stream.
  for (size_t i = 0; i < sinks_.size (); i++) {
    TavSample *sample = first_[i];
    first_[i] = nullptr;
    if (sample == nullptr)
      sample = tav_app_sink_try_pull_sample (sinks_[i], kPullWait);
    if (sample == nullptr)
      continue;
    TavBuffer *buffer = tav_sample_get_buffer (sample);
    CachedFrame f;
    f.pts = TAV_BUFFER_PTS (buffer);
    f.dts = TAV_BUFFER_DTS (buffer);
    f.duration = TAV_BUFFER_DURATION (buffer);
    f.key = !TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT);
    f.data.resize (tav_buffer_get_size (buffer));
    tav_buffer_extract (buffer, 0, f.data.data (), f.data.size ());
    tav_sample_unref (sample);
    // The packetizer hands back whole frames through the callback, which delivers them on this
    // reader thread.
    streams_[i]->packetizer.add (std::move (f), [this, i] (CachedFrame done) { deliver (i, std::move (done)); });
  }
}

// Runs on the reader thread until idle_for_long (); reports go out every second whether or not
// frames came.
void LiveSource::run ()
{
  Clock::time_point next_report = Clock::now () + kReportInterval;
  while (!idle_for_long ()) {
    read_round ();
    if (Clock::now () >= next_report) {
      next_report = Clock::now () + kReportInterval;
      std::vector<std::shared_ptr<Viewer>> viewers;
      {
        std::lock_guard<std::mutex> g (lock_);
        viewers = viewers_;
      }
      for (auto &v : viewers)
        v->on_tick ();
      send_gathered ();
    }
  }
  tav_element_set_state (pipeline_, TAV_STATE_NULL);
}

// The linger time counts from here, so a media never held stops after kLinger. The thread's lambda
// and media->live each hold the source.
std::shared_ptr<MediaInfo> start_live_media (const std::string &description, std::string &error)
{
  auto source = std::make_shared<LiveSource> ();
  auto media = std::make_shared<MediaInfo> ();
  media->uri = description;
  if (!source->open (description, error) || !source->describe (*media, error))
    return nullptr;
  source->idle_since_ = LiveSource::Clock::now ();
  source->running_ = true;
  if (!start_streaming_thread ([source] { source->run (); })) {
    error = "no thread to read the live media";
    return nullptr;
  }
  media->live = source;
  return media;
}

bool live_source_running (const LiveSource &source)
{
  return source.running ();
}

// What one session sends of the live media, and when it starts.
struct LiveStreamer::Impl : LiveSource::Viewer {
  // kNotPlayed until the first play (); play () sets kHeld, release () turns kHeld into kPlaying,
  // pause () stops sending, and kStopped is final.
  enum class State { kNotPlayed, kHeld, kPlaying, kPaused, kStopped };

  // Weak, since the source's viewer list holds this Impl.
  std::weak_ptr<LiveSource> source;
  std::vector<std::shared_ptr<StreamSender>> by_stream; // by position; empty where not set up
  size_t lead = 0;

  std::mutex lock;
  State state = State::kNotPlayed;
  bool started = false;     // the first key frame went; start_pts holds
  bool awaiting_key = true; // sends nothing until the lead stream's next key frame
  gint64 start_pts = 0;     // the media time that ts_base stands for

  void on_frame (size_t stream, const CachedFrame &frame) override;
  void on_tick () override;
  uint32_t rtp_now_locked (const StreamSender &s, size_t stream) const;
};

// Called on the reader thread. Nothing goes before the lead stream's key frame; start_pts is set
// only on the first one, so timestamps go on across pauses.
void LiveStreamer::Impl::on_frame (size_t stream, const CachedFrame &frame)
{
  std::lock_guard<std::mutex> g (lock);
  if (state != State::kPlaying || stream >= by_stream.size () || !by_stream[stream])
    return;
  if (awaiting_key) {
    if (stream != lead || !frame.key)
      return;
    awaiting_key = false;
    if (!started) {
      started = true;
      start_pts = (gint64) frame.pts;
    }
  }
  // What was made before the start (audio of the frames before the key
  // frame) stays out.
  if (frame.pts != TAV_CLOCK_TIME_NONE && (gint64) frame.pts < start_pts)
    return;
  StreamSender &s = *by_stream[stream];
  // Takes start_pts off the media time: at clock rate 90000 with start_pts 2 s, shift is -180000
  // modulo 2^32, so a packet at 183000 is stamped ts_base + 3000.
  uint32_t shift = (uint32_t) 0 - media_to_rtp (start_pts, s.info->clock_rate);
  size_t at = 0;
  for (size_t k = 0; k < frame.rtp_sizes.size (); k++) {
    // The frame's packets lie back to back in rtp, with the size and time of each in rtp_sizes and
    // rtp_times.
    s.stamp (frame.rtp.data () + at, frame.rtp_sizes[k], s.ts_base + frame.rtp_times[k] + shift);
    at += frame.rtp_sizes[k];
  }
  s.transport->flush_rtp ();
}

// The caller holds lock. Before the start, with the source gone, or without a timed frame, now
// stays start_pts and the result is ts_base.
uint32_t LiveStreamer::Impl::rtp_now_locked (const StreamSender &s, size_t stream) const
{
  gint64 now = start_pts;
  auto src = source.lock ();
  if (src && started)
    src->position_now (stream, now);
  return s.ts_base + media_to_rtp (now - start_pts, s.info->clock_rate);
}

// A sender report for each stream that has sent something, with the wall clock and the
// extrapolated RTP time.
void LiveStreamer::Impl::on_tick ()
{
  uint8_t buf[64];
  std::lock_guard<std::mutex> g (lock);
  if (state != State::kPlaying || !started)
    return;
  for (size_t i = 0; i < by_stream.size (); i++) {
    StreamSender *s = by_stream[i].get ();
    if (s == nullptr || !s->sent_any)
      continue;
    size_t n = write_sender_report (buf, s->ssrc, g_get_real_time (), rtp_now_locked (*s, i), s->packets, s->octets);
    s->transport->send_rtcp (buf, n);
  }
}

// by_stream is indexed by the stream's position; streams not set up leave a null entry.
LiveStreamer::LiveStreamer (std::shared_ptr<LiveSource> source, std::vector<std::shared_ptr<StreamSender>> senders)
    : source_ (std::move (source)), impl_ (std::make_shared<Impl> ())
{
  impl_->source = source_;
  for (auto &s : senders) {
    if ((size_t) s->position >= impl_->by_stream.size ())
      impl_->by_stream.resize ((size_t) s->position + 1);
    impl_->by_stream[(size_t) s->position] = s;
  }
  // A session without the lead stream starts with the first of its own.
  impl_->lead = source_->lead_stream ();
  if (impl_->lead >= impl_->by_stream.size () || !impl_->by_stream[impl_->lead])
    impl_->lead = senders.empty () ? 0 : (size_t) senders.front ()->position;
}

LiveStreamer::~LiveStreamer ()
{
  stop ();
}

// The range is not used: live media plays from now. On the first play nothing was sent, so
// RTP-Info gives ts_base; after that it gives the current RTP time. kHeld keeps frames back until
// release ().
bool LiveStreamer::play (TavClockTime, TavClockTime &from, std::vector<RtpInfoEntry> &info)
{
  {
    std::lock_guard<std::mutex> g (impl_->lock);
    bool first = impl_->state == Impl::State::kNotPlayed;
    impl_->state = Impl::State::kHeld;
    // After a pause the stream goes on from the next key frame.
    impl_->awaiting_key = true;
    info.clear ();
    for (size_t i = 0; i < impl_->by_stream.size (); i++) {
      const StreamSender *s = impl_->by_stream[i].get ();
      if (s)
        info.push_back ({ s->position, s->next_seq, first ? s->ts_base : impl_->rtp_now_locked (*s, i) });
    }
    gint64 now = 0;
    // Time played since the start: with start_pts 100 s and the lead now at 130 s, from is 30 s; 0
    // before the start.
    from = impl_->started && source_->position_now (impl_->lead, now) ? (TavClockTime) std::max<gint64> (0, now - impl_->start_pts) : 0;
    // The viewer is added only once; later plays reuse it.
    if (first)
      source_->add_viewer (impl_);
  }
  return true;
}

void LiveStreamer::release ()
{
  std::lock_guard<std::mutex> g (impl_->lock);
  if (impl_->state == Impl::State::kHeld)
    impl_->state = Impl::State::kPlaying;
}

void LiveStreamer::pause ()
{
  std::lock_guard<std::mutex> g (impl_->lock);
  if (impl_->state == Impl::State::kHeld || impl_->state == Impl::State::kPlaying)
    impl_->state = Impl::State::kPaused;
}

// The state changes under the streamer's lock before the viewer leaves the source's list.
void LiveStreamer::stop ()
{
  {
    std::lock_guard<std::mutex> g (impl_->lock);
    impl_->state = Impl::State::kStopped;
  }
  source_->remove_viewer (impl_.get ());
}

} // namespace tav_rtsp
