// The request reader: what it makes of a client's bytes.
#include "rtsp-request.h"

#include <gtest/gtest.h>

using tav_rtsp::parse_message;
using tav_rtsp::ParseStatus;

TEST (RtspRequest, ReadsARequestWithHeadersAndBody)
{
  // Header names match without regard to case. A folded line joins its header with a single space.
  // The body is exactly Content-Length bytes, so consumed stops before "NEXT", which is left for
  // the next call.
  std::string text = "SET_PARAMETER rtsp://h/test RTSP/1.0\r\nCSeq: 7\r\ncontent-length: 5\r\n"
                     "X-Folded: a\r\n  b\r\n\r\nhelloNEXT";
  auto r = parse_message (text);
  ASSERT_EQ (r.status, ParseStatus::kRequest);
  EXPECT_EQ (r.request.method, "SET_PARAMETER");
  EXPECT_EQ (r.request.uri, "rtsp://h/test");
  EXPECT_EQ (r.request.cseq (), "7");
  EXPECT_EQ (*r.request.header ("x-folded"), "a b");
  EXPECT_EQ (r.request.body, "hello");
  EXPECT_EQ (text.substr (r.consumed), "NEXT");
}

TEST (RtspRequest, WaitsForTheWholeMessage)
{
  // Cut short: a head without its blank line, a body two bytes short, a frame header without its
  // full 16-bit length, and a frame of length 4 holding one byte. Each gives kIncomplete and
  // consumes nothing, so the caller can add more bytes and read again from the same start.
  for (std::string part : { std::string ("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n"),
           std::string ("SETUP x RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 4\r\n\r\nab"), std::string ("$\x01\x00", 3),
           std::string ("$\x01\x00\x04\x80", 5) }) {
    auto r = parse_message (part);
    EXPECT_EQ (r.status, ParseStatus::kIncomplete) << part;
    EXPECT_EQ (r.consumed, 0u) << part;
  }
}

TEST (RtspRequest, ReadsInterleavedFramesBetweenRequests)
{
  // A frame is "$", a channel byte, a big-endian 16-bit length (here 2) and the payload. sizeof -
  // 1 drops the literal's final NUL.
  static const char bytes[] = "$\x03\x00\x02xyOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  std::string text (bytes, sizeof bytes - 1);
  auto r = parse_message (text);
  ASSERT_EQ (r.status, ParseStatus::kInterleaved);
  EXPECT_EQ (r.channel, 3);
  EXPECT_EQ (r.payload, "xy");
  // The bytes after consumed are read on their own, as a caller would read the rest of its buffer.
  auto next = parse_message (std::string_view (text).substr (r.consumed));
  ASSERT_EQ (next.status, ParseStatus::kRequest);
  EXPECT_EQ (next.request.cseq (), "2");
}

TEST (RtspRequest, RefusesWhatIsNotARequest)
{
  struct Case {
    std::string text;
    ParseStatus status;
  } cases[] = {
    { "GET / HTTP/1.1 extra\r\n\r\n", ParseStatus::kMalformed },
    { "GET / HTTX/1.1\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY rtsp://h/test\r\nCSeq: 1\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY  rtsp://h/test RTSP/1.0\r\n\r\n", ParseStatus::kMalformed },
    { "PL(AY rtsp://h/test RTSP/1.0\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\nno colon here\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\n: empty name\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\n folded first\r\n\r\n", ParseStatus::kMalformed },
    { std::string ("PLAY x RTSP/1.0\r\nA: b\0c\r\n\r\n", 28), ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\nContent-Length: -1\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\nContent-Length: 99999999999\r\n\r\n", ParseStatus::kMalformed },
    { "PLAY x RTSP/1.0\r\nContent-Length: 65537\r\n\r\n", ParseStatus::kTooLarge },
    { "PLAY x RTSP/1.0\r\nX: " + std::string (20000, 'a'), ParseStatus::kTooLarge },
    { "PLAY x RTSP/1.0\r\nX: " + std::string (20000, 'a') + "\r\n\r\n", ParseStatus::kTooLarge },
  };
  // Only 60 characters are printed, so the 20000-byte cases stay readable.
  for (const Case &c : cases)
    EXPECT_EQ (parse_message (c.text).status, c.status) << c.text.substr (0, 60);
}

// HTTP requests are read too: the GET and POST of an RTSP-over-HTTP tunnel.
// What follows a POST's head is the tunnel's stream, whatever its length
// says; a GET's body is read as any other.
TEST (RtspRequest, ReadsTheRequestsOfAnHttpTunnel)
{
  // The POST's Content-Length of 32767 is not waited for. consumed ends at the head, leaving the
  // base64 bytes for the tunnel, and the HTTP version is kept as sent.
  std::string post = "POST /test HTTP/1.0\r\nx-sessioncookie: abc\r\nContent-Length: 32767\r\n\r\nT1BUSU9O";
  auto r = parse_message (post);
  ASSERT_EQ (r.status, ParseStatus::kRequest);
  EXPECT_EQ (r.request.version, "HTTP/1.0");
  EXPECT_EQ (*r.request.header ("X-SessionCookie"), "abc");
  EXPECT_EQ (post.substr (r.consumed), "T1BUSU9O");
  // A GET's body is taken by its length, as for any request.
  std::string get = "GET /test HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
  auto g = parse_message (get);
  ASSERT_EQ (g.status, ParseStatus::kRequest);
  EXPECT_EQ (g.request.body, "ab");
}
