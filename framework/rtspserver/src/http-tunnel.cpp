// The HTTP side of RTSP tunnelled in HTTP.
#include "http-tunnel.h"

#include <glib.h>

namespace tav_rtsp {

bool is_http_request (const Request &req)
{
  return req.version.rfind ("HTTP/", 0) == 0;
}

std::string tunnel_cookie (const Request &req)
{
  const std::string *cookie = req.header ("x-sessioncookie");
  return cookie ? std::string (trim (*cookie)) : std::string ();
}

std::string tunnel_get_answer ()
{
  return "HTTP/1.0 200 OK\r\nServer: Tavaro RTSP server\r\nConnection: close\r\n"
         "Cache-Control: no-store\r\nPragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
}

std::string http_error (int code)
{
  const char *reason = code == 400 ? "Bad Request" : code == 403 ? "Forbidden" : "Error";
  return "HTTP/1.0 " + std::to_string (code) + " " + reason +
         "\r\nServer: Tavaro RTSP server\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

std::string decode_tunnel_bytes (Connection &post, const char *data, size_t size)
{
  std::string out (size * 3 / 4 + 3, '\0');
  // GLib's decoder skips what is not base64 (line breaks between requests)
  // and keeps a piece cut mid-quantum for the next call.
  gsize n = g_base64_decode_step (data, size, (guchar *) out.data (), &post.base64_state, &post.base64_save);
  out.resize (n);
  return out;
}

} // namespace tav_rtsp
