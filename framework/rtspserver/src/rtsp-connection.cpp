// Writing to a client's RTSP connection from the main loop and from the
// streaming threads.
#include "rtsp-connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <vector>

namespace tav_rtsp {

namespace {
constexpr gint64 kWriteTimeoutUs = 5 * G_USEC_PER_SEC;
}

Connection::Connection (GSocket *socket) : socket_ (socket)
{
  g_socket_set_blocking (socket_, FALSE);
  // Responses and media frames are written whole; held back for the
  // acknowledgement of the one before, they would wait for a delayed ACK.
  g_socket_set_option (socket_, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

Connection::~Connection ()
{
  close ();
  g_object_unref (socket_);
}

bool Connection::write_locked (const uint8_t *data, size_t size)
{
  while (size > 0 && !closed_) {
    GError *error = nullptr;
    gssize n = g_socket_send_with_blocking (socket_, (const gchar *) data, size, FALSE, nullptr, &error);
    if (n < 0 && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_clear_error (&error);
      // A client that stops reading holds a writer this long at most. (A
      // time-out set on the socket would also end its idle read source.)
      if (g_socket_condition_timed_wait (socket_, G_IO_OUT, kWriteTimeoutUs, nullptr, nullptr))
        continue;
      n = -1;
    }
    if (n <= 0) {
      g_clear_error (&error);
      closed_ = true;
      return false;
    }
    data += n;
    size -= (size_t) n;
  }
  return !closed_;
}

bool Connection::send (const uint8_t *data, size_t size)
{
  std::lock_guard<std::mutex> g (write_lock_);
  return write_locked (data, size);
}

bool Connection::send_interleaved (uint8_t channel, const uint8_t *data, size_t size)
{
  if (size > 0xffff)
    return false;
  // One write per frame: half the system calls of writing its head apart.
  uint8_t stack[4 + 2048];
  std::vector<uint8_t> heap;
  uint8_t *frame = stack;
  if (size > sizeof stack - 4) {
    heap.resize (4 + size);
    frame = heap.data ();
  }
  frame[0] = '$';
  frame[1] = channel;
  frame[2] = (uint8_t) (size >> 8);
  frame[3] = (uint8_t) size;
  memcpy (frame + 4, data, size);
  std::lock_guard<std::mutex> g (write_lock_);
  return write_locked (frame, 4 + size);
}

void Connection::close ()
{
  std::lock_guard<std::mutex> g (write_lock_);
  if (!g_socket_is_closed (socket_)) {
    g_socket_shutdown (socket_, TRUE, TRUE, nullptr);
    g_socket_close (socket_, nullptr);
  }
  closed_ = true;
}

GInetAddress *Connection::peer_address () const
{
  GSocketAddress *addr = g_socket_get_remote_address (socket_, nullptr);
  if (addr == nullptr)
    return nullptr;
  GInetAddress *inet = nullptr;
  if (G_IS_INET_SOCKET_ADDRESS (addr))
    inet = (GInetAddress *) g_object_ref (g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (addr)));
  g_object_unref (addr);
  return inet;
}

std::string Connection::peer_host () const
{
  GInetAddress *inet = peer_address ();
  if (inet == nullptr)
    return std::string ();
  gchar *text = g_inet_address_to_string (inet);
  std::string host = text;
  g_free (text);
  g_object_unref (inet);
  return host;
}

std::string Connection::local_host () const
{
  GSocketAddress *addr = g_socket_get_local_address (socket_, nullptr);
  std::string host = "0.0.0.0";
  if (addr && G_IS_INET_SOCKET_ADDRESS (addr)) {
    gchar *text = g_inet_address_to_string (g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (addr)));
    host = text;
    g_free (text);
  }
  if (addr)
    g_object_unref (addr);
  return host;
}

} // namespace tav_rtsp
