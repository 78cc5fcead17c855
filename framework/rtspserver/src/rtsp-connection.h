// One client's RTSP connection: its socket, what was read of it, and what
// waits to be written to it. Responses (from the main loop) and interleaved
// media (from the senders) are queued in the order they come and written
// without blocking: a client that reads slowly holds up no one else.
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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes @socket; what the socket does not take at once is written from
  // @context when it can.
  Connection (GSocket *socket, GMainContext *context);
  ~Connection ();

  // Queues @data behind what waits and writes what the socket takes now;
  // false once the connection failed or closed.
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
  bool write_pending_locked ();
  // Drops what waits and takes no more.
  void give_up_locked ();
  static gboolean on_writable (GSocket *socket, GIOCondition condition, gpointer user_data);

  GSocket *socket_;
  GMainContext *context_;
  std::mutex write_lock_;
  std::string pending_;       // queued, not written yet
  size_t pending_start_ = 0;  // written part of pending_
  gint64 stalled_since_ = 0;  // when the socket last took nothing (0: it did)
  GSource *write_source_ = nullptr;
  std::atomic<bool> closed_{ false };
};

} // namespace tav_rtsp
