// Black-box tests of tav-assay-rtsp-server-1.0: its messages and exit
// statuses, and real clients (ffprobe, ffmpeg over TCP and UDP at once)
// playing files that ffmpeg makes at test time.
#include "rtsp-test-media.h"
#include "tool-process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

using rtsp_test::media_file;

namespace {

const std::string kTool = TAV_ASSAY_RTSP_SERVER_BIN;

// A port that was free a moment ago, and a socket that holds one.
int listening_socket (int port, int *bound)
{
  int fd = socket (AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons ((uint16_t) port);
  a.sin_addr.s_addr = htonl (INADDR_ANY);
  if (bind (fd, (sockaddr *) &a, sizeof a) != 0 || listen (fd, 1) != 0) {
    close (fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname (fd, (sockaddr *) &a, &len);
  *bound = ntohs (a.sin_port);
  return fd;
}

int free_port ()
{
  int port = 0;
  int fd = listening_socket (0, &port);
  close (fd);
  return port;
}

// The tool running in the background until the test ends.
class ServerProcess {
 public:
  // @env: "NAME=value" added to this process's environment.
  ServerProcess (const std::vector<std::string> &args, const std::string &cwd = "",
      const std::vector<std::string> &env = {})
  {
    std::vector<std::string> all = { kTool };
    all.insert (all.end (), args.begin (), args.end ());
    std::vector<gchar *> argv;
    for (auto &a : all)
      argv.push_back (const_cast<gchar *> (a.c_str ()));
    argv.push_back (nullptr);
    gchar **envp = g_get_environ ();
    for (const std::string &e : env)
      envp = g_environ_setenv (envp, e.substr (0, e.find ('=')).c_str (), e.substr (e.find ('=') + 1).c_str (), TRUE);
    started_ = g_spawn_async_with_pipes (cwd.empty () ? nullptr : cwd.c_str (), argv.data (), envp,
        G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr, &out_, &err_, nullptr);
    g_strfreev (envp);
  }
  ~ServerProcess ()
  {
    if (!started_)
      return;
    kill (pid_, SIGTERM);
    int status;
    waitpid (pid_, &status, 0);
    g_spawn_close_pid (pid_);
    close (out_);
    close (err_);
  }
  // What the server wrote to standard error so far (without waiting).
  std::string errors ()
  {
    std::string text;
    char buf[4096];
    pollfd p{ err_, POLLIN, 0 };
    while (poll (&p, 1, 0) > 0) {
      ssize_t n = read (err_, buf, sizeof buf);
      if (n <= 0)
        break;
      text.append (buf, (size_t) n);
    }
    return text;
  }
  // The port of a ready line ("stream ready at rtsp://host:PORT/path").
  static int port_of (const std::string &line)
  {
    size_t scheme = line.find ("://");
    if (scheme == std::string::npos)
      return -1;
    size_t colon = line.rfind (':', line.find ('/', scheme + 3));
    return colon == std::string::npos || colon < scheme ? -1 : atoi (line.c_str () + colon + 1);
  }
  // The first line on standard output, waiting at most @timeout_s.
  std::string first_line (double timeout_s = 20)
  {
    std::string line;
    gint64 end = g_get_monotonic_time () + (gint64) (timeout_s * G_USEC_PER_SEC);
    char c;
    while (started_ && g_get_monotonic_time () < end) {
      pollfd p{ out_, POLLIN, 0 };
      if (poll (&p, 1, 100) <= 0)
        continue;
      if (read (out_, &c, 1) != 1)
        break;
      line += c;
      if (c == '\n')
        break;
    }
    return line;
  }

 private:
  bool started_ = false;
  GPid pid_ = 0;
  int out_ = -1, err_ = -1;
};

// What a client decoded of each stream: frames, and where the last ended.
struct Received {
  std::map<int, int> frames;
  std::map<int, double> end_s;
};

// Parses ffmpeg's framecrc output ("#tb 0: 1/25", then "0, dts, pts, duration, ...").
Received parse_framecrc (const std::string &text)
{
  Received r;
  std::map<int, double> tb;
  std::istringstream in (text);
  std::string line;
  while (std::getline (in, line)) {
    int idx, num, den;
    long long dts, pts, dur;
    if (sscanf (line.c_str (), "#tb %d: %d/%d", &idx, &num, &den) == 3)
      tb[idx] = (double) num / den;
    else if (line[0] != '#' && sscanf (line.c_str (), "%d, %lld, %lld, %lld", &idx, &dts, &pts, &dur) == 4) {
      r.frames[idx]++;
      r.end_s[idx] = std::max (r.end_s[idx], (pts + dur) * tb[idx]);
    }
  }
  return r;
}

Received play (const std::string &url, const std::string &transport, const std::vector<std::string> &before_input = {},
    const std::vector<std::string> &after_input = {})
{
  std::vector<std::string> args = { "ffmpeg", "-v", "error", "-rtsp_transport", transport };
  args.insert (args.end (), before_input.begin (), before_input.end ());
  args.insert (args.end (), { "-i", url });
  args.insert (args.end (), after_input.begin (), after_input.end ());
  args.insert (args.end (), { "-map", "0", "-fps_mode", "passthrough", "-f", "framecrc", "-" });
  ToolResult r = run_tool (args, {}, 30);
  EXPECT_EQ (r.status, 0) << transport << ": " << r.err;
  return parse_framecrc (r.out);
}

// TRUE when this machine has an IPv6 loopback to listen on.
bool has_ipv6_loopback ()
{
  int fd = socket (AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && bind (fd, (sockaddr *) &a, sizeof a) == 0;
  if (fd >= 0)
    close (fd);
  return ok;
}

// ffprobe's count of the packets of one stream of a file (each a frame the
// client decodes), and the file's duration.
std::pair<int, double> probe (const std::string &path, int stream)
{
  ToolResult r = run_tool ({ "ffprobe", "-v", "error", "-select_streams", std::to_string (stream), "-count_packets",
      "-show_entries", "stream=nb_read_packets:format=duration", "-of", "default=nw=1", path });
  int packets = 0;
  double duration = 0;
  std::istringstream in (r.out);
  std::string line;
  while (std::getline (in, line)) {
    if (line.rfind ("nb_read_packets=", 0) == 0)
      packets = atoi (line.c_str () + 16);
    else if (line.rfind ("duration=", 0) == 0)
      duration = g_ascii_strtod (line.c_str () + 9, nullptr);
  }
  return { packets, duration };
}

} // namespace

TEST (RtspServerTool, MessagesAndExitStatuses)
{
  int held_port = 0;
  int held = listening_socket (0, &held_port);
  ASSERT_GE (held, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
    { {}, "", "Please pass an URI or file as argument!\n" },
    { { "--no-such-option" }, "", "Error parsing options: Unknown option --no-such-option\n" },
    { { "no-such-file.mp4" }, "",
        "Unrecognised command line argument 'no-such-file.mp4'.\nPlease pass an URI or file as argument!\n" },
    { { "-p", std::to_string (held_port), "file:///x.mp4" }, "failed to attach the server\n", "" },
    { { "--port=not-a-port", "file:///x.mp4" }, "failed to attach the server\n", "" },
    { { "--mount", "cam=x.mp4" }, "",
        "Unrecognised mount 'cam=x.mp4'.\nPlease pass PATH=URI, with a URI, file or folder!\n" },
    { { "--mount", "/cam=no-such-file.mp4" }, "",
        "Unrecognised mount '/cam=no-such-file.mp4'.\nPlease pass PATH=URI, with a URI, file or folder!\n" },
    { { "--live", "/live" }, "", "Unrecognised live mount '/live'.\nPlease pass PATH=DESCRIPTION!\n" },
    { { "--credentials", "no-colon-s3cret", "file:///x.mp4" }, "", "The credentials are not USER:PASSWORD.\n" },
    { { "--tls-port", "0", "file:///x.mp4" }, "", "The TLS port needs a certificate (--tls-cert).\n" },
  };
  for (const Case &c : cases) {
    std::vector<std::string> cmd = { kTool };
    cmd.insert (cmd.end (), c.args.begin (), c.args.end ());
    ToolResult r = run_tool (cmd, { "G_MESSAGES_DEBUG" }, 20);
    SCOPED_TRACE (cmd.size () > 1 ? cmd[1] : "no argument");
    EXPECT_EQ (r.status, 255);
    EXPECT_EQ (r.out, c.out);
    // The library's own warnings may come before the tool's message.
    if (c.err.empty ())
      EXPECT_FALSE (text_has (r.err, "Please pass"));
    else
      EXPECT_EQ (r.err.substr (r.err.size () - std::min (r.err.size (), c.err.size ())), c.err);
  }
  close (held);
}

TEST (RtspServerTool, HelpNamesThePortOptionAndTheCoreGroup)
{
  ToolResult r = run_tool ({ kTool, "--help-all" });
  EXPECT_EQ (r.status, 0);
  EXPECT_TRUE (text_has (r.out, "<uri> - TavAssay RTSP server, URI"));
  EXPECT_TRUE (text_has (r.out, "-p, --port=PORT"));
  EXPECT_TRUE (text_has (r.out, "Port to listen on (default: 8554)"));
}

TEST (RtspServerTool, ListensOn8554WithoutThePortOption)
{
  int port = 0;
  int probe_fd = listening_socket (8554, &port);
  if (probe_fd < 0)
    GTEST_SKIP () << "port 8554 is taken on this machine";
  close (probe_fd);
  ServerProcess server ({ "file:///no/media/at/all.mp4" });
  // A valid URI is taken as it is, without looking at what is behind it.
  EXPECT_EQ (server.first_line (), "stream ready at rtsp://127.0.0.1:8554/test\n");
  int fd = socket (AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons (8554);
  a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  ASSERT_EQ (connect (fd, (sockaddr *) &a, sizeof a), 0);
  std::string req = "DESCRIBE rtsp://127.0.0.1:8554/test RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  send (fd, req.data (), req.size (), 0);
  char buf[512] = {};
  pollfd p{ fd, POLLIN, 0 };
  poll (&p, 1, 10000);
  recv (fd, buf, sizeof buf - 1, 0);
  EXPECT_EQ (std::string (buf).rfind ("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u) << buf;
  close (fd);
}

TEST (RtspServerTool, ARelativeFileIsServedByItsAbsoluteUri)
{
  std::string file = media_file ("mp4");
  ASSERT_FALSE (file.empty ());
  int port = free_port ();
  gchar *dir = g_path_get_dirname (file.c_str ());
  ServerProcess server ({ "--port", std::to_string (port), "av.mp4" }, dir);
  g_free (dir);
  ASSERT_EQ (server.first_line (), "stream ready at rtsp://127.0.0.1:" + std::to_string (port) + "/test\n");
  ToolResult r = run_tool ({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format_tags=comment",
      "-of", "default=nw=1", "rtsp://127.0.0.1:" + std::to_string (port) + "/test" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (text_has (r.out, "codec_name=h264\n")) << r.out;
  EXPECT_TRUE (text_has (r.out, "codec_name=aac\n")) << r.out;
  // The SDP names the media it describes.
  EXPECT_TRUE (text_has (r.out, "TAG:comment=file://" + file + "\n")) << r.out;
}

// Three clients at once, over TCP, over UDP (to the IPv6 loopback, where
// there is one) and tunnelled in HTTP, decode every frame of each file; the
// transcoded streams last as long as the file's.
class RtspServerToolMedia : public ::testing::TestWithParam<const char *> {};

INSTANTIATE_TEST_SUITE_P (Files, RtspServerToolMedia, ::testing::Values ("mp4", "webm", "ogg", "ts"),
    [] (const ::testing::TestParamInfo<const char *> &info) { return std::string (info.param); });

TEST_P (RtspServerToolMedia, FfmpegReceivesEveryFrameOverTcpUdpAndHttp)
{
  std::string udp_host = has_ipv6_loopback () ? "[::1]" : "127.0.0.1";
  const char *kind = GetParam ();
  std::string file = media_file (kind);
  ASSERT_FALSE (file.empty ());
  int port = free_port ();
  ServerProcess server ({ "-p", std::to_string (port), file });
  ASSERT_TRUE (text_has (server.first_line (), "stream ready"));
  std::string url = "rtsp://127.0.0.1:" + std::to_string (port) + "/test";
  Received tcp, udp, http;
  std::thread t ([&] { tcp = play (url, "tcp"); });
  std::thread h ([&] { http = play (url, "http"); });
  udp = play ("rtsp://" + udp_host + ":" + std::to_string (port) + "/test", "udp");
  t.join ();
  h.join ();
  bool transcoded = std::string (kind) == "ogg";
  for (int stream = 0; stream < 2; stream++) {
    auto [frames, duration] = probe (file, stream);
    ASSERT_GT (frames, 0);
    for (Received *got : { &tcp, &udp, &http }) {
      SCOPED_TRACE (got == &tcp ? "tcp" : got == &udp ? "udp" : "http");
      // An encoder's frames of audio need not match the source's in size.
      if (!(transcoded && stream == 1)) {
        EXPECT_EQ (got->frames[stream], frames) << "stream " << stream;
      }
      EXPECT_NEAR (got->end_s[stream], duration, 0.08) << "stream " << stream;
    }
  }
}

TEST (RtspServerTool, AClientSeekingStartsFromThatPosition)
{
  std::string file = media_file ("mp4");
  ASSERT_FALSE (file.empty ());
  int port = free_port ();
  ServerProcess server ({ "-p", std::to_string (port), file });
  ASSERT_TRUE (text_has (server.first_line (), "stream ready"));
  // ffmpeg asks for "Range: npt=1.000-"; the second after the key frame at 1 s comes.
  Received r = play ("rtsp://127.0.0.1:" + std::to_string (port) + "/test", "tcp", { "-ss", "1" });
  // ffmpeg starts playing before it seeks, and may keep a frame or two of that.
  EXPECT_GE (r.frames[0], 25);
  EXPECT_LE (r.frames[0], 27);
  EXPECT_NEAR (r.end_s[1], 1.0, 0.1);
}

// "-p 0" listens on a free port, and the ready line names the one it got;
// every mount has its line: a file, a URI, and the files of a folder at
// their names.
TEST (RtspServerTool, ReadyLinesNameEveryMountAndTheBoundPort)
{
  std::string mp4 = media_file ("mp4"), webm = media_file ("webm");
  ASSERT_FALSE (mp4.empty () || webm.empty ());
  ToolTempDir folder;
  gchar *bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE (g_file_get_contents (webm.c_str (), &bytes, &size, nullptr));
  folder.write ("my clip.webm", std::string (bytes, size));
  g_free (bytes);
  folder.write (".hidden", "x");
  ServerProcess server ({ "-p", "0", "--mount", "/cam1=" + mp4, "--mount", "/dir=" + folder.path, "--mount",
      "/far=file:///not/here.mp4" });
  std::string first = server.first_line ();
  int port = ServerProcess::port_of (first);
  ASSERT_GT (port, 0) << first;
  std::string base = "stream ready at rtsp://127.0.0.1:" + std::to_string (port);
  EXPECT_EQ (first, base + "/cam1\n");
  EXPECT_EQ (server.first_line (), base + "/dir/my%20clip.webm\n");
  EXPECT_EQ (server.first_line (), base + "/far\n");
  ToolResult r = run_tool ({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
      "rtsp://127.0.0.1:" + std::to_string (port) + "/dir/my%20clip.webm" });
  EXPECT_EQ (r.out, "vp8\nopus\n") << r.err;
}

// Looping: ffmpeg decodes more than two passes of the file, its times going
// on frame after frame (at the end of a pass a frame may last up to two).
TEST (RtspServerTool, LoopedMediaPlaysOnWithoutAGap)
{
  std::string file = media_file ("mp4");
  ASSERT_FALSE (file.empty ());
  ServerProcess server ({ "-p", "0", "--loop", file });
  int port = ServerProcess::port_of (server.first_line ());
  ASSERT_GT (port, 0);
  ToolResult r = run_tool ({ "ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
      "rtsp://127.0.0.1:" + std::to_string (port) + "/test", "-t", "5", "-map", "0:0", "-fps_mode", "passthrough",
      "-f", "framecrc", "-" }, {}, 30);
  ASSERT_EQ (r.status, 0) << r.err;
  std::istringstream in (r.out);
  std::string line;
  std::vector<long long> pts;
  while (std::getline (in, line)) {
    long long dts, p, dur;
    int idx;
    if (line[0] != '#' && sscanf (line.c_str (), "%d, %lld, %lld, %lld", &idx, &dts, &p, &dur) == 4)
      pts.push_back (p);
  }
  std::sort (pts.begin (), pts.end ());
  ASSERT_GT (pts.size (), 100u) << "two passes of 50 frames";
  std::map<long long, int> steps;
  for (size_t i = 1; i < pts.size (); i++)
    steps[pts[i] - pts[i - 1]]++;
  // One frame's step, and at a pass's end one step of up to two frames.
  auto frame = std::max_element (steps.begin (), steps.end (),
      [] (auto &a, auto &b) { return a.second < b.second; })->first;
  int longer = 0;
  for (auto &[step, count] : steps) {
    EXPECT_GE (step, 1) << "a frame twice";
    EXPECT_LE (step, 2 * frame) << "a gap";
    longer += step != frame ? count : 0;
  }
  EXPECT_LE (longer, 3);
}

// A live mount: ffmpeg decodes the test pattern and the tone as they are
// made, started with the first client.
TEST (RtspServerTool, ServesALivePipeline)
{
  ServerProcess server ({ "-p", "0", "--live",
      "/live=videotestsrc is-live=true ! avenc_h264 key-int-max=15  audiotestsrc is-live=true ! audioconvert ! avenc_aac" });
  int port = ServerProcess::port_of (server.first_line ());
  ASSERT_GT (port, 0);
  Received r = play ("rtsp://127.0.0.1:" + std::to_string (port) + "/live", "tcp", {}, { "-t", "2" });
  EXPECT_GE (r.frames[0], 30) << "video";
  EXPECT_GE (r.frames[1], 30) << "audio";
}

// A user and password from the environment: ffmpeg with them plays over
// TLS (rtsps://, a certificate made by openssl), without them it is refused;
// the password shows nowhere in what the server writes.
TEST (RtspServerTool, CredentialsAndTls)
{
  std::string file = media_file ("mp4");
  ASSERT_FALSE (file.empty ());
  ToolTempDir dir;
  std::string cert = dir.path + "/cert.pem", key = dir.path + "/key.pem";
  ToolResult made = run_tool ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
      "/CN=localhost", "-keyout", key, "-out", cert });
  ASSERT_EQ (made.status, 0) << made.err;
  ServerProcess server ({ "-p", "0", "--tls-port", "0", "--tls-cert", cert, "--tls-key", key, file }, "",
      { "TAV_ASSAY_RTSP_CREDENTIALS=tester:s3cret-pass" });
  std::string plain = server.first_line (), secure = server.first_line ();
  ASSERT_TRUE (text_has (secure, "stream ready at rtsps://127.0.0.1:")) << plain << secure;
  int port = ServerProcess::port_of (plain);
  int tls_port = ServerProcess::port_of (secure);
  Received r = play ("rtsps://tester:s3cret-pass@127.0.0.1:" + std::to_string (tls_port) + "/test", "tcp");
  EXPECT_EQ (r.frames[0], probe (file, 0).first);
  EXPECT_EQ (r.frames[1], probe (file, 1).first);
  ToolResult refused = run_tool ({ "ffprobe", "-v", "error", "rtsp://tester:guess@127.0.0.1:" + std::to_string (port) + "/test" });
  EXPECT_NE (refused.status, 0);
  EXPECT_TRUE (text_has (refused.err, "401")) << refused.err;
  EXPECT_FALSE (text_has (plain + secure + server.errors (), "s3cret"));
}
