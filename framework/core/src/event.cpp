// TavSegment and TavEvent.
#include "structured.h"

// Registers TavSegment as a boxed type so it can sit in a GValue inside a structure, as
// tav_event_new_segment stores it; copy and free are the functions below.
GType tav_segment_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_boxed_type_register_static ("TavSegment",
        (GBoxedCopyFunc) tav_segment_copy, (GBoxedFreeFunc) tav_segment_free));
  return id;
}

// Heap segment in undefined format with the defaults from tav_segment_init; release it with
// tav_segment_free.
TavSegment *tav_segment_new (void)
{
  TavSegment *s = g_new0 (TavSegment, 1);
  tav_segment_init (s, TAV_FORMAT_UNDEFINED);
  return s;
}

// Both copy functions duplicate the whole struct byte for byte, one onto the heap and one in
// place.
TavSegment *tav_segment_copy (const TavSegment *segment) { return (TavSegment *) g_memdup2 (segment, sizeof *segment); }
void tav_segment_copy_into (const TavSegment *src, TavSegment *dest) { *dest = *src; }
void tav_segment_free (TavSegment *segment) { g_free (segment); }

// Clears every field, then sets rate and applied_rate to 1.0 and stop and duration to all-ones as
// "unset". A fresh segment therefore plays forward at normal speed with no end.
void tav_segment_init (TavSegment *segment, TavFormat format)
{
  memset (segment, 0, sizeof *segment);
  segment->rate = 1.0;
  segment->applied_rate = 1.0;
  segment->format = format;
  segment->stop = (guint64) -1;
  segment->duration = (guint64) -1;
}

// Running time is the distance past start divided by the absolute rate, plus base. With start 10
// s, base 2 s, rate 2.0 and position 14 s the result is 4 s / 2 + 2 s = 4 s. An unset position,
// another format, a position before start or one past a set stop gives TAV_CLOCK_TIME_NONE.
guint64 tav_segment_to_running_time (const TavSegment *segment, TavFormat format, guint64 position)
{
  if (position == (guint64) -1 || format != segment->format)
    return TAV_CLOCK_TIME_NONE;
  if (position < segment->start)
    return TAV_CLOCK_TIME_NONE;
  if (segment->stop != (guint64) -1 && position > segment->stop)
    return TAV_CLOCK_TIME_NONE;
  guint64 result = position - segment->start;
  gdouble abs_rate = ABS (segment->rate);
  if (abs_rate != 1.0)
    result = (guint64) (result / abs_rate);
  return result + segment->base;
}

// Stream time ignores rate: it is the offset from start added to the segment's time field. Unlike
// running time, it does not check stop.
guint64 tav_segment_to_stream_time (const TavSegment *segment, TavFormat format, guint64 position)
{
  if (position == (guint64) -1 || format != segment->format || position < segment->start)
    return (guint64) -1;
  return position - segment->start + segment->time;
}

namespace {

// Forward declaration so event_new and event_copy can refer to each other.
TavMiniObject *event_copy (const TavMiniObject *obj);

// Every new event gets the next sequence number and no timestamp. structure may be NULL, as it is
// for flush-start, eos and reconfigure.
TavEvent *event_new (TavEventType type, TavStructure *structure)
{
  TavEvent *e = tav::structured_new<TavEvent> (TAV_TYPE_EVENT, event_copy, tav::structured_free<TavEvent>, structure);
  e->type = type;
  e->timestamp = TAV_CLOCK_TIME_NONE;
  e->seqnum = tav_util_seqnum_next ();
  return e;
}

// A copy gets its own field structure but keeps the source's timestamp and seqnum, replacing the
// new number event_new assigned, so it is matched as the same event.
TavMiniObject *event_copy (const TavMiniObject *obj)
{
  auto *src = (const TavEvent *) obj;
  TavEvent *copy = event_new (src->type, tav::structured_fields_copy (src));
  copy->timestamp = src->timestamp;
  copy->seqnum = src->seqnum;
  return (TavMiniObject *) copy;
}

// Short accessor for an event's field structure, which is NULL for events built without one.
TavStructure *st (TavEvent *e) { return tav::structured_fields (e); }

} // namespace

