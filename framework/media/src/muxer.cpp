// Muxers on libavformat: one class, registered for every container of the
// table. Streams come in on request pads whose caps name the codecs the
// container holds; the container's bytes leave on "src", each buffer with its
// byte offset (a sink that honours offsets gets seekable output, so that
// indexes and durations are written back into the header).
#include "codec-map.h"
#include "codec-table.h"
#include "convert-common.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One row per muxer element. Its address becomes the subtype's class data and qdata, so rows must
// outlive every instance, which a static table does. video_caps and audio_caps become the request
// pads' templates, and caps becomes the "src" template and the caps sent before the header.
struct MuxerEntry {
  const char *element;
  // The short name given to avformat_alloc_output_context2. Rows whose name av_guess_format does
  // not know are never registered.
  const char *format;     // libavformat's muxer
  const char *long_name;
  const char *caps;       // of the container
  const char *video_caps; // codecs it holds
  const char *audio_caps;
};

// Shared caps fragments. Literal concatenation joins them into one caps string, so H264 "; " H265
// gives two structures in the same template.
#define H264 "video/x-h264, stream-format=(string){ avc, byte-stream }, alignment=(string)au"
#define H265 "video/x-h265, stream-format=(string){ hvc1, byte-stream }, alignment=(string)au"
#define AAC "audio/mpeg, mpegversion=(int)4"
#define MP3 "audio/mpeg, mpegversion=(int)1, layer=(int)3"

const MuxerEntry muxer_table[] = {
  { "oggmux", "ogg", "Ogg", "application/ogg", "video/x-theora; video/x-vp8", "audio/x-vorbis; audio/x-opus; audio/x-flac" },
  { "webmmux", "webm", "WebM", "video/webm", "video/x-vp8; video/x-vp9; video/x-av1", "audio/x-vorbis; audio/x-opus" },
  { "matroskamux", "matroska", "Matroska", "video/x-matroska",
    H264 "; " H265 "; video/x-vp8; video/x-vp9; video/x-av1; video/x-theora; video/mpeg, mpegversion=(int){ 2, 4 }",
    "audio/x-vorbis; audio/x-opus; " AAC "; " MP3 "; audio/x-flac; audio/x-ac3" },
  { "mp4mux", "mp4", "MP4", "video/quicktime, variant=(string)iso",
    H264 "; " H265 "; video/x-vp9; video/x-av1; video/mpeg, mpegversion=(int)4",
    AAC "; " MP3 "; audio/x-opus; audio/x-flac; audio/x-ac3" },
  { "mpegtsmux", "mpegts", "MPEG-TS", "video/mpegts, systemstream=(boolean)true",
    H264 "; " H265 "; video/mpeg, mpegversion=(int){ 2, 4 }",
    AAC "; " MP3 "; audio/mpeg, mpegversion=(int)1, layer=(int)2; audio/x-ac3; audio/x-opus" },
};

// One per request pad, in request order. index ties it to its AVStream once the header is built,
// and stays -1 for a stream that ended without caps.
struct Stream {
  TavPad *pad;
  TavCaps *caps;
  // Read from the caps before the header, with {0, 1} meaning unknown. It decides the video time
  // base in open_container.
  AVRational frame_rate;
  int index;        // in the format context, -1 before the header
  bool eos;
  // Last dts written, kept strictly growing, and AV_NOPTS_VALUE before the first packet of a run.
  int64_t last_dts; // in the stream's time base
};

struct Queued {
  Stream *stream;
  TavBuffer *buffer;
};

// GObject zero-fills the instance and runs no C++ constructors, so the mutex and containers are
// held by pointer. They are made in mux_init and deleted in mux_finalize.
struct Mux {
  TavElement parent;
  TavPad *srcpad;
  // Guards streams, queue, fmt and the flags. Chain, events, pad requests and releases, state
  // changes and the property all take it, and write_bytes and seek_bytes run inside libavformat
  // calls made under it.
  std::mutex *lock;
  std::vector<Stream *> *streams;
  std::deque<Queued> *queue;  // buffers that came before the header could be written
  AVFormatContext *fmt;
  // seek_bytes moves it and write_bytes advances it, so each pushed buffer carries the byte range
  // it occupies in the file.
  int64_t position;           // where the next bytes go
  TavClockTime time;          // of the packet being written: the time of its bytes
  // started is set before the header is attempted, so a failed start is not retried. failed blocks
  // further packets and the trailer. finished makes try_finish end the container once.
  bool started, finished, failed;
  bool hold_header;           // more streams are to come
  guint video_count, audio_count;
};

