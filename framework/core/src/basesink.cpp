// TavBaseSink: preroll, clock synchronisation and end of stream for sinks.
#include "priv.h"

namespace {
// Shared between the streaming thread in sink_chain and the threads that change state, handle
// events or set properties. Every field is read and written under lock. cond wakes a chain waiting
// in wait_playing. flushing starts out true, so buffers that arrive before READY_TO_PAUSED are
// dropped with TAV_FLOW_FLUSHING.
struct SinkPriv {
  std::mutex lock;
  std::condition_variable cond;
  bool sync = true;
  bool async = true;
  bool flushing = true;
  // Set on entering PAUSED with async on, or after a flush stop while not playing. It is cleared
  // by the first buffer or by EOS, which then completes the async state change.
  bool need_preroll = false;
  bool playing = false;
  bool eos = false;
  // Keeps the EOS message to one post per stream. It is reset by FLUSH_STOP and by
  // READY_TO_PAUSED.
  bool eos_posted = false;
  // The single-shot id the streaming thread is currently waiting on. It is kept so that
  // FLUSH_START, PLAYING_TO_PAUSED and PAUSED_TO_READY can unschedule it.
  TavClockID clock_id = nullptr;
  TavClockTime latency = 0;
  TavBuffer *last_buffer = nullptr;
  // The end time (pts plus duration) of the last rendered buffer that had a valid pts. It stays
  // NONE until such a buffer arrives.
  TavClockTime position = TAV_CLOCK_TIME_NONE;
};
// The pointer is created in tav_base_sink_init and deleted in finalize.
SinkPriv *priv (TavBaseSink *sink) { return (SinkPriv *) sink->_tav_priv; }
} // namespace

enum { PROP_0, PROP_SYNC, PROP_ASYNC };

static gpointer tav_base_sink_parent_class = NULL;
static void tav_base_sink_class_init (TavBaseSinkClass *klass);
static void tav_base_sink_init (TavBaseSink *sink, gpointer g_class);

GType tav_base_sink_get_type (void)
{
  // The type is registered once, on the first call, and is abstract, so only subclasses can be
  // instantiated.
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    GTypeInfo info = {};
    info.class_size = sizeof (TavBaseSinkClass);
    info.class_init = (GClassInitFunc) tav_base_sink_class_init;
    info.instance_size = sizeof (TavBaseSink);
    info.instance_init = (GInstanceInitFunc) tav_base_sink_init;
    g_once_init_leave (&id, g_type_register_static (TAV_TYPE_ELEMENT, "TavBaseSink", &info, G_TYPE_FLAG_ABSTRACT));
  }
  return id;
}

// Drops the reference held in last_buffer and frees the private data before chaining up.
static void tav_base_sink_finalize (GObject *object)
{
  SinkPriv *p = priv (TAV_BASE_SINK (object));
  if (p->last_buffer)
    tav_buffer_unref (p->last_buffer);
  delete p;
  G_OBJECT_CLASS (tav_base_sink_parent_class)->finalize (object);
}

