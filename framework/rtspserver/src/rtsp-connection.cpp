// Reading from and writing to a client's RTSP connection, plain or through
// TLS, from the main loop and from the senders, without waiting on the
// client.
#include "rtsp-connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

namespace tav_rtsp {

namespace {
// A client that has taken nothing of what waits for this long, or lets this
// much pile up, is given up (as the kernel's own buffer is full by then).
constexpr gint64 kStallTimeoutUs = 5 * G_USEC_PER_SEC;
// Wraps one client socket, optionally through a GTlsConnection, for nonblocking reads and queued
// writes. send writes directly when nothing is queued and appends the rest to pending_. When a
// main context was given, send also attaches a writable source whose callback, write_ready, drains
// pending_ through write_pending_locked. write_lock_ serialises senders and that callback. A
// failed write, a stall past kStallTimeoutUs, or unwritten data past 32 MiB goes through
// give_up_locked, after which send refuses data. close destroys the source and shuts the socket
// without a TLS close.
constexpr size_t kMaxPending = 32 * 1024 * 1024;
// Room for what waits, kept between bursts.
constexpr size_t kKeptBuffer = 256 * 1024;

// The two kinds of source call their callbacks with different arguments.
gboolean on_socket_writable (GSocket *, GIOCondition, gpointer user_data)
{
  // Both callbacks forward to write_ready, which does the same work for either kind of source.
  return Connection::write_ready (user_data);
}

gboolean on_stream_writable (GObject *, gpointer user_data)
{
  return Connection::write_ready (user_data);
}
} // namespace

GInetAddress *plain_address (GInetAddress *address)
{
  // An IPv6 address whose first twelve bytes equal kMappedPrefix carries an IPv4 address in its
  // last four bytes, and that is returned as a new IPv4 address. Any other address is returned
  // with an added reference, so the caller unrefs in both cases.
  static const guint8 kMappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
  if (g_inet_address_get_family (address) == G_SOCKET_FAMILY_IPV6) {
    const guint8 *bytes = g_inet_address_to_bytes (address);
    if (memcmp (bytes, kMappedPrefix, sizeof kMappedPrefix) == 0)
      return g_inet_address_new_from_bytes (bytes + 12, G_SOCKET_FAMILY_IPV4);
  }
  return (GInetAddress *) g_object_ref (address);
}

std::string client_key (GInetAddress *address)
{
  GInetAddress *plain = plain_address (address);
  std::string key;
  // Non-loopback IPv6 keeps only the first 8 bytes and zeroes the rest, so every address in one
  // /64 gives the same key. For example, 2001:db8:1:2::5 gives '2001:db8:1:2::/64'. IPv4 and
  // loopback use the full address.
  if (g_inet_address_get_family (plain) == G_SOCKET_FAMILY_IPV6 && !g_inet_address_get_is_loopback (plain)) {
    guint8 net[16] = {};
    memcpy (net, g_inet_address_to_bytes (plain), 8);
    GInetAddress *prefix = g_inet_address_new_from_bytes (net, G_SOCKET_FAMILY_IPV6);
    gchar *text = g_inet_address_to_string (prefix);
    key = std::string (text) + "/64";
    g_free (text);
    g_object_unref (prefix);
  } else {
    gchar *text = g_inet_address_to_string (plain);
    key = text;
    g_free (text);
  }
  g_object_unref (plain);
  return key;
}

Connection::Connection (GSocket *socket, GMainContext *context, GTlsConnection *tls)
    : socket_ (socket), tls_ (tls), context_ (context ? g_main_context_ref (context) : nullptr)
{
  // Nonblocking, so receive and write_some return would-block instead of waiting; all queued
  // writing depends on this.
  g_socket_set_blocking (socket_, FALSE);
  // Responses and media frames are written whole; held back for the
  // acknowledgement of the one before, they would wait for a delayed ACK.
  g_socket_set_option (socket_, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  accepted_us = active_us = g_get_monotonic_time ();
  if (GInetAddress *peer = peer_address ()) {
    // client_ stays empty when the peer address cannot be read.
    client_ = client_key (peer);
    g_object_unref (peer);
  }
}

Connection::~Connection ()
{
  // close runs first, destroying the write source while socket_ and tls_ are still held.
  close ();
  if (tls_)
    g_object_unref (tls_);
  g_object_unref (socket_);
  if (context_)
    g_main_context_unref (context_);
}

gssize Connection::receive (char *buf, size_t size)
{
  GError *error = nullptr;
  gssize n;
  // TLS reads go through the pollable input stream, so decryption never waits; plain sockets are
  // read directly.
  if (tls_) {
    GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (tls_));
    n = g_pollable_input_stream_read_nonblocking (G_POLLABLE_INPUT_STREAM (in), buf, size, nullptr, &error);
  } else {
    n = g_socket_receive_with_blocking (socket_, buf, size, FALSE, nullptr, &error);
  }
  if (n < 0) {
    bool later = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free (error);
    // Would-block maps to -1 and any other error to -2. A return of 0 from the read is the peer's
    // orderly close.
    return later ? -1 : -2;
  }
  return n;
}

GSource *Connection::create_read_source ()
{
  if (tls_) {
    GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (tls_));
    return g_pollable_input_stream_create_source (G_POLLABLE_INPUT_STREAM (in), nullptr);
  }
  // HUP and ERR wake the reader too, so a closed or broken peer is seen as 0 or -2 from receive.
  return g_socket_create_source (socket_, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
}

gssize Connection::write_some (const char *data, size_t size, bool &would_block)
{
  GError *error = nullptr;
  gssize n;
  if (tls_) {
    GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (tls_));
    n = g_pollable_output_stream_write_nonblocking (G_POLLABLE_OUTPUT_STREAM (out), data, size, nullptr, &error);
  } else {
    n = g_socket_send_with_blocking (socket_, data, size, FALSE, nullptr, &error);
  }
  // Only would-block is reported as retryable. Other errors leave n negative with would_block
  // false.
  would_block = n < 0 && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  g_clear_error (&error);
  return n;
}

