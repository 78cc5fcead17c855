// A real server on a free port, streaming files made by ffmpeg, received by
// the tests' own client: the methods, what every RTP and RTCP packet
// carries, positions, pause, the error answers and the end of sessions.
#include <tav/rtspserver/rtspserver.h>

#include "rtsp-test-client.h"
#include "rtsp-test-media.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

using namespace rtsp_test;

namespace {

// The server on its own main context and thread.
class TestServer {
 public:
  using Configure = std::function<void (TavRTSPServer *server, TavRTSPMediaFactory *factory)>;
  // @frame_cache_limit: 0 gives each session a pipeline of its own;
  // @configure: settings made before the server is attached.
  explicit TestServer (const std::string &uri, guint64 frame_cache_limit = 0, const Configure &configure = {})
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
    if (configure)
      configure (server, factory_);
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
    const std::string &what, double late_s = 0.5, bool ends = true)
{
  SCOPED_TRACE (what);
  ASSERT_FALSE (cap.rtp.empty ());
  EXPECT_EQ (cap.bye, ends);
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
  EXPECT_LT (latest, late_s) << "a packet came long after its time";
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

Played play_tcp (Client &c, const std::vector<std::string> &play_headers = {}, const std::string &path = "/test",
    const std::vector<std::string> &all_headers = {})
{
  Played p;
  auto with = [&] (std::vector<std::string> h) {
    h.insert (h.end (), all_headers.begin (), all_headers.end ());
    return h;
  };
  p.describe = c.request ("DESCRIBE", c.url (path), with ({ "Accept: application/sdp" }));
  Response s0 = c.request ("SETUP", c.url (path) + "/stream=0", with ({ "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" }));
  std::string session = session_id (s0);
  Response s1 = c.request ("SETUP", c.url (path) + "/stream=1",
      with ({ "Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + session }));
  EXPECT_EQ (s0.code, 200);
  EXPECT_EQ (s1.code, 200);
  std::vector<std::string> h = with ({ "Session: " + session });
  h.insert (h.end (), play_headers.begin (), play_headers.end ());
  p.play = c.request ("PLAY", c.url (path), h);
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
  double played = now_s ();
  c.receive_for (0.6);
  Response pause = c.request ("PAUSE", c.url (), { "Session: " + session });
  double pause_answered = now_s ();
  ASSERT_EQ (pause.code, 200);
  size_t held = c.captures[0].rtp.size () + c.captures[1].rtp.size ();
  ASSERT_GT (held, 10u);
  c.receive_for (0.5);
  EXPECT_EQ (c.captures[0].rtp.size () + c.captures[1].rtp.size (), held) << "nothing flows while paused";

  Response play = c.request ("PLAY", c.url (), { "Session: " + session });
  ASSERT_EQ (play.code, 200);
  auto info = parse_rtp_info (play.header ("rtp-info"));
  EXPECT_EQ (info[0].seq, (uint16_t) (c.captures[0].rtp.back ().seq + 1));
  // The RTP clock ran while frames went (as far as the last one sent, which
  // B-frames and sending a little early put up to 0.15 s ahead), and stood
  // still during the pause (half a second more).
  double at_pause = (int32_t) (info[0].rtptime - p.info[0].rtptime) / 90000.0;
  double sent = (int32_t) (c.captures[0].rtp.back ().ts - p.info[0].rtptime) / 90000.0;
  EXPECT_GT (at_pause, sent - 0.15);
  EXPECT_LT (at_pause, pause_answered - played + 0.1);
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  EXPECT_TRUE (c.captures[1].bye);
  for (const StreamCapture *cap : { &c.captures[0], &c.captures[1] })
    for (size_t i = 1; i < cap->rtp.size (); i++)
      ASSERT_EQ ((uint16_t) (cap->rtp[i - 1].seq + 1), cap->rtp[i].seq) << "gap after packet " << i - 1;
  EXPECT_EQ (markers (c.captures[0]), 50);
}

// A PLAY's answer names the first packets in its RTP-Info: nothing of the
// session goes before it, when it starts, when it moves after a pause, nor
// when it moves while playing.
TEST_P (RtspServerModeTest, NothingOfAPlayComesBeforeItsAnswer)
{
  TestServer server (file_uri (media_file ("mp4")), cache_limit ());
  ready (server);
  Client c (server.port);
  auto count = [&] {
    size_t n = 0;
    for (auto &[channel, cap] : c.captures)
      n += cap.rtp.size () + cap.reports.size ();
    return n;
  };
  Played p = play_tcp (c);
  ASSERT_EQ (p.play.code, 200);
  EXPECT_EQ (count (), 0u) << "packets before the first answer";
  std::string session = session_id (p.play);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE (round);
    ASSERT_TRUE (c.receive_for (0.3));
    bool paused = round < 2;
    if (paused) {
      ASSERT_EQ (c.request ("PAUSE", c.url (), { "Session: " + session }).code, 200);
      ASSERT_TRUE (c.receive_for (0.2));
    }
    size_t before = count ();
    // Both positions are key frames: the first packet is the position's.
    Response play = c.request ("PLAY", c.url (), { "Session: " + session, round == 1 ? "Range: npt=0-" : "Range: npt=1-" });
    ASSERT_EQ (play.code, 200);
    if (paused) {
      EXPECT_EQ (count (), before) << "packets before the answer";
    }
    size_t at_answer = c.captures[0].rtp.size ();
    auto info = parse_rtp_info (play.header ("rtp-info"));
    ASSERT_TRUE (c.receive_for (0.3));
    ASSERT_GT (c.captures[0].rtp.size (), at_answer);
    EXPECT_EQ (c.captures[0].rtp[at_answer].seq, info[0].seq) << "the first packet after the answer";
    EXPECT_EQ (c.captures[0].rtp[at_answer].ts, info[0].rtptime);
  }
}

// Looping, the media starts again right behind its end, pass after pass:
// sequence numbers without a gap, frame times one frame on (once a pass up
// to a frame longer, which keeps both streams on one clock, or shorter, as
// the container cut its last frame), sender
// reports on that clock, and no packet before its time.
TEST_P (RtspServerModeTest, LoopGoesOnWithoutAGap)
{
  std::string file = media_file ("mp4");
  TestServer server (file_uri (file), cache_limit (),
      [] (TavRTSPServer *, TavRTSPMediaFactory *f) { tav_rtsp_media_factory_set_loop (f, TRUE); });
  ready (server);
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.play.code, 200);
  EXPECT_EQ (p.play.header ("range"), "npt=0.000-");
  EXPECT_NE (p.describe.body.find ("a=range:npt=0-\r\n"), std::string::npos);
  ASSERT_TRUE (c.receive_for (5.2)); // two passes and a half
  int audio_rate = clock_of (p.describe.body, 1);
  check_stream (c.captures[0], p.info[0], 90000, 0.2, "H.264", 0.5, false);
  check_stream (c.captures[1], p.info[1], audio_rate, 0.02, "AAC", 0.5, false);
  EXPECT_GE (markers (c.captures[0]), 2 * probe_frames (file, 0)) << "two passes at least";
  struct Stream {
    const StreamCapture *cap;
    uint32_t frame; // the RTP time of one frame
  } streams[] = { { &c.captures[0], 3600 }, { &c.captures[1], 1024u * (uint32_t) audio_rate / 48000 } };
  for (const Stream &st : streams) {
    std::set<uint32_t> times;
    for (const RtpPacket &pk : st.cap->rtp)
      times.insert (pk.ts - st.cap->rtp.front ().ts);
    // Frames leave in decoding order: the latest few may still miss one
    // that goes after them.
    for (int i = 0; i < 5 && !times.empty (); i++)
      times.erase (std::prev (times.end ()));
    int longer = 0;
    for (auto it = std::next (times.begin ()); it != times.end (); ++it) {
      uint32_t step = *it - *std::prev (it);
      // The last frame of a pass may be cut short by its container.
      ASSERT_GE (step, st.frame / 2) << "frames closer than a frame apart at " << *it << " of " << st.frame;
      ASSERT_LE (step, 2 * st.frame) << "a gap at " << *it << " of " << st.frame;
      longer += step != st.frame;
    }
    EXPECT_LE (longer, 2) << "a longer frame at most once a pass";
  }
}

// How far behind its time the latest packet of a stream came, in seconds.
double latest_lateness (const StreamCapture &cap, int clock_rate)
{
  const SenderReport &ref = cap.reports.front ();
  double latest = -1e9;
  for (const RtpPacket &p : cap.rtp)
    latest = std::max (latest, p.arrival_wall - (ref.ntp_s + (int32_t) (p.ts - ref.rtp) / (double) clock_rate));
  return latest;
}

// Clients that stop reading: what their connections do not take waits for
// them, and another session (several, so that one shares a sending thread
// with it) gets every packet in order, no later than one played alone: the
// machine may be slow, but the stalled clients add nothing to it.
TEST_F (RtspServerTest, ClientsThatStopReadingHoldUpNoOther)
{
  std::string file = media_file ("noise.mp4");
  ASSERT_FALSE (file.empty ());
  TestServer server (file_uri (file), 64 * 1024 * 1024);
  ASSERT_TRUE (server.wait_for_frames_in_memory ());
  auto play_alone = [&] (Client &c, Played &p) {
    p = play_tcp (c);
    ASSERT_EQ (p.play.code, 200);
    ASSERT_TRUE (c.receive_until_bye (2, 15));
    check_stream (c.captures[0], p.info[0], 90000, 0.2, "H.264", 1e9);
    check_stream (c.captures[1], p.info[1], clock_of (p.describe.body, 1), 0.02, "AAC", 1e9);
    EXPECT_EQ (markers (c.captures[0]), probe_frames (file, 0));
  };
  Client alone (server.port);
  Played alone_played;
  play_alone (alone, alone_played);
  double alone_late = latest_lateness (alone.captures[0], 90000);

  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 4; i++) {
    stalled.push_back (std::make_unique<Client> (server.port, 1024));
    ASSERT_EQ (play_tcp (*stalled.back ()).play.code, 200);
  }
  Client c (server.port);
  Played p;
  play_alone (c, p);
  // A server that waited on a stalled client would hold the others until it
  // gives that client up (5 s); a loaded machine delays both runs alike.
  EXPECT_LT (latest_lateness (c.captures[0], 90000), alone_late + 3.0)
      << "the stalled clients held the other one up (alone: " << alone_late << " s late)";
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
    bool closes = false; // the server closes the connection after the answer
  } cases[] = {
    { "garbage", "HELLO THERE\r\n\r\n", 400, true },
    { "no CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", 400, true },
    { "HTTP without a tunnel", "GET /test HTTP/1.1\r\nCSeq: 1\r\n\r\n", 400, true },
    { "too large", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string (40000, 'x') + "\r\n\r\n", 413, true },
    { "unknown mount", "DESCRIBE rtsp://127.0.0.1/nothing RTSP/1.0\r\nCSeq: 1\r\n\r\n", 404 },
    { "unknown stream", "SETUP rtsp://127.0.0.1/test/stream=7 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP\r\n\r\n", 404 },
    { "unknown method", "FLY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\n\r\n", 501 },
    { "PLAY before SETUP", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\n\r\n", 455 },
    { "PAUSE after SETUP", "PAUSE rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\n\r\n", 455 },
    { "unknown session", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 1\r\nSession: 0123456789ABCDEF\r\n\r\n", 454 },
    { "range past the end", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\nRange: npt=9-\r\n\r\n", 457 },
    { "range without a start", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\nRange: npt=-5-\r\n\r\n", 457 },
    { "range now of a file", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\nRange: npt=now-\r\n\r\n", 457 },
    { "range ending first", "PLAY rtsp://127.0.0.1/test RTSP/1.0\r\nCSeq: 9\r\nSession: %S\r\nRange: npt=1.5-1\r\n\r\n", 457 },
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
    if (tc.closes) {
      EXPECT_TRUE (c.closed_by_server (5));
    } else {
      EXPECT_EQ (c.request ("OPTIONS", "*").code, 200) << "the connection serves on";
    }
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

// A connection that has no session and sends no whole request within the
// header time-out is closed, however it trickles; one whose session's media
// goes elsewhere (UDP) is held for the session time-out; one that carries a
// playing stream stays open however quiet its client is.
TEST_F (RtspServerTest, ConnectionsThatSayNothingAreClosed)
{
  TestServer server (file_uri (media_file ("mp4")), 0, [] (TavRTSPServer *s, TavRTSPMediaFactory *f) {
    tav_rtsp_server_set_header_timeout (s, 1);
    tav_rtsp_media_factory_set_loop (f, TRUE);
  });
  tav_rtsp_session_pool_set_timeout (server.pool, 3);
  Client silent (server.port), answered (server.port), trickling (server.port), with_udp (server.port),
      playing (server.port);
  ASSERT_EQ (answered.request ("OPTIONS", "*").code, 200);
  UdpReceiver rx;
  ASSERT_EQ (with_udp.request ("SETUP", with_udp.url () + "/stream=0",
                 { "Transport: RTP/AVP;unicast;client_port=" + rx.client_port () }).code, 200);
  ASSERT_EQ (play_tcp (playing).play.code, 200);
  std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
  for (size_t i = 0; i < request.size (); i++) {
    ASSERT_TRUE (trickling.send_raw (request.substr (i, 1)) || i > 0);
    if (trickling.closed_by_server (0.2))
      break;
  }
  EXPECT_TRUE (trickling.closed_by_server (3)) << "a request that never ends";
  EXPECT_TRUE (silent.closed_by_server (3)) << "nothing at all";
  EXPECT_TRUE (answered.closed_by_server (3)) << "nothing after an answer";
  EXPECT_EQ (with_udp.request ("OPTIONS", "*").code, 200) << "a session's connection lives on";
  EXPECT_TRUE (with_udp.closed_by_server (6)) << "after the session time-out";
  EXPECT_TRUE (playing.receive_for (0.5)) << "a stream that plays keeps its connection";
  EXPECT_EQ (playing.request ("OPTIONS", "*").code, 200);
}

// At the bound of connections, a new client is served: the connection idle
// longest is given up, never one that carries a playing stream.
TEST_F (RtspServerTest, ANewClientIsServedAtTheBoundOfConnections)
{
  TestServer server (file_uri (media_file ("mp4")), 0, [] (TavRTSPServer *s, TavRTSPMediaFactory *f) {
    tav_rtsp_server_set_max_connections (s, 4);
    tav_rtsp_media_factory_set_loop (f, TRUE);
  });
  Client playing (server.port);
  ASSERT_EQ (play_tcp (playing).play.code, 200);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; i++) {
    idle.push_back (std::make_unique<Client> (server.port));
    ASSERT_EQ (idle.back ()->request ("OPTIONS", "*").code, 200);
  }
  // Each new client takes the place of the one idle longest, in turn.
  std::vector<std::unique_ptr<Client>> fresh;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE (round);
    fresh.push_back (std::make_unique<Client> (server.port));
    ASSERT_EQ (fresh.back ()->request ("OPTIONS", "*").code, 200) << "a new client at the bound";
    EXPECT_TRUE (idle[(size_t) round]->closed_by_server (3)) << "the idlest went";
  }
  EXPECT_TRUE (playing.receive_for (0.3));
  EXPECT_EQ (playing.request ("OPTIONS", "*").code, 200) << "the playing client keeps its connection";
}

// One client cannot take every session: SETUPs past the bound of its
// connection, or of its address, are refused with 453; the pool still holds
// hundreds of sessions of clients within their bounds, and they end with
// their connections.
TEST_F (RtspServerTest, SessionsAreBoundedPerConnectionAndPerAddress)
{
  TestServer server (file_uri (media_file ("mp4")));
  auto setup = [] (Client &c) {
    return c.request ("SETUP", c.url () + "/stream=0", { "Transport: RTP/AVP/TCP;unicast" }).code;
  };
  tav_rtsp_session_pool_set_max_sessions_per_connection (server.pool, 4);
  tav_rtsp_session_pool_set_max_sessions_per_address (server.pool, 6);
  Client a (server.port), b (server.port);
  for (int i = 0; i < 4; i++)
    ASSERT_EQ (setup (a), 200) << i;
  EXPECT_EQ (setup (a), 453) << "past the bound of its connection";
  EXPECT_EQ (setup (b), 200);
  EXPECT_EQ (setup (b), 200);
  EXPECT_EQ (setup (b), 453) << "past the bound of its address";
  EXPECT_EQ (server.sessions (), 6u);

  a.close ();
  b.close ();
  for (int i = 0; i < 100 && server.sessions () > 0; i++)
    g_usleep (10000);
  tav_rtsp_session_pool_set_max_sessions_per_connection (server.pool, 10);
  tav_rtsp_session_pool_set_max_sessions_per_address (server.pool, 300);
  std::vector<std::unique_ptr<Client>> clients;
  std::set<std::string> ids;
  for (int c = 0; c < 30; c++) {
    clients.push_back (std::make_unique<Client> (server.port));
    for (int i = 0; i < 10; i++) {
      Response r = clients.back ()->request ("SETUP", clients.back ()->url () + "/stream=" + std::to_string (i % 2),
          { "Transport: RTP/AVP/TCP;unicast" });
      ASSERT_EQ (r.code, 200) << c << " " << i;
      ids.insert (session_id (r));
    }
  }
  EXPECT_EQ (ids.size (), 300u);
  EXPECT_EQ (server.sessions (), 300u);
  clients.clear ();
  for (int i = 0; i < 100 && server.sessions () > 0; i++)
    g_usleep (10000);
  EXPECT_EQ (server.sessions (), 0u);
}

// Two streams, and two sessions, on one connection may ask for the same
// interleaved channels: each gets channels of its own, named in its answer,
// and its packets come on them.
TEST_F (RtspServerTest, ConflictingChannelsAreGivenFreeOnes)
{
  TestServer server (file_uri (media_file ("mp4")));
  Client c (server.port);
  auto setup = [&] (int stream, const std::string &session) {
    std::vector<std::string> h = { "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" };
    if (!session.empty ())
      h.push_back ("Session: " + session);
    return c.request ("SETUP", c.url () + "/stream=" + std::to_string (stream), h);
  };
  Response a0 = setup (0, "");
  ASSERT_EQ (a0.code, 200);
  Response a1 = setup (1, session_id (a0));
  Response b0 = setup (0, "");
  ASSERT_EQ (a1.code, 200);
  ASSERT_EQ (b0.code, 200);
  EXPECT_NE (a0.header ("transport").find ("interleaved=0-1"), std::string::npos);
  EXPECT_NE (a1.header ("transport").find ("interleaved=2-3"), std::string::npos) << a1.header ("transport");
  EXPECT_NE (b0.header ("transport").find ("interleaved=4-5"), std::string::npos) << b0.header ("transport");
  ASSERT_EQ (c.request ("PLAY", c.url (), { "Session: " + session_id (a0) }).code, 200);
  ASSERT_EQ (c.request ("PLAY", c.url (), { "Session: " + session_id (b0) }).code, 200);
  ASSERT_TRUE (c.receive_until_bye (3, 15));
  // Channel pairs 0, 1 and 2: the video of each session, and the audio of
  // the first on the pair it was given.
  EXPECT_EQ (markers (c.captures[0]), 50);
  EXPECT_EQ (markers (c.captures[2]), 50);
  EXPECT_EQ ((int) c.captures[1].rtp.size (), probe_frames (media_file ("mp4"), 1));
  EXPECT_NE (c.captures[0].rtp.front ().ssrc, c.captures[2].rtp.front ().ssrc);
  EXPECT_NE (c.captures[1].rtp.front ().pt, c.captures[0].rtp.front ().pt) << "audio on the pair it was given";
}

// Mounts @factory at @path of @server.
void mount (TavRTSPServer *server, const char *path, TavRTSPMediaFactory *factory)
{
  TavRTSPMountPoints *mounts = tav_rtsp_server_get_mount_points (server);
  tav_rtsp_mount_points_add_factory (mounts, path, factory);
  g_object_unref (mounts);
}

// A media is described on a thread of its own: while one is (here, a pipe
// that sends nothing yet), other clients are answered, and the requests
// behind it on its own connection wait their turn.
TEST_F (RtspServerTest, ADescriptionHoldsUpNoOtherClient)
{
  gchar *dir = g_dir_make_tmp ("rtsp-fifo-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  std::string fifo = std::string (dir) + "/slow.ts";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  TestServer server (file_uri (media_file ("mp4")), 0, [&] (TavRTSPServer *s, TavRTSPMediaFactory *) {
    TavRTSPMediaFactoryURI *slow = tav_rtsp_media_factory_uri_new ();
    tav_rtsp_media_factory_uri_set_uri (slow, file_uri (fifo).c_str ());
    mount (s, "/slow", TAV_RTSP_MEDIA_FACTORY (slow));
  });
  Client waiting (server.port);
  ASSERT_TRUE (waiting.send_raw ("DESCRIBE " + waiting.url ("/slow") +
                                 " RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
  Client other (server.port);
  EXPECT_EQ (other.request ("OPTIONS", "*").code, 200);
  EXPECT_EQ (other.request ("DESCRIBE", other.url ()).code, 200);
  EXPECT_EQ (waiting.read_response (0.3).code, 0) << "the pipe sent nothing: the description goes on";
  // A writer comes and goes at once: the description ends, without media.
  Response described;
  double end = now_s () + 20;
  while (described.code == 0 && now_s () < end) {
    int fd = open (fifo.c_str (), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      close (fd);
    described = waiting.read_response (0.1);
  }
  EXPECT_EQ (described.code, 503);
  EXPECT_EQ (described.header ("cseq"), "1");
  Response next = waiting.read_response (5);
  EXPECT_EQ (next.code, 200);
  EXPECT_EQ (next.header ("cseq"), "2") << "answered in order";
  g_unlink (fifo.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

// MPEG audio has a static payload type: 14, on a 90 kHz clock, named by its
// number and an rtpmap.
TEST_F (RtspServerTest, MpegAudioGoesAsStaticPayloadType14)
{
  std::string file = media_file ("ts");
  ASSERT_FALSE (file.empty ());
  TestServer server (file_uri (file), 64 * 1024 * 1024);
  Client c (server.port);
  Played p = play_tcp (c);
  ASSERT_EQ (p.describe.code, 200);
  EXPECT_NE (p.describe.body.find ("m=audio 0 RTP/AVP 14\r\n"), std::string::npos) << p.describe.body;
  EXPECT_NE (p.describe.body.find ("a=rtpmap:14 MPA/90000\r\n"), std::string::npos) << p.describe.body;
  ASSERT_EQ (p.play.code, 200);
  ASSERT_TRUE (c.receive_until_bye (2, 15));
  check_stream (c.captures[1], p.info[1], 90000, 0.05, "MP3");
  for (const RtpPacket &pk : c.captures[1].rtp)
    ASSERT_EQ (pk.pt, 14);
  EXPECT_EQ (markers (c.captures[0]), probe_frames (file, 0));
}

// One socket serves IPv6 and IPv4 clients (the default address, "::"); the
// SDP and the URLs name the address each client used.
TEST (RtspServerAttach, ServesIpv6AndIpv4OnOneSocket)
{
  TavRTSPServer *fresh = tav_rtsp_server_new ();
  gchar *address = tav_rtsp_server_get_address (fresh);
  EXPECT_STREQ (address, "::");
  g_free (address);
  g_object_unref (fresh);
  TestServer server (file_uri (media_file ("mp4")), 0,
      [] (TavRTSPServer *s, TavRTSPMediaFactory *) { g_object_set (s, "address", "::", NULL); });
  ASSERT_TRUE (server.attached);
  Client v4 (server.port), v6 (server.port, 0, "::1");
  if (!v6.connected ())
    GTEST_SKIP () << "no IPv6 loopback here";
  ASSERT_TRUE (v4.connected ());
  Response d4 = v4.request ("DESCRIBE", v4.url ());
  EXPECT_EQ (d4.code, 200);
  EXPECT_NE (d4.body.find ("IN IP4 127.0.0.1\r\n"), std::string::npos) << d4.body;
  Played p = play_tcp (v6);
  ASSERT_EQ (p.describe.code, 200);
  EXPECT_NE (p.describe.body.find ("IN IP6 ::1\r\n"), std::string::npos) << p.describe.body;
  EXPECT_EQ (p.describe.header ("content-base"), "rtsp://[::1]:" + std::to_string (server.port) + "/test/");
  ASSERT_EQ (p.play.code, 200);
  ASSERT_TRUE (v6.receive_until_bye (2, 15));
  EXPECT_EQ (markers (v6.captures[0]), 50);
}

// Live media from a pipeline description: one pipeline for every client,
// started with the first; each client has its own numbers, and one that
// comes later starts at a key frame (or the parameter sets before it).
TEST (RtspServerLive, ClientsShareOnePipelineAndStartAtAKeyFrame)
{
  TestServer server ("file:///unused.mp4", 0, [] (TavRTSPServer *s, TavRTSPMediaFactory *) {
    TavRTSPMediaFactoryLaunch *live = tav_rtsp_media_factory_launch_new ();
    tav_rtsp_media_factory_launch_set_launch (live,
        "videotestsrc is-live=true ! avenc_h264 key-int-max=15  audiotestsrc is-live=true ! audioconvert ! avenc_aac");
    mount (s, "/live", TAV_RTSP_MEDIA_FACTORY (live));
  });
  Client first (server.port), later (server.port);
  Played a = play_tcp (first, {}, "/live");
  ASSERT_EQ (a.describe.code, 200);
  EXPECT_NE (a.describe.body.find ("H264/90000"), std::string::npos);
  EXPECT_NE (a.describe.body.find ("MPEG4-GENERIC/"), std::string::npos);
  EXPECT_NE (a.describe.body.find ("a=range:npt=0-\r\n"), std::string::npos);
  ASSERT_EQ (a.play.code, 200);
  ASSERT_TRUE (first.receive_for (1.0));
  Played b = play_tcp (later, { "Range: npt=0.000-" }, "/live");
  ASSERT_EQ (b.play.code, 200);
  ASSERT_TRUE (later.receive_for (1.5));
  ASSERT_TRUE (first.receive_for (0.1));
  for (Client *c : { &first, &later }) {
    Played &p = c == &first ? a : b;
    SCOPED_TRACE (c == &first ? "first" : "later");
    for (int stream = 0; stream < 2; stream++) {
      const StreamCapture &cap = c->captures[stream];
      ASSERT_FALSE (cap.rtp.empty ()) << stream;
      EXPECT_EQ (cap.rtp.front ().seq, p.info[stream].seq);
      for (size_t i = 1; i < cap.rtp.size (); i++)
        ASSERT_EQ ((uint16_t) (cap.rtp[i - 1].seq + 1), cap.rtp[i].seq) << "gap after packet " << i - 1;
      ASSERT_FALSE (cap.reports.empty ()) << stream;
    }
    EXPECT_EQ (c->captures[0].rtp.front ().ts, p.info[0].rtptime) << "the first frame is where RTP-Info says";
    EXPECT_TRUE (starts_key_frame (c->captures[0].rtp.front ().first_bytes)) << "it starts at a key frame";
  }
  EXPECT_NE (first.captures[0].rtp.front ().ssrc, later.captures[0].rtp.front ().ssrc);
  EXPECT_GT (markers (first.captures[0]), markers (later.captures[0])) << "the later client joined the running stream";
}

// The hex digest of @text.
std::string hex (GChecksumType type, const std::string &text)
{
  gchar *h = g_compute_checksum_for_string (type, text.c_str (), -1);
  std::string out = h;
  g_free (h);
  return out;
}

// Requests but OPTIONS need the user's credentials: by Digest with SHA-256
// or MD5 (with qop=auth, or without as older clients answer), by Basic only
// when allowed in the clear. Wrong ones are answered 401.
TEST_F (RtspServerTest, CredentialsAreAskedAndChecked)
{
  TestServer server (file_uri (media_file ("mp4")), 0,
      [] (TavRTSPServer *s, TavRTSPMediaFactory *) { tav_rtsp_server_set_credentials (s, "tester", "s3cret pass"); });
  Client c (server.port);
  EXPECT_EQ (c.request ("OPTIONS", "*").code, 200) << "OPTIONS needs none";
  Response denied = c.request ("DESCRIBE", c.url ());
  ASSERT_EQ (denied.code, 401);
  std::vector<std::string> challenges = denied.every ("www-authenticate");
  ASSERT_EQ (challenges.size (), 2u) << "no Basic in the clear";
  EXPECT_NE (challenges[0].find ("algorithm=SHA-256"), std::string::npos) << challenges[0];
  EXPECT_NE (challenges[1].find ("algorithm=MD5"), std::string::npos) << challenges[1];
  size_t at = challenges[0].find ("nonce=\"") + 7;
  std::string nonce = challenges[0].substr (at, challenges[0].find ('"', at) - at);
  std::string realm = "Tavaro RTSP server", uri = c.url ();

  auto digest = [&] (GChecksumType type, const char *alg, const std::string &user, const std::string &pass,
                    const std::string &for_uri, const std::string &with_nonce, bool qop) {
    std::string ha1 = hex (type, user + ":" + realm + ":" + pass), ha2 = hex (type, "DESCRIBE:" + for_uri);
    std::string h = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + with_nonce +
                    "\", uri=\"" + for_uri + "\", algorithm=" + alg;
    if (qop)
      return h + ", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" +
             hex (type, ha1 + ":" + with_nonce + ":00000001:0a4f113b:auth:" + ha2) + "\"";
    return h + ", response=\"" + hex (type, ha1 + ":" + with_nonce + ":" + ha2) + "\"";
  };
  auto basic = [] (const std::string &pair) {
    gchar *b = g_base64_encode ((const guchar *) pair.data (), pair.size ());
    std::string h = std::string ("Authorization: Basic ") + b;
    g_free (b);
    return h;
  };
  std::string made_up (48, 'a');
  struct Case {
    const char *what;
    std::string header;
    int code;
  } cases[] = {
    { "SHA-256", digest (G_CHECKSUM_SHA256, "SHA-256", "tester", "s3cret pass", uri, nonce, true), 200 },
    { "MD5", digest (G_CHECKSUM_MD5, "MD5", "tester", "s3cret pass", uri, nonce, true), 200 },
    { "MD5 without qop", digest (G_CHECKSUM_MD5, "MD5", "tester", "s3cret pass", uri, nonce, false), 200 },
    { "wrong password", digest (G_CHECKSUM_SHA256, "SHA-256", "tester", "guess", uri, nonce, true), 401 },
    { "wrong user", digest (G_CHECKSUM_MD5, "MD5", "other", "s3cret pass", uri, nonce, true), 401 },
    { "another URI", digest (G_CHECKSUM_MD5, "MD5", "tester", "s3cret pass", c.url ("/x"), nonce, true), 401 },
    { "a nonce not made here", digest (G_CHECKSUM_MD5, "MD5", "tester", "s3cret pass", uri, made_up, true), 401 },
    { "Basic in the clear", basic ("tester:s3cret pass"), 401 },
    { "garbage", "Authorization: Digest username=\"tester", 401 },
  };
  for (const Case &tc : cases)
    EXPECT_EQ (c.request ("DESCRIBE", uri, { tc.header }).code, tc.code) << tc.what;

  tav_rtsp_server_set_basic_auth_in_clear (server.server, TRUE);
  EXPECT_EQ (c.request ("DESCRIBE", uri).every ("www-authenticate").size (), 3u);
  EXPECT_EQ (c.request ("DESCRIBE", uri, { basic ("tester:s3cret pass") }).code, 200);
  EXPECT_EQ (c.request ("DESCRIBE", uri, { basic ("tester:guess") }).code, 401);
}

// RTSP tunnelled in HTTP: the GET carries the answers and the media, the
// POST the requests in base64, cut anywhere; a POST no GET waits for is
// refused.
TEST_F (RtspServerTest, RtspTunnelledInHttpCarriesEveryFrame)
{
  std::string file = media_file ("mp4");
  TestServer server (file_uri (file));
  Client get (server.port), post (server.port);
  ASSERT_TRUE (get.send_raw ("GET /test HTTP/1.0\r\nx-sessioncookie: c00kie\r\n"
                             "Accept: application/x-rtsp-tunnelled\r\n\r\n"));
  Response opened = get.read_response (5);
  EXPECT_EQ (opened.version, "HTTP/1.0");
  ASSERT_EQ (opened.code, 200);
  EXPECT_EQ (opened.header ("content-type"), "application/x-rtsp-tunnelled");
  ASSERT_TRUE (post.send_raw ("POST /test HTTP/1.0\r\nx-sessioncookie: c00kie\r\n"
                              "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n"));
  get.tunnel_requests_through (&post, 7);
  Played p = play_tcp (get);
  ASSERT_EQ (p.describe.code, 200);
  ASSERT_EQ (p.play.code, 200);
  ASSERT_TRUE (get.receive_until_bye (2, 15));
  check_stream (get.captures[0], p.info[0], 90000, 0.2, "H.264 in HTTP");
  EXPECT_EQ (markers (get.captures[0]), probe_frames (file, 0));
  EXPECT_EQ ((int) get.captures[1].rtp.size (), probe_frames (file, 1));
  Client stranger (server.port);
  ASSERT_TRUE (stranger.send_raw ("POST /test HTTP/1.0\r\nx-sessioncookie: nobody\r\n\r\n"));
  EXPECT_EQ (stranger.read_response (5).code, 400);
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
