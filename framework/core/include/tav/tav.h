/* Tavaro core library (tavaro-1.0): the public C API.
 *
 * How the pieces fit. Everything is a TavObject (reference-counted, named,
 * with a parent and a path string) or a TavMiniObject (buffers, events,
 * queries, messages and caps: light, reference-counted, copy-on-write).
 * A TavElement owns TavPads; linking a source pad to a sink pad lets buffers
 * (tav_pad_push) and events flow downstream and queries either way. A TavBin
 * holds elements and a TavPipeline is the top-level bin with a TavBus and a
 * TavClock. tav_element_set_state () walks a pipeline through NULL, READY,
 * PAUSED and PLAYING; sources start a streaming thread each, a queue starts
 * another, and sinks preroll on their first buffer (so going to PAUSED is
 * asynchronous) and synchronise to the clock when "sync" is set. Elements
 * report through messages that travel up to the pipeline's bus; the
 * application pops them or lets a signal watch emit them on its GLib main
 * loop. Element factories live in the TavRegistry: the built-in elements,
 * those of tav_plugin_register_static () and those of plug-in modules that
 * tav_init () loads from TAV_PLUGIN_PATH. tav_parse_launch () builds a
 * pipeline from text. TavCaps and TavStructure describe media types and
 * carry a text form that round-trips. The debug log (TAV_DEBUG) and the DOT
 * graph dumps (TAV_DEBUG_DUMP_DOT_DIR, and on request of a tav-dots-viewer
 * named by TAV_DOTS_VIEWER_URL) show what a pipeline does.
 *
 * Built-in elements and their properties (beyond "name"):
 *   pipeline, bin       containers; pipeline: "auto-flush-bus", "latency", "delay"
 *   fakesrc             "num-buffers" (-1 = unlimited), "is-live", "buffer-size" (bytes),
 *                       "buffer-duration" (ns; timestamps buffers when > 0),
 *                       "signal-handoffs" + signal "handoff" (element, buffer, pad),
 *                       test controls below
 *   fakesink            "sync" (FALSE), "async" (TRUE), "num-buffers" (end after N),
 *                       "signal-handoffs" + signals "handoff" and "preroll-handoff",
 *                       test controls below
 *   identity            "sleep-time" (µs per buffer), "signal-handoffs" + "handoff",
 *                       test controls below
 *   queue               "max-size-buffers" (200), "max-size-bytes" (10 MiB),
 *                       "max-size-time" (1 s), "leaky" (no|upstream|downstream),
 *                       read-only "current-level-buffers", "-bytes", "-time"
 *   tee                 request pads "src_%u"; "allow-not-linked", read-only "num-src-pads"
 *   capsfilter          "caps"
 *   videotestsrc        "pattern" (smpte|snow|black|white|red|green|blue|checkers),
 *                       "num-buffers", "is-live"; video/x-raw RGBA, GRAY8 (320x240 @ 30/1)
 *   audiotestsrc        "wave" (sine|square|saw|triangle|silence|white-noise), "freq",
 *                       "volume", "samplesperbuffer", "num-buffers", "is-live";
 *                       audio/x-raw S16LE interleaved (44100 Hz, 1 channel)
 *   filesrc, filesink   "location"; filesrc also "blocksize"; URI handlers for file://
 * Test controls on fakesrc, identity and fakesink:
 *   "error-after" N     after N buffers passed, posts an error and fails the flow (-1 = never)
 *   "warning-after" N   after N buffers passed, posts a warning once (-1 = never)
 *   "fail-state-change" the step (e.g. "ready-to-paused") that fails with an error message
 * and on fakesrc:
 *   "buffering-steps" N posts buffering messages 0 %, ..., 100 % in N steps before the
 *                       first buffer (mode live when "is-live")
 *   "latency" ns        reported in latency queries; a latency message is posted when
 *                       the source starts playing
 */
#pragma once

#include <tav/tavconfig.h>
#include <tav/tavtypes.h>
#include <tav/tavobject.h>
#include <tav/tavminiobject.h>
#include <tav/tavvalue.h>
#include <tav/tavcaps.h>
#include <tav/tavbuffer.h>
#include <tav/tavevent.h>
#include <tav/tavtag.h>
#include <tav/tavquery.h>
#include <tav/tavsample.h>
#include <tav/tavmessage.h>
#include <tav/tavclock.h>
#include <tav/tavbus.h>
#include <tav/tavpad.h>
#include <tav/tavelement.h>
#include <tav/tavbin.h>
#include <tav/tavbasesrc.h>
#include <tav/tavplugin.h>
#include <tav/tavparse.h>
#include <tav/tavdebug.h>
#include <tav/tavutils.h>

G_BEGIN_DECLS

/* Initialises the core (types, built-in elements, plug-ins from the search
 * path, debug settings) and removes the core's options (--tav-debug,
 * --tav-debug-level, --tav-debug-no-color, --tav-plugin-path, --tav-version)
 * from the argument vector. Both arguments may be NULL. Safe to call again. */
TAV_API void tav_init (int *argc, char **argv[]);
/* As tav_init; FALSE with @error set when the options cannot be read. */
TAV_API gboolean tav_init_check (int *argc, char **argv[], GError **error);
/* The core's options for a GOptionContext; parsing the context initialises
 * the core as tav_init would. The context takes the group. */
TAV_API GOptionGroup *tav_init_get_option_group (void);
TAV_API gboolean tav_is_initialized (void);
/* Releases what the core holds (plug-ins, registry, threads). The core
 * cannot be used again afterwards. */
TAV_API void tav_deinit (void);

TAV_API void tav_version (guint *major, guint *minor, guint *micro, guint *nano);
/* "Tavaro 1.27.2"; the caller frees it. */
TAV_API gchar *tav_version_string (void);

G_END_DECLS
