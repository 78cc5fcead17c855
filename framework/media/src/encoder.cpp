// Encoders on libavcodec: one class, registered as avenc_<codec> for every
// encoder of the table; raw video or audio in, coded frames out with the
// codec's configuration in the caps. A new raw format while running drains
// the encoder and opens it again for the new format.
#include "codec-map.h"
#include "codec-table.h"
#include "convert-common.h"

#include <mutex>

namespace {

// One row per element name. subclass_init stores a pointer to the row on the registered subtype,
// and entry_of reads it back. A quality of 0 or more selects fixed-quality mode. Otherwise a
// positive bit rate is set. With -1 and 0, as for H.264, H.265 and FLAC, the codec's own rate
// control applies.
struct EncoderEntry {
  const char *element;
  const char *codec;      // libavcodec's encoder name
  const char *long_name;
  int quality;            // fixed quality (codec scale), or -1 for a bit rate
  int64_t bit_rate;       // bits per second when no fixed quality
  // Private options of the codec, "name=value" joined by ":", or NULL.
  const char *options;
};

// Defaults favour quick encodes of good quality; B-frames are off, so that
// decoding order equals presentation order and times never go below zero.
const EncoderEntry encoder_table[] = {
  { "avenc_theora", "libtheora", "Theora", 7, 0, NULL },
  { "avenc_vp8", "libvpx", "VP8", -1, 1000000, "deadline=good:cpu-used=4" },
  { "avenc_vp9", "libvpx-vp9", "VP9", -1, 1000000, "deadline=good:cpu-used=5:row-mt=1" },
  { "avenc_h264", "libx264", "H.264", -1, 0, "preset=veryfast" },
  { "avenc_h265", "libx265", "H.265", -1, 0, "preset=veryfast:x265-params=log-level=error" },
  { "avenc_vorbis", "libvorbis", "Vorbis", 4, 0, NULL },
  { "avenc_opus", "libopus", "Opus", -1, 96000, NULL },
  { "avenc_aac", "aac", "AAC", -1, 128000, NULL },
  { "avenc_mp3", "libmp3lame", "MP3", -1, 128000, NULL },
  { "avenc_flac", "flac", "FLAC", -1, 0, NULL },
};

// Per-instance state. ctx is NULL until a caps event opens a codec. fifo exists only for audio.
// The chain function, sink events and the PAUSED to READY change all work under lock.
struct Enc {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // Allocated with new in enc_init and deleted in finalize, since G_DEFINE_TYPE instance memory
  // runs no C++ constructor.
  std::mutex *lock;
  AVCodecContext *ctx;
  // Reused for every video frame; its data pointers borrow the mapped input buffer for one send
  // only.
  AVFrame *frame;
  AVPacket *pkt;
  AVAudioFifo *fifo;
  // The caps the open codec was built from. set_caps compares against it to skip a reopen, and a
  // flush reopens with it.
  TavCaps *in_caps;
  // 0/1 for audio and for video caps without a usable framerate; handed to caps_from_codecpar for
  // the output caps.
  AVRational frame_rate;
  gboolean interleaved;
  int64_t next_sample;     // audio: pts of the next frame, in samples
  int64_t last_pts;        // video: last pts sent, in the codec's time base
  gchar *preset;
  gint max_threads;
  guint key_int_max;       // frames between key frames at most (0: the codec's own)
};

struct EncClass {
  TavElementClass parent_class;
};

// PROP_0 fills id 0, because GObject property ids start at 1.
enum { PROP_0, PROP_PRESET, PROP_MAX_THREADS, PROP_KEY_INT_MAX };

// The nanosecond time base of buffer times; av_rescale_q converts with it in both directions.
const AVRational NS = { 1, 1000000000 };

GType enc_get_type ();
G_DEFINE_TYPE (Enc, enc, TAV_TYPE_ELEMENT)

const EncoderEntry *entry_of (Enc *self)
{
  // G_OBJECT_TYPE gives the concrete subtype, so each registered element finds its own table row.
  return (const EncoderEntry *) g_type_get_qdata (G_OBJECT_TYPE (self), g_quark_from_static_string ("tav-encoder-entry"));
}

// False while no codec is open.
bool is_video (Enc *self)
{
  return self->ctx && self->ctx->codec_type == AVMEDIA_TYPE_VIDEO;
}

void close_codec (Enc *self)
{
  // Leaves ctx and fifo NULL, so a second call frees nothing more and enc_chain treats the element
  // as unopened.
  avcodec_free_context (&self->ctx);
  if (self->fifo)
    av_audio_fifo_free (self->fifo);
  self->fifo = NULL;
}

void enc_finalize (GObject *object)
{
  Enc *self = (Enc *) object;
  close_codec (self);
  av_frame_free (&self->frame);
  av_packet_free (&self->pkt);
  if (self->in_caps)
    tav_caps_unref (self->in_caps);
  g_free (self->preset);
  delete self->lock;
  G_OBJECT_CLASS (enc_parent_class)->finalize (object);
}

void enc_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  Enc *self = (Enc *) object;
  // The preset, thread count and key interval are read only by open_codec, so a change reaches the
  // next open, not the running codec.
  if (prop_id == PROP_PRESET) {
    g_free (self->preset);
    self->preset = g_value_dup_string (value);
  } else if (prop_id == PROP_MAX_THREADS) {
    self->max_threads = g_value_get_int (value);
  } else if (prop_id == PROP_KEY_INT_MAX) {
    self->key_int_max = g_value_get_uint (value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

void enc_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  Enc *self = (Enc *) object;
  if (prop_id == PROP_PRESET)
    g_value_set_string (value, self->preset);
  else if (prop_id == PROP_MAX_THREADS)
    g_value_set_int (value, self->max_threads);
  else if (prop_id == PROP_KEY_INT_MAX)
    g_value_set_uint (value, self->key_int_max);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

// Sends packets the encoder has ready downstream, their times in nanoseconds.
TavFlowReturn push_packets (Enc *self)
{
  // Collects until libavcodec answers EAGAIN (it wants more input) or EOF (fully drained); both
  // count as success.
  for (;;) {
    int ret = avcodec_receive_packet (self->ctx, self->pkt);
    if (ret == AVERROR (EAGAIN) || ret == AVERROR_EOF)
      return TAV_FLOW_OK;
    if (ret < 0) {
      TAV_ELEMENT_ERROR (self, STREAM, ENCODE, ("Could not encode the stream."), ("%s", media::av_error_text (ret).c_str ()));
      return TAV_FLOW_ERROR;
    }
    // Priming samples (AAC, Opus) come before zero: the stream starts with them instead.
    int64_t shift = self->ctx->codec_type == AVMEDIA_TYPE_AUDIO ? self->ctx->initial_padding : 0;
    TavBuffer *buf = tav_buffer_new_allocate ((gsize) self->pkt->size);
    tav_buffer_fill (buf, 0, self->pkt->data, (gsize) self->pkt->size);
    // With initial_padding 1024 at 48 kHz, a packet at pts -1024 becomes 0 ns. The dts is shifted
    // the same way, and a missing dts takes the pts.
    buf->pts = self->pkt->pts == AV_NOPTS_VALUE ? TAV_CLOCK_TIME_NONE
        : media::to_clock_time (self->pkt->pts + shift, self->ctx->time_base);
    buf->dts = self->pkt->dts == AV_NOPTS_VALUE ? buf->pts
        : media::to_clock_time (self->pkt->dts + shift, self->ctx->time_base);
    // Zero or negative durations leave the buffer's duration unset.
    if (self->pkt->duration > 0)
      buf->duration = (TavClockTime) av_rescale_q (self->pkt->duration, self->ctx->time_base, NS);
    if (!(self->pkt->flags & AV_PKT_FLAG_KEY))
      TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DELTA_UNIT);
    // The packet is reset before the push: the buffer already holds a copy, and pkt must be empty
    // for the next receive.
    av_packet_unref (self->pkt);
    TavFlowReturn flow = tav_pad_push (self->srcpad, buf);
    // A non-OK flow stops here. Packets still in the encoder wait for the next send or drain.
    if (flow != TAV_FLOW_OK)
      return flow;
  }
}

// Sends the frames still in the encoder (and the audio still queued) downstream.
TavFlowReturn drain (Enc *self);

// Applies "name=value" options joined by ":" to the codec's private options.
void apply_options (AVCodecContext *ctx, const gchar *options)
{
  // NULL means no private options. Items without '=' are skipped, and av_opt_set's result is not
  // checked, so unknown names change nothing. The split is at the first '=', so
  // "x265-params=log-level=error" sets x265-params to "log-level=error".
  if (!options)
    return;
  gchar **pairs = g_strsplit (options, ":", -1);
  for (gchar **p = pairs; *p; p++) {
    gchar *eq = strchr (*p, '=');
    if (eq) {
      *eq = '\0';
      av_opt_set (ctx->priv_data, *p, eq + 1, 0);
    }
  }
  g_strfreev (pairs);
}

// Builds a context from the first caps structure, the table row and the properties, opens it, then
// announces the output caps. Returns FALSE when the encoder is absent, the open fails, no output
// caps can be built or the caps event is refused.
gboolean open_codec (Enc *self, TavCaps *caps)
{
  const EncoderEntry *e = entry_of (self);
  const AVCodec *codec = avcodec_find_encoder_by_name (e->codec);
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  AVCodecContext *ctx = codec ? avcodec_alloc_context3 (codec) : NULL;
  if (!ctx)
    return FALSE;
  // Reset first, so audio and rate-less video report 0/1.
  self->frame_rate = AVRational { 0, 1 };
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    gint n = 0, d = 1;
    tav_structure_get_int (s, "width", &ctx->width);
    tav_structure_get_int (s, "height", &ctx->height);
    ctx->pix_fmt = media::video_format_from_name (tav_structure_get_string (s, "format"));
    if (tav_structure_get_fraction (s, "framerate", &n, &d) && n > 0 && d > 0)
      self->frame_rate = AVRational { n, d };
    // Theora takes its frame rate from the time base: one tick per frame.
    ctx->time_base = self->frame_rate.num > 0 ? av_inv_q (self->frame_rate) : AVRational { 1, 1000 };
    ctx->framerate = self->frame_rate;
    gint pn = 1, pd = 1;
    if (tav_structure_get_fraction (s, "pixel-aspect-ratio", &pn, &pd) && pn > 0 && pd > 0)
      ctx->sample_aspect_ratio = AVRational { pn, pd };
    // Key frames as often as libavcodec's default (what the ffmpeg command gives too).
    ctx->max_b_frames = 0;
  } else {
    gint channels = 0;
    const gchar *layout = tav_structure_get_string (s, "layout");
    // Anything other than "non-interleaved", including a missing layout, counts as interleaved.
    self->interleaved = g_strcmp0 (layout, "non-interleaved") != 0;
    tav_structure_get_int (s, "rate", &ctx->sample_rate);
    tav_structure_get_int (s, "channels", &channels);
    // The default layout for the channel count; a missing count stays 0.
    av_channel_layout_default (&ctx->ch_layout, channels);
    ctx->sample_fmt = media::audio_format_from_name (tav_structure_get_string (s, "format"), self->interleaved);
    // One tick per sample, so sample counts serve as pts. A missing rate falls back to 1/1 rather
    // than a zero denominator.
    ctx->time_base = AVRational { 1, ctx->sample_rate > 0 ? ctx->sample_rate : 1 };
  }
  // Vorbis's 4 becomes 4 * FF_QP2LAMBDA in global_quality, and Theora's 7 likewise.
  if (e->quality >= 0) {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = e->quality * FF_QP2LAMBDA;
  } else if (e->bit_rate > 0) {
    ctx->bit_rate = e->bit_rate;
  }
  // The codec's configuration goes to extradata, which caps_from_codecpar can carry in the output
  // caps.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // From the max-threads property, 1 by default; 0 lets libavcodec pick the count.
  ctx->thread_count = self->max_threads;
  if (self->key_int_max > 0)
    ctx->gop_size = (int) self->key_int_max;
  // Table options are applied first, so a preset property replaces the table's preset, such as
  // H.264's veryfast. A codec without a preset option only gets a warning.
  apply_options (ctx, e->options);
  if (self->preset && av_opt_set (ctx->priv_data, "preset", self->preset, 0) < 0)
    TAV_ELEMENT_WARNING (self, STREAM, ENCODE, ("The encoder has no preset \"%s\".", self->preset), (NULL));
  int ret = avcodec_open2 (ctx, codec, NULL);
  if (ret < 0) {
    gchar *text = tav_caps_to_string (caps);
    TAV_ELEMENT_ERROR (self, STREAM, ENCODE, ("Could not set up the %s encoder for %s.", e->long_name, text),
        ("%s", media::av_error_text (ret).c_str ()));
    g_free (text);
    avcodec_free_context (&ctx);
    return FALSE;
  }
  // ctx is stored only after a successful open, so a failed open leaves the element unopened.
  self->ctx = ctx;
  if (codec->type == AVMEDIA_TYPE_AUDIO)
    self->fifo = av_audio_fifo_alloc (ctx->sample_fmt, ctx->ch_layout.nb_channels, 4096);
  // Both clocks restart: the first audio buffer sets next_sample, and the first video frame sets
  // last_pts.
  self->next_sample = AV_NOPTS_VALUE;
  self->last_pts = AV_NOPTS_VALUE;

  // Read after avcodec_open2, so the parameters include the extradata the codec produced.
  AVCodecParameters *par = avcodec_parameters_alloc ();
  avcodec_parameters_from_context (par, ctx);
  TavCaps *out = media::caps_from_codecpar (par, self->frame_rate);
  avcodec_parameters_free (&par);
  // The caps event goes out on the source pad before any coded buffer.
  gboolean ok = out && tav_pad_push_event (self->srcpad, tav_event_new_caps (out));
  if (out)
    tav_caps_unref (out);
  return ok;
}

gboolean set_caps (Enc *self, TavCaps *caps)
{
  // Equal caps with an open codec change nothing.
  if (self->in_caps && self->ctx && tav_caps_is_equal (caps, self->in_caps))
    return TRUE;
  // Frames of the old format are drained under the old caps first. If draining fails, the old
  // codec stays open and negotiation fails.
  if (self->ctx && drain (self) != TAV_FLOW_OK)
    return FALSE;
  close_codec (self);
  tav_caps_replace (&self->in_caps, caps);
  return open_codec (self, caps);
}

TavFlowReturn send_frame (Enc *self, AVFrame *frame)
{
  int ret = avcodec_send_frame (self->ctx, frame);
  // EOF, sent when the encoder is already draining, is tolerated, and whatever packets remain are
  // still collected.
  if (ret < 0 && ret != AVERROR_EOF) {
    TAV_ELEMENT_ERROR (self, STREAM, ENCODE, ("Could not encode the stream."), ("%s", media::av_error_text (ret).c_str ()));
    return TAV_FLOW_ERROR;
  }
  return push_packets (self);
}

TavFlowReturn encode_video (Enc *self, TavBuffer *buffer)
{
  AVCodecContext *ctx = self->ctx;
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  // With alignment 1 this is the tightly packed size; I420 at 640x480 needs 460800 bytes. Shorter
  // buffers are rejected, and extra bytes are ignored.
  if ((gsize) av_image_get_buffer_size (ctx->pix_fmt, ctx->width, ctx->height, 1) > map.size) {
    tav_buffer_unmap (buffer, &map);
    TAV_ELEMENT_ERROR (self, STREAM, FORMAT, ("A video frame is smaller than its format says."), (NULL));
    return TAV_FLOW_ERROR;
  }
  AVFrame *frame = self->frame;
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  // The planes point into the mapped memory, assuming tight packing; nothing is copied here.
  av_image_fill_arrays (frame->data, frame->linesize, map.data, ctx->pix_fmt, ctx->width, ctx->height, 1);
  // Buffer times are rescaled to the codec's base; at 25 fps, 80000000 ns becomes 2. A buffer
  // without a time gets the last pts plus one, or 0 for the first.
  int64_t pts = TAV_CLOCK_TIME_IS_VALID (buffer->pts) ? av_rescale_q ((int64_t) buffer->pts, NS, ctx->time_base)
      : (self->last_pts == AV_NOPTS_VALUE ? 0 : self->last_pts + 1);
  // Encoders want strictly growing times.
  if (self->last_pts != AV_NOPTS_VALUE && pts <= self->last_pts)
    pts = self->last_pts + 1;
  self->last_pts = pts;
  frame->pts = pts;
  TavFlowReturn flow = send_frame (self, frame);
  // libavcodec copies a frame that has no buffer references, so the pointers are cleared and the
  // buffer is unmapped right after the send.
  memset (frame->data, 0, sizeof frame->data);
  tav_buffer_unmap (buffer, &map);
  return flow;
}

// Encodes whole frames of the queued audio; at the end, also the rest.
TavFlowReturn encode_queued_audio (Enc *self, bool at_end)
{
  AVCodecContext *ctx = self->ctx;
  // A codec that states no frame size, or accepts variable ones, takes frames of any length.
  bool any_size = ctx->frame_size == 0 || (ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  // 1024 is the chunk size when the codec states none.
  int frame_size = ctx->frame_size > 0 ? ctx->frame_size : 1024;
  // With frame_size 1024 and 2500 queued samples, two frames go out and 452 samples wait. At the
  // end, the 452 go out as a third frame.
  while (av_audio_fifo_size (self->fifo) >= frame_size || (at_end && av_audio_fifo_size (self->fifo) > 0)) {
    int n = MIN (frame_size, av_audio_fifo_size (self->fifo));
    // A short last frame is padded with silence where the codec wants whole ones.
    bool pad = n < frame_size && !any_size && !(ctx->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    AVFrame *frame = av_frame_alloc ();
    frame->format = ctx->sample_fmt;
    // A padded frame is allocated at full size; it is filled with silence, then the first n
    // samples are overwritten by the FIFO read.
    frame->nb_samples = pad ? frame_size : n;
    av_channel_layout_copy (&frame->ch_layout, &ctx->ch_layout);
    frame->sample_rate = ctx->sample_rate;
    if (av_frame_get_buffer (frame, 0) < 0) {
      av_frame_free (&frame);
      return TAV_FLOW_ERROR;
    }
    if (pad)
      av_samples_set_silence (frame->extended_data, 0, frame_size, ctx->ch_layout.nb_channels, ctx->sample_fmt);
    av_audio_fifo_read (self->fifo, (void **) frame->extended_data, n);
    // The time base is one tick per sample, so the running sample count is the pts.
    frame->pts = self->next_sample;
    self->next_sample += n;
    TavFlowReturn flow = send_frame (self, frame);
    // The frame owns reference-counted buffers from av_frame_get_buffer, so freeing it here leaves
    // libavcodec its own reference.
    av_frame_free (&frame);
    if (flow != TAV_FLOW_OK)
      return flow;
  }
  return TAV_FLOW_OK;
}

TavFlowReturn encode_audio (Enc *self, TavBuffer *buffer)
{
  AVCodecContext *ctx = self->ctx;
  int channels = ctx->ch_layout.nb_channels;
  int bytes = av_get_bytes_per_sample (ctx->sample_fmt) * channels;
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  // Only whole sample frames count: for S16 stereo (4 bytes), a 4096-byte buffer gives 1024
  // samples, and trailing bytes are dropped.
  int samples = bytes > 0 ? (int) (map.size / (gsize) bytes) : 0;
  // Only the first buffer's time is used. Later times follow from the sample count, so gaps in the
  // input are closed up.
  if (self->next_sample == AV_NOPTS_VALUE)
    self->next_sample = TAV_CLOCK_TIME_IS_VALID (buffer->pts) ? av_rescale_q ((int64_t) buffer->pts, NS, ctx->time_base) : 0;
  void *planes[AV_NUM_DATA_POINTERS] = {};
  if (self->interleaved)
    planes[0] = map.data;
  else
    for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; c++)
      planes[c] = map.data + (gsize) c * samples * av_get_bytes_per_sample (ctx->sample_fmt);
  // The FIFO copies the samples, so the buffer can be unmapped at once.
  av_audio_fifo_write (self->fifo, planes, samples);
  tav_buffer_unmap (buffer, &map);
  return encode_queued_audio (self, false);
}

TavFlowReturn drain (Enc *self)
{
  if (!self->ctx)
    return TAV_FLOW_OK;
  // Queued audio, including a short last frame, is flushed only when some audio has arrived.
  if (self->fifo && self->next_sample != AV_NOPTS_VALUE) {
    TavFlowReturn flow = encode_queued_audio (self, true);
    if (flow != TAV_FLOW_OK)
      return flow;
  }
  // A NULL frame puts the encoder into draining, and push_packets then collects everything up to
  // EOF.
  return send_frame (self, NULL);
}

TavFlowReturn enc_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  Enc *self = (Enc *) parent;
  // The lock is held for the whole encode, including pushes downstream.
  std::lock_guard<std::mutex> g (*self->lock);
  if (!self->ctx) {
    tav_buffer_unref (buffer);
    TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("The encoder received data before its format."), (NULL));
    return TAV_FLOW_NOT_NEGOTIATED;
  }
  // encode_video and encode_audio only map the buffer; the reference is dropped here in both
  // cases.
  TavFlowReturn flow = is_video (self) ? encode_video (self, buffer) : encode_audio (self, buffer);
  tav_buffer_unref (buffer);
  return flow;
}

