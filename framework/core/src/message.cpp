// TavMessage: bus messages with their source and typed fields.
#include "structured.h"

namespace {

// Releases the source reference taken in message_new before the shared structured cleanup.
void message_free (TavMiniObject *obj)
{
  auto *m = (TavMessage *) obj;
  if (m->src)
    g_object_unref (m->src);
  tav::structured_free<TavMessage> (obj);
}

// Declared ahead because message_new installs message_copy, and message_copy calls message_new.
TavMiniObject *message_copy (const TavMiniObject *obj);

// Every message gets a new sequence number and no timestamp, and holds a reference on src when one
// is given; structure may be NULL for types without fields.
TavMessage *message_new (TavMessageType type, TavObject *src, TavStructure *structure)
{
  TavMessage *m = tav::structured_new<TavMessage> (TAV_TYPE_MESSAGE, message_copy, message_free, structure);
  m->type = type;
  m->src = src ? (TavObject *) g_object_ref (src) : NULL;
  m->timestamp = TAV_CLOCK_TIME_NONE;
  m->seqnum = tav_util_seqnum_next ();
  return m;
}

// The copy keeps the timestamp and sequence number of the original, replacing the fresh ones that
// message_new assigned, so it carries the same number as the message it came from.
TavMiniObject *message_copy (const TavMiniObject *obj)
{
  auto *src = (const TavMessage *) obj;
  TavMessage *copy = message_new (src->type, src->src, tav::structured_fields_copy (src));
  copy->timestamp = src->timestamp;
  copy->seqnum = src->seqnum;
  return (TavMiniObject *) copy;
}

TavStructure *st (TavMessage *m) { return tav::structured_fields (m); }

// A NULL error is replaced by a generic TAV_CORE_ERROR_FAILED error, so every such message carries
// an error. Only that placeholder is freed here; the caller's error stays with the caller.
TavMessage *new_gerror (TavMessageType type, const gchar *name, TavObject *src, GError *error, const gchar *debug)
{
  GError *e = error ? error : g_error_new_literal (TAV_CORE_ERROR, TAV_CORE_ERROR_FAILED, "unknown error");
  TavMessage *m = message_new (type, src, tav_structure_new (name, "gerror", G_TYPE_ERROR, e, "debug", G_TYPE_STRING, debug, NULL));
  if (!error)
    g_error_free (e);
  return m;
}

// Both outputs belong to the caller: a copy of the stored error (or NULL when none is stored) and
// a copy of the debug string. Either pointer may be NULL to skip it.
void parse_gerror (TavMessage *message, GError **gerror, gchar **debug)
{
  const GValue *v = tav_structure_get_value (st (message), "gerror");
  if (gerror)
    *gerror = v && g_value_get_boxed (v) ? g_error_copy ((GError *) g_value_get_boxed (v)) : NULL;
  if (debug)
    *debug = g_strdup (tav_structure_get_string (st (message), "debug"));
}

} // namespace

TAV_DEFINE_MINI_OBJECT_TYPE (TavMessage, tav_message)

const gchar *tav_message_type_get_name (TavMessageType type)
{
  GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (TAV_TYPE_MESSAGE_TYPE);
  // Message types are flags values, and g_flags_get_first_value returns the first value that
  // shares a bit with type. The nick is therefore used only on an exact match, and a combined type
  // such as EOS|ERROR gives "unknown".
  GFlagsValue *v = g_flags_get_first_value (klass, type);
  const gchar *name = v && (guint) v->value == (guint) type ? v->value_nick : "unknown";
  g_type_class_unref (klass);
  return name;
}

// Every unknown type maps to the quark of "unknown".
GQuark tav_message_type_to_quark (TavMessageType type)
{
  return g_quark_from_static_string (tav_message_type_get_name (type));
}

TavMessage *tav_message_ref (TavMessage *msg) { return (TavMessage *) tav_mini_object_ref (TAV_MINI_OBJECT (msg)); }
void tav_message_unref (TavMessage *msg) { tav_mini_object_unref (TAV_MINI_OBJECT (msg)); }
TavMessage *tav_message_copy (const TavMessage *msg) { return (TavMessage *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (msg)); }
// Returns what tav_mini_object_replace returns for the swap of *old_message.
gboolean tav_message_replace (TavMessage **old_message, TavMessage *new_message)
{
  return tav_mini_object_replace ((TavMiniObject **) old_message, (TavMiniObject *) new_message);
}

