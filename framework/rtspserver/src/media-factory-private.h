// The server's side of a media factory: the description of its media,
// found off the main loop and kept between requests.
#pragma once

#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-info.h"

#include <functional>
#include <memory>
#include <string>

namespace tav_rtsp {

// The factory's media as a request finds it: ready, failed (no media, with
// the error), or being described (pending).
struct MediaLookup {
  std::shared_ptr<MediaInfo> media;
  std::string error;
  bool pending = false;
};

// Never waits: a description that is due (the first, or of a file that
// changed, or of live media that stopped) starts on a thread of its own.
MediaLookup media_factory_lookup (TavRTSPMediaFactory *factory);
// Calls @done once no description of the factory runs any more (at once
// when none does; else from the thread that described).
void media_factory_when_described (TavRTSPMediaFactory *factory, std::function<void ()> done);

} // namespace tav_rtsp
