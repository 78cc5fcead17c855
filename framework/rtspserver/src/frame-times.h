// The times a frame is sent by, from the times the demuxer gave it, and the
// times its RTP payloader gets: the same for a session's own sending and for
// the packets made once for every session.
#pragma once

#include <tav/tav.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

namespace tav_rtsp {

// Timestamps reach the muxer shifted by this much, so that the frames before
// a seek position (from the key frame on) never have negative times.
constexpr gint64 kMuxOffsetNs = 3600 * TAV_SECOND;

struct FrameTimes {
  gint64 pts = 0, dts = 0, duration = 0;
  bool dts_known = false;
};

// Frames before the start of the container (an encoder's priming) come
// without times: they go right before the frame after them. @next_pts: where
// the stream's previous frame ended (INT64_MIN before the first), updated;
// @start: where the stream is played from.
FrameTimes frame_times (TavClockTime pts, TavClockTime dts, TavClockTime duration, gint64 &next_pts, gint64 start);

// The pts and dts of @pkt, in 1/@rate, for a frame played from @origin.
// Decode times before the start of the container come without a value; the
// muxer wants them never to go back (@last_dts, updated) and never after pts.
void set_muxer_times (AVPacket *pkt, const FrameTimes &t, gint64 origin, int rate, int64_t &last_dts);

} // namespace tav_rtsp
