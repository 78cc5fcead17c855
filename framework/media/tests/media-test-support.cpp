/*
 * Makes small media files with the ffmpeg command in one temporary directory per process, asks
 * ffprobe about them, and plays pipelines while recording what each fakesink sees. media_file
 * makes each clip once under a mutex and reuses the file after that. run_out spawns the tools and
 * turns a failure into a gtest failure without stopping the test. play parses a description and
 * hands it to play_pipeline, which hooks every fakesink through watch_sinks, sets PLAYING and
 * waits on the bus for EOS or an error. A Watch attached to the pipeline links the sink callbacks
 * to the Run being filled in.
 */
#include "media-test-support.h"

#include <glib/gstdio.h>

#include <cmath>
#include <mutex>
#include <sstream>

namespace mt {

namespace {

// Created on the first call under a name such as tavmedia-XXXXXX in the temporary directory. An
// atexit handler removes the whole directory with rm -rf, quoting the path in single quotes.
const std::string &shared_dir ()
{
  // On the heap: the clean-up at exit runs after static strings are gone.
  static const std::string *dir = [] {
    gchar *d = g_dir_make_tmp ("tavmedia-XXXXXX", NULL);
    auto *s = new std::string (d);
    g_free (d);
    std::atexit ([] {
      gchar *cmd = g_strdup_printf ("rm -rf '%s'", shared_dir ().c_str ());
      if (system (cmd) != 0)
        g_printerr ("could not remove the test files\n");
      g_free (cmd);
    });
    return s;
  }();
  return *dir;
}

} // namespace

// The argv entries point into the strings of args, which outlive the spawn. G_SPAWN_SEARCH_PATH
// lets "ffmpeg" be found on PATH. Standard output is returned even when the program fails, and the
// failure is only recorded.
std::string run_out (const std::vector<std::string> &args)
{
  std::vector<gchar *> argv;
  for (const std::string &a : args)
    argv.push_back ((gchar *) a.c_str ());
  argv.push_back (NULL);
  gchar *out = NULL, *err = NULL;
  gint status = 0;
  GError *error = NULL;
  gboolean ok = g_spawn_sync (NULL, argv.data (), NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, &err, &status, &error);
  std::string result = out ? out : "";
  if (!ok || !g_spawn_check_wait_status (status, NULL))
    ADD_FAILURE () << args[0] << " failed: " << (error ? error->message : "") << (err ? err : "");
  g_clear_error (&error);
  g_free (out);
  g_free (err);
  return result;
}

namespace {

// media_file looks a name up with at(), so a name missing from this map throws std::out_of_range.
const std::map<std::string, std::vector<std::string>> &recipes ()
{
  // Codecs per file; the sources are three seconds of 160x120 video at 15/1 and
  // a 48 kHz tone, key frames every second so that seeks have somewhere to land.
  // H.265 keeps the RGB source's planar GBR, which decoders hand on as such.
  static const std::map<std::string, std::vector<std::string>> r = {
    { "ogg", { "-c:v", "libtheora", "-g", "15", "-c:a", "libvorbis" } },
    { "webm", { "-c:v", "libvpx", "-g", "15", "-c:a", "libopus" } },
    { "mp4", { "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac" } },
    { "mkv", { "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none:keyint=15", "-c:a", "flac",
                "-metadata:s:a:0", "language=eng" } },
    { "ts", { "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame" } },
    { "wav", { "-vn", "-c:a", "pcm_s16le" } },
  };
  return r;
}

} // namespace

std::string scratch_path (const std::string &name)
{
  return shared_dir () + "/" + name;
}

// The mutex keeps two tests from making the same file at once, and a file already on disk is
// returned as it is. "srt" maps to clip.mp4.srt, which is written directly with two cues instead
// of through ffmpeg.
std::string media_file (const std::string &name)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> g (lock);
  std::string ext = name == "srt" ? "mp4.srt" : name;
  std::string path = shared_dir () + "/clip." + ext;
  if (g_file_test (path.c_str (), G_FILE_TEST_EXISTS))
    return path;
  if (name == "srt") {
    g_file_set_contents (path.c_str (),
        "1\n00:00:00,200 --> 00:00:01,000\nFirst line\n\n2\n00:00:01,500 --> 00:00:02,500\nSecond line\n\n", -1, NULL);
    return path;
  }
  // The inputs are a lavfi test pattern and a lavfi sine tone. The output path comes last, so its
  // extension picks the container.
  std::vector<std::string> args = { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
    "testsrc=size=160x120:rate=15:duration=3", "-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=48000" };
  const std::vector<std::string> &codecs = recipes ().at (name);
  args.insert (args.end (), codecs.begin (), codecs.end ());
  args.push_back (path);
  run_out (args);
  return path;
}

