// Decoders on libavcodec: one class, registered as avdec_<codec> for every
// codec of the table; frames leave as raw video or audio.
#include "decoder.h"
#include "codec-map.h"
#include "codec-table.h"

#include <mutex>
#include <vector>

namespace {

// There is one instance per decoder element. The streaming thread and state changes share ctx,
// out_caps, held and segment under stream_lock. out_caps stays NULL until the first decoded frame,
// and that is what holds back segment and tag events.
struct Dec {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // Held by the streaming thread while it works, and by a stop before it frees the codec.
  std::mutex *stream_lock;
  AVCodecContext *ctx;
  AVPacket *pkt;
  AVFrame *frame;
  TavCaps *out_caps;
  AVRational frame_rate;
  TavSegment segment;
  // This is the expected pts of the next frame, the last frame's pts plus its duration. A frame
  // without a timestamp takes it.
  TavClockTime next_pts;
  gint max_threads;
  guint errors_in_row;
  // Only the first decode error after each open is posted as a warning, and open_codec resets this
  // flag.
  gboolean warned;
  // Set at init and after each flush, so the next buffer pushed carries DISCONT.
  gboolean discont;
  // Frames in a pixel format we do not carry are converted to one we do.
  struct SwsContext *sws;
  AVFrame *converted;
  // Segment and tags wait until the first frame has told the output caps.
  std::vector<TavEvent *> *held;
};

struct DecClass {
  TavElementClass parent_class;
};

enum { PROP_0, PROP_MAX_THREADS };

// Decoding errors in a row after which a stream counts as broken.
const guint MAX_ERRORS_IN_ROW = 50;
// Packet time base. Buffer times in nanoseconds go to libavcodec unchanged, and frame timestamps
// come back in the same unit.
const AVRational NS = { 1, 1000000000 };

GType dec_get_type ();
G_DEFINE_TYPE (Dec, dec, TAV_TYPE_ELEMENT)

TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS,
    TAV_STATIC_CAPS ("video/x-raw; audio/x-raw"));

// Freeing the context sets ctx to NULL. Clearing out_caps makes the next frame send a caps event
// again and makes later segment and tag events wait for it.
void close_codec (Dec *self)
{
  avcodec_free_context (&self->ctx);
  tav_caps_replace (&self->out_caps, NULL);
}

void drop_held (Dec *self)
{
  for (TavEvent *e : *self->held)
    tav_event_unref (e);
  self->held->clear ();
}

void push_held (Dec *self)
{
  // The vector is swapped out first, so held is already empty while the events are pushed.
  std::vector<TavEvent *> events;
  events.swap (*self->held);
  for (TavEvent *e : events)
    tav_pad_push_event (self->srcpad, e);
}

// @frame itself, or a copy in a pixel format that we carry (NULL on failure).
AVFrame *carried_frame (Dec *self, AVFrame *frame)
{
  // Audio frames, and video frames whose pixel format has a name, pass through as they are.
  if (self->ctx->codec_type != AVMEDIA_TYPE_VIDEO || media::video_format_name ((enum AVPixelFormat) frame->format))
    return frame;
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get ((enum AVPixelFormat) frame->format);
  // Formats with alpha go to RGBA so the alpha plane is kept, and all others go to I420.
  enum AVPixelFormat target = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
  // The cached context is reused while size and formats stay the same and is rebuilt when they
  // change. Only the format is changed, never the size.
  self->sws = sws_getCachedContext (self->sws, frame->width, frame->height, (enum AVPixelFormat) frame->format,
      frame->width, frame->height, target, SWS_BILINEAR, NULL, NULL, NULL);
  if (!self->sws)
    return NULL;
  // converted is reused for every frame, so its previous buffers are dropped before new ones of
  // this frame's size are allocated.
  av_frame_unref (self->converted);
  self->converted->format = target;
  self->converted->width = frame->width;
  self->converted->height = frame->height;
  // Copying the props carries over the timestamps, the key-frame mark and the aspect, which
  // frame_buffer and frame_caps read.
  if (av_frame_get_buffer (self->converted, 0) < 0 || av_frame_copy_props (self->converted, frame) < 0)
    return NULL;
  sws_scale (self->sws, frame->data, frame->linesize, 0, frame->height, self->converted->data, self->converted->linesize);
  return self->converted;
}

