// What a request names and asks for, read from its URL and headers: the
// mount and stream the URL points at, the Transport choice the server can
// serve, and its Range. Plain functions of text, so that they can be
// checked apart from the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav_rtsp {

// One choice of a Transport header that the server can serve: RTP/AVP
// unicast over UDP to the client's ports, or interleaved on the connection.
struct TransportChoice {
  bool tcp = false;
  int client_rtp = -1, client_rtcp = -1;   // UDP
  int channel_rtp = -1, channel_rtcp = -1; // interleaved; -1 when not named
};

// The first choice of @header (choices separated by commas) that the server
// can serve; false when there is none (multicast, RTP/SAVP, UDP without
// client_port, mode=record...).
bool choose_transport (std::string_view header, TransportChoice &out);

// Times in nanoseconds; kNoTime where the range names none.
constexpr uint64_t kNoTime = UINT64_MAX;

// A Range header of normal play time (RFC 2326 3.6): "npt=S-", "npt=S-E",
// "npt=-E", "npt=now-", with S and E in seconds ("1.5") or h:m:s
// ("0:01:02.5"), and an optional ";time=..." after it.
struct NptRange {
  bool now = false;       // "now-": the live point
  uint64_t start = kNoTime; // kNoTime for "-E" and "now-"
  uint64_t end = kNoTime;
};

// False for what is not such a range (another unit, "npt=-5-", an end
// before the start, minutes or seconds past 59...).
bool parse_npt_range (std::string_view value, NptRange &out);

// The length of the scheme of an absolute URL ("rtsp" of "rtsp://..."), 0
// when @uri does not start with one: a "://" further on is part of a path.
size_t url_scheme_length (std::string_view uri);

// The path of a request URL as it is written ("rtsp://host:port/a%20b/stream=0?x"
// → "/a%20b/stream=0"), without a query or trailing slashes; always starts
// with "/".
std::string url_path (std::string_view uri);

// A mount's name from its written form: percent escapes decoded ("/a%20b" →
// "/a b"). Escapes that are broken or decode to a control character are
// left as they are, so that no mount matches.
std::string decode_path (const std::string &written);

// Splits "/test/stream=1" into the mount "/test" and stream 1; without a
// stream part the whole path is the mount and @stream is -1.
void split_control (const std::string &path, std::string &mount, int &stream);

} // namespace tav_rtsp
