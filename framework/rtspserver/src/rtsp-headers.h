// What a request names and asks for, read from its URL and headers: the
// mount and stream the URL points at, the Transport choice the server can
// serve, and the start of a Range. Plain functions of text, so that they
// can be checked apart from the server.
#pragma once

#include <tav/tavconfig.h>

#include <string>
#include <string_view>

namespace tav_rtsp {

// The length of the scheme of an absolute URL ("rtsp" of "rtsp://..."), 0
// when @uri does not start with one: a "://" further on is part of a path.
size_t url_scheme_length (std::string_view uri);

// The path of a request URL ("rtsp://host:port/test/stream=0?x" →
// "/test/stream=0"), without trailing slashes; always starts with "/".
std::string url_path (const std::string &uri);

// Splits "/test/stream=1" into the mount "/test" and stream 1; without a
// stream part the whole path is the mount and @stream is -1.
void split_control (const std::string &path, std::string &mount, int &stream);

// One choice of a Transport header, understood.
struct TransportChoice {
  bool tcp = false;
  int client_rtp = -1, client_rtcp = -1;   // UDP: the client's ports, 1-65535
  int channel_rtp = -1, channel_rtcp = -1; // TCP: interleaved channels 0-255, -1 when not given
};

// The first choice of the header that the server can serve: RTP/AVP unicast
// over UDP with the client's ports, or interleaved over TCP.
bool choose_transport (const std::string &header, TransportChoice &out);

// "npt=2-", "npt=1.5-3", "npt=now-": the start, TAV_CLOCK_TIME_NONE for
// "now"; false when the header is not a time range we read.
bool parse_npt_start (const std::string &value, TavClockTime &start);

} // namespace tav_rtsp
