// Registered enumerations, their names and the error domains.
#include "priv.h"

// Defines func as the lazily registered GType of an enum called TypeName. Each trailing argument
// is a { value, name, nick } entry, and the macro appends the zero entry GLib needs to end the
// table. g_once_init_enter and g_once_init_leave register the type exactly once, even when first
// calls race across threads, and every later call returns the cached id.
#define TAV_DEFINE_ENUM(func, TypeName, ...)                          \
  GType func (void)                                                  \
  {                                                                  \
    static gsize id = 0;                                             \
    static const GEnumValue values[] = { __VA_ARGS__, { 0, NULL, NULL } }; \
    if (g_once_init_enter (&id))                                     \
      g_once_init_leave (&id, g_enum_register_static (TypeName, values)); \
    return id;                                                       \
  }

// The names and nicks listed here are what the text reader matches for enum values. "paused" and
// "TAV_STATE_PAUSED" both give TAV_STATE_PAUSED, while unlisted text fails unless it is a
// registered number.
TAV_DEFINE_ENUM (tav_state_get_type, "TavState",
    { TAV_STATE_VOID_PENDING, "TAV_STATE_VOID_PENDING", "void-pending" },
    { TAV_STATE_NULL, "TAV_STATE_NULL", "null" },
    { TAV_STATE_READY, "TAV_STATE_READY", "ready" },
    { TAV_STATE_PAUSED, "TAV_STATE_PAUSED", "paused" },
    { TAV_STATE_PLAYING, "TAV_STATE_PLAYING", "playing" })

TAV_DEFINE_ENUM (tav_state_change_return_get_type, "TavStateChangeReturn",
    { TAV_STATE_CHANGE_FAILURE, "TAV_STATE_CHANGE_FAILURE", "failure" },
    { TAV_STATE_CHANGE_SUCCESS, "TAV_STATE_CHANGE_SUCCESS", "success" },
    { TAV_STATE_CHANGE_ASYNC, "TAV_STATE_CHANGE_ASYNC", "async" },
    { TAV_STATE_CHANGE_NO_PREROLL, "TAV_STATE_CHANGE_NO_PREROLL", "no-preroll" })

TAV_DEFINE_ENUM (tav_state_change_get_type, "TavStateChange",
    { TAV_STATE_CHANGE_NONE, "TAV_STATE_CHANGE_NONE", "none" },
    { TAV_STATE_CHANGE_NULL_TO_READY, "TAV_STATE_CHANGE_NULL_TO_READY", "null-to-ready" },
    { TAV_STATE_CHANGE_READY_TO_PAUSED, "TAV_STATE_CHANGE_READY_TO_PAUSED", "ready-to-paused" },
    { TAV_STATE_CHANGE_PAUSED_TO_PLAYING, "TAV_STATE_CHANGE_PAUSED_TO_PLAYING", "paused-to-playing" },
    { TAV_STATE_CHANGE_PLAYING_TO_PAUSED, "TAV_STATE_CHANGE_PLAYING_TO_PAUSED", "playing-to-paused" },
    { TAV_STATE_CHANGE_PAUSED_TO_READY, "TAV_STATE_CHANGE_PAUSED_TO_READY", "paused-to-ready" },
    { TAV_STATE_CHANGE_READY_TO_NULL, "TAV_STATE_CHANGE_READY_TO_NULL", "ready-to-null" },
    { TAV_STATE_CHANGE_NULL_TO_NULL, "TAV_STATE_CHANGE_NULL_TO_NULL", "null-to-null" },
    { TAV_STATE_CHANGE_READY_TO_READY, "TAV_STATE_CHANGE_READY_TO_READY", "ready-to-ready" },
    { TAV_STATE_CHANGE_PAUSED_TO_PAUSED, "TAV_STATE_CHANGE_PAUSED_TO_PAUSED", "paused-to-paused" },
    { TAV_STATE_CHANGE_PLAYING_TO_PLAYING, "TAV_STATE_CHANGE_PLAYING_TO_PLAYING", "playing-to-playing" })

TAV_DEFINE_ENUM (tav_flow_return_get_type, "TavFlowReturn",
    { TAV_FLOW_CUSTOM_SUCCESS, "TAV_FLOW_CUSTOM_SUCCESS", "custom-success" },
    { TAV_FLOW_OK, "TAV_FLOW_OK", "ok" },
    { TAV_FLOW_NOT_LINKED, "TAV_FLOW_NOT_LINKED", "not-linked" },
    { TAV_FLOW_FLUSHING, "TAV_FLOW_FLUSHING", "flushing" },
    { TAV_FLOW_EOS, "TAV_FLOW_EOS", "eos" },
    { TAV_FLOW_NOT_NEGOTIATED, "TAV_FLOW_NOT_NEGOTIATED", "not-negotiated" },
    { TAV_FLOW_ERROR, "TAV_FLOW_ERROR", "error" },
    { TAV_FLOW_NOT_SUPPORTED, "TAV_FLOW_NOT_SUPPORTED", "not-supported" },
    { TAV_FLOW_CUSTOM_ERROR, "TAV_FLOW_CUSTOM_ERROR", "custom-error" })

