/* The element monitor: watches an element's pads and gives each a pad
 * monitor. */
#include "monitor-private.h"

typedef struct {
  GMutex lock;
  GHashTable *pad_monitors; /* TavPad* -> TavAssayMonitor* (owned) */
  gulong pad_added_id, pad_removed_id;
  gboolean is_source, is_sink;
} TavAssayElementMonitorPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (TavAssayElementMonitor, tav_assay_element_monitor,
                            TAV_ASSAY_TYPE_MONITOR)

static TavAssayElementMonitorPrivate *
element_priv (TavAssayElementMonitor *monitor)
{
  return tav_assay_element_monitor_get_instance_private (monitor);
}

static void
add_pad_monitor (TavAssayElementMonitor *monitor, TavPad *pad)
{
  TavAssayElementMonitorPrivate *priv = element_priv (monitor);
  TavAssayMonitorPrivate *mpriv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (monitor));

  g_mutex_lock (&priv->lock);
  gboolean known = g_hash_table_contains (priv->pad_monitors, pad);
  g_mutex_unlock (&priv->lock);
  if (known)
    return;

  TavAssayMonitor *pad_monitor =
      _tav_assay_monitor_create (TAV_OBJECT (pad), mpriv->runner, TAV_ASSAY_MONITOR (monitor));
  if (pad_monitor == NULL)
    return;
  g_mutex_lock (&priv->lock);
  g_hash_table_insert (priv->pad_monitors, pad, pad_monitor);
  g_mutex_unlock (&priv->lock);
}

static void
on_pad_added (TavElement *element, TavPad *pad, TavAssayElementMonitor *monitor)
{
  add_pad_monitor (monitor, pad);
}

static void
on_pad_removed (TavElement *element, TavPad *pad, TavAssayElementMonitor *monitor)
{
  TavAssayElementMonitorPrivate *priv = element_priv (monitor);
  g_mutex_lock (&priv->lock);
  TavAssayMonitor *pad_monitor = g_hash_table_lookup (priv->pad_monitors, pad);
  if (pad_monitor != NULL)
    g_hash_table_steal (priv->pad_monitors, pad);
  g_mutex_unlock (&priv->lock);
  if (pad_monitor != NULL) {
    _tav_assay_pad_monitor_detach (TAV_ASSAY_PAD_MONITOR (pad_monitor));
    g_object_unref (pad_monitor);
  }
}

static gboolean
tav_assay_element_monitor_setup (TavAssayMonitor *monitor)
{
  TavAssayElementMonitor *self = TAV_ASSAY_ELEMENT_MONITOR (monitor);
  TavAssayElementMonitorPrivate *priv = element_priv (self);
  TavElement *element = (TavElement *) tav_assay_monitor_get_target (monitor);
  if (element == NULL)
    return FALSE;

  priv->pad_added_id = g_signal_connect (element, "pad-added", G_CALLBACK (on_pad_added), self);
  priv->pad_removed_id =
      g_signal_connect (element, "pad-removed", G_CALLBACK (on_pad_removed), self);
  GList *pads = tav_element_list_pads (element);
  for (GList *l = pads; l != NULL; l = l->next)
    add_pad_monitor (self, l->data);
  g_list_free_full (pads, tav_object_unref);

  if (!TAV_IS_BIN (element) && TAV_ASSAY_IS_PIPELINE_MONITOR (_tav_assay_monitor_get_root (monitor)))
    _tav_assay_pipeline_monitor_element_added (_tav_assay_monitor_get_root (monitor), element);
  g_object_unref (element);
  return TRUE;
}

static void
tav_assay_element_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                                TavAssayMediaDescriptor *descriptor)
{
  TavAssayElementMonitorPrivate *priv = element_priv (TAV_ASSAY_ELEMENT_MONITOR (monitor));
  g_mutex_lock (&priv->lock);
  GList *pads = g_hash_table_get_values (priv->pad_monitors);
  g_list_foreach (pads, (GFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&priv->lock);
  for (GList *l = pads; l != NULL; l = l->next)
    _tav_assay_monitor_set_media_descriptor_recurse (l->data, descriptor);
  g_list_free_full (pads, g_object_unref);
}

/* A new list of new references to the pad monitors. */
GList *
_tav_assay_element_monitor_get_pad_monitors (TavAssayElementMonitor *monitor)
{
  TavAssayElementMonitorPrivate *priv = element_priv (monitor);
  g_mutex_lock (&priv->lock);
  GList *pads = g_hash_table_get_values (priv->pad_monitors);
  g_list_foreach (pads, (GFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&priv->lock);
  return pads;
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
  priv->pad_added_id = priv->pad_removed_id = 0;

  g_mutex_lock (&priv->lock);
  GList *pads = g_hash_table_get_values (priv->pad_monitors);
  g_hash_table_steal_all (priv->pad_monitors);
  g_mutex_unlock (&priv->lock);
  for (GList *l = pads; l != NULL; l = l->next) {
    _tav_assay_pad_monitor_detach (l->data);
    g_object_unref (l->data);
  }
  g_list_free (pads);
  G_OBJECT_CLASS (tav_assay_element_monitor_parent_class)->dispose (object);
}

static void
tav_assay_element_monitor_finalize (GObject *object)
{
  TavAssayElementMonitorPrivate *priv = element_priv (TAV_ASSAY_ELEMENT_MONITOR (object));
  g_hash_table_unref (priv->pad_monitors);
  g_mutex_clear (&priv->lock);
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
  TavAssayElementMonitorPrivate *priv = element_priv (monitor);
  g_mutex_init (&priv->lock);
  priv->pad_monitors = g_hash_table_new (NULL, NULL);
}
