// One client's RTSP connection: its socket, what was read of it, and the
// lock under which responses and interleaved media are written to it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tav_rtsp {

class Connection {
 public:
  explicit Connection (GSocket *socket); // takes @socket
  ~Connection ();

  // Writes all of @data, waiting while the client reads slowly (up to the
  // socket's time-out); false once the connection failed or closed.
  bool send (const std::string &data) { return send ((const uint8_t *) data.data (), data.size ()); }
  bool send (const uint8_t *data, size_t size);
  // One interleaved frame: '$', channel, length, payload.
  bool send_interleaved (uint8_t channel, const uint8_t *data, size_t size);
  void close ();
  bool is_closed () const { return closed_; }

  GSocket *socket () const { return socket_; }
  // The peer's address, without port ("" when unknown).
  std::string peer_host () const;
  GInetAddress *peer_address () const; // new reference, or nullptr
  std::string local_host () const;

  std::string input;          // bytes read and not yet parsed
  GSource *read_source = nullptr;
  uint8_t next_channel = 0;   // interleaved channels handed out so far

 private:
  bool write_locked (const uint8_t *data, size_t size);

  GSocket *socket_;
  std::mutex write_lock_;
  std::atomic<bool> closed_{ false };
};

} // namespace tav_rtsp
