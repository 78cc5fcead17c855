/* The pad monitor: the checks on what flows through one pad. Data checks
 * run on source pads (what an element produces); sink pads of sinks only note
 * the end of stream they receive. */
#include "monitor-private.h"

/* Per-pad state of the checks. The fields the events change are guarded by lock, because the
   pipeline monitor's sweeps read them from other threads. The buffer path writes last_pts,
   last_dts, buffers_since_caps, n_buffers, first_pts and last_end without the lock, from the pad's
   streaming thread. */
struct _TavAssayPadMonitor {
  TavAssayMonitor parent;

  GMutex lock;
  TavPad *pad; /* not owned; valid until detach */
  /* Stays 0 for pads that get no probe (proxy pads, and sink pads of elements that have source
     pads or are bins). _tav_assay_pad_monitor_check_flow and _tav_assay_pad_monitor_reset use 0 to
     skip such pads, and dispose sets it back to 0 under the lock. */
  gulong probe_id;
  /* Chooses the set of checks: full data and event checks for source pads, only end-of-stream
     tracking for sink pads. */
  gboolean is_src;

  /* Only _tav_assay_pad_monitor_reset clears these two; a flush or a new stream-start keeps them
     set. */
  gboolean seen_stream_start;
  gboolean seen_segment;
  gboolean flushing;
  /* Cleared by stream-start, flush-stop and reset. After EOS, any later buffer on the pad is
     reported. */
  gboolean pushed_eos;   /* src: EOS went out */
  gboolean received_eos; /* sink: EOS came in */
  /* Set and cleared together with pushed_eos; read only to catch a segment sent after end of
     stream. */
  gboolean eos_since_flush;
  /* Copy of the last SEGMENT event. The buffer checks read only its format, start, stop and rate,
     and only once seen_segment is set. */
  TavSegment segment;
  TavClockTime last_pts; /* pts of the last buffer that had one */
  /* Set to NONE by stream-start, segment, flush-stop and reset, so timestamps are compared only
     within one segment. */
  TavClockTime last_dts;
  /* Owned reference to the last distinct caps. It is released when newer caps replace it, on reset
     and in finalize. */
  TavCaps *caps;
  /* Still 0 when new caps arrive means the previous caps carried no buffer, which is reported as
     caps::changed-without-buffer. */
  guint buffers_since_caps;
  /* The flow value last acted on. A value that stays the same is reported once, even though EOS
     and every sweep call check_flow_locked again. */
  TavFlowReturn last_checked_flow;
  /* The pad's flow return at the moment EOS went out. A later change to TAV_FLOW_EOS shows that
     something was pushed after the end. */
  TavFlowReturn flow_at_eos;

  /* Media descriptor */
  gint stream_index;
  /* Counts only buffers of a bound stream. It doubles as the index of the next described frame,
     starting at 0. */
  guint n_buffers;
  /* The pts of the first timed buffer, and the largest pts plus duration seen.
     _tav_assay_pad_monitor_check_media_end takes their difference as the stream's length. */
  TavClockTime first_pts;
  TavClockTime last_end;
};

G_DEFINE_TYPE (TavAssayPadMonitor, tav_assay_pad_monitor, TAV_ASSAY_TYPE_MONITOR)

#define REPORT(m, id, ...) \
  tav_assay_report (TAV_ASSAY_REPORTER (m), TAV_ASSAY_ISSUE_ID (id), __VA_ARGS__)

static TavAssayMediaStream *
bound_stream (TavAssayPadMonitor *self)
{
  /* Returns the descriptor stream this pad is bound to. It returns NULL when the pad is unbound
     (-1), when there is no descriptor, or when the index lies past the descriptor's streams. */
  if (self->stream_index < 0)
    return NULL;
  TavAssayMediaDescriptor *descriptor = _tav_assay_monitor_get_media_descriptor (TAV_ASSAY_MONITOR (self));
  if (descriptor == NULL)
    return NULL;
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (descriptor);
  if ((guint) self->stream_index >= info->streams->len)
    return NULL;
  return g_ptr_array_index (info->streams, self->stream_index);
}

