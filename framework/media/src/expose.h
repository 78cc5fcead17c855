// Source pads that the media bins expose: ghost pads that tell their
// stream's caps (and codec parameters) from the moment they appear, before
// the first data flows through them.
#pragma once

#include "media-private.h"

namespace media {

// Adds a ghost source pad named @name for @target to @bin, active, knowing
// @caps and (may be NULL) @par (copied); emits the bin's "pad-added".
TavPad *expose_pad (TavElement *bin, const gchar *name, TavPad *target, TavCaps *caps, const AVCodecParameters *par);
// The caps of the stream of an exposed pad (current ones once data flowed). New reference or NULL.
TavCaps *exposed_pad_caps (TavPad *pad);
// The codec parameters of an exposed pad's stream, owned by the pad, or NULL.
const AVCodecParameters *exposed_pad_codecpar (TavPad *pad);
// Removes every exposed pad of @bin.
void remove_exposed_pads (TavElement *bin);

} // namespace media