TAV_DEFINE_MINI_OBJECT_TYPE (TavEvent, tav_event)

guint32 tav_util_seqnum_next (void)
{
  static gint counter = 0;
  guint32 n = (guint32) g_atomic_int_add (&counter, 1) + 1;
  return n == 0 ? tav_util_seqnum_next () : n;
}

// Any value outside the listed types falls back to "unknown".
const gchar *tav_event_type_get_name (TavEventType type)
{
  switch (type) {
    case TAV_EVENT_UNKNOWN: return "unknown";
    case TAV_EVENT_FLUSH_START: return "flush-start";
    case TAV_EVENT_FLUSH_STOP: return "flush-stop";
    case TAV_EVENT_STREAM_START: return "stream-start";
    case TAV_EVENT_CAPS: return "caps";
    case TAV_EVENT_SEGMENT: return "segment";
    case TAV_EVENT_TAG: return "tag";
    case TAV_EVENT_EOS: return "eos";
    case TAV_EVENT_QOS: return "qos";
    case TAV_EVENT_SEEK: return "seek";
    case TAV_EVENT_LATENCY: return "latency";
    case TAV_EVENT_RECONFIGURE: return "reconfigure";
    case TAV_EVENT_CUSTOM_UPSTREAM: return "custom-upstream";
    case TAV_EVENT_CUSTOM_DOWNSTREAM: return "custom-downstream";
    case TAV_EVENT_CUSTOM_DOWNSTREAM_OOB: return "custom-downstream-oob";
    case TAV_EVENT_CUSTOM_BOTH: return "custom-both";
  }
  return "unknown";
}

