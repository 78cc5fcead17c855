// TavBaseSrc: the streaming thread of source elements.
#include "priv.h"

namespace {
// Per-instance state shared by the streaming task, state changes, seeks, property calls and pulls
// from downstream. The flags that src_loop and tav_base_src_wait_playing wait on are changed under
// lock and announced through cond.
struct SrcPriv {
  std::mutex lock;
  std::condition_variable cond;
  // Set by tav_base_src_set_live. When true, src_loop waits for PLAYING and for each buffer's
  // clock time, and READY_TO_PAUSED and PLAYING_TO_PAUSED answer NO_PREROLL.
  bool live = false;
  // True from PAUSED_TO_PLAYING until PLAYING_TO_PAUSED or PAUSED_TO_READY. A live loop and
  // tav_base_src_wait_playing block until it is set.
  bool live_running = false;
  // Starts true, so tav_base_src_wait_playing returns FLUSHING and seeks are refused before
  // READY_TO_PAUSED clears it. PAUSED_TO_READY sets it again.
  bool flushing = true;
  // The first loop iteration after READY_TO_PAUSED uses this to send stream-start, negotiate caps
  // and send the first segment, in that order, before any buffer.
  bool started_stream = false;
  // Set by an EOS event sent to the element. The loop then pushes EOS from the streaming thread
  // and pauses. Both a seek and READY_TO_PAUSED clear it.
  bool eos_requested = false;
  // A value of -1 means no limit. Example: with 3, count reaches 3 after the third buffer, and the
  // next iteration pushes EOS instead of calling create.
  gint num_buffers = -1;
  gint64 count = 0;
  guint blocksize = 4096;
  bool do_timestamp = false;
  // Format of the first segment the loop pushes. tav_base_src_set_format writes it without taking
  // lock.
  TavFormat format = TAV_FORMAT_BYTES;
  // Next byte offset handed to create. The loop advances it by the size of each buffer that
  // carries no offset of its own.
  guint64 offset = 0;
  // The clock wait in progress, if any, published so that PAUSED_TO_READY and perform_seek can
  // unschedule it and end the wait early.
  TavClockID clock_id = nullptr;
  // Set by perform_seek so the restarted loop pushes the new segment before its next buffer.
  bool pending_segment = false;
  // Sequence number of the last seek acted on. A copy of the same seek arriving through another
  // sink is answered TRUE without a second flush.
  guint32 last_seek = 0;
  // Held by a whole seek and by the teardown's start: a seek waits on the
  // streaming task, which the teardown frees.
  std::mutex seek_lock;
  // Ranges pulled by the element downstream: the subclass is started by the
  // first pull, which may come before this element leaves READY.
  std::mutex range_lock;
  // Set by tav::base_src_offer_ranges. The pad is then activated in NULL_TO_READY, and again after
  // PAUSED_TO_READY deactivates it.
  bool offers_ranges = false;
  // True once the subclass start succeeded, until stop_once. Guarded by range_lock, not lock.
  bool started = false;
};
// Casts the opaque pointer allocated in tav_base_src_init. It is valid until tav_base_src_finalize
// deletes it.
SrcPriv *priv (TavBaseSrc *src) { return (SrcPriv *) src->_tav_priv; }
} // namespace

// GObject reserves property id 0, so PROP_0 only moves the real ids up to 1.
enum { PROP_0, PROP_BLOCKSIZE, PROP_NUM_BUFFERS, PROP_DO_TIMESTAMP };

// Filled in by class_init and used to chain finalize and change_state to TavElement.
static gpointer tav_base_src_parent_class = NULL;
static void tav_base_src_class_init (TavBaseSrcClass *klass);
static void tav_base_src_init (TavBaseSrc *src, gpointer g_class);

// Registered by hand: instance init needs the concrete class for its pad template.
GType tav_base_src_get_type (void)
{
  // g_once_init_enter lets exactly one caller register the type while concurrent callers wait and
  // then read the same id.
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    GTypeInfo info = {};
    info.class_size = sizeof (TavBaseSrcClass);
    info.class_init = (GClassInitFunc) tav_base_src_class_init;
    info.instance_size = sizeof (TavBaseSrc);
    info.instance_init = (GInstanceInitFunc) tav_base_src_init;
    // Registered as abstract, so only subclasses that provide create and the other vfuncs can be
    // instantiated.
    g_once_init_leave (&id, g_type_register_static (TAV_TYPE_ELEMENT, "TavBaseSrc", &info, G_TYPE_FLAG_ABSTRACT));
  }
  return id;
}