std::string file_uri (const std::string &path)
{
  gchar *uri = g_filename_to_uri (path.c_str (), NULL, NULL);
  std::string s = uri;
  g_free (uri);
  return s;
}

// ffprobe prints the start time in seconds, for example 1.400000. Empty output, or "N/A" (which
// starts with 'N'), counts as 0.
static double start_time (const std::string &path)
{
  std::string out = run_out ({ "ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", path });
  return out.empty () || out[0] == 'N' ? 0.0 : g_ascii_strtod (out.c_str (), NULL);
}

// Each line is a frame time in seconds less the start time, in ns: 1.5 with a start of 1.4 gives
// 100000000. "N/A" becomes -1 and blank lines are skipped.
std::vector<gint64> probe_frame_times (const std::string &path, int stream_index)
{
  double start = start_time (path);
  std::string out = run_out ({ "ffprobe", "-v", "error", "-select_streams", std::to_string (stream_index),
      "-show_frames", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", path });
  std::vector<gint64> times;
  std::istringstream lines (out);
  for (std::string line; std::getline (lines, line);)
    if (!line.empty ())
      times.push_back (line[0] == 'N' ? -1 : llround ((g_ascii_strtod (line.c_str (), NULL) - start) * 1e9));
  return times;
}

// Only the first character of each flags field is checked, so "K__" gives true and "__" gives
// false.
std::vector<bool> probe_packet_keys (const std::string &path, int stream_index)
{
  std::string out = run_out ({ "ffprobe", "-v", "error", "-select_streams", std::to_string (stream_index),
      "-show_packets", "-show_entries", "packet=flags", "-of", "csv=p=0", path });
  std::vector<bool> keys;
  std::istringstream lines (out);
  for (std::string line; std::getline (lines, line);)
    if (!line.empty ())
      keys.push_back (line[0] == 'K');
  return keys;
}

// csv output prints one line for each stream index, so the number of newlines is the number of
// streams.
int probe_stream_count (const std::string &path)
{
  std::string out = run_out ({ "ffprobe", "-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", path });
  return (int) std::count (out.begin (), out.end (), '\n');
}

namespace {

// One Watch is shared by all hooked sinks. The lock serialises the callbacks, which can run on the
// streaming threads of different sinks at the same moment. run points at the caller's Run.
struct Watch {
  Run *run;
  std::mutex lock;
};

// The entry is keyed by the sink's object name and is created on first use. Each buffer adds its
// pts, its delta flag and its size, in that order of arrival.
void on_handoff (TavElement *sink, TavBuffer *buffer, TavPad *, gpointer data)
{
  auto *w = (Watch *) data;
  std::lock_guard<std::mutex> g (w->lock);
  Stream &s = w->run->streams[TAV_OBJECT_NAME (sink)];
  s.pts.push_back (buffer->pts);
  s.delta.push_back (TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT));
  s.sizes.push_back (tav_buffer_get_size (buffer));
}

// Event names are kept only until the sink's first buffer. stream_id, tags and caps are
// overwritten each time, so the last such event wins. The parent element reference is dropped
// before returning.
TavPadProbeReturn on_event (TavPad *pad, TavPadProbeInfo *info, gpointer data)
{
  auto *w = (Watch *) data;
  TavEvent *event = TAV_PAD_PROBE_INFO_EVENT (info);
  TavElement *sink = tav_pad_get_parent_element (pad);
  std::lock_guard<std::mutex> g (w->lock);
  Stream &s = w->run->streams[TAV_OBJECT_NAME (sink)];
  if (s.pts.empty ())
    s.events.push_back (TAV_EVENT_TYPE_NAME (event));
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_STREAM_START) {
    const gchar *id = NULL;
    tav_event_parse_stream_start (event, &id);
    s.stream_id = id ? id : "";
  } else if (TAV_EVENT_TYPE (event) == TAV_EVENT_TAG) {
    const TavStructure *tags = NULL;
    tav_event_parse_tag (event, &tags);
    gchar *text = tav_structure_to_string (tags);
    s.tags = text;
    g_free (text);
  } else if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS) {
    TavCaps *caps = NULL;
    tav_event_parse_caps (event, &caps);
    gchar *text = tav_caps_to_string (caps);
    s.caps = text;
    g_free (text);
  }
  g_object_unref (sink);
  return TAV_PAD_PROBE_OK;
}

} // namespace

