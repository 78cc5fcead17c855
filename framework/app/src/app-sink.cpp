// TavAppSink: rendered buffers become samples that the application takes.
#include <tav/app/app-sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// The caps and segment that the samples of a stretch of stream share.
struct StreamContext {
  // A reference owned by the context. It is NULL when the stream has no caps yet, and sample_of
  // passes it on as such.
  TavCaps *caps;
  TavSegment segment;

  // The segment is copied bytewise so that app_sink_render can compare it with memcmp to notice a
  // change.
  StreamContext (TavCaps *c, const TavSegment &seg) : caps (c ? tav_caps_ref (c) : nullptr) { memcpy (&segment, &seg, sizeof segment); }
  ~StreamContext ()
  {
    if (caps)
      tav_caps_unref (caps);
  }
  // Contexts are shared through std::shared_ptr rather than copied. A copy would unref the same
  // caps twice when both copies are destroyed.
  StreamContext (const StreamContext &) = delete;
  StreamContext &operator= (const StreamContext &) = delete;
};

// A rendered buffer waiting for a puller. Its sample is made by the puller:
// the streaming thread, which every buffer goes through, is the busier one.
struct Pending {
  // The puller's reference. It passes into the sample made by sample_of, or is dropped by
  // clear_samples or by a full queue that drops.
  TavBuffer *buffer = nullptr;
  // Keeps caps and segment alive while the buffer waits, even after the streaming thread has moved
  // on to a newer context or app_sink_stop has reset its own.
  std::shared_ptr<const StreamContext> context;

  explicit operator bool () const { return buffer != nullptr; }
};

// Consumes @pending. An empty Pending, which a pull that found nothing returns, gives NULL without
// touching the context.
TavSample *sample_of (Pending &&pending)
{
  if (!pending)
    return NULL;
  // The sample gets the caps and segment in force when the buffer was rendered, not the current
  // ones.
  TavSample *sample = tav_sample_new (pending.buffer, pending.context->caps, &pending.context->segment, NULL);
  // The Pending's own reference is no longer needed once the sample holds the buffer.
  tav_buffer_unref (pending.buffer);
  return sample;
}

// Shared by the streaming thread, pullers and setters. Every field except arrivals, and except
// context (which the streaming thread alone touches), is read and written under lock.
struct AppSinkState {
  std::mutex lock;
  // Pullers wait for samples, the streaming thread for room or for the
  // queue to drain at the end of stream.
  std::condition_variable sample_cond, room_cond;
  // Holds at most max_buffers entries when max_buffers is non-zero. app_sink_render enforces this
  // by dropping the oldest entry or by waiting.
  std::deque<Pending> queue;
  // At most one preroll sample. Each new preroll replaces it, pull_preroll takes it, and samples
  // pulled from the queue leave it alone.
  TavSample *preroll = nullptr;
  // Owned by the streaming thread: the context of the samples it renders.
  std::shared_ptr<const StreamContext> context;

  // caps is what the application allows on the pad (the "caps" property). current_caps is what was
  // negotiated, set through app_sink_set_caps and stamped on samples.
  TavCaps *caps = nullptr;
  TavCaps *current_caps = nullptr;
  bool emit_signals = false;
  // Zero means the queue is unbounded.
  guint max_buffers = 0;
  bool drop = false;
  bool wait_on_eos = true;

  // No sample comes while stopped or flushing; pulls return NULL then.
  bool flushing = true;
  // Set by the EOS event and cleared by start or FLUSH_STOP. A pull that finds the queue empty
  // while it is set returns NULL instead of waiting.
  bool eos = false;
  // Lets the streaming thread skip the notify when nobody sleeps on sample_cond.
  guint pullers_waiting = 0;
  // Lets take_pending skip waking room_cond when the streaming thread is not blocked.
  bool streaming_waiting = false;
  // Counts the samples and prerolls queued, for pullers that spin a little
  // before they sleep.
  std::atomic<guint> arrivals{0};

  // Zeroed when the application passes NULL callbacks, so each callback can be tested for NULL.
  TavAppSinkCallbacks callbacks = {};
  gpointer user_data = nullptr;
  GDestroyNotify notify = nullptr;
};

