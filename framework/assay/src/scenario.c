/* Scenarios: loading one, attaching it to a pipeline and running its
 * actions on the main loop, and ending the run when they are done. The
 * action type lives in action.c, the built-in action types in actions.c,
 * finding and listing scenario files in scenario-files.c. */
#include "scenario-private.h"

#include <string.h>

#undef TAV_CAT_DEFAULT
#define TAV_CAT_DEFAULT tav_assay_debug

/* Poll interval, in milliseconds, used by execute_next and end_when_done while they wait for an
   async state change or for the position to reach an action's time, so a wait re-checks about 50
   times a second. */
#define RETRY_MS 20

/* Run state of one scenario. pipeline is a weak reference, so the scenario never keeps the
   pipeline alive. actions and config_actions each own one reference per action, and current takes
   over the queue's reference while an action runs asynchronously. source_id is non-zero while an
   execute_next call is scheduled. got_eos records an end of stream until a flushing seek clears
   it. Once request_stop or detach sets ended, no further scheduling happens. */
struct _TavAssayScenario {
  TavObject parent;

  gchar *name;
  gchar *path;
  TavStructure *description;
  gboolean handles_states;
  gboolean is_config;
  TavState target_state;

  GWeakRef pipeline;
  TavBus *bus;
  gulong sync_id;

  GQueue actions;          /* TavAssayAction*, still to run */
  GPtrArray *config_actions; /* run at attach time */
  TavAssayAction *current; /* running asynchronously */
  guint next_number;
  guint source_id;
  gboolean got_eos;
  gboolean ended;
};

typedef struct {
  TavObjectClass parent_class;
} TavAssayScenarioClass;

/* Nothing is filled in here: the scenario implements the reporter interface so that REPORT can
   file issues under the reporter name set in scenario_new. */
static void reporter_iface_init (TavAssayReporterInterface *iface) {}

G_DEFINE_TYPE_WITH_CODE (TavAssayScenario, tav_assay_scenario, TAV_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (TAV_ASSAY_TYPE_REPORTER, reporter_iface_init))

#define REPORT(s, id, ...) \
  tav_assay_report (TAV_ASSAY_REPORTER (s), TAV_ASSAY_ISSUE_ID (id), __VA_ARGS__)

void
_tav_assay_scenario_detach (TavAssayScenario *self)
{
  /* The pending source is removed first because execute_next holds no reference to the scenario
     and must not run after this. Both steps clear what they release, so a second call (dispose
     after factory_create) only sets ended again. */
  if (self->source_id != 0) {
    g_source_remove (self->source_id);
    self->source_id = 0;
  }
  if (self->bus != NULL) {
    g_signal_handler_disconnect (self->bus, self->sync_id);
    tav_bus_disable_sync_message_emission (self->bus);
    g_clear_object (&self->bus);
  }
  self->ended = TRUE;
}

static void
tav_assay_scenario_dispose (GObject *object)
{
  TavAssayScenario *self = TAV_ASSAY_SCENARIO (object);
  /* Detaching before the actions are dropped means no scheduled callback or bus handler can reach
     a scenario that is being disposed. */
  _tav_assay_scenario_detach (self);
  g_queue_clear_full (&self->actions, g_object_unref);
  g_clear_object (&self->current);
  G_OBJECT_CLASS (tav_assay_scenario_parent_class)->dispose (object);
}

static void
tav_assay_scenario_finalize (GObject *object)
{
  TavAssayScenario *self = TAV_ASSAY_SCENARIO (object);
  g_free (self->name);
  g_free (self->path);
  if (self->description != NULL)
    tav_structure_free (self->description);
  g_ptr_array_unref (self->config_actions);
  g_weak_ref_clear (&self->pipeline);
  G_OBJECT_CLASS (tav_assay_scenario_parent_class)->finalize (object);
}

