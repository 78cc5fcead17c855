// A real server on a free port, streaming files made by ffmpeg, received by
// the tests' own client: the methods, what every RTP and RTCP packet
// carries, positions, pause, the error answers and the end of sessions.
#include <tav/rtspserver/rtspserver.h>

#include "rtsp-test-client.h"
#include "rtsp-test-media.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace rtsp_test;

namespace {

// The server on its own main context and thread.
class TestServer {
 public:
  // @frame_cache_limit: 0 gives each session a pipeline of its own.
  explicit TestServer (const std::string &uri, guint64 frame_cache_limit = 0)
  {
    context_ = g_main_context_new ();
    loop_ = g_main_loop_new (context_, FALSE);
    server = tav_rtsp_server_new ();
    g_object_set (server, "service", "0", "address", "127.0.0.1", NULL);
    TavRTSPMountPoints *mounts = tav_rtsp_server_get_mount_points (server);
    TavRTSPMediaFactoryURI *factory = tav_rtsp_media_factory_uri_new ();
    tav_rtsp_media_factory_uri_set_uri (factory, uri.c_str ());
    tav_rtsp_media_factory_set_frame_cache_limit (TAV_RTSP_MEDIA_FACTORY (factory), frame_cache_limit);
    factory_ = TAV_RTSP_MEDIA_FACTORY (g_object_ref (factory));
    tav_rtsp_mount_points_add_factory (mounts, "/test", TAV_RTSP_MEDIA_FACTORY (factory));
    g_object_unref (mounts);
    attached = tav_rtsp_server_attach (server, context_) != 0;
    port = tav_rtsp_server_get_bound_port (server);
    pool = tav_rtsp_server_get_session_pool (server);
    thread_ = std::thread ([this] { g_main_loop_run (loop_); });
  }
  ~TestServer ()
  {
    // Quit from inside the loop: a quit before the loop runs would be lost.
    GSource *quit = g_idle_source_new ();
    g_source_set_callback (quit, [] (gpointer loop) -> gboolean {
      g_main_loop_quit ((GMainLoop *) loop);
      return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach (quit, context_);
    g_source_unref (quit);
    thread_.join ();
    g_object_unref (pool);
    g_object_unref (factory_);
    g_object_unref (server);
    g_main_loop_unref (loop_);
    g_main_context_unref (context_);
  }
  guint sessions () { return tav_rtsp_session_pool_get_n_sessions (pool); }
  // Describes the media and waits until its frames are in memory.
  bool wait_for_frames_in_memory ()
  {
    Client c (port);
    if (c.request ("DESCRIBE", c.url ()).code != 200)
      return false;
    for (int i = 0; i < 500 && !tav_rtsp_media_factory_has_frames_in_memory (factory_); i++)
      g_usleep (10000);
    return tav_rtsp_media_factory_has_frames_in_memory (factory_);
  }

  TavRTSPServer *server;
  TavRTSPSessionPool *pool;
  bool attached = false;
  int port = -1;

 private:
  TavRTSPMediaFactory *factory_;
  GMainContext *context_;
  GMainLoop *loop_;
  std::thread thread_;
};

struct RtpInfo {
  uint16_t seq;
  uint32_t rtptime;
};

// "url=...stream=0;seq=1;rtptime=2,url=..." by stream number.
std::map<int, RtpInfo> parse_rtp_info (const std::string &header)
{
  std::map<int, RtpInfo> out;
  size_t pos = 0;
  while ((pos = header.find ("stream=", pos)) != std::string::npos) {
    int stream = atoi (header.c_str () + pos + 7);
    size_t seq = header.find ("seq=", pos), ts = header.find ("rtptime=", pos);
    out[stream] = { (uint16_t) strtoul (header.c_str () + seq + 4, nullptr, 10),
      (uint32_t) strtoul (header.c_str () + ts + 8, nullptr, 10) };
    pos = ts;
  }
  return out;
}

int probe_frames (const std::string &path, int stream)
{
  std::string cmd = "ffprobe -v error -select_streams " + std::to_string (stream) +
                    " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'";
  gchar *out = nullptr;
  g_spawn_command_line_sync (cmd.c_str (), &out, nullptr, nullptr, nullptr);
  int n = out ? atoi (out) : -1;
  g_free (out);
  return n;
}

// What every stream must show, packet by packet: sequence numbers without a
// gap from RTP-Info's, and a BYE; sender reports whose RTP and NTP times
// advance together, and by which no packet leaves before its time
// (@early_s: B-frames leave in decoding order, before their presentation
// time) nor long after it. A loaded machine may delay packets, never
// hurry them.
void check_stream (const StreamCapture &cap, const RtpInfo &info, int clock_rate, double early_s,
    const std::string &what)
{
  SCOPED_TRACE (what);
  ASSERT_FALSE (cap.rtp.empty ());
  EXPECT_TRUE (cap.bye);
  EXPECT_EQ (cap.rtp.front ().seq, info.seq);
  uint32_t ssrc = cap.rtp.front ().ssrc;
  for (size_t i = 1; i < cap.rtp.size (); i++) {
    ASSERT_EQ ((uint16_t) (cap.rtp[i - 1].seq + 1), cap.rtp[i].seq) << "gap after packet " << i - 1;
    ASSERT_EQ (cap.rtp[i].ssrc, ssrc);
  }
  ASSERT_FALSE (cap.reports.empty ());
  const SenderReport &ref = cap.reports.front ();
  for (size_t i = 0; i < cap.reports.size (); i++) {
    const SenderReport &sr = cap.reports[i];
    EXPECT_EQ (sr.ssrc, ssrc);
    double rtp_span = (int32_t) (sr.rtp - ref.rtp) / (double) clock_rate;
    EXPECT_NEAR (rtp_span, sr.ntp_s - ref.ntp_s, 0.01) << "report " << i;
  }
  double earliest = 1e9, latest = -1e9;
  for (const RtpPacket &p : cap.rtp) {
    double due = ref.ntp_s + (int32_t) (p.ts - ref.rtp) / (double) clock_rate;
    earliest = std::min (earliest, p.arrival_wall - due);
    latest = std::max (latest, p.arrival_wall - due);
  }
  EXPECT_GT (earliest, -early_s) << "a packet came before its time";
  EXPECT_LT (latest, 0.5) << "a packet came long after its time";
  // The RTP time of RTP-Info is that of the play position, on the same clock.
  double first_due = ref.ntp_s + (int32_t) (info.rtptime - ref.rtp) / (double) clock_rate;
  EXPECT_NEAR (first_due, cap.rtp.front ().arrival_wall, 0.5);
}

int markers (const StreamCapture &cap)
{
  int n = 0;
  for (const RtpPacket &p : cap.rtp)
    n += p.marker;
  return n;
}

int clock_of (const std::string &sdp, int stream)
{
  size_t m = std::string::npos;
  for (int i = 0; i <= stream; i++)
    m = sdp.find ("m=", m == std::string::npos ? 0 : m + 1);
  size_t rtpmap = sdp.find ("a=rtpmap:", m);
  size_t slash = sdp.find ('/', rtpmap);
  return atoi (sdp.c_str () + slash + 1);
}

class RtspServerTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    for (const char *kind : { "mp4", "webm" })
      if (media_file (kind).empty ())
        GTEST_SKIP () << "ffmpeg could not make the test media";
  }
};

// DESCRIBE, SETUP of both streams and PLAY over TCP; what came until BYE.
struct Played {
  Response describe, play;
  std::map<int, RtpInfo> info;
};

Played play_tcp (Client &c, const std::vector<std::string> &play_headers = {})
{
  Played p;
  p.describe = c.request ("DESCRIBE", c.url (), { "Accept: application/sdp" });
  Response s0 = c.request ("SETUP", c.url () + "/stream=0", { "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" });
  std::string session = session_id (s0);
  Response s1 = c.request ("SETUP", c.url () + "/stream=1",
      { "Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + session });
  EXPECT_EQ (s0.code, 200);
  EXPECT_EQ (s1.code, 200);
  std::vector<std::string> h = { "Session: " + session };
  h.insert (h.end (), play_headers.begin (), play_headers.end ());
  p.play = c.request ("PLAY", c.url (), h);
  p.info = parse_rtp_info (p.play.header ("rtp-info"));
  return p;
}

} // namespace

// Each session with a pipeline of its own; sessions that play the media's
// frames from memory once all are read; and sessions that start while they
// are still being read (the first sessions of a server).
enum class Frames { kFromPipeline, kInMemory, kWhileReading };

class RtspServerModeTest : public RtspServerTest, public ::testing::WithParamInterface<Frames> {
 protected:
  guint64 cache_limit () const { return GetParam () == Frames::kFromPipeline ? 0 : 64 * 1024 * 1024; }
  void ready (TestServer &server)
  {
    if (GetParam () == Frames::kInMemory) {
      ASSERT_TRUE (server.wait_for_frames_in_memory ());
    }
  }
};

INSTANTIATE_TEST_SUITE_P (Frames, RtspServerModeTest,
    ::testing::Values (Frames::kFromPipeline, Frames::kInMemory, Frames::kWhileReading),
    [] (const ::testing::TestParamInfo<Frames> &info) {
      return info.param == Frames::kFromPipeline ? "FromPipeline"
             : info.param == Frames::kInMemory   ? "InMemory"
                                                 : "WhileReading";
    });

TEST_P (RtspServerModeTest, TcpInterleavedCarriesEveryFrameOnOneClock)
{
  std::string file = media_file ("mp4");
  TestServer server (file_uri (file), cache_limit ());
  ASSERT_TRUE (server.attached);
  ready (server);
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.describe.code, 200);
  EXPECT_EQ (p.describe.header ("content-type"), "application/sdp");
  EXPECT_EQ (p.describe.header ("content-base"), c.url () + "/");
  EXPECT_NE (p.describe.body.find ("a=control:stream=0"), std::string::npos);
  EXPECT_NE (p.describe.body.find ("a=control:stream=1"), std::string::npos);
  EXPECT_NE (p.describe.body.find ("sprop-parameter-sets="), std::string::npos);
  EXPECT_NE (p.describe.body.find ("a=range:npt=0-2.0"), std::string::npos);
  ASSERT_EQ (p.play.code, 200);
  EXPECT_EQ (p.play.header ("range"), "npt=0.000-2.000");
  ASSERT_EQ (p.info.size (), 2u);

  double start = now_s ();
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  EXPECT_GT (now_s () - start, 1.7) << "two seconds of media take two seconds";

  const StreamCapture &video = c.captures[0], &audio = c.captures[1];
  // Frames leave by decoding time: the container's decoding times run two
  // frames ahead, and B-frames two more.
  check_stream (video, p.info[0], 90000, 0.2, "H.264");
  check_stream (audio, p.info[1], clock_of (p.describe.body, 1), 0.02, "AAC");
  EXPECT_EQ (video.rtp.front ().ts, p.info[0].rtptime);
  // The marker ends each video frame; every AAC packet is whole.
  EXPECT_EQ (markers (video), probe_frames (file, 0));
  EXPECT_EQ (markers (audio), (int) audio.rtp.size ());
  EXPECT_EQ ((int) audio.rtp.size (), probe_frames (file, 1));
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const RtpPacket &pk : video.rtp) {
    lo = std::min (lo, pk.ts - p.info[0].rtptime);
    hi = std::max (hi, pk.ts - p.info[0].rtptime);
  }
  EXPECT_EQ (lo, 0u);
  EXPECT_EQ (hi, 49u * 3600) << "50 frames at 25 per second on the 90 kHz clock";
}

