/* The pipeline monitor: bus messages, state changes, the checks at the end
 * of a run, and the scenarios of the run. */
#include "monitor-private.h"

#undef TAV_CAT_DEFAULT
/* Debug output of this file goes to the assay debug category. */
#define TAV_CAT_DEFAULT tav_assay_debug

/* How long an asynchronous state change may stay pending, in seconds. */
#define STATE_CHANGE_TIMEOUT_ENV "TAV_ASSAY_STATE_CHANGE_TIMEOUT"
/* Used unless the environment variable holds a positive number. */
#define DEFAULT_STATE_CHANGE_TIMEOUT 20.0
/* The pipeline state is polled every 100 ms, so a timeout is noticed within about one tick after
   it passes. */
#define TICK_MS 100

/* The lock guards only got_eos, which the bus's sync handler writes and end_of_run_checks reads
   and clears. The tick fields are used from the main loop. */
struct _TavAssayPipelineMonitor {
  TavAssayBinMonitor parent;

  GMutex lock;
  /* Owned reference, released in dispose after the sync-message handler is disconnected. */
  TavBus *bus;
  gulong sync_message_id;
  gulong deep_notify_id;
  gulong report_added_id;
  gulong element_added_id;
  guint tick_id;
  gboolean got_eos;
  gint64 pending_since;       /* µs, 0 when no change is pending */
  /* Makes the timeout report fire once per pending change; it is cleared when a new pending change
     is first seen. */
  gboolean timeout_reported;  /* for the pending change */
  /* Set on the first call to end_run and never cleared in this code, so at most one error is
     posted per monitor. */
  gboolean run_ended;         /* an error was posted to end the run */
  /* Cleared when a tick sees a result that is neither failure nor async, so a later failure is
     reported again. */
  gboolean failure_reported;
  gdouble state_timeout;
};

G_DEFINE_TYPE (TavAssayPipelineMonitor, tav_assay_pipeline_monitor, TAV_ASSAY_TYPE_BIN_MONITOR)

#define REPORT(m, id, ...) \
  tav_assay_report (TAV_ASSAY_REPORTER (m), TAV_ASSAY_ISSUE_ID (id), __VA_ARGS__)

/* Every pad monitor of the tree, with whether its element is a source
 * (no sink pads) or a sink (no source pads). */
typedef struct {
  /* Each list holds its own references, released by pad_collection_clear. Pads of elements that
     have both kinds of pads appear only in all_pads. */
  GList *source_pads; /* src pad monitors of sources */
  GList *sink_pads;   /* sink pad monitors of sinks */
  GList *all_pads;
} PadCollection;

/* Walks the monitor tree depth first. Bin monitors only recurse into their children; element
   monitors contribute their pad monitors that still have a target. */
static void
collect_pads (TavAssayMonitor *monitor, PadCollection *out)
{
  if (TAV_ASSAY_IS_BIN_MONITOR (monitor)) {
    GList *children = _tav_assay_bin_monitor_get_children (TAV_ASSAY_BIN_MONITOR (monitor));
    for (GList *l = children; l != NULL; l = l->next)
      collect_pads (l->data, out);
    g_list_free_full (children, g_object_unref);
    return;
  }
  if (!TAV_ASSAY_IS_ELEMENT_MONITOR (monitor))
    return;
  TavElement *element = (TavElement *) tav_assay_monitor_get_target (monitor);
  if (element == NULL)
    return;
  GList *pads = _tav_assay_element_monitor_get_pad_monitors (TAV_ASSAY_ELEMENT_MONITOR (monitor));
  /* Pads are counted first because a pad's class depends on the whole element. An element with one
     source pad and no sink pads puts that pad in source_pads. */
  guint n_src = 0, n_sink = 0;
  for (GList *l = pads; l != NULL; l = l->next) {
    TavPad *pad = (TavPad *) tav_assay_monitor_get_target (l->data);
    if (pad != NULL) {
      if (TAV_PAD_IS_SRC (pad))
        n_src++;
      else
        n_sink++;
      g_object_unref (pad);
    }
  }
  for (GList *l = pads; l != NULL; l = l->next) {
    TavPad *pad = (TavPad *) tav_assay_monitor_get_target (l->data);
    if (pad == NULL)
      continue;
    out->all_pads = g_list_prepend (out->all_pads, g_object_ref (l->data));
    if (TAV_PAD_IS_SRC (pad) && n_sink == 0)
      out->source_pads = g_list_prepend (out->source_pads, g_object_ref (l->data));
    else if (TAV_PAD_IS_SINK (pad) && n_src == 0)
      out->sink_pads = g_list_prepend (out->sink_pads, g_object_ref (l->data));
    /* Reference from tav_assay_monitor_get_target; the monitor references were taken separately
       for each list. */
    g_object_unref (pad);
  }
  g_list_free_full (pads, g_object_unref);
  g_object_unref (element);
}

