/* An out-of-tree plug-in module with one element, "tally": it passes every
 * buffer on unchanged and, at the end of the stream, prints how many it
 * saw. Built against an installed tree with pkg-config alone. */
#include <tav/tav.h>

/* Expands to the type function that G_DEFINE_TYPE defines below; the plug-in's init function
   passes it when it registers the element. */
#define TALLY_TYPE (tally_get_type ())
/* Besides the Tally types, this generates the TALLY_ELEMENT cast macro that the pad functions use
   on their parent. */
G_DECLARE_FINAL_TYPE (Tally, tally, TALLY, ELEMENT, TavElement)

struct _Tally {
  TavElement parent;
  TavPad *srcpad;
  /* Counts the buffers seen by the chain function over the element's whole life, since nothing
     resets it; it is read when EOS arrives. */
  guint buffers;
};

G_DEFINE_TYPE (Tally, tally, TAV_TYPE_ELEMENT)

static TavStaticPadTemplate sink_template =
    TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
static TavStaticPadTemplate src_template =
    TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static TavFlowReturn
tally_chain (TavPad *pad, TavObject *parent, TavBuffer *buffer)
{
  Tally *self = TALLY_ELEMENT (parent);
  /* The count goes up before the push, so a buffer still counts when downstream returns an error
     for it. */
  self->buffers++;
  /* The buffer is handed on unchanged, and the flow result of the downstream pad becomes this
     element's result. */
  return tav_pad_push (self->srcpad, buffer);
}

static gboolean
tally_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  /* Only EOS prints the count, but every event, EOS included, still goes through the default
     handler below, so end of stream reaches the appsink. */
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_EOS)
    g_print ("tally: %u buffers\n", TALLY_ELEMENT (parent)->buffers);
  return tav_pad_event_default (pad, parent, event);
}

static void
tally_class_init (TallyClass *klass)
{
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_set_metadata (element_class, "Tally", "Filter",
      "Counts the buffers that pass", "Tavaro tests");
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_add_static_pad_template (element_class, &src_template);
}

static void
tally_init (Tally *self)
{
  /* The sink pad is not kept in the struct, because only the chain function's push needs a pad,
     and that is the source pad. */
  TavPad *sinkpad = tav_pad_new_from_static_template (&sink_template, "sink");
  tav_pad_set_chain_function (sinkpad, tally_chain);
  tav_pad_set_event_function (sinkpad, tally_event);
  /* Both pads carry the proxy-caps flag, so caps can pass through this element, whose templates
     accept any caps. */
  TAV_OBJECT_FLAG_SET (sinkpad, TAV_PAD_FLAG_PROXY_CAPS);
  tav_element_add_pad (TAV_ELEMENT (self), sinkpad);
  self->srcpad = tav_pad_new_from_static_template (&src_template, "src");
  TAV_OBJECT_FLAG_SET (self->srcpad, TAV_PAD_FLAG_PROXY_CAPS);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

static gboolean
plugin_init (TavPlugin *plugin)
{
  return tav_element_register (plugin, "tally", TAV_RANK_NONE, TALLY_TYPE);
}

/* Fields in order: major and minor version, name, description, init function, version, license,
   source, package, origin, release date, reserved slots. */
static const TavPluginDesc desc = {
  1, 27, "tally", "An out-of-tree plug-in", plugin_init, "1.27.2", "LGPL", "tally",
  "Tavaro tests", "Unknown package origin", "2025-09-07", { NULL, NULL, NULL, NULL }
};

TAV_PLUGIN_EXPORT const TavPluginDesc *
tav_plugin_tally_get_desc (void)
{
  /* Returns the address of the one static record, so every call gives the same pointer. */
  return &desc;
}