/* Binds the pad to a described stream on its first usable caps, then checks the caps against that
   stream's caps string. The root monitor picks the stream by the media type name of the first caps
   structure. */
static void
check_media_caps (TavAssayPadMonitor *self, TavCaps *caps)
{
  if (_tav_assay_monitor_get_media_descriptor (TAV_ASSAY_MONITOR (self)) == NULL)
    return;
  /* Empty caps have no structure to name a media type, so nothing is bound or checked. */
  if (tav_caps_get_size (caps) == 0)
    return;
  /* Binding happens once per run: later caps keep the index until reset sets it back to -1. */
  if (self->stream_index < 0) {
    const gchar *media_type = tav_structure_get_name (tav_caps_get_structure (caps, 0));
    self->stream_index =
        _tav_assay_monitor_bind_stream (_tav_assay_monitor_get_root (TAV_ASSAY_MONITOR (self)), self, media_type);
  }
  TavAssayMediaStream *stream = bound_stream (self);
  if (stream == NULL || stream->caps == NULL)
    return;
  /* A caps string that does not parse yields NULL and skips the check. A mismatch is reported only
     when the two caps cannot intersect, not when they merely differ. */
  TavCaps *expected = tav_caps_from_string (stream->caps);
  if (expected != NULL && !tav_caps_can_intersect (caps, expected)) {
    gchar *got = tav_caps_to_string (caps);
    REPORT (self, "media-info::caps-mismatch", "stream %s: expected caps %s, got %s",
            stream->id, stream->caps, got);
    g_free (got);
  }
  if (expected != NULL)
    tav_mini_object_unref (TAV_MINI_OBJECT (expected));
}

/* Compares each buffer with the described frame at the same position, and gathers the times for
   the end-of-run duration check. Buffers of an unbound stream are neither counted nor checked. */
static void
check_media_buffer (TavAssayPadMonitor *self, TavBuffer *buffer)
{
  TavAssayMediaStream *stream = bound_stream (self);
  if (stream == NULL)
    return;
  /* The index is taken before the increment, so the first buffer is compared with frame 0. */
  guint index = self->n_buffers++;
  TavClockTime pts = TAV_BUFFER_PTS (buffer);
  TavClockTime duration = TAV_BUFFER_DURATION (buffer);
  if (TAV_CLOCK_TIME_IS_VALID (pts)) {
    if (!TAV_CLOCK_TIME_IS_VALID (self->first_pts))
      self->first_pts = pts;
    /* Without a duration the end is the pts itself. For example, pts 2 s with duration 40 ms gives
       an end of 2.04 s. */
    TavClockTime end = pts + (TAV_CLOCK_TIME_IS_VALID (duration) ? duration : 0);
    if (!TAV_CLOCK_TIME_IS_VALID (self->last_end) || end > self->last_end)
      self->last_end = end;
  }
  /* A stream described without frames gets only the count-free duration check at the end. */
  if (stream->frames->len == 0)
    return;
  /* Surplus buffers are reported once. With 10 described frames, buffer 10 is reported and buffers
     11 onward pass silently. */
  if (index >= stream->frames->len) {
    if (index == stream->frames->len)
      REPORT (self, "media-info::extra-buffers",
              "stream %s: the media info describes %u frames, buffer %u is one too many",
              stream->id, stream->frames->len, index);
    return;
  }
  TavAssayMediaFrame *frame = g_ptr_array_index (stream->frames, index);
  /* A buffer counts as a keyframe when the delta-unit flag is not set. */
  gboolean keyframe = !TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT);
  const gchar *what = NULL;
  guint64 expected = 0, got = 0;
  /* Only the first differing timing field among pts, dts and duration is reported. Fields set to
     TAV_ASSAY_MEDIA_TIME_NONE are not compared. The later keyframe, size and checksum tests run
     only when the timing matched, so each buffer files at most one wrong-buffer issue. */
  if (frame->pts != TAV_ASSAY_MEDIA_TIME_NONE && frame->pts != pts)
    what = "pts", expected = frame->pts, got = pts;
  else if (frame->dts != TAV_ASSAY_MEDIA_TIME_NONE && frame->dts != TAV_BUFFER_DTS (buffer))
    what = "dts", expected = frame->dts, got = TAV_BUFFER_DTS (buffer);
  else if (frame->duration != TAV_ASSAY_MEDIA_TIME_NONE && frame->duration != duration)
    what = "duration", expected = frame->duration, got = duration;
  if (what != NULL) {
    gchar *e = _tav_assay_format_media_time (expected);
    gchar *g = _tav_assay_format_media_time (got);
    REPORT (self, "media-info::wrong-buffer", "stream %s buffer %u: %s %s, expected %s",
            stream->id, index, what, g, e);
    g_free (e);
    g_free (g);
  } else if (frame->has_keyframe && frame->keyframe != keyframe) {
    REPORT (self, "media-info::wrong-buffer", "stream %s buffer %u: %s, expected %s", stream->id,
            index, keyframe ? "keyframe" : "delta unit", frame->keyframe ? "keyframe" : "delta unit");
  } else if (frame->size != 0 && frame->size != tav_buffer_get_size (buffer)) {
    /* A described size of 0 means the size is not checked. */
    REPORT (self, "media-info::wrong-buffer",
            "stream %s buffer %u: size %" G_GSIZE_FORMAT ", expected %" G_GUINT64_FORMAT, stream->id,
            index, tav_buffer_get_size (buffer), frame->size);
  } else if (frame->checksum != NULL) {
    gchar *sum = _tav_assay_frame_checksum (buffer);
    /* Checksums are compared without regard to case. A NULL result from _tav_assay_frame_checksum
       skips the comparison. */
    if (sum != NULL && g_ascii_strcasecmp (sum, frame->checksum) != 0)
      REPORT (self, "media-info::wrong-buffer", "stream %s buffer %u: checksum %s, expected %s",
              stream->id, index, sum, frame->checksum);
    g_free (sum);
  }
}

