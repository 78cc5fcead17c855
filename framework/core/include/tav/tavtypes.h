/* Enumerations and forward declarations shared between the core's headers. */
#pragma once

#include <tav/tavconfig.h>

G_BEGIN_DECLS

typedef struct _TavElement TavElement;
typedef struct _TavElementClass TavElementClass;
typedef struct _TavBin TavBin;
typedef struct _TavPipeline TavPipeline;
typedef struct _TavPad TavPad;
typedef struct _TavPadTemplate TavPadTemplate;
typedef struct _TavBus TavBus;
typedef struct _TavClock TavClock;
typedef struct _TavPlugin TavPlugin;
typedef struct _TavElementFactory TavElementFactory;

typedef enum {
  /* The states run from 0 to 4, so each fits in the three bits that TAV_STATE_TRANSITION gives it.
     A state of 8 or more would spill into the current-state field of every transition value. */
  TAV_STATE_VOID_PENDING = 0,
  TAV_STATE_NULL = 1,
  TAV_STATE_READY = 2,
  TAV_STATE_PAUSED = 3,
  TAV_STATE_PLAYING = 4
} TavState;

typedef enum {
  TAV_STATE_CHANGE_FAILURE = 0,
  TAV_STATE_CHANGE_SUCCESS = 1,
  TAV_STATE_CHANGE_ASYNC = 2,
  TAV_STATE_CHANGE_NO_PREROLL = 3
} TavStateChangeReturn;

/* Packs the current state into the bits above the low three and the next state into the low three.
   For example, PAUSED (3) to PLAYING (4) gives (3 << 3) | 4 = 28; TAV_STATE_TRANSITION_CURRENT
   (28) is 28 >> 3 = 3 and TAV_STATE_TRANSITION_NEXT (28) is 28 & 7 = 4. It only round-trips while
   every state stays below 8. */
#define TAV_STATE_TRANSITION(cur, next) ((TavStateChange) (((cur) << 3) | (next)))
#define TAV_STATE_TRANSITION_CURRENT(trans) ((TavState) ((trans) >> 3))
#define TAV_STATE_TRANSITION_NEXT(trans) ((TavState) ((trans) & 0x7))

/* One step between neighbouring states; TAV_STATE_CHANGE_NONE names no step. */
typedef enum {
  /* NONE is 0, the same value as VOID_PENDING to VOID_PENDING ((0 << 3) | 0), so no step between
     real states can equal it. */
  TAV_STATE_CHANGE_NONE = 0,
  TAV_STATE_CHANGE_NULL_TO_READY = (TAV_STATE_NULL << 3) | TAV_STATE_READY,
  TAV_STATE_CHANGE_READY_TO_PAUSED = (TAV_STATE_READY << 3) | TAV_STATE_PAUSED,
  TAV_STATE_CHANGE_PAUSED_TO_PLAYING = (TAV_STATE_PAUSED << 3) | TAV_STATE_PLAYING,
  TAV_STATE_CHANGE_PLAYING_TO_PAUSED = (TAV_STATE_PLAYING << 3) | TAV_STATE_PAUSED,
  TAV_STATE_CHANGE_PAUSED_TO_READY = (TAV_STATE_PAUSED << 3) | TAV_STATE_READY,
  TAV_STATE_CHANGE_READY_TO_NULL = (TAV_STATE_READY << 3) | TAV_STATE_NULL,
  /* These name a change to the state the element is already in: NULL_TO_NULL is (1 << 3) | 1 = 9
     and PLAYING_TO_PLAYING is (4 << 3) | 4 = 36. */
  TAV_STATE_CHANGE_NULL_TO_NULL = (TAV_STATE_NULL << 3) | TAV_STATE_NULL,
  TAV_STATE_CHANGE_READY_TO_READY = (TAV_STATE_READY << 3) | TAV_STATE_READY,
  TAV_STATE_CHANGE_PAUSED_TO_PAUSED = (TAV_STATE_PAUSED << 3) | TAV_STATE_PAUSED,
  TAV_STATE_CHANGE_PLAYING_TO_PLAYING = (TAV_STATE_PLAYING << 3) | TAV_STATE_PLAYING
} TavStateChange;