void dec_finalize (GObject *object)
{
  Dec *self = (Dec *) object;
  sws_freeContext (self->sws);
  av_frame_free (&self->converted);
  close_codec (self);
  drop_held (self);
  delete self->held;
  delete self->stream_lock;
  av_packet_free (&self->pkt);
  av_frame_free (&self->frame);
  G_OBJECT_CLASS (dec_parent_class)->finalize (object);
}

void dec_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_MAX_THREADS)
    ((Dec *) object)->max_threads = g_value_get_int (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void dec_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_MAX_THREADS)
    g_value_set_int (value, ((Dec *) object)->max_threads);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

// Runs on every caps event. The old context is closed first, so new caps restart decoding from
// fresh state. Unknown caps, a codec that libavcodec lacks or a failed open all post an error and
// return FALSE.
gboolean open_codec (Dec *self, TavCaps *caps)
{
  close_codec (self);
  AVCodecParameters *par = avcodec_parameters_alloc ();
  gboolean ok = media::codecpar_from_caps (caps, par);
  const AVCodec *codec = ok ? avcodec_find_decoder (par->codec_id) : NULL;
  if (codec) {
    self->ctx = avcodec_alloc_context3 (codec);
    avcodec_parameters_to_context (self->ctx, par);
    self->ctx->pkt_timebase = NS;
    self->ctx->thread_count = self->max_threads;
    if (avcodec_open2 (self->ctx, codec, NULL) < 0)
      avcodec_free_context (&self->ctx);
  }
  avcodec_parameters_free (&par);
  if (!self->ctx) {
    gchar *text = tav_caps_to_string (caps);
    TAV_ELEMENT_ERROR (self, STREAM, CODEC_NOT_FOUND, ("Could not set up a decoder for the stream."), ("caps %s", text));
    g_free (text);
    return FALSE;
  }
  gint n = 0, d = 1;
  // The frame rate is kept only when both parts are positive. 0/1 means unknown, and frame_buffer
  // then has no video duration from the rate.
  self->frame_rate = AVRational { 0, 1 };
  if (tav_structure_get_fraction (tav_caps_get_structure (caps, 0), "framerate", &n, &d) && n > 0 && d > 0)
    self->frame_rate = AVRational { n, d };
  self->errors_in_row = 0;
  self->warned = FALSE;
  self->next_pts = TAV_CLOCK_TIME_NONE;
  return TRUE;
}

TavCaps *frame_caps (Dec *self, const AVFrame *frame)
{
  // The rate comes from the caps, while the size, format and pixel aspect come from each frame.
  // drain_frames treats a NULL result as not negotiated.
  if (self->ctx->codec_type == AVMEDIA_TYPE_VIDEO)
    return media::raw_video_caps ((enum AVPixelFormat) frame->format, frame->width, frame->height, self->frame_rate,
        frame->sample_aspect_ratio);
  return media::raw_audio_caps ((enum AVSampleFormat) frame->format, frame->sample_rate, frame->ch_layout.nb_channels);
}