// Called with the lock held. It leaves context and caps as they are; app_sink_stop resets those
// itself.
void clear_samples (AppSinkState *s)
{
  for (Pending &pending : s->queue)
    tav_buffer_unref (pending.buffer);
  s->queue.clear ();
  if (s->preroll) {
    tav_sample_unref (s->preroll);
    s->preroll = nullptr;
  }
}

} // namespace

struct _TavAppSink {
  TavBaseSink parent;
  // The state lives on the heap so that its C++ members (mutex, deque, shared_ptr) are constructed
  // and destroyed. Created in tav_app_sink_init and deleted in finalize.
  AppSinkState *s;
};

enum { PROP_0, PROP_CAPS, PROP_EMIT_SIGNALS, PROP_MAX_BUFFERS, PROP_DROP, PROP_WAIT_ON_EOS, PROP_EOS };

enum {
  SIGNAL_EOS, SIGNAL_NEW_PREROLL, SIGNAL_NEW_SAMPLE, SIGNAL_PULL_PREROLL, SIGNAL_PULL_SAMPLE, SIGNAL_TRY_PULL_PREROLL,
  SIGNAL_TRY_PULL_SAMPLE, N_SIGNALS
};
static guint signals[N_SIGNALS];

G_DEFINE_TYPE (TavAppSink, tav_app_sink, TAV_TYPE_BASE_SINK)

static TavStaticPadTemplate sink_template = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static void tav_app_sink_finalize (GObject *object)
{
  AppSinkState *s = TAV_APP_SINK (object)->s;
  clear_samples (s);
  if (s->caps)
    tav_caps_unref (s->caps);
  if (s->current_caps)
    tav_caps_unref (s->current_caps);
  // Releases the user data of the last tav_app_sink_set_callbacks, as the setter does for the data
  // it replaces.
  if (s->notify)
    s->notify (s->user_data);
  delete s;
  G_OBJECT_CLASS (tav_app_sink_parent_class)->finalize (object);
}