static void
pad_collection_clear (PadCollection *c)
{
  g_list_free_full (c->source_pads, g_object_unref);
  g_list_free_full (c->sink_pads, g_object_unref);
  g_list_free_full (c->all_pads, g_object_unref);
}

/* Makes every probed source pad report its last flow return while the pad still holds it. */
static void
sweep_flows (TavAssayPipelineMonitor *self)
{
  PadCollection pads = { 0 };
  collect_pads (TAV_ASSAY_MONITOR (self), &pads);
  for (GList *l = pads.all_pads; l != NULL; l = l->next)
    _tav_assay_pad_monitor_check_flow (l->data);
  pad_collection_clear (&pads);
}

/* Runs when the pipeline leaves PAUSED for READY: the run is over. The pads
 * start afresh for the next run, since data may flow before the pipeline
 * announces that it reached PAUSED. */
static void
end_of_run_checks (TavAssayPipelineMonitor *self)
{
  /* got_eos is read and cleared under the lock, so the next run starts without it. */
  g_mutex_lock (&self->lock);
  gboolean got_eos = self->got_eos;
  self->got_eos = FALSE;
  g_mutex_unlock (&self->lock);

  PadCollection pads = { 0 };
  collect_pads (TAV_ASSAY_MONITOR (self), &pads);
  /* Flows are swept before reset, which replaces each pad's flow baseline. */
  for (GList *l = pads.all_pads; l != NULL; l = l->next)
    _tav_assay_pad_monitor_check_flow (l->data);

  /* When every source finished its stream, every sink must have seen the end. */
  gboolean all_sources_done = pads.source_pads != NULL;
  /* all_sources_done starts false when there are no sources. With two sources where only one
     pushed end of stream, the sinks are not checked. */
  for (GList *l = pads.source_pads; l != NULL; l = l->next)
    if (!_tav_assay_pad_monitor_pushed_eos (l->data))
      all_sources_done = FALSE;
  if (all_sources_done)
    for (GList *l = pads.sink_pads; l != NULL; l = l->next)
      if (!_tav_assay_pad_monitor_received_eos (l->data))
        REPORT (l->data, "event::eos-not-reaching-sink",
                "every source sent end of stream, but it never arrived here");

  TavAssayMediaDescriptor *descriptor =
      _tav_assay_monitor_get_media_descriptor (TAV_ASSAY_MONITOR (self));
  /* Media checks need both a descriptor and an EOS message on the bus, so a run stopped early does
     not file missing frames or a wrong duration. */
  if (descriptor != NULL && got_eos) {
    for (GList *l = pads.all_pads; l != NULL; l = l->next)
      _tav_assay_pad_monitor_check_media_end (l->data);
    TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (descriptor);
    for (guint i = 0; i < info->streams->len; i++) {
      TavAssayMediaStream *stream = g_ptr_array_index (info->streams, i);
      /* Each described stream that no pad bound during the run is reported. */
      if (!_tav_assay_monitor_stream_bound (TAV_ASSAY_MONITOR (self), i))
        REPORT (self, "media-info::stream-not-found", "stream %s (%s) never flowed", stream->id,
                stream->caps);
    }
  }

  /* Resetting after the checks lets data of the next run be counted from zero. */
  for (GList *l = pads.all_pads; l != NULL; l = l->next)
    _tav_assay_pad_monitor_reset (l->data);
  _tav_assay_monitor_unbind_streams (TAV_ASSAY_MONITOR (self));
  pad_collection_clear (&pads);
}