static void tav_base_src_finalize (GObject *object)
{
  // Frees the state allocated in tav_base_src_init, then chains up.
  delete priv (TAV_BASE_SRC (object));
  G_OBJECT_CLASS (tav_base_src_parent_class)->finalize (object);
}

// Writes under lock. src_loop reads num_buffers under the same lock for its limit check, so a
// change applies from the next iteration.
static void tav_base_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavBaseSrc *src = TAV_BASE_SRC (object);
  std::lock_guard<std::mutex> g (priv (src)->lock);
  switch (prop_id) {
    case PROP_BLOCKSIZE: priv (src)->blocksize = g_value_get_uint (value); break;
    case PROP_NUM_BUFFERS: priv (src)->num_buffers = g_value_get_int (value); break;
    case PROP_DO_TIMESTAMP: priv (src)->do_timestamp = g_value_get_boolean (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_base_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavBaseSrc *src = TAV_BASE_SRC (object);
  std::lock_guard<std::mutex> g (priv (src)->lock);
  switch (prop_id) {
    case PROP_BLOCKSIZE: g_value_set_uint (value, priv (src)->blocksize); break;
    case PROP_NUM_BUFFERS: g_value_set_int (value, priv (src)->num_buffers); break;
    case PROP_DO_TIMESTAMP: g_value_set_boolean (value, priv (src)->do_timestamp); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Turns a failed flow return from create or push into a generic stream error whose debug text
// carries the flow's name and number.
static void post_stream_error (TavBaseSrc *src, TavFlowReturn ret)
{
  // An element that answered TAV_FLOW_ERROR has posted its own error.
  if (ret == TAV_FLOW_ERROR)
    return;
  tav_element_message_full (TAV_ELEMENT (src), TAV_MESSAGE_ERROR, TAV_STREAM_ERROR, TAV_STREAM_ERROR_FAILED,
      g_strdup ("Internal data stream error."), g_strdup_printf ("streaming stopped, reason %s (%d)", tav_flow_get_name (ret), ret),
      __FILE__, G_STRFUNC, __LINE__);
}

// Picks caps from the subclass's get_caps, or else the pad template. ANY returns TRUE without
// sending a caps event. Otherwise the peer's answer, filtered by these caps, must be non-empty. It
// is then fixated by the subclass or by tav_caps_fixate, and tav_base_src_set_caps runs the
// subclass's set_caps and pushes the caps event.
static gboolean negotiate (TavBaseSrc *src)
{
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  TavCaps *caps = klass->get_caps ? klass->get_caps (src, NULL) : tav_pad_get_pad_template_caps (src->srcpad);
  if (tav_caps_is_any (caps)) {
    tav_caps_unref (caps);
    return TRUE;
  }
  TavCaps *peer = tav_pad_peer_query_caps (src->srcpad, caps);
  tav_caps_unref (caps);
  // Nothing in common with downstream: src_loop reports a format error and ends with EOS.
  if (tav_caps_is_empty (peer)) {
    tav_caps_unref (peer);
    return FALSE;
  }
  TavCaps *fixed = klass->fixate ? klass->fixate (src, peer) : tav_caps_fixate (peer);
  if (!fixed || tav_caps_is_empty (fixed)) {
    if (fixed)
      tav_caps_unref (fixed);
    return FALSE;
  }
  gboolean ok = tav_base_src_set_caps (src, fixed);
  tav_caps_unref (fixed);
  return ok;
}

// Pausing the task stops further src_loop calls until perform_seek or READY_TO_PAUSED starts it
// again. The EOS flag decides whether downstream is told the stream ended.
static void finish (TavBaseSrc *src, bool eos)
{
  if (eos)
    tav_pad_push_event (src->srcpad, tav_event_new_eos ());
  tav_pad_pause_task (src->srcpad);
}

// Runs one iteration per task call, producing and pushing at most one buffer. Each exit path
// either returns for another iteration or calls finish to pause the task.
static void src_loop (gpointer data)
{
  auto *src = (TavBaseSrc *) data;
  SrcPriv *p = priv (src);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  TavPad *pad = src->srcpad;

  if (G_UNLIKELY (!p->started_stream)) {
    p->started_stream = true;
    gchar *path = tav_object_get_path_string (TAV_OBJECT (src));
    // The stream id is the element's path plus 8 random hex digits, so two runs of the same
    // element get different ids.
    gchar *id = g_strdup_printf ("%s/%08x", path, g_random_int ());
    tav_pad_push_event (pad, tav_event_new_stream_start (id));
    g_free (id);
    g_free (path);
    if (!negotiate (src)) {
      tav_element_message_full (TAV_ELEMENT (src), TAV_MESSAGE_ERROR, TAV_STREAM_ERROR, TAV_STREAM_ERROR_FORMAT,
          g_strdup ("Could not negotiate format"), g_strdup ("no caps in common with downstream"), __FILE__, G_STRFUNC, __LINE__);
      finish (src, true);
      return;
    }
    // The first segment uses the format from tav_base_src_set_format, which defaults to bytes, and
    // starts from a freshly initialised segment.
    tav_segment_init (&src->segment, p->format);
    tav_pad_push_event (pad, tav_event_new_segment (&src->segment));
  }
  if (G_UNLIKELY (p->pending_segment)) {
    TavSegment segment;
    {
      // perform_seek writes src->segment under lock, so the segment is copied under it and pushed
      // after release.
      std::lock_guard<std::mutex> g (p->lock);
      p->pending_segment = false;
      segment = src->segment;
    }
    tav_pad_push_event (pad, tav_event_new_segment (&segment));
  }

  {
    std::unique_lock<std::mutex> lk (p->lock);
    // An EOS request is checked before any wait, so a non-live source ends at once.
    if (G_UNLIKELY (p->eos_requested)) {
      lk.unlock ();
      finish (src, true);
      return;
    }
    if (p->live) {
      // A live source produces nothing until PLAYING. Flushing or an EOS request also end the
      // wait.
      p->cond.wait (lk, [p] { return p->live_running || p->flushing || p->eos_requested; });
      if (p->flushing) {
        lk.unlock ();
        // Flushing means teardown, so the task pauses without EOS.
        finish (src, false);
        return;
      }
      // Returns without pausing. The next iteration sees eos_requested above and pushes EOS.
      if (p->eos_requested)
        return;
    }
    // The limit is checked before create, so exactly num_buffers buffers go out. A value of 0
    // sends EOS straight after the first segment.
    if (p->num_buffers >= 0 && p->count >= p->num_buffers) {
      lk.unlock ();
      finish (src, true);
      return;
    }
  }

  TavBuffer *buffer = NULL;
  // A subclass without create gets TAV_FLOW_NOT_SUPPORTED, which posts a stream error and ends
  // with EOS.
  TavFlowReturn ret = klass->create ? klass->create (src, p->offset, p->blocksize, &buffer) : TAV_FLOW_NOT_SUPPORTED;
  // EOS ends the stream normally, FLUSHING pauses quietly, and any other return posts an error,
  // unless it is ERROR, then sends EOS.
  if (G_UNLIKELY (ret != TAV_FLOW_OK)) {
    if (buffer)
      tav_buffer_unref (buffer);
    if (ret == TAV_FLOW_EOS) {
      finish (src, true);
    } else if (ret == TAV_FLOW_FLUSHING) {
      finish (src, false);
    } else {
      post_stream_error (src, ret);
      finish (src, true);
    }
    return;
  }
  p->count++;
  // Example: with offset 0 and a 4096-byte buffer, the buffer gets offset 0 and offset_end 4096,
  // and the next create asks from 4096. A buffer carrying its own offset is left alone, and
  // reading continues from its offset_end when it has one.
  if (buffer->offset == TAV_BUFFER_OFFSET_NONE) {
    buffer->offset = p->offset;
    p->offset += tav_buffer_get_size (buffer);
    buffer->offset_end = p->offset;
  } else {
    p->offset = buffer->offset_end != TAV_BUFFER_OFFSET_NONE ? buffer->offset_end : p->offset;
  }

  if (p->live) {
    // Timestamps are applied only to live buffers that have none, using running time at the moment
    // create returned.
    if (p->do_timestamp && !TAV_CLOCK_TIME_IS_VALID (buffer->pts))
      buffer->pts = tav_element_get_current_running_time (TAV_ELEMENT (src));
    // A live source hands each buffer on when its time comes.
    TavClockTime start = buffer->pts, end = TAV_CLOCK_TIME_NONE;
    // Without get_times, the wait runs to the buffer's end. Example: pts 1 s and duration 20 ms
    // give start 1.02 s, so the push happens at base time + 1.02 s on the clock. With no duration
    // it waits for pts.
    if (klass->get_times)
      klass->get_times (src, buffer, &start, &end);
    else if (TAV_CLOCK_TIME_IS_VALID (buffer->pts) && TAV_CLOCK_TIME_IS_VALID (buffer->duration))
      start = buffer->pts + buffer->duration;
    TavClock *clock = tav_element_get_clock (TAV_ELEMENT (src));
    // No clock or no valid time means the buffer is pushed at once.
    if (clock && TAV_CLOCK_TIME_IS_VALID (start)) {
      TavClockTime base = tav_element_get_base_time (TAV_ELEMENT (src));
      TavClockID id = tav_clock_new_single_shot_id (clock, base + start);
      {
        // The id is published under lock so teardown and seeks can unschedule it. If flushing was
        // already set, it is unscheduled before the wait so the wait returns at once.
        std::lock_guard<std::mutex> g (p->lock);
        p->clock_id = id;
        if (p->flushing)
          tav_clock_id_unschedule (id);
      }
      // The wait's result is ignored: an early or unscheduled wake still pushes the buffer, and a
      // flushing pad then refuses it.
      tav_clock_id_wait (id, NULL);
      {
        std::lock_guard<std::mutex> g (p->lock);
        // Cleared before the unref so nobody unschedules an id after it is freed.
        p->clock_id = NULL;
      }
      tav_clock_id_unref (id);
    }
    if (clock)
      g_object_unref (clock);
  }

  ret = tav_pad_push (pad, buffer);
  // Same handling as a failing create, except that no buffer is left to release because push took
  // it.
  if (G_UNLIKELY (ret != TAV_FLOW_OK)) {
    if (ret == TAV_FLOW_EOS) {
      finish (src, true);
    } else if (ret == TAV_FLOW_FLUSHING) {
      finish (src, false);
    } else {
      post_stream_error (src, ret);
      finish (src, true);
    }
  }
}

// Flushes downstream, moves the source and restarts its thread from there.
static gboolean perform_seek (TavBaseSrc *src, TavEvent *event)
{
  SrcPriv *p = priv (src);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  gdouble rate;
  TavFormat format;
  TavSeekFlags flags;
  TavSeekType start_type, stop_type;
  gint64 start, stop;
  // Parsed before seek_lock is taken. Everything after holds seek_lock, so PAUSED_TO_READY waits
  // for the whole seek.
  tav_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  std::lock_guard<std::mutex> seeking (p->seek_lock);
  {
    std::lock_guard<std::mutex> g (p->lock);
    // One seek reaches a source once per sink: the first one acts.
    if (TAV_EVENT_SEQNUM (event) == p->last_seek)
      return TRUE;
    // Refused while flushing, that is before READY_TO_PAUSED or during teardown, and also without
    // do_seek, for a format other than TIME, or for a rate of zero or less.
    if (p->flushing || !klass->do_seek || format != TAV_FORMAT_TIME || rate <= 0.0)
      return FALSE;
    // A source that cannot seek now refuses before anything is flushed.
    if (klass->is_seekable && !klass->is_seekable (src))
      return FALSE;
    // Recorded before flushing, so a copy of this seek that arrives meanwhile returns TRUE at the
    // check above.
    p->last_seek = TAV_EVENT_SEQNUM (event);
  }
  // Starts from the current segment. Only a SET start moves it, clamped at 0 (a SET start of -5
  // becomes 0). The stop becomes none unless it is a SET stop of at least 0. Time and position
  // follow the start.
  TavSegment segment = src->segment;
  segment.format = TAV_FORMAT_TIME;
  segment.rate = rate;
  if (start_type == TAV_SEEK_TYPE_SET)
    segment.start = MAX (start, 0);
  segment.stop = stop_type == TAV_SEEK_TYPE_SET && stop >= 0 ? (guint64) stop : (guint64) -1;
  segment.time = segment.start;
  segment.position = segment.start;

  // Flush-start makes downstream refuse pushes, so the loop's push fails with FLUSHING. A pending
  // clock wait is unscheduled so the loop reaches that push instead of sleeping.
  tav_pad_push_event (src->srcpad, tav_event_new_flush_start ());
  {
    std::lock_guard<std::mutex> g (p->lock);
    if (p->clock_id)
      tav_clock_id_unschedule (p->clock_id);
    p->cond.notify_all ();
  }
  // unlock lets a subclass's blocking create return. unlock_stop runs only after the task has
  // stopped, so create does not run between the two calls.
  if (klass->unlock)
    klass->unlock (src);
  // The loop must be stopped before do_seek moves the source underneath it.
  tav::pad_pause_task_and_wait (src->srcpad);
  if (klass->unlock_stop)
    klass->unlock_stop (src);
  // The flush ends and the task restarts even if do_seek fails. Only the segment is kept
  // unchanged.
  gboolean ok = klass->do_seek (src, &segment);
  // Running time goes on from where the pipeline is, so that sinks keep in sync.
  TavClockTime now = tav_element_get_current_running_time (TAV_ELEMENT (src));
  TAV_OBJECT_LOCK (src);
  bool playing = TAV_ELEMENT (src)->current_state == TAV_STATE_PLAYING;
  TAV_OBJECT_UNLOCK (src);
  // Example: PLAYING at running time 5 s gives the new segment base 5 s. In PAUSED, or with no
  // valid running time, the base is 0.
  segment.base = playing && TAV_CLOCK_TIME_IS_VALID (now) ? now : 0;
  tav_pad_push_event (src->srcpad, tav_event_new_flush_stop (TRUE));
  {
    std::lock_guard<std::mutex> g (p->lock);
    if (ok)
      src->segment = segment;
    // The loop pushes the new segment first. An EOS requested before the seek is forgotten.
    p->pending_segment = true;
    p->eos_requested = false;
    // Teardown began during the seek, so the task stays stopped for PAUSED_TO_READY to end.
    if (p->flushing)
      return ok;
  }
  tav_pad_start_task (src->srcpad, src_loop, src, NULL);
  return ok;
}

// Called with the range lock.
static bool start_locked (TavBaseSrc *src)
{
  SrcPriv *p = priv (src);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  // A subclass without start counts as started. A failed start leaves started false, so the next
  // call tries again.
  if (!p->started)
    p->started = !klass->start || klass->start (src);
  return p->started;
}

// Used by READY_TO_PAUSED. A pull in READY may already have started the subclass, and then start
// is not called twice.
static bool start_once (TavBaseSrc *src)
{
  std::lock_guard<std::mutex> g (priv (src)->range_lock);
  return start_locked (src);
}

static void stop_once (TavBaseSrc *src)
{
  SrcPriv *p = priv (src);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  std::lock_guard<std::mutex> g (p->range_lock);
  // stop is called only after a successful start. started is cleared even when the class has no
  // stop.
  if (p->started && klass->stop)
    klass->stop (src);
  p->started = false;
}

// Serves pulls from downstream under range_lock, so create never overlaps the subclass's start or
// stop. The offset and length come from the puller; p->offset, blocksize and num_buffers play no
// part.
static TavFlowReturn base_src_getrange (TavPad *, TavObject *parent, guint64 offset, guint length, TavBuffer **buffer)
{
  TavBaseSrc *src = TAV_BASE_SRC (parent);
  std::lock_guard<std::mutex> g (priv (src)->range_lock);
  // The first pull starts the subclass, even in READY. A failed start answers TAV_FLOW_ERROR.
  if (!start_locked (src))
    return TAV_FLOW_ERROR;
  return TAV_BASE_SRC_GET_CLASS (src)->create (src, offset, length, buffer);
}

// Only installs the getrange function; change_state activates the pad for it.
void tav::base_src_offer_ranges (TavBaseSrc *src)
{
  priv (src)->offers_ranges = true;
  tav_pad_set_getrange_function (src->srcpad, base_src_getrange);
}

// A peer that has no chain function (behind any ghost pads) only pulls: it
// gets ranges, not a stream.
static bool peer_pulls (TavBaseSrc *src)
{
  TavPad *pad = tav_pad_get_peer (src->srcpad);
  // Follows ghost-pad targets up to 32 levels deep, dropping each ghost's reference once its
  // target is held. A ghost with no target ends the walk with NULL.
  for (int depth = 0; pad && TAV_IS_GHOST_PAD (pad) && depth < 32; depth++) {
    TavPad *target = tav_ghost_pad_get_target (TAV_GHOST_PAD (pad));
    g_object_unref (pad);
    pad = target;
  }
  if (!pad)
    return false;
  // Only a peer with no chain function that can pull counts. A peer that only chains gets the
  // streaming task.
  bool pulls = !tav::pad_has_chain_function (pad) && tav_pad_check_pull_range (pad);
  g_object_unref (pad);
  return pulls;
}

static TavStateChangeReturn base_src_change_state (TavElement *element, TavStateChange transition)
{
  TavBaseSrc *src = TAV_BASE_SRC (element);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  SrcPriv *p = priv (src);
  switch (transition) {
    // Counters and flags are reset under lock before the subclass starts, so the first loop
    // iteration begins a fresh stream at offset 0, and clearing flushing lets seeks through.
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->flushing = false;
        p->count = 0;
        p->offset = 0;
        p->started_stream = false;
        p->eos_requested = false;
        p->live_running = false;
      }
      // The subclass starts before TavElement changes state, and a failed start stops the
      // transition there.
      if (!start_once (src))
        return TAV_STATE_CHANGE_FAILURE;
      if (TAV_ELEMENT_CLASS (tav_base_src_parent_class)->change_state (element, transition) == TAV_STATE_CHANGE_FAILURE)
        return TAV_STATE_CHANGE_FAILURE;
      // A pulling peer drives the source itself, so no task is started.
      if (peer_pulls (src))
        return TAV_STATE_CHANGE_SUCCESS;
      tav_pad_start_task (src->srcpad, src_loop, src, NULL);
      // A live source produces nothing in PAUSED, so it reports that it cannot preroll.
      return p->live ? TAV_STATE_CHANGE_NO_PREROLL : TAV_STATE_CHANGE_SUCCESS;
    }
    case TAV_STATE_CHANGE_PAUSED_TO_PLAYING: {
      // Wakes a live loop waiting in src_loop or in tav_base_src_wait_playing.
      std::lock_guard<std::mutex> g (p->lock);
      p->live_running = true;
      p->cond.notify_all ();
      break;
    }
    case TAV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      std::lock_guard<std::mutex> g (p->lock);
      p->live_running = false;
      if (p->live)
        return TAV_STATE_CHANGE_NO_PREROLL;
      break;
    }
    // Teardown order matters. Flushing is set and waits are broken so the loop cannot block. The
    // subclass is unlocked, the pad deactivated, any running seek waited out, and then the task is
    // stopped and joined. Only after that does the subclass stop.
    case TAV_STATE_CHANGE_PAUSED_TO_READY: {
      {
        std::lock_guard<std::mutex> g (p->lock);
        p->flushing = true;
        p->live_running = false;
        // A pending clock wait would otherwise hold the streaming thread until the buffer's time.
        if (p->clock_id)
          tav_clock_id_unschedule (p->clock_id);
        p->cond.notify_all ();
      }
      if (klass->unlock)
        klass->unlock (src);
      // Deactivating the pad makes the loop's next push fail, so it returns to the task.
      tav_pad_set_active (src->srcpad, FALSE);
      {
        // A running seek waits on the task, so it must end before the task
        // is freed; the flushing above wakes the task for it, and later
        // seeks see the flushing and leave the task alone. Not held while
        // the task ends, which may itself seek.
        std::lock_guard<std::mutex> seeking (p->seek_lock);
      }
      // Stops the task and waits for a running iteration to return, which the steps above ensure
      // it will.
      tav_pad_stop_task (src->srcpad);
      if (klass->unlock_stop)
        klass->unlock_stop (src);
      TavStateChangeReturn r = TAV_ELEMENT_CLASS (tav_base_src_parent_class)->change_state (element, transition);
      // The subclass stops after TavElement's own transition.
      stop_once (src);
      // Ranges are read from READY on: what pulls goes to PAUSED first.
      if (p->offers_ranges)
        tav_pad_set_active (src->srcpad, TRUE);
      return r;
    }
    case TAV_STATE_CHANGE_NULL_TO_READY:
      // Pulls are allowed from READY on, so the pad is activated before PAUSED.
      if (p->offers_ranges)
        tav_pad_set_active (src->srcpad, TRUE);
      break;
    case TAV_STATE_CHANGE_READY_TO_NULL:
      // Stops a subclass that a pull started while in READY.
      stop_once (src);
      tav_pad_set_active (src->srcpad, FALSE);
      break;
    default:
      break;
  }
  return TAV_ELEMENT_CLASS (tav_base_src_parent_class)->change_state (element, transition);
}

