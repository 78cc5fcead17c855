// TavAppSrc: buffers pushed by the application, queued until the streaming
// thread sends them on.
#include <tav/app/app-src.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// What waits in the queue: a buffer, new caps, or the end of stream.
struct Item {
  // BUFFER items carry data and count toward the level. CAPS items are queued by
  // tav_app_src_set_caps, END by tav_app_src_end_of_stream.
  enum Kind { BUFFER, CAPS, END } kind;
  // One owned reference: the buffer or caps, or NULL for END. item_release drops it unless
  // app_src_create hands a buffer downstream.
  TavMiniObject *object;
  // The buffer's byte size, or 0 for CAPS and END, which never count toward max-bytes.
  gsize size;
};

// Shared by pushers, the streaming thread and setters. Every field is read and written under lock.
struct AppSrcState {
  std::mutex lock;
  // The streaming thread waits for data, pushers wait for room.
  std::condition_variable data_cond, room_cond;
  // Holds buffers, caps changes and the end marker in push order, so app_src_create sends them
  // downstream in that order.
  std::deque<Item> queue;
  // Sum of the sizes of queued BUFFER items and their count. Both drop as create takes buffers, a
  // downstream-leaky push drops one, or queue_clear empties the queue.
  guint64 level_bytes = 0;
  guint level_buffers = 0;

  // The caps the application set last, those the streaming thread works
  // with (they change when queued caps come out), and the caps queued last,
  // so that only changes are queued.
  TavCaps *caps = nullptr;
  TavCaps *stream_caps = nullptr;
  TavCaps *queued_caps = nullptr;
  // Between app_src_start and app_src_stop. While set, set_caps queues caps changes and get_caps
  // answers with stream_caps.
  bool started = false;
  // Bytes, with -1 meaning unknown. app_src_get_size then reports no size.
  gint64 size = -1;
  TavAppStreamType stream_type = TAV_APP_STREAM_TYPE_STREAM;
  TavFormat format = TAV_FORMAT_BYTES;
  // The all-ones value is what a -1 property becomes. app_src_query reports such a minimum as 0
  // and passes the maximum on unchanged.
  guint64 min_latency = (guint64) -1, max_latency = (guint64) -1;
  // Zero disables is_full, so nothing ever blocks, leaks or emits enough-data.
  guint64 max_bytes = 200000;
  // When false, a push onto a full, non-leaky queue is queued anyway and the level rises past
  // max_bytes.
  bool block = false;
  TavAppLeakyType leaky = TAV_APP_LEAKY_TYPE_NONE;
  bool emit_signals = true;

  // Set between unlock and unlock_stop; a push that waited across a flush
  // sees flush_count change.
  bool flushing = false;
  // Incremented by every unlock. push_item compares it with the value it saw on entry, so a push
  // that slept through a whole flush still returns TAV_FLOW_FLUSHING.
  guint64 flush_count = 0;
  // Once set, every push returns TAV_FLOW_EOS until stop or a seek clears it.
  bool eos_queued = false;
  // Makes enough-data fire once per filling. It is cleared when create takes the level below
  // max_bytes or queue_clear empties the queue.
  bool enough_signalled = false;
  // Lets pushers and set_caps skip notifying data_cond when the streaming thread is not asleep.
  bool consumer_waiting = false;
  // Counts pushers asleep on room_cond, so create notifies only when someone waits.
  guint producers_waiting = 0;

  TavAppSrcCallbacks callbacks = {};
  gpointer user_data = nullptr;
  GDestroyNotify notify = nullptr;

  // Example: with max_bytes 200000, a level of 199999 is not full and 200000 is.
  bool is_full () const { return max_bytes > 0 && level_bytes >= max_bytes; }
  // Blocked pushers are woken once the queue has drained to half: woken for
  // every buffer taken, a pusher and the streaming thread would take turns
  // at each buffer, a sleep and a wake-up each time.
  bool has_room_to_wake () const { return level_bytes <= max_bytes / 2; }
};

// Items without an object (END) have nothing to release.
void item_release (Item &item)
{
  if (item.object)
    tav_mini_object_unref (item.object);
}

} // namespace

struct _TavAppSrc {
  TavBaseSrc parent;
  // The state lives on the heap so its C++ members are constructed and destroyed. Created in
  // tav_app_src_init and deleted in finalize.
  AppSrcState *s;
};