/* Caller must hold the lock. Reads the pad's last flow return and files an issue only when it
   differs from the value last seen. */
static void
check_flow_locked (TavAssayPadMonitor *self)
{
  TavFlowReturn flow = tav_pad_get_last_flow_return (self->pad);
  if (flow == self->last_checked_flow)
    return;
  self->last_checked_flow = flow;
  /* Not-negotiated is tested first so it is filed as a caps issue, not the general flow error. */
  if (flow == TAV_FLOW_NOT_NEGOTIATED)
    REPORT (self, "caps::not-negotiated", "pushing returned %s", tav_flow_get_name (flow));
  else if (flow <= TAV_FLOW_ERROR)
    REPORT (self, "buffer::flow-error", "pushing returned %s", tav_flow_get_name (flow));
  else if (flow == TAV_FLOW_EOS && self->pushed_eos && self->flow_at_eos != TAV_FLOW_EOS)
    /* The pad itself refuses data after its end of stream; the refusal shows
     * that the element tried. */
    REPORT (self, "buffer::after-eos", "a buffer pushed after end of stream was refused");
}

/* Runs on the streaming thread without the lock. The three ordering checks are independent, so a
   buffer before both stream-start and segment files two issues. */
static void
check_buffer (TavAssayPadMonitor *self, TavBuffer *buffer)
{
  if (!self->seen_stream_start)
    REPORT (self, "buffer::before-stream-start", "buffer with pts %" TAV_TIME_FORMAT,
            TAV_TIME_ARGS (TAV_BUFFER_PTS (buffer)));
  if (!self->seen_segment)
    REPORT (self, "buffer::before-segment", "buffer with pts %" TAV_TIME_FORMAT,
            TAV_TIME_ARGS (TAV_BUFFER_PTS (buffer)));
  if (self->pushed_eos)
    REPORT (self, "buffer::after-eos", "buffer with pts %" TAV_TIME_FORMAT " after end of stream",
            TAV_TIME_ARGS (TAV_BUFFER_PTS (buffer)));

  TavClockTime pts = TAV_BUFFER_PTS (buffer);
  /* The segment-range and ordering checks need a valid pts and a TIME segment; other buffers only
     update the stored timestamps. */
  if (TAV_CLOCK_TIME_IS_VALID (pts) && self->seen_segment && self->segment.format == TAV_FORMAT_TIME) {
    TavClockTime duration = TAV_BUFFER_DURATION (buffer);
    TavClockTime end = pts + (TAV_CLOCK_TIME_IS_VALID (duration) ? duration : 0);
    /* A buffer with a positive duration is "before" only if it ends at or before the segment
       start. With start 10 s, a buffer at 9.98 s lasting 40 ms ends at 10.02 s and passes. Without
       a duration, any pts below the start counts. */
    gboolean before = TAV_CLOCK_TIME_IS_VALID (duration) && duration > 0
                          ? end <= self->segment.start
                          : pts < self->segment.start;
    /* An open segment (stop NONE) has no upper bound. */
    gboolean after = TAV_CLOCK_TIME_IS_VALID (self->segment.stop) && pts >= self->segment.stop;
    if (before || after)
      REPORT (self, "buffer::out-of-segment",
              "buffer %" TAV_TIME_FORMAT " - %" TAV_TIME_FORMAT " outside segment %" TAV_TIME_FORMAT
              " - %" TAV_TIME_FORMAT,
              TAV_TIME_ARGS (pts), TAV_TIME_ARGS (end), TAV_TIME_ARGS (self->segment.start),
              TAV_TIME_ARGS (self->segment.stop));
    /* Frames that are reordered for decoding (B-frames) carry their pts out
     * of order; their decoding times are what must not go back. A stream
     * may give decoding times only from some frame on (none while they
     * would be negative); pts are compared only before the first one. */
    TavClockTime dts = TAV_BUFFER_DTS (buffer);
    gboolean by_dts = TAV_CLOCK_TIME_IS_VALID (dts);
    /* Once any dts has been stored since the last reset of the timestamps, a buffer without a dts
       is not compared at all, because last is set to NONE. */
    TavClockTime t = by_dts ? dts : pts, last = by_dts ? self->last_dts : self->last_pts;
    if (!by_dts && TAV_CLOCK_TIME_IS_VALID (self->last_dts))
      last = TAV_CLOCK_TIME_NONE;
    /* Only segments with a positive rate are checked for backward timestamps. */
    if (self->segment.rate > 0 && TAV_CLOCK_TIME_IS_VALID (last) && t < last)
      REPORT (self, "buffer::timestamp-backwards", "%s %" TAV_TIME_FORMAT " after %" TAV_TIME_FORMAT,
              by_dts ? "dts" : "pts", TAV_TIME_ARGS (t), TAV_TIME_ARGS (last));
  }
  /* Stored for every buffer, also outside TIME segments, so the next comparison uses the latest
     values. */
  if (TAV_CLOCK_TIME_IS_VALID (TAV_BUFFER_DTS (buffer)))
    self->last_dts = TAV_BUFFER_DTS (buffer);
  if (TAV_CLOCK_TIME_IS_VALID (pts))
    self->last_pts = pts;
  self->buffers_since_caps++;
  check_media_buffer (self, buffer);
}

