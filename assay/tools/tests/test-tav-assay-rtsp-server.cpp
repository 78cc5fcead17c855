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
  ServerProcess (const std::vector<std::string> &args, const std::string &cwd = "")
  {
    std::vector<std::string> all = { kTool };
    all.insert (all.end (), args.begin (), args.end ());
    std::vector<gchar *> argv;
    for (auto &a : all)
      argv.push_back (const_cast<gchar *> (a.c_str ()));
    argv.push_back (nullptr);
    started_ = g_spawn_async_with_pipes (cwd.empty () ? nullptr : cwd.c_str (), argv.data (), nullptr,
        G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr, &out_, nullptr, nullptr);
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
  int out_ = -1;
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

Received play (const std::string &url, const std::string &transport, const std::vector<std::string> &before_input = {})
{
  std::vector<std::string> args = { "ffmpeg", "-v", "error", "-rtsp_transport", transport };
  args.insert (args.end (), before_input.begin (), before_input.end ());
  args.insert (args.end (), { "-i", url, "-map", "0", "-fps_mode", "passthrough", "-f", "framecrc", "-" });
  ToolResult r = run_tool (args, {}, 30);
  EXPECT_EQ (r.status, 0) << transport << ": " << r.err;
  return parse_framecrc (r.out);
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

// Two clients at once, one over TCP and one over UDP, decode every frame of
// each file; the transcoded streams last as long as the file's.
TEST (RtspServerTool, FfmpegReceivesEveryFrameOverTcpAndUdp)
{
  for (const char *kind : { "mp4", "webm", "ogg" }) {
    SCOPED_TRACE (kind);
    std::string file = media_file (kind);
    ASSERT_FALSE (file.empty ());
    int port = free_port ();
    ServerProcess server ({ "-p", std::to_string (port), file });
    ASSERT_TRUE (text_has (server.first_line (), "stream ready"));
    std::string url = "rtsp://127.0.0.1:" + std::to_string (port) + "/test";
    Received tcp, udp;
    std::thread t ([&] { tcp = play (url, "tcp"); });
    udp = play (url, "udp");
    t.join ();
    bool transcoded = std::string (kind) == "ogg";
    for (int stream = 0; stream < 2; stream++) {
      auto [frames, duration] = probe (file, stream);
      ASSERT_GT (frames, 0);
      for (Received *got : { &tcp, &udp }) {
        SCOPED_TRACE (got == &tcp ? "tcp" : "udp");
        // An encoder's frames of audio need not match the source's in size.
        if (!(transcoded && stream == 1)) {
          EXPECT_EQ (got->frames[stream], frames) << "stream " << stream;
        }
        EXPECT_NEAR (got->end_s[stream], duration, 0.08) << "stream " << stream;
      }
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
