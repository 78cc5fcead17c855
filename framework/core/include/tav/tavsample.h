/* TavSample: a buffer together with the caps and segment it was received
 * with, as applications take it out of a pipeline. */
#pragma once

#include <tav/tavbuffer.h>
#include <tav/tavcaps.h>
#include <tav/tavevent.h>

G_BEGIN_DECLS

typedef struct _TavSample TavSample;

#define TAV_TYPE_SAMPLE (tav_sample_get_type ())
TAV_API GType tav_sample_get_type (void);
#define TAV_IS_SAMPLE(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_SAMPLE)

/* Takes references to @buffer and @caps (both may be NULL), copies @segment
 * (may be NULL) and takes @info (may be NULL). Reference count 1. */
TAV_API TavSample *tav_sample_new (TavBuffer *buffer, TavCaps *caps, const TavSegment *segment, TavStructure *info);
TAV_API TavSample *tav_sample_ref (TavSample *sample);
TAV_API void tav_sample_unref (TavSample *sample);
/* Owned by the sample; NULL when it has none. */
TAV_API TavBuffer *tav_sample_get_buffer (TavSample *sample);
TAV_API TavCaps *tav_sample_get_caps (TavSample *sample);
TAV_API TavSegment *tav_sample_get_segment (TavSample *sample);
TAV_API const TavStructure *tav_sample_get_info (TavSample *sample);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TavSample, tav_sample_unref)

G_END_DECLS
