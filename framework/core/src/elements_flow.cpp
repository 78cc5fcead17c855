// queue (a thread boundary), tee (one to many) and capsfilter (restricts caps).
#include "priv.h"

#include <deque>

// Any-caps templates shared by queue, tee and capsfilter for their fixed pads.
static TavStaticPadTemplate any_src = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
static TavStaticPadTemplate any_sink = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

/* ---- queue ---- */

typedef enum { TAV_QUEUE_NO_LEAK = 0, TAV_QUEUE_LEAK_UPSTREAM = 1, TAV_QUEUE_LEAK_DOWNSTREAM = 2 } TavQueueLeaky;

static GType tav_queue_leaky_get_type (void)
{
  // g_once_init_enter makes sure the enum is registered only once even if several threads ask for
  // the type at the same time.
  static gsize id = 0;
  static const GEnumValue values[] = {
    { TAV_QUEUE_NO_LEAK, "Not Leaky", "no" },
    { TAV_QUEUE_LEAK_UPSTREAM, "Leaky on upstream (new buffers)", "upstream" },
    { TAV_QUEUE_LEAK_DOWNSTREAM, "Leaky on downstream (old buffers)", "downstream" },
    { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavQueueLeaky", values));
  return id;
}

#define TAV_TYPE_QUEUE (tav_queue_get_type ())
G_DECLARE_FINAL_TYPE (TavQueue, tav_queue, TAV, QUEUE, TavElement)

namespace {
// One queued entry, either a buffer or a serialized event; size and duration are cached at insert
// so take_item subtracts exactly what put_item added. Events keep size 0 and duration NONE.
struct Item {
  TavMiniObject *object;
  bool is_buffer;
  gsize size;
  TavClockTime duration;
};

// Every field is guarded by lock; upstream chain and event calls and the srcpad thread meet only
// through this state.
struct QueueState {
  std::mutex lock;
  std::condition_variable not_empty, not_full;
  std::deque<Item> items;
  guint level_buffers = 0;
  guint64 level_bytes = 0;
  TavClockTime level_time = 0;
  // These defaults must match the defaults in the param specs installed in tav_queue_class_init.
  guint max_buffers = 200;
  guint max_bytes = 10 * 1024 * 1024;
  guint64 max_time = TAV_SECOND;
  TavQueueLeaky leaky = TAV_QUEUE_NO_LEAK;
  // A new queue starts flushing with srcresult FLUSHING, so chain refuses data until
  // READY_TO_PAUSED clears both.
  bool flushing = true;
  bool streaming = false; // between READY→PAUSED and PAUSED→READY
  TavFlowReturn srcresult = TAV_FLOW_FLUSHING;
  // The two waiting flags let put_item and queue_loop skip notifying when no thread is blocked on
  // the matching condition.
  bool consumer_waiting = false;
  bool producer_waiting = false;
};
} // namespace

struct _TavQueue {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // Held by pointer, made with new in init and deleted in finalize, because GObject instance
  // memory is not built with C++ constructors, which the mutex, condition variables and deque
  // need.
  QueueState *q;
};

enum { Q_PROP_0, Q_PROP_MAX_BUFFERS, Q_PROP_MAX_BYTES, Q_PROP_MAX_TIME, Q_PROP_LEAKY, Q_PROP_CUR_BUFFERS, Q_PROP_CUR_BYTES, Q_PROP_CUR_TIME };

G_DEFINE_TYPE (TavQueue, tav_queue, TAV_TYPE_ELEMENT)

static void queue_clear (QueueState *q)
{
  // The caller must hold lock or be the only user, as in finalize; each held buffer or event is
  // released and all three levels go back to zero.
  for (Item &it : q->items)
    tav_mini_object_unref (it.object);
  q->items.clear ();
  q->level_buffers = 0;
  q->level_bytes = 0;
  q->level_time = 0;
}

static void queue_finalize (GObject *object)
{
  QueueState *q = TAV_QUEUE (object)->q;
  queue_clear (q);
  delete q;
  G_OBJECT_CLASS (tav_queue_parent_class)->finalize (object);
}

static void queue_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  QueueState *q = TAV_QUEUE (object)->q;
  std::lock_guard<std::mutex> g (q->lock);
  switch (prop_id) {
    case Q_PROP_MAX_BUFFERS: q->max_buffers = g_value_get_uint (value); break;
    case Q_PROP_MAX_BYTES: q->max_bytes = g_value_get_uint (value); break;
    case Q_PROP_MAX_TIME: q->max_time = g_value_get_uint64 (value); break;
    case Q_PROP_LEAKY: q->leaky = (TavQueueLeaky) g_value_get_enum (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec); return;
  }
  // Waking producers makes a chain call blocked on a full queue check again against the new
  // limits, e.g. raising max-size-buffers from 200 to 400 lets it go on at once.
  q->not_full.notify_all ();
}

static void queue_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  QueueState *q = TAV_QUEUE (object)->q;
  std::lock_guard<std::mutex> g (q->lock);
  switch (prop_id) {
    case Q_PROP_MAX_BUFFERS: g_value_set_uint (value, q->max_buffers); break;
    case Q_PROP_MAX_BYTES: g_value_set_uint (value, q->max_bytes); break;
    case Q_PROP_MAX_TIME: g_value_set_uint64 (value, q->max_time); break;
    case Q_PROP_LEAKY: g_value_set_enum (value, q->leaky); break;
    case Q_PROP_CUR_BUFFERS: g_value_set_uint (value, q->level_buffers); break;
    case Q_PROP_CUR_BYTES: g_value_set_uint (value, (guint) q->level_bytes); break;
    case Q_PROP_CUR_TIME: g_value_set_uint64 (value, q->level_time); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static bool is_full (QueueState *q)
{
  // A limit of 0 turns that check off, and the queue is full as soon as any enabled limit is
  // reached; with the defaults that is 200 buffers, 10 MiB or one second of durations, whichever
  // comes first, and with all three at 0 it never fills.
  return (q->max_buffers && q->level_buffers >= q->max_buffers) || (q->max_bytes && q->level_bytes >= q->max_bytes) ||
      (q->max_time && q->level_time >= q->max_time);
}

static void take_item (QueueState *q, Item &it)
{
  // Events add nothing to the levels, so only buffers are taken off.
  if (it.is_buffer) {
    q->level_buffers--;
    q->level_bytes -= it.size;
    // The subtraction is clamped at zero: level_time 10 with a duration of 40 gives 0, not a
    // wrapped value.
    if (TAV_CLOCK_TIME_IS_VALID (it.duration))
      q->level_time -= MIN (q->level_time, it.duration);
  }
}

static void put_item (QueueState *q, TavMiniObject *object, bool is_buffer)
{
  Item it { object, is_buffer, 0, TAV_CLOCK_TIME_NONE };
  // The caller holds lock; a buffer whose duration is invalid adds nothing to level_time, so such
  // a stream is bounded only by the buffer and byte limits.
  if (is_buffer) {
    it.size = tav_buffer_get_size ((TavBuffer *) object);
    it.duration = ((TavBuffer *) object)->duration;
    q->level_buffers++;
    q->level_bytes += it.size;
    if (TAV_CLOCK_TIME_IS_VALID (it.duration))
      q->level_time += it.duration;
  }
  q->items.push_back (it);
  // Only a consumer that has flagged itself as waiting is woken.
  if (q->consumer_waiting)
    q->not_empty.notify_one ();
}

static TavFlowReturn queue_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  QueueState *q = TAV_QUEUE (parent)->q;
  std::unique_lock<std::mutex> lk (q->lock);
  // While flushing the result is FLUSHING; otherwise the last downstream result, such as
  // NOT_LINKED or EOS, is passed back upstream and the buffer is dropped.
  if (G_UNLIKELY (q->flushing || q->srcresult != TAV_FLOW_OK)) {
    TavFlowReturn r = q->flushing ? TAV_FLOW_FLUSHING : q->srcresult;
    lk.unlock ();
    tav_buffer_unref (buffer);
    return r;
  }
  // The loop checks again after every wake-up or dropped buffer, since another thread may have
  // changed the levels or the limits.
  while (is_full (q)) {
    // Leaking upstream drops the incoming buffer yet reports OK, so upstream keeps running.
    if (q->leaky == TAV_QUEUE_LEAK_UPSTREAM) {
      lk.unlock ();
      tav_buffer_unref (buffer);
      return TAV_FLOW_OK;
    }
    // Only the oldest buffer is removed; queued events stay in place and keep their order.
    if (q->leaky == TAV_QUEUE_LEAK_DOWNSTREAM) {
      // Drop the oldest buffer to make room.
      for (auto it = q->items.begin (); it != q->items.end (); ++it)
        if (it->is_buffer) {
          take_item (q, *it);
          tav_mini_object_unref (it->object);
          q->items.erase (it);
          break;
        }
      continue;
    }
    // Sleeps until queue_loop takes an item, a property changes, or a flush or state change wakes
    // all waiters.
    q->producer_waiting = true;
    q->not_full.wait (lk);
    q->producer_waiting = false;
    // A flush or a downstream failure may have come while waiting, so the refusal is checked
    // again.
    if (q->flushing || q->srcresult != TAV_FLOW_OK) {
      TavFlowReturn r = q->flushing ? TAV_FLOW_FLUSHING : q->srcresult;
      lk.unlock ();
      tav_buffer_unref (buffer);
      return r;
    }
  }
  // The queue now owns the buffer; the lock is released when lk goes out of scope on return.
  put_item (q, TAV_MINI_OBJECT (buffer), true);
  return TAV_FLOW_OK;
}

// Runs as the srcpad task and is called over and over; each call hands exactly one item downstream
// or pauses the task.
static void queue_loop (gpointer data)
{
  TavQueue *self = TAV_QUEUE (data);
  QueueState *q = self->q;
  std::unique_lock<std::mutex> lk (q->lock);
  while (q->items.empty () && !q->flushing) {
    q->consumer_waiting = true;
    q->not_empty.wait (lk);
    q->consumer_waiting = false;
  }
  // On a flush the task pauses and leaves the items where they are; FLUSH_STOP or PAUSED_TO_READY
  // clears them.
  if (q->flushing) {
    lk.unlock ();
    tav_pad_pause_task (self->srcpad);
    return;
  }
  Item it = q->items.front ();
  q->items.pop_front ();
  take_item (q, it);
  // One item left, so one blocked producer may now fit.
  if (q->producer_waiting)
    q->not_full.notify_one ();
  // The lock is dropped before pushing so upstream can keep queuing while downstream is slow or
  // blocked.
  lk.unlock ();
  TavFlowReturn ret = TAV_FLOW_OK;
  if (it.is_buffer) {
    ret = tav_pad_push (self->srcpad, (TavBuffer *) it.object);
  } else {
    auto *event = (TavEvent *) it.object;
    // The type is read before the push, which hands the event on.
    bool eos = TAV_EVENT_TYPE (event) == TAV_EVENT_EOS;
    tav_pad_push_event (self->srcpad, event);
    // After EOS the result becomes EOS, so the task pauses and later chain calls return EOS.
    if (eos)
      ret = TAV_FLOW_EOS;
  }
  // Any non-OK result is stored so chain stops taking data, and blocked producers are woken to see
  // it.
  if (G_UNLIKELY (ret != TAV_FLOW_OK)) {
    lk.lock ();
    q->srcresult = ret;
    q->not_full.notify_all ();
    lk.unlock ();
    // NOT_LINKED and every result below EOS post a stream error (ERROR itself excepted) and send
    // EOS downstream; FLUSHING and EOS only pause the task.
    if (ret == TAV_FLOW_NOT_LINKED || ret < TAV_FLOW_EOS) {
      if (ret != TAV_FLOW_ERROR)
        TAV_ELEMENT_ERROR (self, STREAM, FAILED, ("Internal data stream error."),
            ("streaming stopped, reason %s (%d)", tav_flow_get_name (ret), ret));
      tav_pad_push_event (self->srcpad, tav_event_new_eos ());
    }
    tav_pad_pause_task (self->srcpad);
  }
}

static gboolean queue_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  TavQueue *self = TAV_QUEUE (parent);
  QueueState *q = self->q;
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_FLUSH_START: {
      {
        std::lock_guard<std::mutex> g (q->lock);
        // Flushing is set and both waits are woken so a blocked chain call and the waiting task
        // both return at once.
        q->flushing = true;
        q->srcresult = TAV_FLOW_FLUSHING;
        q->not_empty.notify_all ();
        q->not_full.notify_all ();
      }
      tav_pad_push_event (self->srcpad, event);
      // The event goes downstream first, then the task is paused.
      tav_pad_pause_task (self->srcpad);
      return TRUE;
    }
    case TAV_EVENT_FLUSH_STOP: {
      // The thread's last push must be over before the queue starts afresh.
      tav::pad_pause_task_and_wait (self->srcpad);
      bool streaming;
      {
        std::lock_guard<std::mutex> g (q->lock);
        // Data queued before the flush is dropped.
        queue_clear (q);
        // A stopped queue stays flushing: its thread must not run again.
        streaming = q->streaming;
        q->flushing = !streaming;
        q->srcresult = streaming ? TAV_FLOW_OK : TAV_FLOW_FLUSHING;
      }
      // The event goes downstream before the task restarts, so downstream is out of flushing
      // before new data arrives.
      gboolean r = tav_pad_push_event (self->srcpad, event);
      if (streaming)
        tav_pad_start_task (self->srcpad, queue_loop, self, NULL);
      return r;
    }
    default:
      break;
  }
  // Events that are not serialized bypass the queue and go out at once.
  if (!tav_event_type_is_serialized (TAV_EVENT_TYPE (event)))
    return tav_pad_event_default (pad, parent, event);
  std::lock_guard<std::mutex> g (q->lock);
  // Serialized events are queued in order with the buffers; they are dropped while flushing or
  // after a downstream failure, except EOS, which is still queued after e.g. NOT_LINKED.
  if (q->flushing || (q->srcresult != TAV_FLOW_OK && TAV_EVENT_TYPE (event) != TAV_EVENT_EOS)) {
    tav_event_unref (event);
    return FALSE;
  }
  put_item (q, TAV_MINI_OBJECT (event), false);
  return TRUE;
}