struct MuxClass {
  TavElementClass parent_class;
};

enum { PROP_0, PROP_HOLD_HEADER };

// Nanoseconds as a rational, the source time base for av_rescale_q.
const AVRational NS = { 1, 1000000000 };
// Size of the AVIO buffer. close_container frees it through pb->buffer, because avio may replace
// the buffer it was given.
const int IO_BUFFER_SIZE = 32768;

GType mux_get_type ();
G_DEFINE_TYPE (Mux, mux, TAV_TYPE_ELEMENT)

const MuxerEntry *entry_of (Mux *self)
{
  // Read from the instance's own subtype, where subclass_init stored the table row.
  return (const MuxerEntry *) g_type_get_qdata (G_OBJECT_TYPE (self), g_quark_from_static_string ("tav-muxer-entry"));
}

// Linear search. NULL for a pad that is not one of this element's request pads.
Stream *stream_of (Mux *self, TavPad *pad)
{
  for (Stream *s : *self->streams)
    if (s->pad == pad)
      return s;
  return NULL;
}

void drop_queue (Mux *self)
{
  for (Queued &q : *self->queue)
    tav_buffer_unref (q.buffer);
  self->queue->clear ();
}

// Returns to the state before any header while keeping streams, their caps and frame rates, so the
// next run restarts with the same pads and formats. It runs on PAUSED_TO_READY and at finalize.
void close_container (Mux *self)
{
  if (self->fmt) {
    if (self->fmt->pb) {
      av_freep (&self->fmt->pb->buffer);
      avio_context_free (&self->fmt->pb);
    }
    avformat_free_context (self->fmt);
    self->fmt = NULL;
  }
  drop_queue (self);
  // Only per-run state is reset here; caps and frame_rate survive.
  for (Stream *s : *self->streams) {
    s->index = -1;
    s->eos = false;
    s->last_dts = AV_NOPTS_VALUE;
  }
  self->position = 0;
  self->time = TAV_CLOCK_TIME_NONE;
  self->started = self->finished = self->failed = false;
}

void mux_finalize (GObject *object)
{
  Mux *self = (Mux *) object;
  close_container (self);
  for (Stream *s : *self->streams) {
    if (s->caps)
      tav_caps_unref (s->caps);
    delete s;
  }
  delete self->streams;
  delete self->queue;
  delete self->lock;
  G_OBJECT_CLASS (mux_parent_class)->finalize (object);
}

// AVIO write callback. It copies libavformat's bytes into a new buffer stamped with its byte
// range: at position 1000 with 4096 bytes it gets offset 1000 and offset_end 5096, and position
// becomes 5096.
int write_bytes (void *opaque, uint8_t *data, int size)
{
  Mux *self = (Mux *) opaque;
  TavBuffer *buf = tav_buffer_new_allocate ((gsize) size);
  tav_buffer_fill (buf, 0, data, (gsize) size);
  buf->offset = (guint64) self->position;
  buf->offset_end = (guint64) (self->position + size);
  buf->pts = self->time;
  self->position += size;
  TavFlowReturn flow = tav_pad_push (self->srcpad, buf);
  // A non-OK flow fails the libavformat call. write_buffer then reads the pad's last flow to tell
  // flushing or EOS from an error.
  return flow == TAV_FLOW_OK ? size : AVERROR_EXTERNAL;
}

// Seek callback: it only moves position and pushes nothing. SEEK_END and AVSEEK_SIZE get -1, so
// the size is unknown. The next write after a backward seek carries the earlier offset, letting a
// sink that honours offsets overwrite the header.
int64_t seek_bytes (void *opaque, int64_t offset, int whence)
{
  Mux *self = (Mux *) opaque;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: self->position = offset; break;
    case SEEK_CUR: self->position += offset; break;
    default: return -1;
  }
  return self->position;
}

