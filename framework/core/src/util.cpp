// Property setting from text, integer scaling, time and URI helpers.
#include "priv.h"

#include <gio/gio.h>

// @value must already be initialised, because its GType picks how the text is read. Strings are
// stored as written, element types are built from a launch description, and every other type goes
// to tav_value_deserialize.
gboolean tav_util_set_value_from_string (GValue *value, const gchar *value_str)
{
  g_return_val_if_fail (G_IS_VALUE (value) && value_str != NULL, FALSE);
  GType type = G_VALUE_TYPE (value);
  if (type == G_TYPE_STRING) {
    // Plain text: only surrounding quotes are read.
    gsize len = strlen (value_str);
    // Only text that both opens and closes with a quote goes to the deserializer as a quoted
    // string. Text with one quote or none is stored verbatim.
    if (len >= 2 && value_str[0] == '"' && value_str[len - 1] == '"')
      return tav_value_deserialize (value, value_str);
    g_value_set_string (value, value_str);
    return TRUE;
  }
  if (g_type_is_a (type, TAV_TYPE_ELEMENT)) {
    // An element property takes a description: "fakesink sync=false".
    gchar *text = g_strdup (value_str);
    gsize len = strlen (text);
    // One pair of surrounding quotes is stripped in place. For "a b" (len 5) the closing quote
    // becomes the terminator, then the four bytes after the opening quote, terminator included,
    // move left by one.
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"') {
      text[len - 1] = '\0';
      memmove (text, text + 1, len - 1);
    }
    GError *error = NULL;
    // The parse can return an element and still report an error, so both results are checked
    // below.
    TavElement *element = tav_parse_launch (text, &error);
    g_free (text);
    if (!element) {
      g_clear_error (&error);
      return FALSE;
    }
    // A description with a fault (an unknown element) is refused as a whole.
    if (error || !g_type_is_a (G_OBJECT_TYPE (element), type)) {
      g_clear_error (&error);
      // If the element is floating, ref_sink takes over that reference so the unref frees it.
      g_object_ref_sink (element);
      g_object_unref (element);
      return FALSE;
    }
    // The value takes the reference, so the element lives as long as @value holds it.
    g_value_take_object (value, g_object_ref_sink (element));
    return TRUE;
  }
  return tav_value_deserialize (value, value_str);
}

gboolean tav::set_property_from_string (GObject *object, const gchar *name, const gchar *value, GError **error)
{
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), name);
  if (!pspec) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_NO_SUCH_PROPERTY, "no property \"%s\" in element \"%s\"", name,
        TAV_IS_OBJECT (object) ? TAV_OBJECT_NAME (object) : G_OBJECT_TYPE_NAME (object));
    return FALSE;
  }
  if (!(pspec->flags & G_PARAM_WRITABLE) || (pspec->flags & G_PARAM_CONSTRUCT_ONLY && g_strcmp0 (name, "name") != 0)) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "property \"%s\" of \"%s\" is not writable", name,
        TAV_IS_OBJECT (object) ? TAV_OBJECT_NAME (object) : G_OBJECT_TYPE_NAME (object));
    return FALSE;
  }
  GValue v = G_VALUE_INIT;
  g_value_init (&v, pspec->value_type);
  gboolean ok = tav_util_set_value_from_string (&v, value);
  // g_param_value_validate returns TRUE when it had to change the value to fit the spec, such as
  // an out-of-range number. That counts as failure, so nothing is set rather than a corrected
  // value.
  if (ok && g_param_value_validate (pspec, &v))
    ok = FALSE;
  if (ok) {
    g_object_set_property (object, name, &v);
  } else {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
        "could not set property \"%s\" in \"%s\" to \"%s\"", name,
        TAV_IS_OBJECT (object) ? TAV_OBJECT_NAME (object) : G_OBJECT_TYPE_NAME (object), value);
  }
  g_value_unset (&v);
  return ok;
}

// A failure is logged as a warning and dropped; the caller gets no status.
void tav_util_set_object_arg (GObject *object, const gchar *name, const gchar *value)
{
  g_return_if_fail (G_IS_OBJECT (object) && name != NULL && value != NULL);
  GError *error = NULL;
  if (!tav::set_property_from_string (object, name, value, &error)) {
    TAV_CAT_WARNING_OBJECT (tav_cat_core, object, "%s", error->message);
    g_error_free (error);
  }
}

// (val * num) / denom without overflow, rounding down.
static guint64 scale_128 (guint64 val, guint64 num, guint64 denom, bool round)
{
  // A zero denominator saturates to G_MAXUINT64 instead of dividing.
  if (denom == 0)
    return G_MAXUINT64;
  // Both factors are below 2^64, so the 128-bit product cannot overflow.
  unsigned __int128 r = (unsigned __int128) val * num;
  // Rounding adds half the denominator first: 5 * 1 / 2 gives 2 plain and (5 + 1) / 2 = 3 rounded.
  if (round)
    r += denom / 2;
  r /= denom;
  return r > G_MAXUINT64 ? G_MAXUINT64 : (guint64) r;
}

