// The demuxer on libavformat: one class, registered under a name per
// container family (qtdemux, matroskademux, oggdemux, tsdemux, wavparse, ...).
#pragma once

#include "media-private.h"

namespace media {

// Caps a demuxer of this module accepts (every known container).
TavCaps *demuxer_sink_caps ();
// The demuxer factory name for container caps, or NULL.
const gchar *demuxer_for_caps (const TavCaps *caps);
// Detects the container in @data; new caps or NULL. @webm_hint: look for the WebM doctype.
TavCaps *detect_container (const guint8 *data, gsize size);
// Pulls from @sinkpad and detects what it carries (up to 1 MiB); new caps or NULL.
TavCaps *detect_from_pad (TavPad *sinkpad);
// The caps of the stream of a demuxer source pad, known when it is added. New reference or NULL.
TavCaps *demuxer_pad_caps (TavPad *pad);
// The codec parameters of the stream behind a demuxer source pad, or NULL.
const AVCodecParameters *demuxer_pad_codecpar (TavPad *pad);

} // namespace media