enum {
  PROP_0, PROP_CAPS, PROP_SIZE, PROP_STREAM_TYPE, PROP_MAX_BYTES, PROP_FORMAT, PROP_BLOCK, PROP_IS_LIVE, PROP_MIN_LATENCY,
  PROP_MAX_LATENCY, PROP_EMIT_SIGNALS, PROP_LEAKY_TYPE, PROP_CURRENT_LEVEL_BYTES, PROP_CURRENT_LEVEL_BUFFERS
};

enum { SIGNAL_NEED_DATA, SIGNAL_ENOUGH_DATA, SIGNAL_SEEK_DATA, SIGNAL_PUSH_BUFFER, SIGNAL_PUSH_SAMPLE, SIGNAL_END_OF_STREAM, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE (TavAppSrc, tav_app_src, TAV_TYPE_BASE_SRC)

static TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

// g_once_init_enter lets exactly one thread register the enum, and later calls return the stored
// GType.
GType tav_app_stream_type_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { TAV_APP_STREAM_TYPE_STREAM, "TAV_APP_STREAM_TYPE_STREAM", "stream" },
    { TAV_APP_STREAM_TYPE_SEEKABLE, "TAV_APP_STREAM_TYPE_SEEKABLE", "seekable" },
    { TAV_APP_STREAM_TYPE_RANDOM_ACCESS, "TAV_APP_STREAM_TYPE_RANDOM_ACCESS", "random-access" },
    { 0, NULL, NULL }
  };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavAppStreamType", values));
  return id;
}

GType tav_app_leaky_type_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { TAV_APP_LEAKY_TYPE_NONE, "TAV_APP_LEAKY_TYPE_NONE", "none" },
    { TAV_APP_LEAKY_TYPE_UPSTREAM, "TAV_APP_LEAKY_TYPE_UPSTREAM", "upstream" },
    { TAV_APP_LEAKY_TYPE_DOWNSTREAM, "TAV_APP_LEAKY_TYPE_DOWNSTREAM", "downstream" },
    { 0, NULL, NULL }
  };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavAppLeakyType", values));
  return id;
}

// Drops everything queued; with the lock held.
static void queue_clear (AppSrcState *s)
{
  for (Item &item : s->queue)
    item_release (item);
  s->queue.clear ();
  s->level_bytes = 0;
  s->level_buffers = 0;
  // An emptied queue must be able to signal enough-data again when it next fills.
  s->enough_signalled = false;
  // Pushers blocked on a full queue wake, find the level at zero, and queue.
  s->room_cond.notify_all ();
}

// After queue_clear has released every queued item, the caps references and the user data of the
// callbacks are released too.
static void tav_app_src_finalize (GObject *object)
{
  AppSrcState *s = TAV_APP_SRC (object)->s;
  queue_clear (s);
  if (s->caps)
    tav_caps_unref (s->caps);
  // stream_caps and queued_caps may still hold references from a past start, which stop leaves in
  // place.
  tav_caps_replace (&s->stream_caps, nullptr);
  tav_caps_replace (&s->queued_caps, nullptr);
  if (s->notify)
    s->notify (s->user_data);
  delete s;
  G_OBJECT_CLASS (tav_app_src_parent_class)->finalize (object);
}

