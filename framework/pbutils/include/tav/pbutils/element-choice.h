/* Choosing elements by what they take and give, from the registry. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

/* The factory of the highest rank whose class ("klass" metadata) starts with
 * @klass ("Codec/Encoder", "Codec/Muxer", "Codec/Decoder") and which has a
 * pad template of @direction whose caps can meet @caps. A new reference, or
 * NULL when no element fits. */
TAV_API TavElementFactory *tav_pb_utils_find_factory (const gchar *klass, TavPadDirection direction, const TavCaps *caps);

/* The caps of @factory's pad template of @direction whose name starts with
 * @name_prefix (NULL: any name), all of them merged; a new reference, empty
 * when it has none. */
TAV_API TavCaps *tav_pb_utils_factory_template_caps (TavElementFactory *factory, TavPadDirection direction,
    const gchar *name_prefix);

G_END_DECLS
