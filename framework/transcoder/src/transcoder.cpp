// TavTranscoder: urisourcebin ! parsebin, then per stream a decoder (or
// nothing, when the stream is remuxed) into encodebin, and a sink for the
// destination URI.
#include <tav/transcoder/transcoder.h>

#include "transcode-pipeline.h"

#include <mutex>

struct _TavTranscoder {
  GObject parent;
  gchar *source_uri, *destination_uri;
  TavEncodingProfile *profile;
  TavElement *pipeline;
  TavElement *encodebin;
  gboolean avoid_reencoding;
  gboolean ran;
  std::mutex *lock;       // streams are linked on streaming threads
  guint streams_linked;
  // The first failure found while linking streams (code and message), if any.
  TavTranscoderError stream_error;
  gchar *stream_error_text;
  GMainLoop *loop;
  guint quit_source;    // a pending end of the run (after the end of stream, or a failed start)
  // The run's first error, taken as it is posted (under the lock): a watcher
  // of the bus may answer the error with a request to stop that is queued
  // before the error itself. Errors posted while the pipeline stops are not taken.
  GError *error;
  gboolean taking_errors;
  gulong sync_error_id;   // on the pipeline's bus
};

G_DEFINE_TYPE (TavTranscoder, tav_transcoder, G_TYPE_OBJECT)

// How long a run waits after the end of stream for whoever watches it.
const guint EOS_GRACE_MS = 200;
G_DEFINE_QUARK (tav-transcoder-error-quark, tav_transcoder_error)

static void stop_pipeline (TavTranscoder *self);
static void on_sync_error (TavBus *bus, TavMessage *message, gpointer data);

static void tav_transcoder_dispose (GObject *object)
{
  TavTranscoder *self = TAV_TRANSCODER (object);
  if (self->sync_error_id) {
    TavBus *bus = tav_element_get_bus (self->pipeline);
    g_signal_handler_disconnect (bus, self->sync_error_id);
    tav_bus_disable_sync_message_emission (bus);
    g_object_unref (bus);
    self->sync_error_id = 0;
  }
  if (self->pipeline)
    stop_pipeline (self);
  g_clear_object (&self->pipeline);
  G_OBJECT_CLASS (tav_transcoder_parent_class)->dispose (object);
}

static void tav_transcoder_finalize (GObject *object)
{
  TavTranscoder *self = TAV_TRANSCODER (object);
  g_free (self->source_uri);
  g_free (self->destination_uri);
  g_clear_object (&self->profile);
  g_free (self->stream_error_text);
  g_clear_error (&self->error);
  delete self->lock;
  G_OBJECT_CLASS (tav_transcoder_parent_class)->finalize (object);
}

static void tav_transcoder_class_init (TavTranscoderClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_transcoder_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_transcoder_finalize;
}

static void tav_transcoder_init (TavTranscoder *self)
{
  self->lock = new std::mutex ();
}

// Records the first stream failure and posts it as an error of the pipeline.
static void stream_failed (TavTranscoder *self, TavTranscoderError code, gchar *text)
{
  {
    std::lock_guard<std::mutex> g (*self->lock);
    if (self->stream_error_text) {
      g_free (text);
      return;
    }
    self->stream_error = code;
    self->stream_error_text = g_strdup (text);
  }
  GError *e = g_error_new_literal (TAV_STREAM_ERROR, TAV_STREAM_ERROR_CODEC_NOT_FOUND, text);
  tav_element_post_message (self->pipeline, tav_message_new_error (TAV_OBJECT (self->pipeline), e, NULL));
  g_error_free (e);
  g_free (text);
}

static bool link_pads (TavPad *src, TavPad *sink)
{
  return TAV_PAD_LINK_SUCCESSFUL (tav_pad_link (src, sink));
}