static void tav_app_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavAppSrc *self = TAV_APP_SRC (object);
  switch (prop_id) {
    case PROP_CAPS: tav_app_src_set_caps (self, (const TavCaps *) g_value_get_boxed (value)); break;
    case PROP_SIZE: tav_app_src_set_size (self, g_value_get_int64 (value)); break;
    case PROP_STREAM_TYPE: tav_app_src_set_stream_type (self, (TavAppStreamType) g_value_get_enum (value)); break;
    case PROP_MAX_BYTES: tav_app_src_set_max_bytes (self, g_value_get_uint64 (value)); break;
    // The base class is told too, so segments and seeks use the new format.
    case PROP_FORMAT: {
      std::lock_guard<std::mutex> g (self->s->lock);
      self->s->format = (TavFormat) g_value_get_enum (value);
      tav_base_src_set_format (TAV_BASE_SRC (self), self->s->format);
      break;
    }
    // Wakes blocked pushers: with block now off they queue at once.
    case PROP_BLOCK: {
      std::lock_guard<std::mutex> g (self->s->lock);
      self->s->block = g_value_get_boolean (value);
      self->s->room_cond.notify_all ();
      break;
    }
    case PROP_IS_LIVE: tav_base_src_set_live (TAV_BASE_SRC (self), g_value_get_boolean (value)); break;
    case PROP_MIN_LATENCY: {
      std::lock_guard<std::mutex> g (self->s->lock);
      // A -1 is stored as the all-ones guint64, which app_src_query and tav_app_src_get_latency
      // treat like the default.
      self->s->min_latency = (guint64) g_value_get_int64 (value);
      break;
    }
    case PROP_MAX_LATENCY: {
      std::lock_guard<std::mutex> g (self->s->lock);
      self->s->max_latency = (guint64) g_value_get_int64 (value);
      break;
    }
    case PROP_EMIT_SIGNALS: tav_app_src_set_emit_signals (self, g_value_get_boolean (value)); break;
    case PROP_LEAKY_TYPE: {
      std::lock_guard<std::mutex> g (self->s->lock);
      // Wakes blocked pushers so they re-check: a leaky mode drops instead of waiting.
      self->s->leaky = (TavAppLeakyType) g_value_get_enum (value);
      self->s->room_cond.notify_all ();
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_app_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavAppSrc *self = TAV_APP_SRC (object);
  AppSrcState *s = self->s;
  // These two are answered without taking the lock. tav_app_src_get_caps locks it itself, and
  // std::mutex is not recursive.
  switch (prop_id) {
    case PROP_CAPS: g_value_take_boxed (value, tav_app_src_get_caps (self)); return;
    case PROP_IS_LIVE: g_value_set_boolean (value, tav_base_src_is_live (TAV_BASE_SRC (self))); return;
    default: break;
  }
  std::lock_guard<std::mutex> g (s->lock);
  switch (prop_id) {
    case PROP_SIZE: g_value_set_int64 (value, s->size); break;
    case PROP_STREAM_TYPE: g_value_set_enum (value, s->stream_type); break;
    case PROP_MAX_BYTES: g_value_set_uint64 (value, s->max_bytes); break;
    case PROP_FORMAT: g_value_set_enum (value, s->format); break;
    case PROP_BLOCK: g_value_set_boolean (value, s->block); break;
    // Casting back turns the all-ones value into -1 again.
    case PROP_MIN_LATENCY: g_value_set_int64 (value, (gint64) s->min_latency); break;
    case PROP_MAX_LATENCY: g_value_set_int64 (value, (gint64) s->max_latency); break;
    case PROP_EMIT_SIGNALS: g_value_set_boolean (value, s->emit_signals); break;
    case PROP_LEAKY_TYPE: g_value_set_enum (value, s->leaky); break;
    case PROP_CURRENT_LEVEL_BYTES: g_value_set_uint64 (value, s->level_bytes); break;
    case PROP_CURRENT_LEVEL_BUFFERS: g_value_set_uint (value, s->level_buffers); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

/* ---- streaming thread ---- */

static void emit_need_data (TavAppSrc *self, guint length)
{
  AppSrcState *s = self->s;
  bool emit;
  TavAppSrcCallbacks cb;
  gpointer user_data;
  {
    std::lock_guard<std::mutex> g (s->lock);
    emit = s->emit_signals;
    cb = s->callbacks;
    user_data = s->user_data;
  }
  // The callback and the signal run without the lock, so either may push buffers at once.
  if (cb.need_data)
    cb.need_data (self, length, user_data);
  if (emit)
    g_signal_emit (self, signals[SIGNAL_NEED_DATA], 0, length);
}

// Returns the next queued buffer, handling caps changes and the end marker on the way. The offset
// is ignored: the application decides what comes next, or repositions through seek-data.
static TavFlowReturn app_src_create (TavBaseSrc *src, guint64, guint length, TavBuffer **buf)
{
  TavAppSrc *self = TAV_APP_SRC (src);
  AppSrcState *s = self->s;
  std::unique_lock<std::mutex> lk (s->lock);
  // need-data is emitted at most once per call. If the queue is still empty afterwards, the thread
  // sleeps until a push or unlock.
  bool asked = false;
  for (;;) {
    if (G_UNLIKELY (s->flushing))
      return TAV_FLOW_FLUSHING;
    if (!s->queue.empty ()) {
      // The item is copied out and popped. Its reference now belongs to this function.
      Item item = s->queue.front ();
      s->queue.pop_front ();
      if (item.kind == Item::BUFFER) {
        // Example: level 210000 with max 200000. Taking a 60000-byte buffer leaves 150000, which
        // is no longer full, so enough-data can fire on the next filling.
        s->level_bytes -= item.size;
        s->level_buffers--;
        if (!s->is_full ())
          s->enough_signalled = false;
        // Example: with max 200000, blocked pushers are woken only once the level reaches 100000
        // or less.
        bool wake_producers = s->producers_waiting && s->has_room_to_wake ();
        lk.unlock ();
        // Woken after the unlocking, a pusher finds the lock free instead
        // of going back to sleep on it.
        if (wake_producers)
          s->room_cond.notify_all ();
        *buf = (TavBuffer *) item.object;
        return TAV_FLOW_OK;
      }
      // END needs no release, and eos_queued stays set so later pushes get TAV_FLOW_EOS.
      if (item.kind == Item::END)
        return TAV_FLOW_EOS;
      // New caps go downstream from this thread, ahead of the buffers after them.
      tav_caps_replace (&s->stream_caps, (TavCaps *) item.object);
      lk.unlock ();
      // The lock is released for this call, while the item's reference keeps the caps alive until
      // item_release below.
      tav_base_src_set_caps (src, (TavCaps *) item.object);
      item_release (item);
      lk.lock ();
      continue;
    }
    if (!asked) {
      // Ask once per empty spell; the application may push from the callback.
      asked = true;
      lk.unlock ();
      emit_need_data (self, length);
      lk.lock ();
      continue;
    }
    // Woken by a push, by set_caps queuing caps, or by unlock. The loop then re-checks flushing
    // first.
    s->consumer_waiting = true;
    s->data_cond.wait (lk);
    s->consumer_waiting = false;
  }
}

// Both copies start at the caps set before start. set_caps then queues only real changes, and
// get_caps answers with them.
static gboolean app_src_start (TavBaseSrc *src)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->started = true;
  s->flushing = false;
  tav_caps_replace (&s->stream_caps, s->caps);
  tav_caps_replace (&s->queued_caps, s->caps);
  return TRUE;
}

// Clearing eos_queued lets pushes succeed after a restart. The caps references stay until the next
// start replaces them.
static gboolean app_src_stop (TavBaseSrc *src)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->started = false;
  s->eos_queued = false;
  queue_clear (s);
  return TRUE;
}

// Both waits end: create returns TAV_FLOW_FLUSHING and blocked pushes return the same. Queued
// items stay until stop or a seek.
static gboolean app_src_unlock (TavBaseSrc *src)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->flushing = true;
  s->flush_count++;
  s->data_cond.notify_all ();
  s->room_cond.notify_all ();
  return TRUE;
}