TavBuffer *frame_buffer (Dec *self, const AVFrame *frame)
{
  TavBuffer *buf;
  if (self->ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
    auto format = (enum AVPixelFormat) frame->format;
    // Alignment 1 packs the rows tightly. For example, I420 at 640x480 gives 640*480 + 2*320*240 =
    // 460800 bytes.
    int size = av_image_get_buffer_size (format, frame->width, frame->height, 1);
    buf = tav_buffer_new_allocate ((gsize) size);
    TavMapInfo map = TAV_MAP_INFO_INIT;
    tav_buffer_map (buf, &map, TAV_MAP_WRITE);
    av_image_copy_to_buffer (map.data, size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
    tav_buffer_unmap (buf, &map);
    if (!frame->key_frame)
      TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DELTA_UNIT);
  } else {
    auto format = (enum AVSampleFormat) frame->format;
    int channels = frame->ch_layout.nb_channels;
    // Planar audio is laid out plane after plane. For example, 1024 S16 samples per channel make
    // 2048-byte planes, with channel 1 at offset 2048. Interleaved data is copied as one block of
    // the same total size.
    gsize plane = (gsize) frame->nb_samples * av_get_bytes_per_sample (format);
    bool planar = av_sample_fmt_is_planar (format);
    gsize size = plane * channels;
    buf = tav_buffer_new_allocate (size);
    if (planar)
      for (int c = 0; c < channels; c++)
        tav_buffer_fill (buf, plane * c, frame->extended_data[c], plane);
    else
      tav_buffer_fill (buf, 0, frame->data[0], size);
  }
  // best_effort_timestamp is already in nanoseconds. When it is missing, the timestamp follows on
  // from the previous frame.
  TavClockTime pts = media::to_clock_time (frame->best_effort_timestamp, NS);
  if (!TAV_CLOCK_TIME_IS_VALID (pts))
    pts = self->next_pts;
  TavClockTime duration = TAV_CLOCK_TIME_NONE;
  // The packet's own duration comes first. Audio falls back to sample count over rate, so 1024
  // samples at 48000 Hz give 21333333 ns. Video falls back to one period of the caps frame rate,
  // so 30000/1001 gives 33366667 ns.
  if (frame->pkt_duration > 0)
    duration = (TavClockTime) frame->pkt_duration;
  else if (self->ctx->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0)
    duration = (TavClockTime) av_rescale (frame->nb_samples, TAV_SECOND, frame->sample_rate);
  else if (self->frame_rate.num > 0)
    duration = (TavClockTime) av_rescale (TAV_SECOND, self->frame_rate.den, self->frame_rate.num);
  buf->pts = pts;
  buf->dts = pts;
  buf->duration = duration;
  // If either pts or duration is unknown, the chain breaks, and the next untimed frame goes out
  // with no pts.
  self->next_pts = TAV_CLOCK_TIME_IS_VALID (pts) && TAV_CLOCK_TIME_IS_VALID (duration) ? pts + duration : TAV_CLOCK_TIME_NONE;
  return buf;
}

// Hands on every frame the decoder has ready.
TavFlowReturn drain_frames (Dec *self)
{
  // Stops when the decoder wants more input or is fully drained. A push result other than OK is
  // returned to the caller.
  for (;;) {
    int ret = avcodec_receive_frame (self->ctx, self->frame);
    if (ret == AVERROR (EAGAIN) || ret == AVERROR_EOF)
      return TAV_FLOW_OK;
    if (ret < 0)
      return TAV_FLOW_OK;
    AVFrame *frame = carried_frame (self, self->frame);
    TavCaps *caps = frame ? frame_caps (self, frame) : NULL;
    if (!caps) {
      av_frame_unref (self->frame);
      TAV_ELEMENT_ERROR (self, STREAM, FORMAT, ("The decoder gives frames in a format we do not carry."),
          ("format %d", self->frame->format));
      return TAV_FLOW_NOT_NEGOTIATED;
    }
    // A caps event goes out only when the frame's caps differ from the last ones sent, such as
    // after a size change. The held segment and tag events follow it, so downstream sees the caps
    // before them.
    if (!self->out_caps || !tav_caps_is_equal (caps, self->out_caps)) {
      tav_caps_replace (&self->out_caps, caps);
      tav_pad_push_event (self->srcpad, tav_event_new_caps (caps));
      push_held (self);
    }
    tav_caps_unref (caps);
    TavBuffer *buf = frame_buffer (self, frame);
    av_frame_unref (self->frame);
    // Frames wholly before the segment (decoded on the way to an accurate seek) are not shown.
    if (TAV_CLOCK_TIME_IS_VALID (buf->pts) && self->segment.start > 0
        && buf->pts + (TAV_CLOCK_TIME_IS_VALID (buf->duration) ? buf->duration : 0) <= self->segment.start) {
      // For example, with a segment start of 10 s, a frame at 9.96 s lasting 40 ms ends at exactly
      // 10 s and is dropped, while one at 9.97 s is kept. A start of 0 turns the check off.
      tav_buffer_unref (buf);
      continue;
    }
    // Dropped frames leave the flag set, so the first buffer actually pushed after a flush carries
    // DISCONT.
    if (self->discont) {
      TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DISCONT);
      self->discont = FALSE;
    }
    TavFlowReturn flow = tav_pad_push (self->srcpad, buf);
    if (flow != TAV_FLOW_OK)
      return flow;
  }
}