// The direction tests overlap: flush-start, flush-stop and custom-both count as both upstream and
// downstream. Downstream is the default for every type not listed there as upstream-only.
gboolean tav_event_type_is_upstream (TavEventType type)
{
  switch (type) {
    case TAV_EVENT_FLUSH_START: case TAV_EVENT_FLUSH_STOP: case TAV_EVENT_QOS: case TAV_EVENT_SEEK:
    case TAV_EVENT_LATENCY: case TAV_EVENT_RECONFIGURE: case TAV_EVENT_CUSTOM_UPSTREAM: case TAV_EVENT_CUSTOM_BOTH:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean tav_event_type_is_downstream (TavEventType type)
{
  switch (type) {
    case TAV_EVENT_QOS: case TAV_EVENT_SEEK: case TAV_EVENT_LATENCY: case TAV_EVENT_RECONFIGURE: case TAV_EVENT_CUSTOM_UPSTREAM:
      return FALSE;
    default:
      return TRUE;
  }
}

// flush-stop and custom-both are serialized here while flush-start is not.
gboolean tav_event_type_is_serialized (TavEventType type)
{
  switch (type) {
    case TAV_EVENT_STREAM_START: case TAV_EVENT_CAPS: case TAV_EVENT_SEGMENT: case TAV_EVENT_TAG: case TAV_EVENT_EOS:
    case TAV_EVENT_FLUSH_STOP: case TAV_EVENT_CUSTOM_DOWNSTREAM: case TAV_EVENT_CUSTOM_BOTH:
      return TRUE;
    default:
      return FALSE;
  }
}

// The sticky types are a subset of the serialized ones.
gboolean tav_event_type_is_sticky (TavEventType type)
{
  switch (type) {
    case TAV_EVENT_STREAM_START: case TAV_EVENT_CAPS: case TAV_EVENT_SEGMENT: case TAV_EVENT_TAG: case TAV_EVENT_EOS:
      return TRUE;
    default:
      return FALSE;
  }
}

TavEvent *tav_event_ref (TavEvent *event) { return (TavEvent *) tav_mini_object_ref (TAV_MINI_OBJECT (event)); }
void tav_event_unref (TavEvent *event) { tav_mini_object_unref (TAV_MINI_OBJECT (event)); }
TavEvent *tav_event_copy (const TavEvent *event) { return (TavEvent *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (event)); }
gboolean tav_event_replace (TavEvent **old_event, TavEvent *new_event)
{
  return tav_mini_object_replace ((TavMiniObject **) old_event, (TavMiniObject *) new_event);
}

// Built without a structure, like eos and reconfigure below.
TavEvent *tav_event_new_flush_start (void) { return event_new (TAV_EVENT_FLUSH_START, NULL); }

TavEvent *tav_event_new_flush_stop (gboolean reset_time)
{
  return event_new (TAV_EVENT_FLUSH_STOP, tav_structure_new ("TavEventFlushStop", "reset-time", G_TYPE_BOOLEAN, reset_time, NULL));
}

TavEvent *tav_event_new_stream_start (const gchar *stream_id)
{
  g_return_val_if_fail (stream_id != NULL, NULL);
  return event_new (TAV_EVENT_STREAM_START, tav_structure_new ("TavEventStreamStart", "stream-id", G_TYPE_STRING, stream_id, NULL));
}

TavEvent *tav_event_new_caps (TavCaps *caps)
{
  g_return_val_if_fail (caps != NULL, NULL);
  return event_new (TAV_EVENT_CAPS, tav_structure_new ("TavEventCaps", "caps", TAV_TYPE_CAPS, caps, NULL));
}

TavEvent *tav_event_new_segment (const TavSegment *segment)
{
  g_return_val_if_fail (segment != NULL, NULL);
  return event_new (TAV_EVENT_SEGMENT, tav_structure_new ("TavEventSegment", "segment", TAV_TYPE_SEGMENT, segment, NULL));
}

TavEvent *tav_event_new_eos (void) { return event_new (TAV_EVENT_EOS, NULL); }

TavEvent *tav_event_new_latency (TavClockTime latency)
{
  return event_new (TAV_EVENT_LATENCY, tav_structure_new ("TavEventLatency", "latency", G_TYPE_UINT64, latency, NULL));
}

TavEvent *tav_event_new_reconfigure (void) { return event_new (TAV_EVENT_RECONFIGURE, NULL); }

TavEvent *tav_event_new_custom (TavEventType type, TavStructure *structure) { return event_new (type, structure); }

void tav_event_parse_flush_stop (TavEvent *event, gboolean *reset_time)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_FLUSH_STOP);
  // Each parse first checks the event type; a NULL out-pointer skips that field.
  if (reset_time)
    tav_structure_get_boolean (st (event), "reset-time", reset_time);
}

void tav_event_parse_stream_start (TavEvent *event, const gchar **stream_id)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_STREAM_START);
  if (stream_id)
    *stream_id = tav_structure_get_string (st (event), "stream-id");
}

void tav_event_parse_caps (TavEvent *event, TavCaps **caps)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS);
  if (caps)
    *caps = (TavCaps *) g_value_get_boxed (tav_structure_get_value (st (event), "caps"));
}

void tav_event_parse_segment (TavEvent *event, const TavSegment **segment)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_SEGMENT);
  if (segment)
    *segment = (const TavSegment *) g_value_get_boxed (tav_structure_get_value (st (event), "segment"));
}

// Copies the segment by value into the caller's struct. For a non-segment event the type check
// fails, s stays NULL and the caller's segment is left unchanged.
void tav_event_copy_segment (TavEvent *event, TavSegment *segment)
{
  const TavSegment *s = NULL;
  tav_event_parse_segment (event, &s);
  if (s && segment)
    *segment = *s;
}

void tav_event_parse_latency (TavEvent *event, TavClockTime *latency)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_LATENCY);
  if (latency)
    tav_structure_get_uint64 (st (event), "latency", latency);
}

const TavStructure *tav_event_get_structure (TavEvent *event) { return st (event); }

// Returns FALSE for events without a structure instead of passing NULL to the name check.
gboolean tav_event_has_name (TavEvent *event, const gchar *name)
{
  return st (event) && tav_structure_has_name (st (event), name);
}