// flush_count is left raised, so a push that began before the flush still fails, while new pushes
// queue normally.
static gboolean app_src_unlock_stop (TavBaseSrc *src)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  std::lock_guard<std::mutex> g (s->lock);
  s->flushing = false;
  return TRUE;
}

static TavCaps *app_src_get_caps (TavBaseSrc *src, TavCaps *filter)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  TavCaps *caps;
  {
    std::lock_guard<std::mutex> g (s->lock);
    // Once started, the caps the stream has actually reached. Before, the caps the application
    // set. NULL becomes ANY.
    TavCaps *current = s->started ? s->stream_caps : s->caps;
    caps = current ? tav_caps_ref (current) : tav_caps_new_any ();
  }
  if (filter) {
    TavCaps *both = tav_caps_intersect (filter, caps);
    tav_caps_unref (caps);
    caps = both;
  }
  return caps;
}

// A size of -1, and any other negative value, reports no size.
static gboolean app_src_get_size (TavBaseSrc *src, guint64 *size)
{
  gint64 known = tav_app_src_get_size (TAV_APP_SRC (src));
  if (known < 0)
    return FALSE;
  *size = (guint64) known;
  return TRUE;
}

// Live sources are paced by the application itself, not by the clock.
static void app_src_get_times (TavBaseSrc *, TavBuffer *, TavClockTime *start, TavClockTime *end)
{
  *start = TAV_CLOCK_TIME_NONE;
  *end = TAV_CLOCK_TIME_NONE;
}

