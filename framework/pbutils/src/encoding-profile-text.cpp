// The text form of encoding profiles: "container:stream:stream", each stream
// "[restriction->]format[+preset][|presence][#name]".
#include <tav/pbutils/encoding-profile.h>

#include <cstring>

G_DEFINE_QUARK (tav-encoding-profile-error-quark, tav_encoding_profile_error)

namespace {

// Texts longer than this are not profiles that anyone wrote.
const gsize MAX_TEXT = 65536;

// Fills the single %s of @format with @part escaped by g_strescape, so control and non-ASCII bytes
// show as escapes. An escaped text over 200 bytes is cut to its first 197 bytes plus "...".
// Returns FALSE in every case, so a caller can assign the result to its success flag.
gboolean fail (GError **error, const gchar *format, const gchar *part)
{
  gchar *shown = g_strescape (part, NULL);
  if (strlen (shown) > 200)
    strcpy (shown + 197, "...");
  g_set_error (error, TAV_ENCODING_PROFILE_ERROR, TAV_ENCODING_PROFILE_ERROR_SYNTAX, format, shown);
  g_free (shown);
  return FALSE;
}

// Caps of @text, one or more structures, no ANY or empty.
TavCaps *parse_caps (const gchar *text, const gchar *what, GError **error)
{
  // The whitespace is stripped on a copy because @text is const. Empty text is never parsed and is
  // reported the same way as caps that fail to parse.
  gchar *stripped = g_strstrip (g_strdup (text));
  TavCaps *caps = *stripped ? tav_caps_from_string (stripped) : NULL;
  // Formats are media types ("video/x-vp8"): not ANY, nothing, or a bare word.
  bool media_types = caps && !tav_caps_is_any (caps) && !tav_caps_is_empty (caps);
  // Every structure must be named like a media type, so a single bare name such as "foo" rejects
  // the whole caps.
  for (guint i = 0; media_types && i < tav_caps_get_size (caps); i++)
    media_types = strchr (tav_structure_get_name (tav_caps_get_structure (caps, i)), '/') != NULL;
  if (caps && !media_types) {
    tav_caps_unref (caps);
    caps = NULL;
  }
  // The caller gets NULL with @error set, for example "ANY" is not a valid container format.
  if (!caps) {
    // The doubled %% leaves a literal %s in the built format for fail () to fill.
    gchar *format = g_strdup_printf ("\"%%s\" is not a valid %s (caps such as video/x-vp8 are expected).", what);
    fail (error, format, stripped);
    g_free (format);
  }
  g_free (stripped);
  return caps;
}

// Views into one writable copy of a stream's text, cut in place by split_stream. A field is NULL
// when its marker is absent, and each view is valid only while that copy lives.
struct StreamText {
  gchar *restriction, *format, *preset, *presence, *name;
};

// The last '+' of @text that is no exponent's sign ("1e+28" in caps), or NULL.
gchar *preset_marker (gchar *text)
{
  // Walks the '+' signs from the last one backwards. A '+' counts as an exponent sign when it
  // follows e or E after a digit or '.', and a digit follows it. In "1.5e+20->video/x-vp8" the
  // only '+' is an exponent sign, so NULL is returned. In "1.5e+20->video/x-vp8+fast" the last '+'
  // follows '8', so it is returned.
  for (gchar *plus = strrchr (text, '+'); plus; ) {
    bool exponent = plus - text >= 2 && (plus[-1] == 'e' || plus[-1] == 'E')
        && (g_ascii_isdigit (plus[-2]) || plus[-2] == '.') && g_ascii_isdigit (plus[1]);
    if (!exponent)
      return plus;
    gchar *before = NULL;
    for (gchar *c = text; c < plus; c++)
      if (*c == '+')
        before = c;
    plus = before;
  }
  return NULL;
}

// Splits "restriction->format+preset|presence#name" at its markers, last first.
void split_stream (gchar *text, StreamText *out)
{
  *out = StreamText {};
  // Markers are cut from the right in a fixed order: the last '#', then the last '|' of what
  // remains, then the preset '+', then the first "->". For "video/x-raw->video/x-vp8+good|1#main"
  // this gives name main, presence 1, preset good, restriction video/x-raw and format video/x-vp8.
  if (gchar *hash = strrchr (text, '#')) {
    *hash = '\0';
    out->name = hash + 1;
  }
  if (gchar *bar = strrchr (text, '|')) {
    *bar = '\0';
    out->presence = bar + 1;
  }
  if (gchar *plus = preset_marker (text)) {
    *plus = '\0';
    out->preset = plus + 1;
  }
  if (gchar *arrow = strstr (text, "->")) {
    *arrow = '\0';
    out->restriction = text;
    out->format = arrow + 2;
  } else {
    out->format = text;
  }
}

// Accepts one or more ASCII letters, digits, '-', '_' or '.'. NULL, "" and "a b" are all refused.
bool valid_name (const gchar *name)
{
  if (!name || !*name)
    return false;
  for (const gchar *c = name; *c; c++)
    if (!g_ascii_isalnum (*c) && !strchr ("-_.", *c))
      return false;
  return true;
}

// Returns a new video or audio profile, or NULL with @error set. @index holds the counters for
// default names, video at 0 and audio at 1, and is shared across all parts of one text.
TavEncodingProfile *parse_stream (const gchar *part, guint index[2], GError **error)
{
  gchar *text = g_strdup (part);
  StreamText st;
  split_stream (text, &st);
  TavEncodingProfile *profile = NULL;
  TavCaps *format = NULL, *restriction = NULL;
  guint64 presence = 0;
  // The presence must be a base-10 number from 0 to G_MAXUINT. g_ascii_string_to_unsigned refuses
  // signs, so "-1" fails just as "x" does.
  if (st.presence && !g_ascii_string_to_unsigned (g_strstrip (st.presence), 10, 0, G_MAXUINT, &presence, NULL)) {
    fail (error, "\"%s\" is not a presence: a number of streams (0 for any) is expected after \"|\".", st.presence);
  } else if (st.preset && !*g_strstrip (st.preset)) {
    fail (error, "Empty preset after \"+\" in \"%s\".", part);
  } else if (st.preset && !valid_name (st.preset)) {
    fail (error, "\"%s\" is not a preset name (letters, digits, \"-\", \"_\" and \".\").", st.preset);
  } else if (st.name && !valid_name (g_strstrip (st.name))) {
    fail (error, "\"%s\" is not a profile name (letters, digits, \"-\", \"_\" and \".\").", st.name);
  } else if ((format = parse_caps (st.format, "stream format", error))
      && (!st.restriction || (restriction = parse_caps (st.restriction, "restriction", error)))) {
    const gchar *media = tav_structure_get_name (tav_caps_get_structure (format, 0));
    bool audio = g_str_has_prefix (media, "audio/");
    if (!audio && !g_str_has_prefix (media, "video/") && !g_str_has_prefix (media, "image/")) {
      fail (error, "\"%s\" is neither a video nor an audio format.", media);
    } else {
      profile = audio ? TAV_ENCODING_PROFILE (tav_encoding_audio_profile_new (format, st.preset, restriction, (guint) presence))
                      : TAV_ENCODING_PROFILE (tav_encoding_video_profile_new (format, st.preset, restriction, (guint) presence));
      // The counter of the kind advances even when a #name is given. In
      // "video/webm:video/x-vp8#main:video/x-vp9" the second stream is therefore named video1, not
      // video.
      guint n = index[audio ? 1 : 0]++;
      gchar *name = st.name ? g_strdup (st.name)
          : n == 0 ? g_strdup (audio ? "audio" : "video") : g_strdup_printf ("%s%u", audio ? "audio" : "video", n);
      tav_encoding_profile_set_name (profile, name);
      g_free (name);
    }
  }
  if (format)
    tav_caps_unref (format);
  if (restriction)
    tav_caps_unref (restriction);
  g_free (text);
  return profile;
}

} // namespace