static void tav_app_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavAppSink *self = TAV_APP_SINK (object);
  switch (prop_id) {
    case PROP_CAPS: tav_app_sink_set_caps (self, (const TavCaps *) g_value_get_boxed (value)); break;
    case PROP_EMIT_SIGNALS: tav_app_sink_set_emit_signals (self, g_value_get_boolean (value)); break;
    case PROP_MAX_BUFFERS: tav_app_sink_set_max_buffers (self, g_value_get_uint (value)); break;
    case PROP_DROP: tav_app_sink_set_drop (self, g_value_get_boolean (value)); break;
    case PROP_WAIT_ON_EOS: tav_app_sink_set_wait_on_eos (self, g_value_get_boolean (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_app_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavAppSink *self = TAV_APP_SINK (object);
  switch (prop_id) {
    case PROP_CAPS: g_value_take_boxed (value, tav_app_sink_get_caps (self)); break;
    case PROP_EMIT_SIGNALS: g_value_set_boolean (value, tav_app_sink_get_emit_signals (self)); break;
    case PROP_MAX_BUFFERS: g_value_set_uint (value, tav_app_sink_get_max_buffers (self)); break;
    case PROP_DROP: g_value_set_boolean (value, tav_app_sink_get_drop (self)); break;
    case PROP_WAIT_ON_EOS: g_value_set_boolean (value, tav_app_sink_get_wait_on_eos (self)); break;
    case PROP_EOS: g_value_set_boolean (value, tav_app_sink_is_eos (self)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

/* ---- streaming thread ---- */

// Whom to tell of a new sample, read with the lock held (by the section
// that queues the sample, so that a sample costs one locking).
struct Listeners {
  TavAppSinkCallbacks cb;
  gpointer user_data;
  bool emit;
};

// Copies callbacks, user data and the emit flag so that announce can call them after the lock is
// released, while the application may be calling back into the sink.
static Listeners listeners_locked (AppSinkState *s)
{
  return { s->callbacks, s->user_data, s->emit_signals };
}

// Tells the application about a new sample or preroll: callback, then signal.
static TavFlowReturn announce (TavAppSink *self, bool preroll, const Listeners &to)
{
  TavFlowReturn ret = TAV_FLOW_OK;
  // A preroll goes to new_preroll and a sample to new_sample. With no callback set, ret stays
  // TAV_FLOW_OK and only the signal can change it.
  auto callback = preroll ? to.cb.new_preroll : to.cb.new_sample;
  if (callback)
    ret = callback (self, to.user_data);
  // The signal runs only if the callback did not already fail. Its return value replaces ret.
  if (to.emit && ret == TAV_FLOW_OK)
    g_signal_emit (self, signals[preroll ? SIGNAL_NEW_PREROLL : SIGNAL_NEW_SAMPLE], 0, &ret);
  // The application cannot post for itself; an error it returns must not end the stream unexplained.
  if (ret == TAV_FLOW_ERROR)
    TAV_ELEMENT_ERROR (self, STREAM, FAILED, ("The application stopped the stream."),
        ("%s returned %s", preroll ? "new-preroll" : "new-sample", tav_flow_get_name (ret)));
  return ret;
}

// Used only for the preroll, with the lock held. Unlike render, it builds the sample at once
// because there is at most one preroll to keep.
static TavSample *make_sample (TavAppSink *self, TavBuffer *buffer)
{
  return tav_sample_new (buffer, self->s->current_caps, &TAV_BASE_SINK (self)->segment, NULL);
}

static TavFlowReturn app_sink_preroll (TavBaseSink *sink, TavBuffer *buffer)
{
  TavAppSink *self = TAV_APP_SINK (sink);
  AppSinkState *s = self->s;
  Listeners to;
  {
    std::lock_guard<std::mutex> g (s->lock);
    // A preroll arriving during a flush or after stop is not kept.
    if (s->flushing)
      return TAV_FLOW_FLUSHING;
    if (s->preroll)
      tav_sample_unref (s->preroll);
    // Replaces any preroll not yet pulled, so a slow puller sees only the latest one.
    s->preroll = make_sample (self, buffer);
    s->arrivals.fetch_add (1, std::memory_order_release);
    // Wakes every waiter because a preroll puller and sample pullers share sample_cond.
    // take_preroll and take_pending pick their own kind.
    if (s->pullers_waiting)
      s->sample_cond.notify_all ();
    to = listeners_locked (s);
  }
  return announce (self, true, to);
}

// Queues the buffer for pullers, then announces it. Only the queue step takes the lock; the sample
// is made later by the puller.
static TavFlowReturn app_sink_render (TavBaseSink *sink, TavBuffer *buffer)
{
  TavAppSink *self = TAV_APP_SINK (sink);
  AppSinkState *s = self->s;
  Listeners to;
  bool wake_puller;
  // Caps and segment change seldom; the samples in between share them.
  // Only this thread writes either, so it reads them unlocked.
  const TavSegment &segment = sink->segment;
  // Example: rendering three buffers under the same caps and segment builds one context, shared by
  // all three. A new segment event changes sink->segment, the memcmp differs, and the fourth
  // buffer gets a fresh context. Caps are compared by pointer, so newly negotiated equal caps also
  // start a new context.
  if (G_UNLIKELY (!s->context || s->context->caps != s->current_caps ||
          memcmp (&s->context->segment, &segment, sizeof segment) != 0))
    s->context = std::make_shared<const StreamContext> (s->current_caps, segment);
  // The base class keeps its own reference to @buffer; this one belongs to the queue.
  Pending pending{ tav_buffer_ref (buffer), s->context };
  {
    std::unique_lock<std::mutex> lk (s->lock);
    // Repeats until there is room. Each wake-up re-checks flushing first, so a flush or stop
    // during the wait ends the render.
    for (;;) {
      if (G_UNLIKELY (s->flushing)) {
        lk.unlock ();
        tav_buffer_unref (pending.buffer);
        return TAV_FLOW_FLUSHING;
      }
      if (s->max_buffers == 0 || s->queue.size () < s->max_buffers)
        break;
      // Makes room by discarding the oldest queued buffer, then re-checks. With max_buffers 2 and
      // two queued buffers, one is dropped and the new one makes two again.
      if (s->drop) {
        tav_buffer_unref (s->queue.front ().buffer);
        s->queue.pop_front ();
        continue;
      }
      // Blocks until take_pending drains the queue to half or a setter or flush notifies
      // room_cond. After that the loop tests again.
      s->streaming_waiting = true;
      s->room_cond.wait (lk);
      s->streaming_waiting = false;
    }
    // The wait above has ensured the size is below max_buffers, or max_buffers is zero.
    s->queue.push_back (std::move (pending));
    s->arrivals.fetch_add (1, std::memory_order_release);
    // Read under the lock so the flag matches the queue state the puller saw before sleeping.
    wake_puller = s->pullers_waiting > 0;
    to = listeners_locked (s);
  }
  // Woken after the unlocking, a puller finds the lock free instead of
  // going back to sleep on it.
  if (wake_puller)
    s->sample_cond.notify_one ();
  return announce (self, false, to);
}

// Runs in the streaming thread when caps are negotiated. Later renders see the new pointer and
// start a new context.
static gboolean app_sink_set_caps (TavBaseSink *sink, TavCaps *caps)
{
  AppSinkState *s = TAV_APP_SINK (sink)->s;
  std::lock_guard<std::mutex> g (s->lock);
  tav_caps_replace (&s->current_caps, caps);
  return TRUE;
}

// Offers the application's caps, or ANY when none are set, intersected with @filter when one is
// given.
static TavCaps *app_sink_get_caps (TavBaseSink *sink, TavCaps *filter)
{
  TavCaps *caps = tav_app_sink_get_caps (TAV_APP_SINK (sink));
  if (!caps)
    caps = tav_caps_new_any ();
  if (filter) {
    TavCaps *both = tav_caps_intersect (filter, caps);
    tav_caps_unref (caps);
    caps = both;
  }
  return caps;
}

// EOS, FLUSH_START and FLUSH_STOP update the queue state before chaining up. Every other event
// goes straight to the base class.
static gboolean app_sink_event (TavBaseSink *sink, TavEvent *event)
{
  TavAppSink *self = TAV_APP_SINK (sink);
  AppSinkState *s = self->s;
  auto chain_up = TAV_BASE_SINK_CLASS (tav_app_sink_parent_class)->event;
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_EOS: {
      TavAppSinkCallbacks cb;
      gpointer user_data;
      bool emit;
      {
        std::unique_lock<std::mutex> lk (s->lock);
        // Set before waiting, so pullers blocked on an empty queue wake and return NULL instead of
        // sleeping through the end.
        s->eos = true;
        s->sample_cond.notify_all ();
        // The end of stream reaches the bus only after the application took every sample.
        while (s->wait_on_eos && !s->queue.empty () && !s->flushing) {
          s->streaming_waiting = true;
          s->room_cond.wait (lk);
          s->streaming_waiting = false;
        }
        // A flush or stop during the wait ends it without telling the application, and the EOS
        // event goes no further.
        if (s->flushing)
          return FALSE;
        cb = s->callbacks;
        user_data = s->user_data;
        emit = s->emit_signals;
      }
      // Called outside the lock, in the streaming thread, like the other announcements.
      if (cb.eos)
        cb.eos (self, user_data);
      if (emit)
        g_signal_emit (self, signals[SIGNAL_EOS], 0);
      // Chains up only after the application was told and, with wait-on-eos, after the queue
      // drained.
      return chain_up (sink, event);
    }
    // Both waits end: pullers return NULL and a blocked render returns TAV_FLOW_FLUSHING.
    case TAV_EVENT_FLUSH_START: {
      {
        std::lock_guard<std::mutex> g (s->lock);
        s->flushing = true;
        s->sample_cond.notify_all ();
        s->room_cond.notify_all ();
      }
      return chain_up (sink, event);
    }
    // Everything queued before the flush is discarded, and the end of stream is forgotten so pulls
    // wait again.
    case TAV_EVENT_FLUSH_STOP: {
      {
        std::lock_guard<std::mutex> g (s->lock);
        clear_samples (s);
        s->flushing = false;
        s->eos = false;
      }
      return chain_up (sink, event);
    }
    default:
      return chain_up (sink, event);
  }
}

// Only here, FLUSH_STOP and the flag's initial value decide flushing. Until start, pulls return
// NULL and renders fail.
static gboolean app_sink_start (TavBaseSink *sink)
{
  AppSinkState *s = TAV_APP_SINK (sink)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->flushing = false;
  s->eos = false;
  return TRUE;
}

// Drops samples, the preroll, the context and the negotiated caps, so a later start renegotiates
// from nothing. The application's "caps" setting is kept.
static gboolean app_sink_stop (TavBaseSink *sink)
{
  AppSinkState *s = TAV_APP_SINK (sink)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->flushing = true;
  s->eos = false;
  clear_samples (s);
  s->context.reset ();
  if (s->current_caps) {
    tav_caps_unref (s->current_caps);
    s->current_caps = nullptr;
  }
  s->sample_cond.notify_all ();
  s->room_cond.notify_all ();
  return TRUE;
}

// Wakes the streaming thread out of a full queue or an end-of-stream wait.
static gboolean app_sink_unlock (TavBaseSink *sink)
{
  AppSinkState *s = TAV_APP_SINK (sink)->s;
  std::lock_guard<std::mutex> g (s->lock);
  // Stays set until FLUSH_STOP or app_sink_start clears it, so a pull or render that comes in
  // meanwhile also returns at once.
  s->flushing = true;
  s->sample_cond.notify_all ();
  s->room_cond.notify_all ();
  return TRUE;
}

/* ---- pulling ---- */

// About ten microseconds on current machines.
static const int SPIN_ROUNDS = 200;
// Pulls whose timeout is shorter than this sleep at once instead of spinning.
static const TavClockTime SPIN_MIN_TIMEOUT = 100 * TAV_USECOND;

// Tells the CPU this is a spin-wait. On other architectures the loop spins without a hint.
static inline void spin_pause ()
{
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause ();
#elif defined(__aarch64__)
  asm volatile ("yield");
#endif
}

// Waits until @take finds something or the stream ends, at most @timeout
// (none: no limit).
template <typename Ready>
static auto pull (TavAppSink *self, TavClockTime timeout, Ready take) -> decltype (take (self->s))
{
  AppSinkState *s = self->s;
  using clock = std::chrono::steady_clock;
  // Read the clock only for a pull that can time out: it costs as much as the rest of a pull.
  auto deadline = TAV_CLOCK_TIME_IS_VALID (timeout) ? clock::now () + std::chrono::nanoseconds (timeout) : clock::time_point ();
  std::unique_lock<std::mutex> lk (s->lock);
  // A pull with a very short time-out must not outlast it by spinning.
  bool spun = timeout < SPIN_MIN_TIMEOUT;
  for (;;) {
    // @take runs with the lock held and returns something that tests false when there is nothing
    // to take.
    if (auto taken = take (s))
      return taken;
    // Data already queued is taken before this test, so after the end of stream the remaining
    // samples can still be pulled.
    if (s->eos || s->flushing)
      return {};
    if (!spun) {
      // A sample that comes within microseconds is taken without a sleep
      // and a wake-up, which cost more than the spinning.
      spun = true;
      // Taken with the lock held, so any arrival after this load changes the counter the spin
      // watches.
      guint seen = s->arrivals.load (std::memory_order_relaxed);
      lk.unlock ();
      // Spins without the lock so the streaming thread can queue. It stops after SPIN_ROUNDS
      // pauses or as soon as the counter moves.
      for (int i = 0; i < SPIN_ROUNDS && s->arrivals.load (std::memory_order_acquire) == seen; i++)
        spin_pause ();
      lk.lock ();
      continue;
    }
    // Counted so the streaming thread notifies only when someone sleeps.
    s->pullers_waiting++;
    if (!TAV_CLOCK_TIME_IS_VALID (timeout)) {
      s->sample_cond.wait (lk);
    } else if (s->sample_cond.wait_until (lk, deadline) == std::cv_status::timeout) {
      s->pullers_waiting--;
      return take (s);
    }
    s->pullers_waiting--;
  }
}

// Moves the oldest buffer out under the lock; sample_of builds the sample after the lock is
// released.
static Pending take_pending (AppSinkState *s)
{
  if (s->queue.empty ())
    return {};
  Pending pending = std::move (s->queue.front ());
  s->queue.pop_front ();
  // As in appsrc: the streaming thread, blocked on a full queue, goes on
  // once half of it is taken, not after every sample.
  if (s->streaming_waiting && s->queue.size () <= s->max_buffers / 2)
    s->room_cond.notify_all ();
  return pending;
}

// Hands over the preroll reference and leaves none behind, so the same preroll cannot be pulled
// twice.
static TavSample *take_preroll (AppSinkState *s)
{
  TavSample *sample = s->preroll;
  s->preroll = nullptr;
  return sample;
}

TavSample *tav_app_sink_try_pull_sample (TavAppSink *appsink, TavClockTime timeout)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), NULL);
  // The sample is made after the queue's lock is released.
  return sample_of (pull (appsink, timeout, take_pending));
}

TavSample *tav_app_sink_pull_sample (TavAppSink *appsink)
{
  return tav_app_sink_try_pull_sample (appsink, TAV_CLOCK_TIME_NONE);
}

TavSample *tav_app_sink_try_pull_preroll (TavAppSink *appsink, TavClockTime timeout)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), NULL);
  // The preroll is already a sample, so it needs no sample_of step.
  return pull (appsink, timeout, take_preroll);
}

