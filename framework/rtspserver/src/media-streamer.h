// Streams one session's media: every frame goes as RTP when its time comes,
// all streams on one clock; RTCP sender reports go out once a second, and a
// BYE on each stream at the end of the media. A session whose frames are in
// memory and sent as they are is sent by one of the process's shared
// senders (paced-sender.h); one that reads the media through a pipeline of
// its own, or transcodes it, has a thread of its own, since it waits on its
// pipeline and its encoder.
#pragma once

#include "media-info.h"
#include "rtsp-connection.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tav_rtsp {

// Where one stream's packets go: UDP to the client's ports, or interleaved
// on its RTSP connection.
struct StreamTransport {
  bool interleaved = false;
  uint8_t rtp_channel = 0, rtcp_channel = 1;
  GSocket *rtp_socket = nullptr, *rtcp_socket = nullptr; // the server's UDP sockets
  GSocketAddress *client_rtp = nullptr, *client_rtcp = nullptr;
  std::weak_ptr<Connection> connection;

  StreamTransport () = default;
  StreamTransport (const StreamTransport &) = delete;
  StreamTransport &operator= (const StreamTransport &) = delete;
  ~StreamTransport ();
  // The RTP packets of one frame are gathered and leave together: one
  // write on the connection, or one system call for all the datagrams.
  // Returns the queued copy, for the caller to stamp before the flush
  // (nullptr when the packet cannot go).
  uint8_t *queue_rtp (const uint8_t *data, size_t size);
  void flush_rtp ();
  void send_rtcp (const uint8_t *data, size_t size) const;

 private:
  std::vector<uint8_t> queued_;      // interleaved: framed; UDP: back to back
  std::vector<size_t> queued_sizes_; // UDP: the size of each datagram
};

// The RTP state of one stream of a session.
struct StreamSender {
  const StreamInfo *info = nullptr;
  int position = 0; // in the media's streams
  std::shared_ptr<StreamTransport> transport;
  uint32_t ssrc = 0;
  uint16_t next_seq = 0;
  uint32_t ts_base = 0; // RTP time of the play position
  uint32_t packets = 0, octets = 0;
  uint32_t last_ts = 0;
  bool sent_any = false;
};

struct RtpInfoEntry {
  int position;
  uint16_t seq;
  uint32_t rtptime;
};

class MediaStreamer {
 public:
  MediaStreamer (std::shared_ptr<MediaInfo> media, std::vector<std::shared_ptr<StreamSender>> senders);
  ~MediaStreamer ();

  // Starts or resumes. @position: where to start (a seek when already
  // playing), or TAV_CLOCK_TIME_NONE to go on from where it paused. Returns
  // the RTP-Info of each stream, and in @from the position it plays from.
  std::vector<RtpInfoEntry> play (TavClockTime position, TavClockTime *from);
  // Starts sending, once: called after the PLAY answer went out, so that
  // its RTP-Info reaches the client before the first packet. The frames due
  // at once go from the calling thread.
  void start_sending ();
  void pause ();
  // Ends the sending (it finishes on its own; nothing waits for it).
  void stop ();
  // TRUE once the end of the media was sent (or the media failed).
  bool ended () const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Sending threads (and others that use the engine) count themselves in
// and out, so that a server going away can wait for them.
void streaming_thread_started ();
void streaming_thread_ended ();
// Waits until every streaming thread ended, at most @timeout_ms; FALSE when
// some still run.
bool wait_for_streamers (int timeout_ms);

} // namespace tav_rtsp
