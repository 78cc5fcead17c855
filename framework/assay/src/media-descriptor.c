/* Media descriptors and the media-info XML reader. */
#include "assay-private.h"

#include <errno.h>
#include <string.h>

/* The error domain of every error returned by the reader functions below. */
G_DEFINE_QUARK (tav-assay-media-descriptor-error-quark, tav_assay_media_descriptor_error)

static void
media_frame_free (TavAssayMediaFrame *frame)
{
  /* Frees a frame and its checksum; it is the free function of each stream's frames array. */
  g_free (frame->checksum);
  g_free (frame);
}

static void
media_tag_free (TavAssayMediaTag *tag)
{
  g_free (tag->name);
  g_free (tag->value);
  g_free (tag);
}

/* Unreffing the arrays frees every frame and tag through their free functions. */
static void
media_stream_free (TavAssayMediaStream *stream)
{
  g_free (stream->id);
  g_free (stream->caps);
  g_free (stream->language);
  g_ptr_array_unref (stream->frames);
  g_ptr_array_unref (stream->tags);
  g_free (stream);
}

TavAssayMediaStream *
tav_assay_media_info_add_stream (TavAssayMediaInfo *info, const gchar *id, const gchar *caps)
{
  /* Appends a new stream to info and returns it. The stream is owned by info->streams, so the
     pointer stays valid while the info lives. */
  g_return_val_if_fail (info != NULL, NULL);
  TavAssayMediaStream *stream = g_new0 (TavAssayMediaStream, 1);
  /* A NULL id becomes the empty string, while NULL caps stay NULL. */
  stream->id = g_strdup (id != NULL ? id : "");
  stream->caps = g_strdup (caps);
  /* Duration starts unknown; frames and tags start empty. */
  stream->duration = TAV_ASSAY_MEDIA_TIME_NONE;
  stream->frames = g_ptr_array_new_with_free_func ((GDestroyNotify) media_frame_free);
  stream->tags = g_ptr_array_new_with_free_func ((GDestroyNotify) media_tag_free);
  g_ptr_array_add (info->streams, stream);
  return stream;
}

void
tav_assay_media_stream_set_tag (TavAssayMediaStream *stream, const gchar *name, const gchar *value)
{
  /* A tag already present with the same name (compared exactly, case-sensitive) gets the new value
     and keeps its place, so names stay unique within a stream. */
  g_return_if_fail (stream != NULL && name != NULL && value != NULL);
  for (guint i = 0; i < stream->tags->len; i++) {
    TavAssayMediaTag *tag = g_ptr_array_index (stream->tags, i);
    if (strcmp (tag->name, name) == 0) {
      g_free (tag->value);
      tag->value = g_strdup (value);
      return;
    }
  }
  TavAssayMediaTag *tag = g_new0 (TavAssayMediaTag, 1);
  tag->name = g_strdup (name);
  tag->value = g_strdup (value);
  g_ptr_array_add (stream->tags, tag);
}

TavAssayMediaFrame *
tav_assay_media_stream_add_frame (TavAssayMediaStream *stream, guint64 pts, guint64 dts,
                                  guint64 duration, gboolean keyframe)
{
  /* Appends a frame whose keyframe flag is marked known. Size 0 and a NULL checksum mean unknown
     to both the comparison and the XML writer. */
  g_return_val_if_fail (stream != NULL, NULL);
  TavAssayMediaFrame *frame = g_new0 (TavAssayMediaFrame, 1);
  frame->pts = pts;
  frame->dts = dts;
  frame->duration = duration;
  frame->keyframe = keyframe;
  frame->has_keyframe = TRUE;
  g_ptr_array_add (stream->frames, frame);
  return frame;
}

/* The media info is embedded in the private data; get_info hands out a pointer into it. */
typedef struct {
  TavAssayMediaInfo info;
} TavAssayMediaDescriptorPrivate;

/* Adds the reporter interface without overriding anything. */
static void reporter_iface_init (TavAssayReporterInterface *iface) {}

G_DEFINE_TYPE_WITH_CODE (TavAssayMediaDescriptor, tav_assay_media_descriptor, G_TYPE_OBJECT,
                         G_ADD_PRIVATE (TavAssayMediaDescriptor)
                         G_IMPLEMENT_INTERFACE (TAV_ASSAY_TYPE_REPORTER, reporter_iface_init))

