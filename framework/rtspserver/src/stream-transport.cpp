// Sending a stream's packets over UDP or on the RTSP connection.
#include "stream-transport.h"

#include "big-endian.h"
#include "rtp-payloader.h"

namespace tav_rtsp {

namespace {

// Returns nullptr when the socket cannot be made or bound, releasing what was made.
GSocket *bind_udp (GInetAddress *any, int port)
{
  GSocketAddress *addr = g_inet_socket_address_new (any, (guint16) port);
  GSocket *socket = g_socket_new (g_inet_address_get_family (any), G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  // Without address reuse, a port another socket holds makes the bind fail.
  bool bound = socket && g_socket_bind (socket, addr, FALSE, nullptr);
  g_object_unref (addr);
  if (!bound && socket)
    g_clear_object (&socket);
  return socket;
}

int local_port (GSocket *socket)
{
  GSocketAddress *local = g_socket_get_local_address (socket, nullptr);
  // Gives -1 when the local address cannot be read.
  int port = local ? g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local)) : -1;
  if (local)
    g_object_unref (local);
  return port;
}

} // namespace

StreamTransport::~StreamTransport ()
{
  // Closing before unreferencing frees the ports even if other references to the sockets remain.
  for (GSocket *socket : { rtp_socket, rtcp_socket }) {
    if (socket) {
      g_socket_close (socket, nullptr);
      g_object_unref (socket);
    }
  }
  g_clear_object (&client_rtp);
  g_clear_object (&client_rtcp);
}

bool StreamTransport::open_udp (GInetAddress *client, int client_rtp_port, int client_rtcp_port)
{
  GInetAddress *any = g_inet_address_new_any (g_inet_address_get_family (client));
  // At most 32 tries: the system picks the RTP port, which is kept only when it is even and the
  // next port binds too, for example 50000 with RTCP on 50001; an odd port such as 50001 is
  // released and the loop tries again.
  for (int attempt = 0; attempt < 32 && rtp_socket == nullptr; attempt++) {
    GSocket *rtp = bind_udp (any, 0);
    int port = rtp ? local_port (rtp) : -1;
    // port < 65535 keeps port + 1 within 16 bits.
    GSocket *rtcp = port > 0 && port % 2 == 0 && port < 65535 ? bind_udp (any, port + 1) : nullptr;
    if (rtcp) {
      rtp_socket = rtp;
      rtcp_socket = rtcp;
      server_port_ = port;
    } else if (rtp) {
      g_object_unref (rtp);
    }
  }
  g_object_unref (any);
  if (rtp_socket == nullptr)
    return false;
  // Non-blocking sockets never hold up the sending thread; what they refuse is dropped in
  // flush_rtp.
  g_socket_set_blocking (rtp_socket, FALSE);
  g_socket_set_blocking (rtcp_socket, FALSE);
  client_rtp = g_inet_socket_address_new (client, (guint16) client_rtp_port);
  client_rtcp = g_inet_socket_address_new (client, (guint16) client_rtcp_port);
  return true;
}

int StreamTransport::server_port () const
{
  return server_port_;
}

namespace {

// What the sending thread gathered: the interleaved bytes of one connection,
// and the datagrams of one UDP transport (back to back, with their sizes).
struct Gathered {
  std::shared_ptr<Connection> connection;
  std::vector<uint8_t> interleaved;
  std::vector<uint8_t> datagrams;
  std::vector<size_t> sizes;
};

// The buffers are per thread, so sending threads need no lock; the datagrams of every UDP
// transport on a thread share one buffer, so each transport must be flushed before another one
// queues.
thread_local Gathered gathered;

// The bytes gathered for @connection, those of another going first.
std::vector<uint8_t> *gathered_for (const std::weak_ptr<Connection> &connection)
{
  auto c = connection.lock ();
  if (c == nullptr)
    return nullptr;
  // A change of connection first writes the bytes gathered for the previous one, which keeps each
  // connection's bytes in order, one write each.
  if (gathered.connection != c) {
    send_gathered ();
    gathered.connection = c;
  }
  return &gathered.interleaved;
}

} // namespace