static void tav_base_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavBaseSink *sink = TAV_BASE_SINK (object);
  switch (prop_id) {
    case PROP_SYNC: tav_base_sink_set_sync (sink, g_value_get_boolean (value)); break;
    case PROP_ASYNC: tav_base_sink_set_async_enabled (sink, g_value_get_boolean (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_base_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavBaseSink *sink = TAV_BASE_SINK (object);
  switch (prop_id) {
    case PROP_SYNC: g_value_set_boolean (value, tav_base_sink_get_sync (sink)); break;
    case PROP_ASYNC: g_value_set_boolean (value, tav_base_sink_is_async_enabled (sink)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Waits, with the sink's lock held through @lk, until the sink plays or flushes.
static TavFlowReturn wait_playing (SinkPriv *p, std::unique_lock<std::mutex> &lk)
{
  // need_preroll is also part of the condition, so a waiter wakes when a preroll is needed again
  // and lets the chain loop handle it.
  p->cond.wait (lk, [p] { return p->playing || p->flushing || p->need_preroll; });
  return p->flushing ? TAV_FLOW_FLUSHING : TAV_FLOW_OK;
}

// Takes ownership of the buffer and drops it on every path. The loop checks again after each point
// where the lock was released: flushing and EOS refuse the buffer, a pending preroll hands it to
// preroll and completes the async change, a paused sink waits, and a synced buffer waits on the
// clock. Only then is the buffer recorded and rendered.
static TavFlowReturn sink_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  TavBaseSink *sink = TAV_BASE_SINK (parent);
  TavBaseSinkClass *klass = TAV_BASE_SINK_GET_CLASS (sink);
  SinkPriv *p = priv (sink);
  std::unique_lock<std::mutex> lk (p->lock);
  for (;;) {
    if (G_UNLIKELY (p->flushing)) {
      lk.unlock ();
      tav_buffer_unref (buffer);
      return TAV_FLOW_FLUSHING;
    }
    if (G_UNLIKELY (p->eos)) {
      lk.unlock ();
      tav_buffer_unref (buffer);
      return TAV_FLOW_EOS;
    }
    if (G_UNLIKELY (p->need_preroll)) {
      // The first buffer completes the step to PAUSED.
      p->need_preroll = false;
      // The lock is released around the subclass preroll and the state-change completion because
      // both call out. A state change can run in that gap, so the checks below read the flags
      // again.
      lk.unlock ();
      TavFlowReturn r = klass->preroll ? klass->preroll (sink, buffer) : TAV_FLOW_OK;
      if (r != TAV_FLOW_OK) {
        tav_buffer_unref (buffer);
        return r;
      }
      tav::element_continue_async (TAV_ELEMENT (sink), TAV_STATE_CHANGE_SUCCESS);
      lk.lock ();
    }
    if (G_UNLIKELY (!p->playing)) {
      // When the wait ends in flushing, continue returns to the top of the loop, where the
      // flushing branch drops the buffer.
      if (wait_playing (p, lk) != TAV_FLOW_OK)
        continue;
      if (p->need_preroll)
        continue;
    }
    if (p->sync && TAV_CLOCK_TIME_IS_VALID (buffer->pts)) {
      TavClock *clock = tav_element_get_clock (TAV_ELEMENT (sink));
      if (clock) {
        TavClockTime running = tav_segment_to_running_time (&sink->segment, TAV_FORMAT_TIME, buffer->pts);
        if (TAV_CLOCK_TIME_IS_VALID (running)) {
          // For example, a base time of 1 s, a running time of 2 s and a latency of 100 ms give a
          // wait until clock time 3.1 s.
          TavClockTime when = tav_element_get_base_time (TAV_ELEMENT (sink)) + running + p->latency;
          TavClockID id = tav_clock_new_single_shot_id (clock, when);
          // The id is published and the lock released before blocking, so that FLUSH_START or a
          // state change can take the lock and unschedule this wait.
          p->clock_id = id;
          lk.unlock ();
          TavClockReturn cr = tav_clock_id_wait (id, NULL);
          lk.lock ();
          p->clock_id = NULL;
          tav_clock_id_unref (id);
          // Any other result of the wait, early or late, falls through to render.
          if (cr == TAV_CLOCK_UNSCHEDULED) {
            // Paused or flushed while waiting: preroll on this buffer again.
            g_object_unref (clock);
            continue;
          }
        }
        g_object_unref (clock);
      }
    }
    break;
  }
  if (TAV_CLOCK_TIME_IS_VALID (buffer->pts))
    p->position = buffer->pts + (TAV_CLOCK_TIME_IS_VALID (buffer->duration) ? buffer->duration : 0);
  if (p->last_buffer)
    tav_buffer_unref (p->last_buffer);
  // last_buffer keeps its own reference; the one taken over from the caller is dropped after
  // render.
  p->last_buffer = tav_buffer_ref (buffer);
  lk.unlock ();
  // Render runs without the lock, and its result is returned upstream as the result of the chain.
  TavFlowReturn ret = klass->render ? klass->render (sink, buffer) : TAV_FLOW_OK;
  tav_buffer_unref (buffer);
  return ret;
}

// Returns FALSE only for EOS while flushing; every other event, including unknown types, is
// accepted.
static gboolean base_sink_default_event (TavBaseSink *sink, TavEvent *event)
{
  SinkPriv *p = priv (sink);
  TavBaseSinkClass *klass = TAV_BASE_SINK_GET_CLASS (sink);
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      // Without a set_caps method, every caps is accepted.
      return klass->set_caps ? klass->set_caps (sink, caps) : TRUE;
    }
    case TAV_EVENT_SEGMENT: {
      std::lock_guard<std::mutex> g (p->lock);
      tav_event_copy_segment (event, &sink->segment);
      return TRUE;
    }
    case TAV_EVENT_EOS: {
      // What to do is decided under the lock but done after it is released, because completing the
      // state change and posting a message call out of the sink.
      bool post = false, preroll = false;
      {
        std::lock_guard<std::mutex> g (p->lock);
        if (p->flushing)
          return FALSE;
        p->eos = true;
        if (p->need_preroll) {
          // End of stream also completes a preroll.
          p->need_preroll = false;
          preroll = true;
        }
        // EOS that arrives while paused is only recorded; PAUSED_TO_PLAYING posts the message
        // later.
        if (p->playing && !p->eos_posted) {
          p->eos_posted = true;
          post = true;
        }
      }
      if (preroll)
        tav::element_continue_async (TAV_ELEMENT (sink), TAV_STATE_CHANGE_SUCCESS);
      if (post)
        tav_element_post_message (TAV_ELEMENT (sink), tav_message_new_eos (TAV_OBJECT (sink)));
      return TRUE;
    }
    case TAV_EVENT_FLUSH_START: {
      std::lock_guard<std::mutex> g (p->lock);
      p->flushing = true;
      // Unscheduling the clock wait and waking cond make a chain that is blocked in either return
      // and see flushing.
      if (p->clock_id)
        tav_clock_id_unschedule (p->clock_id);
      p->cond.notify_all ();
      return TRUE;
    }
    case TAV_EVENT_FLUSH_STOP: {
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->flushing = false;
        p->eos = false;
        p->eos_posted = false;
        // After a flush while paused, the next buffer has to preroll again before PAUSED is
        // reached.
        p->need_preroll = !p->playing;
      }
      tav::bin_forget_end_of_stream (TAV_ELEMENT (sink));
      return TRUE;
    }
    default:
      return TRUE;
  }
}

// The subclass event method replaces the default entirely (class_init installs the default as the
// class method, so a subclass can chain to it). The event is released here whatever the result.
static gboolean sink_pad_event (TavPad *, TavObject *parent, TavEvent *event)
{
  TavBaseSink *sink = TAV_BASE_SINK (parent);
  TavBaseSinkClass *klass = TAV_BASE_SINK_GET_CLASS (sink);
  gboolean r = klass->event ? klass->event (sink, event) : base_sink_default_event (sink, event);
  tav_event_unref (event);
  return r;
}

static gboolean sink_pad_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  TavBaseSink *sink = TAV_BASE_SINK (parent);
  TavBaseSinkClass *klass = TAV_BASE_SINK_GET_CLASS (sink);
  // The subclass query method is tried first; a caps query it leaves unanswered is answered from
  // get_caps, and anything else goes to the default pad handler.
  if (klass->query && klass->query (sink, query))
    return TRUE;
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS && klass->get_caps) {
    TavCaps *filter = NULL;
    tav_query_parse_caps (query, &filter);
    TavCaps *caps = klass->get_caps (sink, filter);
    tav_query_set_caps_result (query, caps);
    tav_caps_unref (caps);
    return TRUE;
  }
  return tav_pad_query_default (pad, parent, query);
}

