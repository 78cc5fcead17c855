// TavAudioMeta: the samples in a buffer and, for planar audio, where each
// channel's block lies.
#include <tav/audio/audio-meta.h>

#include <algorithm>
#include <vector>

namespace {

// Bundles the arguments of tav_buffer_add_audio_meta so they reach audio_meta_init through the
// single params pointer of tav_buffer_add_meta.
struct AudioMetaParams {
  TavAudioFormat format;
  TavAudioLayout layout;
  gint channels;
  gsize samples;
  const gsize *offsets;
};

// Checks that the described samples fit the buffer before filling any field; returning FALSE
// leaves no audio meta on the buffer, so the add call gives NULL.
gboolean audio_meta_init (TavMeta *meta, gpointer params, TavBuffer *buffer)
{
  auto *ameta = (TavAudioMeta *) meta;
  auto *p = (const AudioMetaParams *) params;
  if (!p)
    return FALSE;
  guint sample_size = tav_audio_format_get_sample_size (p->format);
  // An unknown format has sample size 0 and is refused here; channels must be 1 to 64.
  if (sample_size == 0 || p->channels <= 0 || p->channels > 64)
    return FALSE;
  gsize size = tav_buffer_get_size (buffer);
  // Dividing instead of multiplying keeps samples * sample_size from overflowing, so block below
  // cannot wrap.
  if (p->samples > size / sample_size)
    return FALSE;
  gsize block = p->samples * sample_size;
  if (p->layout == TAV_AUDIO_LAYOUT_INTERLEAVED) {
    // All channels share one region here: in a 400-byte buffer of 2 S16LE channels, 100 samples
    // give block 200 ≤ 400/2, while 101 give 202 and are refused.
    if (p->offsets || block > size / (gsize) p->channels)
      return FALSE;
  } else {
    // Each channel's block must lie inside the buffer and apart from the others.
    std::vector<gsize> starts;
    for (gint c = 0; c < p->channels; c++) {
      // Without offsets the blocks are packed back to back, channel c starting at c * block.
      gsize start = p->offsets ? p->offsets[c] : (gsize) c * block;
      // start > size is tested first so size - start cannot wrap, and the comparison avoids
      // computing start + block.
      if (start > size || block > size - start)
        return FALSE;
      starts.push_back (start);
    }
    // Once sorted, neighbours at least block apart means no blocks overlap: with block 200, {200,
    // 0} becomes {0, 200} and passes, {0, 199} fails, and duplicate offsets give a gap of 0.
    std::sort (starts.begin (), starts.end ());
    for (gsize i = 1; i < starts.size (); i++)
      if (starts[i] - starts[i - 1] < block)
        return FALSE;
  }
  ameta->format = p->format;
  ameta->layout = p->layout;
  ameta->channels = p->channels;
  ameta->samples = p->samples;
  ameta->offsets = NULL;
  if (p->layout == TAV_AUDIO_LAYOUT_NON_INTERLEAVED) {
    // Up to 8 channels use the inline array; more get a heap array that audio_meta_free releases.
    // The offsets are copied either way, so the caller's array need not outlive the call.
    ameta->offsets = p->channels <= (gint) G_N_ELEMENTS (ameta->_priv_offsets) ? ameta->_priv_offsets : g_new (gsize, p->channels);
    for (gint c = 0; c < p->channels; c++)
      ameta->offsets[c] = p->offsets ? p->offsets[c] : (gsize) c * block;
  }
  return TRUE;
}

void audio_meta_free (TavMeta *meta, TavBuffer *)
{
  auto *ameta = (TavAudioMeta *) meta;
  // Only a heap array is freed; the inline one is part of the meta itself.
  if (ameta->offsets && ameta->offsets != ameta->_priv_offsets)
    g_free (ameta->offsets);
}

gboolean audio_meta_transform (TavBuffer *dest, TavMeta *meta, TavBuffer *, GQuark type, gpointer)
{
  // Only the copy transform is handled; any other type returns FALSE without adding a meta.
  if (type != TAV_META_TRANSFORM_COPY_QUARK)
    return FALSE;
  auto *src = (TavAudioMeta *) meta;
  // Re-adding through the public call reruns every check against dest's size and gives the new
  // meta its own copy of the offsets.
  return tav_buffer_add_audio_meta (dest, src->format, src->layout, src->channels, src->samples, src->offsets) != NULL;
}

} // namespace

GType tav_audio_meta_api_get_type (void)
{
  static gsize id = 0;
  static const gchar *tags[] = { "audio", "channels", NULL };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, tav_meta_api_type_register ("TavAudioMetaAPI", tags));
  return id;
}

const TavMetaInfo *tav_audio_meta_get_info (void)
{
  static const TavMetaInfo *info = NULL;
  if (g_once_init_enter (&info)) {
    const TavMetaInfo *i = tav_meta_register (TAV_AUDIO_META_API_TYPE, "TavAudioMeta", sizeof (TavAudioMeta), audio_meta_init,
        audio_meta_free, audio_meta_transform);
    // When registration returns NULL, the implementation already known under the same name is
    // looked up instead.
    if (!i)
      i = tav_meta_get_info ("TavAudioMeta");
    g_once_init_leave (&info, i);
  }
  return info;
}

TavAudioMeta *tav_buffer_add_audio_meta (TavBuffer *buffer, TavAudioFormat format, TavAudioLayout layout, gint channels,
    gsize samples, const gsize *offsets)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), NULL);
  AudioMetaParams params = { format, layout, channels, samples, offsets };
  // params lives on the stack, which suffices because audio_meta_init copies everything it needs.
  return (TavAudioMeta *) tav_buffer_add_meta (buffer, tav_audio_meta_get_info (), &params);
}

TavAudioMeta *tav_buffer_get_audio_meta (TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), NULL);
  return (TavAudioMeta *) tav_buffer_get_meta (buffer, TAV_AUDIO_META_API_TYPE);
}