static void
on_sync_message (TavBus *bus, TavMessage *message, TavAssayPipelineMonitor *self)
{
  /* Connected to the bus's sync-message signal in setup. It prints messages when asked, files
     errors and warnings, records EOS, and drives the end-of-run work. */
  TavAssayMonitor *monitor = TAV_ASSAY_MONITOR (self);
  TavObject *src = TAV_MESSAGE_SRC (message);
  TavElement *pipeline = tav_assay_monitor_get_pipeline (monitor);

  if (_tav_assay_monitor_get_verbosity (monitor) & TAV_ASSAY_VERBOSITY_MESSAGES) {
    gchar *path = src != NULL ? tav_object_get_path_string (src) : g_strdup ("(none)");
    const TavStructure *s = tav_message_get_structure (message);
    gchar *details = s != NULL ? tav_structure_to_string (s) : NULL;
    tav_assay_printf (NULL, "(message %s from %s%s%s)\n", TAV_MESSAGE_TYPE_NAME (message), path,
                      details ? ": " : "", details ? details : "");
    g_free (details);
    g_free (path);
  }

  switch (TAV_MESSAGE_TYPE (message)) {
    case TAV_MESSAGE_ERROR:
    case TAV_MESSAGE_WARNING: {
      /* The monitor's own end of the run was filed as what caused it. */
      if (src == TAV_OBJECT (self))
        break;
      /* Errors and warnings from any other source are filed as issues, with the debug text on a
         new line when there is one. */
      GError *error = NULL;
      gchar *debug = NULL;
      gboolean is_error = TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_ERROR;
      if (is_error)
        tav_message_parse_error (message, &error, &debug);
      else
        tav_message_parse_warning (message, &error, &debug);
      gchar *path = src != NULL ? tav_object_get_path_string (src) : g_strdup ("(unknown)");
      REPORT (self, is_error ? "runtime::error-on-bus" : "runtime::warning-on-bus", "%s: %s%s%s",
              path, error != NULL ? error->message : "(no message)", debug ? "\n" : "",
              debug ? debug : "");
      g_free (path);
      g_clear_error (&error);
      g_free (debug);
      /* After an error the pads' flows are swept before they stop and forget them, so the flow
         returns behind the error are filed too. */
      if (is_error)
        sweep_flows (self);
      break;
    }
    case TAV_MESSAGE_EOS:
      g_mutex_lock (&self->lock);
      self->got_eos = TRUE;
      g_mutex_unlock (&self->lock);
      break;
    case TAV_MESSAGE_STATE_CHANGED: {
      TavState old_state, new_state, pending;
      tav_message_parse_state_changed (message, &old_state, &new_state, &pending);
      /* Only a PAUSED to READY change matters here; everything else passes. */
      if (old_state != TAV_STATE_PAUSED || new_state != TAV_STATE_READY || pipeline == NULL)
        break;
      /* The pipeline's own change runs the end-of-run checks; a child's change only sweeps the
         flows. */
      if (src == TAV_OBJECT (pipeline)) {
        end_of_run_checks (self);
      } else {
        /* Pads that stop forget their last flow. Elements stop from the sinks
         * up, so when one has stopped, those upstream still have theirs. */
        sweep_flows (self);
      }
      break;
    }
    default:
      break;
  }
  if (pipeline != NULL)
    g_object_unref (pipeline);
}

/* Ends the run after a fault that it cannot recover from. An error on the
 * bus is what ends a run, for the tools and the scenarios alike; it comes
 * from the monitor, which files no issue of its own for it. */
static void
end_run (TavAssayPipelineMonitor *self, TavElement *pipeline, const gchar *reason)
{
  /* Posts an error from the monitor itself; on_sync_message skips errors from that source.
     run_ended is set before the bus lookup, so even without a bus there is no second try. */
  if (self->run_ended)
    return;
  self->run_ended = TRUE;
  TavBus *bus = tav_element_get_bus (pipeline);
  if (bus == NULL)
    return;
  GError *error = g_error_new (TAV_CORE_ERROR, TAV_CORE_ERROR_STATE_CHANGE,
                               "%s: the run cannot go on", reason);
  tav_bus_post (bus, tav_message_new_error (TAV_OBJECT (self), error, NULL));
  g_error_free (error);
  tav_object_unref (bus);
}

/* Watches the pipeline's state from the main loop: a change that failed,
 * and one that stays pending too long. Also prints the position. */
