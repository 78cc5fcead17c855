// parsebin: detects what its sink pad carries, demultiplexes it and puts a
// parser after each elementary stream, exposing one source pad per stream.
#include "demux.h"
#include "decoder.h"
#include "expose.h"

namespace {

// Instance state of the bin. demuxer and n_pads are reset by unplug_all, so the next READY to
// PAUSED plugs everything again from scratch.
struct ParseBin {
  TavBin parent;
  // A ghost pad with no target until plug_demuxer points it at the demuxer's sink pad. unplug_all
  // clears the target again.
  TavPad *sinkpad;
  // Read in on_demux_pad for each stream, so a change only affects streams that the demuxer adds
  // afterwards.
  gboolean plug_parsers;
  TavElement *demuxer;
  // Counter for src_%u names: the first stream becomes src_0, the next src_1, until unplug_all
  // sets it back to 0.
  guint n_pads;
};

struct ParseBinClass {
  TavBinClass parent_class;
};

enum { PROP_0, PROP_PLUG_PARSERS };

G_DEFINE_TYPE (ParseBin, parse_bin, TAV_TYPE_BIN)

TavStaticPadTemplate sink_template = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
// Sometimes pads: they exist only once the demuxer has reported streams.
TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src_%u", TAV_PAD_SRC, TAV_PAD_SOMETIMES, TAV_STATIC_CAPS_ANY);

// Queues after the demuxer let every stream preroll on its own thread.
const guint64 QUEUE_TIME = 10 * TAV_SECOND;
const guint QUEUE_BYTES = 64 * 1024 * 1024;

// Only plug-parsers is settable. Any other id only warns.
void parse_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_PLUG_PARSERS)
    ((ParseBin *) object)->plug_parsers = g_value_get_boolean (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void parse_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_PLUG_PARSERS)
    g_value_set_boolean (value, ((ParseBin *) object)->plug_parsers);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

// Adds @factory to the bin in PAUSED; floating-free new reference or NULL.
TavElement *add_child (ParseBin *self, const gchar *factory)
{
  // An unknown factory returns NULL before anything is added to the bin.
  TavElement *e = tav_element_factory_make (factory, NULL);
  if (!e)
    return NULL;
  tav_bin_add (TAV_BIN (self), e);
  // Set directly because the child is added while the bin is already going to PAUSED, so it must
  // catch up with the rest.
  tav_element_set_state (e, TAV_STATE_PAUSED);
  return e;
}