static TavStateChangeReturn queue_change_state (TavElement *element, TavStateChange transition)
{
  TavQueue *self = TAV_QUEUE (element);
  QueueState *q = self->q;
  switch (transition) {
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      {
        std::lock_guard<std::mutex> g (q->lock);
        // Flushing is cleared before chaining up, and the task starts only afterwards, so the
        // first queue_loop sees a ready queue.
        q->flushing = false;
        q->streaming = true;
        q->srcresult = TAV_FLOW_OK;
      }
      TavStateChangeReturn r = TAV_ELEMENT_CLASS (tav_queue_parent_class)->change_state (element, transition);
      tav_pad_start_task (self->srcpad, queue_loop, self, NULL);
      return r;
    }
    case TAV_STATE_CHANGE_PAUSED_TO_READY: {
      {
        std::lock_guard<std::mutex> g (q->lock);
        // Flushing is set and all waiters woken before the task is stopped, so neither chain nor
        // queue_loop stays blocked while the stop waits.
        q->flushing = true;
        q->streaming = false;
        q->srcresult = TAV_FLOW_FLUSHING;
        q->not_empty.notify_all ();
        q->not_full.notify_all ();
      }
      tav_pad_set_active (self->srcpad, FALSE);
      tav_pad_stop_task (self->srcpad);
      TavStateChangeReturn r = TAV_ELEMENT_CLASS (tav_queue_parent_class)->change_state (element, transition);
      // Items are cleared only after the task has stopped and the parent has finished the
      // transition, under the lock.
      std::lock_guard<std::mutex> g (q->lock);
      queue_clear (q);
      return r;
    }
    default:
      return TAV_ELEMENT_CLASS (tav_queue_parent_class)->change_state (element, transition);
  }
}

