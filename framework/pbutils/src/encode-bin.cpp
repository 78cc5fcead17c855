// encodebin: a muxer chosen by the profile's container, and per stream a
// converter, the restriction and an encoder chosen by the sub-profile.
#include <tav/pbutils/element-choice.h>
#include <tav/pbutils/encode-bin.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// One stream through the bin.
struct Branch {
  // The bin that owns this branch.
  TavEncodeBin *bin;
  // A reference to the sub-profile this stream uses; it is released in branch_free.
  TavEncodingProfile *profile;
  // The sink pad that the bin exposes for this stream.
  TavPad *ghost;
  TavElement *convert, *filter; // NULL when the stream goes to the muxer as it is
  // Zero unless build_encoding connected the restriction handler.
  gulong notify_id;
  // Set when the restriction changed: the next frame makes the converter choose again.
  std::atomic<bool> renegotiate;
};

} // namespace

struct _TavEncodeBin {
  TavBin parent;
  // Set only once, by set_profile.
  TavEncodingProfile *profile;
  // NULL when the profile is missing or cannot be used; make_stream_pad refuses every pad while it
  // is NULL.
  TavElement *muxer;
  TavPad *srcpad;
  gchar *profile_error;
  // Kept on the heap because the GObject instance is not built with C++ constructors; it guards
  // profile and branches between property setting and pad requests.
  std::mutex *lock;
  std::vector<Branch *> *branches;
  // Counts every pad made, of both kinds, to build default names.
  guint pads_made;
};

enum { PROP_0, PROP_PROFILE };

G_DEFINE_TYPE (TavEncodeBin, tav_encode_bin, TAV_TYPE_BIN)

static TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
static TavStaticPadTemplate video_template = TAV_STATIC_PAD_TEMPLATE ("video_%u", TAV_PAD_SINK, TAV_PAD_REQUEST, TAV_STATIC_CAPS_ANY);
static TavStaticPadTemplate audio_template = TAV_STATIC_PAD_TEMPLATE ("audio_%u", TAV_PAD_SINK, TAV_PAD_REQUEST, TAV_STATIC_CAPS_ANY);

static bool is_audio_profile (TavEncodingProfile *p)
{
  return TAV_IS_ENCODING_AUDIO_PROFILE (p);
}

static gchar *caps_text (TavCaps *caps)
{
  // "(none)" stands in for NULL caps in error messages.
  return caps ? tav_caps_to_string (caps) : g_strdup ("(none)");
}

// The sub-profiles' streams in a muxer of @factory: why one cannot be made, or NULL.
static gchar *check_streams (TavElementFactory *mux_factory, TavEncodingContainerProfile *container)
{
  // Streams are checked in list order, and the first one that fails gives the message; later ones
  // are not looked at.
  for (const GList *l = tav_encoding_container_profile_get_profiles (container); l; l = l->next) {
    auto *sub = (TavEncodingProfile *) l->data;
    TavCaps *format = tav_encoding_profile_get_format (sub);
    gchar *format_text = caps_text (format);
    TavElementFactory *enc = tav_pb_utils_find_factory ("Codec/Encoder", TAV_PAD_SRC, format);
    // The caps of the muxer's sink templates whose names start with "audio" or "video", by the
    // sub-profile's kind.
    TavCaps *held = tav_pb_utils_factory_template_caps (mux_factory, TAV_PAD_SINK, is_audio_profile (sub) ? "audio" : "video");
    gchar *why = NULL;
    if (!enc) {
      why = g_strdup_printf ("No encoder makes %s (stream \"%s\" of the profile).", format_text,
          tav_encoding_profile_get_name (sub));
    } else if (!tav_caps_can_intersect (held, format)) {
      gchar *held_text = caps_text (held);
      why = g_strdup_printf ("Not negotiated: the muxer %s cannot hold %s from the encoder %s (stream \"%s\"); it holds %s.",
          TAV_OBJECT_NAME (mux_factory), format_text, TAV_OBJECT_NAME (enc), tav_encoding_profile_get_name (sub),
          tav_caps_is_empty (held) ? "no such stream" : held_text);
      g_free (held_text);
    }
    if (enc)
      g_object_unref (enc);
    tav_caps_unref (held);
    g_free (format_text);
    if (format)
      tav_caps_unref (format);
    if (why)
      return why;
  }
  return NULL;
}