TEST_P (RtspServerModeTest, UdpCarriesEveryFrameToTheClientPorts)
{
  std::string file = media_file ("webm");
  TestServer server (file_uri (file), cache_limit ());
  ready (server);
  Client c (server.port);
  UdpReceiver rx[2];
  Response d = c.request ("DESCRIBE", c.url ());
  ASSERT_EQ (d.code, 200);
  EXPECT_NE (d.body.find ("VP8/90000"), std::string::npos);
  EXPECT_NE (d.body.find ("opus/48000/2"), std::string::npos);
  Response s0 = c.request ("SETUP", c.url () + "/stream=0",
      { "Transport: RTP/AVP;unicast;client_port=" + rx[0].client_port () });
  ASSERT_EQ (s0.code, 200);
  EXPECT_NE (s0.header ("transport").find ("client_port=" + rx[0].client_port () + ";server_port="),
      std::string::npos);
  EXPECT_NE (s0.header ("session").find (";timeout=60"), std::string::npos);
  Response s1 = c.request ("SETUP", c.url () + "/stream=1",
      { "Transport: RTP/AVP/UDP;unicast;client_port=" + rx[1].client_port (), "Session: " + session_id (s0) });
  ASSERT_EQ (s1.code, 200);
  Response play = c.request ("PLAY", c.url () + "/", { "Session: " + session_id (s0) });
  ASSERT_EQ (play.code, 200);
  auto info = parse_rtp_info (play.header ("rtp-info"));
  double end = now_s () + 15;
  while (!(rx[0].capture.bye && rx[1].capture.bye) && now_s () < end)
    for (auto &r : rx)
      r.poll_once (10);
  check_stream (rx[0].capture, info[0], 90000, 0.02, "VP8");
  check_stream (rx[1].capture, info[1], 48000, 0.02, "Opus");
  EXPECT_EQ (markers (rx[0].capture), probe_frames (file, 0));
  EXPECT_EQ ((int) rx[1].capture.rtp.size (), probe_frames (file, 1));
  EXPECT_EQ (c.request ("TEARDOWN", c.url (), { "Session: " + session_id (s0) }).code, 200);
  EXPECT_EQ (server.sessions (), 0u);
}

