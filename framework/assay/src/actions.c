/* The built-in action types. */
#include "scenario-private.h"

#include <math.h>
#include <string.h>

/* Files an issue against the scenario, which acts as the reporter, using an issue id given as a
   string. */
#define REPORT(s, id, ...) \
  tav_assay_report (TAV_ASSAY_REPORTER (s), TAV_ASSAY_ISSUE_ID (id), __VA_ARGS__)

/* Every action needs the pipeline; this gets it or files why not. */
/* Action types run through their execute pointer, which anyone can call. */
#define CHECK_ACTION_ARGS(scenario, action) \
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario) && TAV_ASSAY_IS_ACTION (action), \
                        TAV_ASSAY_EXECUTE_ACTION_ERROR)

/* Declares `pipeline`, which holds a new reference, so every later return path in the action must
   unref it. The early return happens before the reference is taken. Because it declares a
   variable, it can be used only once per scope. */
#define GET_PIPELINE_OR_FAIL(scenario, action, pipeline) \
  CHECK_ACTION_ARGS (scenario, action); \
  TavElement *pipeline = tav_assay_scenario_get_pipeline (scenario); \
  if (pipeline == NULL) { \
    REPORT (scenario, "scenario::execution-error", \
            "Can't execute a '%s' action after the pipeline has been destroyed.", (action)->type); \
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED; \
  }

/* Timers count milliseconds in a guint: about 49 days. */
#define MAX_DURATION_S (G_MAXUINT / 1000.0)
/* Positions are nanoseconds in a gint64: about 292 years. */
#define MAX_POSITION_S 9.2e9
/* Beyond these, running time overflows for any real stream. */
#define MIN_RATE 1e-3
/* read_seek applies these limits to the absolute rate, so -2 is accepted like 2, while 0.0005 and
   0 are refused. */
#define MAX_RATE 1e3

/* Reads the field `duration` (seconds) as milliseconds. Absent, it is
 * `*ms` unchanged; FALSE after filing the issue when it is no number, or not
 * one a timer can wait. */
static gboolean
get_duration_ms (TavAssayScenario *scenario, TavAssayAction *action, guint *ms)
{
  gdouble duration = 0;

  if (!tav_structure_has_field (action->structure, "duration"))
    return TRUE;
  /* Rejects values that are not numbers, NaN, infinities, negative values, and values too large to
     fit a guint in milliseconds. Accepted values are truncated, so 1.2345 s becomes 1234 ms. */
  if (!_tav_assay_structure_get_double (action->structure, "duration", &duration)
      || !isfinite (duration) || duration < 0 || duration > MAX_DURATION_S) {
    gchar *text = tav_structure_to_string (action->structure);
    REPORT (scenario, "scenario::execution-error",
            "%s: 'duration' must be a number of seconds from 0 to %.0f: %s", action->type,
            MAX_DURATION_S, text);
    g_free (text);
    return FALSE;
  }
  *ms = (guint) (duration * 1000);
  return TRUE;
}

