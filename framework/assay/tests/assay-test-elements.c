/* Test-only elements. "assayfaultysrc" pushes a short stream (stream start,
 * caps, segment, buffers of 10 ms and 16 zero bytes, end of stream) with one chosen fault,
 * then posts the element message "assayfaultysrc-done". "assayeosdropper"
 * passes everything but end of stream. "assayflowsink" accepts only
 * video/x-test and answers every buffer with its "flow-return". */
#include "assay-test-elements.h"

#include <string.h>

/* ---- assayfaultysrc ---- */

typedef struct {
  /* First member, so an AssayFaultySrc pointer can be cast to TavElement, TavObject and GObject,
     as every function here does. */
  TavElement parent;
  TavPad *srcpad;
  /* Owned copy of the "fault" property, compared by name in is_fault. It defaults to "none", which
     matches no name the loop tests, so the source then pushes a well-formed stream. */
  gchar *fault;
  /* Buffer count for the loop. GParamSpec keeps it within 0 to 1000, default 5, giving timestamps
     0, 10, 20, 30 and 40 ms. */
  gint num_buffers;
} AssayFaultySrc;

typedef struct {
  TavElementClass parent_class;
} AssayFaultySrcClass;

/* Defines assay_faulty_src_parent_class, which change_state and finalize chain up to, and
   assay_faulty_src_get_type, which plugin_init registers. */
G_DEFINE_TYPE (AssayFaultySrc, assay_faulty_src, TAV_TYPE_ELEMENT)

enum { PROP_FAULT = 1, PROP_NUM_BUFFERS };

/* Advertises one always-present source pad with any caps, so the element can link to whatever
   follows it. */
static TavStaticPadTemplate faulty_src_template =
    TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static gboolean
is_fault (AssayFaultySrc *self, const gchar *fault)
{
  /* g_strcmp0 accepts NULL, so a fault set to NULL matches no name and acts like "none". */
  return g_strcmp0 (self->fault, fault) == 0;
}

static void
push_caps (TavPad *pad, const gchar *text)
{
  /* Caps come from text, so each fault can state exactly the caps it needs. The local reference is
     dropped once the caps event has been built and pushed. */
  TavCaps *caps = tav_caps_from_string (text);
  tav_pad_push_event (pad, tav_event_new_caps (caps));
  tav_mini_object_unref (TAV_MINI_OBJECT (caps));
}

static void
push_buffer_at (TavPad *pad, TavClockTime pts, TavClockTime dts)
{
  /* Every buffer has the same 16 zero bytes. MediaInfoChecks relies on this when it compares a
     frame's size with 16 and its checksum with a fixed value. */
  TavBuffer *buffer = tav_buffer_new_allocate (16);
  tav_buffer_memset (buffer, 0, 0, 16);
  TAV_BUFFER_PTS (buffer) = pts;
  TAV_BUFFER_DTS (buffer) = dts;
  /* The 10 ms duration equals the step between timestamps in the loop, so each buffer ends where
     the next one starts. */
  TAV_BUFFER_DURATION (buffer) = 10 * TAV_MSECOND;
  /* The flow return is not checked, so every buffer is pushed whatever downstream answers. The
     assayflowsink cases rely on this. */
  tav_pad_push (pad, buffer);
}

static void
push_buffer (TavPad *pad, TavClockTime pts)
{
  /* Ordinary buffers carry the same PTS and DTS. */
  push_buffer_at (pad, pts, pts);
}