// "mp4mux cannot hold video/x-theora (from avenc_theora0): it holds video/x-h264, ..."
// The name of the element that feeds @s, or "upstream".
gchar *feeder_name (Stream *s)
{
  // The references on peer and parent are dropped before returning. The caller frees the name.
  TavPad *peer = tav_pad_get_peer (s->pad);
  TavElement *from = peer ? tav_pad_get_parent_element (peer) : NULL;
  gchar *name = from ? tav_object_get_name (TAV_OBJECT (from)) : g_strdup ("upstream");
  if (from)
    g_object_unref (from);
  if (peer)
    g_object_unref (peer);
  return name;
}

// Posts a negotiation error naming this element, its container, the refused caps and the feeder.
// The debug part gives the pad's template caps.
void refuse_caps (Mux *self, Stream *s, TavCaps *caps)
{
  gchar *name = feeder_name (s);
  gchar *given = tav_caps_to_string (caps);
  TavCaps *templ = tav_pad_get_pad_template_caps (s->pad);
  gchar *taken = tav_caps_to_string (templ);
  gchar *mine = tav_object_get_name (TAV_OBJECT (self));
  TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("%s (%s) cannot hold %s from %s: not negotiated.", mine, entry_of (self)->long_name,
      given, name), ("pad %s takes %s", TAV_OBJECT_NAME (s->pad), taken));
  g_free (mine);
  g_free (taken);
  tav_caps_unref (templ);
  g_free (given);
  g_free (name);
}

// Same codec and configuration: the container can carry on (VP8 frames,
// for one, carry their own size).
bool same_stream_format (TavCaps *a, TavCaps *b)
{
  // Compares only the first structures: same media type and equal codec_data strings, two absent
  // ones counting as equal under g_strcmp0. Fields such as width may differ.
  const TavStructure *sa = tav_caps_get_structure (a, 0), *sb = tav_caps_get_structure (b, 0);
  return tav_structure_has_name (sa, tav_structure_get_name (sb))
      && g_strcmp0 (tav_structure_get_string (sa, "codec_data"), tav_structure_get_string (sb, "codec_data")) == 0;
}

// "width 160 -> 320, height 120 -> 240": the fields of @now that differ
// from @was, leaving out the codec's configuration bytes.
std::string format_changes (TavCaps *was, TavCaps *now)
{
  // Walks the fields of the new caps, so a field present only in the old caps goes unreported.
  const TavStructure *a = tav_caps_get_structure (was, 0), *b = tav_caps_get_structure (now, 0);
  std::string changes;
  for (gint i = 0; i < tav_structure_n_fields (b); i++) {
    const gchar *field = tav_structure_nth_field_name (b, i);
    const GValue *before = tav_structure_get_value (a, field), *after = tav_structure_get_value (b, field);
    // A field new in @now shows as "none -> value". With width 160 then 320 and an equal height,
    // the result is "width 160 -> 320".
    if (g_str_equal (field, "codec_data") || (before && tav_value_compare (before, after) == TAV_VALUE_EQUAL))
      continue;
    gchar *from = before ? tav_value_serialize (before) : g_strdup ("none");
    gchar *to = tav_value_serialize (after);
    changes += std::string (changes.empty () ? "" : ", ") + field + " " + from + " -> " + to;
    g_free (from);
    g_free (to);
  }
  // When only codec_data differs, the message falls back to this phrase.
  return changes.empty () ? "its configuration" : changes;
}

// A codec whose configuration lives in the stream's headers (Theora,
// Vorbis, Opus, H.264 in most containers) cannot change its format once the
// container has written them.
void refuse_change (Mux *self, Stream *s, TavCaps *caps)
{
  gchar *name = feeder_name (s);
  gchar *mine = tav_object_get_name (TAV_OBJECT (self));
  const gchar *media = tav_structure_get_name (tav_caps_get_structure (s->caps, 0));
  std::string changes = format_changes (s->caps, caps);
  TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION,
      ("%s (%s) cannot change its running %s stream from %s (%s): the stream's headers are already written.", mine,
          entry_of (self)->long_name, media, name, changes.c_str ()),
      ("pad %s", TAV_OBJECT_NAME (s->pad)));
  g_free (mine);
  g_free (name);
}