static void
tav_assay_scenario_class_init (TavAssayScenarioClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_assay_scenario_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_assay_scenario_finalize;
}

static void
tav_assay_scenario_init (TavAssayScenario *self)
{
  g_queue_init (&self->actions);
  g_weak_ref_init (&self->pipeline, NULL);
  self->config_actions = g_ptr_array_new_with_free_func (g_object_unref);
  /* With PLAYING as the default, end_when_done waits for the end of stream unless an action asks
     for a lower state. */
  self->target_state = TAV_STATE_PLAYING;
}

TavElement *
tav_assay_scenario_get_pipeline (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), NULL);
  /* Returns a new reference, or NULL once the pipeline is gone; callers must unref it. */
  return g_weak_ref_get (&scenario->pipeline);
}

TavState
tav_assay_scenario_get_target_state (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), TAV_STATE_VOID_PENDING);
  return scenario->target_state;
}

void
_tav_assay_scenario_set_target_state (TavAssayScenario *scenario, TavState state)
{
  scenario->target_state = state;
}

const gchar *
tav_assay_scenario_get_name (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), NULL);
  return scenario->name;
}

gboolean
tav_assay_scenario_handles_states (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), FALSE);
  return scenario->handles_states;
}

gboolean
tav_assay_scenario_is_config (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), FALSE);
  return scenario->is_config;
}

guint
tav_assay_scenario_get_pending_actions (TavAssayScenario *scenario)
{
  g_return_val_if_fail (TAV_ASSAY_IS_SCENARIO (scenario), 0);
  /* Counts the queued actions plus the one running asynchronously: 3 queued while one waits for
     tav_assay_action_set_done gives 4. Config actions are never counted. */
  return g_queue_get_length (&scenario->actions) + (scenario->current != NULL ? 1 : 0);
}

/* Loads the file into the scenario; FALSE after filing the issue. */
static gboolean
scenario_load (TavAssayScenario *self, const gchar *name)
{
  /* The name is searched as given, while self->name holds only its base name. The path is kept
     even when the file later proves malformed. */
  gchar *path = _tav_assay_find_scenario (name);
  if (path == NULL) {
    REPORT (self, "scenario::not-found", "no scenario named '%s' (searched as a path and in "
            "$" TAV_ASSAY_SCENARIOS_PATH_ENV " and the data directories)", name);
    return FALSE;
  }
  self->path = path;

  GError *error = NULL;
  GPtrArray *structures = _tav_assay_parse_structures_file (path, &error);
  if (structures == NULL) {
    REPORT (self, "scenario::file-malformed", "%s", error->message);
    g_error_free (error);
    return FALSE;
  }

  /* Every structure is checked, so a single run reports every unknown action type, not just the
     first one. */
  gboolean ok = TRUE;
  for (guint i = 0; i < structures->len; i++) {
    TavStructure *s = g_ptr_array_index (structures, i);
    const gchar *type_name = tav_structure_get_name (s);
    /* Only the first structure can describe the scenario. A later "description" or "meta" is
       looked up as an action type. */
    if (i == 0 && (g_strcmp0 (type_name, "description") == 0 || g_strcmp0 (type_name, "meta") == 0)) {
      self->description = tav_structure_copy (s);
      self->handles_states = _tav_assay_structure_get_bool (s, "handles-states");
      self->is_config = _tav_assay_structure_get_bool (s, "is-config");
      /* A test file's configs run before anything else. */
      gchar **configs = tav_assay_utils_get_strv (s, "configs");
      for (gchar **c = configs; c != NULL && *c != NULL; c++) {
        TavStructure *cs = tav_structure_new_from_string (*c);
        /* A config entry that does not parse as a structure is filed as malformed; one that parses
           but names no known type is filed as action-unknown. */
        TavAssayActionType *type = cs != NULL ? tav_assay_get_action_type (tav_structure_get_name (cs)) : NULL;
        if (type == NULL) {
          REPORT (self, cs == NULL ? "scenario::file-malformed" : "scenario::action-unknown",
                  "%s: config \"%s\" %s", path, *c, cs == NULL ? "is not a structure" : "has an unknown action type");
          if (cs != NULL)
            tav_structure_free (cs);
          ok = FALSE;
          continue;
        }
        /* Configs from the description take the lowest action numbers, in the order they are
           listed. */
        g_ptr_array_add (self->config_actions, _tav_assay_action_new (self, cs, type, self->next_number++));
      }
      g_strfreev (configs);
      continue;
    }
    TavAssayActionType *type = tav_assay_get_action_type (type_name);
    if (type == NULL) {
      REPORT (self, "scenario::action-unknown", "%s: unknown action type '%s'", path, type_name);
      ok = FALSE;
      continue;
    }
    TavAssayAction *action = _tav_assay_action_new (self, tav_structure_copy (s), type, self->next_number++);
    /* In a config scenario every action is a config. Otherwise an action is a config only if its
       type has the CONFIG flag, it has no playback time and no ordinary action was queued before
       it. For example, with A, B, C where A and C have untimed CONFIG types, only A runs at attach
       time, and C is queued after B. */
    if (self->is_config || (type->flags & TAV_ASSAY_ACTION_TYPE_CONFIG && action->playback_time < 0
                            && self->actions.length == 0))
      g_ptr_array_add (self->config_actions, action);
    else
      g_queue_push_tail (&self->actions, action);
  }
  g_ptr_array_unref (structures);
  if (!ok) {
    /* A scenario with unusable actions runs none of them, and so leaves the
     * states to the application: the run still ends at the end of stream. */
    g_queue_clear_full (&self->actions, g_object_unref);
    g_ptr_array_set_size (self->config_actions, 0);
    self->handles_states = FALSE;
  }
  return ok;
}