static void
faulty_src_loop (gpointer user_data)
{
  /* Runs as the pad task's function. Each pass pushes the whole stream and then pauses the task,
     so the stream goes out once per start. */
  AssayFaultySrc *self = user_data;
  TavPad *pad = self->srcpad;

  /* "silent" pushes nothing at all, so downstream never receives data. The monitor test uses this
     case for state::change-timeout. */
  if (is_fault (self, "silent")) {
    tav_pad_pause_task (pad);
    return;
  }
  if (!is_fault (self, "no-stream-start"))
    tav_pad_push_event (pad, tav_event_new_stream_start ("assay-test"));
  /* Caps choice: "unfixed-caps" sends a width range, "refused-caps" sends audio caps that
     assayflowsink does not accept, and "caps-twice" sends width 16 and then width 32 with no
     buffer between them. Every other fault sends only width 32. */
  if (is_fault (self, "unfixed-caps"))
    push_caps (pad, "video/x-test, width=(int)[ 1, 100 ]");
  else if (is_fault (self, "refused-caps"))
    push_caps (pad, "audio/x-test, rate=(int)8000");
  else {
    if (is_fault (self, "caps-twice"))
      push_caps (pad, "video/x-test, width=(int)16");
    /* Width 32 is the caps that clip_info in the monitor test expects. */
    push_caps (pad, "video/x-test, width=(int)32");
  }
  /* The segment is in TIME format and is left out only for "no-segment". */
  if (!is_fault (self, "no-segment")) {
    TavSegment segment;
    tav_segment_init (&segment, TAV_FORMAT_TIME);
    /* The segment starts at 1 s. With 5 buffers the timestamps run from 0 to 40 ms, so every
       buffer lies before the segment start. */
    if (is_fault (self, "out-of-segment"))
      segment.start = segment.time = TAV_SECOND;
    tav_pad_push_event (pad, tav_event_new_segment (&segment));
  }
  /* A flush stop with no flush start pushed before it. */
  if (is_fault (self, "flush-stop"))
    tav_pad_push_event (pad, tav_event_new_flush_stop (FALSE));

  for (gint i = 0; i < self->num_buffers; i++) {
    /* Buffer i starts at i × 10 ms; for example, buffer 3 starts at 30 ms. */
    TavClockTime pts = i * 10 * TAV_MSECOND;
    /* Buffer 2 gets 5 ms right after buffer 1's 10 ms, so timestamps step back by 5 ms. */
    if (is_fault (self, "backwards") && i == 2)
      pts = 5 * TAV_MSECOND;
    /* DTS follows the plain i × 10 ms sequence while PTS swaps pairs. With 5 buffers, (PTS, DTS)
       in ms are (10,0), (0,10), (30,20), (20,30) and (50,40). Odd i is at least 1, so pts − 10 ms
       never goes below zero. */
    if (is_fault (self, "reordered")) /* not a fault: frames in decoding order */
      push_buffer_at (pad, i % 2 == 0 ? pts + 10 * TAV_MSECOND : pts - 10 * TAV_MSECOND, pts);
    else
      push_buffer (pad, pts);
  }
  /* Faults that act after the end of stream follow this push. */
  tav_pad_push_event (pad, tav_event_new_eos ());
  if (is_fault (self, "after-eos"))
    push_buffer (pad, self->num_buffers * 10 * TAV_MSECOND);
  if (is_fault (self, "segment-after-eos")) {
    TavSegment segment;
    tav_segment_init (&segment, TAV_FORMAT_TIME);
    tav_pad_push_event (pad, tav_event_new_segment (&segment));
  }

  /* Posted after every push, including the ones made after the end of stream.
     FollowsElementsAddedLater waits on the bus for this element message. */
  tav_element_post_message (TAV_ELEMENT (self),
                            tav_message_new_element (TAV_OBJECT (self),
                                                     tav_structure_new_empty ("assayfaultysrc-done")));
  /* Pausing stops the task from calling the loop again and pushing the stream a second time. */
  tav_pad_pause_task (pad);
}

static TavStateChangeReturn
faulty_src_change_state (TavElement *element, TavStateChange transition)
{
  AssayFaultySrc *self = (AssayFaultySrc *) element;
  /* The task is stopped before the parent handles the move down to READY. It is started only after
     the parent has completed the move up to PAUSED without failure, so the loop runs only between
     those two points. */
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    tav_pad_stop_task (self->srcpad);
  TavStateChangeReturn ret =
      TAV_ELEMENT_CLASS (assay_faulty_src_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED && ret != TAV_STATE_CHANGE_FAILURE)
    tav_pad_start_task (self->srcpad, faulty_src_loop, self, NULL);
  return ret;
}

