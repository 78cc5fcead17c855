// Cuts one stream's frames into RTP packets once, for every session that
// sends them: a session then only numbers and stamps the packets. Used for
// the frames of a file read into memory and for the frames of live media.
#pragma once

#include "big-endian.h"
#include "frame-times.h"
#include "media-cache.h"
#include "rtp-payloader.h"

#include <deque>

namespace tav_rtsp {

// Cuts one stream's frames into RTP packets as they are read. A frame is
// handed on once its packets are all made: the payloader may hold a frame
// (audio) until the next one comes, and then sends it in the packet of an
// earlier one.
class StreamPacketizer {
 public:
  bool open (const StreamInfo &info)
  {
    rate_ = info.clock_rate;
    offset_ = av_rescale (kMuxOffsetNs, rate_, TAV_SECOND);
    return payloader_.open (info.params, info.payload_type);
  }

  // Payloads @frame; the frames whose packets are all made go to @done.
  template <typename Done> void add (CachedFrame frame, Done &&done)
  {
    FrameTimes t = frame_times (frame.pts, frame.dts, frame.duration, next_pts_, 0);
    AVPacket *pkt = av_packet_alloc ();
    if (av_new_packet (pkt, (int) frame.data.size ()) == 0) {
      memcpy (pkt->data, frame.data.data (), frame.data.size ());
      if (frame.key)
        pkt->flags |= AV_PKT_FLAG_KEY;
      set_muxer_times (pkt, t, 0, rate_, last_dts_);
      frame.data.clear ();
      frame.data.shrink_to_fit ();
      held_.push_back ({ std::move (frame), pkt->pts });
      bool made = false, made_own = false;
      RtpPayloader::PacketSink sink = [&] (const uint8_t *d, size_t n) {
        made = true;
        made_own = take (d, n) || made_own;
      };
      payloader_.write (pkt, sink);
      // Packets made now close every frame before this one.
      if (made)
        release (held_.size () - (made_own ? 0 : 1), done);
    }
    av_packet_free (&pkt);
  }

  template <typename Done> void finish (Done &&done)
  {
    RtpPayloader::PacketSink sink = [&] (const uint8_t *d, size_t n) { take (d, n); };
    payloader_.finish (sink);
    release (held_.size (), done);
  }

 private:
  struct Held {
    CachedFrame frame;
    int64_t muxer_pts;
  };

  // Files a packet with the frame its time names; true when that is the
  // frame written last.
  bool take (const uint8_t *d, size_t n)
  {
    if (held_.empty () || n < 12 || n > 0xffff)
      return false;
    uint32_t ts = read_be32 (d + 4);
    if (!have_base_) {
      // The first packet belongs to the first frame.
      base_ = ts - (uint32_t) held_.front ().muxer_pts;
      have_base_ = true;
    }
    uint32_t pts = ts - base_;
    size_t at = 0;
    while (at + 1 < held_.size () && (uint32_t) held_[at].muxer_pts != pts)
      at++;
    if ((uint32_t) held_[at].muxer_pts != pts)
      at = 0;
    CachedFrame &f = held_[at].frame;
    f.rtp.insert (f.rtp.end (), d, d + n);
    f.rtp_sizes.push_back ((uint16_t) n);
    f.rtp_times.push_back (pts - (uint32_t) offset_);
    return at + 1 == held_.size ();
  }

  template <typename Done> void release (size_t count, Done &&done)
  {
    for (size_t i = 0; i < count && !held_.empty (); i++) {
      done (std::move (held_.front ().frame));
      held_.pop_front ();
    }
  }

  RtpPayloader payloader_;
  int rate_ = 90000;
  int64_t offset_ = 0;
  int64_t last_dts_ = INT64_MIN;
  gint64 next_pts_ = INT64_MIN;
  bool have_base_ = false;
  uint32_t base_ = 0;
  std::deque<Held> held_;
};

} // namespace tav_rtsp