TavEncodingProfile *tav_encoding_profile_from_string (const gchar *text, GError **error)
{
  g_return_val_if_fail (text != NULL, NULL);
  if (strlen (text) > MAX_TEXT || !g_utf8_validate (text, -1, NULL)) {
    fail (error, "%s", "The encoding profile is too long or not UTF-8 text.");
    return NULL;
  }
  gchar **parts = g_strsplit (text, ":", -1);
  guint n = g_strv_length (parts);
  TavEncodingProfile *result = NULL;
  // An empty text splits into no parts and a text without ':' into one part. Both are refused
  // here.
  if (n < 2) {
    fail (error, "\"%s\" is not an encoding profile: a container and its streams are expected, "
        "as in application/ogg:video/x-theora:audio/x-vorbis.", text);
  } else {
    gchar *container_text = g_strdup (parts[0]);
    StreamText ct;
    split_stream (container_text, &ct);
    TavCaps *format = NULL;
    // The container part goes through the same splitter, but it accepts only a format, a preset
    // and a #name. Its name defaults to "profile".
    if (ct.restriction || ct.presence) {
      fail (error, "The container \"%s\" can have neither a restriction nor a presence.", parts[0]);
    } else if ((ct.preset && !valid_name (g_strstrip (ct.preset))) || (ct.name && !valid_name (g_strstrip (ct.name)))) {
      fail (error, "\"%s\": a preset or name has letters, digits, \"-\", \"_\" and \".\" only.", parts[0]);
    } else if ((format = parse_caps (ct.format, "container format", error))) {
      TavEncodingContainerProfile *container = tav_encoding_container_profile_new (
          ct.name ? ct.name : "profile", NULL, format, ct.preset);
      guint index[2] = { 0, 0 };
      bool ok = true;
      for (guint i = 1; i < n && ok; i++) {
        TavEncodingProfile *stream = parse_stream (parts[i], index, error);
        ok = stream != NULL;
        // add_profile consumes the reference it is given and drops it on refusal, so an extra ref
        // is passed and the local one is released below. A refusal here means a repeated name,
        // because parse_stream yields only video or audio profiles.
        if (ok && !tav_encoding_container_profile_add_profile (container, (TavEncodingProfile *) g_object_ref (stream)))
          ok = fail (error, "Two streams of the profile are named \"%s\".", tav_encoding_profile_get_name (stream));
        if (stream)
          g_object_unref (stream);
      }
      if (ok)
        result = TAV_ENCODING_PROFILE (container);
      else
        g_object_unref (container);
    }
    if (format)
      tav_caps_unref (format);
    g_free (container_text);
  }
  g_strfreev (parts);
  return result;
}