// Both seekable and random-access count as seekable.
static gboolean app_src_is_seekable (TavBaseSrc *src)
{
  return tav_app_src_get_stream_type (TAV_APP_SRC (src)) != TAV_APP_STREAM_TYPE_STREAM;
}

// Clears what was queued, then asks the application to reposition at segment->start, in the units
// of "format". Callback and signal both run without the lock.
static gboolean app_src_do_seek (TavBaseSrc *src, TavSegment *segment)
{
  TavAppSrc *self = TAV_APP_SRC (src);
  AppSrcState *s = self->s;
  TavAppSrcCallbacks cb;
  gpointer user_data;
  bool emit;
  {
    std::lock_guard<std::mutex> g (s->lock);
    // A plain stream refuses the seek and keeps its queue.
    if (s->stream_type == TAV_APP_STREAM_TYPE_STREAM)
      return FALSE;
    // What was queued belongs to the old position.
    queue_clear (s);
    s->eos_queued = false;
    cb = s->callbacks;
    user_data = s->user_data;
    emit = s->emit_signals;
  }
  gboolean ok = TRUE;
  // With no callback and no signal, the seek succeeds and ok stays TRUE.
  if (cb.seek_data)
    ok = cb.seek_data (self, segment->start, user_data);
  if (emit)
    g_signal_emit (self, signals[SIGNAL_SEEK_DATA], 0, segment->start, &ok);
  return ok;
}

static gboolean app_src_query (TavBaseSrc *src, TavQuery *query)
{
  AppSrcState *s = TAV_APP_SRC (src)->s;
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_LATENCY: {
      std::lock_guard<std::mutex> g (s->lock);
      // Live status comes from the base class. The maximum passes through as stored, all-ones
      // included.
      guint64 min = s->min_latency == (guint64) -1 ? 0 : s->min_latency;
      tav_query_set_latency (query, tav_base_src_is_live (src), min, s->max_latency);
      return TRUE;
    }
    case TAV_QUERY_SEEKING: {
      TavFormat format;
      tav_query_parse_seeking (query, &format, NULL, NULL, NULL);
      std::lock_guard<std::mutex> g (s->lock);
      // Only TIME queries on a non-stream type report seekable. A BYTES query is answered not
      // seekable even on a seekable stream. The range ends at size, which may be -1.
      tav_query_set_seeking (query, format, format == TAV_FORMAT_TIME && s->stream_type != TAV_APP_STREAM_TYPE_STREAM, 0, s->size);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

/* ---- pushing ---- */

// Queues @item, waiting for room or dropping as set. Takes the item's object.
static TavFlowReturn push_item (TavAppSrc *self, Item item)
{
  AppSrcState *s = self->s;
  std::unique_lock<std::mutex> lk (s->lock);
  // Snapshot for detecting a flush that starts and ends while this push sleeps.
  guint64 flushes = s->flush_count;
  for (;;) {
    // Either way the pushed object is released and the application keeps no reference to it.
    if (G_UNLIKELY (s->flushing || flushes != s->flush_count)) {
      lk.unlock ();
      item_release (item);
      return TAV_FLOW_FLUSHING;
    }
    // Anything pushed after the end of stream is refused, including a second end of stream.
    if (G_UNLIKELY (s->eos_queued)) {
      lk.unlock ();
      item_release (item);
      return TAV_FLOW_EOS;
    }
    // Only buffers wait for room. An END item is queued even onto a full queue.
    if (item.kind != Item::BUFFER || !s->is_full ())
      break;
    // The new buffer is discarded but reported as TAV_FLOW_OK, so the application keeps pushing.
    if (s->leaky == TAV_APP_LEAKY_TYPE_UPSTREAM) {
      lk.unlock ();
      item_release (item);
      return TAV_FLOW_OK;
    }
    // Example: max 200000, queue [caps, 120000, 90000], level 210000, pushing 50000. The caps item
    // is skipped, the 120000-byte buffer is dropped leaving 90000, the queue is no longer full,
    // and the push makes 140000.
    if (s->leaky == TAV_APP_LEAKY_TYPE_DOWNSTREAM) {
      auto oldest = s->queue.begin ();
      while (oldest != s->queue.end () && oldest->kind != Item::BUFFER)
        ++oldest;
      // With no buffer left to drop, the new one is queued over the limit.
      if (oldest == s->queue.end ())
        break;
      s->level_bytes -= oldest->size;
      s->level_buffers--;
      item_release (*oldest);
      s->queue.erase (oldest);
      continue;
    }
    // Neither leaky nor blocking: the buffer is queued past max_bytes.
    if (!s->block)
      break;
    // Woken by create once the level is down to half, by setters, by queue_clear, or by unlock.
    // The loop re-checks everything.
    s->producers_waiting++;
    s->room_cond.wait (lk);
    s->producers_waiting--;
  }
  if (item.kind == Item::END)
    s->eos_queued = true;
  if (item.kind == Item::BUFFER) {
    s->level_bytes += item.size;
    s->level_buffers++;
  }
  s->queue.push_back (item);
  bool wake_consumer = s->consumer_waiting;
  // Tested after queuing, so the push that fills the queue is the one that announces it.
  bool enough = s->is_full () && !s->enough_signalled;
  if (enough)
    s->enough_signalled = true;
  // Copied under the lock so enough-data can run after unlocking, in this pushing thread.
  TavAppSrcCallbacks cb = s->callbacks;
  gpointer user_data = s->user_data;
  bool emit = s->emit_signals;
  lk.unlock ();
  // A single streaming thread waits, so one notify is enough.
  if (wake_consumer)
    s->data_cond.notify_one ();
  if (!enough)
    return TAV_FLOW_OK;
  if (cb.enough_data)
    cb.enough_data (self, user_data);
  if (emit)
    g_signal_emit (self, signals[SIGNAL_ENOUGH_DATA], 0);
  return TAV_FLOW_OK;
}

// The buffer reference passes to the queue, or is released when the push fails or leaks.
TavFlowReturn tav_app_src_push_buffer (TavAppSrc *appsrc, TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), TAV_FLOW_ERROR);
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), TAV_FLOW_ERROR);
  return push_item (appsrc, { Item::BUFFER, TAV_MINI_OBJECT (buffer), tav_buffer_get_size (buffer) });
}

