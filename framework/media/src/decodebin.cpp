// decodebin: a parsebin followed by a decoder for every elementary stream;
// exposes raw video, audio and text pads.
#include "decoder.h"
#include "expose.h"

namespace {

// The bin owns parsebin as a child, and sinkpad ghosts parsebin's sink so input enters there.
// n_pads numbers the exposed src pads and goes back to 0 on each unplug. max_threads is copied to
// every decoder the bin makes.
struct DecodeBin {
  TavBin parent;
  TavPad *sinkpad;
  TavElement *parsebin;
  guint n_pads;
  gint max_threads;
};

struct DecodeBinClass {
  TavBinClass parent_class;
};

enum { PROP_0, PROP_MAX_THREADS };

G_DEFINE_TYPE (DecodeBin, decode_bin, TAV_TYPE_BIN)

TavStaticPadTemplate sink_template = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src_%u", TAV_PAD_SRC, TAV_PAD_SOMETIMES,
    TAV_STATIC_CAPS ("video/x-raw; audio/x-raw; text/x-raw"));

// Only the first structure is checked, so caps whose first structure is raw are exposed without a
// decoder.
bool is_raw (const TavCaps *caps)
{
  const gchar *name = tav_structure_get_name (tav_caps_get_structure (caps, 0));
  return g_str_equal (name, "video/x-raw") || g_str_equal (name, "audio/x-raw") || g_str_equal (name, "text/x-raw");
}

void decode_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_MAX_THREADS)
    ((DecodeBin *) object)->max_threads = g_value_get_int (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void decode_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_MAX_THREADS)
    g_value_set_int (value, ((DecodeBin *) object)->max_threads);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

// Runs for each pad that parsebin adds. Raw streams are exposed directly. Coded streams get the
// decoder named by decoder_for_caps, which is linked in and exposed by its src pad. A stream with
// neither only gets a warning and no pad, and n_pads is not advanced, so pad names stay
// contiguous.
void on_stream (TavElement *, TavPad *pad, gpointer data)
{
  DecodeBin *self = (DecodeBin *) data;
  // The caps reference is owned here and released at the end. A pad without caps is skipped.
  TavCaps *caps = media::exposed_pad_caps (pad);
  if (!caps)
    return;
  const AVCodecParameters *par = media::exposed_pad_codecpar (pad);
  gchar *name = g_strdup_printf ("src_%u", self->n_pads);
  if (is_raw (caps)) {
    self->n_pads++;
    media::expose_pad (TAV_ELEMENT (self), name, pad, caps, par);
  } else if (const gchar *decoder = media::decoder_for_caps (caps)) {
    TavElement *dec = tav_element_factory_make (decoder, NULL);
    g_object_set (dec, "max-threads", self->max_threads, NULL);
    tav_bin_add (TAV_BIN (self), dec);
    // The decoder is set to PAUSED before linking, so it is already active when caps and buffers
    // first come through the link.
    tav_element_set_state (dec, TAV_STATE_PAUSED);
    TavPad *dsink = tav_element_get_static_pad (dec, "sink");
    TavPad *dsrc = tav_element_get_static_pad (dec, "src");
    tav_pad_link (pad, dsink);
    // Framerate stays 0/1 when the caps carry none, and decoded_caps then receives 0/1.
    gint n = 0, d = 1;
    tav_structure_get_fraction (tav_caps_get_structure (caps, 0), "framerate", &n, &d);
    // The exposed caps are predicted from the codec parameters. Without parameters, or for a type
    // other than audio and video, the decoder's src template caps are used instead.
    TavCaps *raw = par ? media::decoded_caps (par, AVRational { n, d }) : NULL;
    if (!raw)
      raw = tav_pad_get_pad_template_caps (dsrc);
    self->n_pads++;
    media::expose_pad (TAV_ELEMENT (self), name, dsrc, raw, par);
    // Both paths give a reference owned here, released once the pad is exposed.
    tav_caps_unref (raw);
    g_object_unref (dsink);
    g_object_unref (dsrc);
  } else {
    gchar *text = tav_caps_to_string (caps);
    // The stream is dropped but the bin keeps running with its other streams.
    TAV_ELEMENT_WARNING (self, CORE, MISSING_PLUGIN, ("No decoder for a stream; it is left out."), ("caps %s", text));
    g_free (text);
  }
  g_free (name);
  tav_caps_unref (caps);
}

void on_no_more_pads (TavElement *, gpointer data)
{
  // parsebin's no-more-pads is re-emitted as the bin's own.
  tav_element_no_more_pads (TAV_ELEMENT (data));
}

// Drops the decoders and the pads of the last run; the parse bin stays.
void unplug_decoders (DecodeBin *self)
{
  // Exposed pads go first. Then every child except parsebin is stopped and removed, so the next
  // run builds its decoders afresh. Resetting n_pads makes the names restart at src_0.
  media::remove_exposed_pads (TAV_ELEMENT (self));
  GList *children = tav_bin_list_elements (TAV_BIN (self));
  for (GList *l = children; l; l = l->next)
    if (l->data != self->parsebin) {
      tav_element_set_state ((TavElement *) l->data, TAV_STATE_NULL);
      tav_bin_remove (TAV_BIN (self), (TavElement *) l->data);
    }
  // The list holds references, released here once the children are removed.
  g_list_free_full (children, g_object_unref);
  self->n_pads = 0;
}

TavStateChangeReturn decode_bin_change_state (TavElement *element, TavStateChange transition)
{
  DecodeBin *self = (DecodeBin *) element;
  // The parent's transition runs first, so the children have already left PAUSED when the decoders
  // are unplugged.
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (decode_bin_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    unplug_decoders (self);
  return ret;
}

void decode_bin_class_init (DecodeBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = decode_bin_set_property;
  gobject_class->get_property = decode_bin_get_property;
  // The default of 1 matches each decoder's own default, and 0 is passed on unchanged to the
  // decoders.
  g_object_class_install_property (gobject_class, PROP_MAX_THREADS,
      g_param_spec_int ("max-threads", "Maximum threads", "Threads of each decoder (0: as many as the machine has)", 0,
          64, 1, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = decode_bin_change_state;
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "Decode bin", "Generic/Bin/Decoder",
      "Detects, demultiplexes, parses and decodes a stream into raw streams", "Tavaro");
}

void decode_bin_init (DecodeBin *self)
{
  self->max_threads = 1;
  // parsebin is made once for the bin's lifetime and survives unplugging. Its signals drive every
  // pad exposure.
  self->parsebin = tav_element_factory_make ("parsebin", "parsebin");
  tav_bin_add (TAV_BIN (self), self->parsebin);
  g_signal_connect (self->parsebin, "pad-added", G_CALLBACK (on_stream), self);
  g_signal_connect (self->parsebin, "no-more-pads", G_CALLBACK (on_no_more_pads), self);
  TavPad *target = tav_element_get_static_pad (self->parsebin, "sink");
  TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), "sink");
  self->sinkpad = tav_ghost_pad_new_from_template ("sink", target, templ);
  g_object_unref (target);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
}

} // namespace

GType media::decodebin_get_type () { return decode_bin_get_type (); }