TEST_P (RtspServerModeTest, RangeStartsAtThePosition)
{
  std::string file = media_file ("mp4");
  TestServer server (file_uri (file), cache_limit ());
  ready (server);
  Client c (server.port);
  Played p = play_tcp (c, { "Range: npt=1-" });
  ASSERT_EQ (p.play.code, 200);
  EXPECT_EQ (p.play.header ("range"), "npt=1.000-2.000");
  double start = now_s ();
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  // Paced in real time: the whole two seconds would take two.
  double last = 0;
  for (const auto &[channel, capture] : c.captures)
    if (!capture.rtp.empty ())
      last = std::max (last, capture.rtp.back ().arrival);
  EXPECT_LT (last - start, 1.95) << "one second of media is left";
  const StreamCapture &video = c.captures[0];
  check_stream (video, p.info[0], 90000, 0.2, "H.264 from 1 s");
  check_stream (c.captures[1], p.info[1], clock_of (p.describe.body, 1), 0.02, "AAC from 1 s");
  // The key frame at 1 s comes first, then the 24 frames after it.
  EXPECT_EQ (video.rtp.front ().ts, p.info[0].rtptime);
  EXPECT_EQ (markers (video), 25);
}

TEST_P (RtspServerModeTest, PauseHoldsThePacketsAndPlayGoesOn)
{
  TestServer server (file_uri (media_file ("mp4")), cache_limit ());
  ready (server);
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.play.code, 200);
  std::string session = session_id (p.play);
  c.receive_for (0.6);
  Response pause = c.request ("PAUSE", c.url (), { "Session: " + session });
  ASSERT_EQ (pause.code, 200);
  size_t held = c.captures[0].rtp.size () + c.captures[1].rtp.size ();
  ASSERT_GT (held, 10u);
  c.receive_for (0.5);
  EXPECT_EQ (c.captures[0].rtp.size () + c.captures[1].rtp.size (), held) << "nothing flows while paused";

  Response play = c.request ("PLAY", c.url (), { "Session: " + session });
  ASSERT_EQ (play.code, 200);
  auto info = parse_rtp_info (play.header ("rtp-info"));
  EXPECT_EQ (info[0].seq, (uint16_t) (c.captures[0].rtp.back ().seq + 1));
  // The RTP clock stood still during the pause.
  double at_pause = (int32_t) (info[0].rtptime - p.info[0].rtptime) / 90000.0;
  EXPECT_NEAR (at_pause, 0.6, 0.2);
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  EXPECT_TRUE (c.captures[1].bye);
  for (const StreamCapture *cap : { &c.captures[0], &c.captures[1] })
    for (size_t i = 1; i < cap->rtp.size (); i++)
      ASSERT_EQ ((uint16_t) (cap->rtp[i - 1].seq + 1), cap->rtp[i].seq) << "gap after packet " << i - 1;
  EXPECT_EQ (markers (c.captures[0]), 50);
}

