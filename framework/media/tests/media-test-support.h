// Shared by the media tests: files made with the ffmpeg command, ffprobe's
// view of them, and a small runner for pipelines of the media elements.
#pragma once

#include <gtest/gtest.h>
#include <tav/tav.h>

#include <map>
#include <string>
#include <vector>

namespace mt {

// The path of a small test file, made with ffmpeg on first use: "ogg"
// (Theora+Vorbis), "webm" (VP8+Opus), "mp4" (H.264+AAC), "mkv" (H.265+FLAC),
// "ts" (H.264+MP3), "wav" (PCM), "srt" (subtitles beside the mp4).
std::string media_file (const std::string &name);
std::string file_uri (const std::string &path);
// A fresh scratch path in the shared directory.
std::string scratch_path (const std::string &name);
// Runs a program (ffmpeg, ffprobe) and returns what it printed; a failure is recorded.
std::string run_out (const std::vector<std::string> &args);

// ffprobe's frames of one stream (decoded): best-effort times in ns, less the
// container's start time.
std::vector<gint64> probe_frame_times (const std::string &path, int stream_index);
// ffprobe's packets of one stream: key-frame flags in order.
std::vector<bool> probe_packet_keys (const std::string &path, int stream_index);
int probe_stream_count (const std::string &path);

// What a sink saw.
struct Stream {
  std::string caps;
  std::vector<TavClockTime> pts;
  std::vector<bool> delta;
  std::vector<size_t> sizes;
  std::vector<std::string> events; // event type names in order, up to the first buffer
  std::string stream_id, tags;
};

struct Run {
  std::map<std::string, Stream> streams; // by sink name
  bool eos = false;
  std::vector<std::string> errors, warnings;
};

// Builds the description (its fakesinks named as the caller likes, with
// "signal-handoffs=true"), plays it to the end of stream or an error, and
// reports what each fakesink received.
Run play (const std::string &description, double timeout_s = 20);
// The same, for a pipeline the caller built (taken).
Run play_pipeline (TavElement *pipeline, double timeout_s = 20);
// Starts watching the fakesinks of @pipeline; call before it plays.
void watch_sinks (TavElement *pipeline, Run *run);

} // namespace mt