static gboolean
on_tick (gpointer user_data)
{
  /* Runs every TICK_MS on the main loop. A zero timeout keeps tav_element_get_state from waiting.
     With no pipeline the source removes itself and zeroes tick_id, so dispose does not remove it
     again. */
  TavAssayPipelineMonitor *self = user_data;
  TavElement *pipeline = tav_assay_monitor_get_pipeline (TAV_ASSAY_MONITOR (self));
  if (pipeline == NULL) {
    self->tick_id = 0;
    return G_SOURCE_REMOVE;
  }

  TavState current = TAV_STATE_VOID_PENDING, pending = TAV_STATE_VOID_PENDING;
  TavStateChangeReturn ret = tav_element_get_state (pipeline, &current, &pending, 0);
  /* A failure is filed once until a later tick sees neither a failure nor an async change.
     pending_since is cleared so no timeout builds up. */
  if (ret == TAV_STATE_CHANGE_FAILURE) {
    if (!self->failure_reported) {
      REPORT (self, "state::change-failure", "the pipeline failed to change state from %s%s%s",
              tav_state_get_name (current), pending != TAV_STATE_VOID_PENDING ? " to " : "",
              pending != TAV_STATE_VOID_PENDING ? tav_state_get_name (pending) : "");
      self->failure_reported = TRUE;
    }
    self->pending_since = 0;
  } else if (ret == TAV_STATE_CHANGE_ASYNC) {
    gint64 now = g_get_monotonic_time ();
    /* The wait is measured from the first tick that saw the change pending. With the default 20 s,
       the report comes at the first tick past 20 s, about 20.1 s after that tick. */
    if (self->pending_since == 0) {
      self->pending_since = now;
      self->timeout_reported = FALSE;
    } else if (!self->timeout_reported
               && (now - self->pending_since) / 1e6 > self->state_timeout) {
      /* The same text becomes both the issue and the error that ends the run. */
      gchar *reason = g_strdup_printf ("the pipeline has been going from %s to %s for more than %.1f s",
                                       tav_state_get_name (current), tav_state_get_name (pending),
                                       self->state_timeout);
      REPORT (self, "state::change-timeout", "%s", reason);
      self->timeout_reported = TRUE;
      end_run (self, pipeline, reason);
      g_free (reason);
    }
  } else {
    self->pending_since = 0;
    self->failure_reported = FALSE;
  }

  /* Printed only from PAUSED up, and only when the position query gives a non-negative value. The
     trailing carriage return makes each tick overwrite the previous line. */
  if ((_tav_assay_monitor_get_verbosity (TAV_ASSAY_MONITOR (self)) & TAV_ASSAY_VERBOSITY_POSITION)
      && current >= TAV_STATE_PAUSED) {
    gint64 position = -1, duration = -1;
    if (tav_element_query_position (pipeline, TAV_FORMAT_TIME, &position) && position >= 0) {
      if (tav_element_query_duration (pipeline, TAV_FORMAT_TIME, &duration) && duration >= 0)
        tav_assay_printf (NULL, "<position: %" TAV_TIME_FORMAT " duration: %" TAV_TIME_FORMAT "/>\r",
                          TAV_TIME_ARGS (position), TAV_TIME_ARGS (duration));
      else
        tav_assay_printf (NULL, "<position: %" TAV_TIME_FORMAT "/>\r", TAV_TIME_ARGS (position));
    }
  }
  g_object_unref (pipeline);
  return G_SOURCE_CONTINUE;
}

/* Prints property changes reported through deep-notify when that verbosity is on. Properties that
   cannot be read are skipped. */
static void
on_deep_notify (TavObject *object, TavObject *orig, GParamSpec *pspec,
                TavAssayPipelineMonitor *self)
{
  if (!(_tav_assay_monitor_get_verbosity (TAV_ASSAY_MONITOR (self)) & TAV_ASSAY_VERBOSITY_PROPS_CHANGES))
    return;
  if (!(pspec->flags & G_PARAM_READABLE))
    return;
  GValue value = G_VALUE_INIT;
  g_value_init (&value, pspec->value_type);
  g_object_get_property (G_OBJECT (orig), pspec->name, &value);
  gchar *text = g_strdup_value_contents (&value);
  gchar *path = tav_object_get_path_string (orig);
  tav_assay_printf (NULL, "(property change: %s.%s = %s)\n", path, pspec->name, text);
  g_free (path);
  g_free (text);
  g_value_unset (&value);
}