// Owns the event on every path. EOS is only recorded and handed to the streaming thread. A seek
// goes to perform_seek. Any other event goes to the subclass's event, or is accepted when there is
// none.
static gboolean base_src_send_event (TavElement *element, TavEvent *event)
{
  TavBaseSrc *src = TAV_BASE_SRC (element);
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_EOS) {
    // End of stream from the application goes out from the streaming thread.
    SrcPriv *p = priv (src);
    std::lock_guard<std::mutex> g (p->lock);
    p->eos_requested = true;
    p->cond.notify_all ();
    tav_event_unref (event);
    return TRUE;
  }
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  gboolean r = TAV_EVENT_TYPE (event) == TAV_EVENT_SEEK ? perform_seek (src, event) : klass->event ? klass->event (src, event) : TRUE;
  tav_event_unref (event);
  return r;
}

// Same routing as base_src_send_event, except that EOS arriving on the pad goes to the subclass's
// event instead of eos_requested.
static gboolean src_pad_event (TavPad *, TavObject *parent, TavEvent *event)
{
  TavBaseSrc *src = TAV_BASE_SRC (parent);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  gboolean r = TAV_EVENT_TYPE (event) == TAV_EVENT_SEEK ? perform_seek (src, event) : klass->event ? klass->event (src, event) : TRUE;
  tav_event_unref (event);
  return r;
}