TavSample *tav_app_sink_pull_preroll (TavAppSink *appsink)
{
  return tav_app_sink_try_pull_preroll (appsink, TAV_CLOCK_TIME_NONE);
}

/* ---- class ---- */

static void tav_app_sink_class_init (TavAppSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_app_sink_finalize;
  gobject_class->set_property = tav_app_sink_set_property;
  gobject_class->get_property = tav_app_sink_get_property;

  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_set_static_metadata (element_class, "AppSink", "Generic/Sink",
      "Allow the application to get access to raw buffers", "Tavaro developers");

  TavBaseSinkClass *base_class = TAV_BASE_SINK_CLASS (klass);
  base_class->preroll = app_sink_preroll;
  base_class->render = app_sink_render;
  base_class->set_caps = app_sink_set_caps;
  base_class->get_caps = app_sink_get_caps;
  base_class->event = app_sink_event;
  base_class->start = app_sink_start;
  base_class->stop = app_sink_stop;
  base_class->unlock = app_sink_unlock;

  auto rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Caps", "The allowed caps for the sink pad", TAV_TYPE_CAPS, rw));
  g_object_class_install_property (gobject_class, PROP_EMIT_SIGNALS,
      g_param_spec_boolean ("emit-signals", "Emit signals", "Emit new-preroll, new-sample and eos signals", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_MAX_BUFFERS,
      g_param_spec_uint ("max-buffers", "Max Buffers", "The maximum number of buffers to queue internally (0 = unlimited)", 0,
          G_MAXUINT, 0, rw));
  g_object_class_install_property (gobject_class, PROP_DROP,
      g_param_spec_boolean ("drop", "Drop", "Drop old buffers when the buffer queue is filled", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_WAIT_ON_EOS,
      g_param_spec_boolean ("wait-on-eos", "Wait on EOS", "Wait for all buffers to be taken before posting the end of stream",
          TRUE, rw));
  // With flushing true from the start, tav_app_sink_is_eos also returns TRUE before the sink
  // starts, matching this default.
  g_object_class_install_property (gobject_class, PROP_EOS,
      g_param_spec_boolean ("eos", "EOS", "Whether the sink is at the end of stream", TRUE,
          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_EOS] = g_signal_new ("eos", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 0);
  signals[SIGNAL_NEW_PREROLL] = g_signal_new ("new-preroll", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
      TAV_TYPE_FLOW_RETURN, 0);
  signals[SIGNAL_NEW_SAMPLE] = g_signal_new ("new-sample", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
      TAV_TYPE_FLOW_RETURN, 0);
  auto action = (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  // Action signals let bindings pull by name. Their handlers are the public functions, and the
  // try- variants take the timeout as a guint64.
  signals[SIGNAL_PULL_PREROLL] = g_signal_new_class_handler ("pull-preroll", type, action,
      G_CALLBACK (tav_app_sink_pull_preroll), NULL, NULL, NULL, TAV_TYPE_SAMPLE, 0);
  signals[SIGNAL_PULL_SAMPLE] = g_signal_new_class_handler ("pull-sample", type, action,
      G_CALLBACK (tav_app_sink_pull_sample), NULL, NULL, NULL, TAV_TYPE_SAMPLE, 0);
  signals[SIGNAL_TRY_PULL_PREROLL] = g_signal_new_class_handler ("try-pull-preroll", type, action,
      G_CALLBACK (tav_app_sink_try_pull_preroll), NULL, NULL, NULL, TAV_TYPE_SAMPLE, 1, G_TYPE_UINT64);
  signals[SIGNAL_TRY_PULL_SAMPLE] = g_signal_new_class_handler ("try-pull-sample", type, action,
      G_CALLBACK (tav_app_sink_try_pull_sample), NULL, NULL, NULL, TAV_TYPE_SAMPLE, 1, G_TYPE_UINT64);
}

static void tav_app_sink_init (TavAppSink *self)
{
  // Allocated per instance and freed in tav_app_sink_finalize.
  self->s = new AppSinkState ();
}

/* ---- settings ---- */

void tav_app_sink_set_callbacks (TavAppSink *appsink, const TavAppSinkCallbacks *callbacks, gpointer user_data,
    GDestroyNotify notify)
{
  // A NULL @callbacks clears all callbacks. The user data's lifetime then follows @notify as
  // before.
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  AppSinkState *s = appsink->s;
  GDestroyNotify old_notify;
  gpointer old_data;
  {
    std::lock_guard<std::mutex> g (s->lock);
    old_notify = s->notify;
    old_data = s->user_data;
    s->callbacks = callbacks ? *callbacks : TavAppSinkCallbacks {};
    s->user_data = user_data;
    s->notify = notify;
  }
  // The previous notify runs after the lock is released, so it may call back into the sink.
  if (old_notify)
    old_notify (old_data);
}

void tav_app_sink_set_caps (TavAppSink *appsink, const TavCaps *caps)
{
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  std::lock_guard<std::mutex> g (appsink->s->lock);
  // Stores a copy, so later changes to @caps do not reach the sink. NULL clears the restriction,
  // and app_sink_get_caps then offers ANY.
  tav_caps_take (&appsink->s->caps, caps ? tav_caps_copy (caps) : nullptr);
}

TavCaps *tav_app_sink_get_caps (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), NULL);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  return appsink->s->caps ? tav_caps_ref (appsink->s->caps) : NULL;
}

void tav_app_sink_set_emit_signals (TavAppSink *appsink, gboolean emit)
{
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  std::lock_guard<std::mutex> g (appsink->s->lock);
  appsink->s->emit_signals = emit;
}

gboolean tav_app_sink_get_emit_signals (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), FALSE);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  return appsink->s->emit_signals;
}