gboolean enc_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  Enc *self = (Enc *) parent;
  // Forwarded without taking the lock, which the streaming thread may hold while blocked in a
  // push.
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_FLUSH_START)
    return tav_pad_event_default (pad, parent, event);
  std::lock_guard<std::mutex> g (*self->lock);
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      // The event is consumed rather than forwarded; open_codec pushes caps for the coded stream
      // itself.
      gboolean ok = set_caps (self, caps);
      tav_event_unref (event);
      return ok;
    }
    case TAV_EVENT_EOS:
      // The flow result is ignored; EOS is forwarded after the remaining packets.
      drain (self);
      break;
    case TAV_EVENT_FLUSH_STOP:
      if (self->ctx) {
        // Flushing libavcodec encoders means opening them again.
        TavCaps *caps = self->in_caps ? tav_caps_ref (self->in_caps) : NULL;
        close_codec (self);
        if (caps) {
          open_codec (self, caps);
          tav_caps_unref (caps);
        }
      }
      break;
    default:
      break;
  }
  return tav_pad_event_default (pad, parent, event);
}

TavStateChangeReturn enc_change_state (TavElement *element, TavStateChange transition)
{
  Enc *self = (Enc *) element;
  // The parent's change runs first. On PAUSED to READY, the codec is closed and the caps
  // forgotten, so the next caps event reopens even when it is equal.
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (enc_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    std::lock_guard<std::mutex> g (*self->lock);
    close_codec (self);
    tav_caps_replace (&self->in_caps, NULL);
  }
  return ret;
}