// Caps are compared with the application's last caps, not the stream's, so a sample carrying equal
// caps queues no change.
TavFlowReturn tav_app_src_push_sample (TavAppSrc *appsrc, TavSample *sample)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), TAV_FLOW_ERROR);
  g_return_val_if_fail (TAV_IS_SAMPLE (sample), TAV_FLOW_ERROR);
  TavBuffer *buffer = tav_sample_get_buffer (sample);
  if (!buffer)
    return TAV_FLOW_ERROR;
  TavCaps *caps = tav_sample_get_caps (sample);
  // A sample without caps pushes its buffer under whatever caps are current.
  if (caps) {
    TavCaps *current = tav_app_src_get_caps (appsrc);
    if (!current || !tav_caps_is_equal (current, caps))
      tav_app_src_set_caps (appsrc, caps);
    if (current)
      tav_caps_unref (current);
  }
  // A new reference, because push_buffer takes one and the sample keeps its own.
  return tav_app_src_push_buffer (appsrc, tav_buffer_ref (buffer));
}

// The END item carries no object and no size. Once queued, every later push returns TAV_FLOW_EOS.
TavFlowReturn tav_app_src_end_of_stream (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), TAV_FLOW_ERROR);
  return push_item (appsrc, { Item::END, nullptr, 0 });
}

/* ---- class ---- */