// Position in TIME is answered from the end of the last rendered buffer; a position in any other
// format, and any other query, goes to the sink pad's peer.
static gboolean base_sink_element_query (TavElement *element, TavQuery *query)
{
  TavBaseSink *sink = TAV_BASE_SINK (element);
  SinkPriv *p = priv (sink);
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_POSITION: {
      TavFormat format;
      tav_query_parse_position (query, &format, NULL);
      if (format != TAV_FORMAT_TIME)
        break;
      std::lock_guard<std::mutex> g (p->lock);
      if (!TAV_CLOCK_TIME_IS_VALID (p->position))
        return FALSE;
      tav_query_set_position (query, format, (gint64) p->position);
      return TRUE;
    }
    case TAV_QUERY_LATENCY: {
      gboolean live = FALSE;
      TavClockTime min = 0, max = TAV_CLOCK_TIME_NONE;
      TavQuery *up = tav_query_new_latency ();
      // When upstream cannot answer, the defaults stand: not live, minimum 0, maximum NONE. The
      // result only reports live while the sink syncs to the clock.
      if (tav_pad_peer_query (sink->sinkpad, up))
        tav_query_parse_latency (up, &live, &min, &max);
      tav_query_unref (up);
      tav_query_set_latency (query, live && tav_base_sink_get_sync (sink), min, max);
      return TRUE;
    }
    default:
      break;
  }
  return tav_pad_peer_query (sink->sinkpad, query);
}