static gboolean src_pad_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  TavBaseSrc *src = TAV_BASE_SRC (parent);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  // The subclass answers first. The built-in answers below apply only when it returns FALSE or has
  // no query.
  if (klass->query && klass->query (src, query))
    return TRUE;
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_CAPS: {
      // Without get_caps, the default handler answers from the pad.
      if (!klass->get_caps)
        return tav_pad_query_default (pad, parent, query);
      TavCaps *filter = NULL;
      tav_query_parse_caps (query, &filter);
      TavCaps *caps = klass->get_caps (src, filter);
      tav_query_set_caps_result (query, caps);
      tav_caps_unref (caps);
      return TRUE;
    }
    case TAV_QUERY_LATENCY:
      // Reports whether the source is live, with minimum latency 0 and no maximum.
      tav_query_set_latency (query, tav_base_src_is_live (src), 0, TAV_CLOCK_TIME_NONE);
      return TRUE;
    case TAV_QUERY_DURATION: {
      TavFormat format;
      tav_query_parse_duration (query, &format, NULL);
      guint64 size;
      // Duration is known only in bytes, and only from the subclass's get_size.
      if (format == TAV_FORMAT_BYTES && klass->get_size && klass->get_size (src, &size)) {
        tav_query_set_duration (query, format, (gint64) size);
        return TRUE;
      }
      return FALSE;
    }
    case TAV_QUERY_POSITION: {
      TavFormat format;
      tav_query_parse_position (query, &format, NULL);
      if (format == TAV_FORMAT_BYTES) {
        // Position is the next byte the loop will read, which is the end of the last buffer it
        // made.
        tav_query_set_position (query, format, (gint64) priv (src)->offset);
        return TRUE;
      }
      return FALSE;
    }
    case TAV_QUERY_SEEKING: {
      TavFormat format;
      tav_query_parse_seeking (query, &format, NULL, NULL, NULL);
      // Seekable only in TIME, and only when the subclass has do_seek, with range 0 to -1.
      tav_query_set_seeking (query, format, format == TAV_FORMAT_TIME && klass->do_seek != NULL, 0, -1);
      return TRUE;
    }
    default:
      return tav_pad_query_default (pad, parent, query);
  }
}

