/* Scenarios: files of actions that drive a monitored pipeline, and the
 * registry of action types that they are written with.
 *
 * A scenario file holds structures in the core's text form, one per line
 * (a line ending in '\' continues on the next; lines starting with '#' are
 * comments). An optional first structure named "description" describes the
 * scenario:
 *
 *   description, summary="Seek forward then back", handles-states=true, is-config=false
 *   play
 *   seek, playback-time=1.0, start=3.0
 *   stop, playback-time=4.0
 *
 * Every other structure is one action, named after its action type. The
 * field "playback-time" (seconds) delays an action until the pipeline's
 * position reaches it; otherwise actions run one after another on the main
 * loop. Scenarios are found by path, or by name in the directories of
 * TAV_ASSAY_SCENARIOS_PATH (':'-separated), the user's data directory and
 * the installed data directory, as NAME.scenario. */
#pragma once

#include <tav/tav.h>
#include <tav/assay/runner.h>

G_BEGIN_DECLS

#define TAV_ASSAY_SCENARIO_SUFFIX ".scenario"
#define TAV_ASSAY_SCENARIOS_PATH_ENV "TAV_ASSAY_SCENARIOS_PATH"

typedef struct _TavAssayScenario TavAssayScenario;
typedef struct _TavAssayAction TavAssayAction;

/* What an execute function returns. */
typedef enum {
  TAV_ASSAY_EXECUTE_ACTION_ERROR = 0,          /* failed; the scenario files the issue */
  TAV_ASSAY_EXECUTE_ACTION_OK = 1,
  TAV_ASSAY_EXECUTE_ACTION_ASYNC = 2,          /* tav_assay_action_set_done() follows */
  TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED = 4, /* failed; the function filed the issue */
} TavAssayExecuteActionReturn;

typedef gint (*TavAssayExecuteAction) (TavAssayScenario *scenario, TavAssayAction *action);

/* One documented parameter of an action type. An all-empty record ends a
 * list of them. */
typedef struct {
  const gchar *name;
  const gchar *description;
  gboolean mandatory;
  const gchar *types;
  const gchar *possible_variables;
  const gchar *def;
  /*< private >*/
  gpointer _reserved[4];
} TavAssayActionParameter;

typedef enum {
  TAV_ASSAY_ACTION_TYPE_NONE = 0,
  /* May be used in config scenarios; runs as soon as the scenario starts. */
  TAV_ASSAY_ACTION_TYPE_CONFIG = 1 << 1,
} TavAssayActionTypeFlags;

typedef struct {
  gchar *name;
  gchar *implementer_namespace;
  gchar *description;
  TavAssayExecuteAction execute;
  TavAssayActionParameter *parameters; /* copied, ends with an all-empty record */
  TavAssayActionTypeFlags flags;
} TavAssayActionType;

/* Registers (or replaces) an action type. Mandatory parameters are checked
 * before the execute function is called. Returns the registered type, owned
 * by the registry. */
TAV_API TavAssayActionType *tav_assay_register_action_type (const gchar *type_name,
                                                    const gchar *implementer_namespace,
                                                    TavAssayExecuteAction function,
                                                    TavAssayActionParameter *parameters,
                                                    const gchar *description,
                                                    TavAssayActionTypeFlags flags);
TAV_API TavAssayActionType *tav_assay_get_action_type (const gchar *type_name);

/* Prints the named action types with their full documentation; without
 * names, a one-line list of all; with the name "all", the full documentation
 * of all. FALSE when a name is unknown (the others are still printed). */
TAV_API gboolean tav_assay_print_action_types (const gchar **wanted, gint num_wanted);

/* One action of a scenario. */
#define TAV_ASSAY_TYPE_ACTION (tav_assay_action_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayAction, tav_assay_action, TAV_ASSAY, ACTION, GObject)

struct _TavAssayAction {
  GObject parent;
  const gchar *type;          /* the action type's name */
  TavStructure *structure;    /* its fields, owned by the action */
  gdouble playback_time;      /* seconds, or a negative value when not set */
  guint action_number;        /* 0-based position in its scenario */
  /*< private >*/
  gpointer priv;
};

/* Ends an action whose execute function returned ASYNC. */
TAV_API void tav_assay_action_set_done (TavAssayAction *action);

/* The scenario that runs this action, a new reference, or NULL. */
TAV_API TavAssayScenario *tav_assay_action_get_scenario (TavAssayAction *action);

#define TAV_ASSAY_TYPE_SCENARIO (tav_assay_scenario_get_type ())
TAV_API GType tav_assay_scenario_get_type (void);
#define TAV_ASSAY_SCENARIO(o) (G_TYPE_CHECK_INSTANCE_CAST ((o), TAV_ASSAY_TYPE_SCENARIO, TavAssayScenario))
#define TAV_ASSAY_IS_SCENARIO(o) (G_TYPE_CHECK_INSTANCE_TYPE ((o), TAV_ASSAY_TYPE_SCENARIO))

/* Loads a scenario by name or path and attaches it to the pipeline; NULL
 * (with a "scenario::not-found" or "scenario::file-malformed" report on
 * the runner) when it cannot be loaded. The caller releases it. */
TAV_API TavAssayScenario *tav_assay_scenario_factory_create (TavAssayRunner *runner,
                                                     TavElement *pipeline,
                                                     const gchar *scenario_name);

/* The scenario's pipeline, a new reference, or NULL once it is destroyed. */
TAV_API TavElement *tav_assay_scenario_get_pipeline (TavAssayScenario *scenario);

/* The state that the scenario last asked for (playing at start). */
TAV_API TavState tav_assay_scenario_get_target_state (TavAssayScenario *scenario);

TAV_API const gchar *tav_assay_scenario_get_name (TavAssayScenario *scenario);
TAV_API gboolean tav_assay_scenario_handles_states (TavAssayScenario *scenario);
TAV_API gboolean tav_assay_scenario_is_config (TavAssayScenario *scenario);
/* Number of actions not yet done. */
TAV_API guint tav_assay_scenario_get_pending_actions (TavAssayScenario *scenario);

/* Lists the scenarios found on the search path, or only the named ones
 * (names or paths), with their descriptions, to stdout and, when
 * output_file is given, into that file as structures. Non-zero on failure:
 * a named scenario missing or malformed, or the file not writable. */
TAV_API gint tav_assay_list_scenarios (gchar **scenarios, gint num_scenarios, const gchar *output_file);

G_END_DECLS
