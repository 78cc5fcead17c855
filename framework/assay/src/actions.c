/* The built-in action types. */
#include "monitor-private.h"

#include <string.h>

#define REPORT(s, id, ...) \
  tav_assay_report (TAV_ASSAY_REPORTER (s), TAV_ASSAY_ISSUE_ID (id), __VA_ARGS__)

/* Every action needs the pipeline; this gets it or files why not. */
/* Action types run through their execute pointer, which anyone can call. */
#define CHECK_ACTION_ARGS(scenario, action) \
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario) && TAV_ASSAY_IS_ACTION (action), \
                        TAV_ASSAY_EXECUTE_ACTION_ERROR)

#define GET_PIPELINE_OR_FAIL(scenario, action, pipeline) \
  CHECK_ACTION_ARGS (scenario, action); \
  TavElement *pipeline = tav_assay_scenario_get_pipeline (scenario); \
  if (pipeline == NULL) { \
    REPORT (scenario, "scenario::execution-error", \
            "Can't execute a '%s' action after the pipeline has been destroyed.", (action)->type); \
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED; \
  }

static gint
set_state_checked (TavAssayScenario *scenario, TavAssayAction *action, TavElement *pipeline,
                   TavState state)
{
  _tav_assay_scenario_set_target_state (scenario, state);
  TavStateChangeReturn ret = tav_element_set_state (pipeline, state);
  if (ret == TAV_STATE_CHANGE_FAILURE) {
    REPORT (scenario, "scenario::execution-error", "action '%s' (#%u): the pipeline failed to go to %s",
            action->type, action->action_number, tav_state_get_name (state));
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  return TAV_ASSAY_EXECUTE_ACTION_OK;
}

static gint
play_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gint ret = set_state_checked (scenario, action, pipeline, TAV_STATE_PLAYING);
  tav_object_unref (pipeline);
  return ret;
}

typedef struct {
  TavAssayScenario *scenario;
  TavAssayAction *action;
} Resume;

static gboolean
resume_after_pause (gpointer user_data)
{
  Resume *r = user_data;
  TavElement *pipeline = tav_assay_scenario_get_pipeline (r->scenario);
  if (pipeline != NULL) {
    set_state_checked (r->scenario, r->action, pipeline, TAV_STATE_PLAYING);
    tav_object_unref (pipeline);
  }
  tav_assay_action_set_done (r->action);
  return G_SOURCE_REMOVE;
}

static void
resume_free (Resume *r)
{
  g_object_unref (r->scenario);
  g_object_unref (r->action);
  g_free (r);
}

static gint
pause_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gint ret = set_state_checked (scenario, action, pipeline, TAV_STATE_PAUSED);
  tav_object_unref (pipeline);
  gdouble duration = 0;
  if (ret != TAV_ASSAY_EXECUTE_ACTION_OK
      || !_tav_assay_structure_get_double (action->structure, "duration", &duration) || duration <= 0)
    return ret;
  Resume *r = g_new0 (Resume, 1);
  r->scenario = g_object_ref (scenario);
  r->action = g_object_ref (action);
  g_timeout_add_full (G_PRIORITY_DEFAULT, (guint) (duration * 1000), resume_after_pause, r,
                      (GDestroyNotify) resume_free);
  return TAV_ASSAY_EXECUTE_ACTION_ASYNC;
}

static gint
stop_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  tav_object_unref (pipeline);
  _tav_assay_scenario_request_stop (scenario);
  return TAV_ASSAY_EXECUTE_ACTION_OK;
}

static gint
eos_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gboolean sent = tav_element_send_event (pipeline, tav_event_new_eos ());
  tav_object_unref (pipeline);
  return sent ? TAV_ASSAY_EXECUTE_ACTION_OK : TAV_ASSAY_EXECUTE_ACTION_ERROR;
}

static gint
seek_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gdouble start = 0, stop = -1, rate = 1.0;
  _tav_assay_structure_get_double (action->structure, "start", &start);
  _tav_assay_structure_get_double (action->structure, "stop", &stop);
  _tav_assay_structure_get_double (action->structure, "rate", &rate);
