// Framing of elementary byte streams on libavcodec's parsers.
#include "framer.h"

#include "codec-map.h"

#include <cstring>

namespace media {

bool Framer::available (enum AVCodecID codec)
{
  AVCodecParserContext *parser = av_parser_init (codec);
  if (!parser)
    return false;
  av_parser_close (parser);
  return true;
}

Framer::Framer (enum AVCodecID codec) : codec_ (codec)
{
  reset ();
}

Framer::~Framer ()
{
  clear_held ();
  if (parser_)
    av_parser_close (parser_);
  avcodec_free_context (&context_);
}

void Framer::reset ()
{
  if (parser_)
    av_parser_close (parser_);
  avcodec_free_context (&context_);
  parser_ = av_parser_init (codec_);
  context_ = avcodec_alloc_context3 (NULL);
  context_->codec_id = codec_;
  context_->codec_type = avcodec_get_type (codec_);
  clear_held ();
  first_frame_ = true;
  next_pts_ = 0;
}

void Framer::clear_held ()
{
  for (Held &h : held_)
    tav_buffer_unref (h.frame);
  held_.clear ();
}

void Framer::feed (const guint8 *data, size_t size, const Emit &emit)
{
  while (size > 0 && parser_) {
    uint8_t *out = NULL;
    int out_size = 0;
    int chunk = size > (size_t) G_MAXINT ? G_MAXINT : (int) size;
    int used = av_parser_parse2 (parser_, context_, &out, &out_size, data, chunk, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0)
      return;
    data += used;
    size -= (size_t) used;
    if (out_size > 0)
      take_frame (out, out_size, emit);
    else if (used == 0)
      return;
  }
}

void Framer::drain (const Emit &emit)
{
  if (!parser_)
    return;
  uint8_t *out = NULL;
  int out_size = 0;
  av_parser_parse2 (parser_, context_, &out, &out_size, NULL, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (out_size > 0)
    take_frame (out, out_size, emit);
  release (emit);
}

// The sampling rate and channels of an ADTS header, which libavcodec's AAC
// parser leaves to the decoder.
static void read_adts_header (const guint8 *data, int size, AVCodecContext *context)
{
  static const int rates[] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
  if (size < 7 || data[0] != 0xff || (data[1] & 0xf6) != 0xf0)
    return;
  int index = (data[2] >> 2) & 0xf;
  int channels = ((data[2] & 1) << 2) | (data[3] >> 6);
  if (index < (int) G_N_ELEMENTS (rates))
    context->sample_rate = rates[index];
  if (channels > 0)
    av_channel_layout_default (&context->ch_layout, channels);
}

// The length of the ID3v2 tag that @data starts with, or 0.
static int id3v2_tag_size (const guint8 *data, int size)
{
  if (size < 10 || memcmp (data, "ID3", 3) != 0)
    return 0;
  int length = ((data[6] & 0x7f) << 21) | ((data[7] & 0x7f) << 14) | ((data[8] & 0x7f) << 7) | (data[9] & 0x7f);
  int total = 10 + length + ((data[5] & 0x10) ? 10 : 0);
  return MIN (total, size);
}

// An MP3 stream's first frame may hold the encoder's Xing or Info tag
// rather than sound; players skip it.
static bool is_mp3_info_frame (const guint8 *data, int size)
{
  for (int i = 4; i + 4 <= size && i < 48; i++)
    if (memcmp (data + i, "Xing", 4) == 0 || memcmp (data + i, "Info", 4) == 0)
      return true;
  return false;
}

void Framer::take_frame (const guint8 *data, int size, const Emit &emit)
{
  bool first = first_frame_;
  first_frame_ = false;
  if (first) {
    // The parser hands a leading ID3v2 tag over with the first frame.
    int tag = id3v2_tag_size (data, size);
    data += tag;
    size -= tag;
    if (size <= 0 || (codec_ == AV_CODEC_ID_MP3 && is_mp3_info_frame (data, size)))
      return;
  }
  if (codec_ == AV_CODEC_ID_AAC)
    read_adts_header (data, size, context_);
  TavBuffer *frame = tav_buffer_new_allocate ((gsize) size);
  tav_buffer_fill (frame, 0, data, (gsize) size);
  // Audio frames all decode on their own; video ones when the parser says so.
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO && parser_->key_frame != 1)
    TAV_BUFFER_FLAG_SET (frame, TAV_BUFFER_FLAG_DELTA_UNIT);
  held_.push_back ({ frame, parser_->duration });
  // A few frames at most wait for a description that may never come.
  if (described () || held_.size () >= 16)
    release (emit);
}

bool Framer::described () const
{
  if (context_->codec_type == AVMEDIA_TYPE_AUDIO)
    return context_->sample_rate > 0;
  return parser_->width > 0 && parser_->height > 0;
}

void Framer::release (const Emit &emit)
{
  for (Held &h : held_) {
    TavBuffer *frame = h.frame;
    TavClockTime duration = TAV_CLOCK_TIME_NONE;
    if (context_->codec_type == AVMEDIA_TYPE_AUDIO && context_->sample_rate > 0 && h.samples > 0)
      duration = av_rescale (h.samples, TAV_SECOND, context_->sample_rate);
    else if (context_->codec_type == AVMEDIA_TYPE_VIDEO && context_->framerate.num > 0 && context_->framerate.den > 0)
      duration = av_rescale (TAV_SECOND, context_->framerate.den, context_->framerate.num);
    if (TAV_CLOCK_TIME_IS_VALID (duration)) {
      // Frames come in decoding order: when a video stream reorders, its
      // presentation times are the decoder's to tell.
      frame->dts = next_pts_;
      if (context_->codec_type == AVMEDIA_TYPE_AUDIO || context_->has_b_frames == 0)
        frame->pts = next_pts_;
      frame->duration = duration;
      next_pts_ += duration;
    }
    emit (frame);
  }
  held_.clear ();
}

TavCaps *Framer::caps () const
{
  AVCodecParameters *par = avcodec_parameters_alloc ();
  avcodec_parameters_from_context (par, context_);
  if (parser_ && parser_->width > 0 && parser_->height > 0) {
    par->width = parser_->width;
    par->height = parser_->height;
  }
  TavCaps *caps = caps_from_codecpar (par, context_->framerate);
  avcodec_parameters_free (&par);
  if (!caps)
    return NULL;
  tav_caps_set_simple (caps, "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
  return caps;
}

} // namespace media
