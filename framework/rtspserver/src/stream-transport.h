// Where one stream of a session goes, and its RTP state: UDP to the
// client's ports from a pair of the server's own, or interleaved on the
// client's RTSP connection.
#pragma once

#include "media-info.h"
#include "rtsp-connection.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tav_rtsp {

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

  // UDP from a new pair of the server's sockets (RTP on the even port) to
  // @client's ports; false when no pair could be opened.
  bool open_udp (GInetAddress *client, int client_rtp_port, int client_rtcp_port);
  // The server's RTP port of a UDP transport.
  int server_port () const;

  // The RTP packets of one frame are gathered by the sending thread and
  // leave together: the datagrams in one system call at flush_rtp (), the
  // interleaved packets, with those of every other stream on the same
  // connection, in one write at send_gathered (). Returns the queued copy,
  // for the caller to stamp before it leaves (nullptr when the packet
  // cannot go).
  uint8_t *queue_rtp (const uint8_t *data, size_t size);
  void flush_rtp ();
  void send_rtcp (const uint8_t *data, size_t size) const;

 private:
  int server_port_ = 0;
};

// Writes what this thread gathered for an RTSP connection: each sending
// step ends with it.
void send_gathered ();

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

  // Queues a packet with this stream's next sequence number, @ts and SSRC,
  // and the payload type of the SDP (the marker bit stays).
  void stamp (const uint8_t *data, size_t size, uint32_t ts);
};

} // namespace tav_rtsp
