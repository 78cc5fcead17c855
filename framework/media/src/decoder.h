// Choosing parsers and decoders for elementary streams.
#pragma once

#include "media-private.h"

namespace media {

// The raw caps a decoder will give for a stream of these parameters, or NULL.
TavCaps *decoded_caps (const AVCodecParameters *par, AVRational frame_rate);
// The decoder or parser element for elementary-stream caps, or NULL.
const gchar *decoder_for_caps (const TavCaps *caps);
const gchar *parser_for_caps (const TavCaps *caps);

} // namespace media
