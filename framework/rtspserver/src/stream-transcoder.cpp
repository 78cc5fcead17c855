// Transcoding for streams that cannot be sent as they are.
#include "stream-transcoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/channel_layout.h>
}

namespace tav_rtsp {

namespace {
// The decoder's input and its frame timestamps are in microseconds: for example, 1000000 µs
// becomes 90000 in the video encoder's 1/90000 time base.
const AVRational kMicroseconds = { 1, 1000000 };
}

StreamTranscoder::~StreamTranscoder ()
{
  // Each of these free functions accepts a null pointer, so a transcoder whose open () stopped
  // halfway can still be destroyed; fifo_ alone is checked first.
  avcodec_free_context (&dec_);
  avcodec_free_context (&enc_);
  sws_freeContext (sws_);
  swr_free (&swr_);
  if (fifo_)
    av_audio_fifo_free (fifo_);
  av_frame_free (&decoded_);
  av_frame_free (&converted_);
}

bool StreamTranscoder::open (const AVCodecParameters *source, bool video)
{
  video_ = video;
  const AVCodec *decoder = avcodec_find_decoder (source->codec_id);
  // Video is always re-encoded as H.264 through libx264 and audio as AAC, whatever the source
  // codec; when either codec is missing, the call fails.
  const AVCodec *encoder = video ? avcodec_find_encoder_by_name ("libx264") : avcodec_find_encoder (AV_CODEC_ID_AAC);
  if (decoder == nullptr || encoder == nullptr)
    return false;
  dec_ = avcodec_alloc_context3 (decoder);
  if (avcodec_parameters_to_context (dec_, source) < 0)
    return false;
  // With the packet time base set, best_effort_timestamp comes back in microseconds, which push
  // and encode_audio rescale.
  dec_->pkt_timebase = kMicroseconds;
  if (avcodec_open2 (dec_, decoder, nullptr) < 0)
    return false;

  enc_ = avcodec_alloc_context3 (encoder);
  // Global headers: the parameter sets (or the AAC configuration) go into
  // the SDP, where clients look for them.
  enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary *opts = nullptr;
  if (video) {
    // The encoder's size is fixed to the source's; later frames of another size or format are
    // scaled to it in push.
    if (source->width <= 0 || source->height <= 0)
      return false;
    enc_->width = source->width;
    enc_->height = source->height;
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    // 90 kHz is the RTP video clock; a GOP of 30 puts a key frame at least every 30 frames, and
    // with no B-frames packets leave in input order.
    enc_->time_base = { 1, 90000 };
    enc_->gop_size = 30;
    enc_->max_b_frames = 0;
    av_dict_set (&opts, "preset", "ultrafast", 0);
    av_dict_set (&opts, "tune", "zerolatency", 0);
  } else {
    // The source's rate and channel count are used when known, with 48000 Hz and 2 channels
    // otherwise; more than two channels become stereo, so 6 gives 2.
    int rate = source->sample_rate > 0 ? source->sample_rate : 48000;
    int channels = source->ch_layout.nb_channels > 0 ? source->ch_layout.nb_channels : 2;
    enc_->sample_rate = rate;
    av_channel_layout_default (&enc_->ch_layout, channels > 2 ? 2 : channels);
    enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc_->bit_rate = 128000;
    // A time base of 1/rate makes audio pts a sample count, which matches next_audio_pts_.
    enc_->time_base = { 1, rate };
  }
  int ret = avcodec_open2 (enc_, encoder, &opts);
  av_dict_free (&opts);
  if (ret < 0)
    return false;
  decoded_ = av_frame_alloc ();
  converted_ = av_frame_alloc ();
  if (!video) {
    // The FIFO starts with room for four encoder frames (4096 samples for a 1024-sample AAC
    // frame); av_audio_fifo_write grows it when needed.
    fifo_ = av_audio_fifo_alloc (enc_->sample_fmt, enc_->ch_layout.nb_channels, enc_->frame_size * 4);
  }
  return true;
}

void StreamTranscoder::encoder_params (AVCodecParameters *out) const
{
  avcodec_parameters_from_context (out, enc_);
}

void StreamTranscoder::push (const AVPacket *packet, const PacketSink &sink)
{
  // A packet the decoder refuses is dropped and nothing is drained on this call.
  if (avcodec_send_packet (dec_, packet) < 0)
    return; // a frame that does not decode is left out
  while (avcodec_receive_frame (dec_, decoded_) >= 0) {
    if (video_) {
      int64_t pts = decoded_->best_effort_timestamp;
      // Conversion is needed unless the frame is already YUV420P at the encoder's size.
      if (decoded_->format != AV_PIX_FMT_YUV420P || decoded_->width != enc_->width ||
          decoded_->height != enc_->height) {
        // The cached context is reused while the parameters stay the same and rebuilt when they
        // change.
        sws_ = sws_getCachedContext (sws_, decoded_->width, decoded_->height, (AVPixelFormat) decoded_->format,
            enc_->width, enc_->height, enc_->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // Unreferencing drops the previous frame's buffer, which the encoder may still reference,
        // and a new buffer is allocated for each frame.
        av_frame_unref (converted_);
        converted_->format = enc_->pix_fmt;
        converted_->width = enc_->width;
        converted_->height = enc_->height;
        // When scaling cannot be set up, the frame is dropped and decoding goes on.
        if (sws_ == nullptr || av_frame_get_buffer (converted_, 0) < 0) {
          av_frame_unref (decoded_);
          continue;
        }
        av_frame_make_writable (converted_);
        sws_scale (sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, converted_->data,
            converted_->linesize);
        // Rescaling from microseconds: 40000 µs becomes 3600 at 1/90000.
        converted_->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q (pts, kMicroseconds, enc_->time_base);
        encode_frame (converted_, sink);
      } else {
        decoded_->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q (pts, kMicroseconds, enc_->time_base);
        // Clearing the decoder's picture type leaves key-frame choice to the encoder's GOP.
        decoded_->pict_type = AV_PICTURE_TYPE_NONE;
        encode_frame (decoded_, sink);
      }
    } else {
      encode_audio (decoded_, sink);
    }
    // decoded_ is reused by the next avcodec_receive_frame, so it is unreferenced after every
    // frame.
    av_frame_unref (decoded_);
  }
}

void StreamTranscoder::encode_audio (AVFrame *decoded, const PacketSink &sink)
{
  if (swr_ == nullptr) {
    // The resampler is built once, from the first decoded frame's layout, format and rate; when
    // building fails, swr_ is freed back to null, so the next frame tries again.
    if (swr_alloc_set_opts2 (&swr_, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &decoded->ch_layout,
            (AVSampleFormat) decoded->format, decoded->sample_rate, 0, nullptr) < 0 ||
        swr_init (swr_) < 0) {
      swr_free (&swr_);
      return;
    }
  }
  // Only the first timestamped frame sets the clock (500000 µs at 48000 Hz gives 24000); after
  // that, pts advance by the count of samples encoded.
  if (next_audio_pts_ == AV_NOPTS_VALUE && decoded->best_effort_timestamp != AV_NOPTS_VALUE)
    next_audio_pts_ = av_rescale_q (decoded->best_effort_timestamp, kMicroseconds, enc_->time_base);
  // This is an upper bound that includes samples the resampler still holds; swr_convert may return
  // fewer, and only those are written to the FIFO.
  int out_samples = swr_get_out_samples (swr_, decoded->nb_samples);
  uint8_t **planes = nullptr;
  if (av_samples_alloc_array_and_samples (&planes, nullptr, enc_->ch_layout.nb_channels, out_samples,
          enc_->sample_fmt, 0) < 0)
    return;
  int got = swr_convert (swr_, planes, out_samples, (const uint8_t **) decoded->extended_data, decoded->nb_samples);
  if (got > 0)
    av_audio_fifo_write (fifo_, (void **) planes, got);
  av_freep (&planes[0]);
  av_freep (&planes);
  // The encoder takes frames of exactly frame_size samples: with 1024, 1500 buffered samples make
  // one frame and 476 wait for the next call or for finish ().
  while (av_audio_fifo_size (fifo_) >= enc_->frame_size)
    encode_from_fifo (enc_->frame_size, sink);
}

void StreamTranscoder::encode_from_fifo (int samples, const PacketSink &sink)
{
  AVFrame *frame = av_frame_alloc ();
  frame->nb_samples = samples;
  frame->format = enc_->sample_fmt;
  frame->sample_rate = enc_->sample_rate;
  av_channel_layout_copy (&frame->ch_layout, &enc_->ch_layout);
  if (av_frame_get_buffer (frame, 0) >= 0) {
    av_audio_fifo_read (fifo_, (void **) frame->data, samples);
    // When no timestamp was ever seen, audio starts at 0; each frame moves the clock on by its
    // samples, so 24000 becomes 25024.
    frame->pts = next_audio_pts_ == AV_NOPTS_VALUE ? 0 : next_audio_pts_;
    next_audio_pts_ = frame->pts + samples;
    encode_frame (frame, sink);
  }
  av_frame_free (&frame);
}

void StreamTranscoder::encode_frame (AVFrame *frame, const PacketSink &sink)
{
  // A frame the encoder refuses is dropped without draining.
  if (avcodec_send_frame (enc_, frame) < 0)
    return;
  drain (sink);
}

void StreamTranscoder::drain (const PacketSink &sink)
{
  AVPacket *out = av_packet_alloc ();
  // @sink only borrows each packet, since it is unreferenced as soon as @sink returns; to keep
  // one, @sink must reference or copy it.
  while (avcodec_receive_packet (enc_, out) >= 0) {
    sink (out);
    av_packet_unref (out);
  }
  av_packet_free (&out);
}

void StreamTranscoder::finish (const PacketSink &sink)
{
  // The last, short frame of audio.
  if (!video_ && fifo_ && av_audio_fifo_size (fifo_) > 0)
    encode_from_fifo (av_audio_fifo_size (fifo_), sink);
  // A null frame puts the encoder into draining, so the remaining packets come out; after this the
  // encoder takes no more frames.
  avcodec_send_frame (enc_, nullptr);
  drain (sink);
}

} // namespace tav_rtsp