static void
on_report_added (TavAssayRunner *runner, TavAssayReport *report, TavAssayPipelineMonitor *self)
{
  /* Echoes each filed issue when that verbosity is on. */
  if (_tav_assay_monitor_get_verbosity (TAV_ASSAY_MONITOR (self)) & TAV_ASSAY_VERBOSITY_ISSUES)
    tav_assay_printf (NULL, "(issue %s on %s: %s)\n", report->issue->name, report->reporter_name,
                      report->message);
}

/* Compares the element's factory name; an element without a factory is not a fakesink. */
static gboolean
is_fakesink (TavElement *element)
{
  TavElementFactory *factory = element != NULL ? tav_element_get_factory (element) : NULL;
  return factory != NULL && g_strcmp0 (tav_plugin_feature_get_name (factory), "fakesink") == 0;
}

/* Playback bins take the sinks of their streams as properties: with fake
 * sinks asked for, those that are not fakesinks become fakesinks, on the
 * pipeline itself and on every bin at any depth, also those added later. */
static void
use_fakesinks_in (TavElement *element)
{
  /* Only properties that hold an element and are both readable and writable are changed. */
  static const gchar *const sink_properties[] = { "video-sink", "audio-sink", "text-sink" };
  for (guint i = 0; i < G_N_ELEMENTS (sink_properties); i++) {
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (element), sink_properties[i]);
    if (pspec == NULL || !g_type_is_a (pspec->value_type, TAV_TYPE_ELEMENT)
        || (pspec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE)
      continue;
    TavElement *chosen = NULL;
    g_object_get (element, sink_properties[i], &chosen, NULL);
    /* A sink that is already a fakesink is kept. If no fakesink can be made, the property stays as
       it was. */
    if (chosen == NULL || !is_fakesink (chosen)) {
      TavElement *sink = tav_element_factory_make ("fakesink", NULL);
      if (sink != NULL)
        g_object_set (element, sink_properties[i], sink, NULL);
    }
    if (chosen != NULL)
      g_object_unref (chosen);
  }
  /* Recurses into bins; elements added later are handled by on_element_added. */
  if (!TAV_IS_BIN (element))
    return;
  GList *children = tav_bin_list_elements (TAV_BIN (element));
  for (GList *l = children; l != NULL; l = l->next)
    use_fakesinks_in (l->data);
  g_list_free_full (children, tav_object_unref);
}

/* Connected to deep-element-added, so each element added at any depth is processed as it arrives. */
static void
on_element_added (TavBin *pipeline, TavBin *bin, TavElement *element, TavAssayPipelineMonitor *self)
{
  use_fakesinks_in (element);
}

static void
load_scenarios (TavAssayPipelineMonitor *self, TavElement *pipeline)
{
  /* The variable holds scenario names split on the platform's search-path separator. Empty entries
     are skipped, so with ':' as separator "a::b" loads two scenarios. */
  const gchar *env = g_getenv ("TAV_ASSAY_SCENARIO");
  if (env == NULL || env[0] == '\0')
    return;
  TavAssayRunner *runner = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (self))->runner;
  gchar **names = g_strsplit (env, G_SEARCHPATH_SEPARATOR_S, -1);
  for (gchar **name = names; *name != NULL; name++) {
    if (**name == '\0')
      continue;
    TavAssayScenario *scenario = _tav_assay_scenario_new_for_monitor (runner, pipeline, *name);
    /* The bin monitor is given the scenario and this function drops its own reference right after. */
    _tav_assay_bin_monitor_add_scenario (TAV_ASSAY_BIN_MONITOR (self), scenario);
    g_object_unref (scenario);
  }
  g_strfreev (names);
}

/* Runs the parent's setup first and fails if that fails or the pipeline is gone. The pipeline
   reference taken here is dropped before returning. */