static void
tav_assay_media_descriptor_finalize (GObject *object)
{
  TavAssayMediaDescriptorPrivate *priv =
      tav_assay_media_descriptor_get_instance_private (TAV_ASSAY_MEDIA_DESCRIPTOR (object));
  g_free (priv->info.uri);
  g_free (priv->info.container_caps);
  /* Unreffing the streams array frees each stream with its frames and tags. */
  g_ptr_array_unref (priv->info.streams);
  G_OBJECT_CLASS (tav_assay_media_descriptor_parent_class)->finalize (object);
}

static void
tav_assay_media_descriptor_class_init (TavAssayMediaDescriptorClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_assay_media_descriptor_finalize;
}

static void
tav_assay_media_descriptor_init (TavAssayMediaDescriptor *descriptor)
{
  TavAssayMediaDescriptorPrivate *priv = tav_assay_media_descriptor_get_instance_private (descriptor);
  /* A file size of 0 means unknown and is left out of the XML. The flags stay FALSE from the
     zeroed private data. */
  priv->info.file_size = 0;
  priv->info.duration = TAV_ASSAY_MEDIA_TIME_NONE;
  priv->info.streams = g_ptr_array_new_with_free_func ((GDestroyNotify) media_stream_free);
}

TavAssayMediaInfo *
tav_assay_media_descriptor_get_info (TavAssayMediaDescriptor *descriptor)
{
  /* Returns a pointer into the object, not a copy. Callers may change it in place, and it is valid
     until the descriptor is finalized. */
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR (descriptor), NULL);
  TavAssayMediaDescriptorPrivate *priv = tav_assay_media_descriptor_get_instance_private (descriptor);
  return &priv->info;
}

gboolean
tav_assay_media_descriptor_has_frame_info (TavAssayMediaDescriptor *descriptor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR (descriptor), FALSE);
  /* TRUE as soon as any stream has at least one frame. */
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (descriptor);
  for (guint i = 0; i < info->streams->len; i++)
    if (((TavAssayMediaStream *) g_ptr_array_index (info->streams, i))->frames->len > 0)
      return TRUE;
  return FALSE;
}

gchar *
_tav_assay_format_media_time (guint64 t)
{
  /* The caller frees the result. "none" is the same word parse_u64 reads back as unknown for time
     attributes. */
  if (t == TAV_ASSAY_MEDIA_TIME_NONE)
    return g_strdup ("none");
  return g_strdup_printf ("%" G_GUINT64_FORMAT, t);
}

static void
append_time_attr (GString *out, const gchar *name, guint64 t)
{
  /* Unknown times are left out, and the reader then keeps its unknown default. */
  if (t != TAV_ASSAY_MEDIA_TIME_NONE)
    g_string_append_printf (out, " %s=\"%" G_GUINT64_FORMAT "\"", name, t);
}

