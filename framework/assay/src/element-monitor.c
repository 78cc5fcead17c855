/* The element monitor: watches an element's pads and gives each a pad
 * monitor. */
#include "monitor-private.h"

/* `pads` maps each pad of the target element to its pad monitor; the two ids are handlers on the
   element, zero while not connected. */
typedef struct {
  TavAssayChildMonitors pads;
  gulong pad_added_id, pad_removed_id;
} TavAssayElementMonitorPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (TavAssayElementMonitor, tav_assay_element_monitor,
                            TAV_ASSAY_TYPE_MONITOR)

static TavAssayElementMonitorPrivate *
element_priv (TavAssayElementMonitor *monitor)
{
  return tav_assay_element_monitor_get_instance_private (monitor);
}

static void
on_pad_added (TavElement *element, TavPad *pad, TavAssayElementMonitor *monitor)
{
  /* Every pad gets a pad monitor; a pad already known keeps its monitor. */
  _tav_assay_child_monitors_add (&element_priv (monitor)->pads, TAV_ASSAY_TYPE_PAD_MONITOR,
                                 TAV_OBJECT (pad), TAV_ASSAY_MONITOR (monitor));
}

static void
on_pad_removed (TavElement *element, TavPad *pad, TavAssayElementMonitor *monitor)
{
  /* Removing a pad disposes and releases its monitor; a pad with no monitor is ignored. */
  _tav_assay_child_monitors_remove (&element_priv (monitor)->pads, TAV_OBJECT (pad));
}

static gboolean
tav_assay_element_monitor_setup (TavAssayMonitor *monitor)
{
  TavAssayElementMonitor *self = TAV_ASSAY_ELEMENT_MONITOR (monitor);
  TavAssayElementMonitorPrivate *priv = element_priv (self);
  /* The target comes with a reference, dropped before returning; without a target the setup fails
     and nothing is connected. */
  TavElement *element = (TavElement *) tav_assay_monitor_get_target (monitor);
  if (element == NULL)
    return FALSE;

  /* Connecting before listing the pads keeps a pad added in between from being missed; a pad
     reached both ways still gets one monitor. */
  priv->pad_added_id = g_signal_connect (element, "pad-added", G_CALLBACK (on_pad_added), self);
  priv->pad_removed_id =
      g_signal_connect (element, "pad-removed", G_CALLBACK (on_pad_removed), self);
  GList *pads = tav_element_list_pads (element);
  for (GList *l = pads; l != NULL; l = l->next)
    on_pad_added (element, l->data, self);
  g_list_free_full (pads, tav_object_unref);
  g_object_unref (element);
  return TRUE;
}

static void
tav_assay_element_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                                TavAssayMediaDescriptor *descriptor)
{
  /* Only the pad monitors receive the descriptor, each passing it on through its own recursion;
     the bin monitor chains up to this for its own pads. */
  _tav_assay_child_monitors_set_media_descriptor (&element_priv (TAV_ASSAY_ELEMENT_MONITOR (monitor))->pads,
                                                  descriptor);
}

/* A new list of new references to the pad monitors. */
GList *
_tav_assay_element_monitor_get_pad_monitors (TavAssayElementMonitor *monitor)
{
  /* Free the list with g_list_free_full and g_object_unref. */
  return _tav_assay_child_monitors_list (&element_priv (monitor)->pads);
}

static void
tav_assay_element_monitor_dispose (GObject *object)
{
  TavAssayElementMonitor *self = TAV_ASSAY_ELEMENT_MONITOR (object);
  TavAssayElementMonitorPrivate *priv = element_priv (self);
  TavObject *element = tav_assay_monitor_get_target (TAV_ASSAY_MONITOR (object));
  if (element != NULL) {
    if (priv->pad_added_id)
      g_signal_handler_disconnect (element, priv->pad_added_id);
    if (priv->pad_removed_id)
      g_signal_handler_disconnect (element, priv->pad_removed_id);
    g_object_unref (element);
  }
  /* Zeroed ids let a repeated dispose skip the disconnection; the pad monitors are then disposed
     and released before chaining up. */
  priv->pad_added_id = priv->pad_removed_id = 0;
  _tav_assay_child_monitors_dispose (&priv->pads);
  G_OBJECT_CLASS (tav_assay_element_monitor_parent_class)->dispose (object);
}

static void
tav_assay_element_monitor_finalize (GObject *object)
{
  /* Relies on dispose having emptied the table, since the table does not release monitors itself. */
  _tav_assay_child_monitors_free (&element_priv (TAV_ASSAY_ELEMENT_MONITOR (object))->pads);
  G_OBJECT_CLASS (tav_assay_element_monitor_parent_class)->finalize (object);
}

static void
tav_assay_element_monitor_class_init (TavAssayElementMonitorClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_assay_element_monitor_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_assay_element_monitor_finalize;
  TAV_ASSAY_MONITOR_CLASS (klass)->setup = tav_assay_element_monitor_setup;
  TAV_ASSAY_MONITOR_CLASS (klass)->set_media_descriptor = tav_assay_element_monitor_set_media_descriptor;
}

static void
tav_assay_element_monitor_init (TavAssayElementMonitor *monitor)
{
  _tav_assay_child_monitors_init (&element_priv (monitor)->pads);
}
