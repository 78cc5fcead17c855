// An RTSP/1.0 request read from a connection's bytes, and the interleaved
// binary frames ('$', channel, length) a client may send on the same stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav_rtsp {

// Limits past which a request is answered 413 and the connection closed.
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr size_t kMaxRequestBody = 64 * 1024;

struct Request {
  std::string method, uri, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or nullptr.
  const std::string *header (std::string_view name) const;
  // CSeq as the client sent it ("" when absent).
  std::string cseq () const;
};

enum class ParseStatus {
  kIncomplete, // more bytes needed
  kRequest,    // a request was read
  kInterleaved, // an interleaved frame was read (channel, payload)
  kMalformed,  // answer 400 and close
  kTooLarge,   // answer 413 and close
};

struct ParseResult {
  ParseStatus status = ParseStatus::kIncomplete;
  size_t consumed = 0; // bytes of the input that the message took
  Request request;     // kRequest, and for kMalformed/kTooLarge what was read of it (CSeq)
  uint8_t channel = 0; // kInterleaved
  std::string_view payload;
};

// Reads one message from the start of @data.
ParseResult parse_message (std::string_view data);

bool iequals (std::string_view a, std::string_view b);
std::string_view trim (std::string_view s);

} // namespace tav_rtsp