typedef enum {
  /* OK is 0 and every named failure is negative. CUSTOM_SUCCESS (100) and CUSTOM_ERROR (-100) lie
     well outside the named codes on either side. */
  TAV_FLOW_CUSTOM_SUCCESS = 100,
  TAV_FLOW_OK = 0,
  TAV_FLOW_NOT_LINKED = -1,
  TAV_FLOW_FLUSHING = -2,
  TAV_FLOW_EOS = -3,
  TAV_FLOW_NOT_NEGOTIATED = -4,
  TAV_FLOW_ERROR = -5,
  TAV_FLOW_NOT_SUPPORTED = -6,
  TAV_FLOW_CUSTOM_ERROR = -100
} TavFlowReturn;

typedef enum {
  TAV_FORMAT_UNDEFINED = 0,
  TAV_FORMAT_DEFAULT = 1,
  TAV_FORMAT_BYTES = 2,
  TAV_FORMAT_TIME = 3,
  TAV_FORMAT_BUFFERS = 4,
  TAV_FORMAT_PERCENT = 5
} TavFormat;

typedef enum {
  TAV_PAD_UNKNOWN = 0,
  TAV_PAD_SRC = 1,
  TAV_PAD_SINK = 2
} TavPadDirection;

typedef enum {
  TAV_PAD_ALWAYS = 0,
  TAV_PAD_SOMETIMES = 1,
  TAV_PAD_REQUEST = 2
} TavPadPresence;

typedef enum {
  /* OK is 0 and every failure below it is negative, which the two macros that follow depend on. */
  TAV_PAD_LINK_OK = 0,
  TAV_PAD_LINK_WRONG_HIERARCHY = -1,
  TAV_PAD_LINK_WAS_LINKED = -2,
  TAV_PAD_LINK_WRONG_DIRECTION = -3,
  TAV_PAD_LINK_NOFORMAT = -4,
  TAV_PAD_LINK_NOSCHED = -5,
  TAV_PAD_LINK_REFUSED = -6
} TavPadLinkReturn;
/* The test is only on the sign: any negative code, including one added later, counts as failed.
   REFUSED (-6) fails and OK (0) succeeds. */
#define TAV_PAD_LINK_FAILED(ret) ((ret) < TAV_PAD_LINK_OK)
#define TAV_PAD_LINK_SUCCESSFUL(ret) ((ret) >= TAV_PAD_LINK_OK)

typedef enum {
  TAV_RANK_NONE = 0,
  TAV_RANK_MARGINAL = 64,
  TAV_RANK_SECONDARY = 128,
  TAV_RANK_PRIMARY = 256
} TavRank;

typedef enum {
  TAV_BUFFERING_STREAM = 0,
  TAV_BUFFERING_DOWNLOAD = 1,
  TAV_BUFFERING_TIMESHIFT = 2,
  TAV_BUFFERING_LIVE = 3
} TavBufferingMode;

/* Registered enum types, for properties and tav_util_set_object_arg. */
#define TAV_TYPE_STATE (tav_state_get_type ())
#define TAV_TYPE_STATE_CHANGE_RETURN (tav_state_change_return_get_type ())
#define TAV_TYPE_STATE_CHANGE (tav_state_change_get_type ())
#define TAV_TYPE_FLOW_RETURN (tav_flow_return_get_type ())
#define TAV_TYPE_FORMAT (tav_format_get_type ())
#define TAV_TYPE_PAD_DIRECTION (tav_pad_direction_get_type ())
#define TAV_TYPE_PAD_PRESENCE (tav_pad_presence_get_type ())
#define TAV_TYPE_RANK (tav_rank_get_type ())
#define TAV_TYPE_BUFFERING_MODE (tav_buffering_mode_get_type ())
/* Each returns the GType registered for one of the enums above. The TAV_TYPE_* macros call these
   on every use instead of caching the result. */
TAV_API GType tav_state_get_type (void);
TAV_API GType tav_state_change_return_get_type (void);
TAV_API GType tav_state_change_get_type (void);
TAV_API GType tav_flow_return_get_type (void);
TAV_API GType tav_format_get_type (void);
TAV_API GType tav_pad_direction_get_type (void);
TAV_API GType tav_pad_presence_get_type (void);
TAV_API GType tav_rank_get_type (void);
TAV_API GType tav_buffering_mode_get_type (void);

/* Static names ("PLAYING", "ASYNC", "PAUSED_TO_PLAYING", "eos", ...). */
TAV_API const gchar *tav_state_get_name (TavState state);
TAV_API const gchar *tav_state_change_return_get_name (TavStateChangeReturn state_ret);
TAV_API const gchar *tav_state_change_get_name (TavStateChange transition);
TAV_API const gchar *tav_flow_get_name (TavFlowReturn ret);
TAV_API const gchar *tav_format_get_name (TavFormat format);
TAV_API const gchar *tav_pad_link_get_name (TavPadLinkReturn ret);