static void
faulty_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  AssayFaultySrc *self = (AssayFaultySrc *) object;
  if (id == PROP_FAULT) {
    g_free (self->fault);
    /* Frees the old string before taking a copy of the new one. A NULL value gives a NULL fault. */
    self->fault = g_value_dup_string (value);
  } else if (id == PROP_NUM_BUFFERS) {
    /* GParamSpec validation has already clamped the value to 0 to 1000. */
    self->num_buffers = g_value_get_int (value);
  }
}

static void
faulty_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  AssayFaultySrc *self = (AssayFaultySrc *) object;
  if (id == PROP_FAULT)
    g_value_set_string (value, self->fault);
  else if (id == PROP_NUM_BUFFERS)
    g_value_set_int (value, self->num_buffers);
}

static void
faulty_src_finalize (GObject *object)
{
  /* The string is freed here because the parent finalize knows nothing of it. */
  g_free (((AssayFaultySrc *) object)->fault);
  G_OBJECT_CLASS (assay_faulty_src_parent_class)->finalize (object);
}

static void
assay_faulty_src_class_init (AssayFaultySrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  gobject_class->set_property = faulty_src_set_property;
  gobject_class->get_property = faulty_src_get_property;
  gobject_class->finalize = faulty_src_finalize;
  g_object_class_install_property (gobject_class, PROP_FAULT,
      g_param_spec_string ("fault", "Fault", "The fault to commit", "none", G_PARAM_READWRITE));
  g_object_class_install_property (gobject_class, PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "Buffers", "Buffers to push", 0, 1000, 5, G_PARAM_READWRITE));
  element_class->change_state = faulty_src_change_state;
  tav_element_class_add_static_pad_template (element_class, &faulty_src_template);
  tav_element_class_set_static_metadata (element_class, "Faulty source", "Source/Test",
                                         "Pushes a stream with a chosen fault", "assay tests");
}

static void
assay_faulty_src_init (AssayFaultySrc *self)
{
  self->fault = g_strdup ("none");
  self->num_buffers = 5;
  self->srcpad = tav_pad_new ("src", TAV_PAD_SRC);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
  /* Marks the element as a source. */
  TAV_OBJECT_FLAG_SET (self, TAV_ELEMENT_FLAG_SOURCE);
}

/* ---- assayeosdropper ---- */

typedef struct {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
} AssayEosDropper;

typedef struct {
  TavElementClass parent_class;
} AssayEosDropperClass;

G_DEFINE_TYPE (AssayEosDropper, assay_eos_dropper, TAV_TYPE_ELEMENT)

static TavStaticPadTemplate dropper_sink_template =
    TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
static TavStaticPadTemplate dropper_src_template =
    TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static TavFlowReturn
dropper_chain (TavPad *pad, TavObject *parent, TavBuffer *buffer)
{
  /* Each buffer goes unchanged to the source pad, and the downstream flow return is passed back
     upstream. */
  return tav_pad_push (((AssayEosDropper *) parent)->srcpad, buffer);
}

static gboolean
dropper_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  /* End of stream is swallowed but reported as handled, so upstream sees success while nothing
     downstream ever receives it. The test for event::eos-not-reaching-sink uses this. */
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_EOS) {
    tav_event_unref (event);
    return TRUE;
  }
  /* Every other event goes to the default pad handler. */
  return tav_pad_event_default (pad, parent, event);
}

static void
assay_eos_dropper_class_init (AssayEosDropperClass *klass)
{
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &dropper_sink_template);
  tav_element_class_add_static_pad_template (element_class, &dropper_src_template);
  tav_element_class_set_static_metadata (element_class, "EOS dropper", "Filter/Test",
                                         "Passes everything but end of stream", "assay tests");
}

