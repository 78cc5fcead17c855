// One client's RTSP connection: its socket (plain, or through TLS), what was
// read of it, and what waits to be written to it. Responses (from the main
// loop) and interleaved media (from the senders) are queued in the order
// they come and written without blocking: a client that reads slowly holds
// up no one else.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tav_rtsp {

// Appends one interleaved frame to @out: '$', @channel, the length and
// @data. False, appending nothing, for data too long for the length field.
bool append_interleaved (std::vector<uint8_t> &out, uint8_t channel, const uint8_t *data, size_t size);

// An address as the server shows and compares it: IPv4 clients of a
// dual-stack socket (::ffff:a.b.c.d) as plain IPv4. New reference.
GInetAddress *plain_address (GInetAddress *address);
// The key by which a client's sessions are counted: its IPv4 address, or
// the /64 network of its IPv6 address (what one host is usually given).
std::string client_key (GInetAddress *address);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes @socket; with @tls (made on it), the bytes go through TLS. What
  // the socket does not take at once is written from @context when it can.
  Connection (GSocket *socket, GMainContext *context, GTlsConnection *tls = nullptr);
  ~Connection ();

  // Reads what arrived without waiting: the number of bytes, 0 when the
  // peer closed, -1 when nothing is there yet, -2 on failure.
  gssize receive (char *buf, size_t size);
  // A source that fires when there is something to read.
  GSource *create_read_source ();

  // Queues @data behind what waits and writes what the socket takes now;
  // false once the connection failed or closed.
  bool send (const std::string &data) { return send ((const uint8_t *) data.data (), data.size ()); }
  bool send (const uint8_t *data, size_t size);
  // One interleaved frame: '$', channel, length, payload.
  bool send_interleaved (uint8_t channel, const uint8_t *data, size_t size);
  void close ();
  bool is_closed () const { return closed_; }
  bool is_tls () const { return tls_ != nullptr; }

  GInetAddress *peer_address () const; // new reference, or nullptr
  std::string local_host () const;
  // client_key () of the peer.
  const std::string &client () const { return client_; }

  // Kept by the server: the bytes read and not yet parsed; the source that
  // reads them; when the connection came, and its last complete message.
  std::string input;
  GSource *read_source = nullptr;
  gint64 accepted_us = 0, active_us = 0;
  // A request waits for its media to be described: the input is read on
  // once it was answered.
  bool waiting = false;

  // RTSP over HTTP: the GET connection carries the responses and media, the
  // POST connection the requests (in base64) for it.
  enum class Role { kRtsp, kTunnelGet, kTunnelPost };
  Role role = Role::kRtsp;
  std::string tunnel_cookie;
  std::weak_ptr<Connection> tunnel_get; // of a POST connection
  int base64_state = 0;
  unsigned base64_save = 0;

  // Writes what waits once the socket takes more (from the main loop; the
  // argument is a weak pointer to the connection).
  static gboolean write_ready (gpointer user_data);

 private:
  gssize write_some (const char *data, size_t size, bool &would_block);
  bool write_pending_locked ();
  // Drops what waits and takes no more.
  void give_up_locked ();

  GSocket *socket_;
  GTlsConnection *tls_ = nullptr;
  GMainContext *context_;
  std::string client_;
  std::mutex write_lock_;
  std::string pending_;       // queued, not written yet
  size_t pending_start_ = 0;  // written part of pending_
  gint64 stalled_since_ = 0;  // when the socket last took nothing (0: it did)
  GSource *write_source_ = nullptr;
  std::atomic<bool> closed_{ false };
};

} // namespace tav_rtsp
