// The server's side of a media factory: the description of its media.
#pragma once

#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-info.h"

#include <memory>
#include <string>

namespace tav_rtsp {

// The factory's media, found on first use and kept while its URI stays the
// same; nullptr with @error set when it cannot be streamed.
std::shared_ptr<MediaInfo> media_factory_get_media (TavRTSPMediaFactory *factory, std::string &error);

} // namespace tav_rtsp