// Writes what waits, as far as the socket takes it; false when the
// connection failed.
bool Connection::write_pending_locked ()
{
  // Called with write_lock_ held. The first would-block starts the stall clock and returns true,
  // leaving the rest queued. A later would-block past kStallTimeoutUs breaks out of the loop and
  // gives up.
  while (pending_start_ < pending_.size () && !closed_) {
    bool would_block = false;
    gssize n = write_some (pending_.data () + pending_start_, pending_.size () - pending_start_, would_block);
    if (would_block) {
      gint64 now = g_get_monotonic_time ();
      if (stalled_since_ == 0)
        stalled_since_ = now;
      else if (now - stalled_since_ > kStallTimeoutUs)
        break;
      return true;
    }
    // Zero or a hard error ends writing, and the check below then gives up on the connection.
    if (n <= 0)
      break;
    pending_start_ += (size_t) n;
    stalled_since_ = 0;
  }
  // Bytes are left here only after a stall timeout or a failed write.
  if (pending_start_ < pending_.size () || closed_) {
    give_up_locked ();
    return false;
  }
  // A burst for a slow reader leaves no large buffer behind.
  if (pending_.capacity () > kKeptBuffer)
    std::string ().swap (pending_);
  pending_.clear ();
  pending_start_ = 0;
  return true;
}

void Connection::give_up_locked ()
{
  pending_.clear ();
  pending_start_ = 0;
  closed_ = true;
}

gboolean Connection::write_ready (gpointer user_data)
{
  // user_data is the heap weak_ptr set up by send. Once the connection is gone, the source removes
  // itself and its destroy notify deletes that weak_ptr.
  auto self = static_cast<std::weak_ptr<Connection> *> (user_data)->lock ();
  if (self == nullptr)
    return G_SOURCE_REMOVE;
  std::lock_guard<std::mutex> g (self->write_lock_);
  self->write_pending_locked ();
  if (!self->pending_.empty () && !self->closed_)
    return G_SOURCE_CONTINUE;
  // Dropping this reference while returning REMOVE lets the main loop free the source; send
  // creates a new one when data queues again.
  if (self->write_source_) {
    g_source_unref (self->write_source_);
    self->write_source_ = nullptr;
  }
  return G_SOURCE_REMOVE;
}