// Runs for each demuxer pad and builds the chain demuxer pad -> queue -> parser or streamidentity
// -> exposed src_N. A pad whose caps the helper cannot give is skipped and gets no exposed pad.
void on_demux_pad (TavElement *, TavPad *pad, gpointer data)
{
  ParseBin *self = (ParseBin *) data;
  TavCaps *caps = media::demuxer_pad_caps (pad);
  if (!caps)
    return;
  TavElement *queue = add_child (self, "queue");
  g_object_set (queue, "max-size-buffers", 0u, "max-size-bytes", QUEUE_BYTES, "max-size-time", QUEUE_TIME, NULL);
  TavPad *qsink = tav_element_get_static_pad (queue, "sink");
  tav_pad_link (pad, qsink);
  g_object_unref (qsink);
  TavPad *out = tav_element_get_static_pad (queue, "src");
  // A reference of its own, because out_caps may be swapped for a writable copy below while caps
  // is still released at the end.
  TavCaps *out_caps = tav_caps_ref (caps);
  // Every stream gets an element after its queue, a parser when there is one.
  const gchar *parser = self->plug_parsers ? media::parser_for_caps (caps) : NULL;
  {
    TavElement *p = add_child (self, parser ? parser : "streamidentity");
    TavPad *psink = tav_element_get_static_pad (p, "sink");
    tav_pad_link (out, psink);
    g_object_unref (psink);
    // The queue's src pad reference is dropped here and out moves to the last element's src pad,
    // so one reference to out is held at expose time.
    g_object_unref (out);
    out = tav_element_get_static_pad (p, "src");
    if (parser) {
      // What the parser will say of the stream.
      out_caps = tav_caps_make_writable (out_caps);
      tav_structure_set (tav_caps_get_structure (out_caps, 0), "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
    }
  }
  // Post-increment: the name uses the current count, then n_pads moves on.
  gchar *name = g_strdup_printf ("src_%u", self->n_pads++);
  media::expose_pad (TAV_ELEMENT (self), name, out, out_caps, media::demuxer_pad_codecpar (pad));
  g_free (name);
  g_object_unref (out);
  tav_caps_unref (out_caps);
  // Releases out_caps' own reference and the one returned by demuxer_pad_caps.
  tav_caps_unref (caps);
}

// Forwards the demuxer's end of pads as the bin's own no-more-pads.
void on_demux_no_more_pads (TavElement *, gpointer data)
{
  tav_element_no_more_pads (TAV_ELEMENT (data));
}

// Plugs the demuxer for what the sink pad carries; it opens the stream and
// adds its pads while it goes to PAUSED.
gboolean plug_demuxer (ParseBin *self)
{
  TavCaps *caps = media::detect_from_pad (self->sinkpad);
  const gchar *demuxer = caps ? media::demuxer_for_caps (caps) : NULL;
  // The error detail tells the two failures apart: caps were found but no demuxer handles them, or
  // no caps were found at all.
  if (!demuxer) {
    TAV_ELEMENT_ERROR (self, STREAM, TYPE_NOT_FOUND, ("Could not determine the type of the stream."),
        (caps ? "no demuxer for it" : "no known container in its first bytes"));
    // caps may be NULL on this path, so it is released only when detection found something.
    if (caps)
      tav_caps_unref (caps);
    return FALSE;
  }
  tav_caps_unref (caps);
  TavElement *demux = tav_element_factory_make (demuxer, NULL);
  tav_bin_add (TAV_BIN (self), demux);
  // A non-NULL demuxer marks the bin as plugged. parse_bin_change_state checks it so a second
  // READY to PAUSED does not plug another one.
  self->demuxer = demux;
  // Connected before the state change below, because the demuxer adds its pads while it goes to
  // PAUSED.
  g_signal_connect (demux, "pad-added", G_CALLBACK (on_demux_pad), self);
  g_signal_connect (demux, "no-more-pads", G_CALLBACK (on_demux_no_more_pads), self);
  TavPad *dsink = tav_element_get_static_pad (demux, "sink");
  // Targeted before the demuxer goes to PAUSED, so data reaching the bin's sink pad lands in the
  // demuxer.
  tav_ghost_pad_set_target (TAV_GHOST_PAD (self->sinkpad), dsink);
  g_object_unref (dsink);
  // ASYNC and SUCCESS both count as success. Only FAILURE makes the bin's READY to PAUSED fail.
  return tav_element_set_state (demux, TAV_STATE_PAUSED) != TAV_STATE_CHANGE_FAILURE;
}

// Undoes plug_demuxer and every on_demux_pad in order: exposed pads first, then the ghost target,
// then each child set to NULL and removed.
void unplug_all (ParseBin *self)
{
  media::remove_exposed_pads (TAV_ELEMENT (self));
  tav_ghost_pad_set_target (TAV_GHOST_PAD (self->sinkpad), NULL);
  GList *children = tav_bin_list_elements (TAV_BIN (self));
  for (GList *l = children; l; l = l->next) {
    tav_element_set_state ((TavElement *) l->data, TAV_STATE_NULL);
    tav_bin_remove (TAV_BIN (self), (TavElement *) l->data);
  }
  // The list holds references to the children. They are released only after every child has been
  // removed.
  g_list_free_full (children, g_object_unref);
  self->demuxer = NULL;
  self->n_pads = 0;
}

TavStateChangeReturn parse_bin_change_state (TavElement *element, TavStateChange transition)
{
  ParseBin *self = (ParseBin *) element;
  // The parent runs first and its failure returns at once, so plugging below only happens after a
  // successful parent transition.
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (parse_bin_parent_class)->change_state (element, transition);
  if (ret == TAV_STATE_CHANGE_FAILURE)
    return ret;
  if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED && !self->demuxer && !plug_demuxer (self))
    return TAV_STATE_CHANGE_FAILURE;
  // Going back to READY drops every stream, so the next start detects the stream again and
  // numbering restarts at src_0.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    unplug_all (self);
  return ret;
}

void parse_bin_class_init (ParseBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = parse_bin_set_property;
  gobject_class->get_property = parse_bin_get_property;
  g_object_class_install_property (gobject_class, PROP_PLUG_PARSERS,
      g_param_spec_boolean ("plug-parsers", "Plug parsers", "Put a parser after each stream of the demuxer", TRUE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = parse_bin_change_state;
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "Parse bin", "Generic/Bin/Parser",
      "Detects, demultiplexes and parses a stream into its elementary streams", "Tavaro");
}

void parse_bin_init (ParseBin *self)
{
  // Matches the property's default of TRUE.
  self->plug_parsers = TRUE;
  TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), "sink");
  self->sinkpad = tav_ghost_pad_new_no_target_from_template ("sink", templ);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
}

} // namespace

// Gives other files the type of the bin, which lives in an anonymous namespace.
GType media::parsebin_get_type () { return parse_bin_get_type (); }