/* Cores without seek events cannot seek; the action says so. */
#ifdef TAV_TYPE_SEEK_FLAGS
  TavSeekFlags flags = TAV_SEEK_FLAG_FLUSH;
  const gchar *flags_text = tav_structure_get_string (action->structure, "flags");
  if (flags_text != NULL) {
    flags = TAV_SEEK_FLAG_NONE;
    gchar **parts = g_strsplit_set (flags_text, "+|", -1);
    for (gchar **p = parts; *p != NULL; p++) {
      if (g_ascii_strcasecmp (*p, "flush") == 0)
        flags |= TAV_SEEK_FLAG_FLUSH;
      else if (g_ascii_strcasecmp (*p, "accurate") == 0)
        flags |= TAV_SEEK_FLAG_ACCURATE;
      else if (g_ascii_strcasecmp (*p, "key-unit") == 0)
        flags |= TAV_SEEK_FLAG_KEY_UNIT;
    }
    g_strfreev (parts);
  }
  TavEvent *seek = tav_event_new_seek (rate, TAV_FORMAT_TIME, flags, TAV_SEEK_TYPE_SET,
                                       (gint64) (start * TAV_SECOND),
                                       stop >= 0 ? TAV_SEEK_TYPE_SET : TAV_SEEK_TYPE_NONE,
                                       stop >= 0 ? (gint64) (stop * TAV_SECOND) : -1);
  gboolean sent = tav_element_send_event (pipeline, seek);
  tav_object_unref (pipeline);
  /* Sources flush on every seek: the end of the stream is still to come. */
  if (sent)
    _tav_assay_scenario_stream_restarted (scenario);
  if (!sent) {
    REPORT (scenario, "scenario::execution-error", "could not seek to %.3f s", start);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  return TAV_ASSAY_EXECUTE_ACTION_OK;
#else
  tav_object_unref (pipeline);
  REPORT (scenario, "scenario::execution-error", "could not seek to %.3f s: the core has no seek events",
          start);
  return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
#endif
}

static gboolean
wait_done (gpointer user_data)
{
  tav_assay_action_set_done (user_data);
  return G_SOURCE_REMOVE;
}

static gint
wait_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  CHECK_ACTION_ARGS (scenario, action);
  gdouble duration = 0;
  if (!_tav_assay_structure_get_double (action->structure, "duration", &duration) || duration < 0) {
    REPORT (scenario, "scenario::execution-error", "'wait' needs a non-negative 'duration' in seconds");
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  g_timeout_add_full (G_PRIORITY_DEFAULT, (guint) (duration * 1000), wait_done,
                      g_object_ref (action), g_object_unref);
  return TAV_ASSAY_EXECUTE_ACTION_ASYNC;
}

static void
collect_by_factory (TavBin *bin, const gchar *factory_name, GList **out)
{
  GList *children = tav_bin_list_elements (bin);
  for (GList *l = children; l != NULL; l = l->next) {
    TavElementFactory *factory = tav_element_get_factory (l->data);
    if (factory != NULL && g_strcmp0 (tav_plugin_feature_get_name (factory), factory_name) == 0)
      *out = g_list_prepend (*out, tav_object_ref (l->data));
    if (TAV_IS_BIN (l->data))
      collect_by_factory (l->data, factory_name, out);
  }
  g_list_free_full (children, tav_object_unref);
}

static gint
set_property_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  const gchar *name = tav_structure_get_string (action->structure, "target-element-name");
  const gchar *factory = tav_structure_get_string (action->structure, "target-element-factory-name");
  const gchar *property = tav_structure_get_string (action->structure, "property-name");
  const GValue *value = tav_structure_get_value (action->structure, "property-value");
  GList *targets = NULL;

  if (name != NULL) {
    TavElement *element = g_strcmp0 (TAV_OBJECT_NAME (pipeline), name) == 0
                              ? tav_object_ref (pipeline)
                              : tav_bin_get_by_name (TAV_BIN (pipeline), name);
    if (element != NULL)
      targets = g_list_prepend (targets, element);
  } else if (factory != NULL) {
    collect_by_factory (TAV_BIN (pipeline), factory, &targets);
  }
  tav_object_unref (pipeline);
  if (targets == NULL) {
    REPORT (scenario, "scenario::execution-error", "set-property: no element %s '%s'",
            name != NULL ? "named" : "made by the factory", name != NULL ? name : (factory ? factory : ""));
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }

  gint ret = TAV_ASSAY_EXECUTE_ACTION_OK;
  for (GList *l = targets; l != NULL; l = l->next) {
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (l->data), property);
    if (pspec == NULL || !(pspec->flags & G_PARAM_WRITABLE)) {
      REPORT (scenario, "scenario::execution-error", "set-property: %s has no writable property '%s'",
              TAV_OBJECT_NAME (l->data), property);
      ret = TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
      continue;
    }
    GValue converted = G_VALUE_INIT;
    g_value_init (&converted, pspec->value_type);
    gboolean ok;
    if (G_VALUE_HOLDS_STRING (value) && pspec->value_type != G_TYPE_STRING)
      ok = tav_util_set_value_from_string (&converted, g_value_get_string (value));
    else
      ok = g_value_type_transformable (G_VALUE_TYPE (value), pspec->value_type)
           && g_value_transform (value, &converted);
    if (ok)
      g_object_set_property (G_OBJECT (l->data), property, &converted);
    else {
      gchar *text = g_strdup_value_contents (value);
      REPORT (scenario, "scenario::execution-error", "set-property: cannot set %s.%s to %s",
              TAV_OBJECT_NAME (l->data), property, text);
      g_free (text);
      ret = TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
    }
    g_value_unset (&converted);
  }
  g_list_free_full (targets, tav_object_unref);
  return ret;
}

