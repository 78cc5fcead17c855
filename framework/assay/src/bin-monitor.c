/* The bin monitor: an element monitor that also watches the bin's children
 * and holds the scenarios run on it. */
#include "monitor-private.h"

/* `children` maps each child element of the target bin to its monitor. `added_id` and `removed_id`
   are handlers on the bin, zero while not connected. `lock` guards only `scenarios`, which holds
   one reference per scenario, in the order they were added. */
typedef struct {
  TavAssayChildMonitors children;
  gulong added_id, removed_id;
  GMutex lock;      /* scenarios */
  GList *scenarios; /* TavAssayScenario* (owned) */
} TavAssayBinMonitorPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (TavAssayBinMonitor, tav_assay_bin_monitor,
                            TAV_ASSAY_TYPE_ELEMENT_MONITOR)

static TavAssayBinMonitorPrivate *
bin_priv (TavAssayBinMonitor *monitor)
{
  return tav_assay_bin_monitor_get_instance_private (monitor);
}

static void
on_element_added (TavBin *bin, TavElement *child, TavAssayBinMonitor *monitor)
{
  /* Child bins get a bin monitor, so the monitor tree follows nested bins all the way down; other
     elements get an element monitor, which watches their pads. */
  GType type = TAV_IS_BIN (child) ? TAV_ASSAY_TYPE_BIN_MONITOR : TAV_ASSAY_TYPE_ELEMENT_MONITOR;
  _tav_assay_child_monitors_add (&bin_priv (monitor)->children, type, TAV_OBJECT (child),
                                 TAV_ASSAY_MONITOR (monitor));
}

static void
on_element_removed (TavBin *bin, TavElement *child, TavAssayBinMonitor *monitor)
{
  _tav_assay_child_monitors_remove (&bin_priv (monitor)->children, TAV_OBJECT (child));
}

static gboolean
tav_assay_bin_monitor_setup (TavAssayMonitor *monitor)
{
  TavAssayBinMonitor *self = TAV_ASSAY_BIN_MONITOR (monitor);
  TavAssayBinMonitorPrivate *priv = bin_priv (self);

  /* The parent setup runs first so the bin's own pads are watched like any element's; if it fails,
     the bin's signals are not connected. */
  if (!TAV_ASSAY_MONITOR_CLASS (tav_assay_bin_monitor_parent_class)->setup (monitor))
    return FALSE;
  /* The target comes with a reference, which is dropped before returning. */
  TavBin *bin = (TavBin *) tav_assay_monitor_get_target (monitor);
  if (bin == NULL)
    return FALSE;
  /* Connecting before listing the children keeps an element added in between from being missed. An
     element seen both ways still gets a single monitor, since adding a known child does nothing. */
  priv->added_id = g_signal_connect (bin, "element-added", G_CALLBACK (on_element_added), self);
  priv->removed_id =
      g_signal_connect (bin, "element-removed", G_CALLBACK (on_element_removed), self);
  GList *children = tav_bin_list_elements (bin);
  for (GList *l = children; l != NULL; l = l->next)
    on_element_added (bin, l->data, self);
  g_list_free_full (children, tav_object_unref);
  g_object_unref (bin);
  return TRUE;
}

static void
tav_assay_bin_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                            TavAssayMediaDescriptor *descriptor)
{
  /* The bin's own pads get the descriptor through the element monitor's method, then each child
     monitor passes it further down. */
  TAV_ASSAY_MONITOR_CLASS (tav_assay_bin_monitor_parent_class)->set_media_descriptor (monitor, descriptor);
  _tav_assay_child_monitors_set_media_descriptor (&bin_priv (TAV_ASSAY_BIN_MONITOR (monitor))->children,
                                                  descriptor);
}

GList *
_tav_assay_bin_monitor_get_children (TavAssayBinMonitor *monitor)
{
  return _tav_assay_child_monitors_list (&bin_priv (monitor)->children);
}

