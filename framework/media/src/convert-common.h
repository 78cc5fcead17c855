// Negotiation shared by the raw video and audio converters.
#pragma once

#include "media-private.h"

namespace media {

// The caps a converter sends downstream for input @in: @in itself when the
// peer of @srcpad takes it, else the peer's preference fixated as near to
// @in as it allows (fields the peer leaves open keep @in's values). New caps,
// or NULL when the peer takes nothing of @templ.
TavCaps *choose_output_caps (TavPad *srcpad, TavCaps *in, TavCaps *templ);

// Caps query of a converter pad: anything the template allows.
gboolean template_caps_query (TavPad *pad, TavQuery *query);

} // namespace media