/* Caller must hold the lock. Called from the probe and, in setup, for sticky events already on the
   pad. */
static void
check_src_event (TavAssayPadMonitor *self, TavEvent *event)
{
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_STREAM_START:
      self->seen_stream_start = TRUE;
      /* A new stream lifts the end-of-stream state and the timestamp history. seen_segment and the
         stored caps stay. */
      self->pushed_eos = FALSE;
      self->eos_since_flush = FALSE;
      self->last_pts = TAV_CLOCK_TIME_NONE;
      self->last_dts = TAV_CLOCK_TIME_NONE;
      break;
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      if (caps == NULL)
        break;
      /* Repeated equal caps return before every check, so buffers_since_caps keeps counting and no
         change is reported. */
      if (self->caps != NULL && tav_caps_is_equal (caps, self->caps))
        break; /* the same caps again, e.g. replayed to a new peer */
      if (!tav_caps_is_fixed (caps)) {
        gchar *text = tav_caps_to_string (caps);
        REPORT (self, "caps::not-fixed", "caps %s", text);
        g_free (text);
      }
      if (self->caps != NULL && self->buffers_since_caps == 0) {
        gchar *old_text = tav_caps_to_string (self->caps);
        gchar *text = tav_caps_to_string (caps);
        REPORT (self, "caps::changed-without-buffer", "from %s to %s", old_text, text);
        g_free (old_text);
        g_free (text);
      }
      /* The accept-caps query is asked only of a linked peer; unlinked pads are not checked. */
      if (tav_pad_is_linked (self->pad) && !tav_pad_peer_query_accept_caps (self->pad, caps)) {
        gchar *text = tav_caps_to_string (caps);
        REPORT (self, "caps::refused", "the peer does not accept %s", text);
        g_free (text);
      }
      if (self->caps != NULL)
        tav_mini_object_unref (TAV_MINI_OBJECT (self->caps));
      /* The new reference is taken before the counter is zeroed and the media check runs, so
         check_media_caps sees the stored caps. */
      self->caps = (TavCaps *) tav_mini_object_ref (TAV_MINI_OBJECT (caps));
      self->buffers_since_caps = 0;
      check_media_caps (self, caps);
      break;
    }
    case TAV_EVENT_SEGMENT: {
      if (self->eos_since_flush)
        REPORT (self, "event::segment-after-eos", "segment pushed after end of stream");
      tav_event_copy_segment (event, &self->segment);
      self->seen_segment = TRUE;
      /* Timestamps of the new segment are not compared with those of the previous one. */
      self->last_pts = TAV_CLOCK_TIME_NONE;
      self->last_dts = TAV_CLOCK_TIME_NONE;
      break;
    }
    case TAV_EVENT_FLUSH_START:
      self->flushing = TRUE;
      break;
    case TAV_EVENT_FLUSH_STOP:
      /* A flush-stop without a matching flush-start is reported, then handled like any flush-stop. */
      if (!self->flushing)
        REPORT (self, "event::unexpected-flush-stop", "flush-stop without flush-start");
      self->flushing = FALSE;
      self->pushed_eos = FALSE;
      self->eos_since_flush = FALSE;
      self->last_pts = TAV_CLOCK_TIME_NONE;
      self->last_dts = TAV_CLOCK_TIME_NONE;
      break;
    case TAV_EVENT_EOS:
      /* Flow errors show here or on the bus; buffers are not slowed by it. */
      check_flow_locked (self);
      self->pushed_eos = TRUE;
      self->eos_since_flush = TRUE;
      self->flow_at_eos = tav_pad_get_last_flow_return (self->pad);
      break;
    default:
      break;
  }
}