guint32 tav_event_get_seqnum (TavEvent *event) { return event->seqnum; }
// Overrides the number given by event_new; event_copy sets the field directly for the same effect.
void tav_event_set_seqnum (TavEvent *event, guint32 seqnum) { event->seqnum = seqnum; }

// Registers the flag and enum types once, so seek events can store flags, start-type and stop-type
// as typed values in their structure.
GType tav_seek_flags_get_type (void)
{
  static gsize id = 0;
  static const GFlagsValue values[] = {
    { TAV_SEEK_FLAG_FLUSH, "TAV_SEEK_FLAG_FLUSH", "flush" },
    { TAV_SEEK_FLAG_ACCURATE, "TAV_SEEK_FLAG_ACCURATE", "accurate" },
    { TAV_SEEK_FLAG_KEY_UNIT, "TAV_SEEK_FLAG_KEY_UNIT", "key-unit" },
    { TAV_SEEK_FLAG_SEGMENT, "TAV_SEEK_FLAG_SEGMENT", "segment" },
    { TAV_SEEK_FLAG_SKIP, "TAV_SEEK_FLAG_SKIP", "skip" },
    { TAV_SEEK_FLAG_SNAP_BEFORE, "TAV_SEEK_FLAG_SNAP_BEFORE", "snap-before" },
    { TAV_SEEK_FLAG_SNAP_AFTER, "TAV_SEEK_FLAG_SNAP_AFTER", "snap-after" },
    { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_flags_register_static ("TavSeekFlags", values));
  return id;
}

GType tav_seek_type_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { TAV_SEEK_TYPE_NONE, "TAV_SEEK_TYPE_NONE", "none" },
    { TAV_SEEK_TYPE_SET, "TAV_SEEK_TYPE_SET", "set" },
    { TAV_SEEK_TYPE_END, "TAV_SEEK_TYPE_END", "end" },
    { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavSeekType", values));
  return id;
}

TavEvent *tav_event_new_seek (gdouble rate, TavFormat format, TavSeekFlags flags, TavSeekType start_type, gint64 start,
    TavSeekType stop_type, gint64 stop)
{
  // A zero rate is refused; negative rates are accepted.
  g_return_val_if_fail (rate != 0.0, NULL);
  return event_new (TAV_EVENT_SEEK, tav_structure_new ("TavEventSeek", "rate", G_TYPE_DOUBLE, rate,
      "format", TAV_TYPE_FORMAT, format, "flags", TAV_TYPE_SEEK_FLAGS, flags, "start-type", TAV_TYPE_SEEK_TYPE, start_type,
      "start", G_TYPE_INT64, start, "stop-type", TAV_TYPE_SEEK_TYPE, stop_type, "stop", G_TYPE_INT64, stop, NULL));
}

// Reads back each requested field. Enum and flag fields are taken straight from their GValue,
// since tav_event_new_seek stored them under registered types.
void tav_event_parse_seek (TavEvent *event, gdouble *rate, TavFormat *format, TavSeekFlags *flags, TavSeekType *start_type,
    gint64 *start, TavSeekType *stop_type, gint64 *stop)
{
  g_return_if_fail (TAV_EVENT_TYPE (event) == TAV_EVENT_SEEK);
  TavStructure *s = st (event);
  if (rate) tav_structure_get_double (s, "rate", rate);
  if (format) *format = (TavFormat) g_value_get_enum (tav_structure_get_value (s, "format"));
  if (flags) *flags = (TavSeekFlags) g_value_get_flags (tav_structure_get_value (s, "flags"));
  if (start_type) *start_type = (TavSeekType) g_value_get_enum (tav_structure_get_value (s, "start-type"));
  if (start) tav_structure_get_int64 (s, "start", start);
  if (stop_type) *stop_type = (TavSeekType) g_value_get_enum (tav_structure_get_value (s, "stop-type"));
  if (stop) tav_structure_get_int64 (s, "stop", stop);
}