// A stream of the source: remuxed when allowed and it fits, else decoded
// into encodebin; left alone (parsebin lets it run unseen) when the profile
// has no stream of its kind.
static void on_pad_added (TavElement *parsebin, TavPad *pad, TavTranscoder *self)
{
  TavCaps *caps = tav_pad_query_caps (pad, NULL);
  if (!caps || tav_caps_is_empty (caps) || tav_caps_is_any (caps)) {
    if (caps)
      tav_caps_unref (caps);
    return;
  }
  const gchar *media = tav_structure_get_name (tav_caps_get_structure (caps, 0));
  bool audio = g_str_has_prefix (media, "audio/");
  if (!audio && !g_str_has_prefix (media, "video/") && !g_str_has_prefix (media, "image/")) {
    tav_caps_unref (caps);
    return;
  }
  TavEncodeBin *encodebin = TAV_ENCODE_BIN (self->encodebin);
  // Streams may come while the pipeline starts, before it started encodebin:
  // its pads must run before the stream's first events reach them.
  tav_element_sync_state_with_parent (self->encodebin);
  TavPad *sink = self->avoid_reencoding ? tav_encode_bin_request_stream_pad (encodebin, caps, NULL) : NULL;
  bool linked = false;
  if (sink) {
    linked = link_pads (pad, sink);
  } else if ((sink = tav_encode_bin_request_stream_pad (encodebin, NULL, audio ? "audio" : "video"))) {
    TavElementFactory *factory = tav_pb_utils_find_factory ("Codec/Decoder", TAV_PAD_SINK, caps);
    if (!factory) {
      gchar *text = tav_caps_to_string (caps);
      stream_failed (self, TAV_TRANSCODER_ERROR_STREAM, g_strdup_printf ("No decoder takes the stream %s.", text));
      g_free (text);
    } else {
      TavElement *decoder = tav_element_factory_create (factory, NULL);
      g_object_unref (factory);
      tav_bin_add (TAV_BIN (self->pipeline), decoder);
      TavPad *decsink = tav_element_get_static_pad (decoder, "sink");
      TavPad *decsrc = tav_element_get_static_pad (decoder, "src");
      linked = link_pads (decsrc, sink) && tav_element_sync_state_with_parent (decoder) && link_pads (pad, decsink);
      g_object_unref (decsink);
      g_object_unref (decsrc);
    }
  }
  if (linked) {
    std::lock_guard<std::mutex> g (*self->lock);
    self->streams_linked++;
  } else if (sink) {
    gchar *text = tav_caps_to_string (caps);
    stream_failed (self, TAV_TRANSCODER_ERROR_STREAM, g_strdup_printf ("The stream %s could not be linked for encoding.", text));
    g_free (text);
  }
  tav_caps_unref (caps);
}

static void on_no_more_pads (TavElement *, TavTranscoder *self)
{
  guint linked;
  {
    std::lock_guard<std::mutex> g (*self->lock);
    linked = self->streams_linked;
  }
  if (linked == 0) {
    gchar *profile = tav_encoding_profile_to_string (self->profile);
    stream_failed (self, TAV_TRANSCODER_ERROR_STREAM,
        g_strdup_printf ("No stream of %s fits the profile %s.", self->source_uri, profile));
    g_free (profile);
    return;
  }
  tav_encode_bin_no_more_streams (TAV_ENCODE_BIN (self->encodebin));
}

static TavElement *make_sink (const gchar *uri, GError **error)
{
  TavElement *sink = NULL;
  if (g_str_has_prefix (uri, "file:")) {
    sink = tav_element_factory_make ("urisink", "sink");
    if (sink)
      g_object_set (sink, "uri", uri, NULL);
  } else {
    sink = tav_element_make_from_uri (TAV_URI_SINK, uri, "sink", NULL);
  }
  if (!sink)
    g_set_error (error, TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_DESTINATION, "No element writes to %s.", uri);
  return sink;
}

static bool build_pipeline (TavTranscoder *self, GError **error)
{
  TavElement *source = tav_element_factory_make ("urisourcebin", "source");
  TavElement *parsebin = tav_element_factory_make ("parsebin", "demux");
  TavElement *sink = make_sink (self->destination_uri, error);
  if (!source || !parsebin || !sink) {
    if (!*error)
      g_set_error (error, TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_FAILED,
          "The media elements (urisourcebin, parsebin) are not installed.");
    for (TavElement *e : { source, parsebin, sink })
      if (e)
        tav_object_unref (g_object_ref_sink (e));
    return false;
  }
  g_object_set (source, "uri", self->source_uri, NULL);
  self->pipeline = TAV_ELEMENT (g_object_ref_sink (transcoder::transcode_pipeline_new (self->profile)));
  self->encodebin = tav_encode_bin_new (self->profile, "encodebin");
  tav_bin_add_many (TAV_BIN (self->pipeline), source, parsebin, self->encodebin, sink, NULL);
  tav_element_link_many (source, parsebin, NULL);
  tav_element_link_many (self->encodebin, sink, NULL);
  g_signal_connect (parsebin, "pad-added", G_CALLBACK (on_pad_added), self);
  g_signal_connect (parsebin, "no-more-pads", G_CALLBACK (on_no_more_pads), self);
  return true;
}

