// TavSample: a buffer with its caps and segment.
#include "priv.h"

// A sample holds one reference each on its buffer and caps, keeps its own copy of the segment, and
// owns info outright.
struct _TavSample {
  TavMiniObject mini_object;
  TavBuffer *buffer;
  TavCaps *caps;
  TavSegment segment;
  TavStructure *info;
};

TAV_DEFINE_MINI_OBJECT_TYPE (TavSample, tav_sample)

static void sample_free (TavMiniObject *obj)
{
  auto *sample = (TavSample *) obj;
  if (sample->buffer)
    tav_buffer_unref (sample->buffer);
  if (sample->caps)
    tav_caps_unref (sample->caps);
  if (sample->info)
    tav_structure_free (sample->info);
  g_free (sample);
}

static TavMiniObject *sample_copy (const TavMiniObject *obj)
{
  auto *src = (const TavSample *) obj;
  // A copy shares the same buffer and caps through new references, but it gets its own deep copy
  // of info.
  return (TavMiniObject *) tav_sample_new (src->buffer, src->caps, &src->segment,
      src->info ? tav_structure_copy (src->info) : NULL);
}

TavSample *tav_sample_new (TavBuffer *buffer, TavCaps *caps, const TavSegment *segment, TavStructure *info)
{
  auto *sample = g_new0 (TavSample, 1);
  tav_mini_object_init (&sample->mini_object, 0, TAV_TYPE_SAMPLE, sample_copy, sample_free);
  sample->buffer = buffer ? tav_buffer_ref (buffer) : NULL;
  sample->caps = caps ? tav_caps_ref (caps) : NULL;
  // A NULL segment becomes a fresh segment in TAV_FORMAT_UNDEFINED.
  if (segment)
    tav_segment_copy_into (segment, &sample->segment);
  else
    tav_segment_init (&sample->segment, TAV_FORMAT_UNDEFINED);
  // info is taken over, not copied: the sample frees it later, so the caller must not free it
  // afterwards.
  sample->info = info;
  return sample;
}

TavSample *tav_sample_ref (TavSample *sample) { return (TavSample *) tav_mini_object_ref (TAV_MINI_OBJECT (sample)); }
void tav_sample_unref (TavSample *sample) { tav_mini_object_unref (TAV_MINI_OBJECT (sample)); }

// These getters return borrowed pointers that live only as long as the sample.
// tav_sample_get_segment hands out the sample's own segment, so writing through that pointer
// changes the sample.
TavBuffer *tav_sample_get_buffer (TavSample *sample)
{
  g_return_val_if_fail (TAV_IS_SAMPLE (sample), NULL);
  return sample->buffer;
}

TavCaps *tav_sample_get_caps (TavSample *sample)
{
  g_return_val_if_fail (TAV_IS_SAMPLE (sample), NULL);
  return sample->caps;
}

TavSegment *tav_sample_get_segment (TavSample *sample)
{
  g_return_val_if_fail (TAV_IS_SAMPLE (sample), NULL);
  return &sample->segment;
}

const TavStructure *tav_sample_get_info (TavSample *sample)
{
  g_return_val_if_fail (TAV_IS_SAMPLE (sample), NULL);
  return sample->info;
}