// Chooses the muxer for the profile and puts it in the bin; else says why not.
static void use_profile (TavEncodeBin *self, TavEncodingProfile *profile)
{
  // Any earlier message is cleared first, so profile_error describes only this profile.
  g_clear_pointer (&self->profile_error, g_free);
  if (!TAV_IS_ENCODING_CONTAINER_PROFILE (profile)) {
    self->profile_error = g_strdup ("encodebin needs a container profile.");
    return;
  }
  TavCaps *format = tav_encoding_profile_get_format (profile);
  // Without a format no muxer is looked for, and the message below prints "(none)".
  TavElementFactory *factory = format ? tav_pb_utils_find_factory ("Codec/Muxer", TAV_PAD_SRC, format) : NULL;
  if (!factory) {
    gchar *text = caps_text (format);
    self->profile_error = g_strdup_printf ("No muxer writes the container %s.", text);
    g_free (text);
  } else {
    self->profile_error = check_streams (factory, TAV_ENCODING_CONTAINER_PROFILE (profile));
  }
  if (format)
    tav_caps_unref (format);
  if (!self->profile_error) {
    self->muxer = tav_element_factory_create (factory, "muxer");
    // The header waits until every stream is there.
    g_object_set (self->muxer, "hold-header", TRUE, NULL);
    tav_bin_add (TAV_BIN (self), self->muxer);
    TavPad *muxsrc = tav_element_get_static_pad (self->muxer, "src");
    // Only here does the bin's "src" ghost pad get a target; for an unusable profile it stays
    // without one.
    tav_ghost_pad_set_target (TAV_GHOST_PAD (self->srcpad), muxsrc);
    g_object_unref (muxsrc);
  }
  if (factory)
    g_object_unref (factory);
}

static void set_profile (TavEncodeBin *self, TavEncodingProfile *profile)
{
  std::lock_guard<std::mutex> g (*self->lock);
  // The profile can be set only once, and never after a stream pad exists; either case only warns
  // and keeps the current state.
  if (!self->branches->empty () || self->profile) {
    g_warning ("encodebin: the profile is set once, before any stream");
    return;
  }
  // A NULL profile, as tav_encode_bin_new passes when given none, leaves the bin without a
  // profile, so the change to READY fails later.
  if (!profile)
    return;
  self->profile = (TavEncodingProfile *) g_object_ref (profile);
  use_profile (self, profile);
}

static void branch_free (Branch *b)
{
  // Disconnecting first keeps the profile from calling on_restriction_changed with a freed branch.
  if (b->notify_id)
    g_signal_handler_disconnect (b->profile, b->notify_id);
  g_object_unref (b->profile);
  delete b;
}

static void tav_encode_bin_finalize (GObject *object)
{
  TavEncodeBin *self = TAV_ENCODE_BIN (object);
  // Branches are freed here and not when their pads go, so each one lives as long as the bin.
  for (Branch *b : *self->branches)
    branch_free (b);
  delete self->branches;
  delete self->lock;
  if (self->profile)
    g_object_unref (self->profile);
  g_free (self->profile_error);
  G_OBJECT_CLASS (tav_encode_bin_parent_class)->finalize (object);
}