TavMessage *tav_message_new_custom (TavMessageType type, TavObject *src, TavStructure *structure)
{
  return message_new (type, src, structure);
}
TavMessage *tav_message_new_eos (TavObject *src) { return message_new (TAV_MESSAGE_EOS, src, NULL); }
TavMessage *tav_message_new_error (TavObject *src, GError *error, const gchar *debug)
{
  return new_gerror (TAV_MESSAGE_ERROR, "TavMessageError", src, error, debug);
}
TavMessage *tav_message_new_warning (TavObject *src, GError *error, const gchar *debug)
{
  return new_gerror (TAV_MESSAGE_WARNING, "TavMessageWarning", src, error, debug);
}
TavMessage *tav_message_new_info (TavObject *src, GError *error, const gchar *debug)
{
  return new_gerror (TAV_MESSAGE_INFO, "TavMessageInfo", src, error, debug);
}

// Percent must lie in 0..100, or NULL is returned. The stream mode and the -1 rate and time fields
// are defaults that tav_message_set_buffering_stats overwrites.
TavMessage *tav_message_new_buffering (TavObject *src, gint percent)
{
  g_return_val_if_fail (percent >= 0 && percent <= 100, NULL);
  return message_new (TAV_MESSAGE_BUFFERING, src, tav_structure_new ("TavMessageBuffering",
      "buffer-percent", G_TYPE_INT, percent, "buffering-mode", TAV_TYPE_BUFFERING_MODE, TAV_BUFFERING_STREAM,
      "avg-in-rate", G_TYPE_INT, -1, "avg-out-rate", G_TYPE_INT, -1, "buffering-left", G_TYPE_INT64, (gint64) -1, NULL));
}

TavMessage *tav_message_new_state_changed (TavObject *src, TavState oldstate, TavState newstate, TavState pending)
{
  return message_new (TAV_MESSAGE_STATE_CHANGED, src, tav_structure_new ("TavMessageStateChanged",
      "old-state", TAV_TYPE_STATE, oldstate, "new-state", TAV_TYPE_STATE, newstate,
      "pending-state", TAV_TYPE_STATE, pending, NULL));
}

TavMessage *tav_message_new_state_dirty (TavObject *src) { return message_new (TAV_MESSAGE_STATE_DIRTY, src, NULL); }

TavMessage *tav_message_new_new_clock (TavObject *src, TavClock *clock)
{
  return message_new (TAV_MESSAGE_NEW_CLOCK, src, tav_structure_new ("TavMessageNewClock", "clock", TAV_TYPE_CLOCK, clock, NULL));
}

TavMessage *tav_message_new_application (TavObject *src, TavStructure *structure)
{
  return message_new (TAV_MESSAGE_APPLICATION, src, structure);
}
TavMessage *tav_message_new_element (TavObject *src, TavStructure *structure)
{
  return message_new (TAV_MESSAGE_ELEMENT, src, structure);
}
TavMessage *tav_message_new_duration_changed (TavObject *src) { return message_new (TAV_MESSAGE_DURATION_CHANGED, src, NULL); }
TavMessage *tav_message_new_latency (TavObject *src) { return message_new (TAV_MESSAGE_LATENCY, src, NULL); }
TavMessage *tav_message_new_async_start (TavObject *src) { return message_new (TAV_MESSAGE_ASYNC_START, src, NULL); }

TavMessage *tav_message_new_async_done (TavObject *src, TavClockTime running_time)
{
  // running-time is stored as a plain guint64 and read back by tav_message_parse_async_done.
  return message_new (TAV_MESSAGE_ASYNC_DONE, src, tav_structure_new ("TavMessageAsyncDone",
      "running-time", G_TYPE_UINT64, running_time, NULL));
}

TavMessage *tav_message_new_request_state (TavObject *src, TavState state)
{
  return message_new (TAV_MESSAGE_REQUEST_STATE, src, tav_structure_new ("TavMessageRequestState",
      "new-state", TAV_TYPE_STATE, state, NULL));
}

TavMessage *tav_message_new_stream_start (TavObject *src) { return message_new (TAV_MESSAGE_STREAM_START, src, NULL); }