guint64 tav_util_uint64_scale (guint64 val, guint64 num, guint64 denom) { return scale_128 (val, num, denom, false); }
guint64 tav_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom) { return scale_128 (val, num, denom, true); }
guint64 tav_util_uint64_scale_int (guint64 val, gint num, gint denom)
{
  // A negative numerator or a non-positive denominator is refused with G_MAXUINT64.
  g_return_val_if_fail (num >= 0 && denom > 0, G_MAXUINT64);
  return scale_128 (val, (guint64) num, (guint64) denom, false);
}

gint tav_util_greatest_common_divisor (gint a, gint b)
{
  a = ABS (a);
  b = ABS (b);
  // Euclid's algorithm on absolute values: (-12, 18) runs (12, 18) -> (18, 12) -> (12, 6) -> (6,
  // 0) and returns 6, while (0, 0) returns 0.
  while (b != 0) {
    gint t = b;
    b = a % b;
    a = t;
  }
  return a;
}

TavClockTime tav_util_get_timestamp (void)
{
  // Monotonic microseconds times 1000 give nanoseconds that do not step back when the wall clock
  // is changed.
  return (TavClockTime) g_get_monotonic_time () * 1000;
}

/* ---- URIs ---- */

gboolean tav_uri_protocol_is_valid (const gchar *protocol)
{
  // The first character must be an ASCII letter and the rest letters, digits, '+', '-' or '.':
  // "svn+ssh" passes, while "1x" and the empty string fail.
  if (protocol == NULL || !g_ascii_isalpha (*protocol))
    return FALSE;
  for (const gchar *p = protocol; *p; p++)
    if (!g_ascii_isalnum (*p) && *p != '+' && *p != '-' && *p != '.')
      return FALSE;
  return TRUE;
}

gboolean tav_uri_is_valid (const gchar *uri)
{
  if (uri == NULL)
    return FALSE;
  const gchar *colon = strchr (uri, ':');
  // No colon, or a colon in first place (an empty scheme), is not a URI.
  if (!colon || colon == uri)
    return FALSE;
  gchar *protocol = g_strndup (uri, colon - uri);
  gboolean ok = tav_uri_protocol_is_valid (protocol);
  g_free (protocol);
  // "C:\file" is a Windows path, not a URI with the scheme "c".
  if (ok && colon - uri == 1 && (colon[1] == '\\' || colon[1] == '/'))
    ok = FALSE;
  return ok;
}

gchar *tav_uri_get_protocol (const gchar *uri)
{
  if (!tav_uri_is_valid (uri))
    return NULL;
  const gchar *colon = strchr (uri, ':');
  return g_ascii_strdown (uri, colon - uri);
}

gboolean tav_uri_has_protocol (const gchar *uri, const gchar *protocol)
{
  gchar *p = tav_uri_get_protocol (uri);
  // An invalid URI or a NULL protocol gives FALSE. The match ignores ASCII case.
  gboolean r = p && protocol && g_ascii_strcasecmp (p, protocol) == 0;
  g_free (p);
  return r;
}

gchar *tav_uri_get_location (const gchar *uri)
{
  if (!tav_uri_is_valid (uri))
    return NULL;
  // Only URIs containing "://" have a location here, so "mailto:a" gives NULL.
  const gchar *rest = strstr (uri, "://");
  if (!rest)
    return NULL;
  return g_uri_unescape_string (rest + 3, NULL);
}

gchar *tav_filename_to_uri (const gchar *filename, GError **error)
{
  g_return_val_if_fail (filename != NULL, NULL);
  gchar *abs;
  // Relative names are joined to the current directory so that the URI is absolute.
  if (g_path_is_absolute (filename)) {
    abs = g_strdup (filename);
  } else {
    gchar *cwd = g_get_current_dir ();
    abs = g_build_filename (cwd, filename, NULL);
    g_free (cwd);
  }
  // Tidy "./" and "../" so that the URI names the file plainly.
  GFile *file = g_file_new_for_path (abs);
  gchar *clean = g_file_get_path (file);
  g_object_unref (file);
  g_free (abs);
  gchar *uri = g_filename_to_uri (clean ? clean : filename, NULL, error);
  g_free (clean);
  return uri;
}

gchar *tav_uri_construct (const gchar *protocol, const gchar *location)
{
  g_return_val_if_fail (tav_uri_protocol_is_valid (protocol) && location != NULL, NULL);
  // The listed reserved characters stay as they are, so path separators survive. Spaces and
  // non-ASCII bytes are escaped: "/a b" becomes "/a%20b".
  gchar *escaped = g_uri_escape_string (location, "!$&'()*+,;=:@/", FALSE);
  gchar *lower = g_ascii_strdown (protocol, -1);
  gchar *uri = g_strdup_printf ("%s://%s", lower, escaped);
  g_free (escaped);
  g_free (lower);
  return uri;
}
