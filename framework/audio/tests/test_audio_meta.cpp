// The audio meta: interleaved and planar layouts, what does not fit or
// overlaps refused, and copies keeping the meta with its offsets.
#include <gtest/gtest.h>
#include <tav/audio/audio.h>

#include <vector>

namespace {

// Each case gets a fresh 400-byte buffer; F64LE needs 2 * 100 * 8 = 1600 bytes, and offset 201
// plus a 200-byte block ends at 401.
TEST (AudioMeta, LayoutsMustFitTheBufferAndPlanesMustNotOverlap)
{
  // 2 channels of 100 S16LE samples: 400 bytes.
  struct Case {
    const char *what;
    TavAudioFormat format;
    TavAudioLayout layout;
    gint channels;
    gsize samples;
    std::vector<gsize> offsets;
    bool ok;
  } cases[] = {
    { "interleaved", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_INTERLEAVED, 2, 100, {}, true },
    { "interleaved, one sample too many", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_INTERLEAVED, 2, 101, {}, false },
    { "planar, packed", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_NON_INTERLEAVED, 2, 100, {}, true },
    { "planar, given offsets", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_NON_INTERLEAVED, 2, 100, { 200, 0 }, true },
    { "planar, overlapping", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_NON_INTERLEAVED, 2, 100, { 0, 199 }, false },
    { "planar, past the end", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_NON_INTERLEAVED, 2, 100, { 0, 201 }, false },
    { "F64LE does not fit", TAV_AUDIO_FORMAT_F64LE, TAV_AUDIO_LAYOUT_INTERLEAVED, 2, 100, {}, false },
    { "no channels", TAV_AUDIO_FORMAT_S16LE, TAV_AUDIO_LAYOUT_INTERLEAVED, 0, 100, {}, false },
    { "unknown format", TAV_AUDIO_FORMAT_UNKNOWN, TAV_AUDIO_LAYOUT_INTERLEAVED, 2, 10, {}, false },
  };
  for (const Case &c : cases) {
    TavBuffer *buffer = tav_buffer_new_allocate (400);
    TavAudioMeta *meta = tav_buffer_add_audio_meta (buffer, c.format, c.layout, c.channels, c.samples,
        c.offsets.empty () ? NULL : c.offsets.data ());
    EXPECT_EQ (meta != NULL, c.ok) << c.what;
    // The getter must return the same pointer, and NULL for refused cases, so a refused meta
    // leaves nothing attached.
    EXPECT_EQ (tav_buffer_get_audio_meta (buffer), meta) << c.what;
    if (meta && c.layout == TAV_AUDIO_LAYOUT_NON_INTERLEAVED) {
      // Packed planes of two 200-byte blocks start at {0, 200}; given offsets are kept in the
      // caller's order, not sorted.
      std::vector<gsize> expected = c.offsets.empty () ? std::vector<gsize> { 0, 200 } : c.offsets;
      EXPECT_EQ (std::vector<gsize> (meta->offsets, meta->offsets + meta->channels), expected) << c.what;
    } else if (meta) {
      EXPECT_EQ (meta->offsets, nullptr) << c.what;
    }
    tav_buffer_unref (buffer);
  }
}

TEST (AudioMeta, CopiesKeepTheMetaAndItsOffsets)
{
  // More channels than the meta keeps inline.
  const gint channels = 12;
  // F32LE is 4 bytes, so 10 samples make 40-byte blocks and 12 channels need 480 bytes.
  TavBuffer *buffer = tav_buffer_new_allocate (channels * 10 * 4);
  std::vector<gsize> offsets;
  // Offsets run backwards from 440 to 0, checking that the overlap test's sort does not reorder
  // what is stored.
  for (gint c = channels - 1; c >= 0; c--)
    offsets.push_back ((gsize) c * 40);
  ASSERT_TRUE (tav_buffer_add_audio_meta (buffer, TAV_AUDIO_FORMAT_F32LE, TAV_AUDIO_LAYOUT_NON_INTERLEAVED, channels, 10,
      offsets.data ()));
  TavBuffer *copy = tav_buffer_copy (buffer);
  // The original is released before the copy is read, so the copy's meta must own its offsets.
  tav_buffer_unref (buffer);
  TavAudioMeta *meta = tav_buffer_get_audio_meta (copy);
  ASSERT_TRUE (meta);
  EXPECT_EQ (meta->format, TAV_AUDIO_FORMAT_F32LE);
  EXPECT_EQ (meta->channels, channels);
  EXPECT_EQ (meta->samples, 10u);
  EXPECT_EQ (std::vector<gsize> (meta->offsets, meta->offsets + channels), offsets);
  tav_buffer_unref (copy);
  // Goes from the caps name to the size: S24LE is 3 bytes per sample.
  EXPECT_EQ (tav_audio_format_get_sample_size (tav_audio_format_from_string ("S24LE")), 3u);
}

} // namespace
