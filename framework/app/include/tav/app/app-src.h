/* TavAppSrc ("appsrc"): a source whose buffers the application pushes.
 *
 * Buffers wait in a queue until the streaming thread sends them on. When the
 * queue holds "max-bytes" or more, "enough-data" is emitted and a further
 * push blocks until there is room ("block"), drops the new or the oldest
 * buffer ("leaky-type"), or simply queues. "need-data" is emitted when the
 * streaming thread finds the queue empty; "seek-data" when the pipeline
 * seeks a seekable stream. Caps, time or byte format and live mode are
 * properties; the signals can be switched off ("emit-signals") in favour of
 * callbacks, which cost less per buffer.
 *
 * Properties: "caps", "format" (TavFormat, bytes), "size" (bytes, -1),
 * "stream-type" (stream | seekable | random-access), "is-live",
 * "min-latency"/"max-latency" (ns, -1), "max-bytes" (200000), "block",
 * "leaky-type" (none | upstream | downstream), "emit-signals" (TRUE),
 * read-only "current-level-bytes" and "current-level-buffers".
 * Signals: "need-data" (guint length), "enough-data", "seek-data"
 * (guint64 offset → gboolean); actions "push-buffer" (TavBuffer → flow),
 * "push-sample" (TavSample → flow) and "end-of-stream" (→ flow). */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_APP_SRC (tav_app_src_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAppSrc, tav_app_src, TAV, APP_SRC, TavBaseSrc)

typedef enum {
  TAV_APP_STREAM_TYPE_STREAM = 0,
  TAV_APP_STREAM_TYPE_SEEKABLE = 1,
  TAV_APP_STREAM_TYPE_RANDOM_ACCESS = 2
} TavAppStreamType;
#define TAV_TYPE_APP_STREAM_TYPE (tav_app_stream_type_get_type ())
TAV_API GType tav_app_stream_type_get_type (void);

typedef enum {
  TAV_APP_LEAKY_TYPE_NONE = 0,
  /* Drop the buffer being pushed. */
  TAV_APP_LEAKY_TYPE_UPSTREAM = 1,
  /* Drop the oldest queued buffer. */
  TAV_APP_LEAKY_TYPE_DOWNSTREAM = 2
} TavAppLeakyType;
#define TAV_TYPE_APP_LEAKY_TYPE (tav_app_leaky_type_get_type ())
TAV_API GType tav_app_leaky_type_get_type (void);

/* Called instead of the signals of the same names (which still run when
 * "emit-signals" is on); from the streaming thread, except enough_data,
 * which runs in the pushing thread. */
typedef struct {
  void (*need_data) (TavAppSrc *src, guint length, gpointer user_data);
  void (*enough_data) (TavAppSrc *src, gpointer user_data);
  gboolean (*seek_data) (TavAppSrc *src, guint64 offset, gpointer user_data);
  gpointer _tav_reserved[4];
} TavAppSrcCallbacks;

/* Copies @callbacks; @notify releases @user_data when they are replaced or
 * the source is finalized. */
TAV_API void tav_app_src_set_callbacks (TavAppSrc *appsrc, const TavAppSrcCallbacks *callbacks, gpointer user_data,
    GDestroyNotify notify);

/* Does not take @caps. Caps set while streaming apply to the buffers
 * pushed after them. */
TAV_API void tav_app_src_set_caps (TavAppSrc *appsrc, const TavCaps *caps);
/* New reference, or NULL. */
TAV_API TavCaps *tav_app_src_get_caps (TavAppSrc *appsrc);
TAV_API void tav_app_src_set_size (TavAppSrc *appsrc, gint64 size);
TAV_API gint64 tav_app_src_get_size (TavAppSrc *appsrc);
TAV_API void tav_app_src_set_stream_type (TavAppSrc *appsrc, TavAppStreamType type);
TAV_API TavAppStreamType tav_app_src_get_stream_type (TavAppSrc *appsrc);
TAV_API void tav_app_src_set_max_bytes (TavAppSrc *appsrc, guint64 max);
TAV_API guint64 tav_app_src_get_max_bytes (TavAppSrc *appsrc);
TAV_API guint64 tav_app_src_get_current_level_bytes (TavAppSrc *appsrc);
TAV_API void tav_app_src_set_latency (TavAppSrc *appsrc, guint64 min, guint64 max);
TAV_API void tav_app_src_get_latency (TavAppSrc *appsrc, guint64 *min, guint64 *max);
TAV_API void tav_app_src_set_emit_signals (TavAppSrc *appsrc, gboolean emit);
TAV_API gboolean tav_app_src_get_emit_signals (TavAppSrc *appsrc);

/* Takes @buffer. TAV_FLOW_OK when it was queued (or dropped by a leaky
 * queue), TAV_FLOW_FLUSHING while the source flushes or when a blocked push
 * was woken by a flush or a stop, TAV_FLOW_EOS after the end of stream. */
TAV_API TavFlowReturn tav_app_src_push_buffer (TavAppSrc *appsrc, TavBuffer *buffer);
/* Does not take @sample: queues its buffer, and its caps when they differ
 * from the current ones. */
TAV_API TavFlowReturn tav_app_src_push_sample (TavAppSrc *appsrc, TavSample *sample);
/* Queues the end of stream: it goes out after the buffers queued before it. */
TAV_API TavFlowReturn tav_app_src_end_of_stream (TavAppSrc *appsrc);

G_END_DECLS