// Builds the format context with the custom AVIO and one AVStream per stream that has caps. Stream
// start, container caps and a BYTES segment go out before the header, so the header's bytes follow
// them on "src".
gboolean open_container (Mux *self)
{
  const MuxerEntry *e = entry_of (self);
  if (avformat_alloc_output_context2 (&self->fmt, NULL, e->format, NULL) < 0)
    return FALSE;
  auto *iobuf = (unsigned char *) av_malloc (IO_BUFFER_SIZE);
  self->fmt->pb = avio_alloc_context (iobuf, IO_BUFFER_SIZE, 1, self, NULL, write_bytes, seek_bytes);
  // Marked seekable so muxers that go back to patch headers or indexes do so through seek_bytes.
  self->fmt->pb->seekable = AVIO_SEEKABLE_NORMAL;
  for (Stream *s : *self->streams) {
    // A stream that ended before any caps gets no AVStream and keeps index -1.
    if (!s->caps)
      continue;
    AVStream *st = avformat_new_stream (self->fmt, NULL);
    if (!media::codecpar_from_caps (s->caps, st->codecpar))
      return FALSE;
    // Video at 30000/1001 gets time base 1001/30000, and audio at 44100 Hz gets 1/44100. Anything
    // else gets milliseconds.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->frame_rate.num > 0) {
      st->time_base = av_inv_q (s->frame_rate);
      st->avg_frame_rate = s->frame_rate;
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate > 0) {
      st->time_base = AVRational { 1, st->codecpar->sample_rate };
    } else {
      st->time_base = AVRational { 1, 1000 };
    }
    s->index = st->index;
  }
  TavCaps *caps = tav_caps_from_string (e->caps);
  // The instance's address makes the stream id differ between instances.
  gchar *id = g_strdup_printf ("%s-%p", e->element, (void *) self);
  tav_pad_push_event (self->srcpad, tav_event_new_stream_start (id));
  g_free (id);
  tav_pad_push_event (self->srcpad, tav_event_new_caps (caps));
  tav_caps_unref (caps);
  TavSegment segment;
  tav_segment_init (&segment, TAV_FORMAT_BYTES);
  tav_pad_push_event (self->srcpad, tav_event_new_segment (&segment));
  // avformat_write_header may change each AVStream's time base, which is why write_buffer reads it
  // from the stream for every packet.
  int ret = avformat_write_header (self->fmt, NULL);
  if (ret < 0) {
    TAV_ELEMENT_ERROR (self, STREAM, MUX, ("Could not start the %s container.", e->long_name),
        ("%s", media::av_error_text (ret).c_str ()));
    return FALSE;
  }
  return TRUE;
}

// Copies @buffer into a packet without taking it, and rescales nanoseconds into the stream's time
// base. The header must already be written and s->index valid.
TavFlowReturn write_buffer (Mux *self, Stream *s, TavBuffer *buffer)
{
  AVStream *st = self->fmt->streams[s->index];
  AVPacket *pkt = av_packet_alloc ();
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  av_new_packet (pkt, (int) map.size);
  memcpy (pkt->data, map.data, map.size);
  tav_buffer_unmap (buffer, &map);
  pkt->stream_index = s->index;
  // dts falls back to pts.
  TavClockTime dts = TAV_CLOCK_TIME_IS_VALID (buffer->dts) ? buffer->dts : buffer->pts;
  pkt->pts = TAV_CLOCK_TIME_IS_VALID (buffer->pts) ? av_rescale_q ((int64_t) buffer->pts, NS, st->time_base) : AV_NOPTS_VALUE;
  pkt->dts = TAV_CLOCK_TIME_IS_VALID (dts) ? av_rescale_q ((int64_t) dts, NS, st->time_base) : AV_NOPTS_VALUE;
  // With no time at all, the packet goes one tick after the last one, or at 0 for the first.
  if (pkt->dts == AV_NOPTS_VALUE)
    pkt->dts = s->last_dts == AV_NOPTS_VALUE ? 0 : s->last_dts + 1;
  // Times that round together in the container's time base must still grow.
  if (s->last_dts != AV_NOPTS_VALUE && pkt->dts <= s->last_dts)
    pkt->dts = s->last_dts + 1;
  // pts may not come before dts. For example, with time base 1/1000, buffers at 1000000 and
  // 1000400 ns both round to 1; the second gets dts 2, and its pts becomes 2 as well.
  if (pkt->pts == AV_NOPTS_VALUE || pkt->pts < pkt->dts)
    pkt->pts = pkt->dts;
  s->last_dts = pkt->dts;
  if (TAV_CLOCK_TIME_IS_VALID (buffer->duration))
    pkt->duration = av_rescale_q ((int64_t) buffer->duration, NS, st->time_base);
  if (!TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT))
    pkt->flags |= AV_PKT_FLAG_KEY;
  // Set before the write so write_bytes stamps the bytes it produces.
  self->time = buffer->pts;
  int ret = av_interleaved_write_frame (self->fmt, pkt);
  av_packet_free (&pkt);
  if (ret < 0) {
    self->failed = true;
    // A failure caused by flushing or EOS downstream returns that flow without posting an error.
    // failed stays set either way.
    TavFlowReturn flow = tav_pad_get_last_flow_return (self->srcpad);
    if (flow == TAV_FLOW_FLUSHING || flow == TAV_FLOW_EOS)
      return flow;
    TAV_ELEMENT_ERROR (self, STREAM, MUX, ("Could not write the %s container.", entry_of (self)->long_name),
        ("%s", media::av_error_text (ret).c_str ()));
    return TAV_FLOW_ERROR;
  }
  return TAV_FLOW_OK;
}

