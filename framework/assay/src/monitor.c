/* The base monitor: the target, runner, parent and verbosity every monitor
 * has, its construction, and (at the root) which pad carries which stream
 * of the media descriptor. It knows none of its subclasses; the factory in
 * monitor-factory.c picks one for an object. */
#include "monitor-private.h"

#include <string.h>

/* Registers the flags type on the first call only; g_once_init_enter and g_once_init_leave make
   concurrent first calls agree on one GType. The table ends with the zero entry that
   g_flags_register_static requires, and its nicks are the names used when flags are parsed from
   text. */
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

/* The target holds a plain pointer to its monitor under this quark, without a reference;
   tav_assay_monitor_get_for_object adds one when it hands the monitor out. */
static GQuark monitor_quark;

/* The reporter interface gets no methods of its own here. */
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
    /* The target's link is cleared only if it still points at this monitor, so a newer monitor set
       on the same target keeps its link. */
    if (g_object_get_qdata (G_OBJECT (target), monitor_quark) == object)
      g_object_set_qdata (G_OBJECT (target), monitor_quark, NULL);
    g_object_unref (target);
  }
  /* Dispose may run more than once; clearing the descriptor and emptying the bindings are harmless
     when repeated. */
  g_clear_object (&priv->media_descriptor);
  _tav_assay_monitor_unbind_streams (TAV_ASSAY_MONITOR (object));
  G_OBJECT_CLASS (tav_assay_monitor_parent_class)->dispose (object);
}

static void
tav_assay_monitor_finalize (GObject *object)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (object));
  g_weak_ref_clear (&priv->target);
  g_clear_object (&priv->runner);
  g_ptr_array_unref (priv->bound_streams);
  g_mutex_clear (&priv->lock);
  G_OBJECT_CLASS (tav_assay_monitor_parent_class)->finalize (object);
}

static void
tav_assay_monitor_set_property (GObject *object, guint prop_id, const GValue *value,
                                GParamSpec *pspec)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (object));
  switch (prop_id) {
    case PROP_OBJECT:
      /* Held weakly, so the monitor never keeps its target alive; reads return NULL once the
         target is gone. */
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
      /* g_weak_ref_get returns a new reference or NULL, which the value takes over without adding
         another. */
      g_value_take_object (value, g_weak_ref_get (&priv->target));
      break;
    case PROP_RUNNER:
      g_value_set_object (value, priv->runner);
      break;
    case PROP_PARENT:
      g_value_set_object (value, priv->parent);
      break;
    case PROP_VERBOSITY:
      /* Reports the root's setting, not this monitor's own field. */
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

  /* Created in class_init, so it exists before any instance is constructed or looked up. */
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
  g_mutex_init (&priv->lock);
  /* Starts empty and grows only in _tav_assay_monitor_bind_stream. */
  priv->bound_streams = g_ptr_array_new ();
}

/* Because the lookup climbs to the root, setting verbosity on a child has no effect on what the
   child reads back. */
TavAssayVerbosityFlags
_tav_assay_monitor_get_verbosity (TavAssayMonitor *monitor)
{
  TavAssayMonitor *m = monitor;
  /* The root's setting applies to the whole tree. */
  while (_tav_assay_monitor_priv (m)->parent != NULL)
    m = _tav_assay_monitor_priv (m)->parent;
  return _tav_assay_monitor_priv (m)->verbosity;
}

/* Walks from this monitor up to the root and returns the nearest descriptor, borrowed and not
   referenced; a child's own descriptor hides the root's. */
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

TavAssayMonitor *
_tav_assay_monitor_get_root (TavAssayMonitor *monitor)
{
  TavAssayMonitor *m = monitor;
  while (_tav_assay_monitor_priv (m)->parent != NULL)
    m = _tav_assay_monitor_priv (m)->parent;
  return m;
}

