/* Raw audio sample formats: their names in caps ("format=S16LE") and sizes. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

typedef enum {
  TAV_AUDIO_FORMAT_UNKNOWN = 0,
  TAV_AUDIO_FORMAT_S8,
  TAV_AUDIO_FORMAT_U8,
  TAV_AUDIO_FORMAT_S16LE,
  TAV_AUDIO_FORMAT_S16BE,
  TAV_AUDIO_FORMAT_U16LE,
  TAV_AUDIO_FORMAT_S24LE,
  TAV_AUDIO_FORMAT_S32LE,
  TAV_AUDIO_FORMAT_F32LE,
  TAV_AUDIO_FORMAT_F64LE
} TavAudioFormat;

/* How channels share a buffer: sample by sample, or one block per channel. */
typedef enum {
  TAV_AUDIO_LAYOUT_INTERLEAVED = 0,
  TAV_AUDIO_LAYOUT_NON_INTERLEAVED = 1
} TavAudioLayout;

#define TAV_TYPE_AUDIO_FORMAT (tav_audio_format_get_type ())
TAV_API GType tav_audio_format_get_type (void);

TAV_API TavAudioFormat tav_audio_format_from_string (const gchar *format);
/* The name used in caps, or NULL for TAV_AUDIO_FORMAT_UNKNOWN. */
TAV_API const gchar *tav_audio_format_to_string (TavAudioFormat format);
/* Bytes of one sample of one channel, or 0 for TAV_AUDIO_FORMAT_UNKNOWN. */
TAV_API guint tav_audio_format_get_sample_size (TavAudioFormat format);

G_END_DECLS