// Writes "restriction->format+preset|presence#name" and leaves out each unset part. A presence of
// 0 is omitted, which reads back as 0, and a NULL format is written as empty text.
static void append_profile (GString *out, TavEncodingProfile *profile, bool with_name)
{
  TavCaps *restriction = tav_encoding_profile_get_restriction (profile);
  if (restriction) {
    gchar *r = tav_caps_to_string (restriction);
    g_string_append_printf (out, "%s->", r);
    g_free (r);
    tav_caps_unref (restriction);
  }
  TavCaps *format = tav_encoding_profile_get_format (profile);
  gchar *f = format ? tav_caps_to_string (format) : g_strdup ("");
  g_string_append (out, f);
  g_free (f);
  if (format)
    tav_caps_unref (format);
  if (tav_encoding_profile_get_preset (profile))
    g_string_append_printf (out, "+%s", tav_encoding_profile_get_preset (profile));
  if (tav_encoding_profile_get_presence (profile))
    g_string_append_printf (out, "|%u", tav_encoding_profile_get_presence (profile));
  if (with_name && tav_encoding_profile_get_name (profile))
    g_string_append_printf (out, "#%s", tav_encoding_profile_get_name (profile));
}

// Returns newly allocated text. A container is written without its #name, so reading the text back
// restores the stream names but gives the container the default name "profile".
gchar *tav_encoding_profile_to_string (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  GString *out = g_string_new (NULL);
  append_profile (out, profile, !TAV_IS_ENCODING_CONTAINER_PROFILE (profile));
  if (TAV_IS_ENCODING_CONTAINER_PROFILE (profile))
    for (const GList *l = tav_encoding_container_profile_get_profiles (TAV_ENCODING_CONTAINER_PROFILE (profile)); l; l = l->next) {
      g_string_append_c (out, ':');
      append_profile (out, (TavEncodingProfile *) l->data, true);
    }
  return g_string_free (out, FALSE);
}
