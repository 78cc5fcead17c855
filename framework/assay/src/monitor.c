/* Monitors: the base monitor, element, bin and pipeline monitors. The pad
 * monitor, which does the checks on what flows, lives in pad-monitor.c. */
#include "monitor-private.h"

#include <stdlib.h>
#include <string.h>

TAV_DEBUG_CATEGORY_EXTERN (tav_assay_debug);
#undef TAV_CAT_DEFAULT
#define TAV_CAT_DEFAULT tav_assay_debug

GType
tav_assay_verbosity_flags_get_type (void)
{
  static gsize type = 0;
  static const GFlagsValue values[] = {
    { TAV_ASSAY_VERBOSITY_NONE, "TAV_ASSAY_VERBOSITY_NONE", "none" },
    { TAV_ASSAY_VERBOSITY_POSITION, "TAV_ASSAY_VERBOSITY_POSITION", "position" },
    { TAV_ASSAY_VERBOSITY_MESSAGES, "TAV_ASSAY_VERBOSITY_MESSAGES", "messages" },
    { TAV_ASSAY_VERBOSITY_PROPS_CHANGES, "TAV_ASSAY_VERBOSITY_PROPS_CHANGES", "props-changes" },
    { TAV_ASSAY_VERBOSITY_NEW_ELEMENTS, "TAV_ASSAY_VERBOSITY_NEW_ELEMENTS", "new-elements" },
    { TAV_ASSAY_VERBOSITY_ISSUES, "TAV_ASSAY_VERBOSITY_ISSUES", "issues" },
    { TAV_ASSAY_VERBOSITY_ALL, "TAV_ASSAY_VERBOSITY_ALL", "all" },
    { 0, NULL, NULL }
  };
  if (g_once_init_enter (&type)) {
    GType t = g_flags_register_static ("TavAssayVerbosityFlags", values);
    g_once_init_leave (&type, t);
  }
  return type;
}

/* ---- Base monitor ---- */

enum {
  PROP_0,
  PROP_OBJECT,
  PROP_RUNNER,
  PROP_PARENT,
  PROP_VERBOSITY,
  PROP_HANDLES_STATES,
  N_PROPS
};
static GParamSpec *properties[N_PROPS];

static GQuark monitor_quark;

static void reporter_iface_init (TavAssayReporterInterface *iface) {}

G_DEFINE_TYPE_WITH_CODE (TavAssayMonitor, tav_assay_monitor, TAV_TYPE_OBJECT,
                         G_ADD_PRIVATE (TavAssayMonitor)
                         G_IMPLEMENT_INTERFACE (TAV_ASSAY_TYPE_REPORTER, reporter_iface_init))

TavAssayMonitorPrivate *
_tav_assay_monitor_priv (TavAssayMonitor *monitor)
{
  return tav_assay_monitor_get_instance_private (monitor);
}

static void
tav_assay_monitor_dispose (GObject *object)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (object));
  TavObject *target = g_weak_ref_get (&priv->target);
  if (target != NULL) {
    if (g_object_get_qdata (G_OBJECT (target), monitor_quark) == object)
      g_object_set_qdata (G_OBJECT (target), monitor_quark, NULL);
    g_object_unref (target);
  }
  g_clear_object (&priv->media_descriptor);
  G_OBJECT_CLASS (tav_assay_monitor_parent_class)->dispose (object);
}

static void
tav_assay_monitor_finalize (GObject *object)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (object));
  g_weak_ref_clear (&priv->target);
  g_clear_object (&priv->runner);
  G_OBJECT_CLASS (tav_assay_monitor_parent_class)->finalize (object);
}

