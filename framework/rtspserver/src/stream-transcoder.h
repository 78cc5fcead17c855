// Decodes the frames of a stream whose codec common RTP clients do not
// receive and encodes them again: video as H.264 (with its parameter sets
// in the header, for the SDP), audio as AAC.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <libavutil/audio_fifo.h>
}

#include <functional>

namespace tav_rtsp {

class StreamTranscoder {
 public:
  using PacketSink = std::function<void (AVPacket *packet)>;

  ~StreamTranscoder ();
  // Opens the decoder for @source and the encoder; false when either fails.
  bool open (const AVCodecParameters *source, bool video);
  // The encoder's parameters (extradata included), for the payloader.
  void encoder_params (AVCodecParameters *out) const;
  AVRational encoder_time_base () const { return enc_ ? enc_->time_base : AVRational{ 1, 90000 }; }
  // Decodes @packet (timestamps in 1/1000000 s) and hands every encoded
  // packet (timestamps in encoder_time_base ()) to @sink.
  void push (const AVPacket *packet, const PacketSink &sink);
  // Drains the encoder at the end of the stream.
  void finish (const PacketSink &sink);

 private:
  void encode_frame (AVFrame *frame, const PacketSink &sink);
  void encode_audio (AVFrame *decoded, const PacketSink &sink);
  // Encodes @samples samples from the FIFO as one frame.
  void encode_from_fifo (int samples, const PacketSink &sink);
  void drain (const PacketSink &sink);

  bool video_ = true;
  AVCodecContext *dec_ = nullptr, *enc_ = nullptr;
  SwsContext *sws_ = nullptr;
  SwrContext *swr_ = nullptr;
  AVAudioFifo *fifo_ = nullptr;
  AVFrame *decoded_ = nullptr, *converted_ = nullptr;
  int64_t next_audio_pts_ = AV_NOPTS_VALUE; // in samples
};

} // namespace tav_rtsp