const TavStructure *tav_message_get_structure (TavMessage *message) { return st (message); }

// The type's nick is passed as the name for the fields, so a message created without fields can
// still be given some.
TavStructure *tav_message_writable_structure (TavMessage *message)
{
  return tav::structured_writable_fields (message, tav_message_type_get_name (message->type));
}

// A message without fields has no name and gives FALSE.
gboolean tav_message_has_name (TavMessage *message, const gchar *name)
{
  return st (message) && tav_structure_has_name (st (message), name);
}

// New messages draw their number from tav_util_seqnum_next; copies keep the original's.
guint32 tav_message_get_seqnum (TavMessage *message) { return message->seqnum; }
void tav_message_set_seqnum (TavMessage *message, guint32 seqnum) { message->seqnum = seqnum; }

// Each parse function checks the message type first and, on a mismatch, returns without writing
// any output.
void tav_message_parse_error (TavMessage *message, GError **gerror, gchar **debug)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_ERROR);
  parse_gerror (message, gerror, debug);
}
void tav_message_parse_warning (TavMessage *message, GError **gerror, gchar **debug)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_WARNING);
  parse_gerror (message, gerror, debug);
}
void tav_message_parse_info (TavMessage *message, GError **gerror, gchar **debug)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_INFO);
  parse_gerror (message, gerror, debug);
}

void tav_message_parse_buffering (TavMessage *message, gint *percent)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_BUFFERING);
  if (percent)
    tav_structure_get_int (st (message), "buffer-percent", percent);
}

// Overwrites the four stats fields in place in the message's fields; the percent is left as
// created.
void tav_message_set_buffering_stats (TavMessage *message, TavBufferingMode mode, gint avg_in, gint avg_out, gint64 buffering_left)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_BUFFERING);
  tav_structure_set (st (message), "buffering-mode", TAV_TYPE_BUFFERING_MODE, mode, "avg-in-rate", G_TYPE_INT, avg_in,
      "avg-out-rate", G_TYPE_INT, avg_out, "buffering-left", G_TYPE_INT64, buffering_left, NULL);
}

// Each output pointer may be NULL. The integer fields are read through tav_structure_get_int and
// tav_structure_get_int64, while the mode is read straight from its GValue.
void tav_message_parse_buffering_stats (TavMessage *message, TavBufferingMode *mode, gint *avg_in, gint *avg_out, gint64 *buffering_left)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_BUFFERING);
  if (mode)
    *mode = (TavBufferingMode) g_value_get_enum (tav_structure_get_value (st (message), "buffering-mode"));
  if (avg_in)
    tav_structure_get_int (st (message), "avg-in-rate", avg_in);
  if (avg_out)
    tav_structure_get_int (st (message), "avg-out-rate", avg_out);
  if (buffering_left)
    tav_structure_get_int64 (st (message), "buffering-left", buffering_left);
}

// Each state is read directly from its enum GValue; any output pointer may be NULL.
void tav_message_parse_state_changed (TavMessage *message, TavState *oldstate, TavState *newstate, TavState *pending)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_STATE_CHANGED);
  if (oldstate)
    *oldstate = (TavState) g_value_get_enum (tav_structure_get_value (st (message), "old-state"));
  if (newstate)
    *newstate = (TavState) g_value_get_enum (tav_structure_get_value (st (message), "new-state"));
  if (pending)
    *pending = (TavState) g_value_get_enum (tav_structure_get_value (st (message), "pending-state"));
}

void tav_message_parse_async_done (TavMessage *message, TavClockTime *running_time)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_ASYNC_DONE);
  if (running_time)
    tav_structure_get_uint64 (st (message), "running-time", running_time);
}

// The requested state is kept under the "new-state" field name.
void tav_message_parse_request_state (TavMessage *message, TavState *state)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_REQUEST_STATE);
  if (state)
    *state = (TavState) g_value_get_enum (tav_structure_get_value (st (message), "new-state"));
}

// The clock is fetched with tav_structure_dup_object; a NULL clock pointer skips the lookup.
void tav_message_parse_new_clock (TavMessage *message, TavClock **clock)
{
  g_return_if_fail (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_NEW_CLOCK);
  if (clock)
    *clock = (TavClock *) tav_structure_dup_object (st (message), "clock");
}