static void
tav_assay_monitor_set_property (GObject *object, guint prop_id, const GValue *value,
                                GParamSpec *pspec)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (object));
  switch (prop_id) {
    case PROP_OBJECT:
      g_weak_ref_set (&priv->target, g_value_get_object (value));
      break;
    case PROP_RUNNER:
      g_clear_object (&priv->runner);
      priv->runner = g_value_dup_object (value);
      break;
    case PROP_PARENT:
      priv->parent = g_value_get_object (value);
      break;
    case PROP_VERBOSITY:
      priv->verbosity = g_value_get_flags (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_assay_monitor_get_property (GObject *object, guint prop_id, GValue *value,
                                GParamSpec *pspec)
{
  TavAssayMonitor *monitor = TAV_ASSAY_MONITOR (object);
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (monitor);
  switch (prop_id) {
    case PROP_OBJECT:
      g_value_take_object (value, g_weak_ref_get (&priv->target));
      break;
    case PROP_RUNNER:
      g_value_set_object (value, priv->runner);
      break;
    case PROP_PARENT:
      g_value_set_object (value, priv->parent);
      break;
    case PROP_VERBOSITY:
      g_value_set_flags (value, _tav_assay_monitor_get_verbosity (monitor));
      break;
    case PROP_HANDLES_STATES:
      g_value_set_boolean (value, priv->handles_states);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tav_assay_monitor_class_init (TavAssayMonitorClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_assay_monitor_dispose;
  gobject_class->finalize = tav_assay_monitor_finalize;
  gobject_class->set_property = tav_assay_monitor_set_property;
  gobject_class->get_property = tav_assay_monitor_get_property;

  monitor_quark = g_quark_from_static_string ("tav-assay-monitor");

  properties[PROP_OBJECT] =
      g_param_spec_object ("object", "Object", "The monitored object", TAV_TYPE_OBJECT,
                           G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  properties[PROP_RUNNER] =
      g_param_spec_object ("runner", "Runner", "The runner that collects the reports",
                           TAV_ASSAY_TYPE_RUNNER,
                           G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  properties[PROP_PARENT] =
      g_param_spec_object ("parent", "Parent", "The monitor of the enclosing object",
                           TAV_ASSAY_TYPE_MONITOR,
                           G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  properties[PROP_VERBOSITY] =
      g_param_spec_flags ("verbosity", "Verbosity", "What to print while the pipeline runs",
                          TAV_ASSAY_TYPE_VERBOSITY_FLAGS, TAV_ASSAY_VERBOSITY_NONE,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  properties[PROP_HANDLES_STATES] =
      g_param_spec_boolean ("handles-states", "Handles states",
                            "TRUE when an attached scenario drives the pipeline's states", FALSE,
                            G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_properties (gobject_class, N_PROPS, properties);
}

static void
tav_assay_monitor_init (TavAssayMonitor *monitor)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (monitor);
  g_weak_ref_init (&priv->target, NULL);
}

TavAssayVerbosityFlags
_tav_assay_monitor_get_verbosity (TavAssayMonitor *monitor)
{
  TavAssayMonitor *m = monitor;
  /* The root's setting applies to the whole tree. */
  while (_tav_assay_monitor_priv (m)->parent != NULL)
    m = _tav_assay_monitor_priv (m)->parent;
  return _tav_assay_monitor_priv (m)->verbosity;
}

TavAssayMediaDescriptor *
_tav_assay_monitor_get_media_descriptor (TavAssayMonitor *monitor)
{
  TavAssayMonitor *m = monitor;
  while (m != NULL) {
    TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (m);
    if (priv->media_descriptor != NULL)
      return priv->media_descriptor;
    m = priv->parent;
  }
  return NULL;
}

TavAssayPipelineMonitor *
_tav_assay_monitor_get_root (TavAssayMonitor *monitor)
{
  TavAssayMonitor *m = monitor;
  while (_tav_assay_monitor_priv (m)->parent != NULL)
    m = _tav_assay_monitor_priv (m)->parent;
  return TAV_ASSAY_IS_PIPELINE_MONITOR (m) ? TAV_ASSAY_PIPELINE_MONITOR (m) : NULL;
}

TavObject *
tav_assay_monitor_get_target (TavAssayMonitor *monitor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MONITOR (monitor), NULL);
  return g_weak_ref_get (&_tav_assay_monitor_priv (monitor)->target);
}

TavElement *
tav_assay_monitor_get_pipeline (TavAssayMonitor *monitor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MONITOR (monitor), NULL);
  TavAssayMonitor *m = monitor;
  while (_tav_assay_monitor_priv (m)->parent != NULL)
    m = _tav_assay_monitor_priv (m)->parent;
  TavObject *target = tav_assay_monitor_get_target (m);
  if (target != NULL && !TAV_IS_ELEMENT (target)) {
    g_object_unref (target);
    return NULL;
  }
  return (TavElement *) target;
}

TavAssayMonitor *
tav_assay_monitor_get_for_object (TavObject *object)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), NULL);
  TavAssayMonitor *monitor = g_object_get_qdata (G_OBJECT (object), monitor_quark);
  return monitor != NULL ? g_object_ref (monitor) : NULL;
}

static void
set_media_descriptor_recurse (TavAssayMonitor *monitor, TavAssayMediaDescriptor *descriptor)
{
  TavAssayMonitorClass *klass = TAV_ASSAY_MONITOR_GET_CLASS (monitor);
  if (klass->set_media_descriptor != NULL)
    klass->set_media_descriptor (monitor, descriptor);
}

void
tav_assay_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                        TavAssayMediaDescriptor *descriptor)
{
  g_return_if_fail (TAV_ASSAY_IS_MONITOR (monitor));
  g_return_if_fail (descriptor == NULL || TAV_ASSAY_IS_MEDIA_DESCRIPTOR (descriptor));
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (monitor);
  g_clear_object (&priv->media_descriptor);
  if (descriptor != NULL)
    priv->media_descriptor = g_object_ref (descriptor);
  set_media_descriptor_recurse (monitor, descriptor);
}

/* Creates the monitor of `target`; NULL for objects that are not watched. */
TavAssayMonitor *
_tav_assay_monitor_create (TavObject *target, TavAssayRunner *runner, TavAssayMonitor *parent)
{
  GType type;
  if (TAV_IS_PIPELINE (target) && parent == NULL)
    type = TAV_ASSAY_TYPE_PIPELINE_MONITOR;
  else if (TAV_IS_BIN (target))
    type = TAV_ASSAY_TYPE_BIN_MONITOR;
  else if (TAV_IS_ELEMENT (target))
    type = TAV_ASSAY_TYPE_ELEMENT_MONITOR;
  else if (TAV_IS_PAD (target))
    type = TAV_ASSAY_TYPE_PAD_MONITOR;
  else
    return NULL;

  TavAssayMonitor *monitor =
      g_object_new (type, "object", target, "runner", runner, "parent", parent, NULL);
  g_object_ref_sink (monitor);

  gchar *path = tav_object_get_path_string (target);
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (monitor), path);
  g_free (path);
  tav_assay_reporter_set_runner (TAV_ASSAY_REPORTER (monitor), runner);
  g_object_set_qdata (G_OBJECT (target), monitor_quark, monitor);

  if (parent != NULL && (_tav_assay_monitor_get_verbosity (parent) & TAV_ASSAY_VERBOSITY_NEW_ELEMENTS)
      && TAV_IS_ELEMENT (target)) {
    gchar *p = tav_object_get_path_string (target);
    tav_assay_printf (NULL, "(New element: %s)\n", p);
    g_free (p);
  }

  TavAssayMonitorClass *klass = TAV_ASSAY_MONITOR_GET_CLASS (monitor);
  if (klass->setup != NULL)
    klass->setup (monitor);

  TavAssayMediaDescriptor *descriptor =
      parent != NULL ? _tav_assay_monitor_get_media_descriptor (parent) : NULL;
  if (descriptor != NULL)
    set_media_descriptor_recurse (monitor, descriptor);
  return monitor;
}

TavAssayMonitor *
tav_assay_monitor_factory_create (gpointer target, TavAssayRunner *runner,
                                  TavAssayMonitor *parent)
{
  g_return_val_if_fail (TAV_IS_OBJECT (target), NULL);
  g_return_val_if_fail (runner == NULL || TAV_ASSAY_IS_RUNNER (runner), NULL);
  return _tav_assay_monitor_create (target, runner, parent);
}

/* ---- Element monitor ---- */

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
    set_media_descriptor_recurse (l->data, descriptor);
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

/* ---- Bin monitor ---- */

typedef struct {
  GMutex lock;
  GHashTable *children; /* TavElement* -> TavAssayMonitor* (owned) */
  gulong added_id, removed_id;
  GList *scenarios;     /* TavAssayScenario* (owned) */
} TavAssayBinMonitorPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (TavAssayBinMonitor, tav_assay_bin_monitor,
                            TAV_ASSAY_TYPE_ELEMENT_MONITOR)

static TavAssayBinMonitorPrivate *
bin_priv (TavAssayBinMonitor *monitor)
{
  return tav_assay_bin_monitor_get_instance_private (monitor);
}

static void
add_child_monitor (TavAssayBinMonitor *monitor, TavElement *child)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  TavAssayMonitorPrivate *mpriv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (monitor));

  g_mutex_lock (&priv->lock);
  gboolean known = g_hash_table_contains (priv->children, child);
  g_mutex_unlock (&priv->lock);
  if (known)
    return;

  TavAssayMonitor *child_monitor =
      _tav_assay_monitor_create (TAV_OBJECT (child), mpriv->runner, TAV_ASSAY_MONITOR (monitor));
  if (child_monitor == NULL)
    return;
  g_mutex_lock (&priv->lock);
  g_hash_table_insert (priv->children, child, child_monitor);
  g_mutex_unlock (&priv->lock);
}

