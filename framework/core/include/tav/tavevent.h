/* TavSegment and TavEvent: what travels along pads besides buffers. Events
 * marked sticky (stream start, caps, segment, eos) are kept on the pads and
 * replayed to a newly linked peer. */
#pragma once

#include <tav/tavcaps.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

typedef enum {
  TAV_SEGMENT_FLAG_NONE = 0,
  /* Flags are single bits, so several can be OR-ed into the one flags field of a segment. */
  TAV_SEGMENT_FLAG_RESET = (1 << 0)
} TavSegmentFlags;

/* Maps buffer timestamps to running time. */
typedef struct {
  TavSegmentFlags flags;
  gdouble rate;
  gdouble applied_rate;
  TavFormat format;
  /* The position fields below are unsigned 64-bit values in the units named by format. */
  guint64 base;
  guint64 offset;
  guint64 start;
  guint64 stop;
  guint64 time;
  guint64 position;
  guint64 duration;
  gpointer _tav_reserved[4];
} TavSegment;

#define TAV_TYPE_SEGMENT (tav_segment_get_type ())
TAV_API GType tav_segment_get_type (void);
TAV_API TavSegment *tav_segment_new (void);
/* Returns a separate segment that must be released with tav_segment_free; tav_segment_copy_into
   instead overwrites a segment the caller already holds. */
TAV_API TavSegment *tav_segment_copy (const TavSegment *segment);
TAV_API void tav_segment_copy_into (const TavSegment *src, TavSegment *dest);
TAV_API void tav_segment_free (TavSegment *segment);
/* Call before first use of a stack or embedded segment, with the format its positions will be in. */
TAV_API void tav_segment_init (TavSegment *segment, TavFormat format);
/* TAV_CLOCK_TIME_NONE when @position lies outside the segment. */
TAV_API guint64 tav_segment_to_running_time (const TavSegment *segment, TavFormat format, guint64 position);
/* Like the running-time conversion, it takes the format of @position alongside the segment. */
TAV_API guint64 tav_segment_to_stream_time (const TavSegment *segment, TavFormat format, guint64 position);

typedef enum {
  /* Unlike message types these values are not bits, so an event's type is compared with == and
     never masked; the gaps between the numbers carry no meaning in this header. */
  TAV_EVENT_UNKNOWN = 0,
  TAV_EVENT_FLUSH_START = 10,
  TAV_EVENT_FLUSH_STOP = 20,
  TAV_EVENT_STREAM_START = 40,
  TAV_EVENT_CAPS = 50,
  TAV_EVENT_SEGMENT = 70,
  TAV_EVENT_TAG = 80,
  TAV_EVENT_EOS = 100,
  TAV_EVENT_QOS = 190,
  TAV_EVENT_SEEK = 200,
  TAV_EVENT_LATENCY = 220,
  TAV_EVENT_RECONFIGURE = 240,
  TAV_EVENT_CUSTOM_UPSTREAM = 260,
  TAV_EVENT_CUSTOM_DOWNSTREAM = 270,
  TAV_EVENT_CUSTOM_DOWNSTREAM_OOB = 280,
  TAV_EVENT_CUSTOM_BOTH = 300
} TavEventType;

typedef struct _TavEvent TavEvent;

typedef enum {
  TAV_SEEK_FLAG_NONE = 0,
  /* drop what is in the pipeline and restart from the new position */
  TAV_SEEK_FLAG_FLUSH = (1 << 0),
  TAV_SEEK_FLAG_ACCURATE = (1 << 1),
  TAV_SEEK_FLAG_KEY_UNIT = (1 << 2),
  TAV_SEEK_FLAG_SEGMENT = (1 << 3),
  TAV_SEEK_FLAG_SKIP = (1 << 4),
  TAV_SEEK_FLAG_SNAP_BEFORE = (1 << 5),
  TAV_SEEK_FLAG_SNAP_AFTER = (1 << 6)
} TavSeekFlags;

typedef enum {
  /* tav_event_new_seek takes one of these for @start and one for @stop, so each bound is given its
     own type. */
  TAV_SEEK_TYPE_NONE = 0,
  TAV_SEEK_TYPE_SET = 1,
  TAV_SEEK_TYPE_END = 2
} TavSeekType;

#define TAV_TYPE_SEEK_FLAGS (tav_seek_flags_get_type ())
#define TAV_TYPE_SEEK_TYPE (tav_seek_type_get_type ())
TAV_API GType tav_seek_flags_get_type (void);
TAV_API GType tav_seek_type_get_type (void);

