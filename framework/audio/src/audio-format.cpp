// Raw audio sample formats.
#include <tav/audio/audio-format.h>

#include <cstring>

namespace {

// One row per known format: name is the caps string, value_name the GEnumValue name, and
// sample_size the bytes of one sample of one channel.
struct FormatInfo {
  TavAudioFormat format;
  const gchar *name;
  const gchar *value_name;
  guint sample_size;
};

// TAV_AUDIO_FORMAT_UNKNOWN has no row, so every lookup below misses it; the enum type's value
// array is sized from this table and grows with it.
const FormatInfo formats[] = {
  { TAV_AUDIO_FORMAT_S8, "S8", "TAV_AUDIO_FORMAT_S8", 1 },
  { TAV_AUDIO_FORMAT_U8, "U8", "TAV_AUDIO_FORMAT_U8", 1 },
  { TAV_AUDIO_FORMAT_S16LE, "S16LE", "TAV_AUDIO_FORMAT_S16LE", 2 },
  { TAV_AUDIO_FORMAT_S16BE, "S16BE", "TAV_AUDIO_FORMAT_S16BE", 2 },
  { TAV_AUDIO_FORMAT_U16LE, "U16LE", "TAV_AUDIO_FORMAT_U16LE", 2 },
  { TAV_AUDIO_FORMAT_S24LE, "S24LE", "TAV_AUDIO_FORMAT_S24LE", 3 },
  { TAV_AUDIO_FORMAT_S32LE, "S32LE", "TAV_AUDIO_FORMAT_S32LE", 4 },
  { TAV_AUDIO_FORMAT_F32LE, "F32LE", "TAV_AUDIO_FORMAT_F32LE", 4 },
  { TAV_AUDIO_FORMAT_F64LE, "F64LE", "TAV_AUDIO_FORMAT_F64LE", 8 },
};

// Linear scan that returns nullptr for UNKNOWN or any value without a row, which to_string and
// get_sample_size turn into NULL and 0.
const FormatInfo *find (TavAudioFormat format)
{
  for (const FormatInfo &f : formats)
    if (f.format == format)
      return &f;
  return nullptr;
}

} // namespace

GType tav_audio_format_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    // One slot for UNKNOWN, one per table row, and a zeroed terminator that g_enum_register_static
    // needs; static because the registered type keeps pointing at it.
    static GEnumValue values[G_N_ELEMENTS (formats) + 2];
    values[0] = { TAV_AUDIO_FORMAT_UNKNOWN, "TAV_AUDIO_FORMAT_UNKNOWN", "UNKNOWN" };
    for (gsize i = 0; i < G_N_ELEMENTS (formats); i++)
      values[i + 1] = { formats[i].format, formats[i].value_name, formats[i].name };
    values[G_N_ELEMENTS (formats) + 1] = { 0, NULL, NULL };
    g_once_init_leave (&id, g_enum_register_static ("TavAudioFormat", values));
  }
  return id;
}

TavAudioFormat tav_audio_format_from_string (const gchar *format)
{
  g_return_val_if_fail (format != NULL, TAV_AUDIO_FORMAT_UNKNOWN);
  // Exact, case-sensitive match, so "s16le" or "UNKNOWN" both give TAV_AUDIO_FORMAT_UNKNOWN.
  for (const FormatInfo &f : formats)
    if (strcmp (f.name, format) == 0)
      return f.format;
  return TAV_AUDIO_FORMAT_UNKNOWN;
}

const gchar *tav_audio_format_to_string (TavAudioFormat format)
{
  const FormatInfo *f = find (format);
  return f ? f->name : NULL;
}

guint tav_audio_format_get_sample_size (TavAudioFormat format)
{
  const FormatInfo *f = find (format);
  return f ? f->sample_size : 0;
}