/* ---- Running ---- */

static void schedule_next (TavAssayScenario *self, guint delay_ms);

/* Ends the run at most once. A config still marked waiting never matched its element, and it is
   reported now because no later element can arrive. */
static void
request_stop (TavAssayScenario *self)
{
  if (self->ended)
    return;
  self->ended = TRUE;
  for (guint i = 0; i < self->config_actions->len; i++) {
    TavAssayAction *action = g_ptr_array_index (self->config_actions, i);
    /* waiting is declared atomic, so it is read with g_atomic_int_get. */
    if (g_atomic_int_get (&((TavAssayActionPrivate *) action->priv)->waiting)) {
      gchar *text = tav_structure_to_string (action->structure);
      REPORT (self, "scenario::execution-error", "config action #%u found no element in the whole run: %s",
              action->action_number, text);
      g_free (text);
    }
  }
  /* The target becomes NULL, and a request for NULL is posted for whoever handles the bus. With no
     bus (after detach) only the target changes. */
  self->target_state = TAV_STATE_NULL;
  if (self->bus != NULL)
    tav_bus_post (self->bus, tav_message_new_request_state (TAV_OBJECT (self), TAV_STATE_NULL));
}

/* A flushing seek starts the stream again: its end is still to come. */
void
_tav_assay_scenario_stream_restarted (TavAssayScenario *self)
{
  self->got_eos = FALSE;
}

void
_tav_assay_scenario_request_stop (TavAssayScenario *self)
{
  request_stop (self);
}

static gboolean
check_mandatory (TavAssayScenario *self, TavAssayAction *action)
{
  TavAssayActionPrivate *priv = action->priv;
  /* The parameter table ends at an entry with a NULL name, or is absent. The first missing
     mandatory field is filed and stops the check, so an action lacking two fields reports only
     one. */
  for (TavAssayActionParameter *p = priv->type->parameters; p != NULL && p->name != NULL; p++) {
    if (p->mandatory && !tav_structure_has_field (action->structure, p->name)) {
      REPORT (self, "scenario::execution-error", "action '%s' (#%u) lacks the mandatory field '%s'",
              action->type, action->action_number, p->name);
      return FALSE;
    }
  }
  return TRUE;
}

