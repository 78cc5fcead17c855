// Many clients of one tav-assay-rtsp-server-1.0 at once: raw-socket clients
// (TCP interleaved) that count every packet and time DESCRIBE to the first
// RTP packet, all starting together, beside ffmpeg clients over TCP that are
// already receiving (or, with --together, that start in the same instant).
// The server's CPU time and memory come from /proc.
//   bench-rtsp [--together] [CLIENTS=200] [FFMPEG_CLIENTS=10] [FILE]
// With --join, clients join a looping mount and a live mount one after
// another, at random moments, and each times its PLAY answer to its first
// key frame, against the key-frame interval.
//   bench-rtsp --join [CLIENTS=20] [FILE]
#include "rtsp-test-client.h"

#include <random>

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace rtsp_test;

namespace {

std::string run_capture (const std::string &cmd)
{
  gchar *out = nullptr;
  g_spawn_command_line_sync (cmd.c_str (), &out, nullptr, nullptr, nullptr);
  std::string s = out ? out : "";
  g_free (out);
  return s;
}

// Ten seconds of 1280x720 H.264 at 30/1 (3 Mb/s, a key frame every 2 s)
// with 128 kb/s AAC, made once into the temporary directory.
std::string default_file ()
{
  std::string path = std::string (g_get_tmp_dir ()) + "/bench-rtsp-720p.mp4";
  if (!g_file_test (path.c_str (), G_FILE_TEST_EXISTS)) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -preset veryfast -b:v 3M -g 60 "
                      "-c:a aac -b:a 128k -shortest " + path;
    if (!g_spawn_command_line_sync (cmd.c_str (), nullptr, nullptr, nullptr, nullptr))
      return std::string ();
  }
  return path;
}

