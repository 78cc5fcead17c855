// RTSP tunnelled in HTTP, as clients behind HTTP proxies send it: a GET
// whose answer stays open carries the RTSP responses and the media, and a
// POST with the same x-sessioncookie carries the requests, in base64.
#pragma once

#include "rtsp-connection.h"
#include "rtsp-request.h"

#include <string>

namespace tav_rtsp {

// TRUE for a request in HTTP rather than RTSP.
bool is_http_request (const Request &req);
// The cookie that pairs a tunnel's GET and POST ("" when there is none).
std::string tunnel_cookie (const Request &req);
// The answer to a tunnel's GET: the connection stays open for RTSP.
std::string tunnel_get_answer ();
// An HTTP error answer, after which the connection closes.
std::string http_error (int code);
// The bytes of @data, a piece of the base64 that a tunnel's POST sends,
// decoded as far as they go (the rest waits in @post for the next piece).
std::string decode_tunnel_bytes (Connection &post, const char *data, size_t size);

} // namespace tav_rtsp