TAV_DEFINE_ENUM (tav_format_get_type, "TavFormat",
    { TAV_FORMAT_UNDEFINED, "TAV_FORMAT_UNDEFINED", "undefined" },
    { TAV_FORMAT_DEFAULT, "TAV_FORMAT_DEFAULT", "default" },
    { TAV_FORMAT_BYTES, "TAV_FORMAT_BYTES", "bytes" },
    { TAV_FORMAT_TIME, "TAV_FORMAT_TIME", "time" },
    { TAV_FORMAT_BUFFERS, "TAV_FORMAT_BUFFERS", "buffers" },
    { TAV_FORMAT_PERCENT, "TAV_FORMAT_PERCENT", "percent" })

TAV_DEFINE_ENUM (tav_pad_direction_get_type, "TavPadDirection",
    { TAV_PAD_UNKNOWN, "TAV_PAD_UNKNOWN", "unknown" },
    { TAV_PAD_SRC, "TAV_PAD_SRC", "src" },
    { TAV_PAD_SINK, "TAV_PAD_SINK", "sink" })

TAV_DEFINE_ENUM (tav_pad_presence_get_type, "TavPadPresence",
    { TAV_PAD_ALWAYS, "TAV_PAD_ALWAYS", "always" },
    { TAV_PAD_SOMETIMES, "TAV_PAD_SOMETIMES", "sometimes" },
    { TAV_PAD_REQUEST, "TAV_PAD_REQUEST", "request" })

TAV_DEFINE_ENUM (tav_rank_get_type, "TavRank",
    { TAV_RANK_NONE, "TAV_RANK_NONE", "none" },
    { TAV_RANK_MARGINAL, "TAV_RANK_MARGINAL", "marginal" },
    { TAV_RANK_SECONDARY, "TAV_RANK_SECONDARY", "secondary" },
    { TAV_RANK_PRIMARY, "TAV_RANK_PRIMARY", "primary" })

TAV_DEFINE_ENUM (tav_buffering_mode_get_type, "TavBufferingMode",
    { TAV_BUFFERING_STREAM, "TAV_BUFFERING_STREAM", "stream" },
    { TAV_BUFFERING_DOWNLOAD, "TAV_BUFFERING_DOWNLOAD", "download" },
    { TAV_BUFFERING_TIMESHIFT, "TAV_BUFFERING_TIMESHIFT", "timeshift" },
    { TAV_BUFFERING_LIVE, "TAV_BUFFERING_LIVE", "live" })

TAV_DEFINE_ENUM (tav_debug_level_get_type, "TavDebugLevel",
    { TAV_LEVEL_NONE, "TAV_LEVEL_NONE", "none" },
    { TAV_LEVEL_ERROR, "TAV_LEVEL_ERROR", "error" },
    { TAV_LEVEL_WARNING, "TAV_LEVEL_WARNING", "warning" },
    { TAV_LEVEL_FIXME, "TAV_LEVEL_FIXME", "fixme" },
    { TAV_LEVEL_INFO, "TAV_LEVEL_INFO", "info" },
    { TAV_LEVEL_DEBUG, "TAV_LEVEL_DEBUG", "debug" },
    { TAV_LEVEL_LOG, "TAV_LEVEL_LOG", "log" },
    { TAV_LEVEL_TRACE, "TAV_LEVEL_TRACE", "trace" },
    { TAV_LEVEL_MEMDUMP, "TAV_LEVEL_MEMDUMP", "memdump" })

GType tav_debug_graph_details_get_type (void)
{
  // Uses the same once-only registration as TAV_DEFINE_ENUM, but the values are registered as
  // flags so they can be combined.
  static gsize id = 0;
  // The table is static because g_flags_register_static keeps a pointer to it rather than a copy.
  // The all-zero entry ends the table and must stay last.
  static const GFlagsValue values[] = {
    { TAV_DEBUG_GRAPH_SHOW_MEDIA_TYPE, "TAV_DEBUG_GRAPH_SHOW_MEDIA_TYPE", "media-type" },
    { TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS, "TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS", "caps-details" },
    { TAV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS, "TAV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS", "non-default-params" },
    { TAV_DEBUG_GRAPH_SHOW_STATES, "TAV_DEBUG_GRAPH_SHOW_STATES", "states" },
    { TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS, "TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS", "full-params" },
    { 0, NULL, NULL } };
  // Only the first caller registers; the others wait inside g_once_init_enter until id is set.
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_flags_register_static ("TavDebugGraphDetails", values));
  return id;
}

