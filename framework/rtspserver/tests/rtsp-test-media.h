// Media files for the RTSP tests, made once per test program by ffmpeg in a
// temporary folder: 2 s of 160x120 video at 25 frames/s with a key frame
// every second, and a sine tone.
#pragma once

#include <string>

namespace rtsp_test {

// "mp4" (H.264 with B-frames + AAC), "webm" (VP8 + Opus), "ogg" (Theora +
// Vorbis, which the server transcodes), "ts" (H.264 + MP3 in MPEG-TS),
// "noise.mp4" (H.264 of 320x240 noise, lossless: 6 MB + AAC). Empty when
// ffmpeg failed.
std::string media_file (const std::string &kind);
std::string file_uri (const std::string &path);

} // namespace rtsp_test
