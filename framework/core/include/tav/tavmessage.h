/* TavMessage: what elements tell the application through the bus. The type
 * values are bits so that a watch or pop can filter with a mask. */
#pragma once

#include <tav/tavcaps.h>
#include <tav/tavobject.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

typedef enum {
  TAV_MESSAGE_UNKNOWN = 0,
  TAV_MESSAGE_EOS = (1 << 0),
  TAV_MESSAGE_ERROR = (1 << 1),
  TAV_MESSAGE_WARNING = (1 << 2),
  TAV_MESSAGE_INFO = (1 << 3),
  TAV_MESSAGE_TAG = (1 << 4),
  TAV_MESSAGE_BUFFERING = (1 << 5),
  TAV_MESSAGE_STATE_CHANGED = (1 << 6),
  TAV_MESSAGE_STATE_DIRTY = (1 << 7),
  TAV_MESSAGE_STEP_DONE = (1 << 8),
  TAV_MESSAGE_CLOCK_PROVIDE = (1 << 9),
  TAV_MESSAGE_CLOCK_LOST = (1 << 10),
  TAV_MESSAGE_NEW_CLOCK = (1 << 11),
  TAV_MESSAGE_STRUCTURE_CHANGE = (1 << 12),
  TAV_MESSAGE_STREAM_STATUS = (1 << 13),
  TAV_MESSAGE_APPLICATION = (1 << 14),
  TAV_MESSAGE_ELEMENT = (1 << 15),
  TAV_MESSAGE_SEGMENT_START = (1 << 16),
  TAV_MESSAGE_SEGMENT_DONE = (1 << 17),
  TAV_MESSAGE_DURATION_CHANGED = (1 << 18),
  TAV_MESSAGE_LATENCY = (1 << 19),
  TAV_MESSAGE_ASYNC_START = (1 << 20),
  TAV_MESSAGE_ASYNC_DONE = (1 << 21),
  TAV_MESSAGE_REQUEST_STATE = (1 << 22),
  TAV_MESSAGE_STEP_START = (1 << 23),
  TAV_MESSAGE_QOS = (1 << 24),
  TAV_MESSAGE_PROGRESS = (1 << 25),
  TAV_MESSAGE_TOC = (1 << 26),
  TAV_MESSAGE_RESET_TIME = (1 << 27),
  TAV_MESSAGE_STREAM_START = (1 << 28),
  /* The cast keeps the enum int-sized; 0xffffffff has all 32 bits set, so this mask matches every
     type above as well as any bit not yet assigned. */
  TAV_MESSAGE_ANY = (gint) 0xffffffff
} TavMessageType;

#define TAV_TYPE_MESSAGE_TYPE (tav_message_type_get_type ())
TAV_API GType tav_message_type_get_type (void);

typedef struct _TavMessage TavMessage;

/* A watch that filters with a mask such as TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR (0x3) lets only
   those two types through. */
struct _TavMessage {
  TavMiniObject mini_object;
  /*< public >*/
  TavMessageType type;
  guint64 timestamp;
  /* Holds the reference the constructor took on the source; it may be NULL, which
     TAV_MESSAGE_SRC_NAME turns into "(NULL)". */
  TavObject *src;
  guint32 seqnum;
  /*< private >*/
  gpointer _tav_priv;
};

#define TAV_TYPE_MESSAGE (tav_message_get_type ())
TAV_API GType tav_message_get_type (void);
#define TAV_MESSAGE_CAST(obj) ((TavMessage *) (obj))
#define TAV_MESSAGE(obj) TAV_MESSAGE_CAST (obj)
/* NULL gives FALSE; the argument is evaluated twice, so pass no expression with side effects. */
#define TAV_IS_MESSAGE(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_MESSAGE)
#define TAV_MESSAGE_TYPE(message) (TAV_MESSAGE_CAST (message)->type)
#define TAV_MESSAGE_TYPE_NAME(message) tav_message_type_get_name (TAV_MESSAGE_TYPE (message))
#define TAV_MESSAGE_SRC(message) (TAV_MESSAGE_CAST (message)->src)
/* Reads the name field directly, without taking the source object's lock, and evaluates @message
   more than once. */
#define TAV_MESSAGE_SRC_NAME(message) (TAV_MESSAGE_SRC (message) ? TAV_OBJECT_NAME (TAV_MESSAGE_SRC (message)) : "(NULL)")
#define TAV_MESSAGE_TIMESTAMP(message) (TAV_MESSAGE_CAST (message)->timestamp)
#define TAV_MESSAGE_SEQNUM(message) (TAV_MESSAGE_CAST (message)->seqnum)

