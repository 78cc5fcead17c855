// TavQuery: typed questions with their answers kept in a structure.
#include "structured.h"

namespace {

// Declared ahead because query_new and query_copy each refer to the other.
TavMiniObject *query_copy (const TavMiniObject *obj);

// The query type is kept beside the structure, so custom queries can carry any structure under
// their own type.
TavQuery *query_new (TavQueryType type, TavStructure *structure)
{
  TavQuery *q = tav::structured_new<TavQuery> (TAV_TYPE_QUERY, query_copy, tav::structured_free<TavQuery>, structure);
  q->type = type;
  return q;
}

TavMiniObject *query_copy (const TavMiniObject *obj)
{
  auto *src = (const TavQuery *) obj;
  // The copy keeps the type and gets its fields through structured_fields_copy.
  return (TavMiniObject *) query_new (src->type, tav::structured_fields_copy (src));
}

TavStructure *st (TavQuery *q) { return tav::structured_fields (q); }

} // namespace

TAV_DEFINE_MINI_OBJECT_TYPE (TavQuery, tav_query)

const gchar *tav_query_type_get_name (TavQueryType type)
{
  // A value outside the listed types falls out of the switch and also yields "unknown".
  switch (type) {
    case TAV_QUERY_UNKNOWN: return "unknown";
    case TAV_QUERY_POSITION: return "position";
    case TAV_QUERY_DURATION: return "duration";
    case TAV_QUERY_LATENCY: return "latency";
    case TAV_QUERY_SEEKING: return "seeking";
    case TAV_QUERY_ACCEPT_CAPS: return "accept-caps";
    case TAV_QUERY_CAPS: return "caps";
    case TAV_QUERY_URI: return "uri";
    case TAV_QUERY_CUSTOM: return "custom";
  }
  return "unknown";
}

TavQuery *tav_query_ref (TavQuery *query) { return (TavQuery *) tav_mini_object_ref (TAV_MINI_OBJECT (query)); }
void tav_query_unref (TavQuery *query) { tav_mini_object_unref (TAV_MINI_OBJECT (query)); }
TavQuery *tav_query_copy (const TavQuery *query) { return (TavQuery *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (query)); }

TavQuery *tav_query_new_position (TavFormat format)
{
  // The current position starts at -1 and stays there until an element answers.
  return query_new (TAV_QUERY_POSITION, tav_structure_new ("TavQueryPosition",
      "format", TAV_TYPE_FORMAT, format, "current", G_TYPE_INT64, (gint64) -1, NULL));
}

void tav_query_set_position (TavQuery *query, TavFormat format, gint64 cur)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_POSITION);
  // The format is rewritten too, so the answer may come in a different format from the one asked
  // for.
  tav_structure_set (st (query), "format", TAV_TYPE_FORMAT, format, "current", G_TYPE_INT64, cur, NULL);
}

void tav_query_parse_position (TavQuery *query, TavFormat *format, gint64 *cur)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_POSITION);
  if (format)
    *format = (TavFormat) g_value_get_enum (tav_structure_get_value (st (query), "format"));
  if (cur)
    tav_structure_get_int64 (st (query), "current", cur);
}

TavQuery *tav_query_new_duration (TavFormat format)
{
  // The duration starts at -1, meaning unanswered.
  return query_new (TAV_QUERY_DURATION, tav_structure_new ("TavQueryDuration",
      "format", TAV_TYPE_FORMAT, format, "duration", G_TYPE_INT64, (gint64) -1, NULL));
}

void tav_query_set_duration (TavQuery *query, TavFormat format, gint64 duration)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_DURATION);
  tav_structure_set (st (query), "format", TAV_TYPE_FORMAT, format, "duration", G_TYPE_INT64, duration, NULL);
}

void tav_query_parse_duration (TavQuery *query, TavFormat *format, gint64 *duration)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_DURATION);
  if (format)
    *format = (TavFormat) g_value_get_enum (tav_structure_get_value (st (query), "format"));
  if (duration)
    tav_structure_get_int64 (st (query), "duration", duration);
}

TavQuery *tav_query_new_latency (void)
{
  // Before any answer, the query reads as not live, with a minimum latency of 0 and no maximum.
  return query_new (TAV_QUERY_LATENCY, tav_structure_new ("TavQueryLatency", "live", G_TYPE_BOOLEAN, FALSE,
      "min-latency", G_TYPE_UINT64, (guint64) 0, "max-latency", G_TYPE_UINT64, TAV_CLOCK_TIME_NONE, NULL));
}

void tav_query_set_latency (TavQuery *query, gboolean live, TavClockTime min_latency, TavClockTime max_latency)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_LATENCY);
  tav_structure_set (st (query), "live", G_TYPE_BOOLEAN, live, "min-latency", G_TYPE_UINT64, min_latency,
      "max-latency", G_TYPE_UINT64, max_latency, NULL);
}

