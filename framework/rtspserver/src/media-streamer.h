// Streams one session's media from a file: every frame goes as RTP when
// its time comes, all streams on one clock; RTCP sender reports go out once
// a second, and a BYE on each stream at the end of the media, or, looping,
// the media starts again with the RTP numbers and times going on. A session
// whose frames are in memory and sent as they are is sent by one of the
// process's shared senders (paced-sender.h); one that reads the media
// through a pipeline of its own, or transcodes it, has a thread of its own,
// since it waits on its pipeline and its encoder.
#pragma once

#include "media-info.h"
#include "stream-transport.h"
#include "streamer.h"

#include <memory>
#include <vector>

namespace tav_rtsp {

class MediaStreamer : public Streamer {
 public:
  MediaStreamer (std::shared_ptr<MediaInfo> media, std::vector<std::shared_ptr<StreamSender>> senders, bool loop);
  ~MediaStreamer () override;

  bool play (TavClockTime position, TavClockTime &from, std::vector<RtpInfoEntry> &info) override;
  void release () override;
  void pause () override;
  void stop () override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

} // namespace tav_rtsp
