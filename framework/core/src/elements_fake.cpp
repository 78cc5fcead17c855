// The test elements: fakesrc, fakesink and identity, with their test controls.
#include "priv.h"

#include <thread>

/* ---- test controls ---- */

void tav::test_controls_install (GObjectClass *klass)
{
  // The default of -1 disables the error. Any other value is compared with the count kept by
  // test_controls_buffer.
  g_object_class_install_property (klass, TEST_PROP_ERROR_AFTER,
      g_param_spec_int ("error-after", "Error after", "Post an error and fail after this many buffers (-1 = never)",
          -1, G_MAXINT, -1, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (klass, TEST_PROP_WARNING_AFTER,
      g_param_spec_int ("warning-after", "Warning after", "Post a warning after this many buffers (-1 = never)",
          -1, G_MAXINT, -1, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The default TAV_STATE_CHANGE_NONE means no transition is made to fail.
  g_object_class_install_property (klass, TEST_PROP_FAIL_STATE_CHANGE,
      g_param_spec_enum ("fail-state-change", "Fail state change", "The state change that fails with an error",
          TAV_TYPE_STATE_CHANGE, TAV_STATE_CHANGE_NONE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Returns TRUE only for the shared test property ids. Each element's set_property calls this first
// and reaches its own switch only on FALSE, so element property ids must differ from the
// TEST_PROP_ ids or this function would take them.
gboolean tav::test_controls_set (TestControls *tc, guint prop_id, const GValue *value)
{
  switch (prop_id) {
    case TEST_PROP_ERROR_AFTER: tc->error_after = g_value_get_int (value); return TRUE;
    case TEST_PROP_WARNING_AFTER: tc->warning_after = g_value_get_int (value); return TRUE;
    case TEST_PROP_FAIL_STATE_CHANGE: tc->fail_state_change = (TavStateChange) g_value_get_enum (value); return TRUE;
    default: return FALSE;
  }
}

// Mirrors test_controls_set: TRUE means the value was filled here, and the caller must not look at
// the id again.
gboolean tav::test_controls_get (TestControls *tc, guint prop_id, GValue *value)
{
  switch (prop_id) {
    case TEST_PROP_ERROR_AFTER: g_value_set_int (value, tc->error_after); return TRUE;
    case TEST_PROP_WARNING_AFTER: g_value_set_int (value, tc->warning_after); return TRUE;
    case TEST_PROP_FAIL_STATE_CHANGE: g_value_set_enum (value, tc->fail_state_change); return TRUE;
    default: return FALSE;
  }
}

gboolean tav::test_controls_check_state (TestControls *tc, TavElement *element, TavStateChange transition)
{
  // A NONE setting never fails a transition. Otherwise only the exact transition chosen fails, and
  // every other one returns TRUE so the caller carries on.
  if (tc->fail_state_change == TAV_STATE_CHANGE_NONE || tc->fail_state_change != transition)
    return TRUE;
  // The error message is posted before FALSE is returned, so the failure is reported as well as
  // returned to the element's change_state.
  TAV_ELEMENT_ERROR (element, CORE, STATE_CHANGE, ("Failing the %s state change as asked", tav_state_change_get_name (transition)),
      ("fail-state-change is set"));
  return FALSE;
}

TavFlowReturn tav::test_controls_buffer (TestControls *tc, TavElement *element)
{
  // fetch_add returns the count before the increment, so passed is 0 for the first buffer. With
  // warning-after 2, the warning is posted once, on the third buffer, because the test is
  // equality.
  gint64 passed = tc->seen.fetch_add (1);
  if (G_UNLIKELY (tc->warning_after >= 0 && passed == tc->warning_after))
    TAV_ELEMENT_WARNING (element, STREAM, FAILED, ("Warning after %d buffers as asked", tc->warning_after), ("warning-after is set"));
  // The test is >=, so from the first failing buffer on, every later buffer also fails. With
  // error-after 2, two buffers pass and the third and each one after it return TAV_FLOW_ERROR.
  // With error-after 0, the very first buffer fails.
  if (G_UNLIKELY (tc->error_after >= 0 && passed >= tc->error_after)) {
    TAV_ELEMENT_ERROR (element, STREAM, FAILED, ("Error after %d buffers as asked", tc->error_after), ("error-after is set"));
    return TAV_FLOW_ERROR;
  }
  return TAV_FLOW_OK;
}

/* ---- fakesrc ---- */

#define TAV_TYPE_FAKE_SRC (tav_fake_src_get_type ())
G_DECLARE_FINAL_TYPE (TavFakeSrc, tav_fake_src, TAV, FAKE_SRC, TavBaseSrc)

struct _TavFakeSrc {
  TavBaseSrc parent;
  // Allocated with new in instance init and deleted in finalize, so each fakesrc has its own
  // counters and settings.
  tav::TestControls *tc;
  // Zero means each buffer is created with no memory.
  guint buffer_size;
  // Nanoseconds per buffer. Zero means no timestamps, byte format, and seeks that are refused.
  guint64 buffer_duration;
  gboolean signal_handoffs;
  gint buffering_steps;
  guint64 latency;
  // Index of the next buffer to create. start resets it to 0 and do_seek sets it, and it drives
  // offsets and timestamps.
  gint64 n;
};

enum { FS_PROP_0, FS_PROP_IS_LIVE, FS_PROP_BUFFER_SIZE, FS_PROP_BUFFER_DURATION, FS_PROP_SIGNAL_HANDOFFS,
  FS_PROP_BUFFERING_STEPS, FS_PROP_LATENCY };
// Set once in class init and used by every instance.
static guint fakesrc_handoff_signal;

G_DEFINE_TYPE (TavFakeSrc, tav_fake_src, TAV_TYPE_BASE_SRC)

static TavStaticPadTemplate any_src = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);
// Shared by fakesink and identity as their sink template.
static TavStaticPadTemplate any_sink = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static void fake_src_finalize (GObject *object)
{
  // tc is deleted before chaining up, because nothing in the parent class uses it.
  delete TAV_FAKE_SRC (object)->tc;
  G_OBJECT_CLASS (tav_fake_src_parent_class)->finalize (object);
}

static void fake_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavFakeSrc *self = TAV_FAKE_SRC (object);
  // The shared test properties are tried first; the switch below handles only fakesrc's own ids.
  if (tav::test_controls_set (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case FS_PROP_IS_LIVE: tav_base_src_set_live (TAV_BASE_SRC (self), g_value_get_boolean (value)); break;
    case FS_PROP_BUFFER_SIZE: self->buffer_size = g_value_get_uint (value); break;
    case FS_PROP_BUFFER_DURATION: self->buffer_duration = g_value_get_uint64 (value); break;
    case FS_PROP_SIGNAL_HANDOFFS: self->signal_handoffs = g_value_get_boolean (value); break;
    case FS_PROP_BUFFERING_STEPS: self->buffering_steps = g_value_get_int (value); break;
    case FS_PROP_LATENCY: self->latency = g_value_get_uint64 (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void fake_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavFakeSrc *self = TAV_FAKE_SRC (object);
  if (tav::test_controls_get (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case FS_PROP_IS_LIVE: g_value_set_boolean (value, tav_base_src_is_live (TAV_BASE_SRC (self))); break;
    case FS_PROP_BUFFER_SIZE: g_value_set_uint (value, self->buffer_size); break;
    case FS_PROP_BUFFER_DURATION: g_value_set_uint64 (value, self->buffer_duration); break;
    case FS_PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
    case FS_PROP_BUFFERING_STEPS: g_value_set_int (value, self->buffering_steps); break;
    case FS_PROP_LATENCY: g_value_set_uint64 (value, self->latency); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static TavFlowReturn fake_src_create (TavBaseSrc *src, guint64, guint, TavBuffer **buf)
{
  TavFakeSrc *self = TAV_FAKE_SRC (src);
  // Runs whenever n is 0, which includes after a seek to a start below one buffer duration. It
  // posts steps+1 messages in integer percent: 4 steps give 0, 25, 50, 75 and 100, while 3 steps
  // give 0, 33, 66 and 100.
  if (G_UNLIKELY (self->n == 0 && self->buffering_steps > 0)) {
    for (gint k = 0; k <= self->buffering_steps; k++)
      tav_base_src_post_buffering (src, k * 100 / self->buffering_steps);
  }
  // The error-after check comes before allocation, so a failing call creates no buffer.
  TavFlowReturn ret = tav::test_controls_buffer (self->tc, TAV_ELEMENT (src));
  if (ret != TAV_FLOW_OK)
    return ret;
  TavBuffer *buffer;
  // The memory is zeroed so every byte of the buffer has a defined value.
  if (self->buffer_size) {
    buffer = tav_buffer_new_allocate (self->buffer_size);
    tav_buffer_memset (buffer, 0, 0, self->buffer_size);
  } else {
    buffer = tav_buffer_new ();
  }
  // pts is n times the duration: with 40 ms buffers, buffer 3 gets pts 120 ms.
  if (self->buffer_duration) {
    buffer->pts = self->n * self->buffer_duration;
    buffer->duration = self->buffer_duration;
  }
  // Offsets count buffers, not bytes, so buffer n spans offset n to n+1.
  buffer->offset = self->n;
  buffer->offset_end = self->n + 1;
  self->n++;
  // The handoff is emitted before the buffer is handed to the base source, with the source pad as
  // the second argument.
  if (self->signal_handoffs)
    g_signal_emit (self, fakesrc_handoff_signal, 0, buffer, src->srcpad);
  *buf = buffer;
  return TAV_FLOW_OK;
}

// buffer-duration is read here, so the format chosen (TIME if it is set, BYTES if not) stays fixed
// until the next start.
static gboolean fake_src_start (TavBaseSrc *src)
{
  TAV_FAKE_SRC (src)->n = 0;
  TAV_FAKE_SRC (src)->tc->seen = 0;
  tav_base_src_set_format (src, TAV_FAKE_SRC (src)->buffer_duration ? TAV_FORMAT_TIME : TAV_FORMAT_BYTES);
  return TRUE;
}

static gboolean fake_src_query (TavBaseSrc *src, TavQuery *query)
{
  TavFakeSrc *self = TAV_FAKE_SRC (src);
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_LATENCY) {
    // Reports the is-live state with the configured latency, and TAV_CLOCK_TIME_NONE as the
    // maximum.
    tav_query_set_latency (query, tav_base_src_is_live (src), self->latency, TAV_CLOCK_TIME_NONE);
    return TRUE;
  }
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_DURATION) {
    TavFormat format;
    tav_query_parse_duration (query, &format, NULL);
    gint num = -1;
    // num-buffers is read as an object property, not a fakesrc field, and -1 means no limit, so no
    // duration is answered.
    g_object_get (self, "num-buffers", &num, NULL);
    // With num-buffers 10 and 40 ms buffers, the TIME duration is 400 ms. Other formats, and
    // queries other than latency or duration, return FALSE.
    if (format == TAV_FORMAT_TIME && num >= 0 && self->buffer_duration) {
      tav_query_set_duration (query, format, (gint64) (num * self->buffer_duration));
      return TRUE;
    }
    if (format == TAV_FORMAT_BUFFERS && num >= 0) {
      tav_query_set_duration (query, format, num);
      return TRUE;
    }
  }
  return FALSE;
}

static gboolean fake_src_do_seek (TavBaseSrc *src, TavSegment *segment)
{
  TavFakeSrc *self = TAV_FAKE_SRC (src);
  // Without a buffer duration there is no time-to-index mapping, so the seek is refused.
  if (!self->buffer_duration)
    return FALSE;
  // Integer division rounds down: a start of 100 ms with 40 ms buffers gives n = 2, so the next
  // pts is 80 ms.
  self->n = segment->start / self->buffer_duration;
  return TRUE;
}

static TavStateChangeReturn fake_src_change_state (TavElement *element, TavStateChange transition)
{
  TavFakeSrc *self = TAV_FAKE_SRC (element);
  // The check comes before chaining up, so a transition chosen to fail never reaches the parent
  // class.
  if (!tav::test_controls_check_state (self->tc, element, transition))
    return TAV_STATE_CHANGE_FAILURE;
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (tav_fake_src_parent_class)->change_state (element, transition);
  // The latency message is posted after the parent's PAUSED to PLAYING change, whatever that
  // returned, and only when latency is non-zero.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_PLAYING && self->latency > 0)
    tav_element_post_message (element, tav_message_new_latency (TAV_OBJECT (element)));
  return ret;
}

static void tav_fake_src_class_init (TavFakeSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = fake_src_finalize;
  gobject_class->set_property = fake_src_set_property;
  gobject_class->get_property = fake_src_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = fake_src_change_state;
  tav_element_class_add_static_pad_template (element_class, &any_src);
  tav_element_class_set_metadata (element_class, "Fake Source", "Source", "Push empty (no data) buffers around",
      "Tavaro developers");
  TavBaseSrcClass *src_class = TAV_BASE_SRC_CLASS (klass);
  src_class->create = fake_src_create;
  src_class->start = fake_src_start;
  src_class->query = fake_src_query;
  src_class->do_seek = fake_src_do_seek;
  auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, FS_PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is this a live source", "True if the element cannot produce data in PAUSED", FALSE, flags));
  g_object_class_install_property (gobject_class, FS_PROP_BUFFER_SIZE,
      g_param_spec_uint ("buffer-size", "Buffer size", "Bytes of (zeroed) data in each buffer", 0, 64 * 1024 * 1024, 0, flags));
  g_object_class_install_property (gobject_class, FS_PROP_BUFFER_DURATION,
      g_param_spec_uint64 ("buffer-duration", "Buffer duration", "Duration of each buffer in ns (0: no timestamps)",
          0, G_MAXUINT64, 0, flags));
  g_object_class_install_property (gobject_class, FS_PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Send a signal before pushing the buffer", FALSE, flags));
  g_object_class_install_property (gobject_class, FS_PROP_BUFFERING_STEPS,
      g_param_spec_int ("buffering-steps", "Buffering steps", "Post buffering messages 0..100 % in this many steps first",
          0, 100, 0, flags));
  g_object_class_install_property (gobject_class, FS_PROP_LATENCY,
      g_param_spec_uint64 ("latency", "Latency", "Latency reported by the source in ns", 0, G_MAXUINT64, 0, flags));
  tav::test_controls_install (gobject_class);
  // The signal carries the buffer and the source pad. STATIC_SCOPE marks the buffer argument as
  // valid only for the length of the emission.
  fakesrc_handoff_signal = g_signal_new ("handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
      G_TYPE_NONE, 2, TAV_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, TAV_TYPE_PAD);
}

static void tav_fake_src_init (TavFakeSrc *self)
{
  self->tc = new tav::TestControls ();
}

/* ---- fakesink ---- */

#define TAV_TYPE_FAKE_SINK (tav_fake_sink_get_type ())
G_DECLARE_FINAL_TYPE (TavFakeSink, tav_fake_sink, TAV, FAKE_SINK, TavBaseSink)

struct _TavFakeSink {
  TavBaseSink parent;
  tav::TestControls *tc;
  gboolean signal_handoffs;
  // -1 means unlimited. It is set in instance init, because a zeroed field would make the first
  // render return EOS.
  gint num_buffers;
  // Counts buffers that passed the test controls in render. start resets it.
  gint64 rendered;
};

enum { FK_PROP_0, FK_PROP_SIGNAL_HANDOFFS, FK_PROP_NUM_BUFFERS };
enum { FK_SIGNAL_HANDOFF, FK_SIGNAL_PREROLL_HANDOFF, FK_N_SIGNALS };
static guint fakesink_signals[FK_N_SIGNALS];

G_DEFINE_TYPE (TavFakeSink, tav_fake_sink, TAV_TYPE_BASE_SINK)

static void fake_sink_finalize (GObject *object)
{
  delete TAV_FAKE_SINK (object)->tc;
  G_OBJECT_CLASS (tav_fake_sink_parent_class)->finalize (object);
}

static void fake_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavFakeSink *self = TAV_FAKE_SINK (object);
  if (tav::test_controls_set (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case FK_PROP_SIGNAL_HANDOFFS: self->signal_handoffs = g_value_get_boolean (value); break;
    case FK_PROP_NUM_BUFFERS: self->num_buffers = g_value_get_int (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void fake_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavFakeSink *self = TAV_FAKE_SINK (object);
  if (tav::test_controls_get (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case FK_PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
    case FK_PROP_NUM_BUFFERS: g_value_set_int (value, self->num_buffers); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static TavFlowReturn fake_sink_render (TavBaseSink *sink, TavBuffer *buffer)
{
  TavFakeSink *self = TAV_FAKE_SINK (sink);
  // The limit is checked before the test controls, so buffers refused with EOS do not advance the
  // error and warning counter. With num-buffers 3, three buffers render and the fourth returns
  // EOS.
  if (self->num_buffers >= 0 && self->rendered >= self->num_buffers)
    return TAV_FLOW_EOS;
  TavFlowReturn ret = tav::test_controls_buffer (self->tc, TAV_ELEMENT (sink));
  if (ret != TAV_FLOW_OK)
    return ret;
  // Incremented only after the test controls pass, so a buffer failed by error-after does not
  // count toward num-buffers.
  self->rendered++;
  if (self->signal_handoffs)
    g_signal_emit (self, fakesink_signals[FK_SIGNAL_HANDOFF], 0, buffer, sink->sinkpad);
  return TAV_FLOW_OK;
}

// Preroll emits its own signal and applies no test controls or counting. Only render does that.
static TavFlowReturn fake_sink_preroll (TavBaseSink *sink, TavBuffer *buffer)
{
  TavFakeSink *self = TAV_FAKE_SINK (sink);
  if (self->signal_handoffs)
    g_signal_emit (self, fakesink_signals[FK_SIGNAL_PREROLL_HANDOFF], 0, buffer, sink->sinkpad);
  return TAV_FLOW_OK;
}

static gboolean fake_sink_start (TavBaseSink *sink)
{
  // Both counters restart on each start, so a restarted sink applies num-buffers, error-after and
  // warning-after from zero again.
  TAV_FAKE_SINK (sink)->rendered = 0;
  TAV_FAKE_SINK (sink)->tc->seen = 0;
  return TRUE;
}

static TavStateChangeReturn fake_sink_change_state (TavElement *element, TavStateChange transition)
{
  if (!tav::test_controls_check_state (TAV_FAKE_SINK (element)->tc, element, transition))
    return TAV_STATE_CHANGE_FAILURE;
  return TAV_ELEMENT_CLASS (tav_fake_sink_parent_class)->change_state (element, transition);
}

static void tav_fake_sink_class_init (TavFakeSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = fake_sink_finalize;
  gobject_class->set_property = fake_sink_set_property;
  gobject_class->get_property = fake_sink_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = fake_sink_change_state;
  tav_element_class_add_static_pad_template (element_class, &any_sink);
  tav_element_class_set_metadata (element_class, "Fake Sink", "Sink", "Black hole for data", "Tavaro developers");
  TavBaseSinkClass *sink_class = TAV_BASE_SINK_CLASS (klass);
  sink_class->render = fake_sink_render;
  sink_class->preroll = fake_sink_preroll;
  sink_class->start = fake_sink_start;
  auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, FK_PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Send a signal before unreffing the buffer", FALSE, flags));
  g_object_class_install_property (gobject_class, FK_PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "num-buffers", "Number of buffers to accept going EOS (-1 = unlimited)", -1, G_MAXINT, -1, flags));
  tav::test_controls_install (gobject_class);
  fakesink_signals[FK_SIGNAL_HANDOFF] = g_signal_new ("handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
      NULL, NULL, NULL, G_TYPE_NONE, 2, TAV_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, TAV_TYPE_PAD);
  fakesink_signals[FK_SIGNAL_PREROLL_HANDOFF] = g_signal_new ("preroll-handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
      NULL, NULL, NULL, G_TYPE_NONE, 2, TAV_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, TAV_TYPE_PAD);
}

static void tav_fake_sink_init (TavFakeSink *self)
{
  self->tc = new tav::TestControls ();
  self->num_buffers = -1;
  // Sync is turned off on the base sink by default for every fakesink instance.
  tav_base_sink_set_sync (TAV_BASE_SINK (self), FALSE);
}

/* ---- identity ---- */

#define TAV_TYPE_IDENTITY (tav_identity_get_type ())
G_DECLARE_FINAL_TYPE (TavIdentity, tav_identity, TAV, IDENTITY, TavElement)

struct _TavIdentity {
  TavElement parent;
  // Both pads are created and added in instance init. Buffers enter through the sink pad's chain
  // function and leave through the source pad.
  TavPad *sinkpad, *srcpad;
  tav::TestControls *tc;
  // Microseconds passed to g_usleep for every buffer in the chain function.
  guint sleep_time;
  gboolean signal_handoffs;
};

enum { ID_PROP_0, ID_PROP_SLEEP_TIME, ID_PROP_SIGNAL_HANDOFFS };
static guint identity_handoff_signal;

G_DEFINE_TYPE (TavIdentity, tav_identity, TAV_TYPE_ELEMENT)

static void identity_finalize (GObject *object)
{
  delete TAV_IDENTITY (object)->tc;
  G_OBJECT_CLASS (tav_identity_parent_class)->finalize (object);
}

static void identity_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavIdentity *self = TAV_IDENTITY (object);
  if (tav::test_controls_set (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case ID_PROP_SLEEP_TIME: self->sleep_time = g_value_get_uint (value); break;
    case ID_PROP_SIGNAL_HANDOFFS: self->signal_handoffs = g_value_get_boolean (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void identity_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavIdentity *self = TAV_IDENTITY (object);
  if (tav::test_controls_get (self->tc, prop_id, value))
    return;
  switch (prop_id) {
    case ID_PROP_SLEEP_TIME: g_value_set_uint (value, self->sleep_time); break;
    case ID_PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static TavFlowReturn identity_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  TavIdentity *self = (TavIdentity *) parent;
  TavFlowReturn ret = tav::test_controls_buffer (self->tc, TAV_ELEMENT (self));
  // A buffer that fails the test controls is not pushed, so it is unreffed here before the error
  // is returned upstream.
  if (G_UNLIKELY (ret != TAV_FLOW_OK)) {
    tav_buffer_unref (buffer);
    return ret;
  }
  // The sleep happens on the thread that called the chain function, before the handoff and the
  // push.
  if (G_UNLIKELY (self->sleep_time))
    g_usleep (self->sleep_time);
  if (G_UNLIKELY (self->signal_handoffs))
    g_signal_emit (self, identity_handoff_signal, 0, buffer);
  // The push result, including any downstream error or EOS, is returned upstream unchanged.
  return tav_pad_push (self->srcpad, buffer);
}

static TavStateChangeReturn identity_change_state (TavElement *element, TavStateChange transition)
{
  TavIdentity *self = TAV_IDENTITY (element);
  if (!tav::test_controls_check_state (self->tc, element, transition))
    return TAV_STATE_CHANGE_FAILURE;
  // identity has no start method, so the test counter is reset on READY to PAUSED, before chaining
  // up.
  if (transition == TAV_STATE_CHANGE_READY_TO_PAUSED)
    self->tc->seen = 0;
  return TAV_ELEMENT_CLASS (tav_identity_parent_class)->change_state (element, transition);
}

static void tav_identity_class_init (TavIdentityClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = identity_finalize;
  gobject_class->set_property = identity_set_property;
  gobject_class->get_property = identity_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = identity_change_state;
  tav_element_class_add_static_pad_template (element_class, &any_sink);
  tav_element_class_add_static_pad_template (element_class, &any_src);
  tav_element_class_set_metadata (element_class, "Identity", "Generic", "Pass data without modification", "Tavaro developers");
  auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, ID_PROP_SLEEP_TIME,
      g_param_spec_uint ("sleep-time", "Sleep time", "Microseconds to sleep between processing", 0, G_MAXUINT, 0, flags));
  g_object_class_install_property (gobject_class, ID_PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Send a signal before pushing the buffer", FALSE, flags));
  tav::test_controls_install (gobject_class);
  identity_handoff_signal = g_signal_new ("handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
      G_TYPE_NONE, 1, TAV_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE);
}

static void tav_identity_init (TavIdentity *self)
{
  self->tc = new tav::TestControls ();
  // The pad names match the template names "sink" and "src", which the linking code can look up by
  // name.
  self->sinkpad = tav_pad_new_from_static_template (&any_sink, "sink");
  self->srcpad = tav_pad_new_from_static_template (&any_src, "src");
  tav_pad_set_chain_function (self->sinkpad, identity_chain);
  TAV_OBJECT_FLAG_SET (self->sinkpad, TAV_PAD_FLAG_PROXY_CAPS);
  TAV_OBJECT_FLAG_SET (self->srcpad, TAV_PAD_FLAG_PROXY_CAPS);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

// Each returns the registered GType and registers it on first use through the G_DEFINE_TYPE
// getter.
GType tav_fake_src_type (void) { return TAV_TYPE_FAKE_SRC; }
GType tav_fake_sink_type (void) { return TAV_TYPE_FAKE_SINK; }
GType tav_identity_type (void) { return TAV_TYPE_IDENTITY; }