void tav_query_parse_latency (TavQuery *query, gboolean *live, TavClockTime *min_latency, TavClockTime *max_latency)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_LATENCY);
  if (live) tav_structure_get_boolean (st (query), "live", live);
  if (min_latency) tav_structure_get_uint64 (st (query), "min-latency", min_latency);
  if (max_latency) tav_structure_get_uint64 (st (query), "max-latency", max_latency);
}

TavQuery *tav_query_new_seeking (TavFormat format)
{
  // Defaults to not seekable, with both segment ends set to -1 until answered.
  return query_new (TAV_QUERY_SEEKING, tav_structure_new ("TavQuerySeeking", "format", TAV_TYPE_FORMAT, format,
      "seekable", G_TYPE_BOOLEAN, FALSE, "segment-start", G_TYPE_INT64, (gint64) -1, "segment-end", G_TYPE_INT64, (gint64) -1, NULL));
}

void tav_query_set_seeking (TavQuery *query, TavFormat format, gboolean seekable, gint64 segment_start, gint64 segment_end)
{
  tav_structure_set (st (query), "format", TAV_TYPE_FORMAT, format, "seekable", G_TYPE_BOOLEAN, seekable,
      "segment-start", G_TYPE_INT64, segment_start, "segment-end", G_TYPE_INT64, segment_end, NULL);
}

void tav_query_parse_seeking (TavQuery *query, TavFormat *format, gboolean *seekable, gint64 *segment_start, gint64 *segment_end)
{
  if (format) *format = (TavFormat) g_value_get_enum (tav_structure_get_value (st (query), "format"));
  if (seekable) tav_structure_get_boolean (st (query), "seekable", seekable);
  if (segment_start) tav_structure_get_int64 (st (query), "segment-start", segment_start);
  if (segment_end) tav_structure_get_int64 (st (query), "segment-end", segment_end);
}

TavQuery *tav_query_new_caps (TavCaps *filter)
{
  TavStructure *s = tav_structure_new_empty ("TavQueryCaps");
  // The filter field exists only when a filter is given, so tav_query_parse_caps reports NULL when
  // there is none.
  if (filter)
    tav_structure_set (s, "filter", TAV_TYPE_CAPS, filter, NULL);
  return query_new (TAV_QUERY_CAPS, s);
}

void tav_query_parse_caps (TavQuery *query, TavCaps **filter)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS);
  const GValue *v = tav_structure_get_value (st (query), "filter");
  if (filter)
    *filter = v ? (TavCaps *) g_value_get_boxed (v) : NULL;
}

void tav_query_set_caps_result (TavQuery *query, TavCaps *caps)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS);
  tav_structure_set (st (query), "caps", TAV_TYPE_CAPS, caps, NULL);
}

void tav_query_parse_caps_result (TavQuery *query, TavCaps **caps)
{
  g_return_if_fail (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS);
  // The result field is absent until tav_query_set_caps_result is called, and in that case NULL is
  // reported.
  const GValue *v = tav_structure_get_value (st (query), "caps");
  if (caps)
    *caps = v ? (TavCaps *) g_value_get_boxed (v) : NULL;
}

TavQuery *tav_query_new_accept_caps (TavCaps *caps)
{
  // The result starts FALSE, so an unanswered accept-caps query reads as refused.
  return query_new (TAV_QUERY_ACCEPT_CAPS, tav_structure_new ("TavQueryAcceptCaps", "caps", TAV_TYPE_CAPS, caps,
      "result", G_TYPE_BOOLEAN, FALSE, NULL));
}

void tav_query_parse_accept_caps (TavQuery *query, TavCaps **caps)
{
  if (caps)
    *caps = (TavCaps *) g_value_get_boxed (tav_structure_get_value (st (query), "caps"));
}

void tav_query_set_accept_caps_result (TavQuery *query, gboolean result)
{
  tav_structure_set (st (query), "result", G_TYPE_BOOLEAN, result, NULL);
}

void tav_query_parse_accept_caps_result (TavQuery *query, gboolean *result)
{
  if (result)
    tav_structure_get_boolean (st (query), "result", result);
}

TavQuery *tav_query_new_uri (void)
{
  return query_new (TAV_QUERY_URI, tav_structure_new ("TavQueryURI", "uri", G_TYPE_STRING, NULL, NULL));
}

void tav_query_set_uri (TavQuery *query, const gchar *uri)
{
  tav_structure_set (st (query), "uri", G_TYPE_STRING, uri, NULL);
}

void tav_query_parse_uri (TavQuery *query, gchar **uri)
{
  if (uri)
    *uri = g_strdup (tav_structure_get_string (st (query), "uri"));
}

// The caller chooses the type, and the query takes @structure as its fields.
TavQuery *tav_query_new_custom (TavQueryType type, TavStructure *structure) { return query_new (type, structure); }
const TavStructure *tav_query_get_structure (TavQuery *query) { return st (query); }

TavStructure *tav_query_writable_structure (TavQuery *query)
{
  return tav::structured_writable_fields (query, "TavQueryCustom");
}
