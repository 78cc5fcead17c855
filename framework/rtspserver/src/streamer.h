// What a playing session asks of whatever sends its media: a file's frames
// paced in real time (media-streamer.h), or a live source's frames as they
// come (live-source.h).
#pragma once

#include <tav/tav.h>

#include <cstdint>
#include <vector>

namespace tav_rtsp {

struct RtpInfoEntry {
  int position; // in the media's streams
  uint16_t seq;
  uint32_t rtptime;
};

class Streamer {
 public:
  virtual ~Streamer () = default;
  // Starts or resumes. @position: where to start (a seek when already
  // playing), or TAV_CLOCK_TIME_NONE to go on from where it paused. Fills
  // @info with the RTP-Info of each stream and @from with the position it
  // plays from. Nothing is sent until release (): the PLAY answer, whose
  // RTP-Info names the first packets, goes first. False when the sending
  // cannot start (the system gave no thread for it).
  virtual bool play (TavClockTime position, TavClockTime &from, std::vector<RtpInfoEntry> &info) = 0;
  // The PLAY answer went out: the packets may follow. What is due at once
  // goes from the calling thread.
  virtual void release () = 0;
  // Holds the stream; once it returned, no packet follows until the next
  // play () and release ().
  virtual void pause () = 0;
  // Ends the sending (it finishes on its own; nothing waits for it).
  virtual void stop () = 0;
};

} // namespace tav_rtsp