static void tav_queue_class_init (TavQueueClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = queue_finalize;
  gobject_class->set_property = queue_set_property;
  gobject_class->get_property = queue_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = queue_change_state;
  tav_element_class_add_static_pad_template (element_class, &any_sink);
  tav_element_class_add_static_pad_template (element_class, &any_src);
  tav_element_class_set_metadata (element_class, "Queue", "Generic", "Simple data queue", "Tavaro developers");
  auto rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  auto ro = (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  // The defaults installed here must stay equal to the QueueState initializers, since the state is
  // not set from the specs.
  g_object_class_install_property (gobject_class, Q_PROP_MAX_BUFFERS,
      g_param_spec_uint ("max-size-buffers", "Max. size (buffers)", "Max. number of buffers in the queue (0=disable)", 0, G_MAXUINT, 200, rw));
  g_object_class_install_property (gobject_class, Q_PROP_MAX_BYTES,
      g_param_spec_uint ("max-size-bytes", "Max. size (kB)", "Max. amount of data in the queue (bytes, 0=disable)", 0, G_MAXUINT,
          10 * 1024 * 1024, rw));
  g_object_class_install_property (gobject_class, Q_PROP_MAX_TIME,
      g_param_spec_uint64 ("max-size-time", "Max. size (ns)", "Max. amount of data in the queue (in ns, 0=disable)", 0, G_MAXUINT64,
          TAV_SECOND, rw));
  g_object_class_install_property (gobject_class, Q_PROP_LEAKY,
      g_param_spec_enum ("leaky", "Leaky", "Where the queue leaks, if at all", tav_queue_leaky_get_type (), TAV_QUEUE_NO_LEAK, rw));
  g_object_class_install_property (gobject_class, Q_PROP_CUR_BUFFERS,
      g_param_spec_uint ("current-level-buffers", "Current level (buffers)", "Current number of buffers in the queue", 0, G_MAXUINT, 0, ro));
  g_object_class_install_property (gobject_class, Q_PROP_CUR_BYTES,
      g_param_spec_uint ("current-level-bytes", "Current level (kB)", "Current amount of data in the queue (bytes)", 0, G_MAXUINT, 0, ro));
  g_object_class_install_property (gobject_class, Q_PROP_CUR_TIME,
      g_param_spec_uint64 ("current-level-time", "Current level (ns)", "Current amount of data in the queue (in ns)", 0, G_MAXUINT64, 0, ro));
}

static void tav_queue_init (TavQueue *self)
{
  // The shared state is created first, because the pad functions set below reach it through
  // self->q.
  self->q = new QueueState ();
  self->sinkpad = tav_pad_new_from_static_template (&any_sink, "sink");
  self->srcpad = tav_pad_new_from_static_template (&any_src, "src");
  tav_pad_set_chain_function (self->sinkpad, queue_chain);
  tav_pad_set_event_function (self->sinkpad, queue_sink_event);
  // Both pads proxy caps, so caps negotiation passes through the queue.
  TAV_OBJECT_FLAG_SET (self->sinkpad, TAV_PAD_FLAG_PROXY_CAPS);
  TAV_OBJECT_FLAG_SET (self->srcpad, TAV_PAD_FLAG_PROXY_CAPS);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

/* ---- tee ---- */

#define TAV_TYPE_TEE (tav_tee_get_type ())
G_DECLARE_FINAL_TYPE (TavTee, tav_tee, TAV, TEE, TavElement)

struct _TavTee {
  TavElement parent;
  TavPad *sinkpad;
  // Number for the next unnamed request pad; it only grows, so released numbers are not reused.
  guint next_index;
  // When TRUE, chain reports OK instead of NOT_LINKED when no branch is linked or there are no
  // branches.
  gboolean allow_not_linked;
};

enum { T_PROP_0, T_PROP_NUM_SRC_PADS, T_PROP_ALLOW_NOT_LINKED };

static TavStaticPadTemplate tee_src = TAV_STATIC_PAD_TEMPLATE ("src_%u", TAV_PAD_SRC, TAV_PAD_REQUEST, TAV_STATIC_CAPS_ANY);

G_DEFINE_TYPE (TavTee, tav_tee, TAV_TYPE_ELEMENT)

static void tee_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == T_PROP_ALLOW_NOT_LINKED)
    TAV_TEE (object)->allow_not_linked = g_value_get_boolean (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void tee_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavTee *self = TAV_TEE (object);
  if (prop_id == T_PROP_ALLOW_NOT_LINKED) {
    g_value_set_boolean (value, self->allow_not_linked);
  } else if (prop_id == T_PROP_NUM_SRC_PADS) {
    TAV_OBJECT_LOCK (self);
    // numsrcpads is read under the object lock so a pad being added or removed does not race the
    // read.
    g_value_set_int (value, TAV_ELEMENT (self)->numsrcpads);
    TAV_OBJECT_UNLOCK (self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static TavFlowReturn tee_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  TavTee *self = TAV_TEE (parent);
  // The list holds a reference to each pad, dropped after the loop, so a pad released meanwhile
  // stays valid for its push.
  GList *pads = tav_element_list_src_pads (TAV_ELEMENT (self));
  int ok = 0, not_linked = 0, eos = 0, n = 0;
  TavFlowReturn error = TAV_FLOW_OK;
  for (GList *l = pads; l; l = l->next, n++) {
    // Each branch gets its own reference; the caller's reference is dropped after the loop.
    TavFlowReturn r = tav_pad_push ((TavPad *) l->data, tav_buffer_ref (buffer));
    if (r == TAV_FLOW_OK) ok++;
    else if (r == TAV_FLOW_NOT_LINKED) not_linked++;
    else if (r == TAV_FLOW_EOS) eos++;
    else if (r != TAV_FLOW_FLUSHING || error == TAV_FLOW_OK) error = r;
  }
  g_list_free_full (pads, g_object_unref);
  tav_buffer_unref (buffer);
  // One branch taking the buffer is enough for success, whatever the others returned.
  if (ok > 0)
    return TAV_FLOW_OK;
  if (error != TAV_FLOW_OK)
    return error;
  // No pads at all and all pads unlinked are treated alike.
  if (n == 0 || not_linked == n)
    return self->allow_not_linked ? TAV_FLOW_OK : TAV_FLOW_NOT_LINKED;
  // Branches that ended do not stop the others.
  return eos + not_linked == n ? TAV_FLOW_EOS : TAV_FLOW_OK;
}

static TavPad *tee_request_new_pad (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *)
{
  TavTee *self = TAV_TEE (element);
  gchar *padname;
  TAV_OBJECT_LOCK (self);
  // A requested name of the form src_N with N at or above next_index moves next_index to N + 1,
  // e.g. asking for src_5 when next_index is 2 sets it to 6, so automatic names never collide with
  // it.
  if (name) {
    padname = g_strdup (name);
    guint idx;
    if (sscanf (name, "src_%u", &idx) == 1 && idx >= self->next_index)
      self->next_index = idx + 1;
  } else {
    padname = g_strdup_printf ("src_%u", self->next_index++);
  }
  TAV_OBJECT_UNLOCK (self);
  TavPad *pad = tav_pad_new_from_template (templ, padname);
  g_free (padname);
  TAV_OBJECT_FLAG_SET (pad, TAV_PAD_FLAG_PROXY_CAPS);
  // If the element does not take the pad, the floating reference is sunk and dropped so the pad is
  // freed, and the request fails with NULL.
  if (!tav_element_add_pad (element, pad)) {
    g_object_ref_sink (pad);
    g_object_unref (pad);
    return NULL;
  }
  // A branch added while streaming starts with the stream's sticky events.
  for (TavEventType t : { TAV_EVENT_STREAM_START, TAV_EVENT_CAPS, TAV_EVENT_SEGMENT }) {
    // Each of the three sticky events found on the sink pad is pushed on the new pad in this
    // order; missing ones are skipped.
    TavEvent *e = tav_pad_get_sticky_event (self->sinkpad, t, 0);
    if (e)
      tav_pad_push_event (pad, e);
  }
  return pad;
}

static void tee_release_pad (TavElement *element, TavPad *pad)
{
  // next_index is left unchanged, so the removed pad's number is not handed out again
  // automatically.
  tav_element_remove_pad (element, pad);
}

static void tav_tee_class_init (TavTeeClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tee_set_property;
  gobject_class->get_property = tee_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->request_new_pad = tee_request_new_pad;
  element_class->release_pad = tee_release_pad;
  tav_element_class_add_static_pad_template (element_class, &any_sink);
  tav_element_class_add_static_pad_template (element_class, &tee_src);
  tav_element_class_set_metadata (element_class, "Tee pipe fitting", "Generic", "1-to-N pipe fitting", "Tavaro developers");
  g_object_class_install_property (gobject_class, T_PROP_NUM_SRC_PADS,
      g_param_spec_int ("num-src-pads", "Num Src Pads", "The number of source pads", 0, G_MAXINT, 0,
          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, T_PROP_ALLOW_NOT_LINKED,
      g_param_spec_boolean ("allow-not-linked", "Allow not linked", "Return OK even when there are no linked source pads", FALSE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void tav_tee_init (TavTee *self)
{
  self->sinkpad = tav_pad_new_from_static_template (&any_sink, "sink");
  // Only the sink pad exists at first; source pads come from tee_request_new_pad.
  tav_pad_set_chain_function (self->sinkpad, tee_chain);
  TAV_OBJECT_FLAG_SET (self->sinkpad, TAV_PAD_FLAG_PROXY_CAPS);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
}

/* ---- capsfilter ---- */

#define TAV_TYPE_CAPS_FILTER (tav_caps_filter_get_type ())
G_DECLARE_FINAL_TYPE (TavCapsFilter, tav_caps_filter, TAV, CAPS_FILTER, TavElement)

struct _TavCapsFilter {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // Never NULL: init sets ANY and set_property turns a NULL value into ANY.
  TavCaps *caps;
  // Set by each caps event in caps_filter_sink_event and checked by chain; a later compatible caps
  // event clears it.
  gboolean refused;
};

enum { CF_PROP_0, CF_PROP_CAPS };

G_DEFINE_TYPE (TavCapsFilter, tav_caps_filter, TAV_TYPE_ELEMENT)

static TavCaps *filter_caps (TavCapsFilter *self)
{
  // A new reference is taken under the lock, so the caps stay valid for the caller even if the
  // property is replaced right after.
  TAV_OBJECT_LOCK (self);
  TavCaps *caps = tav_caps_ref (self->caps);
  TAV_OBJECT_UNLOCK (self);
  return caps;
}

static void caps_filter_finalize (GObject *object)
{
  tav_caps_unref (TAV_CAPS_FILTER (object)->caps);
  G_OBJECT_CLASS (tav_caps_filter_parent_class)->finalize (object);
}

static void caps_filter_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavCapsFilter *self = TAV_CAPS_FILTER (object);
  if (prop_id != CF_PROP_CAPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  auto *caps = (TavCaps *) g_value_get_boxed (value);
  TAV_OBJECT_LOCK (self);
  // The new caps replace the old ones under the lock; NULL from the property stands for ANY.
  tav_caps_take (&self->caps, caps ? tav_caps_ref (caps) : tav_caps_new_any ());
  TAV_OBJECT_UNLOCK (self);
}

static void caps_filter_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id != CF_PROP_CAPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  TavCaps *caps = filter_caps (TAV_CAPS_FILTER (object));
  // take_boxed hands the reference from filter_caps to the value, so nothing extra is ref'd or
  // copied.
  g_value_take_boxed (value, caps);
}

static gboolean caps_filter_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  TavCapsFilter *self = TAV_CAPS_FILTER (parent);
  if (TAV_QUERY_TYPE (query) != TAV_QUERY_CAPS)
    return tav_pad_query_default (pad, parent, query);
  TavCaps *filter = NULL;
  tav_query_parse_caps (query, &filter);
  TavCaps *mine = filter_caps (self);
  // The query is answered for the pad on the other side: its peer is asked with this element's
  // caps as filter, and the answer is cut down to those caps again.
  TavPad *other = pad == self->sinkpad ? self->srcpad : self->sinkpad;
  TavCaps *peer = tav_pad_peer_query_caps (other, mine);
  // E.g. with video/x-raw set and a peer offering video/x-raw or audio/x-raw, the result is
  // video/x-raw.
  TavCaps *result = tav_caps_intersect (peer, mine);
  tav_caps_unref (peer);
  tav_caps_unref (mine);
  // The filter carried by the query, if any, narrows the result once more.
  if (filter) {
    TavCaps *r = tav_caps_intersect (filter, result);
    tav_caps_unref (result);
    result = r;
  }
  tav_query_set_caps_result (query, result);
  tav_caps_unref (result);
  return TRUE;
}

static gboolean caps_filter_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  TavCapsFilter *self = TAV_CAPS_FILTER (parent);
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS) {
    TavCaps *caps = NULL;
    tav_event_parse_caps (event, &caps);
    TavCaps *mine = filter_caps (self);
    // Caps that share nothing with the set caps are refused: the event is dropped and FALSE goes
    // back upstream.
    bool ok = tav_caps_can_intersect (caps, mine);
    tav_caps_unref (mine);
    self->refused = !ok;
    if (!ok) {
      tav_event_unref (event);
      return FALSE;
    }
  }
  return tav_pad_event_default (pad, parent, event);
}

static TavFlowReturn caps_filter_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  TavCapsFilter *self = TAV_CAPS_FILTER (parent);
  // After refused caps every buffer is dropped with NOT_NEGOTIATED until a compatible caps event
  // arrives.
  if (G_UNLIKELY (self->refused)) {
    tav_buffer_unref (buffer);
    return TAV_FLOW_NOT_NEGOTIATED;
  }
  return tav_pad_push (self->srcpad, buffer);
}

static void tav_caps_filter_class_init (TavCapsFilterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = caps_filter_finalize;
  gobject_class->set_property = caps_filter_set_property;
  gobject_class->get_property = caps_filter_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &any_sink);
  tav_element_class_add_static_pad_template (element_class, &any_src);
  tav_element_class_set_metadata (element_class, "CapsFilter", "Generic", "Pass data without modification, limiting formats",
      "Tavaro developers");
  g_object_class_install_property (gobject_class, CF_PROP_CAPS,
      g_param_spec_boxed ("caps", "Filter caps", "Restrict the possible allowed capabilities (NULL means ANY)", TAV_TYPE_CAPS,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void tav_caps_filter_init (TavCapsFilter *self)
{
  self->caps = tav_caps_new_any ();
  self->sinkpad = tav_pad_new_from_static_template (&any_sink, "sink");
  self->srcpad = tav_pad_new_from_static_template (&any_src, "src");
  tav_pad_set_chain_function (self->sinkpad, caps_filter_chain);
  tav_pad_set_event_function (self->sinkpad, caps_filter_sink_event);
  // Both pads share one query function, which works out the opposite pad from the one asked.
  tav_pad_set_query_function (self->sinkpad, caps_filter_query);
  tav_pad_set_query_function (self->srcpad, caps_filter_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

// Exported getters that give the rest of the program the three type ids.
GType tav_queue_type (void) { return TAV_TYPE_QUEUE; }
GType tav_tee_type (void) { return TAV_TYPE_TEE; }
GType tav_caps_filter_type (void) { return TAV_TYPE_CAPS_FILTER; }
