// The transcoding pipeline and its "profile" property.
#include "transcode-pipeline.h"

namespace {

// The pipeline's instance: `profile` holds its own reference, taken in transcode_pipeline_new and
// dropped only at finalize, so every read of the property returns the same object for the
// pipeline's whole life.
struct TranscodePipeline {
  TavPipeline parent;
  TavEncodingProfile *profile;
};

struct TranscodePipelineClass {
  TavPipelineClass parent_class;
};

enum { PROP_0, PROP_PROFILE };

GType transcode_pipeline_get_type ();
G_DEFINE_TYPE (TranscodePipeline, transcode_pipeline, TAV_TYPE_PIPELINE)

void transcode_pipeline_finalize (GObject *object)
{
  // The profile is released before chaining up, while the instance is still whole.
  g_clear_object (&((TranscodePipeline *) object)->profile);
  G_OBJECT_CLASS (transcode_pipeline_parent_class)->finalize (object);
}

void transcode_pipeline_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  // g_value_set_object adds a reference, so a g_object_get of "profile" hands the caller a
  // reference that it must unref.
  if (prop_id == PROP_PROFILE)
    g_value_set_object (value, ((TranscodePipeline *) object)->profile);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void transcode_pipeline_class_init (TranscodePipelineClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = transcode_pipeline_finalize;
  gobject_class->get_property = transcode_pipeline_get_property;
  // The property is read-only and no set_property exists, so the profile can come only from
  // transcode_pipeline_new.
  g_object_class_install_property (gobject_class, PROP_PROFILE,
      g_param_spec_object ("profile", "Profile", "The encoding profile in use", TAV_TYPE_ENCODING_PROFILE,
          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

void transcode_pipeline_init (TranscodePipeline *) {}

} // namespace

TavElement *transcoder::transcode_pipeline_new (TavEncodingProfile *profile)
{
  auto *self = (TranscodePipeline *) g_object_new (transcode_pipeline_get_type (), "name", "transcodebin", NULL);
  // The pipeline keeps its own reference, so the caller may drop the profile it passed.
  self->profile = (TavEncodingProfile *) g_object_ref (profile);
  return TAV_ELEMENT (self);
}
