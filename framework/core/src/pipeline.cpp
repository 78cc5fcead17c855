// TavPipeline: the top-level bin with the bus, the clock and running time.
#include "priv.h"

namespace {
// Private state kept behind _tav_priv, made in tav_pipeline_init and deleted in finalize; clock
// holds a reference to the clock chosen at READY_TO_PAUSED, replaced at the next such change and
// released in dispose.
struct PipelinePriv {
  bool auto_flush = true;
  TavClockTime latency = TAV_CLOCK_TIME_NONE;
  TavClock *clock = nullptr;
};
// Only valid between init and finalize, when _tav_priv points at a live PipelinePriv.
PipelinePriv *ppriv (TavPipeline *p) { return (PipelinePriv *) p->_tav_priv; }
} // namespace

enum { PIPE_PROP_0, PIPE_PROP_AUTO_FLUSH_BUS, PIPE_PROP_LATENCY, PIPE_PROP_DELAY };
static gpointer pipeline_parent_class = NULL;

// Drops the pipeline from tracking, forces it to NULL with a warning if it is still running, then
// releases both clocks before chaining up; the pointers are cleared so a second dispose releases
// nothing twice.
static void tav_pipeline_dispose (GObject *object)
{
  TavPipeline *pipeline = TAV_PIPELINE (object);
  tav::pipelines_untrack (pipeline);
  if (TAV_ELEMENT (pipeline)->current_state != TAV_STATE_NULL) {
    g_warning ("Pipeline %s released in state %s; setting it to NULL", TAV_OBJECT_NAME (pipeline),
        tav_state_get_name (TAV_ELEMENT (pipeline)->current_state));
    tav_element_set_state (TAV_ELEMENT (pipeline), TAV_STATE_NULL);
  }
  if (ppriv (pipeline)->clock) {
    g_object_unref (ppriv (pipeline)->clock);
    ppriv (pipeline)->clock = NULL;
  }
  if (pipeline->fixed_clock) {
    g_object_unref (pipeline->fixed_clock);
    pipeline->fixed_clock = NULL;
  }
  G_OBJECT_CLASS (pipeline_parent_class)->dispose (object);
}

// Runs after dispose, so the clocks in the private state are already released.
static void tav_pipeline_finalize (GObject *object)
{
  delete ppriv (TAV_PIPELINE (object));
  G_OBJECT_CLASS (pipeline_parent_class)->finalize (object);
}

