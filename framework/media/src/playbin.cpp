// playbin: plays a URI (and a subtitle URI beside it) into sinks of the
// application's choice, synchronised fake sinks by default.
#include "expose.h"

#include <mutex>
#include <set>

namespace {

// A pipeline that creates one uridecodebin per URI at NULL to READY and plugs a converter and a
// sink for each pad they add.
struct PlayBin {
  TavPipeline parent;
  // uri and suburi are what the application set. current_uri and current_suburi are copies that
  // build takes at each start. All four are read and written under the object lock.
  gchar *uri, *suburi, *current_uri, *current_suburi;
  // Each holds a sunk reference, released in dispose or when the property is set again.
  TavElement *video_sink, *audio_sink, *text_sink; // chosen by the application
  // Held by pointer because the GObject instance struct is not constructed as a C++ object.
  // Created in play_bin_init and deleted in finalize.
  std::mutex *lock;
  // Guarded by lock. It holds sinks whose step to PAUSED returned ASYNC and that have not yet
  // posted ASYNC_DONE.
  std::set<TavElement *> *prerolling; // sinks added while going to PAUSED
  // True once the bin has answered READY to PAUSED with ASYNC because sinks were still prerolling.
  // handle_message clears it when it resumes the state change.
  bool waiting;
  // Whether a stream of that kind has already taken a sink, so only the first one can get the
  // application's sink.
  bool have_video, have_audio, have_text;
  // remove_children compares against these to keep the decoders across PAUSED to READY. An entry
  // is NULL when its URI was unset at build time.
  TavElement *decoders[2]; // the URI's and the subtitle URI's, owned by the bin
};

struct PlayBinClass {
  TavPipelineClass parent_class;
};

enum { PROP_0, PROP_URI, PROP_CURRENT_URI, PROP_SUBURI, PROP_CURRENT_SUBURI, PROP_VIDEO_SINK, PROP_AUDIO_SINK,
       PROP_TEXT_SINK };

G_DEFINE_TYPE (PlayBin, play_bin, TAV_TYPE_PIPELINE)

void play_bin_finalize (GObject *object)
{
  PlayBin *self = (PlayBin *) object;
  g_free (self->uri);
  g_free (self->suburi);
  g_free (self->current_uri);
  g_free (self->current_suburi);
  // Frees the C++ objects that play_bin_init allocated.
  delete self->prerolling;
  delete self->lock;
  G_OBJECT_CLASS (play_bin_parent_class)->finalize (object);
}

void play_bin_dispose (GObject *object)
{
  PlayBin *self = (PlayBin *) object;
  // dispose may run more than once. g_clear_object sets each field to NULL, so a second run
  // releases nothing twice.
  g_clear_object (&self->video_sink);
  g_clear_object (&self->audio_sink);
  g_clear_object (&self->text_sink);
  G_OBJECT_CLASS (play_bin_parent_class)->dispose (object);
}

TavElement **sink_field (PlayBin *self, guint prop_id)
{
  // Any id other than the video and audio sink ids maps to text_sink, so callers pass only the
  // three sink ids.
  return prop_id == PROP_VIDEO_SINK ? &self->video_sink : prop_id == PROP_AUDIO_SINK ? &self->audio_sink : &self->text_sink;
}

void play_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  PlayBin *self = (PlayBin *) object;
  // The same object lock guards these fields in get_property, take_sink and build.
  TAV_OBJECT_LOCK (self);
  switch (prop_id) {
    case PROP_URI:
      g_free (self->uri);
      // Takes effect only at the next NULL to READY, when build copies it into current_uri.
      self->uri = g_value_dup_string (value);
      break;
    case PROP_SUBURI:
      g_free (self->suburi);
      self->suburi = g_value_dup_string (value);
      break;
    case PROP_VIDEO_SINK:
    case PROP_AUDIO_SINK:
    case PROP_TEXT_SINK: {
      TavElement **field = sink_field (self, prop_id);
      g_clear_object (field);
      auto *sink = (TavElement *) g_value_get_object (value);
      *field = sink ? (TavElement *) g_object_ref_sink (sink) : NULL;
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
  TAV_OBJECT_UNLOCK (self);
}

void play_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  PlayBin *self = (PlayBin *) object;
  TAV_OBJECT_LOCK (self);
  switch (prop_id) {
    case PROP_URI: g_value_set_string (value, self->uri); break;
    case PROP_SUBURI: g_value_set_string (value, self->suburi); break;
    // Before the first start, what will play.
    case PROP_CURRENT_URI: g_value_set_string (value, self->current_uri ? self->current_uri : self->uri); break;
    // Keyed on current_uri, which is set at every build, because current_suburi stays NULL after a
    // start without subtitles and must then be reported as such.
    case PROP_CURRENT_SUBURI: g_value_set_string (value, self->current_uri ? self->current_suburi : self->suburi); break;
    case PROP_VIDEO_SINK:
    case PROP_AUDIO_SINK:
    case PROP_TEXT_SINK: g_value_set_object (value, *sink_field (self, prop_id)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
  TAV_OBJECT_UNLOCK (self);
}

// The sink for a stream: the application's for the first of its kind, else a
// synchronised fake sink.
TavElement *take_sink (PlayBin *self, TavElement **chosen, bool *used)
{
  TavElement *sink = NULL;
  TAV_OBJECT_LOCK (self);
  // The application's sink goes only to the first stream of its kind, and only while it has no
  // parent, so a sink still inside a bin is not taken again.
  if (*chosen && !*used && !TAV_OBJECT_PARENT (*chosen))
    sink = (TavElement *) g_object_ref (*chosen);
  TAV_OBJECT_UNLOCK (self);
  *used = true;
  if (!sink) {
    // ref_sink gives the caller a strong reference in both cases. on_pad_added drops it once the
    // bin holds its own.
    sink = (TavElement *) g_object_ref_sink (tav_element_factory_make ("fakesink", NULL));
    g_object_set (sink, "sync", TRUE, NULL);
  }
  return sink;
}

// Links @pad through @converter (may be NULL) into @sink, all added in PAUSED.
void plug_chain (PlayBin *self, TavPad *pad, const gchar *converter, TavElement *sink)
{
  // The pad links into the converter when there is one, else straight into the sink.
  TavElement *first = sink;
  TavElement *conv = converter ? tav_element_factory_make (converter, NULL) : NULL;
  tav_bin_add (TAV_BIN (self), sink);
  if (conv) {
    tav_bin_add (TAV_BIN (self), conv);
    tav_element_link (conv, sink);
    first = conv;
  }
  {
    std::lock_guard<std::mutex> g (*self->lock);
    // Inserted before the state change so that an ASYNC_DONE posted while set_state is still
    // running finds the sink in the set.
    self->prerolling->insert (sink);
  }
  TavStateChangeReturn r = tav_element_set_state (sink, TAV_STATE_PAUSED);
  // Only ASYNC keeps the entry. With any other result no ASYNC_DONE is awaited for this sink.
  if (r != TAV_STATE_CHANGE_ASYNC) {
    std::lock_guard<std::mutex> g (*self->lock);
    self->prerolling->erase (sink);
  }
  // The converter is set to PAUSED after the sink, so downstream is ready first.
  if (conv)
    tav_element_set_state (conv, TAV_STATE_PAUSED);
  TavPad *sinkpad = tav_element_get_static_pad (first, "sink");
  // A failed link only warns, so the bin's other streams still play.
  if (tav_pad_link (pad, sinkpad) != TAV_PAD_LINK_OK)
    TAV_ELEMENT_WARNING (self, CORE, PAD, ("Could not link a stream to its sink."), ("pad %s", TAV_OBJECT_NAME (pad)));
  g_object_unref (sinkpad);
}

// Sorts each exposed pad by the name of its first caps structure. For example, "audio/x-raw" takes
// audio_sink through audioconvert. Anything that matches neither prefix, including a pad without
// caps, takes the text path.
void on_pad_added (TavElement *, TavPad *pad, gpointer data)
{
  PlayBin *self = (PlayBin *) data;
  TavCaps *caps = media::exposed_pad_caps (pad);
  // An empty name matches neither prefix, so a pad without caps lands in the text branch.
  const gchar *name = caps ? tav_structure_get_name (tav_caps_get_structure (caps, 0)) : "";
  TavElement *sink;
  if (g_str_has_prefix (name, "video/")) {
    sink = take_sink (self, &self->video_sink, &self->have_video);
    plug_chain (self, pad, "videoconvert", sink);
  } else if (g_str_has_prefix (name, "audio/")) {
    sink = take_sink (self, &self->audio_sink, &self->have_audio);
    plug_chain (self, pad, "audioconvert", sink);
  } else {
    sink = take_sink (self, &self->text_sink, &self->have_text);
    plug_chain (self, pad, NULL, sink);
  }
  // Drops take_sink's reference. The bin keeps its own from tav_bin_add.
  g_object_unref (sink);
  if (caps)
    tav_caps_unref (caps);
}

// The pad-added handler is connected before the decoder joins the bin, so no pad is missed.
TavElement *add_decoder (PlayBin *self, const gchar *name, const gchar *uri)
{
  TavElement *dec = tav_element_factory_make ("uridecodebin", name);
  g_object_set (dec, "uri", uri, NULL);
  g_signal_connect (dec, "pad-added", G_CALLBACK (on_pad_added), self);
  tav_bin_add (TAV_BIN (self), dec);
  return dec;
}

void build (PlayBin *self)
{
  // The URIs are copied under the lock. Decoders are created after unlocking, so the lock is not
  // held while children are made and added.
  TAV_OBJECT_LOCK (self);
  g_free (self->current_uri);
  g_free (self->current_suburi);
  self->current_uri = g_strdup (self->uri);
  self->current_suburi = g_strdup (self->suburi);
  gchar *uri = g_strdup (self->uri), *suburi = g_strdup (self->suburi);
  TAV_OBJECT_UNLOCK (self);
  self->have_video = self->have_audio = self->have_text = false;
  // A decoder is made only for a URI that is set. NULL to READY refuses to start without uri, so
  // decoders[0] is set on every successful build.
  self->decoders[0] = uri ? add_decoder (self, "uridecodebin", uri) : NULL;
  self->decoders[1] = suburi ? add_decoder (self, "suburidecodebin", suburi) : NULL;
  g_free (uri);
  g_free (suburi);
}

// Takes out the children, all of them or only the streams' converters and
// sinks: the decoders expose their streams again at the next start, and the
// application's sinks are free to take them.
void remove_children (PlayBin *self, bool keep_decoders)
{
  GList *children = tav_bin_list_elements (TAV_BIN (self));
  for (GList *l = children; l; l = l->next) {
    auto *child = (TavElement *) l->data;
    if (keep_decoders && (child == self->decoders[0] || child == self->decoders[1]))
      continue;
    // Set to NULL before removal, so each child is stopped when the bin lets it go.
    tav_element_set_state (child, TAV_STATE_NULL);
    tav_bin_remove (TAV_BIN (self), child);
  }
  g_list_free_full (children, g_object_unref);
  // Reset so the next start hands out the application's sinks again.
  self->have_video = self->have_audio = self->have_text = false;
  if (!keep_decoders)
    self->decoders[0] = self->decoders[1] = NULL;
}

// Completes the bin's pending ASYNC state change as SUCCESS. It is called from run_detached's own
// thread.
void finish_preroll (TavElement *element)
{
  tav_element_continue_state (element, TAV_STATE_CHANGE_SUCCESS);
}

// Sinks that a stream brought along preroll after the bin's own step: the
// step to PAUSED completes once they did.
void play_bin_handle_message (TavBin *bin, TavMessage *message)
{
  PlayBin *self = (PlayBin *) bin;
  // Only ASYNC_DONE messages matter. erase returns 0 for a source that is not tracked, such as a
  // decoder.
  if (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_ASYNC_DONE) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> g (*self->lock);
      // Three conditions must hold: the source was tracked, it was the last one, and the bin
      // reported ASYNC. For example, with two tracked sinks the first ASYNC_DONE leaves one and
      // does nothing, and the second empties the set and resumes.
      if (self->prerolling->erase ((TavElement *) TAV_MESSAGE_SRC (message)) && self->prerolling->empty () && self->waiting) {
        // Cleared under the lock, so only one message can resume the state change.
        self->waiting = false;
        resume = true;
      }
    }
    if (resume)
      media::run_detached (TAV_ELEMENT (self), finish_preroll);
  }
  // Every message, ASYNC_DONE included, still reaches the parent's handling.
  TAV_BIN_CLASS (play_bin_parent_class)->handle_message (bin, message);
}

TavStateChangeReturn play_bin_change_state (TavElement *element, TavStateChange transition)
{
  PlayBin *self = (PlayBin *) element;
  // Checked before the parent runs, so nothing is built when there is no URI.
  if (transition == TAV_STATE_CHANGE_NULL_TO_READY) {
    TAV_OBJECT_LOCK (self);
    bool have_uri = self->uri != NULL;
    TAV_OBJECT_UNLOCK (self);
    if (!have_uri) {
      TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No URI to play: set \"uri\"."), (NULL));
      return TAV_STATE_CHANGE_FAILURE;
    }
    // Built before the parent's change, so the decoders go through NULL to READY together with the
    // bin.
    build (self);
  }
  if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED) {
    std::lock_guard<std::mutex> g (*self->lock);
    // Cleared before the parent's change, because sinks are added from pad-added while it runs.
    self->prerolling->clear ();
    self->waiting = false;
  }
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (play_bin_parent_class)->change_state (element, transition);
  // Only a SUCCESS is turned into ASYNC. A parent's ASYNC or FAILURE passes through unchanged.
  if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED && ret == TAV_STATE_CHANGE_SUCCESS) {
    std::lock_guard<std::mutex> g (*self->lock);
    if (!self->prerolling->empty ()) {
      self->waiting = true;
      ret = TAV_STATE_CHANGE_ASYNC;
    }
  }
  // Converters and sinks go and the decoders stay. The decoders expose their streams again at the
  // next start.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    remove_children (self, true);
  // Everything goes at READY to NULL, or when NULL to READY failed after build, so the next start
  // rebuilds from the current uri.
  if (transition == TAV_STATE_CHANGE_READY_TO_NULL || (transition == TAV_STATE_CHANGE_NULL_TO_READY && ret == TAV_STATE_CHANGE_FAILURE))
    remove_children (self, false);
  return ret;
}