// Message types are registered as flags, so one value can hold a set of them; the text reader
// accepts a set written as "eos|error" or "eos+error".
GType tav_message_type_get_type (void)
{
  static gsize id = 0;
  static const GFlagsValue values[] = {
    { TAV_MESSAGE_EOS, "TAV_MESSAGE_EOS", "eos" },
    { TAV_MESSAGE_ERROR, "TAV_MESSAGE_ERROR", "error" },
    { TAV_MESSAGE_WARNING, "TAV_MESSAGE_WARNING", "warning" },
    { TAV_MESSAGE_INFO, "TAV_MESSAGE_INFO", "info" },
    { TAV_MESSAGE_TAG, "TAV_MESSAGE_TAG", "tag" },
    { TAV_MESSAGE_BUFFERING, "TAV_MESSAGE_BUFFERING", "buffering" },
    { TAV_MESSAGE_STATE_CHANGED, "TAV_MESSAGE_STATE_CHANGED", "state-changed" },
    { TAV_MESSAGE_STATE_DIRTY, "TAV_MESSAGE_STATE_DIRTY", "state-dirty" },
    { TAV_MESSAGE_STEP_DONE, "TAV_MESSAGE_STEP_DONE", "step-done" },
    { TAV_MESSAGE_CLOCK_PROVIDE, "TAV_MESSAGE_CLOCK_PROVIDE", "clock-provide" },
    { TAV_MESSAGE_CLOCK_LOST, "TAV_MESSAGE_CLOCK_LOST", "clock-lost" },
    { TAV_MESSAGE_NEW_CLOCK, "TAV_MESSAGE_NEW_CLOCK", "new-clock" },
    { TAV_MESSAGE_STRUCTURE_CHANGE, "TAV_MESSAGE_STRUCTURE_CHANGE", "structure-change" },
    { TAV_MESSAGE_STREAM_STATUS, "TAV_MESSAGE_STREAM_STATUS", "stream-status" },
    { TAV_MESSAGE_APPLICATION, "TAV_MESSAGE_APPLICATION", "application" },
    { TAV_MESSAGE_ELEMENT, "TAV_MESSAGE_ELEMENT", "element" },
    { TAV_MESSAGE_SEGMENT_START, "TAV_MESSAGE_SEGMENT_START", "segment-start" },
    { TAV_MESSAGE_SEGMENT_DONE, "TAV_MESSAGE_SEGMENT_DONE", "segment-done" },
    { TAV_MESSAGE_DURATION_CHANGED, "TAV_MESSAGE_DURATION_CHANGED", "duration-changed" },
    { TAV_MESSAGE_LATENCY, "TAV_MESSAGE_LATENCY", "latency" },
    { TAV_MESSAGE_ASYNC_START, "TAV_MESSAGE_ASYNC_START", "async-start" },
    { TAV_MESSAGE_ASYNC_DONE, "TAV_MESSAGE_ASYNC_DONE", "async-done" },
    { TAV_MESSAGE_REQUEST_STATE, "TAV_MESSAGE_REQUEST_STATE", "request-state" },
    { TAV_MESSAGE_STEP_START, "TAV_MESSAGE_STEP_START", "step-start" },
    { TAV_MESSAGE_QOS, "TAV_MESSAGE_QOS", "qos" },
    { TAV_MESSAGE_PROGRESS, "TAV_MESSAGE_PROGRESS", "progress" },
    { TAV_MESSAGE_TOC, "TAV_MESSAGE_TOC", "toc" },
    { TAV_MESSAGE_RESET_TIME, "TAV_MESSAGE_RESET_TIME", "reset-time" },
    { TAV_MESSAGE_STREAM_START, "TAV_MESSAGE_STREAM_START", "stream-start" },
    { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_flags_register_static ("TavMessageType", values));
  return id;
}

// Upper-case state names for log output. Any value outside the five states returns "UNKNOWN!"
// rather than NULL, so the result can always be printed.
const gchar *tav_state_get_name (TavState state)
{
  switch (state) {
    case TAV_STATE_VOID_PENDING: return "VOID_PENDING";
    case TAV_STATE_NULL: return "NULL";
    case TAV_STATE_READY: return "READY";
    case TAV_STATE_PAUSED: return "PAUSED";
    case TAV_STATE_PLAYING: return "PLAYING";
  }
  return "UNKNOWN!";
}

// NO_PREROLL is written with a space here, unlike the registered nick "no-preroll". Unlisted
// values give "UNKNOWN!".
const gchar *tav_state_change_return_get_name (TavStateChangeReturn state_ret)
{
  switch (state_ret) {
    case TAV_STATE_CHANGE_FAILURE: return "FAILURE";
    case TAV_STATE_CHANGE_SUCCESS: return "SUCCESS";
    case TAV_STATE_CHANGE_ASYNC: return "ASYNC";
    case TAV_STATE_CHANGE_NO_PREROLL: return "NO PREROLL";
  }
  return "UNKNOWN!";
}

// Transitions not listed here return "Unknown state return", a different fallback text from the
// two functions above.
const gchar *tav_state_change_get_name (TavStateChange transition)
{
  switch (transition) {
    case TAV_STATE_CHANGE_NONE: return "NONE";
    case TAV_STATE_CHANGE_NULL_TO_READY: return "NULL_TO_READY";
    case TAV_STATE_CHANGE_READY_TO_PAUSED: return "READY_TO_PAUSED";
    case TAV_STATE_CHANGE_PAUSED_TO_PLAYING: return "PAUSED_TO_PLAYING";
    case TAV_STATE_CHANGE_PLAYING_TO_PAUSED: return "PLAYING_TO_PAUSED";
    case TAV_STATE_CHANGE_PAUSED_TO_READY: return "PAUSED_TO_READY";
    case TAV_STATE_CHANGE_READY_TO_NULL: return "READY_TO_NULL";
    case TAV_STATE_CHANGE_NULL_TO_NULL: return "NULL_TO_NULL";
    case TAV_STATE_CHANGE_READY_TO_READY: return "READY_TO_READY";
    case TAV_STATE_CHANGE_PAUSED_TO_PAUSED: return "PAUSED_TO_PAUSED";
    case TAV_STATE_CHANGE_PLAYING_TO_PLAYING: return "PLAYING_TO_PLAYING";
  }
  return "Unknown state return";
}

// Looks ret up in the registered enum, so the result is the nick, such as "not-linked".
// g_type_class_peek_static returns NULL until the class exists, and g_type_class_ref then creates
// it. The ?: form with an empty middle operand is a GNU extension that evaluates the peek only
// once.
const gchar *tav_flow_get_name (TavFlowReturn ret)
{
  GEnumValue *v = g_enum_get_value ((GEnumClass *) g_type_class_peek_static (TAV_TYPE_FLOW_RETURN) ?:
      (GEnumClass *) g_type_class_ref (TAV_TYPE_FLOW_RETURN), ret);
  // Values the enum does not list fall back by sign: positive gives "custom-success", and zero or
  // negative gives "custom-error".
  return v ? v->value_nick : (ret > 0 ? "custom-success" : "custom-error");
}

// Unlike the other name functions here, an unknown format returns NULL, so callers must check the
// result before printing it.
const gchar *tav_format_get_name (TavFormat format)
{
  switch (format) {
    case TAV_FORMAT_UNDEFINED: return "undefined";
    case TAV_FORMAT_DEFAULT: return "default";
    case TAV_FORMAT_BYTES: return "bytes";
    case TAV_FORMAT_TIME: return "time";
    case TAV_FORMAT_BUFFERS: return "buffers";
    case TAV_FORMAT_PERCENT: return "percent";
  }
  return NULL;
}

// Returns readable phrases rather than identifiers; any unlisted result gives "unknown".
const gchar *tav_pad_link_get_name (TavPadLinkReturn ret)
{
  switch (ret) {
    case TAV_PAD_LINK_OK: return "ok";
    case TAV_PAD_LINK_WRONG_HIERARCHY: return "wrong hierarchy";
    case TAV_PAD_LINK_WAS_LINKED: return "was linked";
    case TAV_PAD_LINK_WRONG_DIRECTION: return "wrong direction";
    case TAV_PAD_LINK_NOFORMAT: return "no common format";
    case TAV_PAD_LINK_NOSCHED: return "incompatible scheduling";
    case TAV_PAD_LINK_REFUSED: return "refused";
  }
  return "unknown";
}

// Each error domain is a quark interned from a static string. Repeated calls return the same
// GQuark, and the string itself is never copied.
GQuark tav_core_error_quark (void) { return g_quark_from_static_string ("tav-core-error-quark"); }
GQuark tav_library_error_quark (void) { return g_quark_from_static_string ("tav-library-error-quark"); }
GQuark tav_resource_error_quark (void) { return g_quark_from_static_string ("tav-resource-error-quark"); }
GQuark tav_stream_error_quark (void) { return g_quark_from_static_string ("tav-stream-error-quark"); }
GQuark tav_uri_error_quark (void) { return g_quark_from_static_string ("tav-uri-error-quark"); }
GQuark tav_parse_error_quark (void) { return g_quark_from_static_string ("tav-parse-error-quark"); }
GQuark tav_plugin_error_quark (void) { return g_quark_from_static_string ("tav-plugin-error-quark"); }
