// FFmpeg's RTP muxer as a packetiser into memory.
#include "rtp-payloader.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <vector>

namespace tav_rtsp {

RtpPayloader::~RtpPayloader ()
{
  av_packet_free (&last_);
  if (ctx_ == nullptr)
    return;
  if (ctx_->pb) {
    av_freep (&ctx_->pb->buffer);
    avio_context_free (&ctx_->pb);
  }
  avformat_free_context (ctx_);
}

int RtpPayloader::on_write (void *opaque, uint8_t *data, int size)
{
  auto *self = static_cast<RtpPayloader *> (opaque);
  // The second byte of an RTCP packet is its type, 200 to 204; the muxer's
  // own reports are not used.
  if (size >= 2 && data[1] >= 200 && data[1] <= 204)
    return size;
  if (self->sink_ && size >= 12)
    (*self->sink_) (data, (size_t) size);
  return size;
}

bool RtpPayloader::open (const AVCodecParameters *params, int payload_type)
{
  const AVOutputFormat *rtp = av_guess_format ("rtp", nullptr, nullptr);
  if (rtp == nullptr || avformat_alloc_output_context2 (&ctx_, rtp, nullptr, nullptr) < 0)
    return false;
  AVStream *st = avformat_new_stream (ctx_, nullptr);
  if (st == nullptr || avcodec_parameters_copy (st->codecpar, params) < 0)
    return false;
  st->codecpar->codec_tag = 0;
  // One write of the muxer must be one packet: the buffer holds the largest.
  uint8_t *buffer = (uint8_t *) av_malloc (kMaxRtpPacket);
  ctx_->pb = avio_alloc_context (buffer, kMaxRtpPacket, 1, this, nullptr, on_write, nullptr);
  if (ctx_->pb == nullptr) {
    av_free (buffer);
    return false;
  }
  ctx_->pb->max_packet_size = kMaxRtpPacket;
  ctx_->packet_size = kMaxRtpPacket;
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  av_opt_set_int (ctx_->priv_data, "payload_type", payload_type, 0);
  av_opt_set (ctx_->priv_data, "rtpflags", "skip_rtcp", 0);
  AVDictionary *opts = nullptr;
  av_dict_set (&opts, "strict", "experimental", 0);
  int ret = avformat_write_header (ctx_, &opts);
  av_dict_free (&opts);
  header_written_ = ret >= 0;
  return header_written_;
}

std::string RtpPayloader::sdp_media () const
{
  // av_sdp_create cuts what does not fit without saying so: a large buffer,
  // and a text that ends where it should, are checked.
  std::vector<char> buf (64 * 1024);
  AVFormatContext *ctxs[] = { ctx_ };
  if (av_sdp_create (ctxs, 1, buf.data (), (int) buf.size ()) < 0)
    return std::string ();
  std::string sdp (buf.data ());
  if (sdp.size () + 1 >= buf.size ())
    return std::string ();
  size_t m = sdp.find ("m=");
  if (m == std::string::npos)
    return std::string ();
  std::string out;
  size_t pos = m;
  while (pos < sdp.size ()) {
    size_t eol = sdp.find ("\r\n", pos);
    std::string line = sdp.substr (pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (line.rfind ("a=control:", 0) != 0 && line.rfind ("c=", 0) != 0 && !line.empty ())
      out += line + "\r\n";
    if (eol == std::string::npos)
      break;
    pos = eol + 2;
  }
  return out;
}

bool RtpPayloader::holds_frames () const
{
  AVCodecID id = ctx_->streams[0]->codecpar->codec_id;
  return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
}

int RtpPayloader::clock_rate () const
{
  return ctx_ && ctx_->nb_streams ? ctx_->streams[0]->time_base.den : 90000;
}

void RtpPayloader::write (AVPacket *packet, const PacketSink &sink)
{
  if (!header_written_)
    return;
  sink_ = &sink;
  packet->stream_index = 0;
  if (holds_frames ()) {
    if (last_ == nullptr)
      last_ = av_packet_alloc ();
    av_packet_unref (last_);
    av_packet_ref (last_, packet);
  }
  av_write_frame (ctx_, packet);
  sink_ = nullptr;
}

void RtpPayloader::finish (const PacketSink &sink)
{
  if (!header_written_)
    return;
  sink_ = &sink;
  // The muxer sends an AAC frame when the next one comes, and MPEG audio
  // frames when the next one does not fit in the packet they fill; its
  // trailer sends neither. A frame after the last pushes them out and stays
  // behind itself: a copy of the last AAC frame, or for MPEG audio a frame
  // as large as a packet.
  if (last_ && last_->size > 0) {
    int64_t step = last_->duration > 0 ? last_->duration : 1024;
    last_->pts += step;
    last_->dts += step;
    if (ctx_->streams[0]->codecpar->codec_id != AV_CODEC_ID_AAC)
      av_grow_packet (last_, std::max (0, kMaxRtpPacket - 12 - last_->size));
    av_write_frame (ctx_, last_);
  }
  av_write_trailer (ctx_);
  header_written_ = false;
  sink_ = nullptr;
}

} // namespace tav_rtsp