namespace {

// Only elements made by the fakesink factory are hooked; elements with no factory or another
// factory are ignored. Handoffs are turned on here, whatever the description set.
void hook_sink (TavElement *e, Watch *w)
{
  TavElementFactory *f = tav_element_get_factory (e);
  if (!f || g_strcmp0 (TAV_OBJECT_NAME (f), "fakesink") != 0)
    return;
  g_object_set (e, "signal-handoffs", TRUE, NULL);
  g_signal_connect (e, "handoff", G_CALLBACK (on_handoff), w);
  TavPad *pad = tav_element_get_static_pad (e, "sink");
  tav_pad_add_probe (pad, TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_event, w, NULL);
  g_object_unref (pad);
}

void on_deep_added (TavBin *, TavBin *, TavElement *child, gpointer data)
{
  hook_sink (child, (Watch *) data);
}

} // namespace

// The pipeline owns the Watch through its object data and deletes it when it is finalized.
// Elements already present are hooked now, and the references from the recursive list are released
// afterwards.
void watch_sinks (TavElement *pipeline, Run *run)
{
  auto *w = new Watch { run, {} };
  g_object_set_data_full (G_OBJECT (pipeline), "media-test-watch", w, [] (gpointer p) { delete (Watch *) p; });
  GList *all = tav_bin_list_elements_recurse (TAV_BIN (pipeline));
  for (GList *l = all; l; l = l->next)
    hook_sink ((TavElement *) l->data, w);
  g_list_free_full (all, g_object_unref);
  // Sinks that a bin adds while it plays.
  g_signal_connect (pipeline, "deep-element-added", G_CALLBACK (on_deep_added), w);
}

// The deadline is in microseconds, and each wait converts what is left of it to nanoseconds by
// multiplying by 1000. Warnings are recorded and the wait goes on; EOS or an error ends it. A
// timeout leaves eos false.
Run play_pipeline (TavElement *pipeline, double timeout_s)
{
  Run run;
  watch_sinks (pipeline, &run);
  TavBus *bus = tav_element_get_bus (pipeline);
  if (tav_element_set_state (pipeline, TAV_STATE_PLAYING) != TAV_STATE_CHANGE_FAILURE) {
    gint64 end = g_get_monotonic_time () + (gint64) (timeout_s * G_USEC_PER_SEC);
    for (;;) {
      gint64 left = end - g_get_monotonic_time ();
      if (left <= 0)
        break;
      TavMessage *m = tav_bus_timed_pop_filtered (bus, (TavClockTime) left * 1000,
          (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR | TAV_MESSAGE_WARNING));
      if (!m)
        break;
      GError *e = NULL;
      gchar *debug = NULL;
      TavMessageType type = TAV_MESSAGE_TYPE (m);
      if (type == TAV_MESSAGE_ERROR || type == TAV_MESSAGE_WARNING) {
        if (type == TAV_MESSAGE_ERROR)
          tav_message_parse_error (m, &e, &debug);
        else
          tav_message_parse_warning (m, &e, &debug);
        (type == TAV_MESSAGE_ERROR ? run.errors : run.warnings).push_back (e->message);
        g_clear_error (&e);
        g_free (debug);
      }
      tav_message_unref (m);
      if (type == TAV_MESSAGE_EOS)
        run.eos = true;
      if (type != TAV_MESSAGE_WARNING)
        break;
    }
  } else {
    // A failed start leaves its reason on the bus.
    while (TavMessage *m = tav_bus_pop_filtered (bus, TAV_MESSAGE_ERROR)) {
      GError *e = NULL;
      tav_message_parse_error (m, &e, NULL);
      run.errors.push_back (e->message);
      g_clear_error (&e);
      tav_message_unref (m);
    }
  }
  g_object_unref (bus);
  // Shutting down must succeed; the caller's reference is then dropped and the Run is returned by
  // value.
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  g_object_unref (pipeline);
  return run;
}

// The parsed pipeline may carry a floating reference; ref_sink makes it a full one, which
// play_pipeline then drops. If parsing fails an empty Run comes back, but a pipeline that comes
// with an error is still played after the expectation fails.
Run play (const std::string &description, double timeout_s)
{
  GError *error = NULL;
  TavElement *pipeline = tav_parse_launch (description.c_str (), &error);
  EXPECT_TRUE (pipeline != NULL && error == NULL) << description << ": " << (error ? error->message : "");
  g_clear_error (&error);
  if (!pipeline)
    return Run ();
  g_object_ref_sink (pipeline);
  return play_pipeline (pipeline, timeout_s);
}

} // namespace mt