static void tav_encode_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_PROFILE)
    set_profile (TAV_ENCODE_BIN (object), (TavEncodingProfile *) g_value_get_object (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void tav_encode_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_PROFILE)
    g_value_set_object (value, TAV_ENCODE_BIN (object)->profile);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void on_restriction_changed (TavEncodingProfile *profile, GParamSpec *, Branch *b)
{
  TavCaps *restriction = tav_encoding_profile_get_restriction (profile);
  // With no restriction, ANY caps are set, so the capsfilter stops limiting the format.
  TavCaps *caps = restriction ? restriction : tav_caps_new_any ();
  g_object_set (b->filter, "caps", caps, NULL);
  tav_caps_unref (caps);
  // The handler runs on whichever thread sets the restriction, while the flag is read by the
  // streaming thread in on_stream_buffer; this is why it is atomic.
  b->renegotiate = true;
}

// Before the next frame after a change of restriction, the converter gets
// its input format again and so chooses its output anew.
static TavPadProbeReturn on_stream_buffer (TavPad *, TavPadProbeInfo *, gpointer data)
{
  auto *b = (Branch *) data;
  // exchange(false) resends once for each set flag, so several changes before one frame cause a
  // single renegotiation, with the latest restriction.
  if (b->renegotiate.exchange (false)) {
    TavPad *sink = tav_element_get_static_pad (b->convert, "sink");
    // The converter's current sticky caps event is sent to it again; the converter then picks its
    // output anew against the capsfilter's new caps. If no caps event has arrived yet, there is
    // nothing to redo.
    TavEvent *caps = tav_pad_get_sticky_event (sink, TAV_EVENT_CAPS, 0);
    if (caps)
      tav_pad_send_event (sink, caps);
    g_object_unref (sink);
  }
  return TAV_PAD_PROBE_OK;
}

// Counts the branches that already use @profile; this is the number that presence limits.
static guint uses_of (TavEncodeBin *self, TavEncodingProfile *profile)
{
  guint n = 0;
  for (Branch *b : *self->branches)
    n += b->profile == profile;
  return n;
}

// The sub-profile for a stream of @kind: for coded @caps, one whose format
// they have already.
static TavEncodingProfile *choose_profile (TavEncodeBin *self, bool audio, const TavCaps *coded)
{
  if (!self->profile || !TAV_IS_ENCODING_CONTAINER_PROFILE (self->profile))
    return NULL;
  for (const GList *l = tav_encoding_container_profile_get_profiles (TAV_ENCODING_CONTAINER_PROFILE (self->profile)); l;
       l = l->next) {
    auto *sub = (TavEncodingProfile *) l->data;
    guint presence = tav_encoding_profile_get_presence (sub);
    // A sub-profile is skipped when it is of the other kind or its presence is used up; for
    // example, with presence 1 and one video branch on it, a second video stream falls to the next
    // video sub-profile, or gets none.
    if (is_audio_profile (sub) != audio || (presence && uses_of (self, sub) >= presence))
      continue;
    // Raw streams take the first sub-profile of their kind that is left, while coded streams also
    // need caps that meet its format.
    if (coded) {
      TavCaps *format = tav_encoding_profile_get_format (sub);
      bool fits = tav_caps_can_intersect (format, coded);
      tav_caps_unref (format);
      if (!fits)
        continue;
    }
    return sub;
  }
  return NULL;
}

static TavElement *add_element (TavEncodeBin *self, const gchar *factory)
{
  // Returns NULL when no element of that name can be made; only created elements are added.
  TavElement *e = tav_element_factory_make (factory, NULL);
  if (e)
    tav_bin_add (TAV_BIN (self), e);
  return e;
}

// converter ! capsfilter ! encoder ! @muxpad; the converter's sink pad, or NULL.
static TavPad *build_encoding (TavEncodeBin *self, Branch *b, TavPad *muxpad, bool audio)
{
  TavCaps *format = tav_encoding_profile_get_format (b->profile);
  TavElementFactory *factory = tav_pb_utils_find_factory ("Codec/Encoder", TAV_PAD_SRC, format);
  tav_caps_unref (format);
  if (!factory)
    return NULL;
  TavElement *encoder = tav_element_factory_create (factory, NULL);
  g_object_unref (factory);
  const gchar *preset = tav_encoding_profile_get_preset (b->profile);
  // The preset is applied only when the encoder class has a "preset" property; other encoders
  // ignore it.
  if (preset && g_object_class_find_property (G_OBJECT_GET_CLASS (encoder), "preset"))
    g_object_set (encoder, "preset", preset, NULL);
  tav_bin_add (TAV_BIN (self), encoder);
  b->convert = add_element (self, audio ? "audioconvert" : "videoconvert");
  b->filter = add_element (self, "capsfilter");
  if (!b->convert || !b->filter)
    return NULL;
  TavCaps *restriction = tav_encoding_profile_get_restriction (b->profile);
  if (restriction) {
    g_object_set (b->filter, "caps", restriction, NULL);
    tav_caps_unref (restriction);
  }
  TavPad *encsrc = tav_element_get_static_pad (encoder, "src");
  // The chain is converter, capsfilter, encoder, then the muxer's requested pad, and every link
  // must succeed.
  bool ok = tav_element_link_many (b->convert, b->filter, encoder, NULL)
      && TAV_PAD_LINK_SUCCESSFUL (tav_pad_link (encsrc, muxpad));
  g_object_unref (encsrc);
  if (!ok)
    return NULL;
  // The elements are added while the bin may already run, so each one is brought to the bin's
  // state, starting with the encoder nearest the muxer.
  for (TavElement *e : { encoder, b->filter, b->convert })
    tav_element_sync_state_with_parent (e);
  // The handler is connected only once the branch is built, so only working raw branches follow
  // restriction changes.
  b->notify_id = g_signal_connect (b->profile, "notify::restriction-caps", G_CALLBACK (on_restriction_changed), b);
  // A new reference to the converter's sink pad, which becomes the ghost pad's target.
  return tav_element_get_static_pad (b->convert, "sink");
}

static TavPad *make_stream_pad (TavEncodeBin *self, const TavCaps *caps, bool audio, const gchar *name)
{
  std::lock_guard<std::mutex> g (*self->lock);
  if (!self->muxer)
    return NULL;
  // Caps count as coded when they are present, not ANY, not empty, and their first structure name
  // does not end in "/x-raw": "video/x-vp8" is coded, "video/x-raw" is raw, and NULL or ANY caps
  // count as raw.
  bool coded = caps && !tav_caps_is_any (caps) && tav_caps_get_size (caps) > 0
      && !g_str_has_suffix (tav_structure_get_name (tav_caps_get_structure (caps, 0)), "/x-raw");
  TavEncodingProfile *sub = choose_profile (self, audio, coded ? caps : NULL);
  if (!sub)
    return NULL;
  TavPad *muxpad = tav_element_request_pad_simple (self->muxer, audio ? "audio_%u" : "video_%u");
  if (!muxpad)
    return NULL;
  auto *b = new Branch ();
  b->bin = self;
  b->profile = (TavEncodingProfile *) g_object_ref (sub);
  // A coded stream's ghost pad points straight at the muxer's pad, with no converter or encoder; a
  // raw stream's points at the converter that build_encoding returns.
  TavPad *target = coded ? (TavPad *) g_object_ref (muxpad) : build_encoding (self, b, muxpad, audio);
  g_object_unref (muxpad);
  if (!target) {
    branch_free (b);
    return NULL;
  }
  // Default names share one counter across kinds: a video pad, then an audio pad, are named
  // "video_0", then "audio_1".
  gchar *pad_name = name ? g_strdup (name) : g_strdup_printf ("%s_%u", audio ? "audio" : "video", self->pads_made);
  self->pads_made++;
  TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), audio ? "audio_%u" : "video_%u");
  b->ghost = tav_ghost_pad_new_from_template (pad_name, target, templ);
  g_free (pad_name);
  g_object_unref (target);
  // Only raw branches have a converter, so only they need the probe that resends caps after a
  // restriction change.
  if (b->convert)
    tav_pad_add_probe (b->ghost, TAV_PAD_PROBE_TYPE_BUFFER, on_stream_buffer, b, NULL);
  self->branches->push_back (b);
  tav_element_add_pad (TAV_ELEMENT (self), b->ghost);
  return b->ghost;
}

