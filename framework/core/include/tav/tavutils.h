/* Small helpers: property setting from text, URIs, scaling, time. */
#pragma once

#include <tav/tavconfig.h>

G_BEGIN_DECLS

/* Sets property @name of @object from its text form: numbers, booleans
 * ("true"/"false"/"yes"/"no"/"1"/"0"), enums by name, nick or number, flags
 * joined with '+' (or '|'), strings, caps, structures and fractions ("30/1").
 * Unknown properties and unreadable text are logged and leave it unchanged. */
TAV_API void tav_util_set_object_arg (GObject *object, const gchar *name, const gchar *value);
/* @value initialised to the target type; TRUE when the text could be read.
 * Element-typed values are made from a description ("fakesink sync=false"). */
TAV_API gboolean tav_util_set_value_from_string (GValue *value, const gchar *value_str);

TAV_API guint64 tav_util_uint64_scale (guint64 val, guint64 num, guint64 denom);
TAV_API guint64 tav_util_uint64_scale_int (guint64 val, gint num, gint denom);
TAV_API guint64 tav_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom);
TAV_API gint tav_util_greatest_common_divisor (gint a, gint b);
/* Monotonic nanoseconds. */
TAV_API TavClockTime tav_util_get_timestamp (void);

/* ---- URIs ---- */

/* "scheme:rest" with a valid scheme. */
TAV_API gboolean tav_uri_is_valid (const gchar *uri);
TAV_API gboolean tav_uri_protocol_is_valid (const gchar *protocol);
/* Lower-case scheme, newly allocated, or NULL. */
TAV_API gchar *tav_uri_get_protocol (const gchar *uri);
TAV_API gboolean tav_uri_has_protocol (const gchar *uri, const gchar *protocol);
/* The unescaped part after "scheme://", newly allocated, or NULL. */
TAV_API gchar *tav_uri_get_location (const gchar *uri);
/* An absolute file:// URI for @filename (relative names against the current
 * directory), newly allocated, or NULL with @error set. */
TAV_API gchar *tav_filename_to_uri (const gchar *filename, GError **error);
TAV_API gchar *tav_uri_construct (const gchar *protocol, const gchar *location);

G_END_DECLS
