// The readers of Transport, Range, request URLs and Authorization, on the
// texts clients send and on what they must refuse.
#include "rtsp-headers.h"
#include "rtsp-auth.h"

#include <gtest/gtest.h>

using namespace tav_rtsp;

// Comma-separated alternatives are tried in order and the first one the server serves wins: SAVP
// and multicast entries are skipped. A single UDP port implies RTCP on the next one (5000 gives
// 5001). TCP without interleaved gives -1 for both, leaving the channels to the server. The header
// is refused for port 0, a port above 65535, channel 255 alone (its pair would be 256), a channel
// above 255, digits missing, mode=record, or nothing usable at all.
TEST (RequestFields, ChoosesTheFirstTransportTheServerServes)
{
  struct Case {
    const char *header;
    bool found;
    bool tcp;
    int first, second; // client ports or channels
  } cases[] = {
    { "RTP/AVP;unicast;client_port=5000-5001", true, false, 5000, 5001 },
    { "RTP/AVP/UDP;unicast;client_port=5000", true, false, 5000, 5001 },
    { "RTP/AVP/TCP;unicast;interleaved=4-5", true, true, 4, 5 },
    { "RTP/AVP/TCP;unicast", true, true, -1, -1 },
    { "RTP/SAVP;unicast;client_port=5000-5001, RTP/AVP/TCP;interleaved=2-3", true, true, 2, 3 },
    { "RTP/AVP;multicast, RTP/AVP;unicast;client_port=6000-6001;mode=\"PLAY\"", true, false, 6000, 6001 },
    { "RTP/AVP;unicast", false, false, 0, 0 },
    { "RTP/AVP;unicast;client_port=0-1", false, false, 0, 0 },
    { "RTP/AVP;unicast;client_port=70000-70001", false, false, 0, 0 },
    { "RTP/AVP/TCP;interleaved=255", false, false, 0, 0 },
    { "RTP/AVP/TCP;interleaved=1-256", false, false, 0, 0 },
    { "RTP/AVP/TCP;interleaved=a-b", false, false, 0, 0 },
    { "RTP/AVP/TCP;mode=record", false, false, 0, 0 },
    { "", false, false, 0, 0 },
    { ",,,", false, false, 0, 0 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.header);
    TransportChoice t;
    ASSERT_EQ (choose_transport (c.header, t), c.found);
    // For a refused header, only the return value is checked.
    if (!c.found)
      continue;
    EXPECT_EQ (t.tcp, c.tcp);
    // first and second hold channels for TCP and client ports for UDP.
    EXPECT_EQ (t.tcp ? t.channel_rtp : t.client_rtp, c.first);
    EXPECT_EQ (t.tcp ? t.channel_rtcp : t.client_rtcp, c.second);
  }
}

TEST (RequestFields, ReadsNormalPlayTimeRanges)
{
  // Times are in nanoseconds, and an open end is kNoTime: "0:01:02.5" is 62.5 s, which is
  // 62500000000.
  const uint64_t s = 1000000000;
  struct Case {
    const char *value;
    bool valid;
    bool now;
    uint64_t start, end;
  } cases[] = {
    { "npt=0-", true, false, 0, kNoTime },
    { "npt=1.5-", true, false, 1500000000, kNoTime },
    { "NPT=2 - 7.25", true, false, 2 * s, 7250000000 },
    { "npt=0:01:02.5-", true, false, 62500000000, kNoTime },
    { "npt=-5", true, false, kNoTime, 5 * s },
    { "npt=now-", true, true, kNoTime, kNoTime },
    { "npt=3-;time=19700101T000000Z", true, false, 3 * s, kNoTime },
    { "npt=-5-", false, false, 0, 0 },
    { "npt=-", false, false, 0, 0 },
    { "npt=5", false, false, 0, 0 },
    { "npt=7-2", false, false, 0, 0 },
    { "npt=abc-", false, false, 0, 0 },
    { "npt=1:2-", false, false, 0, 0 },
    { "npt=0:60:00-", false, false, 0, 0 },
    { "npt=1.2.3-", false, false, 0, 0 },
    { "npt=.5-", false, false, 0, 0 },
    { "smpte=0:00:01-", false, false, 0, 0 },
    { "clock=19961108T143720.25Z-", false, false, 0, 0 },
    { "", false, false, 0, 0 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.value);
    NptRange r;
    ASSERT_EQ (parse_npt_range (c.value, r), c.valid);
    if (!c.valid)
      continue;
    EXPECT_EQ (r.now, c.now);
    EXPECT_EQ (r.start, c.start);
    EXPECT_EQ (r.end, c.end);
  }
}

// url_path drops the scheme, the host (a bracketed IPv6 one too), the port and the query.
// split_control takes a trailing "stream=N" as the stream, else -1, and drops a trailing slash.
// decode_path turns "%20" into a space but leaves a "%0a" or a cut escape as written. A path that
// starts with "/" is kept whole even when it holds "://". "stream=12345" and "stream=x" are not
// taken as streams.
TEST (RequestFields, MapsRequestUrlsToMountsAndStreams)
{
  struct Case {
    const char *uri;
    const char *mount;
    int stream;
  } cases[] = {
    { "rtsp://h:8554/test", "/test", -1 },
    { "rtsp://h:8554/test/", "/test", -1 },
    { "rtsp://h/test/stream=1", "/test", 1 },
    { "rtsp://[::1]:8554/cam%201/stream=0?x=1", "/cam 1", 0 },
    { "rtsp://h", "/", -1 },
    { "rtsp://h/stream=0", "/", 0 },
    { "/test/stream=12345", "/test/stream=12345", -1 },
    { "rtsp://h/a/stream=x", "/a/stream=x", -1 },
    { "rtsp://h/bad%0aescape", "/bad%0aescape", -1 },
    { "rtsp://h/cut%2", "/cut%2", -1 },
    { "*", "/*", -1 },
    { "/a://b/stream=1", "/a://b", 1 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.uri);
    std::string mount;
    // Starts at 0, so a -1 in the table shows that split_control wrote it.
    int stream = 0;
    split_control (url_path (c.uri), mount, stream);
    EXPECT_EQ (decode_path (mount), c.mount);
    EXPECT_EQ (stream, c.stream);
  }
}

TEST (RequestFields, ReadsDigestParameters)
{
  // Names are lowercased ("Realm" becomes "realm"). Quoted values unescape \" and may hold commas,
  // and bare tokens are taken as they stand.
  std::map<std::string, std::string> p;
  ASSERT_TRUE (parse_auth_params (
      "username=\"u\\\"s\", Realm=\"r, x\",nonce=\"n\", uri=\"rtsp://h/t\", response=\"ab\", qop=auth, nc=00000001", p));
  EXPECT_EQ (p["username"], "u\"s");
  EXPECT_EQ (p["realm"], "r, x");
  EXPECT_EQ (p["qop"], "auth");
  EXPECT_EQ (p["nc"], "00000001");
  // Refused: an unterminated quote, an empty name, a name without a value, a repeated name, and a
  // space inside a name.
  for (const char *bad : { "username=\"open", "=x", "username", "a=1, a=2", "a b=1" }) {
    std::map<std::string, std::string> q;
    EXPECT_FALSE (parse_auth_params (bad, q)) << bad;
  }
}