static TavPad *tav_encode_bin_request_new_pad (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *caps)
{
  // The kind follows the name of the template that was asked for: "audio_%u" or "video_%u".
  bool audio = g_str_has_prefix (TAV_PAD_TEMPLATE_NAME_TEMPLATE (templ), "audio");
  return make_stream_pad (TAV_ENCODE_BIN (element), caps, audio, name);
}

static TavStateChangeReturn tav_encode_bin_change_state (TavElement *element, TavStateChange transition)
{
  TavEncodeBin *self = TAV_ENCODE_BIN (element);
  // Leaving NULL fails, and posts the reason as an error message, when there is no profile or the
  // profile cannot be used.
  if (transition == TAV_STATE_CHANGE_NULL_TO_READY && (!self->profile || self->profile_error)) {
    TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("%s", self->profile_error ? self->profile_error : "encodebin has no profile."),
        (NULL));
    return TAV_STATE_CHANGE_FAILURE;
  }
  return TAV_ELEMENT_CLASS (tav_encode_bin_parent_class)->change_state (element, transition);
}

static void tav_encode_bin_class_init (TavEncodeBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_encode_bin_finalize;
  gobject_class->set_property = tav_encode_bin_set_property;
  gobject_class->get_property = tav_encode_bin_get_property;
  g_object_class_install_property (gobject_class, PROP_PROFILE,
      g_param_spec_object ("profile", "Profile", "The encoding profile (set once, before any stream)",
          TAV_TYPE_ENCODING_PROFILE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = tav_encode_bin_change_state;
  element_class->request_new_pad = tav_encode_bin_request_new_pad;
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_add_static_pad_template (element_class, &video_template);
  tav_element_class_add_static_pad_template (element_class, &audio_template);
  tav_element_class_set_static_metadata (element_class, "Encoder bin", "Generic/Bin/Encoder",
      "Encodes and muxes streams as an encoding profile says", "Tavaro");
}

static void tav_encode_bin_init (TavEncodeBin *self)
{
  self->lock = new std::mutex ();
  self->branches = new std::vector<Branch *> ();
  // The "src" ghost pad exists from the start without a target; use_profile gives it the muxer's
  // "src" pad.
  self->srcpad = tav_ghost_pad_new_no_target_from_template ("src",
      tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), "src"));
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

TavElement *tav_encode_bin_new (TavEncodingProfile *profile, const gchar *name)
{
  // The profile passes through the "profile" property, so set_profile and use_profile run during
  // construction.
  return (TavElement *) g_object_new (TAV_TYPE_ENCODE_BIN, "name", name, "profile", profile, NULL);
}

TavPad *tav_encode_bin_request_stream_pad (TavEncodeBin *bin, const TavCaps *caps, const gchar *kind)
{
  g_return_val_if_fail (TAV_IS_ENCODE_BIN (bin), NULL);
  // Non-empty caps decide the kind by a first structure name that starts with "audio/"; otherwise
  // only the kind "audio" means audio, so NULL or any other kind gives video.
  bool audio = caps && tav_caps_get_size (caps) > 0
      ? g_str_has_prefix (tav_structure_get_name (tav_caps_get_structure (caps, 0)), "audio/")
      : g_strcmp0 (kind, "audio") == 0;
  return make_stream_pad (bin, caps, audio, NULL);
}

void tav_encode_bin_no_more_streams (TavEncodeBin *bin)
{
  g_return_if_fail (TAV_IS_ENCODE_BIN (bin));
  TavElement *muxer = NULL;
  {
    std::lock_guard<std::mutex> g (*bin->lock);
    // The muxer is referenced under the lock and its property is set after the lock is released,
    // so the lock is not held while the muxer runs that code.
    muxer = bin->muxer ? (TavElement *) g_object_ref (bin->muxer) : NULL;
  }
  if (muxer) {
    g_object_set (muxer, "hold-header", FALSE, NULL);
    g_object_unref (muxer);
  }
}

const gchar *tav_encode_bin_get_profile_error (TavEncodeBin *bin)
{
  g_return_val_if_fail (TAV_IS_ENCODE_BIN (bin), NULL);
  // Without a profile, the same fixed text that change_state posts is returned.
  return bin->profile ? bin->profile_error : "encodebin has no profile.";
}

static gboolean register_features (TavPlugin *plugin)
{
  return tav_element_register (plugin, "encodebin", TAV_RANK_NONE, TAV_TYPE_ENCODE_BIN);
}

gboolean tav_pb_utils_register_elements (void)
{
  static gsize done = 0;
  static gboolean ok = FALSE;
  // g_once_init_enter lets one caller register; the result is kept in ok, so later calls return it
  // without registering again.
  if (g_once_init_enter (&done)) {
    ok = tav_plugin_register_static (TAV_VERSION_MAJOR, TAV_VERSION_MINOR, "pbutils", "Encoding profiles and encodebin",
        register_features, TAV_VERSION_STRING, "LGPL", "tavaro-tools", "Tavaro developer tools", "https://tavaro.invalid");
    g_once_init_leave (&done, 1);
  }
  return ok;
}
