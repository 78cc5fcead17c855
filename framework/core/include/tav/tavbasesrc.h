/* TavBaseSrc: base class of source elements. It owns the source pad's
 * streaming thread, which calls create () in a loop and pushes the result,
 * sends stream-start, caps and segment first and end of stream last (after
 * num-buffers buffers or when create () returns TAV_FLOW_EOS). A live source
 * answers NO_PREROLL when going to PAUSED and produces only while PLAYING. */
#pragma once

#include <tav/tavelement.h>

G_BEGIN_DECLS

#define TAV_TYPE_BASE_SRC (tav_base_src_get_type ())
TAV_API TAV_DECLARE_CLASS (TavBaseSrc, tav_base_src, TAV, BASE_SRC, TavElement)

struct _TavBaseSrc {
  TavElement element;
  /*< public >*/
  TavPad *srcpad;
  TavSegment segment;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavBaseSrcClass {
  TavElementClass parent_class;

  /* Caps the source can produce (default: the pad template's). */
  TavCaps *(*get_caps) (TavBaseSrc *src, TavCaps *filter);
  /* Takes @caps and returns fixed caps (default: tav_caps_fixate). */
  TavCaps *(*fixate) (TavBaseSrc *src, TavCaps *caps);
  gboolean (*set_caps) (TavBaseSrc *src, TavCaps *caps);
  gboolean (*start) (TavBaseSrc *src);
  gboolean (*stop) (TavBaseSrc *src);
  gboolean (*get_size) (TavBaseSrc *src, guint64 *size);
  gboolean (*is_seekable) (TavBaseSrc *src);
  /* Unblocks a create () that waits (going to PAUSED/READY). */
  gboolean (*unlock) (TavBaseSrc *src);
  gboolean (*unlock_stop) (TavBaseSrc *src);
  gboolean (*query) (TavBaseSrc *src, TavQuery *query);
  gboolean (*event) (TavBaseSrc *src, TavEvent *event);
  /* Produces the next buffer in *buf. */
  TavFlowReturn (*create) (TavBaseSrc *src, guint64 offset, guint size, TavBuffer **buf);
  /* Timestamps for live pacing: when to hand @buffer on, in running time. */
  void (*get_times) (TavBaseSrc *src, TavBuffer *buffer, TavClockTime *start, TavClockTime *end);
  /* Moves the source to @segment->start (TAV_FORMAT_TIME); FALSE when it cannot seek. */
  gboolean (*do_seek) (TavBaseSrc *src, TavSegment *segment);

  gpointer _tav_reserved[7];
};

#define TAV_BASE_SRC_PAD(obj) (TAV_BASE_SRC_CAST (obj)->srcpad)
#define TAV_BASE_SRC_CAST(obj) ((TavBaseSrc *) (obj))

TAV_API void tav_base_src_set_live (TavBaseSrc *src, gboolean live);
TAV_API gboolean tav_base_src_is_live (TavBaseSrc *src);
TAV_API void tav_base_src_set_format (TavBaseSrc *src, TavFormat format);
TAV_API void tav_base_src_set_blocksize (TavBaseSrc *src, guint blocksize);
TAV_API guint tav_base_src_get_blocksize (TavBaseSrc *src);
TAV_API void tav_base_src_set_do_timestamp (TavBaseSrc *src, gboolean timestamp);
/* Sends a caps event downstream; does not take @caps. */
TAV_API gboolean tav_base_src_set_caps (TavBaseSrc *src, TavCaps *caps);
/* For live sources in create (): blocks while PAUSED; TAV_FLOW_FLUSHING when stopping. */
TAV_API TavFlowReturn tav_base_src_wait_playing (TavBaseSrc *src);
/* Posts a buffering message with @percent and the source's mode (live when live). */
TAV_API void tav_base_src_post_buffering (TavBaseSrc *src, gint percent);

/* ---- Sink ---- */

/* TavBaseSink: base class of sink elements. Prerolls on the first buffer
 * (completing the asynchronous step to PAUSED), waits on the pipeline clock
 * for each buffer's running time when "sync" is on, and posts end of stream
 * when it is PLAYING and received it. */
#define TAV_TYPE_BASE_SINK (tav_base_sink_get_type ())
TAV_API TAV_DECLARE_CLASS (TavBaseSink, tav_base_sink, TAV, BASE_SINK, TavElement)

struct _TavBaseSink {
  TavElement element;
  /*< public >*/
  TavPad *sinkpad;
  TavSegment segment;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavBaseSinkClass {
  TavElementClass parent_class;

  TavCaps *(*get_caps) (TavBaseSink *sink, TavCaps *filter);
  gboolean (*set_caps) (TavBaseSink *sink, TavCaps *caps);
  gboolean (*start) (TavBaseSink *sink);
  gboolean (*stop) (TavBaseSink *sink);
  gboolean (*unlock) (TavBaseSink *sink);
  gboolean (*unlock_stop) (TavBaseSink *sink);
  gboolean (*query) (TavBaseSink *sink, TavQuery *query);
  /* Serialized events; chain up to keep the default handling. */
  gboolean (*event) (TavBaseSink *sink, TavEvent *event);
  /* Called with the first buffer in PAUSED. */
  TavFlowReturn (*preroll) (TavBaseSink *sink, TavBuffer *buffer);
  /* Called for each buffer when it is due. */
  TavFlowReturn (*render) (TavBaseSink *sink, TavBuffer *buffer);

  gpointer _tav_reserved[8];
};

#define TAV_BASE_SINK_PAD(obj) (TAV_BASE_SINK_CAST (obj)->sinkpad)
#define TAV_BASE_SINK_CAST(obj) ((TavBaseSink *) (obj))

TAV_API void tav_base_sink_set_sync (TavBaseSink *sink, gboolean sync);
TAV_API gboolean tav_base_sink_get_sync (TavBaseSink *sink);
TAV_API void tav_base_sink_set_async_enabled (TavBaseSink *sink, gboolean enabled);
TAV_API gboolean tav_base_sink_is_async_enabled (TavBaseSink *sink);
TAV_API void tav_base_sink_set_latency (TavBaseSink *sink, TavClockTime latency);
TAV_API TavClockTime tav_base_sink_get_latency (TavBaseSink *sink);
/* New reference to the last rendered buffer, or NULL. */
TAV_API TavBuffer *tav_base_sink_get_last_buffer (TavBaseSink *sink);

G_END_DECLS
