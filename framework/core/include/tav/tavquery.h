/* TavQuery: questions asked along pads or of elements (position, duration,
 * latency, caps). */
#pragma once

#include <tav/tavcaps.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

typedef enum {
  /* The values are spaced apart and not in ascending order (URI 140 and CUSTOM 120 come after CAPS
     180), so handlers should switch on the named constants and not on numeric ranges or
     declaration order. */
  TAV_QUERY_UNKNOWN = 0,
  TAV_QUERY_POSITION = 10,
  TAV_QUERY_DURATION = 20,
  TAV_QUERY_LATENCY = 30,
  TAV_QUERY_SEEKING = 50,
  TAV_QUERY_ACCEPT_CAPS = 170,
  TAV_QUERY_CAPS = 180,
  TAV_QUERY_URI = 140,
  TAV_QUERY_CUSTOM = 120
} TavQueryType;

typedef struct _TavQuery TavQuery;

struct _TavQuery {
  /* This is the first member, so a TavQuery pointer can be read as a TavMiniObject, which is how
     TAV_IS_QUERY gets the type through TAV_MINI_OBJECT_TYPE. */
  TavMiniObject mini_object;
  /*< public >*/
  TavQueryType type;
  /*< private >*/
  gpointer _tav_priv;
};

#define TAV_TYPE_QUERY (tav_query_get_type ())
TAV_API GType tav_query_get_type (void);
#define TAV_QUERY_CAST(obj) ((TavQuery *) (obj))
/* This is a plain pointer cast with no type check. Test with TAV_IS_QUERY first when the object's
   kind is in doubt. */
#define TAV_QUERY(obj) TAV_QUERY_CAST (obj)
/* NULL gives FALSE through the short-circuit &&. Otherwise the mini object's type must equal
   tav_query_get_type (). @obj is evaluated twice, so don't pass an expression with side effects. */
#define TAV_IS_QUERY(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_QUERY)
#define TAV_QUERY_TYPE(query) (TAV_QUERY_CAST (query)->type)
#define TAV_QUERY_TYPE_NAME(query) (tav_query_type_get_name (TAV_QUERY_TYPE (query)))

TAV_API const gchar *tav_query_type_get_name (TavQueryType type);

TAV_API TavQuery *tav_query_ref (TavQuery *query);
TAV_API void tav_query_unref (TavQuery *query);
TAV_API TavQuery *tav_query_copy (const TavQuery *query);

/* Each kind of query pairs its calls: the asker builds the query with new, whoever answers fills
   it with set, and the asker reads the answer back with parse. */
TAV_API TavQuery *tav_query_new_position (TavFormat format);
TAV_API void tav_query_set_position (TavQuery *query, TavFormat format, gint64 cur);
TAV_API void tav_query_parse_position (TavQuery *query, TavFormat *format, gint64 *cur);

TAV_API TavQuery *tav_query_new_duration (TavFormat format);
TAV_API void tav_query_set_duration (TavQuery *query, TavFormat format, gint64 duration);
TAV_API void tav_query_parse_duration (TavQuery *query, TavFormat *format, gint64 *duration);

TAV_API TavQuery *tav_query_new_latency (void);
TAV_API void tav_query_set_latency (TavQuery *query, gboolean live, TavClockTime min_latency, TavClockTime max_latency);
TAV_API void tav_query_parse_latency (TavQuery *query, gboolean *live, TavClockTime *min_latency, TavClockTime *max_latency);

TAV_API TavQuery *tav_query_new_seeking (TavFormat format);
TAV_API void tav_query_set_seeking (TavQuery *query, TavFormat format, gboolean seekable, gint64 segment_start, gint64 segment_end);
TAV_API void tav_query_parse_seeking (TavQuery *query, TavFormat *format, gboolean *seekable, gint64 *segment_start, gint64 *segment_end);

/* Caps query: @filter may be NULL; it is not taken. */
TAV_API TavQuery *tav_query_new_caps (TavCaps *filter);
/* Gives back the filter handed to tav_query_new_caps, which may be NULL. */
TAV_API void tav_query_parse_caps (TavQuery *query, TavCaps **filter);
TAV_API void tav_query_set_caps_result (TavQuery *query, TavCaps *caps);
/* Owned by the query. */
TAV_API void tav_query_parse_caps_result (TavQuery *query, TavCaps **caps);

TAV_API TavQuery *tav_query_new_accept_caps (TavCaps *caps);
TAV_API void tav_query_parse_accept_caps (TavQuery *query, TavCaps **caps);
TAV_API void tav_query_set_accept_caps_result (TavQuery *query, gboolean result);
TAV_API void tav_query_parse_accept_caps_result (TavQuery *query, gboolean *result);

TAV_API TavQuery *tav_query_new_uri (void);
TAV_API void tav_query_set_uri (TavQuery *query, const gchar *uri);
/* The caller frees the text. */
TAV_API void tav_query_parse_uri (TavQuery *query, gchar **uri);

/* Takes @structure. */
TAV_API TavQuery *tav_query_new_custom (TavQueryType type, TavStructure *structure);
TAV_API const TavStructure *tav_query_get_structure (TavQuery *query);
/* Unlike tav_query_get_structure, whose result is const and read-only, this gives a structure the
   caller may change in place. */
TAV_API TavStructure *tav_query_writable_structure (TavQuery *query);

G_END_DECLS