struct _TavEvent {
  TavMiniObject mini_object;
  /*< public >*/
  TavEventType type;
  /* Read the type and seqnum through the macros below or the accessor functions rather than the
     private pointer. */
  guint64 timestamp;
  guint32 seqnum;
  /*< private >*/
  gpointer _tav_priv;
};

#define TAV_TYPE_EVENT (tav_event_get_type ())
TAV_API GType tav_event_get_type (void);
#define TAV_EVENT_CAST(obj) ((TavEvent *) (obj))
#define TAV_EVENT(obj) TAV_EVENT_CAST (obj)
/* NULL gives FALSE before the type is read; the argument is evaluated twice, so pass nothing with
   side effects. */
#define TAV_IS_EVENT(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_EVENT)
#define TAV_EVENT_TYPE(event) (TAV_EVENT_CAST (event)->type)
#define TAV_EVENT_TYPE_NAME(event) (tav_event_type_get_name (TAV_EVENT_TYPE (event)))
#define TAV_EVENT_SEQNUM(event) (TAV_EVENT_CAST (event)->seqnum)

TAV_API const gchar *tav_event_type_get_name (TavEventType type);
/* These classifiers take an event type, not an event; pass TAV_EVENT_TYPE (event) to ask about a
   particular event. */
TAV_API gboolean tav_event_type_is_upstream (TavEventType type);
TAV_API gboolean tav_event_type_is_downstream (TavEventType type);
/* Serialized events travel in order with the buffers. */
TAV_API gboolean tav_event_type_is_serialized (TavEventType type);
TAV_API gboolean tav_event_type_is_sticky (TavEventType type);

TAV_API TavEvent *tav_event_ref (TavEvent *event);
TAV_API void tav_event_unref (TavEvent *event);
TAV_API TavEvent *tav_event_copy (const TavEvent *event);
/* Works on references through a pointer to the caller's slot, so the slot ends up holding
   @new_event. */
TAV_API gboolean tav_event_replace (TavEvent **old_event, TavEvent *new_event);

TAV_API TavEvent *tav_event_new_flush_start (void);
TAV_API TavEvent *tav_event_new_flush_stop (gboolean reset_time);
TAV_API TavEvent *tav_event_new_stream_start (const gchar *stream_id);
/* Does not take @caps. */
TAV_API TavEvent *tav_event_new_caps (TavCaps *caps);
/* Takes the segment by const pointer; the caller keeps its own segment. */
TAV_API TavEvent *tav_event_new_segment (const TavSegment *segment);
TAV_API TavEvent *tav_event_new_eos (void);
TAV_API TavEvent *tav_event_new_latency (TavClockTime latency);
TAV_API TavEvent *tav_event_new_reconfigure (void);
/* Sent upstream (to a pipeline: to its sinks). Sources seek in TAV_FORMAT_TIME;
 * every seek they handle flushes, with or without TAV_SEEK_FLAG_FLUSH. */
TAV_API TavEvent *tav_event_new_seek (gdouble rate, TavFormat format, TavSeekFlags flags, TavSeekType start_type,
    gint64 start, TavSeekType stop_type, gint64 stop);
/* Takes @structure. */
TAV_API TavEvent *tav_event_new_custom (TavEventType type, TavStructure *structure);

TAV_API void tav_event_parse_flush_stop (TavEvent *event, gboolean *reset_time);
/* Owned by the event. */
TAV_API void tav_event_parse_stream_start (TavEvent *event, const gchar **stream_id);
TAV_API void tav_event_parse_caps (TavEvent *event, TavCaps **caps);
/* Hands back a pointer into the event, while tav_event_copy_segment fills a segment the caller
   owns and may change. */
TAV_API void tav_event_parse_segment (TavEvent *event, const TavSegment **segment);
TAV_API void tav_event_copy_segment (TavEvent *event, TavSegment *segment);
TAV_API void tav_event_parse_latency (TavEvent *event, TavClockTime *latency);
TAV_API void tav_event_parse_seek (TavEvent *event, gdouble *rate, TavFormat *format, TavSeekFlags *flags,
    TavSeekType *start_type, gint64 *start, TavSeekType *stop_type, gint64 *stop);
TAV_API const TavStructure *tav_event_get_structure (TavEvent *event);
TAV_API gboolean tav_event_has_name (TavEvent *event, const gchar *name);
/* TAV_EVENT_SEQNUM reads the same field without a function call. */
TAV_API guint32 tav_event_get_seqnum (TavEvent *event);
TAV_API void tav_event_set_seqnum (TavEvent *event, guint32 seqnum);
/* Hands out a fresh sequence number for tav_event_set_seqnum or tav_message_set_seqnum, so related
   events and messages can share one. */
TAV_API guint32 tav_util_seqnum_next (void);

G_END_DECLS