bool Connection::send (const uint8_t *data, size_t size)
{
  std::lock_guard<std::mutex> g (write_lock_);
  if (closed_)
    return false;
  // Counts what is still unwritten plus the new data. For example, 30 MiB waiting plus a 3 MiB
  // frame exceeds 32 MiB and drops the connection.
  if (pending_.size () - pending_start_ + size > kMaxPending) {
    give_up_locked ();
    return false;
  }
  // With nothing waiting, the socket takes what it can straight away; only
  // the rest is kept.
  if (pending_.empty () && !closed_) {
    bool would_block = false;
    gssize n = write_some ((const char *) data, size, would_block);
    if (n < 0 && !would_block) {
      give_up_locked ();
      return false;
    }
    if (n > 0) {
      data += n;
      size -= (size_t) n;
      stalled_since_ = 0;
    } else if (stalled_since_ == 0) {
      stalled_since_ = g_get_monotonic_time ();
    }
    if (size == 0)
      return true;
  }
  // Once half or more of pending_ is written, the written front is erased. For example, 600 of
  // 1000 bytes written leaves 400 bytes at offset 0.
  if (pending_start_ > 0 && pending_start_ >= pending_.size () / 2) {
    pending_.erase (0, pending_start_);
    pending_start_ = 0;
  }
  pending_.append ((const char *) data, size);
  // false means the connection gave up and everything queued was dropped.
  if (!write_pending_locked ())
    return false;
  // What the socket did not take goes when it can.
  if (!pending_.empty () && write_source_ == nullptr && context_) {
    GSourceFunc callback;
    if (tls_) {
      GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (tls_));
      write_source_ = g_pollable_output_stream_create_source (G_POLLABLE_OUTPUT_STREAM (out), nullptr);
      callback = (GSourceFunc) (void (*) (void)) on_stream_writable;
    } else {
      write_source_ = g_socket_create_source (socket_, G_IO_OUT, nullptr);
      callback = (GSourceFunc) (void (*) (void)) on_socket_writable;
    }
    // The source owns its own heap weak_ptr, freed by the destroy notify, so the callback never
    // keeps the connection alive.
    g_source_set_callback (write_source_, callback, new std::weak_ptr<Connection> (weak_from_this ()),
        [] (gpointer p) { delete static_cast<std::weak_ptr<Connection> *> (p); });
    g_source_attach (write_source_, context_);
  }
  return true;
}

bool append_interleaved (std::vector<uint8_t> &out, uint8_t channel, const uint8_t *data, size_t size)
{
  // The length field is 16 bits, so 65535 is the largest payload. For example, 1400 bytes gives
  // the header '$', channel, 0x05, 0x78.
  if (size > 0xffff)
    return false;
  const uint8_t head[4] = { '$', channel, (uint8_t) (size >> 8), (uint8_t) size };
  out.insert (out.end (), head, head + 4);
  out.insert (out.end (), data, data + size);
  return true;
}

bool Connection::send_interleaved (uint8_t channel, const uint8_t *data, size_t size)
{
  std::vector<uint8_t> frame;
  // Header and payload are built as one buffer, so a single send queues the frame whole among
  // other writers.
  return append_interleaved (frame, channel, data, size) && send (frame.data (), frame.size ());
}

void Connection::close ()
{
  std::lock_guard<std::mutex> g (write_lock_);
  // Destroying the source first keeps write_ready from writing to a socket that is about to close.
  if (write_source_) {
    g_source_destroy (write_source_);
    g_source_unref (write_source_);
    write_source_ = nullptr;
  }
  // No TLS goodbye: it could wait on a client that reads nothing.
  if (!g_socket_is_closed (socket_)) {
    g_socket_shutdown (socket_, TRUE, TRUE, nullptr);
    g_socket_close (socket_, nullptr);
  }
  // Marks the connection closed and drops the queue, so later send calls return false.
  give_up_locked ();
}

GInetAddress *Connection::peer_address () const
{
  // A socket whose remote address cannot be read yields nullptr.
  GSocketAddress *addr = g_socket_get_remote_address (socket_, nullptr);
  if (addr == nullptr)
    return nullptr;
  GInetAddress *inet = nullptr;
  if (G_IS_INET_SOCKET_ADDRESS (addr))
    inet = plain_address (g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (addr)));
  g_object_unref (addr);
  return inet;
}

std::string Connection::local_host () const
{
  GSocketAddress *addr = g_socket_get_local_address (socket_, nullptr);
  std::string host = "0.0.0.0";
  if (addr && G_IS_INET_SOCKET_ADDRESS (addr)) {
    GInetAddress *plain = plain_address (g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (addr)));
    gchar *text = g_inet_address_to_string (plain);
    host = text;
    g_free (text);
    g_object_unref (plain);
  }
  if (addr)
    g_object_unref (addr);
  return host;
}

} // namespace tav_rtsp
