// uridecodebin: a urisourcebin followed by a decodebin; exposes the raw pads.
#include "expose.h"

namespace {

// Holds the two children built in init; n_pads numbers the next exposed pad and goes back to zero
// on PAUSED to READY, so every run starts again at src_0.
struct UriDecodeBin {
  TavBin parent;
  TavElement *source, *decoder;
  guint n_pads;
};

struct UriDecodeBinClass {
  TavBinClass parent_class;
};

enum { PROP_0, PROP_URI, PROP_MAX_THREADS };

G_DEFINE_TYPE (UriDecodeBin, uri_decode_bin, TAV_TYPE_BIN)

TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src_%u", TAV_PAD_SRC, TAV_PAD_SOMETIMES,
    TAV_STATIC_CAPS ("video/x-raw; audio/x-raw; text/x-raw"));

// Nothing is stored on this bin: "uri" is forwarded to the source child and "max-threads" to the
// decoder child, so a later get returns whatever those children hold.
void uri_decode_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  UriDecodeBin *self = (UriDecodeBin *) object;
  switch (prop_id) {
    case PROP_URI: g_object_set_property (G_OBJECT (self->source), "uri", value); break;
    case PROP_MAX_THREADS: g_object_set_property (G_OBJECT (self->decoder), "max-threads", value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Reads each value back from the child that owns it, the same mapping the setter uses.
void uri_decode_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  UriDecodeBin *self = (UriDecodeBin *) object;
  switch (prop_id) {
    case PROP_URI: g_object_get_property (G_OBJECT (self->source), "uri", value); break;
    case PROP_MAX_THREADS: g_object_get_property (G_OBJECT (self->decoder), "max-threads", value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Runs once for each pad the decoder adds and hands it to media::expose_pad under the next name,
// so three decoded streams give src_0, src_1 and src_2 in the order they appear. The caps
// reference from exposed_pad_caps belongs to this function and may be NULL, hence the check before
// releasing it.
void on_pad (TavElement *, TavPad *pad, gpointer data)
{
  UriDecodeBin *self = (UriDecodeBin *) data;
  TavCaps *caps = media::exposed_pad_caps (pad);
  gchar *name = g_strdup_printf ("src_%u", self->n_pads++);
  media::expose_pad (TAV_ELEMENT (self), name, pad, caps, media::exposed_pad_codecpar (pad));
  g_free (name);
  if (caps)
    tav_caps_unref (caps);
}

// Passes the decoder's no-more-pads on as this bin's own, so that whoever watches the bin learns
// that all of its src_%u pads are out.
void on_no_more_pads (TavElement *, gpointer data)
{
  tav_element_no_more_pads (TAV_ELEMENT (data));
}

// The parent's change_state runs first and its result is returned unchanged; the clean-up on
// PAUSED to READY happens whatever that result is.
TavStateChangeReturn uri_decode_bin_change_state (TavElement *element, TavStateChange transition)
{
  UriDecodeBin *self = (UriDecodeBin *) element;
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (uri_decode_bin_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    media::remove_exposed_pads (element);
    self->n_pads = 0;
  }
  return ret;
}

void uri_decode_bin_class_init (UriDecodeBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = uri_decode_bin_set_property;
  gobject_class->get_property = uri_decode_bin_get_property;
  g_object_class_install_property (gobject_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The URI to decode", NULL, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // Range 0 to 64 with default 1. The value is only forwarded, so its meaning is up to the
  // decoder.
  g_object_class_install_property (gobject_class, PROP_MAX_THREADS,
      g_param_spec_int ("max-threads", "Maximum threads", "Threads of each decoder (0: as many as the machine has)", 0,
          64, 1, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = uri_decode_bin_change_state;
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "URI decode bin", "Generic/Bin/Decoder",
      "Decodes what a URI holds into raw streams", "Tavaro");
}

// The source and decoder are made, added and linked once per instance, and both signal handlers
// get this bin as their data. The SOURCE flag marks the bin as a source even though it has no
// static src pad.
void uri_decode_bin_init (UriDecodeBin *self)
{
  self->source = tav_element_factory_make ("urisourcebin", "source");
  self->decoder = tav_element_factory_make ("decodebin", "decodebin");
  tav_bin_add_many (TAV_BIN (self), self->source, self->decoder, NULL);
  tav_element_link (self->source, self->decoder);
  g_signal_connect (self->decoder, "pad-added", G_CALLBACK (on_pad), self);
  g_signal_connect (self->decoder, "no-more-pads", G_CALLBACK (on_no_more_pads), self);
  TAV_OBJECT_FLAG_SET (self, TAV_ELEMENT_FLAG_SOURCE);
}

} // namespace

GType media::uridecodebin_get_type () { return uri_decode_bin_get_type (); }