static TavPadProbeReturn
probe_cb (TavPad *pad, TavPadProbeInfo *info, gpointer user_data)
{
  /* Probe callback for watched pads. Source pads get every check; sink pads only keep
     received_eos. */
  TavAssayPadMonitor *self = user_data;
  gpointer data = TAV_PAD_PROBE_INFO_DATA (info);
  /* Probe infos without data are let through unchecked. */
  if (data == NULL)
    return TAV_PAD_PROBE_OK;

  /* Buffers and events of one pad come from one streaming thread at a time;
   * the lock only keeps out the sweeps of other threads, which read what the
   * events change. Buffers go without it. */
  if (self->is_src && (info->type & TAV_PAD_PROBE_TYPE_BUFFER)) {
    /* Sink pads are probed without the buffer type, so only source pads reach this path. */
    check_buffer (self, data);
    return TAV_PAD_PROBE_OK;
  }
  g_mutex_lock (&self->lock);
  if (self->is_src) {
    if (TAV_IS_EVENT (data))
      check_src_event (self, data);
  } else if (TAV_IS_EVENT (data)) {
    /* A sink pad's end of stream is lifted again by a flush-stop or a new stream-start. */
    switch (TAV_EVENT_TYPE (data)) {
      case TAV_EVENT_EOS:
        self->received_eos = TRUE;
        break;
      case TAV_EVENT_FLUSH_STOP:
      case TAV_EVENT_STREAM_START:
        self->received_eos = FALSE;
        break;
      default:
        break;
    }
  }
  g_mutex_unlock (&self->lock);
  return TAV_PAD_PROBE_OK;
}

