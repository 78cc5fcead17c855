/* Internals shared by the monitor types and the scenarios. */
#pragma once

#include "assay-private.h"

G_BEGIN_DECLS

typedef struct {
  GWeakRef target;
  TavAssayRunner *runner;
  TavAssayMonitor *parent; /* not owned: the parent owns its children */
  TavAssayVerbosityFlags verbosity;
  gboolean handles_states;
  TavAssayMediaDescriptor *media_descriptor;
} TavAssayMonitorPrivate;

TavAssayMonitorPrivate *_tav_assay_monitor_priv (TavAssayMonitor *monitor);
TavAssayMonitor *_tav_assay_monitor_create (TavObject *target, TavAssayRunner *runner,
                                            TavAssayMonitor *parent);
TavAssayVerbosityFlags _tav_assay_monitor_get_verbosity (TavAssayMonitor *monitor);
TavAssayMediaDescriptor *_tav_assay_monitor_get_media_descriptor (TavAssayMonitor *monitor);
TavAssayPipelineMonitor *_tav_assay_monitor_get_root (TavAssayMonitor *monitor);
/* Hands the descriptor to the monitor's class (element monitors pass it on to
 * their pad monitors, bin monitors to their children). */
void _tav_assay_monitor_set_media_descriptor_recurse (TavAssayMonitor *monitor,
                                                     TavAssayMediaDescriptor *descriptor);

GList *_tav_assay_element_monitor_get_pad_monitors (TavAssayElementMonitor *monitor);
GList *_tav_assay_bin_monitor_get_children (TavAssayBinMonitor *monitor);
void _tav_assay_bin_monitor_add_scenario (TavAssayBinMonitor *monitor, TavAssayScenario *scenario);

void _tav_assay_pipeline_monitor_element_added (TavAssayPipelineMonitor *monitor,
                                                TavElement *element);
/* Binds a pad to the first unbound stream of the media descriptor with
 * the same media type; -1 when none. */
gint _tav_assay_pipeline_monitor_bind_stream (TavAssayPipelineMonitor *monitor,
                                              TavAssayPadMonitor *pad_monitor,
                                              const gchar *media_type);

void _tav_assay_pad_monitor_detach (TavAssayPadMonitor *monitor);
gboolean _tav_assay_pad_monitor_pushed_eos (TavAssayPadMonitor *monitor);
gboolean _tav_assay_pad_monitor_received_eos (TavAssayPadMonitor *monitor);
/* Files flow errors seen on the pad since the last sweep. */
void _tav_assay_pad_monitor_check_flow (TavAssayPadMonitor *monitor);
/* End-of-run checks against the media descriptor. */
void _tav_assay_pad_monitor_check_media_end (TavAssayPadMonitor *monitor);
gint _tav_assay_pad_monitor_get_stream_index (TavAssayPadMonitor *monitor);
void _tav_assay_pad_monitor_reset (TavAssayPadMonitor *monitor);

void _tav_assay_scenario_detach (TavAssayScenario *scenario);
/* Loads a scenario for a pipeline monitor. Never NULL: a scenario that
 * cannot be loaded has filed its issue and only ends the run. */
TavAssayScenario *_tav_assay_scenario_new_for_monitor (TavAssayRunner *runner,
                                                       TavElement *pipeline,
                                                       const gchar *name);

G_END_DECLS

G_BEGIN_DECLS
gboolean _tav_assay_structure_get_double (const TavStructure *s, const gchar *field, gdouble *out);
GPtrArray *_tav_assay_parse_structures_file (const gchar *path, GError **error);
void _tav_assay_scenario_set_target_state (TavAssayScenario *scenario, TavState state);
void _tav_assay_scenario_request_stop (TavAssayScenario *scenario);
void _tav_assay_scenario_stream_restarted (TavAssayScenario *scenario);
/* TRUE for an action that runs before the start and holds for the whole run. */
gboolean _tav_assay_action_is_config (TavAssayAction *action);
/* Marks a config that has not found the element it is for; the scenario
 * files an issue for one still waiting at the end of the run. */
void _tav_assay_action_set_waiting (TavAssayAction *action, gboolean waiting);
G_END_DECLS