/* Error domains of messages and GErrors. */
#define TAV_CORE_ERROR (tav_core_error_quark ())
#define TAV_LIBRARY_ERROR (tav_library_error_quark ())
#define TAV_RESOURCE_ERROR (tav_resource_error_quark ())
#define TAV_STREAM_ERROR (tav_stream_error_quark ())
/* Each returns the GQuark of one error domain, for use as the domain of a GError next to the
   matching code enum below. */
TAV_API GQuark tav_core_error_quark (void);
TAV_API GQuark tav_library_error_quark (void);
TAV_API GQuark tav_resource_error_quark (void);
TAV_API GQuark tav_stream_error_quark (void);

typedef enum {
  /* Codes count up from FAILED = 1, so 0 is never a valid code, and each later member is one more
     than the one before: DISABLED comes out as 14. Inserting a member in the middle renumbers
     every member after it. */
  TAV_CORE_ERROR_FAILED = 1,
  TAV_CORE_ERROR_TOO_LAZY,
  TAV_CORE_ERROR_NOT_IMPLEMENTED,
  TAV_CORE_ERROR_STATE_CHANGE,
  TAV_CORE_ERROR_PAD,
  TAV_CORE_ERROR_THREAD,
  TAV_CORE_ERROR_NEGOTIATION,
  TAV_CORE_ERROR_EVENT,
  TAV_CORE_ERROR_SEEK,
  TAV_CORE_ERROR_CAPS,
  TAV_CORE_ERROR_TAG,
  TAV_CORE_ERROR_MISSING_PLUGIN,
  TAV_CORE_ERROR_CLOCK,
  TAV_CORE_ERROR_DISABLED
} TavCoreError;

typedef enum {
  /* Counting from FAILED = 1, ENCODE comes out as 6. */
  TAV_LIBRARY_ERROR_FAILED = 1,
  TAV_LIBRARY_ERROR_TOO_LAZY,
  TAV_LIBRARY_ERROR_INIT,
  TAV_LIBRARY_ERROR_SHUTDOWN,
  TAV_LIBRARY_ERROR_SETTINGS,
  TAV_LIBRARY_ERROR_ENCODE
} TavLibraryError;

typedef enum {
  /* Counting from FAILED = 1, NOT_AUTHORIZED comes out as 15. */
  TAV_RESOURCE_ERROR_FAILED = 1,
  TAV_RESOURCE_ERROR_TOO_LAZY,
  TAV_RESOURCE_ERROR_NOT_FOUND,
  TAV_RESOURCE_ERROR_BUSY,
  TAV_RESOURCE_ERROR_OPEN_READ,
  TAV_RESOURCE_ERROR_OPEN_WRITE,
  TAV_RESOURCE_ERROR_OPEN_READ_WRITE,
  TAV_RESOURCE_ERROR_CLOSE,
  TAV_RESOURCE_ERROR_READ,
  TAV_RESOURCE_ERROR_WRITE,
  TAV_RESOURCE_ERROR_SEEK,
  TAV_RESOURCE_ERROR_SYNC,
  TAV_RESOURCE_ERROR_SETTINGS,
  TAV_RESOURCE_ERROR_NO_SPACE_LEFT,
  TAV_RESOURCE_ERROR_NOT_AUTHORIZED
} TavResourceError;

typedef enum {
  /* Counting from FAILED = 1, DECRYPT_NOKEY comes out as 13. */
  TAV_STREAM_ERROR_FAILED = 1,
  TAV_STREAM_ERROR_TOO_LAZY,
  TAV_STREAM_ERROR_NOT_IMPLEMENTED,
  TAV_STREAM_ERROR_TYPE_NOT_FOUND,
  TAV_STREAM_ERROR_WRONG_TYPE,
  TAV_STREAM_ERROR_CODEC_NOT_FOUND,
  TAV_STREAM_ERROR_DECODE,
  TAV_STREAM_ERROR_ENCODE,
  TAV_STREAM_ERROR_DEMUX,
  TAV_STREAM_ERROR_MUX,
  TAV_STREAM_ERROR_FORMAT,
  TAV_STREAM_ERROR_DECRYPT,
  TAV_STREAM_ERROR_DECRYPT_NOKEY
} TavStreamError;

G_END_DECLS