// Writes the header once every stream told its format (or ended), then
// what waited for it.
TavFlowReturn try_start (Mux *self)
{
  // Waits while any stream has neither caps nor EOS, and needs at least one stream with caps.
  if (self->started || self->hold_header)
    return TAV_FLOW_OK;
  bool any = false;
  for (Stream *s : *self->streams) {
    if (!s->caps && !s->eos)
      return TAV_FLOW_OK;
    any = any || s->caps;
  }
  if (!any)
    return TAV_FLOW_OK;
  // Set before opening so a failed open is not tried again on the next event.
  self->started = true;
  if (!open_container (self)) {
    self->failed = true;
    return TAV_FLOW_ERROR;
  }
  TavFlowReturn flow = TAV_FLOW_OK;
  // Writes the queued buffers in arrival order and stops at the first non-OK flow. What remains
  // waits for drop_queue.
  while (!self->queue->empty () && flow == TAV_FLOW_OK) {
    Queued q = self->queue->front ();
    self->queue->pop_front ();
    flow = write_buffer (self, q.stream, q.buffer);
    tav_buffer_unref (q.buffer);
  }
  return flow;
}

// Ends the container once every stream ended.
void try_finish (Mux *self)
{
  // An element with no streams never ends its container.
  if (self->hold_header || self->streams->empty ())
    return;
  for (Stream *s : *self->streams)
    if (!s->eos)
      return;
  if (self->finished)
    return;
  // If every stream ended before the header, this starts it now. When no stream ever had caps, fmt
  // stays NULL and only EOS goes out.
  if (!self->started)
    try_start (self);
  self->finished = true;
  // After a failure no trailer is written, but EOS is still pushed.
  if (self->fmt && !self->failed) {
    int ret = av_write_trailer (self->fmt);
    if (ret >= 0)
      avio_flush (self->fmt->pb);
    else
      TAV_ELEMENT_ERROR (self, STREAM, MUX, ("Could not end the %s container.", entry_of (self)->long_name),
          ("%s", media::av_error_text (ret).c_str ()));
  }
  tav_pad_push_event (self->srcpad, tav_event_new_eos ());
}

TavFlowReturn mux_chain (TavPad *pad, TavObject *parent, TavBuffer *buffer)
{
  Mux *self = (Mux *) parent;
  std::lock_guard<std::mutex> g (*self->lock);
  Stream *s = stream_of (self, pad);
  // A buffer on a pad without caps gets NOT_NEGOTIATED. After any failure every pad gets ERROR.
  if (!s || !s->caps || self->failed) {
    tav_buffer_unref (buffer);
    return self->failed ? TAV_FLOW_ERROR : TAV_FLOW_NOT_NEGOTIATED;
  }
  if (!self->started) {
    // The queue now owns the buffer, and try_start or drop_queue unrefs it.
    self->queue->push_back (Queued { s, buffer });
    return try_start (self);
  }
  TavFlowReturn flow = write_buffer (self, s, buffer);
  tav_buffer_unref (buffer);
  return flow;
}