static gboolean base_sink_send_event (TavElement *element, TavEvent *event)
{
  TavBaseSink *sink = TAV_BASE_SINK (element);
  // A latency event is consumed here and stored as the latency added to every clock wait; every
  // other event is pushed through the sink pad.
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_LATENCY) {
    TavClockTime latency = 0;
    tav_event_parse_latency (event, &latency);
    tav_base_sink_set_latency (sink, latency);
    tav_event_unref (event);
    return TRUE;
  }
  return tav_pad_push_event (sink->sinkpad, event);
}

static TavStateChangeReturn base_sink_change_state (TavElement *element, TavStateChange transition)
{
  TavBaseSink *sink = TAV_BASE_SINK (element);
  TavBaseSinkClass *klass = TAV_BASE_SINK_GET_CLASS (sink);
  SinkPriv *p = priv (sink);
  auto parent_change = TAV_ELEMENT_CLASS (tav_base_sink_parent_class)->change_state;
  switch (transition) {
    // The subclass start runs first, and its failure fails the change without chaining up. With
    // async on, ASYNC is returned and the change is finished later by the first buffer or by EOS
    // through element_continue_async.
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      if (klass->start && !klass->start (sink))
        return TAV_STATE_CHANGE_FAILURE;
      bool async;
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->flushing = false;
        p->playing = false;
        p->eos = false;
        p->eos_posted = false;
        p->position = TAV_CLOCK_TIME_NONE;
        p->need_preroll = p->async;
        async = p->async;
        tav_segment_init (&sink->segment, TAV_FORMAT_TIME);
      }
      if (parent_change (element, transition) == TAV_STATE_CHANGE_FAILURE)
        return TAV_STATE_CHANGE_FAILURE;
      return async ? TAV_STATE_CHANGE_ASYNC : TAV_STATE_CHANGE_SUCCESS;
    }
    // Wakes a chain waiting to play and posts any EOS that was held back while paused.
    case TAV_STATE_CHANGE_PAUSED_TO_PLAYING: {
      bool post = false;
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->playing = true;
        p->need_preroll = false;
        if (p->eos && !p->eos_posted) {
          p->eos_posted = true;
          post = true;
        }
        p->cond.notify_all ();
      }
      if (post)
        tav_element_post_message (element, tav_message_new_eos (TAV_OBJECT (element)));
      break;
    }
    // Returns ASYNC directly, without chaining to the parent, when the stream has not ended and
    // async is on; the unscheduled clock wait loops back and prerolls on the next buffer.
    case TAV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      std::lock_guard<std::mutex> g (p->lock);
      p->playing = false;
      if (p->clock_id)
        tav_clock_id_unschedule (p->clock_id);
      if (!p->eos && p->async) {
        p->need_preroll = true;
        return TAV_STATE_CHANGE_ASYNC;
      }
      break;
    }
    // The order matters: flushing and the wake-up first, then the subclass unlock to free a render
    // that is blocked, then the parent change and unlock_stop, and only then the last buffer is
    // dropped and stop is called.
    case TAV_STATE_CHANGE_PAUSED_TO_READY: {
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->flushing = true;
        p->playing = false;
        p->need_preroll = false;
        if (p->clock_id)
          tav_clock_id_unschedule (p->clock_id);
        p->cond.notify_all ();
      }
      if (klass->unlock)
        klass->unlock (sink);
      TavStateChangeReturn r = parent_change (element, transition);
      if (klass->unlock_stop)
        klass->unlock_stop (sink);
      {
        std::lock_guard<std::mutex> g (p->lock);
        if (p->last_buffer) {
          tav_buffer_unref (p->last_buffer);
          p->last_buffer = NULL;
        }
      }
      if (klass->stop)
        klass->stop (sink);
      return r;
    }
    default:
      break;
  }
  return parent_change (element, transition);
}