static void
on_element_added (TavBin *bin, TavElement *child, TavAssayBinMonitor *monitor)
{
  add_child_monitor (monitor, child);
}

static void
on_element_removed (TavBin *bin, TavElement *child, TavAssayBinMonitor *monitor)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_lock (&priv->lock);
  TavAssayMonitor *child_monitor = g_hash_table_lookup (priv->children, child);
  if (child_monitor != NULL)
    g_hash_table_steal (priv->children, child);
  g_mutex_unlock (&priv->lock);
  if (child_monitor != NULL) {
    g_object_run_dispose (G_OBJECT (child_monitor));
    g_object_unref (child_monitor);
  }
}

static gboolean
tav_assay_bin_monitor_setup (TavAssayMonitor *monitor)
{
  TavAssayBinMonitor *self = TAV_ASSAY_BIN_MONITOR (monitor);
  TavAssayBinMonitorPrivate *priv = bin_priv (self);

  if (!TAV_ASSAY_MONITOR_CLASS (tav_assay_bin_monitor_parent_class)->setup (monitor))
    return FALSE;
  TavBin *bin = (TavBin *) tav_assay_monitor_get_target (monitor);
  if (bin == NULL)
    return FALSE;
  priv->added_id = g_signal_connect (bin, "element-added", G_CALLBACK (on_element_added), self);
  priv->removed_id =
      g_signal_connect (bin, "element-removed", G_CALLBACK (on_element_removed), self);
  GList *children = tav_bin_list_elements (bin);
  for (GList *l = children; l != NULL; l = l->next)
    add_child_monitor (self, l->data);
  g_list_free_full (children, tav_object_unref);
  g_object_unref (bin);
  return TRUE;
}