static void tav_app_src_class_init (TavAppSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_app_src_finalize;
  gobject_class->set_property = tav_app_src_set_property;
  gobject_class->get_property = tav_app_src_get_property;

  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "AppSrc", "Generic/Source",
      "Allow the application to feed buffers to a pipeline", "Tavaro developers");

  TavBaseSrcClass *base_class = TAV_BASE_SRC_CLASS (klass);
  base_class->create = app_src_create;
  base_class->start = app_src_start;
  base_class->stop = app_src_stop;
  base_class->unlock = app_src_unlock;
  base_class->unlock_stop = app_src_unlock_stop;
  base_class->get_caps = app_src_get_caps;
  base_class->get_size = app_src_get_size;
  base_class->get_times = app_src_get_times;
  base_class->is_seekable = app_src_is_seekable;
  base_class->do_seek = app_src_do_seek;
  base_class->query = app_src_query;

  auto rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  auto ro = (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Caps", "The caps of the source pad", TAV_TYPE_CAPS, rw));
  g_object_class_install_property (gobject_class, PROP_SIZE,
      g_param_spec_int64 ("size", "Size", "The size of the resource in bytes, -1 when unknown", -1, G_MAXINT64, -1, rw));
  g_object_class_install_property (gobject_class, PROP_STREAM_TYPE,
      g_param_spec_enum ("stream-type", "Stream Type", "The type of the stream", TAV_TYPE_APP_STREAM_TYPE,
          TAV_APP_STREAM_TYPE_STREAM, rw));
  g_object_class_install_property (gobject_class, PROP_MAX_BYTES,
      g_param_spec_uint64 ("max-bytes", "Max bytes", "The maximum number of bytes to queue (0 = no limit)", 0, G_MAXUINT64,
          200000, rw));
  g_object_class_install_property (gobject_class, PROP_FORMAT,
      g_param_spec_enum ("format", "Format", "The format of the segment events and seek", TAV_TYPE_FORMAT, TAV_FORMAT_BYTES, rw));
  g_object_class_install_property (gobject_class, PROP_BLOCK,
      g_param_spec_boolean ("block", "Block", "Block push-buffer when max-bytes are queued", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is Live", "Whether to act as a live source", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_MIN_LATENCY,
      g_param_spec_int64 ("min-latency", "Min Latency", "The minimum latency (-1 = default)", -1, G_MAXINT64, -1, rw));
  g_object_class_install_property (gobject_class, PROP_MAX_LATENCY,
      g_param_spec_int64 ("max-latency", "Max Latency", "The maximum latency (-1 = unlimited)", -1, G_MAXINT64, -1, rw));
  g_object_class_install_property (gobject_class, PROP_EMIT_SIGNALS,
      g_param_spec_boolean ("emit-signals", "Emit signals", "Emit need-data, enough-data and seek-data signals", TRUE, rw));
  g_object_class_install_property (gobject_class, PROP_LEAKY_TYPE,
      g_param_spec_enum ("leaky-type", "Leaky Type", "Whether to drop buffers once the queue is full", TAV_TYPE_APP_LEAKY_TYPE,
          TAV_APP_LEAKY_TYPE_NONE, rw));
  g_object_class_install_property (gobject_class, PROP_CURRENT_LEVEL_BYTES,
      g_param_spec_uint64 ("current-level-bytes", "Current Level Bytes", "The number of currently queued bytes", 0, G_MAXUINT64,
          0, ro));
  g_object_class_install_property (gobject_class, PROP_CURRENT_LEVEL_BUFFERS,
      g_param_spec_uint ("current-level-buffers", "Current Level Buffers", "The number of currently queued buffers", 0,
          G_MAXUINT, 0, ro));

  GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_NEED_DATA] = g_signal_new ("need-data", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_UINT);
  signals[SIGNAL_ENOUGH_DATA] = g_signal_new ("enough-data", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 0);
  signals[SIGNAL_SEEK_DATA] = g_signal_new ("seek-data", type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_BOOLEAN, 1,
      G_TYPE_UINT64);
  signals[SIGNAL_PUSH_BUFFER] = g_signal_new_class_handler ("push-buffer", type,
      (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK (+[] (TavAppSrc *self, TavBuffer *buffer) {
        // The signal's caller keeps its reference.
        return tav_app_src_push_buffer (self, tav_buffer_ref (buffer));
      }), NULL, NULL, NULL, TAV_TYPE_FLOW_RETURN, 1, TAV_TYPE_BUFFER);
  signals[SIGNAL_PUSH_SAMPLE] = g_signal_new_class_handler ("push-sample", type,
      (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK (tav_app_src_push_sample), NULL, NULL, NULL,
      TAV_TYPE_FLOW_RETURN, 1, TAV_TYPE_SAMPLE);
  signals[SIGNAL_END_OF_STREAM] = g_signal_new_class_handler ("end-of-stream", type,
      (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK (tav_app_src_end_of_stream), NULL, NULL, NULL,
      TAV_TYPE_FLOW_RETURN, 0);
}

static void tav_app_src_init (TavAppSrc *self)
{
  // Allocated per instance and freed in tav_app_src_finalize.
  self->s = new AppSrcState ();
}

/* ---- settings ---- */

void tav_app_src_set_callbacks (TavAppSrc *appsrc, const TavAppSrcCallbacks *callbacks, gpointer user_data, GDestroyNotify notify)
{
  // A NULL @callbacks clears them all. The replaced user data is released after unlocking, so its
  // notify may call back into the source.
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  AppSrcState *s = appsrc->s;
  GDestroyNotify old_notify;
  gpointer old_data;
  {
    std::lock_guard<std::mutex> g (s->lock);
    old_notify = s->notify;
    old_data = s->user_data;
    s->callbacks = callbacks ? *callbacks : TavAppSrcCallbacks {};
    s->user_data = user_data;
    s->notify = notify;
  }
  if (old_notify)
    old_notify (old_data);
}

// Always updates the application's caps. While started, a non-NULL change is also queued behind
// the buffers already pushed.
void tav_app_src_set_caps (TavAppSrc *appsrc, const TavCaps *caps)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  AppSrcState *s = appsrc->s;
  std::lock_guard<std::mutex> g (s->lock);
  TavCaps *copy = caps ? tav_caps_copy (caps) : nullptr;
  tav_caps_take (&s->caps, copy);
  // While streaming, new caps travel in order with the buffers.
  if (s->started && copy && !(s->queued_caps && tav_caps_is_equal (s->queued_caps, copy))) {
    // Remembers what was queued last, so setting the same caps twice in a row queues nothing.
    tav_caps_replace (&s->queued_caps, copy);
    // Caps items have size 0 and never count toward the level or block. create sets them on the
    // pad when it reaches them.
    s->queue.push_back ({ Item::CAPS, TAV_MINI_OBJECT (tav_caps_ref (copy)), 0 });
    if (s->consumer_waiting)
      s->data_cond.notify_one ();
  }
}

TavCaps *tav_app_src_get_caps (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), NULL);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->caps ? tav_caps_ref (appsrc->s->caps) : NULL;
}