// Clients that stop reading: what their connections do not take waits for
// them, and every other session keeps its pace meanwhile (several, so that
// one shares a sending thread with it).
TEST_F (RtspServerTest, ClientsThatStopReadingHoldUpNoOther)
{
  std::string file = media_file ("noise.mp4");
  ASSERT_FALSE (file.empty ());
  TestServer server (file_uri (file), 64 * 1024 * 1024);
  ASSERT_TRUE (server.wait_for_frames_in_memory ());
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 4; i++) {
    stalled.push_back (std::make_unique<Client> (server.port, 1024));
    ASSERT_EQ (play_tcp (*stalled.back ()).play.code, 200);
  }
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.play.code, 200);
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  check_stream (c.captures[0], p.info[0], 90000, 0.2, "H.264 beside a stalled client");
  check_stream (c.captures[1], p.info[1], clock_of (p.describe.body, 1), 0.02, "AAC beside a stalled client");
  EXPECT_EQ (markers (c.captures[0]), probe_frames (file, 0));
  // Once it reads, a stalled client gets all of its stream, in order.
  Client &late = *stalled.front ();
  ASSERT_TRUE (late.receive_until_bye (2, 15));
  EXPECT_EQ (markers (late.captures[0]), probe_frames (file, 0));
  EXPECT_EQ ((int) late.captures[1].rtp.size (), probe_frames (file, 1));
  for (const StreamCapture *cap : { &late.captures[0], &late.captures[1] })
    for (size_t i = 1; i < cap->rtp.size (); i++)
      ASSERT_EQ ((uint16_t) (cap->rtp[i - 1].seq + 1), cap->rtp[i].seq) << "gap after packet " << i - 1;
}