static void tav_base_sink_class_init (TavBaseSinkClass *klass)
{
  tav_base_sink_parent_class = g_type_class_peek_parent (klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_base_sink_finalize;
  gobject_class->set_property = tav_base_sink_set_property;
  gobject_class->get_property = tav_base_sink_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = base_sink_change_state;
  element_class->query = base_sink_element_query;
  element_class->send_event = base_sink_send_event;
  klass->event = base_sink_default_event;
  g_object_class_install_property (gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Sync on the clock", TRUE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_ASYNC,
      g_param_spec_boolean ("async", "Async", "Go asynchronously to PAUSED", TRUE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Takes the pad from the class "sink" template when there is one, otherwise makes a plain sink
// pad; the element owns it once added.
static void tav_base_sink_init (TavBaseSink *sink, gpointer g_class)
{
  sink->_tav_priv = new SinkPriv ();
  auto *klass = (TavElementClass *) g_class;
  TavPadTemplate *templ = tav_element_class_get_pad_template (klass, "sink");
  sink->sinkpad = templ ? tav_pad_new_from_template (templ, "sink") : tav_pad_new ("sink", TAV_PAD_SINK);
  tav_pad_set_chain_function (sink->sinkpad, sink_chain);
  tav_pad_set_event_function (sink->sinkpad, sink_pad_event);
  tav_pad_set_query_function (sink->sinkpad, sink_pad_query);
  tav_element_add_pad (TAV_ELEMENT (sink), sink->sinkpad);
  tav_segment_init (&sink->segment, TAV_FORMAT_TIME);
  TAV_OBJECT_FLAG_SET (sink, TAV_ELEMENT_FLAG_SINK);
}

// Read by the chain for every buffer, so a change takes effect from the next buffer.
void tav_base_sink_set_sync (TavBaseSink *sink, gboolean sync)
{
  g_return_if_fail (TAV_IS_BASE_SINK (sink));
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  priv (sink)->sync = sync;
}

gboolean tav_base_sink_get_sync (TavBaseSink *sink)
{
  g_return_val_if_fail (TAV_IS_BASE_SINK (sink), FALSE);
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  return priv (sink)->sync;
}

void tav_base_sink_set_async_enabled (TavBaseSink *sink, gboolean enabled)
{
  g_return_if_fail (TAV_IS_BASE_SINK (sink));
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  priv (sink)->async = enabled;
}

gboolean tav_base_sink_is_async_enabled (TavBaseSink *sink)
{
  g_return_val_if_fail (TAV_IS_BASE_SINK (sink), FALSE);
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  return priv (sink)->async;
}

void tav_base_sink_set_latency (TavBaseSink *sink, TavClockTime latency)
{
  g_return_if_fail (TAV_IS_BASE_SINK (sink));
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  // NONE is stored as 0, so the clock target in sink_chain stays a valid sum.
  priv (sink)->latency = TAV_CLOCK_TIME_IS_VALID (latency) ? latency : 0;
}

TavClockTime tav_base_sink_get_latency (TavBaseSink *sink)
{
  g_return_val_if_fail (TAV_IS_BASE_SINK (sink), 0);
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  return priv (sink)->latency;
}

TavBuffer *tav_base_sink_get_last_buffer (TavBaseSink *sink)
{
  g_return_val_if_fail (TAV_IS_BASE_SINK (sink), NULL);
  std::lock_guard<std::mutex> g (priv (sink)->lock);
  // Returns a new reference that the caller must drop. It is NULL before the first rendered buffer
  // and after PAUSED_TO_READY.
  return priv (sink)->last_buffer ? tav_buffer_ref (priv (sink)->last_buffer) : NULL;
}