void
_tav_assay_bin_monitor_add_scenario (TavAssayBinMonitor *monitor, TavAssayScenario *scenario)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_lock (&priv->lock);
  /* Appending keeps the order that tav_assay_bin_monitor_get_scenario falls back to. */
  priv->scenarios = g_list_append (priv->scenarios, g_object_ref (scenario));
  g_mutex_unlock (&priv->lock);
  /* Once any scenario that handles states is added, the monitor's flag is set; nothing here clears
     it. */
  if (tav_assay_scenario_handles_states (scenario))
    _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (monitor))->handles_states = TRUE;
}

TavAssayScenario *
tav_assay_bin_monitor_get_scenario (TavAssayBinMonitor *monitor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_BIN_MONITOR (monitor), NULL);
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  /* Prefers the first scenario that handles states, else the first one added. With [A, B] and only
     B handling states, B is returned; with neither handling them, A. The result is a new
     reference, or NULL when there is no scenario. */
  TavAssayScenario *found = NULL;
  g_mutex_lock (&priv->lock);
  for (GList *l = priv->scenarios; l != NULL && found == NULL; l = l->next)
    if (tav_assay_scenario_handles_states (l->data))
      found = l->data;
  if (found == NULL && priv->scenarios != NULL)
    found = priv->scenarios->data;
  if (found != NULL)
    g_object_ref (found);
  g_mutex_unlock (&priv->lock);
  return found;
}

GList *
tav_assay_bin_monitor_get_scenarios (TavAssayBinMonitor *monitor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_BIN_MONITOR (monitor), NULL);
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_lock (&priv->lock);
  /* Each element of the copy gets its own reference; the caller frees the list with
     g_list_free_full and g_object_unref. */
  GList *list = g_list_copy_deep (priv->scenarios, (GCopyFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&priv->lock);
  return list;
}

static void
tav_assay_bin_monitor_dispose (GObject *object)
{
  TavAssayBinMonitor *self = TAV_ASSAY_BIN_MONITOR (object);
  TavAssayBinMonitorPrivate *priv = bin_priv (self);
  TavObject *bin = tav_assay_monitor_get_target (TAV_ASSAY_MONITOR (object));
  if (bin != NULL) {
    if (priv->added_id)
      g_signal_handler_disconnect (bin, priv->added_id);
    if (priv->removed_id)
      g_signal_handler_disconnect (bin, priv->removed_id);
    g_object_unref (bin);
  }
  /* Zeroed ids let a repeated dispose skip the disconnection. */
  priv->added_id = priv->removed_id = 0;

  _tav_assay_child_monitors_dispose (&priv->children);
  /* Scenarios are taken out under the lock but detached and released after it is dropped, so
     detaching never runs with the lock held. */
  g_mutex_lock (&priv->lock);
  GList *scenarios = priv->scenarios;
  priv->scenarios = NULL;
  g_mutex_unlock (&priv->lock);
  for (GList *l = scenarios; l != NULL; l = l->next)
    _tav_assay_scenario_detach (l->data);
  g_list_free_full (scenarios, g_object_unref);
  G_OBJECT_CLASS (tav_assay_bin_monitor_parent_class)->dispose (object);
}

static void
tav_assay_bin_monitor_finalize (GObject *object)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (TAV_ASSAY_BIN_MONITOR (object));
  /* Dispose has already emptied the table; here only the table and the lock are freed. */
  _tav_assay_child_monitors_free (&priv->children);
  g_mutex_clear (&priv->lock);
  G_OBJECT_CLASS (tav_assay_bin_monitor_parent_class)->finalize (object);
}

static void
tav_assay_bin_monitor_class_init (TavAssayBinMonitorClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_assay_bin_monitor_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_assay_bin_monitor_finalize;
  TAV_ASSAY_MONITOR_CLASS (klass)->setup = tav_assay_bin_monitor_setup;
  TAV_ASSAY_MONITOR_CLASS (klass)->set_media_descriptor = tav_assay_bin_monitor_set_media_descriptor;
}

static void
tav_assay_bin_monitor_init (TavAssayBinMonitor *monitor)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_init (&priv->lock);
  _tav_assay_child_monitors_init (&priv->children);
}
