// Writing RTSP responses.
#include "rtsp-response.h"

namespace tav_rtsp {

namespace {

// Codes not listed still carry their number in the status line, with "Error" as the reason.
const char *reason (int code)
{
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 413: return "Request Entity Too Large";
    case 451: return "Parameter Not Understood";
    case 453: return "Not Enough Bandwidth";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 457: return "Invalid Range";
    case 459: return "Aggregate Operation Not Allowed";
    case 461: return "Unsupported Transport";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "RTSP Version Not Supported";
    default: return "Error";
  }
}

} // namespace

std::string render (const Response &r, const std::string &cseq)
{
  std::string out = "RTSP/1.0 " + std::to_string (r.code) + " " + reason (r.code) + "\r\n";
  // CSeq comes back as the client sent it, but never with a line break.
  if (!cseq.empty ())
    out += "CSeq: " + cseq.substr (0, cseq.find_first_of ("\r\n")) + "\r\n";
  out += "Server: Tavaro RTSP server\r\n";
  for (const auto &h : r.headers)
    out += h.first + ": " + h.second + "\r\n";
  // Content-Type and Content-Length are only written with a body; with an empty body, content_type
  // is not used.
  if (!r.body.empty ()) {
    out += "Content-Type: " + r.content_type + "\r\n";
    out += "Content-Length: " + std::to_string (r.body.size ()) + "\r\n";
  }
  out += "\r\n" + r.body;
  return out;
}

// No body; the Connection: close header tells the client that the connection ends after this
// response.
std::string error_response (int code, const std::string &cseq)
{
  Response r (code);
  r.add ("Connection", "close");
  return render (r, cseq);
}

} // namespace tav_rtsp
