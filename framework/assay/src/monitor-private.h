/* Internals shared by the monitor types. Each file calls only downwards:
 * the factory and the pipeline monitor use the others, the bin monitor the
 * element monitor, which uses the pad monitor; all use the base monitor and
 * the child-monitor table. */
#pragma once

#include "scenario-private.h"

G_BEGIN_DECLS

typedef struct {
  GWeakRef target;
  TavAssayRunner *runner;
  TavAssayMonitor *parent; /* not owned: the parent owns its children */
  TavAssayVerbosityFlags verbosity;
  gboolean handles_states;
  TavAssayMediaDescriptor *media_descriptor;
  GMutex lock;              /* bound_streams */
  GPtrArray *bound_streams; /* of the root: stream index -> pad monitor (not owned) */
} TavAssayMonitorPrivate;

/* ---- monitor.c ---- */

TavAssayMonitorPrivate *_tav_assay_monitor_priv (TavAssayMonitor *monitor);
/* A new monitor of `type` (a floating-free reference) for `target`, named
 * after it, attached to it and set up, with the descriptor of its parents. */
TavAssayMonitor *_tav_assay_monitor_new (GType type, TavObject *target, TavAssayRunner *runner,
                                         TavAssayMonitor *parent);
TavAssayVerbosityFlags _tav_assay_monitor_get_verbosity (TavAssayMonitor *monitor);
TavAssayMediaDescriptor *_tav_assay_monitor_get_media_descriptor (TavAssayMonitor *monitor);
/* The monitor at the top of the tree (the pipeline's). */
TavAssayMonitor *_tav_assay_monitor_get_root (TavAssayMonitor *monitor);
/* Hands the descriptor to the monitor's class (element monitors pass it on to
 * their pad monitors, bin monitors to their children). */
void _tav_assay_monitor_set_media_descriptor_recurse (TavAssayMonitor *monitor,
                                                     TavAssayMediaDescriptor *descriptor);
/* Binds a pad monitor to the first unbound stream of the root's media
 * descriptor with the same media type; the stream's index, or -1. */
gint _tav_assay_monitor_bind_stream (TavAssayMonitor *root, gpointer pad_monitor,
                                     const gchar *media_type);
gboolean _tav_assay_monitor_stream_bound (TavAssayMonitor *root, guint index);
void _tav_assay_monitor_unbind_streams (TavAssayMonitor *root);

/* ---- child-monitors.c: the monitors of a monitor's children ---- */

typedef struct {
  GMutex lock;
  GHashTable *table; /* TavObject* -> TavAssayMonitor* (owned) */
} TavAssayChildMonitors;

void _tav_assay_child_monitors_init (TavAssayChildMonitors *children);
/* Makes a monitor of `type` for `child` under `parent`, unless it has one. */
void _tav_assay_child_monitors_add (TavAssayChildMonitors *children, GType type, TavObject *child,
                                    TavAssayMonitor *parent);
/* Disposes of the monitor of `child`, if any. */
void _tav_assay_child_monitors_remove (TavAssayChildMonitors *children, TavObject *child);
/* A new list of new references to the monitors. */
GList *_tav_assay_child_monitors_list (TavAssayChildMonitors *children);
void _tav_assay_child_monitors_set_media_descriptor (TavAssayChildMonitors *children,
                                                     TavAssayMediaDescriptor *descriptor);
/* Disposes of every monitor; the table stays usable. */
void _tav_assay_child_monitors_dispose (TavAssayChildMonitors *children);
void _tav_assay_child_monitors_free (TavAssayChildMonitors *children);

/* ---- element-monitor.c, bin-monitor.c ---- */

GList *_tav_assay_element_monitor_get_pad_monitors (TavAssayElementMonitor *monitor);
GList *_tav_assay_bin_monitor_get_children (TavAssayBinMonitor *monitor);
void _tav_assay_bin_monitor_add_scenario (TavAssayBinMonitor *monitor, TavAssayScenario *scenario);

/* ---- pad-monitor.c ---- */

gboolean _tav_assay_pad_monitor_pushed_eos (TavAssayPadMonitor *monitor);
gboolean _tav_assay_pad_monitor_received_eos (TavAssayPadMonitor *monitor);
/* Files flow errors seen on the pad since the last sweep. */
void _tav_assay_pad_monitor_check_flow (TavAssayPadMonitor *monitor);
/* End-of-run checks against the media descriptor. */
void _tav_assay_pad_monitor_check_media_end (TavAssayPadMonitor *monitor);
void _tav_assay_pad_monitor_reset (TavAssayPadMonitor *monitor);

G_END_DECLS
