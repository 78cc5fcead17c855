/* Internals shared by the action type, the scenarios and the built-in
 * action types. */
#pragma once

#include "assay-private.h"

G_BEGIN_DECLS

typedef struct {
  GWeakRef scenario;
  TavAssayActionType *type; /* owned by the registry */
  gboolean done;
  gboolean is_config;       /* runs before the start, for the whole run */
  gint waiting;             /* atomic: a config still waits for its element */
} TavAssayActionPrivate;

/* ---- action.c ---- */

/* An action of `type` taking `structure` (owned from now on). */
TavAssayAction *_tav_assay_action_new (TavAssayScenario *scenario, TavStructure *structure,
                                       TavAssayActionType *type, guint number);
/* TRUE for an action that runs before the start and holds for the whole run. */
gboolean _tav_assay_action_is_config (TavAssayAction *action);
/* Marks a config that has not found the element it is for; the scenario
 * files an issue for one still waiting at the end of the run. */
void _tav_assay_action_set_waiting (TavAssayAction *action, gboolean waiting);

/* ---- scenario.c ---- */

/* Loads a scenario for a pipeline monitor. Never NULL: a scenario that
 * cannot be loaded has filed its issue and only ends the run. */
TavAssayScenario *_tav_assay_scenario_new_for_monitor (TavAssayRunner *runner,
                                                       TavElement *pipeline,
                                                       const gchar *name);
void _tav_assay_scenario_detach (TavAssayScenario *scenario);
void _tav_assay_scenario_set_target_state (TavAssayScenario *scenario, TavState state);
void _tav_assay_scenario_request_stop (TavAssayScenario *scenario);
/* A flushing seek starts the stream again: its end is still to come. */
void _tav_assay_scenario_stream_restarted (TavAssayScenario *scenario);

G_END_DECLS
