/* TavAppSink ("appsink"): a sink from which the application takes samples.
 *
 * Each rendered buffer becomes a TavSample (buffer, caps, segment) in a
 * queue; tav_app_sink_pull_sample () waits for the next one and
 * tav_app_sink_try_pull_sample () waits at most a time-out. With
 * "max-buffers" set the queue blocks the streaming thread when full, or with
 * "drop" discards the oldest sample. "new-sample", "new-preroll" and "eos"
 * are emitted when "emit-signals" is on (off by default); callbacks always
 * run. The end of stream is posted on the bus once the application took
 * every sample, unless "wait-on-eos" is off. "sync" (from the base sink)
 * paces samples by the clock.
 *
 * Properties: "caps", "emit-signals" (FALSE), "max-buffers" (0 = no limit),
 * "drop" (FALSE), "wait-on-eos" (TRUE), read-only "eos", and "sync".
 * Signals: "new-sample" (→ flow), "new-preroll" (→ flow), "eos"; actions
 * "pull-sample", "pull-preroll", "try-pull-sample" (timeout),
 * "try-pull-preroll" (timeout), each returning a TavSample or NULL. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_APP_SINK (tav_app_sink_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAppSink, tav_app_sink, TAV, APP_SINK, TavBaseSink)

/* Run in the streaming thread. new_sample and new_preroll return a flow
 * result: anything but TAV_FLOW_OK stops the stream. */
typedef struct {
  void (*eos) (TavAppSink *appsink, gpointer user_data);
  TavFlowReturn (*new_preroll) (TavAppSink *appsink, gpointer user_data);
  TavFlowReturn (*new_sample) (TavAppSink *appsink, gpointer user_data);
  gpointer _tav_reserved[4];
} TavAppSinkCallbacks;

TAV_API void tav_app_sink_set_callbacks (TavAppSink *appsink, const TavAppSinkCallbacks *callbacks, gpointer user_data,
    GDestroyNotify notify);

/* Does not take @caps; NULL accepts anything. */
TAV_API void tav_app_sink_set_caps (TavAppSink *appsink, const TavCaps *caps);
/* New reference, or NULL. */
TAV_API TavCaps *tav_app_sink_get_caps (TavAppSink *appsink);
TAV_API void tav_app_sink_set_emit_signals (TavAppSink *appsink, gboolean emit);
TAV_API gboolean tav_app_sink_get_emit_signals (TavAppSink *appsink);
TAV_API void tav_app_sink_set_max_buffers (TavAppSink *appsink, guint max);
TAV_API guint tav_app_sink_get_max_buffers (TavAppSink *appsink);
TAV_API void tav_app_sink_set_drop (TavAppSink *appsink, gboolean drop);
TAV_API gboolean tav_app_sink_get_drop (TavAppSink *appsink);
TAV_API void tav_app_sink_set_wait_on_eos (TavAppSink *appsink, gboolean wait);
TAV_API gboolean tav_app_sink_get_wait_on_eos (TavAppSink *appsink);
/* TRUE once the end of stream arrived and every sample was taken. */
TAV_API gboolean tav_app_sink_is_eos (TavAppSink *appsink);

/* The next sample, waiting for it: the caller releases it. NULL at the end
 * of stream, or when the sink stops or flushes. */
TAV_API TavSample *tav_app_sink_pull_sample (TavAppSink *appsink);
/* As tav_app_sink_pull_sample, waiting at most @timeout (0: not at all,
 * TAV_CLOCK_TIME_NONE: without limit). */
TAV_API TavSample *tav_app_sink_try_pull_sample (TavAppSink *appsink, TavClockTime timeout);
/* The sample the sink prerolled on, once per preroll. */
TAV_API TavSample *tav_app_sink_pull_preroll (TavAppSink *appsink);
TAV_API TavSample *tav_app_sink_try_pull_preroll (TavAppSink *appsink, TavClockTime timeout);

G_END_DECLS