// A frame that does not decode is a warning; many in a row end the stream.
TavFlowReturn decode_error (Dec *self, int ret)
{
  // A packet accepted in dec_chain resets the count, so only consecutive failures add up. With the
  // limit of 50, the fiftieth failure in a row posts an error and stops the flow.
  self->errors_in_row++;
  if (!self->warned) {
    self->warned = TRUE;
    TAV_ELEMENT_WARNING (self, STREAM, DECODE, ("Could not decode a frame of the stream."),
        ("%s", media::av_error_text (ret).c_str ()));
  }
  if (self->errors_in_row < MAX_ERRORS_IN_ROW)
    return TAV_FLOW_OK;
  TAV_ELEMENT_ERROR (self, STREAM, DECODE, ("The stream cannot be decoded: %u frames in a row failed.", self->errors_in_row),
      ("%s", media::av_error_text (ret).c_str ()));
  return TAV_FLOW_ERROR;
}

// Copies each buffer into the reused packet, sends it and pushes whatever frames are ready. All of
// this runs under stream_lock, so a stop cannot free ctx meanwhile.
TavFlowReturn dec_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  Dec *self = (Dec *) parent;
  std::lock_guard<std::mutex> g (*self->stream_lock);
  // ctx is set only by a caps event that opened a codec.
  if (!self->ctx) {
    tav_buffer_unref (buffer);
    TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("The decoder received data before its format."), (NULL));
    return TAV_FLOW_NOT_NEGOTIATED;
  }
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  // libavcodec reads a little past the end of a packet.
  if (av_new_packet (self->pkt, (int) map.size) < 0) {
    tav_buffer_unmap (buffer, &map);
    tav_buffer_unref (buffer);
    return TAV_FLOW_ERROR;
  }
  memcpy (self->pkt->data, map.data, map.size);
  tav_buffer_unmap (buffer, &map);
  // Times pass unchanged because pkt_timebase is NS. An invalid time becomes AV_NOPTS_VALUE, and a
  // missing duration becomes 0.
  self->pkt->pts = TAV_CLOCK_TIME_IS_VALID (buffer->pts) ? (int64_t) buffer->pts : AV_NOPTS_VALUE;
  self->pkt->dts = TAV_CLOCK_TIME_IS_VALID (buffer->dts) ? (int64_t) buffer->dts : AV_NOPTS_VALUE;
  self->pkt->duration = TAV_CLOCK_TIME_IS_VALID (buffer->duration) ? (int64_t) buffer->duration : 0;
  // A buffer without the delta flag is marked as a keyframe.
  if (!TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT))
    self->pkt->flags |= AV_PKT_FLAG_KEY;
  // Priming frames: decoded for the decoder's state, never shown.
  if (TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DECODE_ONLY))
    self->pkt->flags |= AV_PKT_FLAG_DISCARD;
  tav_buffer_unref (buffer);
  int ret = avcodec_send_packet (self->ctx, self->pkt);
  TavFlowReturn flow = TAV_FLOW_OK;
  if (ret == AVERROR (EAGAIN)) {
    // Full: take frames out, then the packet goes in.
    flow = drain_frames (self);
    if (flow == TAV_FLOW_OK)
      ret = avcodec_send_packet (self->ctx, self->pkt);
  }
  // The packet is unreferenced on every path, including a failed drain, so it starts empty for the
  // next buffer.
  av_packet_unref (self->pkt);
  if (flow != TAV_FLOW_OK)
    return flow;
  // A second EAGAIN is not counted as a decode error.
  if (ret < 0 && ret != AVERROR (EAGAIN))
    return decode_error (self, ret);
  self->errors_in_row = 0;
  return drain_frames (self);
}