gchar *
tav_assay_media_descriptor_to_xml (TavAssayMediaDescriptor *descriptor)
{
  /* Builds the whole document in memory. Every string value is escaped with g_markup_escape_text,
     while numbers are written as plain decimals. */
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR (descriptor), NULL);
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (descriptor);
  GString *out = g_string_new ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<media-info");
  if (info->uri != NULL) {
    gchar *uri = g_markup_escape_text (info->uri, -1);
    g_string_append_printf (out, " uri=\"%s\"", uri);
    g_free (uri);
  }
  if (info->file_size != 0)
    g_string_append_printf (out, " file-size=\"%" G_GUINT64_FORMAT "\"", info->file_size);
  append_time_attr (out, "duration", info->duration);
  /* The three flags are always written, even when FALSE. */
  g_string_append_printf (out, " seekable=\"%s\" frame-detection=\"%s\" skip-parsers=\"%s\">\n",
                          info->seekable ? "true" : "false",
                          info->frame_detection ? "true" : "false",
                          info->skip_parsers ? "true" : "false");
  if (info->container_caps != NULL) {
    gchar *caps = g_markup_escape_text (info->container_caps, -1);
    g_string_append_printf (out, "  <container caps=\"%s\"/>\n", caps);
    g_free (caps);
  }
  for (guint i = 0; i < info->streams->len; i++) {
    TavAssayMediaStream *stream = g_ptr_array_index (info->streams, i);
    gchar *id = g_markup_escape_text (stream->id, -1);
    /* NULL caps are written as an empty attribute, because the reader requires caps on every
       stream. */
    gchar *caps = g_markup_escape_text (stream->caps != NULL ? stream->caps : "", -1);
    g_string_append_printf (out, "  <stream id=\"%s\" caps=\"%s\"", id, caps);
    g_free (id);
    g_free (caps);
    append_time_attr (out, "duration", stream->duration);
    if (stream->language != NULL) {
      gchar *language = g_markup_escape_text (stream->language, -1);
      g_string_append_printf (out, " language=\"%s\"", language);
      g_free (language);
    }
    /* A stream with no tags and no frames becomes a self-closing element. */
    if (stream->frames->len == 0 && stream->tags->len == 0) {
      g_string_append (out, "/>\n");
      continue;
    }
    g_string_append (out, ">\n");
    /* Tags are written before frames; the reader accepts them in either order. */
    for (guint t = 0; t < stream->tags->len; t++) {
      TavAssayMediaTag *tag = g_ptr_array_index (stream->tags, t);
      gchar *name = g_markup_escape_text (tag->name, -1);
      gchar *value = g_markup_escape_text (tag->value, -1);
      g_string_append_printf (out, "    <tag name=\"%s\" value=\"%s\"/>\n", name, value);
      g_free (name);
      g_free (value);
    }
    for (guint f = 0; f < stream->frames->len; f++) {
      TavAssayMediaFrame *frame = g_ptr_array_index (stream->frames, f);
      g_string_append (out, "    <frame");
      append_time_attr (out, "pts", frame->pts);
      append_time_attr (out, "dts", frame->dts);
      append_time_attr (out, "duration", frame->duration);
      /* The keyframe attribute appears only when the flag is known, so reading the document back
         leaves has_keyframe FALSE for such frames. */
      if (frame->has_keyframe)
        g_string_append_printf (out, " keyframe=\"%s\"", frame->keyframe ? "true" : "false");
      if (frame->size != 0)
        g_string_append_printf (out, " size=\"%" G_GUINT64_FORMAT "\"", frame->size);
      if (frame->checksum != NULL) {
        gchar *sum = g_markup_escape_text (frame->checksum, -1);
        g_string_append_printf (out, " checksum=\"%s\"", sum);
        g_free (sum);
      }
      g_string_append (out, "/>\n");
    }
    g_string_append (out, "  </stream>\n");
  }
  g_string_append (out, "</media-info>\n");
  /* Hands over the buffer; the caller frees it with g_free. */
  return g_string_free (out, FALSE);
}

/* The reader */

struct _TavAssayMediaDescriptorParser {
  /* Adds no fields; the parsed media info lives in the parent descriptor. */
  TavAssayMediaDescriptor parent;
};

G_DEFINE_TYPE (TavAssayMediaDescriptorParser, tav_assay_media_descriptor_parser,
               TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR)

static void
tav_assay_media_descriptor_parser_class_init (TavAssayMediaDescriptorParserClass *klass)
{
}

static void
tav_assay_media_descriptor_parser_init (TavAssayMediaDescriptorParser *parser)
{
}

/* The state of one parse, shared by the element and text callbacks. */
typedef struct {
  TavAssayMediaInfo *info;
  /* Set when a stream element starts and cleared when it ends, so tag and frame elements outside a
     stream are rejected. */
  TavAssayMediaStream *stream; /* the open <stream>, if any */
  /* Rejects a second media-info element, and is checked once more after parsing for a document
     that never opened one. */
  gboolean seen_root;
} ParseState;

static void G_GNUC_PRINTF (3, 4)
content_error (GMarkupParseContext *context, GError **error, const gchar *format, ...)
{
  gint line = 0, column = 0;
  g_markup_parse_context_get_position (context, &line, &column);
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_set_error (error, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
               "line %d: %s", line, message);
  g_free (message);
}

static gboolean
parse_u64 (GMarkupParseContext *context, const gchar *element, const gchar *name,
           const gchar *text, gboolean time, guint64 *out, GError **error)
{
  /* An absent attribute succeeds and leaves *out untouched, so the caller's default stays. */
  if (text == NULL)
    return TRUE;
  /* "none" is accepted only for time attributes, and maps to unknown. */
  if (time && strcmp (text, "none") == 0) {
    *out = TAV_ASSAY_MEDIA_TIME_NONE;
    return TRUE;
  }
  guint64 value;
  GError *err = NULL;
  /* Base 10 over the full 64-bit range. GLib's own message is replaced by one naming the element,
     the attribute and what was expected. */
  if (!g_ascii_string_to_unsigned (text, 10, 0, G_MAXUINT64, &value, &err)) {
    content_error (context, error, "<%s> attribute %s=\"%s\" is not %s", element, name, text,
                   time ? "a time in nanoseconds or \"none\"" : "a non-negative integer");
    g_error_free (err);
    return FALSE;
  }
  *out = value;
  return TRUE;
}