static gboolean
tav_assay_pad_monitor_setup (TavAssayMonitor *monitor)
{
  /* Returns FALSE only when the target pad is gone. The pad is kept without a reference; the one
     taken here is dropped at the end. */
  TavAssayPadMonitor *self = TAV_ASSAY_PAD_MONITOR (monitor);
  TavPad *pad = (TavPad *) tav_assay_monitor_get_target (monitor);
  if (pad == NULL)
    return FALSE;
  self->pad = pad;
  /* Ghost pads only forward what their targets carry, which have their own
   * monitors. Of sink pads, only those of sinks are watched (for the end of
   * stream); every probe costs on each buffer. */
  self->is_src = TAV_PAD_IS_SRC (pad);
  /* Proxy pads, which include ghost pads, get no probe. */
  gboolean watch = !TAV_IS_PROXY_PAD (pad);
  if (watch && !self->is_src) {
    TavElement *element = tav_pad_get_parent_element (pad);
    /* A sink pad is watched only if its element has no source pads and is not a bin. The element
       reference from tav_pad_get_parent_element is released. */
    watch = element != NULL && element->numsrcpads == 0 && !TAV_IS_BIN (element);
    if (element != NULL)
      tav_object_unref (element);
  }
  if (watch && self->is_src) {
    /* An element may send a stream's first events before it adds the pad;
     * they stay on the pad and count as sent. */
    static const TavEventType sticky[] = { TAV_EVENT_STREAM_START, TAV_EVENT_CAPS, TAV_EVENT_SEGMENT };
    /* Sticky events are replayed under the lock, before the probe is added, in the same order a
       stream sends them. */
    g_mutex_lock (&self->lock);
    for (guint i = 0; i < G_N_ELEMENTS (sticky); i++) {
      TavEvent *event = tav_pad_get_sticky_event (pad, sticky[i], 0);
      if (event != NULL) {
        check_src_event (self, event);
        tav_event_unref (event);
      }
    }
    g_mutex_unlock (&self->lock);
  }
  if (watch) {
    /* Both masks include flush events, so flush-start and flush-stop reach check_src_event. */
    TavPadProbeType mask = self->is_src ? (TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                           | TAV_PAD_PROBE_TYPE_EVENT_FLUSH)
                                        : (TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TAV_PAD_PROBE_TYPE_EVENT_FLUSH);
    self->probe_id = tav_pad_add_probe (pad, mask, probe_cb, self, NULL);
  }
  g_object_unref (pad);
  return TRUE;
}

/* Read under the lock because the probe writes the flag from the streaming thread. */
gboolean
_tav_assay_pad_monitor_pushed_eos (TavAssayPadMonitor *self)
{
  g_mutex_lock (&self->lock);
  gboolean eos = self->pushed_eos;
  g_mutex_unlock (&self->lock);
  return eos;
}

gboolean
_tav_assay_pad_monitor_received_eos (TavAssayPadMonitor *self)
{
  g_mutex_lock (&self->lock);
  gboolean eos = self->received_eos;
  g_mutex_unlock (&self->lock);
  return eos;
}

/* Only pads that have a probe are checked, so source pads left unwatched file no flow issues. */
void
_tav_assay_pad_monitor_check_flow (TavAssayPadMonitor *self)
{
  g_mutex_lock (&self->lock);
  if (self->is_src && self->probe_id != 0)
    check_flow_locked (self);
  g_mutex_unlock (&self->lock);
}

/* Files missing-frames when fewer buffers flowed than frames were described. Surplus buffers were
   already reported as they came. */
void
_tav_assay_pad_monitor_check_media_end (TavAssayPadMonitor *self)
{
  g_mutex_lock (&self->lock);
  TavAssayMediaStream *stream = bound_stream (self);
  if (stream != NULL) {
    if (stream->frames->len > 0 && self->n_buffers < stream->frames->len)
      REPORT (self, "media-info::missing-frames", "stream %s: %u buffers flowed, %u expected",
              stream->id, self->n_buffers, stream->frames->len);
    if (stream->duration != TAV_ASSAY_MEDIA_TIME_NONE && TAV_CLOCK_TIME_IS_VALID (self->first_pts)) {
      /* For example, a stream described as 10 s with first_pts 0 and last_end 10.0005 s differs by
         0.5 ms and passes; a last_end of 10.002 s is reported. */
      TavClockTime found = self->last_end - self->first_pts;
      TavClockTime diff = found > stream->duration ? found - stream->duration : stream->duration - found;
      /* Allow one millisecond for rounding in the description. */
      if (diff > TAV_MSECOND)
        REPORT (self, "media-info::wrong-duration",
                "stream %s lasted %" TAV_TIME_FORMAT ", expected %" TAV_TIME_FORMAT, stream->id,
                TAV_TIME_ARGS (found), TAV_TIME_ARGS (stream->duration));
    }
  }
  g_mutex_unlock (&self->lock);
}