void send_gathered ()
{
  // The buffer and connection are reset even when nothing was sent.
  if (gathered.connection && !gathered.interleaved.empty ())
    gathered.connection->send (gathered.interleaved.data (), gathered.interleaved.size ());
  gathered.interleaved.clear ();
  gathered.connection = nullptr;
}

uint8_t *StreamTransport::queue_rtp (const uint8_t *data, size_t size)
{
  std::vector<uint8_t> *out;
  if (interleaved) {
    out = gathered_for (connection);
    // When the connection is gone or append_interleaved refuses the packet, it is not queued and
    // the caller gets nullptr.
    if (out == nullptr || !append_interleaved (*out, rtp_channel, data, size))
      return nullptr;
  } else {
    out = &gathered.datagrams;
    // sizes marks where each datagram ends in the flat buffer.
    gathered.sizes.push_back (size);
    out->insert (out->end (), data, data + size);
  }
  // The pointer stays valid only until the next queue on this thread, which may grow the vector,
  // so stamp () writes the header at once.
  return out->data () + out->size () - size;
}

void StreamTransport::flush_rtp ()
{
  if (interleaved || gathered.sizes.empty ())
    return;
  if (rtp_socket && client_rtp) {
    // One message for each datagram: sizes {1200, 800} give offsets 0 and 1200.
    std::vector<GOutputVector> vectors (gathered.sizes.size ());
    std::vector<GOutputMessage> messages (gathered.sizes.size ());
    size_t offset = 0;
    for (size_t i = 0; i < gathered.sizes.size (); i++) {
      vectors[i] = { gathered.datagrams.data () + offset, gathered.sizes[i] };
      messages[i] = { client_rtp, &vectors[i], 1, 0, nullptr, 0 };
      offset += gathered.sizes[i];
    }
    // A datagram the socket refuses is dropped, as a network would, and
    // the rest still go; a client that went away answers with ICMP errors,
    // not ours to report.
    size_t sent = 0;
    while (sent < messages.size ()) {
      gint n = g_socket_send_messages (rtp_socket, messages.data () + sent, messages.size () - sent, 0, nullptr, nullptr);
      // A call that sends nothing skips one message, so the loop always ends.
      sent += n > 0 ? (size_t) n : 1;
    }
  }
  // The buffer is cleared even when no socket is set, so the next frame does not send these
  // datagrams again.
  gathered.datagrams.clear ();
  gathered.sizes.clear ();
}

void StreamTransport::send_rtcp (const uint8_t *data, size_t size) const
{
  if (interleaved) {
    if (std::vector<uint8_t> *out = gathered_for (connection))
      append_interleaved (*out, rtcp_channel, data, size);
    return;
  }
  if (rtcp_socket && client_rtcp)
    g_socket_send_to (rtcp_socket, client_rtcp, (const gchar *) data, size, nullptr, nullptr);
}

void StreamSender::stamp (const uint8_t *data, size_t size, uint32_t ts)
{
  // Under 12 bytes there is no room for the RTP fixed header.
  if (size < 12 || size > (size_t) kMaxRtpPacket)
    return;
  uint8_t *packet = transport->queue_rtp (data, size);
  if (packet == nullptr)
    return;
  // The marker bit (0x80) is kept and the 7-bit payload type is replaced.
  packet[1] = (uint8_t) ((packet[1] & 0x80) | (info->payload_type & 0x7f));
  // The sequence number is written big-endian and wraps from 65535 to 0 because it is a uint16_t.
  packet[2] = (uint8_t) (next_seq >> 8);
  packet[3] = (uint8_t) next_seq;
  next_seq++;
  write_be32 (packet + 4, ts);
  write_be32 (packet + 8, ssrc);
  packets++;
  // Counts payload octets only, without the 12-byte header, as an RTCP sender report does.
  octets += (uint32_t) (size - 12);
  last_ts = ts;
  sent_any = true;
}

} // namespace tav_rtsp