void tav_app_sink_set_max_buffers (TavAppSink *appsink, guint max)
{
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  std::lock_guard<std::mutex> g (appsink->s->lock);
  appsink->s->max_buffers = max;
  // Wakes a render blocked on a full queue so it re-checks against the new limit. Zero lifts the
  // limit entirely.
  appsink->s->room_cond.notify_all ();
}

guint tav_app_sink_get_max_buffers (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), 0);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  return appsink->s->max_buffers;
}

void tav_app_sink_set_drop (TavAppSink *appsink, gboolean drop)
{
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  std::lock_guard<std::mutex> g (appsink->s->lock);
  appsink->s->drop = drop;
  // Wakes a blocked render so that, once drop is on, it discards old buffers instead of waiting.
  appsink->s->room_cond.notify_all ();
}

gboolean tav_app_sink_get_drop (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), FALSE);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  return appsink->s->drop;
}

void tav_app_sink_set_wait_on_eos (TavAppSink *appsink, gboolean wait)
{
  g_return_if_fail (TAV_IS_APP_SINK (appsink));
  std::lock_guard<std::mutex> g (appsink->s->lock);
  appsink->s->wait_on_eos = wait;
  // Wakes an EOS event waiting for the queue to drain. With wait-on-eos now off, it goes on at
  // once.
  appsink->s->room_cond.notify_all ();
}

gboolean tav_app_sink_get_wait_on_eos (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), FALSE);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  return appsink->s->wait_on_eos;
}

gboolean tav_app_sink_is_eos (TavAppSink *appsink)
{
  g_return_val_if_fail (TAV_IS_APP_SINK (appsink), FALSE);
  std::lock_guard<std::mutex> g (appsink->s->lock);
  // Example: after EOS with two samples queued this is FALSE. It becomes TRUE once both are
  // pulled, and is TRUE throughout any flush or stop.
  return appsink->s->flushing || (appsink->s->eos && appsink->s->queue.empty ());
}
