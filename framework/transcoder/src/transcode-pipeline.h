// The transcoder's pipeline: a TavPipeline whose read-only property
// "profile" is the encoding profile in use.
#pragma once

#include <tav/pbutils/pbutils.h>

namespace transcoder {

// A new pipeline holding a reference to @profile, with a floating reference.
TavElement *transcode_pipeline_new (TavEncodingProfile *profile);

} // namespace transcoder