// Read by get_size and the seeking query. -1 means unknown.
void tav_app_src_set_size (TavAppSrc *appsrc, gint64 size)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  appsrc->s->size = size;
}

gint64 tav_app_src_get_size (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), -1);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->size;
}

void tav_app_src_set_stream_type (TavAppSrc *appsrc, TavAppStreamType type)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  appsrc->s->stream_type = type;
}

TavAppStreamType tav_app_src_get_stream_type (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), TAV_APP_STREAM_TYPE_STREAM);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->stream_type;
}

void tav_app_src_set_max_bytes (TavAppSrc *appsrc, guint64 max)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  appsrc->s->max_bytes = max;
  // A larger limit may make room for a waiting push.
  appsrc->s->room_cond.notify_all ();
}

guint64 tav_app_src_get_max_bytes (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), 0);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->max_bytes;
}

guint64 tav_app_src_get_current_level_bytes (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), 0);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->level_bytes;
}

void tav_app_src_set_latency (TavAppSrc *appsrc, guint64 min, guint64 max)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  {
    std::lock_guard<std::mutex> g (appsrc->s->lock);
    appsrc->s->min_latency = min;
    appsrc->s->max_latency = max;
  }
  // Posted after unlocking, so the pipeline can query latency again, which takes this lock.
  tav_element_post_message (TAV_ELEMENT (appsrc), tav_message_new_latency (TAV_OBJECT (appsrc)));
}

// Either out pointer may be NULL. Values are returned as stored, so -1 set through a property
// reads back as all ones.
void tav_app_src_get_latency (TavAppSrc *appsrc, guint64 *min, guint64 *max)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  if (min)
    *min = appsrc->s->min_latency;
  if (max)
    *max = appsrc->s->max_latency;
}

void tav_app_src_set_emit_signals (TavAppSrc *appsrc, gboolean emit)
{
  g_return_if_fail (TAV_IS_APP_SRC (appsrc));
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  appsrc->s->emit_signals = emit;
}

gboolean tav_app_src_get_emit_signals (TavAppSrc *appsrc)
{
  g_return_val_if_fail (TAV_IS_APP_SRC (appsrc), FALSE);
  std::lock_guard<std::mutex> g (appsrc->s->lock);
  return appsrc->s->emit_signals;
}
