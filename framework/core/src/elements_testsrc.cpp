// The test sources: videotestsrc (patterns) and audiotestsrc (waveforms).
#include "priv.h"

#include <cmath>

/* ---- videotestsrc ---- */

typedef enum { PAT_SMPTE, PAT_SNOW, PAT_BLACK, PAT_WHITE, PAT_RED, PAT_GREEN, PAT_BLUE, PAT_CHECKERS } VideoPattern;

// Registers the pattern enum with GObject on the first call. g_once_init_enter/leave make
// concurrent first calls register it only once, and every later call returns the cached id. The
// nicks ("smpte", "snow", ...) are the names the "pattern" property accepts.
static GType video_pattern_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { PAT_SMPTE, "SMPTE 100% color bars", "smpte" }, { PAT_SNOW, "Random (television snow)", "snow" },
    { PAT_BLACK, "100% Black", "black" }, { PAT_WHITE, "100% White", "white" }, { PAT_RED, "Red", "red" },
    { PAT_GREEN, "Green", "green" }, { PAT_BLUE, "Blue", "blue" }, { PAT_CHECKERS, "Checkers 8px", "checkers" },
    { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavVideoTestSrcPattern", values));
  return id;
}

#define TAV_TYPE_VIDEO_TEST_SRC (tav_video_test_src_get_type ())
G_DECLARE_FINAL_TYPE (TavVideoTestSrc, tav_video_test_src, TAV, VIDEO_TEST_SRC, TavBaseSrc)

struct _TavVideoTestSrc {
  TavBaseSrc parent;
  // Read for every frame in vt_create, so a change made through the property shows on the next
  // buffer.
  VideoPattern pattern;
  // Filled by vt_set_caps; bpp is 1 for GRAY8 and 4 for RGBA. Width stays 0 in the zeroed instance
  // until caps are set, and vt_create treats that as not negotiated.
  gint width, height, fps_n, fps_d, bpp;
  // Index of the next frame to produce; it gives the buffer offset and, scaled by the frame rate,
  // its timestamp. It is reset by vt_start and moved by vt_do_seek.
  gint64 n;
};

enum { VT_PROP_0, VT_PROP_PATTERN, VT_PROP_IS_LIVE };

// The pad offers RGBA or GRAY8, any size from 1 to 16384 on each side, and 1 to 1000 frames per
// second; vt_fixate narrows this to one choice.
static TavStaticPadTemplate video_src = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS,
    TAV_STATIC_CAPS ("video/x-raw, format=(string){ RGBA, GRAY8 }, width=(int)[ 1, 16384 ], height=(int)[ 1, 16384 ], "
                     "framerate=(fraction)[ 1/1, 1000/1 ]"));

G_DEFINE_TYPE (TavVideoTestSrc, tav_video_test_src, TAV_TYPE_BASE_SRC)