static gboolean
parse_bool (GMarkupParseContext *context, const gchar *element, const gchar *name,
            const gchar *text, gboolean *out, GError **error)
{
  if (text == NULL)
    return TRUE;
  /* Accepts true or false in any letter case, or 1 and 0. An absent attribute leaves *out as it
     was. */
  if (g_ascii_strcasecmp (text, "true") == 0 || strcmp (text, "1") == 0)
    *out = TRUE;
  else if (g_ascii_strcasecmp (text, "false") == 0 || strcmp (text, "0") == 0)
    *out = FALSE;
  else {
    content_error (context, error, "<%s> attribute %s=\"%s\" is not true or false", element,
                   name, text);
    return FALSE;
  }
  return TRUE;
}

/* Expands to the three collect arguments of one optional attribute: the type with the optional
   flag, the name and the target. An absent attribute leaves the target NULL. */
#define OPT(type, name, var) G_MARKUP_COLLECT_##type | G_MARKUP_COLLECT_OPTIONAL, name, var

/* Attribute errors of GMarkup do not say where they are. */
static gboolean
collected (GMarkupParseContext *context, gboolean ok, GError **error)
{
  /* On failure, prefixes the collect error with the current line, as content_error does for its
     own messages. */
  if (!ok) {
    gint line = 0;
    g_markup_parse_context_get_position (context, &line, NULL);
    g_prefix_error (error, "line %d: ", line);
  }
  return ok;
}

