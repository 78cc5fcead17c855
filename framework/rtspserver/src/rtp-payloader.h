// One stream's RTP payloading, by FFmpeg's RTP muxer writing into memory:
// each write of the muxer is one RTP packet. The muxer's own RTCP is off;
// the stream sender makes its sender reports and BYE.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <functional>
#include <string>

namespace tav_rtsp {

constexpr int kMaxRtpPacket = 1400;

class RtpPayloader {
 public:
  using PacketSink = std::function<void (const uint8_t *data, size_t size)>;

  ~RtpPayloader ();
  // Opens the muxer for @params with @payload_type; false when FFmpeg has no
  // RTP payload format for the codec.
  bool open (const AVCodecParameters *params, int payload_type);
  // This stream's media section of the SDP ("m=..." to the end, no control).
  std::string sdp_media () const;
  int clock_rate () const;
  // Payloads @packet (timestamps in 1/clock_rate); each RTP packet reaches @sink.
  void write (AVPacket *packet, const PacketSink &sink);
  // Sends what the muxer still holds.
  void finish (const PacketSink &sink);

 private:
  static int on_write (void *opaque, uint8_t *data, int size);
  // TRUE for audio the muxer holds back until later frames come.
  bool holds_frames () const;

  AVFormatContext *ctx_ = nullptr;
  const PacketSink *sink_ = nullptr;
  bool header_written_ = false;
  AVPacket *last_ = nullptr; // the last audio frame, to push out what the muxer holds
};

} // namespace tav_rtsp