gboolean enc_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS)
    return media::template_caps_query (pad, query);
  return tav_pad_query_default (pad, parent, query);
}

void enc_class_init (EncClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = enc_finalize;
  gobject_class->set_property = enc_set_property;
  gobject_class->get_property = enc_get_property;
  g_object_class_install_property (gobject_class, PROP_PRESET,
      g_param_spec_string ("preset", "Preset", "The codec's preset (libx264's \"veryfast\", ...), NULL for the default",
          NULL, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_MAX_THREADS,
      g_param_spec_int ("max-threads", "Maximum threads", "Encoding threads (0: as many as the machine has)", 0, 64, 1,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // Live streams want key frames often: a client that joins starts at one.
  g_object_class_install_property (gobject_class, PROP_KEY_INT_MAX,
      g_param_spec_uint ("key-int-max", "Key frame interval",
          "Frames between key frames at most (0: the codec's own interval)", 0, G_MAXINT, 0,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TAV_ELEMENT_CLASS (klass)->change_state = enc_change_state;
}

void subclass_instance_init (GTypeInstance *instance, gpointer g_class)
{
  Enc *self = (Enc *) instance;
  TavElementClass *klass = TAV_ELEMENT_CLASS (g_class);
  // The pads come from the templates that subclass_init added to this subtype's class.
  self->sinkpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "sink"), "sink");
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "src"), "src");
  tav_pad_set_chain_function (self->sinkpad, enc_chain);
  tav_pad_set_event_function (self->sinkpad, enc_sink_event);
  tav_pad_set_query_function (self->sinkpad, enc_query);
  tav_pad_set_query_function (self->srcpad, enc_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

void enc_init (Enc *self)
{
  self->lock = new std::mutex ();
  self->frame = av_frame_alloc ();
  self->pkt = av_packet_alloc ();
  self->max_threads = 1;
}

// Raw caps the encoder takes: its pixel or sample formats that we carry.
TavCaps *raw_sink_caps (const AVCodec *codec)
{
  // For video, each codec pixel format that has a name joins one format list, falling back to I420
  // when none does. For audio, each named sample format gives its own structure, with planar
  // formats marked non-interleaved and the codec's rate list or 8000 to 192000 Hz.
  GString *text = g_string_new (NULL);
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    GString *formats = g_string_new (NULL);
    for (const enum AVPixelFormat *f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; f++)
      if (const gchar *name = media::video_format_name (*f))
        g_string_append_printf (formats, "%s%s", formats->len ? ", " : "", name);
    g_string_append_printf (text, "video/x-raw, format=(string){ %s }, width=(int)[ 16, 16384 ], height=(int)[ 16, 16384 ]",
        formats->len ? formats->str : "I420");
    g_string_free (formats, TRUE);
  } else {
    GString *rates = g_string_new (NULL);
    for (const int *r = codec->supported_samplerates; r && *r; r++)
      g_string_append_printf (rates, "%s%d", rates->len ? ", " : "", *r);
    gchar *rate = rates->len ? g_strdup_printf ("(int){ %s }", rates->str) : g_strdup ("(int)[ 8000, 192000 ]");
    g_string_free (rates, TRUE);
    for (const enum AVSampleFormat *f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; f++)
      if (const gchar *name = media::audio_format_name (*f))
        g_string_append_printf (text, "%saudio/x-raw, format=(string)%s, layout=(string)%s, rate=%s, channels=(int)[ 1, 2 ]",
            text->len ? "; " : "", name, av_sample_fmt_is_planar (*f) ? "non-interleaved" : "interleaved", rate);
    g_free (rate);
  }
  TavCaps *caps = tav_caps_from_string (text->str);
  g_string_free (text, TRUE);
  return caps;
}

void subclass_init (gpointer g_class, gpointer class_data)
{
  auto *entry = (const EncoderEntry *) class_data;
  // The row is stored on the subtype itself, which is where entry_of looks.
  g_type_set_qdata (G_TYPE_FROM_CLASS (g_class), g_quark_from_static_string ("tav-encoder-entry"), class_data);
  const AVCodec *codec = avcodec_find_encoder_by_name (entry->codec);
  TavElementClass *element_class = TAV_ELEMENT_CLASS (g_class);
  TavCaps *sink = raw_sink_caps (codec);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, sink));
  tav_caps_unref (sink);
  // encoders_register skips codecs without a codec_entry, so the entry exists here.
  TavCaps *src = tav_caps_from_string (media::codec_entry (codec->id)->caps);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, src));
  tav_caps_unref (src);
  gchar *longname = g_strdup_printf ("%s encoder", entry->long_name);
  tav_element_class_set_metadata (element_class, longname,
      codec->type == AVMEDIA_TYPE_VIDEO ? "Codec/Encoder/Video" : "Codec/Encoder/Audio", "Encodes with libavcodec", "Tavaro");
  g_free (longname);
}

} // namespace

namespace media {

gboolean encoders_register (TavPlugin *plugin)
{
  // Encoders missing from the libavcodec build, or without a codec table entry, are skipped
  // silently. A failed element registration stops the loop and returns FALSE.
  for (const EncoderEntry &e : encoder_table) {
    const AVCodec *codec = avcodec_find_encoder_by_name (e.codec);
    if (!codec || !codec_entry (codec->id))
      continue;
    gchar *type_name = g_strdup_printf ("TavMediaEnc_%s", e.element);
    // The type name reads, for example, TavMediaEnc_avenc_vp8. The class data points at the static
    // table row.
    GType type = register_subtype (enc_get_type (), type_name, subclass_init, (gpointer) &e, subclass_instance_init);
    g_free (type_name);
    if (!tav_element_register (plugin, e.element, TAV_RANK_PRIMARY, type))
      return FALSE;
  }
  return TRUE;
}

} // namespace media