void play_bin_class_init (PlayBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = play_bin_finalize;
  gobject_class->dispose = play_bin_dispose;
  gobject_class->set_property = play_bin_set_property;
  gobject_class->get_property = play_bin_get_property;
  auto rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  auto ro = (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The URI to play (used from the next start)", NULL, rw));
  g_object_class_install_property (gobject_class, PROP_CURRENT_URI,
      g_param_spec_string ("current-uri", "Current URI", "The URI being played (before the first start: \"uri\")", NULL, ro));
  g_object_class_install_property (gobject_class, PROP_SUBURI,
      g_param_spec_string ("suburi", "Subtitle URI", "A subtitle file (SRT, WebVTT) to play beside the media, "
                           "used from the next start", NULL, rw));
  g_object_class_install_property (gobject_class, PROP_CURRENT_SUBURI,
      g_param_spec_string ("current-suburi", "Current subtitle URI", "The subtitle URI being played (before the first start: \"suburi\")", NULL, ro));
  g_object_class_install_property (gobject_class, PROP_VIDEO_SINK,
      g_param_spec_object ("video-sink", "Video sink", "Sink of the first video stream (a synchronised fakesink when unset)",
          TAV_TYPE_ELEMENT, rw));
  g_object_class_install_property (gobject_class, PROP_AUDIO_SINK,
      g_param_spec_object ("audio-sink", "Audio sink", "Sink of the first audio stream (a synchronised fakesink when unset)",
          TAV_TYPE_ELEMENT, rw));
  g_object_class_install_property (gobject_class, PROP_TEXT_SINK,
      g_param_spec_object ("text-sink", "Text sink", "Sink of the first text stream (a synchronised fakesink when unset)",
          TAV_TYPE_ELEMENT, rw));
  TAV_ELEMENT_CLASS (klass)->change_state = play_bin_change_state;
  TAV_BIN_CLASS (klass)->handle_message = play_bin_handle_message;
  tav_element_class_set_static_metadata (TAV_ELEMENT_CLASS (klass), "Player bin", "Generic/Bin/Player",
      "Plays a URI, with subtitles from another URI, into sinks of choice", "Tavaro");
}

void play_bin_init (PlayBin *self)
{
  // Allocated here and freed in play_bin_finalize.
  self->lock = new std::mutex ();
  self->prerolling = new std::set<TavElement *> ();
}

} // namespace

// Gives other files the player's type, which lives in an anonymous namespace.
GType media::playbin_get_type () { return play_bin_get_type (); }