// Every event except flush-start waits for stream_lock, which orders it with dec_chain. Caps
// events are consumed here and not forwarded, because the src caps come from the decoded frames.
gboolean dec_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  Dec *self = (Dec *) parent;
  // Flushing unblocks the streaming thread: it must not wait for it.
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_FLUSH_START)
    return tav_pad_event_default (pad, parent, event);
  std::lock_guard<std::mutex> g (*self->stream_lock);
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      // The open result becomes the event result, so a codec that cannot open makes the caps event
      // fail.
      gboolean ok = open_codec (self, caps);
      tav_event_unref (event);
      return ok;
    }
    case TAV_EVENT_SEGMENT:
    case TAV_EVENT_TAG:
      if (TAV_EVENT_TYPE (event) == TAV_EVENT_SEGMENT)
        tav_event_copy_segment (event, &self->segment);
      // Until the first frame fixes the output caps, segment and tag events are queued, so none of
      // them reaches downstream ahead of the caps. The segment is recorded either way for the
      // check in drain_frames.
      if (!self->out_caps) {
        self->held->push_back (event);
        return TRUE;
      }
      break;
    case TAV_EVENT_EOS:
      // The empty packet puts the decoder into draining, so the last delayed frames go out before
      // EOS is forwarded. Held events are pushed even when no frame was ever decoded.
      if (self->ctx && avcodec_send_packet (self->ctx, NULL) >= 0)
        drain_frames (self);
      push_held (self);
      break;
    case TAV_EVENT_FLUSH_STOP:
      // Events queued for the flushed data are dropped, and the decoder forgets the frames it
      // buffered. The next buffer pushed gets DISCONT.
      drop_held (self);
      if (self->ctx)
        avcodec_flush_buffers (self->ctx);
      self->next_pts = TAV_CLOCK_TIME_NONE;
      self->discont = TRUE;
      self->errors_in_row = 0;
      break;
    default:
      break;
  }
  return tav_pad_event_default (pad, parent, event);
}

TavStateChangeReturn dec_change_state (TavElement *element, TavStateChange transition)
{
  Dec *self = (Dec *) element;
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (dec_parent_class)->change_state (element, transition);
  // The codec is freed after the parent's transition and under stream_lock, so no chain call can
  // still be using it.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    std::lock_guard<std::mutex> g (*self->stream_lock);
    close_codec (self);
    drop_held (self);
    tav_segment_init (&self->segment, TAV_FORMAT_TIME);
  }
  return ret;
}

void dec_class_init (DecClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = dec_finalize;
  gobject_class->set_property = dec_set_property;
  gobject_class->get_property = dec_get_property;
  // A value of 0 reaches the codec's thread_count, which lets libavcodec pick the number of
  // threads.
  g_object_class_install_property (gobject_class, PROP_MAX_THREADS,
      g_param_spec_int ("max-threads", "Maximum threads", "Decoding threads (0: as many as the machine has)", 0, 64, 1,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TAV_ELEMENT_CLASS (klass)->change_state = dec_change_state;
}

// Runs for each registered decoder type after dec_init. The pads come from that subclass's
// templates, so each sink pad accepts only its codec's caps.
void subclass_instance_init (GTypeInstance *instance, gpointer g_class)
{
  Dec *self = (Dec *) instance;
  TavElementClass *klass = TAV_ELEMENT_CLASS (g_class);
  self->sinkpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "sink"), "sink");
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "src"), "src");
  tav_pad_set_chain_function (self->sinkpad, dec_chain);
  tav_pad_set_event_function (self->sinkpad, dec_sink_event);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