/* Runs one action; returns what its execute function returned. */
static gint
execute_action (TavAssayScenario *self, TavAssayAction *action)
{
  TavAssayActionPrivate *priv = action->priv;
  if (!check_mandatory (self, action))
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  gchar *text = tav_structure_to_string (action->structure);
  TAV_CAT_INFO_OBJECT (tav_assay_debug, self, "executing %s", text);
  /* Only a plain ERROR is filed here, with the action's text. ERROR_REPORTED means the issue is
     already filed (check_mandatory returns it too), and the caller tracks ASYNC. */
  gint ret = priv->type->execute (self, action);
  if (ret == TAV_ASSAY_EXECUTE_ACTION_ERROR)
    REPORT (self, "scenario::execution-error", "action #%u failed: %s", action->action_number, text);
  g_free (text);
  return ret;
}

/* With every action done, the run ends at the end of the stream; or at once
 * when the scenario left the pipeline below PLAYING, where no end would
 * ever come, once it got there. */
static void
end_when_done (TavAssayScenario *self)
{
  if (self->got_eos) {
    request_stop (self);
    return;
  }
  if (self->target_state >= TAV_STATE_PLAYING)
    return;
  /* An end of stream already seen ends the run. At PLAYING or above, handle_bus_event ends it when
     the end arrives. Below PLAYING, a change still in progress is polled every RETRY_MS; once it
     settles, or if the pipeline is gone, the run ends. */
  TavElement *pipeline = tav_assay_scenario_get_pipeline (self);
  gboolean pending = pipeline != NULL
                     && tav_element_get_state (pipeline, NULL, NULL, 0) == TAV_STATE_CHANGE_ASYNC;
  if (pipeline != NULL)
    tav_object_unref (pipeline);
  if (pending)
    schedule_next (self, RETRY_MS);
  else
    request_stop (self);
}

static gboolean
execute_next (gpointer user_data)
{
  TavAssayScenario *self = user_data;
  /* Returning G_SOURCE_REMOVE destroys this source, so its id is cleared first. That lets
     schedule_next, called from inside this function, add a new source. */
  self->source_id = 0;

  /* Runs as many due actions as it can in one dispatch. It stops at the first action that must
     wait, at an async action, or once the run has ended. */
  while (!self->ended && self->current == NULL) {
    TavAssayAction *action = g_queue_peek_head (&self->actions);
    if (action == NULL)
      break;
    TavElement *pipeline = tav_assay_scenario_get_pipeline (self);
    /* With the pipeline gone nothing more is scheduled, and the scenario stays idle. */
    if (pipeline == NULL)
      return G_SOURCE_REMOVE;

    /* Actions never run while a state change is still on its way. */
    gboolean wait = tav_element_get_state (pipeline, NULL, NULL, 0) == TAV_STATE_CHANGE_ASYNC;
    /* playback_time is in seconds and the position is in TAV_FORMAT_TIME units, so an action at
       1.5 waits until the position reaches 1.5 * TAV_SECOND. A failed query or a negative position
       also makes it wait. */
    if (!wait && action->playback_time >= 0) {
      gint64 position = -1;
      wait = !tav_element_query_position (pipeline, TAV_FORMAT_TIME, &position) || position < 0
             || (gdouble) position < action->playback_time * TAV_SECOND;
      /* After the end of stream the position cannot grow any further, so this wait would never
         finish. The count in the report includes this action, which was only peeked. */
      if (wait && self->got_eos) {
        /* The stream ended before the position was reached. */
        REPORT (self, "scenario::not-ended",
                "the stream ended before action '%s' (#%u) at %.3f s could run; %u actions left",
                action->type, action->action_number, action->playback_time,
                g_queue_get_length (&self->actions));
        g_object_unref (pipeline);
        request_stop (self);
        return G_SOURCE_REMOVE;
      }
    }
    g_object_unref (pipeline);
    /* The source is re-armed and the action stays at the head of the queue. */
    if (wait) {
      schedule_next (self, RETRY_MS);
      return G_SOURCE_REMOVE;
    }

    /* The action is popped only once it is due. If an ASYNC action already called
       tav_assay_action_set_done during execute, it is finished and unrefed here. Otherwise current
       takes the queue's reference, and nothing more runs until set_done schedules the next call. */
    g_queue_pop_head (&self->actions);
    gint ret = execute_action (self, action);
    if (ret == TAV_ASSAY_EXECUTE_ACTION_ASYNC && !((TavAssayActionPrivate *) action->priv)->done) {
      self->current = action;
      return G_SOURCE_REMOVE;
    }
    g_object_unref (action);
  }

  /* Reached with an empty queue and nothing running; from here, end_when_done alone decides when
     the run ends. */
  if (!self->ended && self->current == NULL && g_queue_is_empty (&self->actions))
    end_when_done (self);
  return G_SOURCE_REMOVE;
}