TEST_F (RtspServerTest, ErrorAnswersLeaveTheServerServing)
{
  TestServer server (file_uri (media_file ("mp4")));
  struct Case {
    const char *what;
    std::string bytes; // sent after a SETUP when it holds "%S" (the session id)
    int code;
  } cases[] = {
    { "garbage", "HELLO THERE\r\n\r\n", 400 },
    { "no CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", 400 },
    { "HTTP", "GET /test HTTP/1.1\r\nCSeq: 1\r\n\r\n", 400 },
    { "too large", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string (40000, 'x') + "\r\n\r\n", 413 },
    { "unknown mount", "DESCRIBE rtsp://127.0.0.1/nothing RTSP/1.0\r\nCSeq: 1\r\n\r\n", 404 },
    { "unknown stream", "SETUP rtsp://127.0.0.1/test/stream=7 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP\r\n\r\n", 404 },
    { "unknown method", "FLY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\n\r\n", 501 },
    { "PLAY before SETUP", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\n\r\n", 455 },
    { "PAUSE after SETUP", "PAUSE rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\n\r\n", 455 },
    { "unknown session", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\nSession: 0123456789ABCDEF\r\n\r\n", 454 },
    { "range past the end", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\nRange: npt=9-\r\n\r\n", 457 },
    { "multicast", "SETUP rtsp://127.0.0.1/test/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;multicast\r\n\r\n", 461 },
    { "SRTP", "SETUP rtsp://127.0.0.1/test/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/SAVP;unicast;client_port=5000-5001\r\n\r\n", 461 },
    { "UDP without ports", "SETUP rtsp://127.0.0.1/test/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast\r\n\r\n", 461 },
    { "no transport", "SETUP rtsp://127.0.0.1/test/stream=0 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 461 },
    { "record", "RECORD rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\n\r\n", 405 },
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE (tc.what);
    Client c (server.port);
    std::string bytes = tc.bytes;
    size_t at = bytes.find ("%S");
    if (at != std::string::npos) {
      Response s = c.request ("SETUP", c.url () + "/stream=0", { "Transport: RTP/AVP/TCP;unicast" });
      ASSERT_EQ (s.code, 200);
      bytes.replace (at, 2, session_id (s));
    }
    ASSERT_TRUE (c.send_raw (bytes));
    Response r = c.read_response (5);
    EXPECT_EQ (r.code, tc.code);
  }
  // Each answer came on its own; the server still answers.
  Client after (server.port);
  Response options = after.request ("OPTIONS", "*");
  EXPECT_EQ (options.code, 200);
  for (const char *m : { "DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER" })
    EXPECT_NE (options.header ("public").find (m), std::string::npos) << m;
  EXPECT_EQ (after.request ("DESCRIBE", after.url ()).code, 200);
}

// The media section of an SDP (the session lines carry the time).
std::string media_sections (const std::string &sdp)
{
  size_t m = sdp.find ("m=");
  return m == std::string::npos ? std::string () : sdp.substr (m);
}

TEST_F (RtspServerTest, AReplacedFileIsDescribedAgain)
{
  gchar *dir = g_dir_make_tmp ("rtsp-replaced-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  std::string path = std::string (dir) + "/clip", next = path + ".next";
  gchar *bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE (g_file_get_contents (media_file ("mp4").c_str (), &bytes, &size, nullptr));
  ASSERT_TRUE (g_file_set_contents (path.c_str (), bytes, (gssize) size, nullptr));
  g_free (bytes);
  TestServer server (file_uri (path), 64 * 1024 * 1024);

  Client first (server.port), second (server.port);
  Response a = first.request ("DESCRIBE", first.url ());
  Response b = second.request ("DESCRIBE", second.url ());
  ASSERT_EQ (a.code, 200);
  ASSERT_EQ (b.code, 200);
  EXPECT_NE (a.body.find ("H264/90000"), std::string::npos);
  EXPECT_EQ (media_sections (a.body), media_sections (b.body)) << "one description for every client";

  // Another file renamed into place: its streams, and its frames.
  ASSERT_TRUE (g_file_get_contents (media_file ("webm").c_str (), &bytes, &size, nullptr));
  ASSERT_TRUE (g_file_set_contents (next.c_str (), bytes, (gssize) size, nullptr));
  g_free (bytes);
  ASSERT_EQ (g_rename (next.c_str (), path.c_str ()), 0);
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.describe.code, 200);
  EXPECT_EQ (p.describe.body.find ("H264"), std::string::npos);
  EXPECT_NE (p.describe.body.find ("VP8/90000"), std::string::npos);
  ASSERT_EQ (p.play.code, 200);
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  EXPECT_EQ (markers (c.captures[0]), 50);
  for (const RtpPacket &pk : c.captures[0].rtp)
    ASSERT_EQ (pk.pt, 96);

  g_unlink (path.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

TEST_F (RtspServerTest, UnplayableMediaIsRefusedNotFatal)
{
  TestServer server ("file:///nonexistent/clip.mp4");
  Client c (server.port);
  EXPECT_EQ (c.request ("DESCRIBE", c.url ()).code, 503);
  EXPECT_EQ (c.request ("OPTIONS", "*").code, 200);
}

TEST_F (RtspServerTest, SessionsEndWithTheirClients)
{
  TestServer server (file_uri (media_file ("mp4")));
  tav_rtsp_session_pool_set_timeout (server.pool, 1);

  // Media on the RTSP connection: the session ends with it, mid-stream.
  {
    Client c (server.port);
    ASSERT_EQ (play_tcp (c).play.code, 200);
    c.receive_for (0.3);
    EXPECT_EQ (server.sessions (), 1u);
  }
  for (int i = 0; i < 100 && server.sessions () > 0; i++)
    g_usleep (10000);
  EXPECT_EQ (server.sessions (), 0u);

  // Media over UDP: the session outlives the connection until it times out;
  // keep-alives hold another one.
  UdpReceiver rx;
  auto gone = std::make_unique<Client> (server.port);
  Response a = gone->request ("SETUP", gone->url () + "/stream=0",
      { "Transport: RTP/AVP;unicast;client_port=" + rx.client_port () });
  ASSERT_EQ (a.code, 200);
  ASSERT_EQ (gone->request ("PLAY", gone->url (), { "Session: " + session_id (a) }).code, 200);
  gone.reset ();
  Client alive (server.port);
  UdpReceiver rx2;
  Response b = alive.request ("SETUP", alive.url () + "/stream=0",
      { "Transport: RTP/AVP;unicast;client_port=" + rx2.client_port () });
  ASSERT_EQ (b.code, 200);
  EXPECT_EQ (server.sessions (), 2u);
  EXPECT_EQ (tav_rtsp_session_pool_cleanup (server.pool), 0u) << "nothing is due yet";
  for (int i = 0; i < 5; i++) {
    g_usleep (300000);
    Response k = alive.request ("GET_PARAMETER", alive.url (), { "Session: " + session_id (b) });
    EXPECT_EQ (k.code, 200);
  }
  EXPECT_EQ (tav_rtsp_session_pool_cleanup (server.pool), 1u);
  EXPECT_EQ (server.sessions (), 1u);
  EXPECT_EQ (alive.request ("PLAY", alive.url (), { "Session: " + session_id (a) }).code, 454);
  EXPECT_EQ (alive.request ("TEARDOWN", alive.url (), { "Session: " + session_id (b) }).code, 200);
  EXPECT_EQ (server.sessions (), 0u);
}

// Clients may stay quiet for long while their media plays: a connection
// without requests stays open.
TEST_F (RtspServerTest, AQuietConnectionStaysOpen)
{
  TestServer server (file_uri (media_file ("mp4")));
  Client c (server.port);
  ASSERT_EQ (c.request ("OPTIONS", "*").code, 200);
  g_usleep (6 * G_USEC_PER_SEC);
  EXPECT_EQ (c.request ("OPTIONS", "*").code, 200);
}

TEST_F (RtspServerTest, HoldsHundredsOfSessions)
{
  TestServer server (file_uri (media_file ("mp4")));
  Client c (server.port);
  std::set<std::string> ids;
  for (int i = 0; i < 300; i++) {
    Response r = c.request ("SETUP", c.url () + "/stream=" + std::to_string (i % 2),
        { "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string (2 * (i % 100)) + "-" +
              std::to_string (2 * (i % 100) + 1) });
    ASSERT_EQ (r.code, 200) << i;
    ids.insert (session_id (r));
  }
  EXPECT_EQ (ids.size (), 300u);
  EXPECT_EQ (server.sessions (), 300u);
  c.close ();
  for (int i = 0; i < 100 && server.sessions () > 0; i++)
    g_usleep (10000);
  EXPECT_EQ (server.sessions (), 0u);
}

TEST (RtspServerAttach, FailsWhenThePortIsTaken)
{
  TestServer first ("file:///x.mp4");
  ASSERT_TRUE (first.attached);
  TavRTSPServer *second = tav_rtsp_server_new ();
  gchar *port = g_strdup_printf ("%d", first.port);
  g_object_set (second, "service", port, "address", "127.0.0.1", NULL);
  EXPECT_EQ (tav_rtsp_server_attach (second, NULL), 0u);
  g_object_set (second, "service", "not-a-port", NULL);
  EXPECT_EQ (tav_rtsp_server_attach (second, NULL), 0u);
  g_free (port);
  g_object_unref (second);
}