static gint
set_state_checked (TavAssayScenario *scenario, TavAssayAction *action, TavElement *pipeline,
                   TavState state)
{
  /* The target is recorded before the change is tried, so it is kept even when the change fails. */
  _tav_assay_scenario_set_target_state (scenario, state);
  TavStateChangeReturn ret = tav_element_set_state (pipeline, state);
  /* Only FAILURE counts as an error. Async or no-preroll results return OK before the state is
     actually reached. */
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

/* Keeps the scenario and the action alive until the resume timer has run. resume_free releases
   both when the source goes away. */
typedef struct {
  TavAssayScenario *scenario;
  TavAssayAction *action;
} Resume;

static gboolean
resume_after_pause (gpointer user_data)
{
  Resume *r = user_data;
  /* The pipeline may have been destroyed during the pause. The action is then only marked done. */
  TavElement *pipeline = tav_assay_scenario_get_pipeline (r->scenario);
  if (pipeline != NULL) {
    /* The result is not needed because set_state_checked already files any failure, and the action
       is marked done either way. */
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

/* With no duration, or a duration of 0, it pauses and returns the state change result at once.
   Otherwise it returns ASYNC and the action finishes when the timer resumes playback: for example,
   duration 2.5 waits 2500 ms. */
static gint
pause_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  guint duration_ms = 0;
  if (!get_duration_ms (scenario, action, &duration_ms)) {
    tav_object_unref (pipeline);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  gint ret = set_state_checked (scenario, action, pipeline, TAV_STATE_PAUSED);
  tav_object_unref (pipeline);
  /* If pausing fails, no timer is started, so nothing will later set the action done or resume
     playing. */
  if (ret != TAV_ASSAY_EXECUTE_ACTION_OK || duration_ms == 0)
    return ret;
  Resume *r = g_new0 (Resume, 1);
  r->scenario = g_object_ref (scenario);
  r->action = g_object_ref (action);
  g_timeout_add_full (G_PRIORITY_DEFAULT, duration_ms, resume_after_pause, r,
                      (GDestroyNotify) resume_free);
  return TAV_ASSAY_EXECUTE_ACTION_ASYNC;
}

static gint
stop_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  /* The pipeline is fetched only so the action is refused once the pipeline is destroyed. Stopping
     itself is asked of the scenario, not done here by a state change. */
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
  /* A refused event returns ERROR, not ERROR_REPORTED, because no issue is filed here. */
  return sent ? TAV_ASSAY_EXECUTE_ACTION_OK : TAV_ASSAY_EXECUTE_ACTION_ERROR;
}

/* The seek an action describes, checked: FALSE with the reason when a
 * field is no number, out of range, or names an unknown flag. */
typedef struct {
  /* Values are in seconds. */
  gdouble start, stop, rate; /* stop < 0: none */
  TavSeekFlags flags;
} SeekRequest;

/* An absent field leaves the default already in *value. A present field that is not a finite
   number fails, with a reason the caller must free. */
static gboolean
read_seek_number (const TavStructure *s, const gchar *field, gdouble *value, gchar **why)
{
  if (!tav_structure_has_field (s, field))
    return TRUE;
  if (!_tav_assay_structure_get_double (s, field, value) || !isfinite (*value)) {
    *why = g_strdup_printf ("'%s' is not a finite number", field);
    return FALSE;
  }
  return TRUE;
}

/* Splits on '+' or '|', lowercases and trims each part, and looks it up by nick. "none" is
   accepted and adds nothing. The result replaces the default, so "Flush+Accurate" gives
   flush|accurate while "accurate" alone drops flush. The loop stops at the first unknown part. */
static gboolean
read_seek_flags (const gchar *text, TavSeekFlags *flags, gchar **why)
{
  /* The flags class must exist for the nick lookup, so it is referenced for the duration of the
     call. */
  GFlagsClass *klass = g_type_class_ref (TAV_TYPE_SEEK_FLAGS);
  gchar **parts = g_strsplit_set (text, "+|", -1);
  gboolean ok = TRUE;

  *flags = TAV_SEEK_FLAG_NONE;
  for (gchar **p = parts; *p != NULL && ok; p++) {
    /* g_strstrip trims in place and returns the same pointer, so freeing `name` frees the whole
       lowercased copy. */
    gchar *name = g_strstrip (g_ascii_strdown (*p, -1));
    GFlagsValue *value = g_flags_get_value_by_nick (klass, name);
    if (value != NULL)
      *flags |= value->value;
    else if (g_strcmp0 (name, "none") != 0) {
      *why = g_strdup_printf ("unknown seek flag '%s' in '%s'", *p, text);
      ok = FALSE;
    }
    g_free (name);
  }
  g_strfreev (parts);
  g_type_class_unref (klass);
  return ok;
}

static gboolean
read_seek (const TavStructure *s, SeekRequest *seek, gchar **why)
{
  /* Defaults used for any absent field: start at 0, no stop, rate 1, and a flushing seek. */
  seek->start = 0;
  seek->stop = -1;
  seek->rate = 1.0;
  seek->flags = TAV_SEEK_FLAG_FLUSH;
  if (!read_seek_number (s, "start", &seek->start, why) || !read_seek_number (s, "stop", &seek->stop, why)
      || !read_seek_number (s, "rate", &seek->rate, why))
    return FALSE;
  const gchar *flags = tav_structure_get_string (s, "flags");
  if (flags != NULL && !read_seek_flags (flags, &seek->flags, why))
    return FALSE;
  /* Only the first failing check gives the reason. A stop of exactly -1 means none. Otherwise stop
     must lie from start up to the limit, so start 10 with stop 5 is refused. */
  if (seek->start < 0 || seek->start > MAX_POSITION_S)
    *why = g_strdup_printf ("'start' must be from 0 to %.0f s, not %g", MAX_POSITION_S, seek->start);
  else if (tav_structure_has_field (s, "stop") && seek->stop != -1
           && (seek->stop < seek->start || seek->stop > MAX_POSITION_S))
    *why = g_strdup_printf ("'stop' must be from 'start' (%g s) to %.0f s, or -1 for none, not %g",
                            seek->start, MAX_POSITION_S, seek->stop);
  else if (fabs (seek->rate) < MIN_RATE || fabs (seek->rate) > MAX_RATE)
    *why = g_strdup_printf ("'rate' must be from %g to %g, or as much below 0, not %g", MIN_RATE,
                            MAX_RATE, seek->rate);
  /* The result depends on *why, so the caller must pass it in as NULL. */
  return *why == NULL;
}

static gint
seek_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  SeekRequest request;
  gchar *why = NULL;
  if (!read_seek (action->structure, &request, &why)) {
    gchar *text = tav_structure_to_string (action->structure);
    REPORT (scenario, "scenario::execution-error", "seek refused: %s: %s", why, text);
    g_free (text);
    g_free (why);
    tav_object_unref (pipeline);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  /* Seconds become nanoseconds, so 1.5 s becomes 1500000000. MAX_POSITION_S keeps that product
     inside a gint64. */
  gboolean has_stop = request.stop >= 0;
  TavEvent *seek = tav_event_new_seek (request.rate, TAV_FORMAT_TIME, request.flags, TAV_SEEK_TYPE_SET,
                                       (gint64) (request.start * TAV_SECOND),
                                       has_stop ? TAV_SEEK_TYPE_SET : TAV_SEEK_TYPE_NONE,
                                       has_stop ? (gint64) (request.stop * TAV_SECOND) : -1);
  gboolean sent = tav_element_send_event (pipeline, seek);
  tav_object_unref (pipeline);
  if (!sent) {
    REPORT (scenario, "scenario::execution-error", "could not seek to %.3f s", request.start);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  /* Sources flush on every seek: the end of the stream is still to come. */
  _tav_assay_scenario_stream_restarted (scenario);
  return TAV_ASSAY_EXECUTE_ACTION_OK;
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
  guint duration_ms = 0;
  if (!get_duration_ms (scenario, action, &duration_ms))
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  /* The timer's reference on the action is dropped by g_object_unref when the source goes away.
     With no duration the timeout is 0 ms and fires on a coming main-loop iteration. */
  g_timeout_add_full (G_PRIORITY_DEFAULT, duration_ms, wait_done, g_object_ref (action),
                      g_object_unref);
  return TAV_ASSAY_EXECUTE_ACTION_ASYNC;
}

/* A name, when given, takes precedence over the factory name. An element without a factory never
   matches by factory. */
static gboolean
is_target (TavElement *element, const gchar *name, const gchar *factory_name)
{
  if (name != NULL)
    return g_strcmp0 (TAV_OBJECT_NAME (element), name) == 0;
  TavElementFactory *factory = tav_element_get_factory (element);
  return factory != NULL && g_strcmp0 (tav_plugin_feature_get_name (factory), factory_name) == 0;
}

/* The element and every element inside it that the action targets, as new
 * references, prepended to `out`. */
static void
collect_targets (TavElement *element, const gchar *name, const gchar *factory_name, GList **out)
{
  /* Searches depth first and can match the starting element itself, including the pipeline.
     Prepending gives the targets in reverse of the order they were visited. */
  if (is_target (element, name, factory_name))
    *out = g_list_prepend (*out, tav_object_ref (element));
  if (!TAV_IS_BIN (element))
    return;
  GList *children = tav_bin_list_elements (TAV_BIN (element));
  for (GList *l = children; l != NULL; l = l->next)
    collect_targets (l->data, name, factory_name, out);
  /* Drops the references held by the child list. Each match took its own reference above. */
  g_list_free_full (children, tav_object_unref);
}

/* Sets the action's property on each target; OK, or ERROR_REPORTED after
 * filing what went wrong. */
static gint
set_property_on (TavAssayScenario *scenario, TavAssayAction *action, GList *targets)
{
  const gchar *property = tav_structure_get_string (action->structure, "property-name");
  const GValue *value = tav_structure_get_value (action->structure, "property-value");
  gint ret = TAV_ASSAY_EXECUTE_ACTION_OK;
  for (GList *l = targets; l != NULL; l = l->next) {
    /* Each target is checked on its own, because elements in the list may be of different types. A
       failure on one target is filed and the loop goes on, but the result becomes ERROR_REPORTED. */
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
    /* Text is parsed into the property's type unless the property is itself a string. Other values
       go through a GValue transform; for example, an int 5 on a double property becomes 5.0. */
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
  return ret;
}

/* A config's set-property holds for the whole run: elements made later (the
 * sinks of a playbin, the decoders of a decodebin) get it as they are added.
 * It may come from a streaming thread. */
static void
on_element_added (TavBin *pipeline, TavBin *bin, TavElement *element, TavAssayAction *action)
{
  /* After the scenario is gone this does nothing, but the handler stays connected for as long as
     the action lives. */
  TavAssayScenario *scenario = tav_assay_action_get_scenario (action);
  if (scenario == NULL)
    return;
  GList *targets = NULL;
  collect_targets (element, tav_structure_get_string (action->structure, "target-element-name"),
                   tav_structure_get_string (action->structure, "target-element-factory-name"), &targets);
  /* Waiting ends once any matching element has appeared. Additions with no match leave the flag
     unchanged. */
  if (targets != NULL)
    _tav_assay_action_set_waiting (action, FALSE);
  set_property_on (scenario, action, targets);
  g_list_free_full (targets, tav_object_unref);
  g_object_unref (scenario);
}

static gint
set_property_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  const gchar *name = tav_structure_get_string (action->structure, "target-element-name");
  const gchar *factory = tav_structure_get_string (action->structure, "target-element-factory-name");
  /* At least one of the two fields must name the target. */
  if (name == NULL && factory == NULL) {
    tav_object_unref (pipeline);
    REPORT (scenario, "scenario::execution-error",
            "set-property: 'target-element-name' or 'target-element-factory-name' names the element");
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  GList *targets = NULL;
  collect_targets (pipeline, name, factory, &targets);

  gint ret = TAV_ASSAY_EXECUTE_ACTION_OK;
  /* For a config action, finding no targets yet is not an error: the action is marked waiting, and
     elements added later get the property. g_signal_connect_object disconnects the handler when
     the action is finalised. */
  if (_tav_assay_action_is_config (action)) {
    /* Connected for as long as the action lives: the scenario's run. */
    _tav_assay_action_set_waiting (action, targets == NULL);
    g_signal_connect_object (pipeline, "deep-element-added", G_CALLBACK (on_element_added), action, 0);
  } else if (targets == NULL) {
    REPORT (scenario, "scenario::execution-error", "set-property: no element %s '%s'",
            name != NULL ? "named" : "made by the factory", name != NULL ? name : factory);
    ret = TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  /* The pipeline reference can go now because every target holds its own reference. */
  tav_object_unref (pipeline);
  if (set_property_on (scenario, action, targets) != TAV_ASSAY_EXECUTE_ACTION_OK)
    ret = TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  g_list_free_full (targets, tav_object_unref);
  return ret;
}

static gint
set_state_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GET_PIPELINE_OR_FAIL (scenario, action, pipeline);
  gint state_value = 0;
  const gchar *text = tav_structure_get_string (action->structure, "state");
  /* A name's index is the value given to state_value, so this table's order must match the order
     of the states compared below. Names match without regard to case, so "Paused" sets 3. */
  static const gchar *const names[] = { NULL, "null", "ready", "paused", "playing" };
  if (text != NULL) {
    for (gint i = 1; i < (gint) G_N_ELEMENTS (names); i++)
      if (g_ascii_strcasecmp (text, names[i]) == 0)
        state_value = i;
  } else {
    /* Used when "state" is not a string. If it is neither a string nor an int, state_value stays
       0. An unknown name also leaves it at 0. */
    tav_structure_get_int (action->structure, "state", &state_value);
  }
  if (state_value < TAV_STATE_NULL || state_value > TAV_STATE_PLAYING) {
    tav_object_unref (pipeline);
    /* An integer state has no text, so the message shows "?". */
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
  /* For example, a scenario "seek_forward" with name "after" gives "tav-assay.seek_forward.after". */
  gchar *file = g_strdup_printf ("tav-assay.%s.%s", tav_assay_scenario_get_name (scenario),
                                 name != NULL ? name : "dot-pipeline");
  tav_debug_bin_to_dot_file_with_ts (TAV_BIN (pipeline), TAV_DEBUG_GRAPH_SHOW_ALL, file);
  g_free (file);
  tav_object_unref (pipeline);
  return TAV_ASSAY_EXECUTE_ACTION_OK;
}

#define NS "core"

/* Each parameter array ends with a NULL-named entry, which tav_assay_register_action_type counts
   up to and then copies. Calling this again replaces each built-in type and frees the earlier one. */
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
    { .name = "rate", .description = "The playback rate, from 0.001 to 1000 (negative: backwards)",
      .mandatory = FALSE, .types = "double", .def = "1.0" },
    { .name = "flags", .description = "Seek flags joined with '+'", .mandatory = FALSE,
      .types = "string",
      .possible_variables = "none, flush, accurate, key-unit, segment, skip, snap-before, snap-after",
      .def = "flush" },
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