static void
schedule_next (TavAssayScenario *self, guint delay_ms)
{
  /* At most one execute_next is ever pending, and none after the run has ended. A delay of 0 runs
     it at the next idle. */
  if (self->source_id != 0 || self->ended)
    return;
  self->source_id = delay_ms == 0 ? g_idle_add (execute_next, self)
                                  : g_timeout_add (delay_ms, execute_next, self);
}

void
tav_assay_action_set_done (TavAssayAction *action)
{
  g_return_if_fail (TAV_ASSAY_IS_ACTION (action));
  TavAssayActionPrivate *priv = action->priv;
  /* done is set before the check so that execute_next sees an action that finished inside its own
     execute as done. Only the current action drops its reference and schedules the next run. The
     weak reference lets an action outlive its scenario. */
  priv->done = TRUE;
  TavAssayScenario *self = g_weak_ref_get (&priv->scenario);
  if (self == NULL)
    return;
  if (self->current == action) {
    self->current = NULL;
    g_object_unref (action);
    schedule_next (self, 0);
  }
  g_object_unref (self);
}

/* Carries one EOS or ERROR from the sync handler to the main loop, together with a reference on
   the scenario that bus_event_free drops. */
typedef struct {
  TavAssayScenario *scenario;
  TavMessageType type;
} BusEvent;

static gboolean
handle_bus_event (gpointer user_data)
{
  BusEvent *ev = user_data;
  TavAssayScenario *self = ev->scenario;
  /* Messages that arrive after the end of the run are ignored, and an ERROR ends the run at once. */
  if (self->ended)
    return G_SOURCE_REMOVE;
  if (ev->type == TAV_MESSAGE_ERROR) {
    request_stop (self);
  } else if (ev->type == TAV_MESSAGE_EOS) {
    self->got_eos = TRUE;
    /* Finished scenarios end the run at the end of the stream; others go on
     * (an action may start the stream again) and are checked by execute_next. */
    if (self->current == NULL) {
      /* With actions left, execute_next runs the untimed ones and reports the first timed one as
         not reached. A running async action is left to schedule that call through
         tav_assay_action_set_done. */
      if (g_queue_is_empty (&self->actions))
        request_stop (self);
      else
        schedule_next (self, 0);
    }
  }
  return G_SOURCE_REMOVE;
}

static void
bus_event_free (BusEvent *ev)
{
  g_object_unref (ev->scenario);
  g_free (ev);
}