// Goes through the public setters so each value is written under the object lock.
static void tav_pipeline_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavPipeline *pipeline = TAV_PIPELINE (object);
  switch (prop_id) {
    case PIPE_PROP_AUTO_FLUSH_BUS: tav_pipeline_set_auto_flush_bus (pipeline, g_value_get_boolean (value)); break;
    case PIPE_PROP_LATENCY: tav_pipeline_set_latency (pipeline, g_value_get_uint64 (value)); break;
    case PIPE_PROP_DELAY: tav_pipeline_set_delay (pipeline, g_value_get_uint64 (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_pipeline_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavPipeline *pipeline = TAV_PIPELINE (object);
  switch (prop_id) {
    case PIPE_PROP_AUTO_FLUSH_BUS: g_value_set_boolean (value, tav_pipeline_get_auto_flush_bus (pipeline)); break;
    case PIPE_PROP_LATENCY: g_value_set_uint64 (value, tav_pipeline_get_latency (pipeline)); break;
    case PIPE_PROP_DELAY: g_value_set_uint64 (value, tav_pipeline_get_delay (pipeline)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// A NULL clock or a TAV_CLOCK_TIME_NONE base time skips that half, so callers can hand out one
// without the other.
static void distribute (TavPipeline *pipeline, TavClock *clock, TavClockTime base_time)
{
  // A bin gives its clock to its own children, so only the pipeline's
  // children are given it here: once per element, however deep.
  if (clock) {
    GList *children = tav_bin_list_elements (TAV_BIN (pipeline));
    for (GList *l = children; l; l = l->next)
      tav_element_set_clock (TAV_ELEMENT (l->data), clock);
    g_list_free_full (children, g_object_unref);
  }
  if (base_time != TAV_CLOCK_TIME_NONE) {
    // Base time, unlike the clock, is set on every element at every depth.
    GList *all = tav_bin_list_elements_recurse (TAV_BIN (pipeline));
    for (GList *l = all; l; l = l->next)
      tav_element_set_base_time (TAV_ELEMENT (l->data), base_time);
    g_list_free_full (all, g_object_unref);
  }
  // Calls the TavElement class's own set_clock rather than the virtual one, so the pipeline
  // records the clock without a second round through the bin's handing to children.
  if (clock)
    TAV_ELEMENT_CLASS (g_type_class_peek (TAV_TYPE_ELEMENT))->set_clock (TAV_ELEMENT (pipeline), clock);
  if (base_time != TAV_CLOCK_TIME_NONE)
    tav_element_set_base_time (TAV_ELEMENT (pipeline), base_time);
}

// Steps before chaining up prepare the bus, clock and base time that the children need as they
// change; the step after it records how far the stream ran once the children have paused.
static TavStateChangeReturn pipeline_change_state (TavElement *element, TavStateChange transition)
{
  TavPipeline *pipeline = TAV_PIPELINE (element);
  PipelinePriv *p = ppriv (pipeline);
  switch (transition) {
    case TAV_STATE_CHANGE_NULL_TO_READY: {
      TavBus *bus = tav_pipeline_get_bus (pipeline);
      // Undoes the flushing left on the bus by pipeline_post_message's flush cycle, so messages of
      // the new run are kept.
      tav_bus_set_flushing (bus, FALSE);
      g_object_unref (bus);
      break;
    }
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      // Takes a reference to the fixed clock, or else the system clock; that reference passes to
      // p->clock below.
      TavClock *clock = pipeline->fixed_clock ? (TavClock *) g_object_ref (pipeline->fixed_clock) : tav_system_clock_obtain ();
      TAV_OBJECT_LOCK (pipeline);
      if (p->clock)
        g_object_unref (p->clock);
      p->clock = clock;
      // Running time restarts from zero on each READY_TO_PAUSED.
      pipeline->stream_time = 0;
      TAV_OBJECT_UNLOCK (pipeline);
      distribute (pipeline, clock, TAV_CLOCK_TIME_NONE);
      break;
    }
    case TAV_STATE_CHANGE_PAUSED_TO_PLAYING: {
      TavClock *clock = tav_pipeline_get_clock (pipeline);
      TavClockTime now = tav_clock_get_time (clock);
      TAV_OBJECT_LOCK (pipeline);
      // Subtracting the time already run resumes running time where it stopped, and delay pushes
      // the start later; e.g. now 10s, stream_time 4s, delay 0 gives base 6s, so running time
      // reads 4s again.
      TavClockTime base = now - pipeline->stream_time + pipeline->delay;
      TAV_OBJECT_UNLOCK (pipeline);
      distribute (pipeline, NULL, base);
      g_object_unref (clock);
      tav_bin_recalculate_latency (TAV_BIN (pipeline));
      break;
    }
    default:
      break;
  }
  // Chaining up after the base time is set means children go to PLAYING already knowing it.
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (pipeline_parent_class)->change_state (element, transition);
  switch (transition) {
    case TAV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      TavClock *clock = tav_pipeline_get_clock (pipeline);
      TavClockTime now = tav_clock_get_time (clock);
      g_object_unref (clock);
      TAV_OBJECT_LOCK (pipeline);
      TavClockTime base = (TavClockTime) element->base_time;
      // Stores the running time reached; e.g. base 6s and now 13s give 7s, and a clock not past
      // base gives 0 instead of wrapping.
      pipeline->stream_time = now > base ? now - base : 0;
      TAV_OBJECT_UNLOCK (pipeline);
      break;
    }
    default:
      break;
  }
  return ret;
}

// Decides before posting whether this is the pipeline's own change to NULL with auto flushing;
// flushing after the post discards that message and everything queued with it.
static gboolean pipeline_post_message (TavElement *element, TavMessage *message)
{
  bool flush = false;
  if (TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_STATE_CHANGED && TAV_MESSAGE_SRC (message) == TAV_OBJECT (element)) {
    TavState newstate;
    tav_message_parse_state_changed (message, NULL, &newstate, NULL);
    // Reaching NULL ends the run: with automatic flushing nothing of it stays on the bus.
    flush = newstate == TAV_STATE_NULL && tav_pipeline_get_auto_flush_bus (TAV_PIPELINE (element));
  }
  gboolean ok = TAV_ELEMENT_CLASS (pipeline_parent_class)->post_message (element, message);
  if (flush) {
    TavBus *bus = tav_pipeline_get_bus (TAV_PIPELINE (element));
    tav_bus_set_flushing (bus, TRUE);
    // Turning flushing straight off again lets the bus accept messages posted later.
    tav_bus_set_flushing (bus, FALSE);
    g_object_unref (bus);
  }
  return ok;
}

static void tav_pipeline_class_init (TavPipelineClass *klass)
{
  TAV_ELEMENT_CLASS (klass)->post_message = pipeline_post_message;
  // Kept for chaining up in dispose, finalize, change_state and post_message.
  pipeline_parent_class = g_type_class_peek_parent (klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_pipeline_dispose;
  gobject_class->finalize = tav_pipeline_finalize;
  gobject_class->set_property = tav_pipeline_set_property;
  gobject_class->get_property = tav_pipeline_get_property;
  TAV_ELEMENT_CLASS (klass)->change_state = pipeline_change_state;
  tav_element_class_set_metadata (TAV_ELEMENT_CLASS (klass), "Pipeline object", "Generic/Bin",
      "Complete pipeline object", "Tavaro developers");
  g_object_class_install_property (gobject_class, PIPE_PROP_AUTO_FLUSH_BUS,
      g_param_spec_boolean ("auto-flush-bus", "Auto Flush Bus", "Whether to flush the bus when going to NULL", TRUE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PIPE_PROP_LATENCY,
      g_param_spec_uint64 ("latency", "Latency", "Latency to configure on the pipeline (none: the queried one)",
          0, G_MAXUINT64, TAV_CLOCK_TIME_NONE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PIPE_PROP_DELAY,
      g_param_spec_uint64 ("delay", "Delay", "Expected delay needed for elements to spin up to PLAYING in nanoseconds",
          0, G_MAXUINT64, 0, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void tav_pipeline_init (TavPipeline *pipeline)
{
  // Allocated before anything else so the setters and getters always find their state.
  pipeline->_tav_priv = new PipelinePriv ();
  TavBus *bus = tav_bus_new ();
  tav_element_set_bus (TAV_ELEMENT (pipeline), bus);
  // Only the local reference is dropped here; the pipeline's bus is obtained again through
  // tav_element_get_bus.
  g_object_unref (bus);
  // Matched by pipelines_untrack in dispose.
  tav::pipelines_track (pipeline);
  tav::producer_maybe_start ();
}

GType tav_pipeline_get_type (void)
{
  static gsize id = 0;
  // g_once_init_enter makes registration happen once even when several threads ask at the same
  // time.
  if (g_once_init_enter (&id)) {
    GType t = g_type_register_static_simple (TAV_TYPE_BIN, "TavPipeline", sizeof (TavPipelineClass),
        (GClassInitFunc) tav_pipeline_class_init, sizeof (TavPipeline), (GInstanceInitFunc) tav_pipeline_init, (GTypeFlags) 0);
    g_once_init_leave (&id, t);
  }
  return id;
}

TavElement *tav_pipeline_new (const gchar *name)
{
  return (TavElement *) g_object_new (TAV_TYPE_PIPELINE, "name", name, NULL);
}

TavBus *tav_pipeline_get_bus (TavPipeline *pipeline)
{
  g_return_val_if_fail (TAV_IS_PIPELINE (pipeline), NULL);
  return tav_element_get_bus (TAV_ELEMENT (pipeline));
}

void tav_pipeline_set_auto_flush_bus (TavPipeline *pipeline, gboolean auto_flush)
{
  g_return_if_fail (TAV_IS_PIPELINE (pipeline));
  tav::locked_set (pipeline, ppriv (pipeline)->auto_flush, auto_flush != FALSE);
}

gboolean tav_pipeline_get_auto_flush_bus (TavPipeline *pipeline)
{
  return tav::locked_get (pipeline, ppriv (pipeline)->auto_flush);
}

// Prefers the clock chosen at READY_TO_PAUSED, then the fixed clock, then the system clock; the
// result is a new reference that callers release.
TavClock *tav_pipeline_get_clock (TavPipeline *pipeline)
{
  g_return_val_if_fail (TAV_IS_PIPELINE (pipeline), NULL);
  TAV_OBJECT_LOCK (pipeline);
  TavClock *clock = ppriv (pipeline)->clock ? ppriv (pipeline)->clock : pipeline->fixed_clock;
  if (clock)
    g_object_ref (clock);
  TAV_OBJECT_UNLOCK (pipeline);
  return clock ? clock : tav_system_clock_obtain ();
}

TavClock *tav_pipeline_get_pipeline_clock (TavPipeline *pipeline) { return tav_pipeline_get_clock (pipeline); }

// The fixed clock is read at the next READY_TO_PAUSED, and tav_pipeline_get_clock keeps returning
// an already chosen clock until then; NULL goes back to the system clock.
void tav_pipeline_use_clock (TavPipeline *pipeline, TavClock *clock)
{
  TAV_OBJECT_LOCK (pipeline);
  tav_object_replace ((TavObject **) &pipeline->fixed_clock, (TavObject *) clock);
  TAV_OBJECT_UNLOCK (pipeline);
}

void tav_pipeline_auto_clock (TavPipeline *pipeline) { tav_pipeline_use_clock (pipeline, NULL); }

void tav_pipeline_set_latency (TavPipeline *pipeline, TavClockTime latency)
{
  tav::locked_set (pipeline, ppriv (pipeline)->latency, latency);
}

TavClockTime tav_pipeline_get_latency (TavPipeline *pipeline)
{
  return tav::locked_get (pipeline, ppriv (pipeline)->latency);
}

// Read under the lock at PAUSED_TO_PLAYING, where it is added to the base time.
void tav_pipeline_set_delay (TavPipeline *pipeline, TavClockTime delay)
{
  tav::locked_set (pipeline, pipeline->delay, delay);
}

TavClockTime tav_pipeline_get_delay (TavPipeline *pipeline)
{
  return tav::locked_get (pipeline, pipeline->delay);
}