static gboolean
tav_assay_pipeline_monitor_setup (TavAssayMonitor *monitor)
{
  TavAssayPipelineMonitor *self = TAV_ASSAY_PIPELINE_MONITOR (monitor);
  if (!TAV_ASSAY_MONITOR_CLASS (tav_assay_pipeline_monitor_parent_class)->setup (monitor))
    return FALSE;
  TavElement *pipeline = (TavElement *) tav_assay_monitor_get_target (monitor);
  if (pipeline == NULL)
    return FALSE;

  self->bus = tav_element_get_bus (pipeline);
  if (self->bus != NULL) {
    /* Sync emission makes the bus emit sync-message, which on_sync_message listens to; dispose
       turns it off again. */
    tav_bus_enable_sync_message_emission (self->bus);
    self->sync_message_id =
        g_signal_connect (self->bus, "sync-message", G_CALLBACK (on_sync_message), self);
  }
  /* deep-notify is connected only when the pipeline's type has that signal. */
  if (g_signal_lookup ("deep-notify", G_OBJECT_TYPE (pipeline)) != 0)
    self->deep_notify_id =
        g_signal_connect (pipeline, "deep-notify", G_CALLBACK (on_deep_notify), self);
  /* The source id is kept so dispose can remove the tick. */
  self->tick_id = g_timeout_add (TICK_MS, on_tick, self);
  TavAssayRunner *runner = _tav_assay_monitor_priv (monitor)->runner;
  if (runner != NULL)
    self->report_added_id = g_signal_connect (runner, "report-added", G_CALLBACK (on_report_added), self);
  /* Sinks are replaced before the scenarios are loaded, and the handler covers elements added
     afterwards. */
  if (_tav_assay_use_fakesinks ()) {
    use_fakesinks_in (pipeline);
    self->element_added_id =
        g_signal_connect (pipeline, "deep-element-added", G_CALLBACK (on_element_added), self);
  }

  load_scenarios (self, pipeline);
  g_object_unref (pipeline);
  return TRUE;
}

/* Stops the tick, then undoes each connection made in setup. Handler ids are zeroed so a second
   dispose skips them. */
static void
tav_assay_pipeline_monitor_dispose (GObject *object)
{
  TavAssayPipelineMonitor *self = TAV_ASSAY_PIPELINE_MONITOR (object);
  if (self->tick_id != 0) {
    g_source_remove (self->tick_id);
    self->tick_id = 0;
  }
  if (self->bus != NULL) {
    /* The handler is disconnected before sync emission is turned off and the bus reference is
       dropped. */
    g_signal_handler_disconnect (self->bus, self->sync_message_id);
    tav_bus_disable_sync_message_emission (self->bus);
    g_clear_object (&self->bus);
  }
  TavObject *pipeline = tav_assay_monitor_get_target (TAV_ASSAY_MONITOR (self));
  if (pipeline != NULL) {
    if (self->deep_notify_id != 0)
      g_signal_handler_disconnect (pipeline, self->deep_notify_id);
    if (self->element_added_id != 0)
      g_signal_handler_disconnect (pipeline, self->element_added_id);
    g_object_unref (pipeline);
  }
  self->deep_notify_id = self->element_added_id = 0;
  TavAssayRunner *runner = _tav_assay_monitor_priv (TAV_ASSAY_MONITOR (self))->runner;
  if (runner != NULL && self->report_added_id != 0)
    g_signal_handler_disconnect (runner, self->report_added_id);
  self->report_added_id = 0;
  G_OBJECT_CLASS (tav_assay_pipeline_monitor_parent_class)->dispose (object);
}

static void
tav_assay_pipeline_monitor_finalize (GObject *object)
{
  TavAssayPipelineMonitor *self = TAV_ASSAY_PIPELINE_MONITOR (object);
  g_mutex_clear (&self->lock);
  G_OBJECT_CLASS (tav_assay_pipeline_monitor_parent_class)->finalize (object);
}

static void
tav_assay_pipeline_monitor_class_init (TavAssayPipelineMonitorClass *klass)
{
  G_OBJECT_CLASS (klass)->dispose = tav_assay_pipeline_monitor_dispose;
  G_OBJECT_CLASS (klass)->finalize = tav_assay_pipeline_monitor_finalize;
  TAV_ASSAY_MONITOR_CLASS (klass)->setup = tav_assay_pipeline_monitor_setup;
}

/* The timeout comes from the environment when it parses to a positive number of seconds. */
static void
tav_assay_pipeline_monitor_init (TavAssayPipelineMonitor *self)
{
  g_mutex_init (&self->lock);
  self->state_timeout = DEFAULT_STATE_CHANGE_TIMEOUT;
  const gchar *env = g_getenv (STATE_CHANGE_TIMEOUT_ENV);
  if (env != NULL) {
    /* Text that does not parse gives 0 and keeps the default. For example, "5.5" gives 5.5 s,
       while "abc" keeps 20 s. */
    gdouble value = g_ascii_strtod (env, NULL);
    if (value > 0)
      self->state_timeout = value;
  }
}