static void
start_element (GMarkupParseContext *context, const gchar *element, const gchar **names,
               const gchar **values, gpointer user_data, GError **error)
{
  ParseState *st = user_data;
  const gchar *parent = NULL;
  /* The stack's head is the current element and the next entry is its parent, so parent stays NULL
     for a top-level element. */
  const GSList *stack = g_markup_parse_context_get_element_stack (context);
  if (stack != NULL && stack->next != NULL)
    parent = stack->next->data;

  if (strcmp (element, "media-info") == 0) {
    if (parent != NULL || st->seen_root) {
      content_error (context, error, "<media-info> must be the only top-level element");
      return;
    }
    st->seen_root = TRUE;
    /* Everything is collected as strings first and parsed afterwards, so a bad value can be named
       with its attribute. Unknown attributes make the collect call fail. */
    const gchar *uri = NULL, *size = NULL, *duration = NULL, *seekable = NULL,
                *frames = NULL, *skip = NULL;
    if (!collected (context, g_markup_collect_attributes (element, names, values, error,
                                      OPT (STRING, "uri", &uri), OPT (STRING, "file-size", &size),
                                      OPT (STRING, "duration", &duration),
                                      OPT (STRING, "seekable", &seekable),
                                      OPT (STRING, "frame-detection", &frames),
                                      OPT (STRING, "skip-parsers", &skip), G_MARKUP_COLLECT_INVALID), error))
      return;
    /* The uri is copied as written; without the attribute it stays NULL. */
    st->info->uri = g_strdup (uri);
    /* Parsing stops at the first bad value; the fields parsed before it keep their new values. */
    if (!parse_u64 (context, element, "file-size", size, FALSE, &st->info->file_size, error)
        || !parse_u64 (context, element, "duration", duration, TRUE, &st->info->duration, error)
        || !parse_bool (context, element, "seekable", seekable, &st->info->seekable, error)
        || !parse_bool (context, element, "frame-detection", frames, &st->info->frame_detection, error)
        || !parse_bool (context, element, "skip-parsers", skip, &st->info->skip_parsers, error))
      return;
  } else if (strcmp (element, "container") == 0) {
    if (g_strcmp0 (parent, "media-info") != 0) {
      content_error (context, error, "<container> must be inside <media-info>");
      return;
    }
    const gchar *caps = NULL;
    /* caps is required here, since it is not wrapped in OPT. */
    if (!collected (context, g_markup_collect_attributes (element, names, values, error, G_MARKUP_COLLECT_STRING,
                                      "caps", &caps, G_MARKUP_COLLECT_INVALID), error))
      return;
    /* A later container element replaces the caps of an earlier one. */
    g_free (st->info->container_caps);
    st->info->container_caps = g_strdup (caps);
  } else if (strcmp (element, "stream") == 0) {
    if (g_strcmp0 (parent, "media-info") != 0) {
      content_error (context, error, "<stream> must be inside <media-info>");
      return;
    }
    const gchar *id = NULL, *caps = NULL, *duration = NULL, *language = NULL;
    /* caps is required, while id, duration and language are optional. */
    if (!collected (context, g_markup_collect_attributes (element, names, values, error, OPT (STRING, "id", &id),
                                      G_MARKUP_COLLECT_STRING, "caps", &caps,
                                      OPT (STRING, "duration", &duration),
                                      OPT (STRING, "language", &language), G_MARKUP_COLLECT_INVALID), error))
      return;
    /* A missing id becomes the index the new stream will take; for example, a third stream with no
       id gets "2". */
    gchar *fallback_id = id != NULL ? NULL : g_strdup_printf ("%u", st->info->streams->len);
    st->stream = tav_assay_media_info_add_stream (st->info, id != NULL ? id : fallback_id, caps);
    st->stream->language = g_strdup (language);
    g_free (fallback_id);
    parse_u64 (context, element, "duration", duration, TRUE, &st->stream->duration, error);
  } else if (strcmp (element, "tag") == 0) {
    /* The parent check alone would not catch a tag whose stream was never opened, which is why the
       open stream is checked as well. */
    if (g_strcmp0 (parent, "stream") != 0 || st->stream == NULL) {
      content_error (context, error, "<tag> must be inside <stream>");
      return;
    }
    const gchar *name = NULL, *value = NULL;
    if (!collected (context, g_markup_collect_attributes (element, names, values, error,
                                      G_MARKUP_COLLECT_STRING, "name", &name,
                                      G_MARKUP_COLLECT_STRING, "value", &value,
                                      G_MARKUP_COLLECT_INVALID), error))
      return;
    /* When a stream has two tags with the same name, the last value wins. */
    tav_assay_media_stream_set_tag (st->stream, name, value);
  } else if (strcmp (element, "frame") == 0) {
    if (g_strcmp0 (parent, "stream") != 0 || st->stream == NULL) {
      content_error (context, error, "<frame> must be inside <stream>");
      return;
    }
    const gchar *pts = NULL, *dts = NULL, *duration = NULL, *keyframe = NULL, *size = NULL,
                *checksum = NULL;
    if (!collected (context, g_markup_collect_attributes (element, names, values, error, OPT (STRING, "pts", &pts),
                                      OPT (STRING, "dts", &dts), OPT (STRING, "duration", &duration),
                                      OPT (STRING, "keyframe", &keyframe), OPT (STRING, "size", &size),
                                      OPT (STRING, "checksum", &checksum), G_MARKUP_COLLECT_INVALID), error))
      return;
    /* The frame starts with every time unknown, so absent attributes stay unknown. It is already
       attached to the stream when a later attribute fails, but a failed parse discards the whole
       descriptor. */
    TavAssayMediaFrame *frame = tav_assay_media_stream_add_frame (
        st->stream, TAV_ASSAY_MEDIA_TIME_NONE, TAV_ASSAY_MEDIA_TIME_NONE,
        TAV_ASSAY_MEDIA_TIME_NONE, FALSE);
    frame->checksum = g_strdup (checksum);
    if (!parse_u64 (context, element, "pts", pts, TRUE, &frame->pts, error)
        || !parse_u64 (context, element, "dts", dts, TRUE, &frame->dts, error)
        || !parse_u64 (context, element, "duration", duration, TRUE, &frame->duration, error)
        || !parse_u64 (context, element, "size", size, FALSE, &frame->size, error))
      return;
    /* has_keyframe records whether the attribute was present, so that the comparison ignores the
       flag when it is absent. */
    frame->has_keyframe = keyframe != NULL;
    parse_bool (context, element, "keyframe", keyframe, &frame->keyframe, error);
  } else {
    /* Any other element name is a content error. */
    content_error (context, error, "unknown element <%s>", element);
  }
}

static void
end_element (GMarkupParseContext *context, const gchar *element, gpointer user_data,
             GError **error)
{
  ParseState *st = user_data;
  /* Closing a stream ends the scope that tag and frame elements need. */
  if (strcmp (element, "stream") == 0)
    st->stream = NULL;
}