static void tav_base_src_class_init (TavBaseSrcClass *klass)
{
  tav_base_src_parent_class = g_type_class_peek_parent (klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_base_src_finalize;
  gobject_class->set_property = tav_base_src_set_property;
  gobject_class->get_property = tav_base_src_get_property;
  TAV_ELEMENT_CLASS (klass)->change_state = base_src_change_state;
  TAV_ELEMENT_CLASS (klass)->send_event = base_src_send_event;
  // blocksize has a minimum of 1, so create is never asked for zero bytes through the property.
  g_object_class_install_property (gobject_class, PROP_BLOCKSIZE,
      g_param_spec_uint ("blocksize", "Block size", "Size in bytes to read per buffer", 1, G_MAXUINT, 4096,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "num-buffers", "Number of buffers to output before sending EOS (-1 = unlimited)",
          -1, G_MAXINT, -1, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_DO_TIMESTAMP,
      g_param_spec_boolean ("do-timestamp", "Do timestamp", "Apply current running time to buffers", FALSE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// g_class is the concrete subclass's class, so a "src" template it registered shapes the pad;
// without one, a plain source pad is made. The SOURCE flag lets bins list this element among their
// sources.
static void tav_base_src_init (TavBaseSrc *src, gpointer g_class)
{
  src->_tav_priv = new SrcPriv ();
  auto *klass = (TavElementClass *) g_class;
  TavPadTemplate *templ = tav_element_class_get_pad_template (klass, "src");
  src->srcpad = templ ? tav_pad_new_from_template (templ, "src") : tav_pad_new ("src", TAV_PAD_SRC);
  tav_pad_set_event_function (src->srcpad, src_pad_event);
  tav_pad_set_query_function (src->srcpad, src_pad_query);
  tav_element_add_pad (TAV_ELEMENT (src), src->srcpad);
  tav_segment_init (&src->segment, TAV_FORMAT_BYTES);
  TAV_OBJECT_FLAG_SET (src, TAV_ELEMENT_FLAG_SOURCE);
}

void tav_base_src_set_live (TavBaseSrc *src, gboolean live)
{
  g_return_if_fail (TAV_IS_BASE_SRC (src));
  std::lock_guard<std::mutex> g (priv (src)->lock);
  // Read by src_loop and by READY_TO_PAUSED and PLAYING_TO_PAUSED to choose NO_PREROLL.
  priv (src)->live = live;
}

gboolean tav_base_src_is_live (TavBaseSrc *src)
{
  g_return_val_if_fail (TAV_IS_BASE_SRC (src), FALSE);
  std::lock_guard<std::mutex> g (priv (src)->lock);
  return priv (src)->live;
}

void tav_base_src_set_format (TavBaseSrc *src, TavFormat format)
{
  g_return_if_fail (TAV_IS_BASE_SRC (src));
  // Written without lock; src_loop reads it once, for the first segment after READY_TO_PAUSED.
  priv (src)->format = format;
}

void tav_base_src_set_blocksize (TavBaseSrc *src, guint blocksize)
{
  g_return_if_fail (TAV_IS_BASE_SRC (src));
  // Goes through the property so the value is written under lock and property notification
  // applies.
  g_object_set (src, "blocksize", blocksize, NULL);
}

guint tav_base_src_get_blocksize (TavBaseSrc *src)
{
  g_return_val_if_fail (TAV_IS_BASE_SRC (src), 0);
  std::lock_guard<std::mutex> g (priv (src)->lock);
  return priv (src)->blocksize;
}

void tav_base_src_set_do_timestamp (TavBaseSrc *src, gboolean timestamp)
{
  g_return_if_fail (TAV_IS_BASE_SRC (src));
  g_object_set (src, "do-timestamp", timestamp, NULL);
}

gboolean tav_base_src_set_caps (TavBaseSrc *src, TavCaps *caps)
{
  g_return_val_if_fail (TAV_IS_BASE_SRC (src) && TAV_IS_CAPS (caps), FALSE);
  TavBaseSrcClass *klass = TAV_BASE_SRC_GET_CLASS (src);
  // A subclass's set_caps can refuse the caps, and then no caps event is pushed.
  if (klass->set_caps && !klass->set_caps (src, caps))
    return FALSE;
  return tav_pad_push_event (src->srcpad, tav_event_new_caps (caps));
}

// For a live subclass's create to block until PLAYING. It returns FLUSHING during teardown, and
// also before READY_TO_PAUSED, since flushing starts true.
TavFlowReturn tav_base_src_wait_playing (TavBaseSrc *src)
{
  g_return_val_if_fail (TAV_IS_BASE_SRC (src), TAV_FLOW_ERROR);
  SrcPriv *p = priv (src);
  std::unique_lock<std::mutex> lk (p->lock);
  p->cond.wait (lk, [p] { return p->live_running || p->flushing; });
  return p->flushing ? TAV_FLOW_FLUSHING : TAV_FLOW_OK;
}

void tav_base_src_post_buffering (TavBaseSrc *src, gint percent)
{
  g_return_if_fail (TAV_IS_BASE_SRC (src));
  // The percent is clamped, so 150 becomes 100 and -5 becomes 0. The mode follows whether the
  // source is live, and the other stats are left at -1.
  TavMessage *m = tav_message_new_buffering (TAV_OBJECT (src), CLAMP (percent, 0, 100));
  tav_message_set_buffering_stats (m, tav_base_src_is_live (src) ? TAV_BUFFERING_LIVE : TAV_BUFFERING_STREAM, -1, -1, -1);
  tav_element_post_message (TAV_ELEMENT (src), m);
}