static void vt_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavVideoTestSrc *self = TAV_VIDEO_TEST_SRC (object);
  switch (prop_id) {
    case VT_PROP_PATTERN: self->pattern = (VideoPattern) g_value_get_enum (value); break;
    // Liveness is kept in the base class, not in this struct, so the getter also asks the base
    // class.
    case VT_PROP_IS_LIVE: tav_base_src_set_live (TAV_BASE_SRC (self), g_value_get_boolean (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void vt_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavVideoTestSrc *self = TAV_VIDEO_TEST_SRC (object);
  switch (prop_id) {
    case VT_PROP_PATTERN: g_value_set_enum (value, self->pattern); break;
    case VT_PROP_IS_LIVE: g_value_set_boolean (value, tav_base_src_is_live (TAV_BASE_SRC (self))); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Picks a single caps structure when the peer leaves choices open. Extra structures after the
// first are dropped, then width, height and framerate are pulled toward 320x240 at 30/1 within
// whatever ranges remain, and tav_caps_fixate settles any other field such as format. For example,
// a peer allowing width [640, 1920] gets 640, the value nearest to 320.
static TavCaps *vt_fixate (TavBaseSrc *, TavCaps *caps)
{
  // Caps may be shared, so a writable copy is made before any structure is removed or fixated.
  caps = tav_caps_make_writable (caps);
  while (tav_caps_get_size (caps) > 1)
    tav_caps_remove_structure (caps, 1);
  TavStructure *s = tav_caps_get_structure (caps, 0);
  tav_structure_fixate_field_nearest_int (s, "width", 320);
  tav_structure_fixate_field_nearest_int (s, "height", 240);
  tav_structure_fixate_field_nearest_fraction (s, "framerate", 30, 1);
  return tav_caps_fixate (caps);
}

static gboolean vt_set_caps (TavBaseSrc *src, TavCaps *caps)
{
  TavVideoTestSrc *self = TAV_VIDEO_TEST_SRC (src);
  TavStructure *s = tav_caps_get_structure (caps, 0);
  const gchar *format = tav_structure_get_string (s, "format");
  // Rejects caps that lack width, height, framerate or format, or that have a non-positive
  // framerate numerator, since vt_create and vt_do_seek divide by fps_n.
  if (!tav_structure_get_int (s, "width", &self->width) || !tav_structure_get_int (s, "height", &self->height) ||
      !tav_structure_get_fraction (s, "framerate", &self->fps_n, &self->fps_d) || !format || self->fps_n <= 0)
    return FALSE;
  // Any format other than GRAY8 is handled as the 4-byte RGBA layout, the only other format the
  // pad template allows.
  self->bpp = strcmp (format, "GRAY8") == 0 ? 1 : 4;
  return TRUE;
}

static gboolean vt_start (TavBaseSrc *src)
{
  // Restarting counts frames from zero, so the first buffer after start has timestamp 0. Time
  // format makes segment positions nanoseconds, which vt_do_seek relies on.
  TAV_VIDEO_TEST_SRC (src)->n = 0;
  tav_base_src_set_format (src, TAV_FORMAT_TIME);
  return TRUE;
}

// Writes one pixel at p in the negotiated layout. For GRAY8 the colour is reduced to luma with
// integer weights 77/150/29, which sum to 256, so the shift by 8 divides by 256; pure red gives
// 255*77>>8 = 76. In RGBA, alpha is always opaque.
static void put_pixel (guint8 *p, int bpp, guint8 r, guint8 g, guint8 b)
{
  if (bpp == 1) {
    p[0] = (guint8) ((r * 77 + g * 150 + b * 29) >> 8);
  } else {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
}

// Builds a whole frame on every call into a freshly allocated buffer, ignoring the offset and
// length arguments, and stamps it from the frame counter n.
static TavFlowReturn vt_create (TavBaseSrc *src, guint64, guint, TavBuffer **buf)
{
  TavVideoTestSrc *self = TAV_VIDEO_TEST_SRC (src);
  if (self->width == 0)
    return TAV_FLOW_NOT_NEGOTIATED;
  // Rows are packed with no padding: 320x240 RGBA is 320*240*4 = 307200 bytes.
  gsize size = (gsize) self->width * self->height * self->bpp;
  TavBuffer *buffer = tav_buffer_new_allocate (size);
  TavMapInfo map;
  tav_buffer_map (buffer, &map, TAV_MAP_WRITE);
  // The seven bar colours from left to right: white, yellow, cyan, green, magenta, red, blue.
  static const guint8 bars[7][3] = { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
    { 255, 0, 255 }, { 255, 0, 0 }, { 0, 0, 255 } };
  for (int y = 0; y < self->height; y++) {
    guint8 *row = map.data + (gsize) y * self->width * self->bpp;
    for (int x = 0; x < self->width; x++) {
      guint8 *px = row + x * self->bpp;
      switch (self->pattern) {
        // x*7/width maps each column to a bar index 0..6. With width 320, column 45 is bar 0 and
        // column 46 is bar 1 (46*7 = 322). The index never reaches 7 because x < width.
        case PAT_SMPTE: { const guint8 *c = bars[x * 7 / self->width]; put_pixel (px, self->bpp, c[0], c[1], c[2]); break; }
        // A new random grey level is drawn for every pixel, so every frame differs.
        case PAT_SNOW: { guint8 v = (guint8) g_random_int (); put_pixel (px, self->bpp, v, v, v); break; }
        case PAT_BLACK: put_pixel (px, self->bpp, 0, 0, 0); break;
        case PAT_WHITE: put_pixel (px, self->bpp, 255, 255, 255); break;
        case PAT_RED: put_pixel (px, self->bpp, 255, 0, 0); break;
        case PAT_GREEN: put_pixel (px, self->bpp, 0, 255, 0); break;
        case PAT_BLUE: put_pixel (px, self->bpp, 0, 0, 255); break;
        // Squares 8 pixels wide alternate; an even sum of block coordinates gives black, so the
        // top-left square is black.
        case PAT_CHECKERS: { guint8 v = ((x / 8) + (y / 8)) % 2 ? 255 : 0; put_pixel (px, self->bpp, v, v, v); break; }
      }
    }
  }
  tav_buffer_unmap (buffer, &map);
  // Timestamps come from the frame index, not from added-up durations, so they never drift. At
  // 30/1, frame 3 has pts 3*1s/30 = 100 ms. Duration is the gap to the next frame's pts, so
  // buffers tile time exactly even at rates like 30000/1001.
  buffer->pts = tav_util_uint64_scale (self->n, (guint64) self->fps_d * TAV_SECOND, self->fps_n);
  buffer->duration = tav_util_uint64_scale (self->n + 1, (guint64) self->fps_d * TAV_SECOND, self->fps_n) - buffer->pts;
  // Offsets count frames, so offset_end - offset is always 1.
  buffer->offset = self->n;
  buffer->offset_end = self->n + 1;
  self->n++;
  *buf = buffer;
  return TAV_FLOW_OK;
}

// Turns the segment start time into a frame index; at 25/1 a start of 1.0 s gives frame 25. Before
// caps are set fps_n is still 0, so the seek fails.
static gboolean vt_do_seek (TavBaseSrc *src, TavSegment *segment)
{
  TavVideoTestSrc *self = TAV_VIDEO_TEST_SRC (src);
  if (self->fps_n <= 0)
    return FALSE;
  self->n = (gint64) tav_util_uint64_scale (segment->start, self->fps_n, (guint64) self->fps_d * TAV_SECOND);
  return TRUE;
}

// Wires up property access, the pad template, element metadata and the base-source virtual
// methods. vt_create depends on vt_set_caps having filled width, bpp and the framerate, and
// reports NOT_NEGOTIATED otherwise.
static void tav_video_test_src_class_init (TavVideoTestSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = vt_set_property;
  gobject_class->get_property = vt_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &video_src);
  tav_element_class_set_metadata (element_class, "Video test source", "Source/Video", "Creates a test video stream",
      "Tavaro developers");
  TavBaseSrcClass *src_class = TAV_BASE_SRC_CLASS (klass);
  src_class->fixate = vt_fixate;
  src_class->do_seek = vt_do_seek;
  src_class->set_caps = vt_set_caps;
  src_class->start = vt_start;
  src_class->create = vt_create;
  auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, VT_PROP_PATTERN,
      g_param_spec_enum ("pattern", "Pattern", "Type of test pattern to generate", video_pattern_get_type (), PAT_SMPTE, flags));
  g_object_class_install_property (gobject_class, VT_PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is Live", "Whether to act as a live source", FALSE, flags));
}

// Left empty: the zeroed instance already holds PAT_SMPTE and width 0, which vt_create treats as
// not yet negotiated.
static void tav_video_test_src_init (TavVideoTestSrc *) {}

/* ---- audiotestsrc ---- */

typedef enum { WAVE_SINE, WAVE_SQUARE, WAVE_SAW, WAVE_TRIANGLE, WAVE_SILENCE, WAVE_WHITE_NOISE } AudioWave;

// Registered once, the same way as the video pattern enum; nicks such as "white-noise" are the
// names the "wave" property takes.
static GType audio_wave_get_type (void)
{
  static gsize id = 0;
  static const GEnumValue values[] = {
    { WAVE_SINE, "Sine", "sine" }, { WAVE_SQUARE, "Square", "square" }, { WAVE_SAW, "Saw", "saw" },
    { WAVE_TRIANGLE, "Triangle", "triangle" }, { WAVE_SILENCE, "Silence", "silence" },
    { WAVE_WHITE_NOISE, "White uniform noise", "white-noise" }, { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_enum_register_static ("TavAudioTestSrcWave", values));
  return id;
}

#define TAV_TYPE_AUDIO_TEST_SRC (tav_audio_test_src_get_type ())
G_DECLARE_FINAL_TYPE (TavAudioTestSrc, tav_audio_test_src, TAV, AUDIO_TEST_SRC, TavBaseSrc)

struct _TavAudioTestSrc {
  TavBaseSrc parent;
  AudioWave wave;
  // freq is in Hz and volume is a linear gain from 0 to 1; both are read again for every buffer.
  gdouble freq, volume;
  // Sample frames per buffer; each buffer holds this many frames times the channel count of 16-bit
  // values.
  gint samples_per_buffer;
  // Set by at_set_caps; a rate of 0 means caps are not negotiated yet.
  gint rate, channels;
  // Running count of sample frames produced, used for offsets and timestamps; reset by at_start
  // and moved by at_do_seek.
  guint64 sample;
  // Oscillator phase in radians, carried across buffers so the wave continues with no jump at
  // buffer edges; a seek does not reset it.
  gdouble phase;
};

enum { AT_PROP_0, AT_PROP_WAVE, AT_PROP_FREQ, AT_PROP_VOLUME, AT_PROP_SPB, AT_PROP_IS_LIVE };

// Only interleaved signed 16-bit little-endian mono or stereo is offered, which is exactly what
// at_create writes.
static TavStaticPadTemplate audio_src = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS,
    TAV_STATIC_CAPS ("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)[ 1, 2147483647 ], "
                     "channels=(int)[ 1, 2 ]"));

G_DEFINE_TYPE (TavAudioTestSrc, tav_audio_test_src, TAV_TYPE_BASE_SRC)

static void at_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavAudioTestSrc *self = TAV_AUDIO_TEST_SRC (object);
  switch (prop_id) {
    case AT_PROP_WAVE: self->wave = (AudioWave) g_value_get_enum (value); break;
    case AT_PROP_FREQ: self->freq = g_value_get_double (value); break;
    case AT_PROP_VOLUME: self->volume = g_value_get_double (value); break;
    // The param spec keeps this at 1 or more.
    case AT_PROP_SPB: self->samples_per_buffer = g_value_get_int (value); break;
    case AT_PROP_IS_LIVE: tav_base_src_set_live (TAV_BASE_SRC (self), g_value_get_boolean (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void at_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavAudioTestSrc *self = TAV_AUDIO_TEST_SRC (object);
  switch (prop_id) {
    case AT_PROP_WAVE: g_value_set_enum (value, self->wave); break;
    case AT_PROP_FREQ: g_value_set_double (value, self->freq); break;
    case AT_PROP_VOLUME: g_value_set_double (value, self->volume); break;
    case AT_PROP_SPB: g_value_set_int (value, self->samples_per_buffer); break;
    case AT_PROP_IS_LIVE: g_value_set_boolean (value, tav_base_src_is_live (TAV_BASE_SRC (self))); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

// Works like vt_fixate: only the first structure is kept, then rate is pulled toward 44100 Hz and
// channels toward mono within the allowed ranges.
static TavCaps *at_fixate (TavBaseSrc *, TavCaps *caps)
{
  caps = tav_caps_make_writable (caps);
  while (tav_caps_get_size (caps) > 1)
    tav_caps_remove_structure (caps, 1);
  TavStructure *s = tav_caps_get_structure (caps, 0);
  tav_structure_fixate_field_nearest_int (s, "rate", 44100);
  tav_structure_fixate_field_nearest_int (s, "channels", 1);
  return tav_caps_fixate (caps);
}

static gboolean at_set_caps (TavBaseSrc *src, TavCaps *caps)
{
  TavAudioTestSrc *self = TAV_AUDIO_TEST_SRC (src);
  TavStructure *s = tav_caps_get_structure (caps, 0);
  // Both fields must be present and positive, since rate is a divisor in at_create and at_do_seek.
  return tav_structure_get_int (s, "rate", &self->rate) && tav_structure_get_int (s, "channels", &self->channels) &&
      self->rate > 0 && self->channels > 0;
}

static gboolean at_start (TavBaseSrc *src)
{
  // Resets both the sample clock and the oscillator, so a restarted stream begins at time 0 and
  // phase 0.
  TAV_AUDIO_TEST_SRC (src)->sample = 0;
  TAV_AUDIO_TEST_SRC (src)->phase = 0;
  tav_base_src_set_format (src, TAV_FORMAT_TIME);
  return TRUE;
}

// Fills one buffer of samples_per_buffer frames. One value is computed per frame and copied to
// every channel, and the buffer is then stamped from the running sample count.
static TavFlowReturn at_create (TavBaseSrc *src, guint64, guint, TavBuffer **buf)
{
  TavAudioTestSrc *self = TAV_AUDIO_TEST_SRC (src);
  if (self->rate == 0)
    return TAV_FLOW_NOT_NEGOTIATED;
  gint n = self->samples_per_buffer;
  // Two bytes per S16 sample: 1024 stereo frames need 1024*2*2 = 4096 bytes.
  TavBuffer *buffer = tav_buffer_new_allocate ((gsize) n * self->channels * 2);
  TavMapInfo map;
  tav_buffer_map (buffer, &map, TAV_MAP_WRITE);
  auto *out = (gint16 *) map.data;
  // Phase advance per sample in radians: 440 Hz at 44100 Hz is about 0.0627, so one cycle takes
  // about 100 samples.
  gdouble step = 2 * G_PI * self->freq / self->rate;
  for (gint i = 0; i < n; i++) {
    gdouble v;
    // Folding into [0, 2π) lets each waveform be written for a single period, while the stored
    // phase keeps growing.
    gdouble ph = fmod (self->phase, 2 * G_PI);
    switch (self->wave) {
      case WAVE_SINE: v = sin (ph); break;
      // Square is +1 for the first half period and -1 for the second; saw rises from -1 at phase 0
      // toward +1; triangle climbs from -1 to +1 over the first half and falls back over the
      // second, so phase π/2 gives 0.
      case WAVE_SQUARE: v = ph < G_PI ? 1.0 : -1.0; break;
      case WAVE_SAW: v = ph / G_PI - 1.0; break;
      case WAVE_TRIANGLE: v = ph < G_PI ? 2 * ph / G_PI - 1 : 3 - 2 * ph / G_PI; break;
      case WAVE_WHITE_NOISE: v = g_random_double_range (-1, 1); break;
      // Silence, and any value outside the enum, produces zero.
      default: v = 0; break;
    }
    self->phase += step;
    // Scales to the full 16-bit range and clamps before the cast, so values outside [-1, 1]
    // saturate instead of wrapping. With volume 0.8, a sine peak is 26213.
    auto sample = (gint16) CLAMP (v * self->volume * 32767.0, -32768.0, 32767.0);
    for (gint c = 0; c < self->channels; c++)
      out[i * self->channels + c] = GINT16_TO_LE (sample);
  }
  tav_buffer_unmap (buffer, &map);
  // As for video, times come from the absolute sample count. At 44100 Hz the second 1024-sample
  // buffer starts at 1024/44100 s ≈ 23.2 ms. Duration is the gap to the next buffer's start, so no
  // rounding builds up.
  buffer->pts = tav_util_uint64_scale (self->sample, TAV_SECOND, self->rate);
  buffer->duration = tav_util_uint64_scale (self->sample + n, TAV_SECOND, self->rate) - buffer->pts;
  // Offsets are in sample frames, not bytes.
  buffer->offset = self->sample;
  buffer->offset_end = self->sample + n;
  self->sample += n;
  *buf = buffer;
  return TAV_FLOW_OK;
}

static gboolean at_do_seek (TavBaseSrc *src, TavSegment *segment)
{
  TavAudioTestSrc *self = TAV_AUDIO_TEST_SRC (src);
  if (self->rate <= 0)
    return FALSE;
  // Turns the segment start in nanoseconds into a sample index; at 48000 Hz a start of 0.5 s gives
  // sample 24000.
  self->sample = tav_util_uint64_scale (segment->start, self->rate, TAV_SECOND);
  return TRUE;
}

// Same wiring as the video source; the property ranges here bound freq to 0–20000 Hz, volume to
// 0–1 and samples per buffer to at least 1.
static void tav_audio_test_src_class_init (TavAudioTestSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = at_set_property;
  gobject_class->get_property = at_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &audio_src);
  tav_element_class_set_metadata (element_class, "Audio test source", "Source/Audio", "Creates audio test signals of given frequency and volume",
      "Tavaro developers");
  TavBaseSrcClass *src_class = TAV_BASE_SRC_CLASS (klass);
  src_class->fixate = at_fixate;
  src_class->do_seek = at_do_seek;
  src_class->set_caps = at_set_caps;
  src_class->start = at_start;
  src_class->create = at_create;
  auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, AT_PROP_WAVE,
      g_param_spec_enum ("wave", "Waveform", "Oscillator waveform", audio_wave_get_type (), WAVE_SINE, flags));
  g_object_class_install_property (gobject_class, AT_PROP_FREQ,
      g_param_spec_double ("freq", "Frequency", "Frequency of test signal", 0.0, 20000.0, 440.0, flags));
  g_object_class_install_property (gobject_class, AT_PROP_VOLUME,
      g_param_spec_double ("volume", "Volume", "Volume of test signal", 0.0, 1.0, 0.8, flags));
  g_object_class_install_property (gobject_class, AT_PROP_SPB,
      g_param_spec_int ("samplesperbuffer", "Samples per buffer", "Number of samples in each outgoing buffer", 1, G_MAXINT, 1024, flags));
  g_object_class_install_property (gobject_class, AT_PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is Live", "Whether to act as a live source", FALSE, flags));
}

// Sets the fields to the param spec defaults, since the struct is not filled from them for these
// properties; wave stays 0, which is WAVE_SINE.
static void tav_audio_test_src_init (TavAudioTestSrc *self)
{
  self->freq = 440.0;
  self->volume = 0.8;
  self->samples_per_buffer = 1024;
}

// Exported accessors for the two type ids; the first call registers the type.
GType tav_video_test_src_type (void) { return TAV_TYPE_VIDEO_TEST_SRC; }
GType tav_audio_test_src_type (void) { return TAV_TYPE_AUDIO_TEST_SRC; }