/* Clears the per-run state before the next run. It leaves segment and flow_at_eos in place;
   seen_segment is false, so the old segment is not read again. */
void
_tav_assay_pad_monitor_reset (TavAssayPadMonitor *self)
{
  g_mutex_lock (&self->lock);
  self->seen_stream_start = self->seen_segment = self->flushing = FALSE;
  self->pushed_eos = self->received_eos = self->eos_since_flush = FALSE;
  self->last_pts = TAV_CLOCK_TIME_NONE;
  self->last_dts = TAV_CLOCK_TIME_NONE;
  self->buffers_since_caps = 0;
  if (self->caps != NULL)
    tav_mini_object_unref (TAV_MINI_OBJECT (self->caps));
  self->caps = NULL;
  self->n_buffers = 0;
  /* Unbinds the pad; the pipeline monitor also unbinds the streams on its side. */
  self->stream_index = -1;
  /* The baseline becomes the pad's current flow, so a value left over from the ended run is not
     reported again. */
  if (self->pad != NULL && self->probe_id != 0)
    self->last_checked_flow = tav_pad_get_last_flow_return (self->pad);
  self->first_pts = self->last_end = TAV_CLOCK_TIME_NONE;
  g_mutex_unlock (&self->lock);
}

/* The pad may outlive its monitor: the probe goes with the monitor. */
static void
tav_assay_pad_monitor_dispose (GObject *object)
{
  /* The probe id is taken and zeroed under the lock, so later flow sweeps and resets skip this
     pad. The probe is removed after the lock is released. */
  TavAssayPadMonitor *self = TAV_ASSAY_PAD_MONITOR (object);
  g_mutex_lock (&self->lock);
  gulong id = self->probe_id;
  self->probe_id = 0;
  g_mutex_unlock (&self->lock);
  TavPad *pad = (TavPad *) tav_assay_monitor_get_target (TAV_ASSAY_MONITOR (self));
  if (pad != NULL) {
    if (id != 0)
      tav_pad_remove_probe (pad, id);
    g_object_unref (pad);
  }
  G_OBJECT_CLASS (tav_assay_pad_monitor_parent_class)->dispose (object);
}

/* Releases the stored caps and the lock that init created. */
static void
tav_assay_pad_monitor_finalize (GObject *object)
{
  TavAssayPadMonitor *self = TAV_ASSAY_PAD_MONITOR (object);
  if (self->caps != NULL)
    tav_mini_object_unref (TAV_MINI_OBJECT (self->caps));
  g_mutex_clear (&self->lock);
  G_OBJECT_CLASS (tav_assay_pad_monitor_parent_class)->finalize (object);
}

static void
tav_assay_pad_monitor_class_init (TavAssayPadMonitorClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_assay_pad_monitor_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_assay_pad_monitor_finalize;
  TAV_ASSAY_MONITOR_CLASS (klass)->setup = tav_assay_pad_monitor_setup;
}

/* Starts unbound (-1), with no timestamps and a flow baseline of TAV_FLOW_OK. */
static void
tav_assay_pad_monitor_init (TavAssayPadMonitor *self)
{
  g_mutex_init (&self->lock);
  tav_segment_init (&self->segment, TAV_FORMAT_UNDEFINED);
  self->last_pts = TAV_CLOCK_TIME_NONE;
  self->last_dts = TAV_CLOCK_TIME_NONE;
  self->last_checked_flow = TAV_FLOW_OK;
  self->flow_at_eos = TAV_FLOW_OK;
  self->stream_index = -1;
  self->first_pts = self->last_end = TAV_CLOCK_TIME_NONE;
}