gboolean mux_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  Mux *self = (Mux *) parent;
  std::lock_guard<std::mutex> g (*self->lock);
  Stream *s = stream_of (self, pad);
  gboolean ok = TRUE;
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      TavCaps *templ = tav_pad_get_pad_template_caps (pad);
      bool fits = tav_caps_can_intersect (caps, templ);
      tav_caps_unref (templ);
      if (!fits) {
        refuse_caps (self, s, caps);
        ok = FALSE;
        break;
      }
      // After the header, compatible caps are accepted but not stored: the AVStream keeps the
      // format it was built from.
      if (self->started && s->caps && !same_stream_format (s->caps, caps)) {
        refuse_change (self, s, caps);
        ok = FALSE;
        break;
      }
      // Before the header, later caps replace earlier ones, and a framerate of 0/1 leaves the
      // previous rate in place.
      if (!self->started) {
        gint n = 0, d = 1;
        if (tav_structure_get_fraction (tav_caps_get_structure (caps, 0), "framerate", &n, &d) && n > 0 && d > 0)
          s->frame_rate = AVRational { n, d };
        tav_caps_replace (&s->caps, caps);
        try_start (self);
      }
      break;
    }
    case TAV_EVENT_EOS:
      // The last stream awaited may have just ended, so the header is tried before the end.
      s->eos = true;
      try_start (self);
      try_finish (self);
      break;
    default:
      break;
  }
  // The container's own stream start, caps, segment and end go out on "src".
  tav_event_unref (event);
  return ok;
}

TavPad *mux_request_new_pad (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *caps)
{
  Mux *self = (Mux *) element;
  std::lock_guard<std::mutex> g (*self->lock);
  // After the header the container's stream list is fixed, so new pads are refused.
  if (self->started)
    return NULL;
  bool video = g_str_has_prefix (templ->name_template, "video");
  // Counters run per kind, and a name the caller gives is used as is without touching them.
  gchar *pad_name = name ? g_strdup (name)
      : g_strdup_printf (video ? "video_%u" : "audio_%u", video ? self->video_count++ : self->audio_count++);
  TavPad *pad = tav_pad_new_from_template (templ, pad_name);
  g_free (pad_name);
  tav_pad_set_chain_function (pad, mux_chain);
  tav_pad_set_event_function (pad, mux_sink_event);
  auto *s = new Stream { pad, NULL, AVRational { 0, 1 }, -1, false, AV_NOPTS_VALUE };
  self->streams->push_back (s);
  // On failure the stream is undone, and ref_sink then unref destroys the floating pad.
  if (!tav_element_add_pad (element, pad)) {
    self->streams->pop_back ();
    delete s;
    g_object_ref_sink (pad);
    g_object_unref (pad);
    return NULL;
  }
  return pad;
}

void mux_release_pad (TavElement *element, TavPad *pad)
{
  Mux *self = (Mux *) element;
  {
    std::lock_guard<std::mutex> g (*self->lock);
    for (auto it = self->streams->begin (); it != self->streams->end (); ++it) {
      if ((*it)->pad != pad)
        continue;
      Stream *s = *it;
      // After the header the stream keeps its place and index and counts as ended, which may end
      // the container.
      if (self->started) {
        // Its place in the container is taken: it simply ends.
        s->eos = true;
        try_finish (self);
        break;
      }
      // Before the header, the stream, its queued buffers and its caps go, and the remaining
      // streams may then be complete.
      self->streams->erase (it);
      for (auto q = self->queue->begin (); q != self->queue->end ();)
        if (q->stream == s) {
          tav_buffer_unref (q->buffer);
          q = self->queue->erase (q);
        } else {
          ++q;
        }
      if (s->caps)
        tav_caps_unref (s->caps);
      delete s;
      // The streams left may all be ready now.
      try_start (self);
      try_finish (self);
      break;
    }
  }
  // Removed after the lock is released.
  tav_element_remove_pad (element, pad);
}

