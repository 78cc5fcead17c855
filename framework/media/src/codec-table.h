// The codecs and containers that the media elements know, with the
// elements that parse, decode and demultiplex them.
#pragma once

#include "media-private.h"

namespace media {

struct CodecEntry {
  enum AVCodecID id;
  const char *caps;       // caps of the elementary stream, without size or rate
  const char *long_name;  // for tags
  const char *parser;     // parser element, or NULL
  const char *decoder;    // decoder element, or NULL
};
// Ends with an entry whose caps are NULL.
extern const CodecEntry codec_table[];
const CodecEntry *codec_entry (enum AVCodecID id);

struct ContainerEntry {
  const char *short_name; // libavformat's first name of the format
  const char *caps;
  const char *demuxer;
  const char *long_name;  // for the container-format tag
};
extern const ContainerEntry container_table[];
// The entry whose caps have the media type of @caps, or NULL.
const ContainerEntry *container_entry_for_caps (const TavCaps *caps);

} // namespace media
