// Test media made by the ffmpeg command.
#include "rtsp-test-media.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <vector>

namespace rtsp_test {

namespace {

// Made once, on the first call: the static lambda runs a single time, so every media file of the
// test program lands in one folder; if g_dir_make_tmp fails, "/tmp" is used instead.
std::string scratch_dir ()
{
  static std::string dir = [] {
    gchar *d = g_dir_make_tmp ("tav-rtsp-media-XXXXXX", nullptr);
    std::string s = d ? d : "/tmp";
    g_free (d);
    return s;
  }();
  return dir;
}

} // namespace

std::string media_file (const std::string &kind)
{
  // The lock is held across the whole ffmpeg run, so concurrent callers wait and each kind is made
  // at most once.
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> g (lock);
  auto it = made.find (kind);
  if (it != made.end ())
    return it->second;
  // For example "<dir>/av.noise.mp4"; the extension names the container ffmpeg writes.
  std::string path = scratch_dir () + "/av." + kind;
  // Noise does not compress: 6 MB, more than a connection's buffers hold.
  std::string video = kind == "noise.mp4" ? "nullsrc=size=320x240:rate=25:duration=2,geq=random(1)*255:128:128"
                                          : "testsrc=size=160x120:rate=25:duration=2";
  std::vector<std::string> args = { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
    "sine=frequency=440:sample_rate=48000:duration=2" };
  // A kind not listed gets no codec options, and ffmpeg makes its own choice.
  if (kind == "noise.mp4")
    args.insert (args.end (), { "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25", "-c:a", "aac" });
  else if (kind == "mp4")
    args.insert (args.end (), { "-c:v", "libx264", "-bf", "2", "-g", "25", "-c:a", "aac" });
  else if (kind == "webm")
    args.insert (args.end (), { "-c:v", "libvpx", "-g", "25", "-c:a", "libopus" });
  else if (kind == "ogg")
    args.insert (args.end (), { "-c:v", "libtheora", "-g", "25", "-c:a", "libvorbis" });
  else if (kind == "ts")
    args.insert (args.end (), { "-c:v", "libx264", "-g", "25", "-c:a", "libmp3lame", "-ar", "44100" });
  args.insert (args.end (), { "-shortest", path });
  // The pointers point into the strings of args, so args must outlive the spawn; g_spawn_sync
  // needs the null entry that ends the list.
  std::vector<gchar *> argv;
  for (auto &a : args)
    argv.push_back (a.data ());
  argv.push_back (nullptr);
  gint status = -1;
  // True only when ffmpeg could be started and exited with status zero.
  bool ok = g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                &status, nullptr) &&
            g_spawn_check_wait_status (status, nullptr);
  // A failure is kept as an empty path, so a kind that failed is not tried again.
  made[kind] = ok ? path : std::string ();
  return made[kind];
}

std::string file_uri (const std::string &path)
{
  // g_filename_to_uri needs an absolute path; on failure it returns null, and the result is an
  // empty string.
  gchar *uri = g_filename_to_uri (path.c_str (), nullptr, nullptr);
  std::string s = uri ? uri : "";
  g_free (uri);
  return s;
}

} // namespace rtsp_test