static void
tav_assay_bin_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                            TavAssayMediaDescriptor *descriptor)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (TAV_ASSAY_BIN_MONITOR (monitor));
  TAV_ASSAY_MONITOR_CLASS (tav_assay_bin_monitor_parent_class)->set_media_descriptor (monitor, descriptor);
  g_mutex_lock (&priv->lock);
  GList *children = g_hash_table_get_values (priv->children);
  g_list_foreach (children, (GFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&priv->lock);
  for (GList *l = children; l != NULL; l = l->next)
    set_media_descriptor_recurse (l->data, descriptor);
  g_list_free_full (children, g_object_unref);
}

GList *
_tav_assay_bin_monitor_get_children (TavAssayBinMonitor *monitor)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_lock (&priv->lock);
  GList *children = g_hash_table_get_values (priv->children);
  g_list_foreach (children, (GFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&priv->lock);
  return children;
}

void
_tav_assay_bin_monitor_add_scenario (TavAssayBinMonitor *monitor, TavAssayScenario *scenario)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
  g_mutex_lock (&priv->lock);
  priv->scenarios = g_list_append (priv->scenarios, g_object_ref (scenario));
  g_mutex_unlock (&priv->lock);
  if (tav_assay_scenario_handles_states (scenario))
    _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (monitor))->handles_states = TRUE;
}

TavAssayScenario *
tav_assay_bin_monitor_get_scenario (TavAssayBinMonitor *monitor)
{
  g_return_val_if_fail (TAV_ASSAY_IS_BIN_MONITOR (monitor), NULL);
  TavAssayBinMonitorPrivate *priv = bin_priv (monitor);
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
  priv->added_id = priv->removed_id = 0;

  g_mutex_lock (&priv->lock);
  GList *children = g_hash_table_get_values (priv->children);
  g_hash_table_steal_all (priv->children);
  GList *scenarios = priv->scenarios;
  priv->scenarios = NULL;
  g_mutex_unlock (&priv->lock);
  for (GList *l = children; l != NULL; l = l->next) {
    g_object_run_dispose (l->data);
    g_object_unref (l->data);
  }
  g_list_free (children);
  for (GList *l = scenarios; l != NULL; l = l->next)
    _tav_assay_scenario_detach (l->data);
  g_list_free_full (scenarios, g_object_unref);
  G_OBJECT_CLASS (tav_assay_bin_monitor_parent_class)->dispose (object);
}

static void
tav_assay_bin_monitor_finalize (GObject *object)
{
  TavAssayBinMonitorPrivate *priv = bin_priv (TAV_ASSAY_BIN_MONITOR (object));
  g_hash_table_unref (priv->children);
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
  priv->children = g_hash_table_new (NULL, NULL);
}