/* "eos", "error", "state-changed", ...; also the signal detail of "message". */
TAV_API const gchar *tav_message_type_get_name (TavMessageType type);
/* Gives the same name as a quark, for comparing against a signal detail without string compares. */
TAV_API GQuark tav_message_type_to_quark (TavMessageType type);

TAV_API TavMessage *tav_message_ref (TavMessage *msg);
TAV_API void tav_message_unref (TavMessage *msg);
TAV_API TavMessage *tav_message_copy (const TavMessage *msg);
/* Works on a pointer to the caller's slot, leaving it holding @new_message. */
TAV_API gboolean tav_message_replace (TavMessage **old_message, TavMessage *new_message);

/* Every constructor takes a reference on @src (may be NULL) and returns a
 * message with a reference count of 1. */
TAV_API TavMessage *tav_message_new_custom (TavMessageType type, TavObject *src, TavStructure *structure);
TAV_API TavMessage *tav_message_new_eos (TavObject *src);
/* @error is copied; @debug may be NULL. */
TAV_API TavMessage *tav_message_new_error (TavObject *src, GError *error, const gchar *debug);
/* Same arguments as tav_message_new_error; the message type differs, as in the TAV_ELEMENT_WARNING
   and TAV_ELEMENT_INFO macros. */
TAV_API TavMessage *tav_message_new_warning (TavObject *src, GError *error, const gchar *debug);
TAV_API TavMessage *tav_message_new_info (TavObject *src, GError *error, const gchar *debug);
TAV_API TavMessage *tav_message_new_buffering (TavObject *src, gint percent);
/* Carries three states, which tav_message_parse_state_changed reads back in the same order: old,
   new and pending. */
TAV_API TavMessage *tav_message_new_state_changed (TavObject *src, TavState oldstate, TavState newstate, TavState pending);
TAV_API TavMessage *tav_message_new_state_dirty (TavObject *src);
TAV_API TavMessage *tav_message_new_new_clock (TavObject *src, TavClock *clock);
TAV_API TavMessage *tav_message_new_application (TavObject *src, TavStructure *structure);
TAV_API TavMessage *tav_message_new_element (TavObject *src, TavStructure *structure);
TAV_API TavMessage *tav_message_new_duration_changed (TavObject *src);
TAV_API TavMessage *tav_message_new_latency (TavObject *src);
TAV_API TavMessage *tav_message_new_async_start (TavObject *src);
/* Pairs with tav_message_new_async_start and carries a running time, which
   tav_message_parse_async_done returns. */
TAV_API TavMessage *tav_message_new_async_done (TavObject *src, TavClockTime running_time);
TAV_API TavMessage *tav_message_new_request_state (TavObject *src, TavState state);
TAV_API TavMessage *tav_message_new_stream_start (TavObject *src);

/* Owned by the message; NULL for messages without fields. */
TAV_API const TavStructure *tav_message_get_structure (TavMessage *message);
/* The write counterpart of tav_message_get_structure, for adding fields to a message before it is
   posted. */
TAV_API TavStructure *tav_message_writable_structure (TavMessage *message);
TAV_API gboolean tav_message_has_name (TavMessage *message, const gchar *name);
TAV_API guint32 tav_message_get_seqnum (TavMessage *message);
/* Give several messages the same number from tav_util_seqnum_next to mark them as belonging
   together. */
TAV_API void tav_message_set_seqnum (TavMessage *message, guint32 seqnum);

/* The error and the debug text are new copies; the caller frees both. */
TAV_API void tav_message_parse_error (TavMessage *message, GError **gerror, gchar **debug);
TAV_API void tav_message_parse_warning (TavMessage *message, GError **gerror, gchar **debug);
TAV_API void tav_message_parse_info (TavMessage *message, GError **gerror, gchar **debug);
TAV_API void tav_message_parse_buffering (TavMessage *message, gint *percent);
/* Adds mode, rates and time left to a buffering message; tav_message_parse_buffering_stats reads
   the same four values back. */
TAV_API void tav_message_set_buffering_stats (TavMessage *message, TavBufferingMode mode,
    gint avg_in, gint avg_out, gint64 buffering_left);
TAV_API void tav_message_parse_buffering_stats (TavMessage *message, TavBufferingMode *mode,
    gint *avg_in, gint *avg_out, gint64 *buffering_left);
/* Reads back the three states given to tav_message_new_state_changed. */
TAV_API void tav_message_parse_state_changed (TavMessage *message, TavState *oldstate, TavState *newstate, TavState *pending);
TAV_API void tav_message_parse_async_done (TavMessage *message, TavClockTime *running_time);
TAV_API void tav_message_parse_request_state (TavMessage *message, TavState *state);
/* A new clock reference; the caller releases it. */
TAV_API void tav_message_parse_new_clock (TavMessage *message, TavClock **clock);

G_END_DECLS
