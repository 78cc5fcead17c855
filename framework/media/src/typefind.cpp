// typefind: tells what a stream is from its first bytes ("have-type", the
// "caps" property and the caps on its source pad) and hands ranges through
// to whatever pulls after it.
#include "demux.h"

namespace {

// An element that detects the stream at READY to PAUSED. Downstream elements pull ranges through
// srcpad, which forwards them to sinkpad's peer.
struct TypeFind {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // The last detected caps, guarded by the object lock. It is NULL until the first detection and
  // released in finalize.
  TavCaps *caps;
};

struct TypeFindClass {
  TavElementClass parent_class;
  // Class slot that the have-type signal uses as its default handler.
  void (*have_type) (TypeFind *self, guint probability, TavCaps *caps);
};

enum { PROP_0, PROP_CAPS };
enum { SIGNAL_HAVE_TYPE, N_SIGNALS };
guint signals[N_SIGNALS];

G_DEFINE_TYPE (TypeFind, type_find, TAV_TYPE_ELEMENT)

TavStaticPadTemplate sink_template = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

void type_find_finalize (GObject *object)
{
  // Replacing with NULL releases the held caps.
  tav_caps_replace (&((TypeFind *) object)->caps, NULL);
  G_OBJECT_CLASS (type_find_parent_class)->finalize (object);
}

void type_find_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TypeFind *self = (TypeFind *) object;
  if (prop_id != PROP_CAPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  // Read under the lock because detect replaces the caps from the state change.
  TAV_OBJECT_LOCK (self);
  g_value_set_boxed (value, self->caps);
  TAV_OBJECT_UNLOCK (self);
}

TavFlowReturn type_find_getrange (TavPad *, TavObject *parent, guint64 offset, guint length, TavBuffer **buffer)
{
  // Forwards offset and length unchanged to the element upstream of sinkpad.
  return tav_pad_pull_range (((TypeFind *) parent)->sinkpad, offset, length, buffer);
}

// Order of effects: the caps are stored, then a caps event is pushed downstream, then have-type
// fires with probability 100, then caps is notified. Handlers of have-type therefore already see
// the property set.
gboolean detect (TypeFind *self)
{
  TavCaps *caps = media::detect_from_pad (self->sinkpad);
  if (!caps) {
    // Returning FALSE makes READY to PAUSED fail.
    TAV_ELEMENT_ERROR (self, STREAM, TYPE_NOT_FOUND, ("Could not determine the type of the stream."), (NULL));
    return FALSE;
  }
  TAV_OBJECT_LOCK (self);
  tav_caps_replace (&self->caps, caps);
  TAV_OBJECT_UNLOCK (self);
  tav_pad_push_event (self->srcpad, tav_event_new_caps (caps));
  g_signal_emit (self, signals[SIGNAL_HAVE_TYPE], 0, 100u, caps);
  g_object_notify (G_OBJECT (self), "caps");
  // Drops detect_from_pad's reference. self->caps holds its own through replace.
  tav_caps_unref (caps);
  return TRUE;
}

void set_pads_active (TypeFind *self, gboolean active)
{
  tav_pad_set_active (self->sinkpad, active);
  tav_pad_set_active (self->srcpad, active);
}

TavStateChangeReturn type_find_change_state (TavElement *element, TavStateChange transition)
{
  TypeFind *self = (TypeFind *) element;
  // Pads are deactivated before the parent takes the element to NULL.
  if (transition == TAV_STATE_CHANGE_READY_TO_NULL)
    set_pads_active (self, FALSE);
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (type_find_parent_class)->change_state (element, transition);
  if (ret == TAV_STATE_CHANGE_FAILURE)
    return ret;
  switch (transition) {
    case TAV_STATE_CHANGE_NULL_TO_READY:
    // PAUSED to READY activates them again, so ranges keep passing after a stop.
    case TAV_STATE_CHANGE_PAUSED_TO_READY:
      // Ranges pass from READY on: what pulls after us goes to PAUSED first.
      set_pads_active (self, TRUE);
      break;
    case TAV_STATE_CHANGE_READY_TO_PAUSED:
      // Runs after the parent's change, when both pads are already active from READY.
      if (!detect (self))
        return TAV_STATE_CHANGE_FAILURE;
      break;
    default:
      break;
  }
  return ret;
}

void type_find_class_init (TypeFindClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = type_find_finalize;
  gobject_class->get_property = type_find_get_property;
  g_object_class_install_property (gobject_class, PROP_CAPS,
      g_param_spec_boxed ("caps", "Caps", "What the stream was found to be", TAV_TYPE_CAPS,
          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // A run-last signal whose default handler sits at the have_type class slot. It carries the
  // probability and the caps.
  signals[SIGNAL_HAVE_TYPE] = g_signal_new ("have-type", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TypeFindClass, have_type), NULL, NULL, NULL, G_TYPE_NONE, 2, G_TYPE_UINT, TAV_TYPE_CAPS);
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = type_find_change_state;
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "Type finder", "Generic",
      "Tells what a stream is from its first bytes", "Tavaro");
}

void type_find_init (TypeFind *self)
{
  self->sinkpad = tav_pad_new_from_static_template (&sink_template, "sink");
  self->srcpad = tav_pad_new_from_static_template (&src_template, "src");
  // Only srcpad gets a function. sinkpad is used only by pulling ranges through it.
  tav_pad_set_getrange_function (self->srcpad, type_find_getrange);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

} // namespace

// Gives other files the type finder's type, which lives in an anonymous namespace.
GType media::typefind_get_type () { return type_find_get_type (); }