TavTranscoder *tav_transcoder_new_full (const gchar *source_uri, const gchar *destination_uri, const gchar *profile,
    GError **error)
{
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);
  GError *local = NULL;
  if (!source_uri || !tav_uri_is_valid (source_uri) || !destination_uri || !tav_uri_is_valid (destination_uri)) {
    g_set_error (error, TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_FAILED, "\"%s\" is not a URI.",
        source_uri && tav_uri_is_valid (source_uri) ? (destination_uri ? destination_uri : "") : (source_uri ? source_uri : ""));
    return NULL;
  }
  TavEncodingProfile *parsed = tav_encoding_profile_from_string (profile ? profile : "", &local);
  if (!parsed) {
    g_set_error (error, TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_PROFILE, "%s", local->message);
    g_error_free (local);
    return NULL;
  }
  auto *self = (TavTranscoder *) g_object_new (TAV_TYPE_TRANSCODER, NULL);
  self->source_uri = g_strdup (source_uri);
  self->destination_uri = g_strdup (destination_uri);
  self->profile = parsed;
  if (!build_pipeline (self, &local)) {
    g_propagate_error (error, local);
    g_object_unref (self);
    return NULL;
  }
  // Connected before anyone else can watch the pipeline's bus.
  TavBus *bus = tav_element_get_bus (self->pipeline);
  tav_bus_enable_sync_message_emission (bus);
  self->sync_error_id = g_signal_connect (bus, "sync-message::error", G_CALLBACK (on_sync_error), self);
  g_object_unref (bus);
  return self;
}

TavTranscoder *tav_transcoder_new (const gchar *source_uri, const gchar *destination_uri, const gchar *profile)
{
  return tav_transcoder_new_full (source_uri, destination_uri, profile, NULL);
}

void tav_transcoder_set_avoid_reencoding (TavTranscoder *self, gboolean avoid_reencoding)
{
  g_return_if_fail (TAV_IS_TRANSCODER (self));
  self->avoid_reencoding = avoid_reencoding;
}

gboolean tav_transcoder_get_avoid_reencoding (TavTranscoder *self)
{
  g_return_val_if_fail (TAV_IS_TRANSCODER (self), FALSE);
  return self->avoid_reencoding;
}

TavElement *tav_transcoder_get_pipeline (TavTranscoder *self)
{
  g_return_val_if_fail (TAV_IS_TRANSCODER (self), NULL);
  return self->pipeline ? (TavElement *) g_object_ref (self->pipeline) : NULL;
}

// What failed, from the element that posted the error and the error's kind.
static TavTranscoderError classify (TavTranscoder *self, TavObject *from, const GError *e)
{
  if (self->stream_error_text)
    return self->stream_error;
  TavElement *source = tav_bin_get_by_name (TAV_BIN (self->pipeline), "source");
  TavElement *demux = tav_bin_get_by_name (TAV_BIN (self->pipeline), "demux");
  TavTranscoderError code = TAV_TRANSCODER_ERROR_FAILED;
  if (from && ((source && tav_object_has_as_ancestor (from, TAV_OBJECT (source))) || from == TAV_OBJECT (source)
      || (demux && (from == TAV_OBJECT (demux) || tav_object_has_as_ancestor (from, TAV_OBJECT (demux))))))
    code = TAV_TRANSCODER_ERROR_SOURCE;
  else if (e->domain == TAV_RESOURCE_ERROR)
    code = TAV_TRANSCODER_ERROR_DESTINATION;
  else if (from == TAV_OBJECT (self->encodebin) && e->domain == TAV_CORE_ERROR)
    code = TAV_TRANSCODER_ERROR_PROFILE;
  else if (e->domain == TAV_STREAM_ERROR || e->domain == TAV_CORE_ERROR)
    code = TAV_TRANSCODER_ERROR_STREAM;
  g_clear_object (&source);
  g_clear_object (&demux);
  return code;
}

static const gchar *error_prefix (TavTranscoderError code)
{
  switch (code) {
    case TAV_TRANSCODER_ERROR_SOURCE: return "Could not read the source";
    case TAV_TRANSCODER_ERROR_PROFILE: return "The encoding profile cannot be used";
    case TAV_TRANSCODER_ERROR_STREAM: return "A stream cannot be transcoded";
    case TAV_TRANSCODER_ERROR_DESTINATION: return "Could not write the destination";
    default: return "Transcoding failed";
  }
}