TavStateChangeReturn mux_change_state (TavElement *element, TavStateChange transition)
{
  Mux *self = (Mux *) element;
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (mux_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    std::lock_guard<std::mutex> g (*self->lock);
    // The container and queue are dropped under the lock once the parent has handled the
    // transition.
    close_container (self);
  }
  return ret;
}

void mux_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  Mux *self = (Mux *) object;
  if (prop_id != PROP_HOLD_HEADER) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  std::lock_guard<std::mutex> g (*self->lock);
  // Clearing the property lets a header or end that waited on it proceed at once. Setting it after
  // the header has no effect on what was written.
  self->hold_header = g_value_get_boolean (value);
  try_start (self);
  try_finish (self);
}

void mux_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  Mux *self = (Mux *) object;
  if (prop_id != PROP_HOLD_HEADER) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  std::lock_guard<std::mutex> g (*self->lock);
  g_value_set_boolean (value, self->hold_header);
}

void mux_class_init (MuxClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = mux_finalize;
  gobject_class->set_property = mux_set_property;
  gobject_class->get_property = mux_get_property;
  g_object_class_install_property (gobject_class, PROP_HOLD_HEADER,
      g_param_spec_boolean ("hold-header", "Hold header", "Write no header (and keep what comes) while more streams are to come",
          FALSE, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = mux_change_state;
  element_class->request_new_pad = mux_request_new_pad;
  element_class->release_pad = mux_release_pad;
}

gboolean mux_src_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS)
    return media::template_caps_query (pad, query);
  return tav_pad_query_default (pad, parent, query);
}

void subclass_instance_init (GTypeInstance *instance, gpointer g_class)
{
  Mux *self = (Mux *) instance;
  // Made here and not in mux_init because the "src" template lives on the subtype's class.
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (TAV_ELEMENT_CLASS (g_class), "src"), "src");
  tav_pad_set_query_function (self->srcpad, mux_src_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

void mux_init (Mux *self)
{
  // Runs with the base class, which has no pad templates.
  self->lock = new std::mutex ();
  self->streams = new std::vector<Stream *> ();
  self->queue = new std::deque<Queued> ();
  self->time = TAV_CLOCK_TIME_NONE;
}

void add_template (TavElementClass *klass, const char *name, TavPadDirection direction, TavPadPresence presence, const char *caps)
{
  TavCaps *c = tav_caps_from_string (caps);
  tav_element_class_add_pad_template (klass, tav_pad_template_new (name, direction, presence, c));
  tav_caps_unref (c);
}

void subclass_init (gpointer g_class, gpointer class_data)
{
  auto *e = (const MuxerEntry *) class_data;
  // Stored for entry_of. class_data points into muxer_table.
  g_type_set_qdata (G_TYPE_FROM_CLASS (g_class), g_quark_from_static_string ("tav-muxer-entry"), class_data);
  TavElementClass *klass = TAV_ELEMENT_CLASS (g_class);
  add_template (klass, "src", TAV_PAD_SRC, TAV_PAD_ALWAYS, e->caps);
  add_template (klass, "video_%u", TAV_PAD_SINK, TAV_PAD_REQUEST, e->video_caps);
  add_template (klass, "audio_%u", TAV_PAD_SINK, TAV_PAD_REQUEST, e->audio_caps);
  gchar *longname = g_strdup_printf ("%s muxer", e->long_name);
  tav_element_class_set_metadata (klass, longname, "Codec/Muxer", "Writes a container with libavformat", "Tavaro");
  g_free (longname);
}

} // namespace

namespace media {

gboolean muxers_register (TavPlugin *plugin)
{
  for (const MuxerEntry &e : muxer_table) {
    // Skips containers this libavformat build cannot write.
    if (!av_guess_format (e.format, NULL, NULL))
      continue;
    gchar *type_name = g_strdup_printf ("TavMediaMux_%s", e.element);
    GType type = register_subtype (mux_get_type (), type_name, subclass_init, (gpointer) &e, subclass_instance_init);
    g_free (type_name);
    // The first failed registration stops the remaining rows.
    if (!tav_element_register (plugin, e.element, TAV_RANK_PRIMARY, type))
      return FALSE;
  }
  return TRUE;
}

} // namespace media