int packets_of (const std::string &file, int stream)
{
  return atoi (run_capture ("ffprobe -v error -select_streams " + std::to_string (stream) +
                            " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file)
                   .c_str ());
}

double cpu_seconds (GPid pid)
{
  std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
  std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  size_t close_paren = text.rfind (')');
  std::istringstream fields (text.substr (close_paren + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {
    if (i == 14)
      utime = atol (f.c_str ());
    if (i == 15)
      stime = atol (f.c_str ());
  }
  return (double) (utime + stime) / sysconf (_SC_CLK_TCK);
}

long status_kb (GPid pid, const std::string &key)
{
  std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
  std::string line;
  while (std::getline (in, line))
    if (line.rfind (key + ":", 0) == 0)
      return atol (line.c_str () + key.size () + 1);
  return -1;
}

struct ClientResult {
  bool ok = false;
  double first_rtp_ms = -1;
  double describe_ms = -1, play_ms = -1; // answers, from sending DESCRIBE
  int packets[2] = { 0, 0 };
  int video_frames = 0;
  int gaps = 0;
  double late_s = 0; // the latest packet, against the first's pace
  double span_s = 0;
};

ClientResult run_client (int port, std::shared_future<void> go)
{
  // Waiting asleep: spinning clients would take the cores from the server
  // and the ffmpeg clients starting meanwhile.
  go.wait ();
  ClientResult r;
  Client c (port);
  if (!c.connected ())
    return r;
  double t0 = now_s ();
  Response d = c.request ("DESCRIBE", c.url (), {}, 30);
  r.describe_ms = (now_s () - t0) * 1000;
  Response s0 = c.request ("SETUP", c.url () + "/stream=0", { "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" }, 30);
  std::string session = session_id (s0);
  Response s1 = c.request ("SETUP", c.url () + "/stream=1",
      { "Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + session }, 30);
  Response p = c.request ("PLAY", c.url (), { "Session: " + session }, 30);
  r.play_ms = (now_s () - t0) * 1000;
  if (d.code != 200 || s0.code != 200 || s1.code != 200 || p.code != 200)
    return r;
  int clock = 90000;
  if (!c.receive_until_bye (2, 120))
    return r;
  for (int s = 0; s < 2; s++) {
    const StreamCapture &cap = c.captures[s];
    r.packets[s] = (int) cap.rtp.size ();
    for (size_t i = 1; i < cap.rtp.size (); i++)
      r.gaps += (uint16_t) (cap.rtp[i - 1].seq + 1) != cap.rtp[i].seq;
  }
  const StreamCapture &video = c.captures[0];
  if (video.rtp.empty ())
    return r;
  r.first_rtp_ms = (std::min (video.rtp.front ().arrival,
                        c.captures[1].rtp.empty () ? 1e18 : c.captures[1].rtp.front ().arrival) - t0) * 1000;
  // Against the pace of the first packet: how late the latest one came.
  double start = video.rtp.front ().arrival;
  uint32_t ts0 = video.rtp.front ().ts;
  for (const RtpPacket &pk : video.rtp) {
    r.video_frames += pk.marker;
    double media = (int32_t) (pk.ts - ts0) / (double) clock;
    r.late_s = std::max (r.late_s, (pk.arrival - start) - media);
  }
  r.span_s = video.rtp.back ().arrival - start;
  r.ok = true;
  return r;
}

// True once ffmpeg's progress file tells of a frame received.
bool ffmpeg_receives (const std::string &progress_file)
{
  std::ifstream in (progress_file);
  std::string line;
  while (std::getline (in, line))
    if (line.rfind ("frame=", 0) == 0 && atol (line.c_str () + 6) > 0)
      return true;
  return false;
}

double percentile (std::vector<double> v, double p)
{
  if (v.empty ())
    return NAN;
  std::sort (v.begin (), v.end ());
  size_t i = (size_t) std::min<double> (v.size () - 1, std::ceil (p * v.size ()) - 1);
  return v[i];
}

// One client joining @path: seconds from its PLAY answer to the first video
// packet of a key frame, or -1.
double join_once (int port, const std::string &path)
{
  Client c (port);
  Response d = c.request ("DESCRIBE", c.url (path), {}, 30);
  Response s0 = c.request ("SETUP", c.url (path) + "/stream=0", { "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" }, 30);
  Response p = c.request ("PLAY", c.url (path), { "Session: " + session_id (s0) }, 30);
  double answered = now_s ();
  if (d.code != 200 || s0.code != 200 || p.code != 200)
    return -1;
  double end = answered + 10;
  while (now_s () < end) {
    c.receive_for (0.02);
    for (const RtpPacket &pk : c.captures[0].rtp)
      if (pk.first_bytes.size () && starts_key_frame (pk.first_bytes))
        return pk.arrival - answered;
  }
  return -1;
}

int run_join (int clients, const std::string &file)
{
  std::string live = "/live=videotestsrc is-live=true ! avenc_h264 key-int-max=30  audiotestsrc is-live=true ! "
                     "audioconvert ! avenc_aac";
  const gchar *argv_server[] = { RTSP_SERVER_BIN, "-p", "0", "--loop", "--mount", nullptr, "--live", live.c_str (), nullptr };
  std::string mount = "/loop=" + file;
  argv_server[5] = mount.c_str ();
  GPid pid;
  gint out_fd;
  if (!g_spawn_async_with_pipes (nullptr, (gchar **) argv_server, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
          &pid, nullptr, &out_fd, nullptr, nullptr)) {
    fprintf (stderr, "cannot start the server\n");
    return 1;
  }
  char ready[512] = {};
  if (read (out_fd, ready, sizeof ready - 1) <= 0)
    return 1;
  int port = atoi (strchr (strstr (ready, "://") + 3, ':') + 1);
  // The first client starts the live pipeline; the others join it.
  { Client warm (port); warm.request ("DESCRIBE", warm.url ("/live"), {}, 30); }
  std::mt19937 random (g_random_int ());
  double load[3] = {};
  for (const char *path : { "/loop", "/live" }) {
    std::vector<double> waits;
    int failed = 0;
    for (int i = 0; i < clients; i++) {
      g_usleep ((gulong) std::uniform_int_distribution<int> (50, 700) (random) * 1000);
      double w = join_once (port, path);
      if (w < 0)
        failed++;
      else
        waits.push_back (w);
    }
    printf ("%s: %d clients joined at random moments; PLAY answer to first key frame: median %.3f s, p99 %.3f s, max %.3f s%s\n",
        path, clients, percentile (waits, 0.5), percentile (waits, 0.99), percentile (waits, 1.0),
        failed ? " (some got none)" : "");
  }
  getloadavg (load, 3);
  printf ("key-frame interval: the looping file's first frame is one (each client starts there); live: 30 frames at 30/s, 1 s\n");
  printf ("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  kill (pid, SIGTERM);
  int status;
  waitpid (pid, &status, 0);
  return 0;
}

} // namespace

int main (int argc, char **argv)
{
  if (argc > 1 && std::string (argv[1]) == "--join") {
    std::string file = argc > 3 ? argv[3] : default_file ();
    return file.empty () ? 1 : run_join (argc > 2 ? atoi (argv[2]) : 20, file);
  }
  // Launching ffmpeg costs a quarter of a CPU second a client, on the cores
  // the server shares with them here: started in the same instant, the
  // launches rather than the server set the raw clients' start-up times.
  bool together = argc > 1 && std::string (argv[1]) == "--together";
  if (together) {
    argc--;
    argv++;
  }
  int clients = argc > 1 ? atoi (argv[1]) : 200;
  int ffmpeg_clients = argc > 2 ? atoi (argv[2]) : 10;
  std::string file = argc > 3 ? argv[3] : default_file ();
  if (file.empty ()) {
    fprintf (stderr, "cannot make the test file\n");
    return 1;
  }
  int video_packets = packets_of (file, 0), audio_packets = packets_of (file, 1);
  double duration = g_ascii_strtod (run_capture ("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file).c_str (), nullptr);

  int port = 20000 + g_random_int_range (0, 20000);
  std::string port_text = std::to_string (port);
  const gchar *argv_server[] = { RTSP_SERVER_BIN, "-p", port_text.c_str (), file.c_str (), nullptr };
  GPid pid;
  gint out_fd;
  if (!g_spawn_async_with_pipes (nullptr, (gchar **) argv_server, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
          &pid, nullptr, &out_fd, nullptr, nullptr)) {
    fprintf (stderr, "cannot start the server\n");
    return 1;
  }
  char ready[256] = {};
  ssize_t got = read (out_fd, ready, sizeof ready - 1);
  if (got <= 0) {
    fprintf (stderr, "the server did not start\n");
    return 1;
  }
  // One client first, so that the file's description is made before the
  // clock runs (the server keeps it for every later client).
  {
    Client warm (port);
    warm.request ("DESCRIBE", warm.url (), {}, 30);
  }

  double cpu0 = cpu_seconds (pid);
  std::promise<void> start;
  std::shared_future<void> go = start.get_future ().share ();
  std::vector<ClientResult> results (clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++)
    threads.emplace_back ([&, i] { results[i] = run_client (port, go); });
  std::vector<GPid> ffmpegs;
  std::vector<std::string> progress_files;
  gchar *progress_dir = g_dir_make_tmp ("bench-rtsp-XXXXXX", nullptr);
  std::string url = "rtsp://127.0.0.1:" + port_text + "/test";
  for (int i = 0; i < ffmpeg_clients; i++) {
    std::string progress = std::string (progress_dir ? progress_dir : g_get_tmp_dir ()) + "/ffmpeg-" + std::to_string (i);
    const gchar *args[] = { "ffmpeg", "-v", "error", "-nostats", "-progress", progress.c_str (), "-rtsp_transport", "tcp",
      "-i", url.c_str (), "-map", "0", "-c", "copy", "-f", "null", "-", nullptr };
    GPid f;
    if (g_spawn_async (nullptr, (gchar **) args, nullptr,
            (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, &f, nullptr)) {
      ffmpegs.push_back (f);
      progress_files.push_back (progress);
    }
  }
  if (!together) {
    // ffmpeg reports its progress every half second.
    double give_up = now_s () + 30;
    for (const std::string &progress : progress_files)
      while (!ffmpeg_receives (progress) && now_s () < give_up)
        g_usleep (50000);
  }
  double wall0 = now_s ();
  start.set_value ();
  long peak_rss = 0;
  std::atomic<bool> done{ false };
  std::thread sampler ([&] {
    while (!done) {
      peak_rss = std::max (peak_rss, status_kb (pid, "VmRSS"));
      g_usleep (100000);
    }
  });
  for (auto &t : threads)
    t.join ();
  int ffmpeg_ok = 0;
  for (GPid f : ffmpegs) {
    int status = 0;
    waitpid (f, &status, 0);
    ffmpeg_ok += WIFEXITED (status) && WEXITSTATUS (status) == 0;
  }
  double wall = now_s () - wall0;
  double cpu = cpu_seconds (pid) - cpu0;
  done = true;
  sampler.join ();

  int complete = 0, gaps = 0;
  std::vector<double> first, late, described, played;
  for (const ClientResult &r : results) {
    if (!r.ok)
      continue;
    first.push_back (r.first_rtp_ms);
    described.push_back (r.describe_ms);
    played.push_back (r.play_ms);
    late.push_back (r.late_s);
    gaps += r.gaps;
    complete += r.video_frames == video_packets && r.packets[1] == audio_packets && r.gaps == 0;
  }
  double load[3] = {};
  getloadavg (load, 3);
  printf ("file: %s (%.1f s; %d video and %d audio packets)\n", file.c_str (), duration, video_packets, audio_packets);
  printf ("clients: %d raw (TCP interleaved), started at once, + %d ffmpeg (TCP), %s\n", clients, ffmpeg_clients,
      together ? "started with them" : "receiving already");
  printf ("raw clients with every frame and no sequence gap: %d of %d (gaps: %d)\n", complete, clients, gaps);
  printf ("ffmpeg clients that ended well: %d of %d\n", ffmpeg_ok, ffmpeg_clients);
  printf ("DESCRIBE to first RTP packet: median %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile (first, 0.5),
      percentile (first, 0.99), percentile (first, 1.0));
  printf ("  of which: DESCRIBE answered at median %.1f ms (p99 %.1f), PLAY answered at median %.1f ms (p99 %.1f)\n",
      percentile (described, 0.5), percentile (described, 0.99), percentile (played, 0.5), percentile (played, 0.99));
  printf ("pace: latest packet behind real time: median %.3f s, max %.3f s; wall time %.2f s for %.1f s of media\n",
      percentile (late, 0.5), percentile (late, 1.0), wall, duration);
  printf ("server CPU: %.2f s in all, %.1f ms per client per second of media\n", cpu,
      1000 * cpu / (clients + ffmpeg_clients) / duration);
  printf ("server memory: peak RSS %ld KiB sampled, VmHWM %ld KiB\n", peak_rss, status_kb (pid, "VmHWM"));
  printf ("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  kill (pid, SIGTERM);
  int status;
  waitpid (pid, &status, 0);
  for (const std::string &progress : progress_files)
    g_unlink (progress.c_str ());
  if (progress_dir)
    g_rmdir (progress_dir);
  g_free (progress_dir);
  return complete == clients ? 0 : 2;
}