gint
_tav_assay_monitor_bind_stream (TavAssayMonitor *root, gpointer pad_monitor, const gchar *media_type)
{
  TavAssayMediaDescriptor *descriptor = _tav_assay_monitor_get_media_descriptor (root);
  if (descriptor == NULL || media_type == NULL)
    return -1;
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (root);
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (descriptor);
  gint found = -1;
  g_mutex_lock (&priv->lock);
  /* The table is grown to the descriptor's stream count with NULL slots, so streams added to the
     descriptor after earlier binds still get a slot. */
  if (priv->bound_streams->len < info->streams->len)
    g_ptr_array_set_size (priv->bound_streams, info->streams->len);
  /* Streams that are already bound or have no caps are skipped, and the first match wins, so pads
     of the same media type take streams in descriptor order. */
  for (guint i = 0; i < info->streams->len && found < 0; i++) {
    TavAssayMediaStream *stream = g_ptr_array_index (info->streams, i);
    if (g_ptr_array_index (priv->bound_streams, i) != NULL || stream->caps == NULL)
      continue;
    /* The media type is the caps text up to the first comma, space or semicolon. For
       "video/x-h264, stream-format=avc" the length is 12, which matches "video/x-h264" but neither
       "video/x-h26" nor "video/x-h264x". */
    gsize len = strcspn (stream->caps, ", ;");
    if (strlen (media_type) == len && strncmp (stream->caps, media_type, len) == 0) {
      g_ptr_array_index (priv->bound_streams, i) = pad_monitor;
      found = (gint) i;
    }
  }
  g_mutex_unlock (&priv->lock);
  return found;
}

gboolean
_tav_assay_monitor_stream_bound (TavAssayMonitor *root, guint index)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (root);
  g_mutex_lock (&priv->lock);
  /* An index past the end of the table counts as unbound. */
  gboolean bound = index < priv->bound_streams->len && g_ptr_array_index (priv->bound_streams, index) != NULL;
  g_mutex_unlock (&priv->lock);
  return bound;
}

void
_tav_assay_monitor_unbind_streams (TavAssayMonitor *root)
{
  TavAssayMonitorPrivate *priv = _tav_assay_monitor_priv (root);
  g_mutex_lock (&priv->lock);
  /* Only the slots are dropped; the pad monitors are not owned and are left as they are. */
  g_ptr_array_set_size (priv->bound_streams, 0);
  g_mutex_unlock (&priv->lock);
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
  /* The caller owns the returned reference. A root whose target is gone gives NULL, and a target
     that is not an element is released and also gives NULL. */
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
  /* Returns a new reference, which the caller must release. */
  return monitor != NULL ? g_object_ref (monitor) : NULL;
}

void
_tav_assay_monitor_set_media_descriptor_recurse (TavAssayMonitor *monitor, TavAssayMediaDescriptor *descriptor)
{
  TavAssayMonitorClass *klass = TAV_ASSAY_MONITOR_GET_CLASS (monitor);
  /* The base class does no work here; a class without the hook ignores descriptors. */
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
  /* NULL clears the monitor's own descriptor, and the hook is still called with NULL. */
  g_clear_object (&priv->media_descriptor);
  if (descriptor != NULL)
    priv->media_descriptor = g_object_ref (descriptor);
  _tav_assay_monitor_set_media_descriptor_recurse (monitor, descriptor);
}

TavAssayMonitor *
_tav_assay_monitor_new (GType type, TavObject *target, TavAssayRunner *runner, TavAssayMonitor *parent)
{
  TavAssayMonitor *monitor =
      g_object_new (type, "object", target, "runner", runner, "parent", parent, NULL);
  /* Sinks the floating reference so the caller gets a plain one. */
  g_object_ref_sink (monitor);

  gchar *path = tav_object_get_path_string (target);
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (monitor), path);
  tav_assay_reporter_set_runner (TAV_ASSAY_REPORTER (monitor), runner);
  /* Linked on the target before setup runs, so tav_assay_monitor_get_for_object already finds the
     monitor during setup. */
  g_object_set_qdata (G_OBJECT (target), monitor_quark, monitor);

  /* The parent's verbosity is the root's, so a root monitor never prints this, and only elements
     are announced. */
  if (parent != NULL && (_tav_assay_monitor_get_verbosity (parent) & TAV_ASSAY_VERBOSITY_NEW_ELEMENTS)
      && TAV_IS_ELEMENT (target))
    tav_assay_printf (NULL, "(New element: %s)\n", path);
  g_free (path);

  TavAssayMonitorClass *klass = TAV_ASSAY_MONITOR_GET_CLASS (monitor);
  if (klass->setup != NULL)
    klass->setup (monitor);

  /* A new monitor takes the nearest descriptor above it only after setup and only through the
     class hook; the descriptor is not stored in the monitor's own field. */
  TavAssayMediaDescriptor *descriptor =
      parent != NULL ? _tav_assay_monitor_get_media_descriptor (parent) : NULL;
  if (descriptor != NULL)
    _tav_assay_monitor_set_media_descriptor_recurse (monitor, descriptor);
  return monitor;
}