static gint
set_state_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gint state_value = 0;
  const gchar *text = tav_structure_get_string (action->structure, "state");
  static const gchar *const names[] = { NULL, "null", "ready", "paused", "playing" };
  if (text != NULL) {
    for (gint i = 1; i < (gint) G_N_ELEMENTS (names); i++)
      if (g_ascii_strcasecmp (text, names[i]) == 0)
        state_value = i;
  } else {
    tav_structure_get_int (action->structure, "state", &state_value);
  }
  if (state_value < TAV_STATE_NULL || state_value > TAV_STATE_PLAYING) {
    tav_object_unref (pipeline);
    REPORT (scenario, "scenario::execution-error", "set-state: unknown state '%s'", text ? text : "?");
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  gint ret = set_state_checked (scenario, action, pipeline, (TavState) state_value);
  tav_object_unref (pipeline);
  return ret;
}

static gint
dot_pipeline_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  const gchar *name = tav_structure_get_string (action->structure, "name");
  gchar *file = g_strdup_printf ("tav-assay.%s.%s", tav_assay_scenario_get_name (scenario),
                                 name != NULL ? name : "dot-pipeline");
  tav_debug_bin_to_dot_file_with_ts (TAV_BIN (pipeline), TAV_DEBUG_GRAPH_SHOW_ALL, file);
  g_free (file);
  tav_object_unref (pipeline);
  return TAV_ASSAY_EXECUTE_ACTION_OK;
}

#define NS "core"

void
_tav_assay_register_builtin_action_types (void)
{
  static TavAssayActionParameter no_params[] = { { NULL } };
  static TavAssayActionParameter pause_params[] = {
    { .name = "duration", .description = "How long to stay paused, in seconds, before playing again",
      .mandatory = FALSE, .types = "double", .def = "0 (stay paused)" },
    { NULL } };
  static TavAssayActionParameter seek_params[] = {
    { .name = "start", .description = "The position to seek to, in seconds", .mandatory = TRUE,
      .types = "double" },
    { .name = "stop", .description = "Where playback ends, in seconds", .mandatory = FALSE,
      .types = "double", .def = "none" },
    { .name = "rate", .description = "The playback rate", .mandatory = FALSE, .types = "double",
      .def = "1.0" },
    { .name = "flags", .description = "Seek flags joined with '+'", .mandatory = FALSE,
      .types = "string", .possible_variables = "flush, accurate, key-unit", .def = "flush" },
    { NULL } };
  static TavAssayActionParameter wait_params[] = {
    { .name = "duration", .description = "How long to wait, in seconds", .mandatory = TRUE,
      .types = "double" },
    { NULL } };
  static TavAssayActionParameter set_property_params[] = {
    { .name = "target-element-name", .description = "The name of the element to change",
      .mandatory = FALSE, .types = "string" },
    { .name = "target-element-factory-name",
      .description = "Change every element made by this factory instead", .mandatory = FALSE,
      .types = "string" },
    { .name = "property-name", .description = "The property to set", .mandatory = TRUE,
      .types = "string" },
    { .name = "property-value", .description = "The value, typed or as text", .mandatory = TRUE,
      .types = "any" },
    { NULL } };
  static TavAssayActionParameter set_state_params[] = {
    { .name = "state", .description = "The state to go to", .mandatory = TRUE, .types = "string",
      .possible_variables = "null, ready, paused, playing" },
    { NULL } };
  static TavAssayActionParameter dot_params[] = {
    { .name = "name", .description = "Added to the dump's file name", .mandatory = FALSE,
      .types = "string", .def = "dot-pipeline" },
    { NULL } };

  tav_assay_register_action_type ("play", NS, play_action, no_params,
                                  "Sets the pipeline to PLAYING.", 0);
  tav_assay_register_action_type ("pause", NS, pause_action, pause_params,
                                  "Sets the pipeline to PAUSED; with a duration, plays again after it.", 0);
  tav_assay_register_action_type ("stop", NS, stop_action, no_params,
                                  "Ends the run: asks the application for the NULL state with a "
                                  "request-state message.", 0);
  tav_assay_register_action_type ("eos", NS, eos_action, no_params,
                                  "Sends an end-of-stream event into the pipeline.", 0);
  tav_assay_register_action_type ("seek", NS, seek_action, seek_params,
                                  "Seeks the pipeline in time (flushing unless other flags are given).", 0);
  tav_assay_register_action_type ("wait", NS, wait_action, wait_params,
                                  "Waits before the next action runs.", 0);
  tav_assay_register_action_type ("set-property", NS, set_property_action, set_property_params,
                                  "Sets a property of an element of the pipeline.\n"
                                  "At the start of a scenario it runs before the pipeline starts.",
                                  TAV_ASSAY_ACTION_TYPE_CONFIG);
  tav_assay_register_action_type ("set-state", NS, set_state_action, set_state_params,
                                  "Sets the pipeline to the given state.", 0);
  tav_assay_register_action_type ("dot-pipeline", NS, dot_pipeline_action, dot_params,
                                  "Writes a DOT dump of the pipeline into the core's dump directory.", 0);
}
