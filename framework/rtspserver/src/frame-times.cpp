// Frame and muxer times.
#include "frame-times.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace tav_rtsp {

// Without pts or dts, a frame goes on from where the previous one ended, and the first such frame
// ends at @start: with duration 20 ms and start 0 it gets pts -20 ms.
FrameTimes frame_times (TavClockTime pts, TavClockTime dts, TavClockTime duration, gint64 &next_pts, gint64 start)
{
  FrameTimes t;
  t.duration = duration != TAV_CLOCK_TIME_NONE ? (gint64) duration : 0;
  t.dts_known = dts != TAV_CLOCK_TIME_NONE;
  if (pts != TAV_CLOCK_TIME_NONE)
    t.pts = (gint64) pts;
  else if (t.dts_known)
    t.pts = (gint64) dts;
  else if (next_pts != INT64_MIN)
    t.pts = next_pts;
  else
    t.pts = start - t.duration;
  t.dts = t.dts_known ? (gint64) dts : t.pts;
  next_pts = t.pts + t.duration;
  return t;
}

void set_muxer_times (AVPacket *pkt, const FrameTimes &t, gint64 origin, int rate, int64_t &last_dts)
{
  // A frame at @origin with @rate 90000 gets 3600 × 90000 = 324000000.
  pkt->pts = av_rescale (t.pts - origin + kMuxOffsetNs, rate, TAV_SECOND);
  pkt->dts = av_rescale (t.dts - origin + kMuxOffsetNs, rate, TAV_SECOND);
  // An unknown dts repeats the last one, as long as that is not after pts.
  if (!t.dts_known && last_dts != INT64_MIN && last_dts <= pkt->pts)
    pkt->dts = last_dts;
  if (pkt->dts < last_dts)
    pkt->dts = last_dts;
  if (pkt->dts > pkt->pts)
    pkt->dts = pkt->pts;
  last_dts = pkt->dts;
}

} // namespace tav_rtsp