static void
assay_eos_dropper_init (AssayEosDropper *self)
{
  self->sinkpad = tav_pad_new ("sink", TAV_PAD_SINK);
  tav_pad_set_chain_function (self->sinkpad, dropper_chain);
  tav_pad_set_event_function (self->sinkpad, dropper_event);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  self->srcpad = tav_pad_new ("src", TAV_PAD_SRC);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

/* ---- assayflowsink ---- */

typedef struct {
  TavElement parent;
  TavPad *sinkpad;
  /* The value returned for every buffer, stored as an int and cast to TavFlowReturn in the chain
     function. Its range is −100 to 100, default 0. */
  gint flow_return;
} AssayFlowSink;

typedef struct {
  TavElementClass parent_class;
} AssayFlowSinkClass;

G_DEFINE_TYPE (AssayFlowSink, assay_flow_sink, TAV_TYPE_ELEMENT)

static TavStaticPadTemplate flow_sink_template =
    TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS ("video/x-test"));

static TavFlowReturn
flow_sink_chain (TavPad *pad, TavObject *parent, TavBuffer *buffer)
{
  /* The buffer is discarded; only the configured return value matters. */
  tav_buffer_unref (buffer);
  return (TavFlowReturn) ((AssayFlowSink *) parent)->flow_return;
}

static gboolean
flow_sink_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  /* Only the name of the first caps structure is checked, and its fields are ignored.
     "video/x-test, width=(int)[ 1, 100 ]" is accepted, "audio/x-test, rate=(int)8000" is refused,
     and NULL or empty caps are refused. */
  if (query->type == TAV_QUERY_ACCEPT_CAPS) {
    TavCaps *caps = NULL;
    tav_query_parse_accept_caps (query, &caps);
    gboolean ok = caps != NULL && tav_caps_get_size (caps) > 0
                  && tav_structure_has_name (tav_caps_get_structure (caps, 0), "video/x-test");
    tav_query_set_accept_caps_result (query, ok);
    return TRUE;
  }
  return tav_pad_query_default (pad, parent, query);
}

static gboolean
flow_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  /* Every event, including caps and end of stream, is dropped and reported as handled. */
  tav_event_unref (event);
  return TRUE;
}

static void
flow_sink_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  ((AssayFlowSink *) object)->flow_return = g_value_get_int (value);
}

static void
flow_sink_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  g_value_set_int (value, ((AssayFlowSink *) object)->flow_return);
}

static void
assay_flow_sink_class_init (AssayFlowSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  gobject_class->set_property = flow_sink_set_property;
  gobject_class->get_property = flow_sink_get_property;
  /* Id 1 is the only property, and the setter and getter do not look at the id. */
  g_object_class_install_property (gobject_class, 1,
      g_param_spec_int ("flow-return", "Flow return", "What every buffer push returns", -100, 100, 0,
                        G_PARAM_READWRITE));
  tav_element_class_add_static_pad_template (element_class, &flow_sink_template);
  tav_element_class_set_static_metadata (element_class, "Flow sink", "Sink/Test",
                                         "Returns a chosen flow for every buffer", "assay tests");
}

static void
assay_flow_sink_init (AssayFlowSink *self)
{
  self->sinkpad = tav_pad_new ("sink", TAV_PAD_SINK);
  tav_pad_set_chain_function (self->sinkpad, flow_sink_chain);
  tav_pad_set_event_function (self->sinkpad, flow_sink_event);
  tav_pad_set_query_function (self->sinkpad, flow_sink_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  /* Marks the element as a sink. */
  TAV_OBJECT_FLAG_SET (self, TAV_ELEMENT_FLAG_SINK);
}

static gboolean
plugin_init (TavPlugin *plugin)
{
  /* && stops at the first registration that fails and returns FALSE. */
  return tav_element_register (plugin, "assayfaultysrc", TAV_RANK_NONE, assay_faulty_src_get_type ())
         && tav_element_register (plugin, "assayeosdropper", TAV_RANK_NONE, assay_eos_dropper_get_type ())
         && tav_element_register (plugin, "assayflowsink", TAV_RANK_NONE, assay_flow_sink_get_type ());
}

gboolean
assay_test_elements_register (void)
{
  /* Registers the plugin statically so tests can create the three elements by name without loading
     a plugin file. */
  return tav_plugin_register_static (TAV_VERSION_MAJOR, TAV_VERSION_MINOR, "assaytest",
                                     "Faulty elements for the assay tests", plugin_init, "1.0",
                                     "LGPL", "tavaro-tools", "tavaro-tools", "tests");
}
