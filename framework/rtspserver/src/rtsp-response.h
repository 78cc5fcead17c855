// An RTSP response as the handlers build it, and its text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tav_rtsp {

struct Response {
  int code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;

  Response (int c = 200) : code (c) {}
  Response &add (std::string name, std::string value)
  {
    headers.emplace_back (std::move (name), std::move (value));
    return *this;
  }
};

// The status line, CSeq (when there is one), the headers and the body.
std::string render (const Response &r, const std::string &cseq);
// A response after which the connection closes (400, 413).
std::string error_response (int code, const std::string &cseq);

} // namespace tav_rtsp