static void
on_sync_message (TavBus *bus, TavMessage *message, TavAssayScenario *self)
{
  /* Runs from the bus's sync emission while the message is being posted. Here it only filters the
     message and takes a reference; the scenario's state changes later, in handle_bus_event on the
     main loop. */
  TavMessageType type = TAV_MESSAGE_TYPE (message);
  if (type != TAV_MESSAGE_EOS && type != TAV_MESSAGE_ERROR)
    return;
  BusEvent *ev = g_new0 (BusEvent, 1);
  ev->scenario = g_object_ref (self);
  ev->type = type;
  g_idle_add_full (G_PRIORITY_DEFAULT_IDLE, handle_bus_event, ev, (GDestroyNotify) bus_event_free);
}

static void
scenario_attach (TavAssayScenario *self, TavElement *pipeline)
{
  g_weak_ref_set (&self->pipeline, pipeline);
  self->bus = tav_element_get_bus (pipeline);
  /* Without a bus the scenario never sees EOS or ERROR, and request_stop cannot post its request. */
  if (self->bus != NULL) {
    tav_bus_enable_sync_message_emission (self->bus);
    self->sync_id = g_signal_connect (self->bus, "sync-message", G_CALLBACK (on_sync_message), self);
  }
  /* Configs run synchronously and in order, before any queued action is scheduled. Each is marked
     as a config before it executes. An ASYNC result is reported, because nothing would track its
     completion. */
  for (guint i = 0; i < self->config_actions->len; i++) {
    TavAssayAction *action = g_ptr_array_index (self->config_actions, i);
    ((TavAssayActionPrivate *) action->priv)->is_config = TRUE;
    gint ret = execute_action (self, action);
    if (ret == TAV_ASSAY_EXECUTE_ACTION_ASYNC)
      REPORT (self, "scenario::execution-error", "config action '%s' (#%u) cannot run asynchronously",
              action->type, action->action_number);
  }
  /* The queued actions start from the main loop, not from inside the constructor. */
  schedule_next (self, 0);
}

static TavAssayScenario *
scenario_new (TavAssayRunner *runner, TavElement *pipeline, const gchar *name, gboolean *loaded)
{
  TavAssayScenario *self = g_object_new (TAV_ASSAY_TYPE_SCENARIO, NULL);
  g_object_ref_sink (self);
  /* The display name drops the directory and the scenario suffix, so "dir/foo" followed by the
     suffix becomes "foo". */
  gchar *base = g_path_get_basename (name);
  if (g_str_has_suffix (base, TAV_ASSAY_SCENARIO_SUFFIX))
    base[strlen (base) - strlen (TAV_ASSAY_SCENARIO_SUFFIX)] = '\0';
  self->name = base;
  tav_object_set_name (TAV_OBJECT (self), base);
  gchar *reporter_name = g_strdup_printf ("scenario %s", base);
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (self), reporter_name);
  g_free (reporter_name);
  if (runner != NULL)
    tav_assay_reporter_set_runner (TAV_ASSAY_REPORTER (self), runner);
  *loaded = scenario_load (self, name);
  scenario_attach (self, pipeline);
  return self;
}

TavAssayScenario *
_tav_assay_scenario_new_for_monitor (TavAssayRunner *runner, TavElement *pipeline, const gchar *name)
{
  /* The load result is ignored here because the issue is already filed and the scenario still ends
     the run. */
  gboolean loaded;
  return scenario_new (runner, pipeline, name, &loaded);
}

TavAssayScenario *
tav_assay_scenario_factory_create (TavAssayRunner *runner, TavElement *pipeline,
                                   const gchar *scenario_name)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (pipeline), NULL);
  g_return_val_if_fail (scenario_name != NULL, NULL);
  gboolean loaded;
  TavAssayScenario *self = scenario_new (runner, pipeline, scenario_name, &loaded);
  /* A failed load is dropped. Detaching first disconnects the bus handler and removes the source,
     both of which use the scenario without a reference, before the last unref. */
  if (!loaded) {
    _tav_assay_scenario_detach (self);
    g_object_unref (self);
    return NULL;
  }
  return self;
}