void dec_init (Dec *self)
{
  self->stream_lock = new std::mutex ();
  self->held = new std::vector<TavEvent *> ();
  self->pkt = av_packet_alloc ();
  self->frame = av_frame_alloc ();
  self->converted = av_frame_alloc ();
  self->max_threads = 1;
  self->discont = TRUE;
  tav_segment_init (&self->segment, TAV_FORMAT_TIME);
}

// class_data is this type's table entry. Its caps string becomes the sink template, and its long
// name becomes the element name, such as "H.264 decoder".
void subclass_init (gpointer g_class, gpointer class_data)
{
  auto *entry = (const media::CodecEntry *) class_data;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (g_class);
  TavCaps *caps = tav_caps_from_string (entry->caps);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, caps));
  tav_caps_unref (caps);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  gchar *longname = g_strdup_printf ("%s decoder", entry->long_name);
  tav_element_class_set_metadata (element_class, longname,
      avcodec_get_type (entry->id) == AVMEDIA_TYPE_VIDEO ? "Codec/Decoder/Video" : "Codec/Decoder/Audio",
      "Decodes with libavcodec", "Tavaro");
  g_free (longname);
}

} // namespace

namespace media {

// Walks the table up to the entry with NULL caps. Codecs without a decoder element, or without a
// libavcodec decoder, are skipped. The first failed registration stops the walk and returns FALSE.
gboolean decoders_register (TavPlugin *plugin)
{
  for (const CodecEntry *e = codec_table; e->caps; e++) {
    if (!e->decoder || !avcodec_find_decoder (e->id))
      continue;
    gchar *type_name = g_strdup_printf ("TavMediaDec_%s", e->decoder);
    GType type = register_subtype (dec_get_type (), type_name, subclass_init, (gpointer) e, subclass_instance_init);
    g_free (type_name);
    if (!tav_element_register (plugin, e->decoder, TAV_RANK_PRIMARY, type))
      return FALSE;
  }
  return TRUE;
}

// Predicts the raw caps from the stream parameters before any frame is decoded. Media types other
// than video and audio give NULL.
TavCaps *decoded_caps (const AVCodecParameters *par, AVRational frame_rate)
{
  if (par->codec_type == AVMEDIA_TYPE_VIDEO)
    return raw_video_caps ((enum AVPixelFormat) par->format, par->width, par->height, frame_rate, par->sample_aspect_ratio);
  if (par->codec_type == AVMEDIA_TYPE_AUDIO)
    return raw_audio_caps ((enum AVSampleFormat) par->format, par->sample_rate, par->ch_layout.nb_channels);
  return NULL;
}

// Maps the caps to a codec id and then to its table entry. The name comes back only when that
// element exists, and it points into the static table, so it is not freed.
const gchar *decoder_for_caps (const TavCaps *caps)
{
  AVCodecParameters *par = avcodec_parameters_alloc ();
  const gchar *name = NULL;
  if (codecpar_from_caps (caps, par)) {
    const CodecEntry *e = codec_entry (par->codec_id);
    if (e && e->decoder && have_element (e->decoder))
      name = e->decoder;
  }
  avcodec_parameters_free (&par);
  return name;
}

// Same lookup as decoder_for_caps, but for the entry's parser element.
const gchar *parser_for_caps (const TavCaps *caps)
{
  AVCodecParameters *par = avcodec_parameters_alloc ();
  const gchar *name = NULL;
  if (codecpar_from_caps (caps, par)) {
    const CodecEntry *e = codec_entry (par->codec_id);
    if (e && e->parser && have_element (e->parser))
      name = e->parser;
  }
  avcodec_parameters_free (&par);
  return name;
}

} // namespace media