// Runs on the thread that posts the error, before any watcher of the bus
// hears of it: the transcoder's handler is the first one connected.
static void on_sync_error (TavBus *, TavMessage *message, gpointer data)
{
  auto *self = (TavTranscoder *) data;
  std::lock_guard<std::mutex> g (*self->lock);
  if (!self->taking_errors || self->error)
    return;
  GError *e = NULL;
  tav_message_parse_error (message, &e, NULL);
  TavTranscoderError code = classify (self, TAV_MESSAGE_SRC (message), e);
  self->error = g_error_new (TAV_TRANSCODER_ERROR, code, "%s: %s", error_prefix (code), e->message);
  g_error_free (e);
}

static gboolean quit_loop (gpointer loop)
{
  g_main_loop_quit ((GMainLoop *) loop);
  return G_SOURCE_CONTINUE; // removed when the run ends
}

static gboolean on_bus_message (TavBus *, TavMessage *message, gpointer data)
{
  auto *self = (TavTranscoder *) data;
  switch (TAV_MESSAGE_TYPE (message)) {
    case TAV_MESSAGE_ERROR:
      // Taken already, by on_sync_error.
      g_main_loop_quit (self->loop);
      break;
    case TAV_MESSAGE_EOS:
      // A scenario watching the run answers the end of stream with a request
      // for NULL (at once, or after reporting actions it could not run):
      // the run waits a little for it.
      if (!self->quit_source)
        self->quit_source = g_timeout_add (EOS_GRACE_MS, quit_loop, self->loop);
      break;
    case TAV_MESSAGE_REQUEST_STATE: {
      // A scenario that ends the run early.
      TavState state = TAV_STATE_VOID_PENDING;
      tav_message_parse_request_state (message, &state);
      if (state == TAV_STATE_NULL)
        g_main_loop_quit (self->loop);
      break;
    }
    default:
      break;
  }
  return TRUE;
}

// After a failed state change, once the messages it posted were handled.
static gboolean quit_failed_start (gpointer data)
{
  auto *self = (TavTranscoder *) data;
  std::lock_guard<std::mutex> g (*self->lock);
  if (!self->error)
    self->error = g_error_new (TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_FAILED, "%s: the pipeline did not start.",
        error_prefix (TAV_TRANSCODER_ERROR_FAILED));
  g_main_loop_quit (self->loop);
  return G_SOURCE_CONTINUE; // removed when the run ends
}

// Stops the pipeline and every element in it: after a start that failed
// half-way the pipeline is still NULL while some of its elements are not.
static void stop_pipeline (TavTranscoder *self)
{
  tav_element_set_state (self->pipeline, TAV_STATE_NULL);
  GList *children = tav_bin_list_elements (TAV_BIN (self->pipeline));
  for (GList *l = children; l; l = l->next)
    tav_element_set_state ((TavElement *) l->data, TAV_STATE_NULL);
  g_list_free_full (children, (GDestroyNotify) tav_object_unref);
}

gboolean tav_transcoder_run (TavTranscoder *self, GError **error)
{
  g_return_val_if_fail (TAV_IS_TRANSCODER (self), FALSE);
  if (self->ran) {
    g_set_error (error, TAV_TRANSCODER_ERROR, TAV_TRANSCODER_ERROR_FAILED, "A transcoder runs once.");
    return FALSE;
  }
  self->ran = TRUE;
  {
    std::lock_guard<std::mutex> g (*self->lock);
    self->taking_errors = TRUE;
  }
  self->loop = g_main_loop_new (NULL, FALSE);
  TavBus *bus = tav_element_get_bus (self->pipeline);
  guint watch = tav_bus_add_watch (bus, on_bus_message, self);
  if (tav_element_set_state (self->pipeline, TAV_STATE_PLAYING) == TAV_STATE_CHANGE_FAILURE)
    self->quit_source = g_idle_add_full (G_PRIORITY_LOW, quit_failed_start, self, NULL);
  g_main_loop_run (self->loop);
  {
    std::lock_guard<std::mutex> g (*self->lock);
    self->taking_errors = FALSE;
  }
  if (self->quit_source)
    g_source_remove (self->quit_source);
  self->quit_source = 0;
  stop_pipeline (self);
  if (watch)
    tav_bus_remove_watch (bus);
  // Messages the watch did not see (an error posted while stopping) are dropped with it.
  g_object_unref (bus);
  g_main_loop_unref (self->loop);
  self->loop = NULL;
  if (self->error) {
    g_propagate_error (error, self->error);
    self->error = NULL;
    return FALSE;
  }
  return TRUE;
}