static void
text (GMarkupParseContext *context, const gchar *text, gsize len, gpointer user_data,
      GError **error)
{
  /* Only whitespace is allowed between elements; any other character anywhere is a content error. */
  for (gsize i = 0; i < len; i++)
    if (!g_ascii_isspace (text[i])) {
      content_error (context, error, "unexpected text in <%s>",
                     g_markup_parse_context_get_element (context));
      return;
    }
}

/* No passthrough or error callback is installed. */
static const GMarkupParser markup_parser = { start_element, end_element, text, NULL, NULL };

TavAssayMediaDescriptor *
tav_assay_media_descriptor_parser_new_from_xml (TavAssayRunner *runner, const gchar *xml,
                                                GError **error)
{
  /* Returns a new descriptor, or NULL with an error in the descriptor error domain, either SYNTAX
     or CONTENT. */
  g_return_val_if_fail (xml != NULL, NULL);
  TavAssayMediaDescriptor *descriptor = g_object_new (TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR_PARSER, NULL);
  ParseState st = { tav_assay_media_descriptor_get_info (descriptor), NULL, FALSE };
  GMarkupParseContext *context = g_markup_parse_context_new (&markup_parser, 0, &st, NULL);
  GError *err = NULL;
  /* end_parse is needed to catch a document that stops before its elements are closed. */
  gboolean ok = g_markup_parse_context_parse (context, xml, -1, &err)
                && g_markup_parse_context_end_parse (context, &err);
  g_markup_parse_context_free (context);

  if (ok && !st.seen_root) {
    g_set_error (&err, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
                 "no <media-info> element");
    ok = FALSE;
  }
  if (!ok) {
    /* GMarkup syntax errors keep their text and become SYNTAX. Everything else becomes CONTENT,
       including attribute errors from the collect calls and this file's own errors. */
    if (err->domain == G_MARKUP_ERROR
        && (err->code == G_MARKUP_ERROR_PARSE || err->code == G_MARKUP_ERROR_EMPTY
            || err->code == G_MARKUP_ERROR_BAD_UTF8)) {
      /* Syntax errors of GMarkup already name the line. */
      g_propagate_error (error, g_error_new_literal (TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR,
                                                     TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_SYNTAX,
                                                     err->message));
      g_error_free (err);
    } else {
      g_propagate_error (error, g_error_new_literal (TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR,
                                                     TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
                                                     err->message));
      g_error_free (err);
    }
    /* A descriptor filled only partly is dropped, so callers never see half a document. */
    g_object_unref (descriptor);
    return NULL;
  }

  /* The default reporter name; parser_new replaces it with the file's base name. */
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (descriptor), "media-info");
  if (runner != NULL)
    tav_assay_reporter_set_runner (TAV_ASSAY_REPORTER (descriptor), runner);
  return descriptor;
}

TavAssayMediaDescriptor *
tav_assay_media_descriptor_parser_new (TavAssayRunner *runner, const gchar *path, GError **error)
{
  g_return_val_if_fail (path != NULL, NULL);
  gchar *contents = NULL;
  GError *err = NULL;
  /* A file that cannot be read yields a READ error carrying the underlying message. */
  if (!_tav_assay_read_file (path, TAV_ASSAY_MAX_MEDIA_INFO_FILE_SIZE, &contents, NULL, &err)) {
    g_set_error (error, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_READ,
                 "%s", err->message);
    g_error_free (err);
    return NULL;
  }
  TavAssayMediaDescriptor *descriptor =
      tav_assay_media_descriptor_parser_new_from_xml (runner, contents, &err);
  g_free (contents);
  if (descriptor == NULL) {
    /* err->code is already a descriptor error code, because new_from_xml wraps every error, so it
       passes through unchanged with the path put in front of the message. */
    g_set_error (error, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, err->code, "%s: %s", path, err->message);
    g_error_free (err);
    return NULL;
  }
  /* The reporter is named after the base name, so "/tmp/a/clip.xml" reports as "clip.xml". */
  gchar *name = g_path_get_basename (path);
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (descriptor), name);
  g_free (name);
  return descriptor;
}

gchar *
_tav_assay_frame_checksum (TavBuffer *buffer)
{
  TavMapInfo map = TAV_MAP_INFO_INIT;
  /* Returns NULL when the buffer cannot be mapped for reading; otherwise the MD5 hex string of its
     bytes, which the caller frees. */
  if (!tav_buffer_map (buffer, &map, TAV_MAP_READ))
    return NULL;
  gchar *sum = g_compute_checksum_for_data (G_CHECKSUM_MD5, map.data, map.size);
  tav_buffer_unmap (buffer, &map);
  return sum;
}
