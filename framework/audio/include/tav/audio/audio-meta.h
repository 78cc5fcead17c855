/* TavAudioMeta: what the samples in a buffer are (format, channels and
 * number of samples per channel) and, for planar audio, where each
 * channel's block starts. */
#pragma once

#include <tav/audio/audio-format.h>

G_BEGIN_DECLS

typedef struct {
  TavMeta meta;
  TavAudioFormat format;
  TavAudioLayout layout;
  gint channels;
  /* Samples per channel. */
  gsize samples;
  /* For TAV_AUDIO_LAYOUT_NON_INTERLEAVED: the byte offset of each channel's
   * block (channels entries); NULL for interleaved audio. */
  gsize *offsets;
  /*< private >*/
  gsize _priv_offsets[8];
} TavAudioMeta;

#define TAV_AUDIO_META_API_TYPE (tav_audio_meta_api_get_type ())
TAV_API GType tav_audio_meta_api_get_type (void);
/* The implementation "TavAudioMeta", registered on first use. */
TAV_API const TavMetaInfo *tav_audio_meta_get_info (void);

/* Attaches an audio meta. For planar audio @offsets gives each channel's
 * block, or NULL for blocks of @samples samples one after the other; it must
 * be NULL for interleaved audio. NULL when the samples do not fit into
 * @buffer, or planar blocks overlap. */
TAV_API TavAudioMeta *tav_buffer_add_audio_meta (TavBuffer *buffer, TavAudioFormat format, TavAudioLayout layout,
    gint channels, gsize samples, const gsize *offsets);
/* The buffer's audio meta (owned by the buffer), or NULL. */
TAV_API TavAudioMeta *tav_buffer_get_audio_meta (TavBuffer *buffer);

G_END_DECLS
