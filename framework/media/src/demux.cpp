// The demuxer: libavformat reads the container through a pulling sink pad
// and the packets of each stream leave on a pad of their own.
#include "demux.h"
#include "codec-map.h"
#include "codec-table.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Per-stream state, indexed by libavformat's stream index. eos stops further packets for the
// stream, discont marks its first buffer after opening or a seek, and last_flow feeds all_done and
// none_linked.
struct Stream {
  TavPad *pad = nullptr; // NULL for streams we cannot carry
  bool eos = false;
  bool discont = true;
  TavFlowReturn last_flow = TAV_FLOW_OK;
};

// Instance struct of the demuxer. Its C++ containers and mutex are held through pointers: they are
// created with new in demux_init and deleted in demux_finalize, because GObject allocates instance
// memory without running C++ constructors.
struct Demux {
  TavElement parent;
  TavPad *sinkpad;
  std::mutex *stream_lock; // held by each iteration of the loop and by a seek
  AVFormatContext *fmt;
  AVIOContext *io;
  // Byte position of the next pull made by read_cb; seek_cb moves it.
  guint64 offset;
  // Upstream length in bytes, or -1 when unknown. When it is -1, the I/O context is made
  // unseekable and SEEK_END fails.
  gint64 size;
  std::vector<Stream> *streams;
  std::deque<AVPacket *> *pending; // read ahead by a seek
  TavSegment segment;
  // Set by handle_seek. The next loop iteration pushes the segment event on every pad before any
  // packet.
  bool segment_pending;
  // Taken from the flags of the last seek. When false, the loop drops non-video packets that end
  // before the segment start.
  bool accurate;
  // Sequence number of the last seek event handled. A copy of the same seek arriving through
  // another source pad is then answered without acting again.
  guint32 last_seek;
  gint64 start_ns; // the container's start time, taken off every timestamp
  // Set to 1 when going from PAUSED to READY and reset in open_input. interrupt_cb reads it so
  // that blocking libavformat calls give up.
  volatile gint stopping;
};

struct DemuxClass {
  TavElementClass parent_class;
  // When it holds one name, open_input forces that input format; with several names, libavformat
  // probes.
  const gchar *formats; // libavformat names this class opens, "," between them
};

// Collected per demuxer name by demuxers_register and passed as class_data to subclass_init.
// klass->formats points into its string, and the struct is not deleted after registration.
struct DemuxerInfo {
  const gchar *name;
  std::string formats;
  TavCaps *caps;
};

GType demux_get_type ();
G_DEFINE_TYPE (Demux, demux, TAV_TYPE_ELEMENT)

TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src_%u", TAV_PAD_SRC, TAV_PAD_SOMETIMES, TAV_STATIC_CAPS_ANY);

// Nanosecond time base for av_rescale_q. For example, 1500000 in AV_TIME_BASE_Q microseconds
// becomes 1500000000 ns.
const AVRational NS = { 1, 1000000000 };

// Key for the caps kept as qdata on each source pad and read back by demuxer_pad_caps; the quark
// is created on first use only.
GQuark stream_caps_quark ()
{
  static GQuark q = g_quark_from_static_string ("tav-media-stream-caps");
  return q;
}

// Frees the format context first and then the custom I/O context. Because AVFMT_FLAG_CUSTOM_IO is
// set, avformat_close_input leaves the I/O context alone. The buffer is taken from io->buffer, the
// one the context now holds. Both pointers end up NULL, so a second call does nothing, and
// read-ahead packets are dropped too.
void close_input (Demux *self)
{
  if (self->fmt)
    avformat_close_input (&self->fmt);
  if (self->io) {
    av_freep (&self->io->buffer);
    avio_context_free (&self->io);
  }
  for (AVPacket *p : *self->pending)
    av_packet_free (&p);
  self->pending->clear ();
}

// Deactivates and removes each source pad, then empties the stream table so the loop and seeks
// find no stream.
void remove_pads (Demux *self)
{
  for (Stream &s : *self->streams)
    if (s.pad) {
      tav_pad_set_active (s.pad, FALSE);
      tav_element_remove_pad (TAV_ELEMENT (self), s.pad);
    }
  self->streams->clear ();
}

void demux_finalize (GObject *object)
{
  Demux *self = (Demux *) object;
  // Runs before the containers are deleted, because close_input walks pending.
  close_input (self);
  delete self->pending;
  delete self->streams;
  delete self->stream_lock;
  G_OBJECT_CLASS (demux_parent_class)->finalize (object);
}

// AVIO read callback that pulls up to size bytes at offset from upstream. EOS becomes AVERROR_EOF,
// FLUSHING becomes AVERROR_EXIT (which the loop and open_input treat as stopping rather than
// failure), and any other failure becomes EIO.
int read_cb (void *opaque, uint8_t *data, int size)
{
  Demux *self = (Demux *) opaque;
  TavBuffer *buf = NULL;
  TavFlowReturn ret = tav_pad_pull_range (self->sinkpad, self->offset, (guint) size, &buf);
  if (ret == TAV_FLOW_EOS)
    return AVERROR_EOF;
  if (ret == TAV_FLOW_FLUSHING)
    return AVERROR_EXIT;
  if (ret != TAV_FLOW_OK)
    return AVERROR (EIO);
  gsize n = tav_buffer_extract (buf, 0, data, (gsize) size);
  tav_buffer_unref (buf);
  // A short buffer advances the offset only by the bytes copied; zero bytes are reported as end of
  // file.
  self->offset += n;
  return n ? (int) n : AVERROR_EOF;
}

// AVIO seek callback. It only moves offset; the next read_cb pulls from there. Example: with size
// 1000, SEEK_END with offset -200 gives 800. A negative target, or SEEK_END with an unknown size,
// returns -1.
int64_t seek_cb (void *opaque, int64_t offset, int whence)
{
  Demux *self = (Demux *) opaque;
  whence &= ~AVSEEK_FORCE;
  // Answers a size request with the upstream length, or -1 when it is unknown.
  if (whence == AVSEEK_SIZE)
    return self->size;
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = (int64_t) self->offset + offset; break;
    case SEEK_END:
      if (self->size < 0)
        return -1;
      target = self->size + offset;
      break;
    default: return -1;
  }
  if (target < 0)
    return -1;
  self->offset = (guint64) target;
  return target;
}

// A nonzero return makes libavformat abort its blocking operation with AVERROR_EXIT.
int interrupt_cb (void *opaque)
{
  return g_atomic_int_get (&((Demux *) opaque)->stopping);
}

// An id that stays the same for the same stream of the same URI.
gchar *stream_id (Demux *self, int index)
{
  // Falls back to the element name when upstream gives no URI. Only the first 16 hex digits of the
  // SHA-256 are kept, followed by a three-digit index; stream 7 ends in "/007".
  TavQuery *q = tav_query_new_uri ();
  gchar *uri = NULL;
  if (tav_pad_peer_query (self->sinkpad, q))
    tav_query_parse_uri (q, &uri);
  tav_query_unref (q);
  gchar *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, uri ? uri : TAV_OBJECT_NAME (self), -1);
  gchar *id = g_strdup_printf ("%.16s/%03d", hash, index);
  g_free (hash);
  g_free (uri);
  return id;
}

// Declared early because src_event calls it.
gboolean handle_seek (Demux *self, TavEvent *event);

// The container's caps stay on the sink pad, for whoever asks what it reads.
gboolean sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  // Returning TRUE accepts the caps without handing them to the default handler.
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS) {
    tav_event_unref (event);
    return TRUE;
  }
  return tav_pad_event_default (pad, parent, event);
}

// Seeks go to handle_seek; the event is released in every branch, so the caller keeps no
// reference.
gboolean src_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  Demux *self = (Demux *) parent;
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_SEEK: {
      gboolean ok = handle_seek (self, event);
      tav_event_unref (event);
      return ok;
    }
    default:
      // Nothing upstream of the demuxer takes events in pull mode.
      tav_event_unref (event);
      (void) pad;
      return FALSE;
  }
}

gboolean src_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  Demux *self = (Demux *) parent;
  switch (TAV_QUERY_TYPE (query)) {
    case TAV_QUERY_DURATION: {
      TavFormat format;
      tav_query_parse_duration (query, &format, NULL);
      // libavformat gives the duration in microseconds; an unknown duration or any non-time format
      // gets no answer.
      if (format != TAV_FORMAT_TIME || !self->fmt || self->fmt->duration == AV_NOPTS_VALUE)
        return FALSE;
      tav_query_set_duration (query, format, av_rescale_q (self->fmt->duration, AV_TIME_BASE_Q, NS));
      return TRUE;
    }
    case TAV_QUERY_SEEKING: {
      TavFormat format;
      tav_query_parse_seeking (query, &format, NULL, NULL, NULL);
      // Seekable needs a time format, an open context, I/O marked seekable (known upstream size,
      // see open_input) and a known duration. The query is still answered when not seekable, with
      // -1 as the end.
      bool seekable = format == TAV_FORMAT_TIME && self->fmt && self->fmt->pb
          && (self->fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) && self->fmt->duration != AV_NOPTS_VALUE;
      tav_query_set_seeking (query, format, seekable, 0,
          seekable ? av_rescale_q (self->fmt->duration, AV_TIME_BASE_Q, NS) : -1);
      return TRUE;
    }
    case TAV_QUERY_CAPS: {
      // Current caps exist once the caps event has gone out; before that, the caps stored on the
      // pad at creation answer.
      TavCaps *caps = tav_pad_get_current_caps (pad);
      if (!caps)
        caps = media::demuxer_pad_caps (pad);
      if (!caps)
        return tav_pad_query_default (pad, parent, query);
      media::answer_caps_query (query, caps);
      return TRUE;
    }
    default:
      return tav_pad_query_default (pad, parent, query);
  }
}

// Builds a taglist for one stream. Any type other than video or audio gets the subtitle codec tag,
// "und" and empty languages are skipped, and a bitrate is set only if it fits a guint.
TavStructure *stream_tags (const AVStream *st, const gchar *container)
{
  TavStructure *tags = tav_structure_new_empty ("taglist");
  const AVCodecParameters *par = st->codecpar;
  const gchar *codec = media::codec_long_name (par->codec_id);
  const gchar *kind_tag = par->codec_type == AVMEDIA_TYPE_VIDEO ? TAV_TAG_VIDEO_CODEC
      : par->codec_type == AVMEDIA_TYPE_AUDIO ? TAV_TAG_AUDIO_CODEC : TAV_TAG_SUBTITLE_CODEC;
  tav_structure_set (tags, TAV_TAG_CODEC, G_TYPE_STRING, codec, kind_tag, G_TYPE_STRING, codec, NULL);
  if (container)
    tav_structure_set (tags, TAV_TAG_CONTAINER_FORMAT, G_TYPE_STRING, container, NULL);
  const AVDictionaryEntry *lang = av_dict_get (st->metadata, "language", NULL, 0);
  if (lang && lang->value[0] && g_strcmp0 (lang->value, "und") != 0)
    tav_structure_set (tags, TAV_TAG_LANGUAGE_CODE, G_TYPE_STRING, lang->value, NULL);
  const AVDictionaryEntry *title = av_dict_get (st->metadata, "title", NULL, 0);
  if (title && title->value[0])
    tav_structure_set (tags, TAV_TAG_TITLE, G_TYPE_STRING, title->value, NULL);
  if (par->bit_rate > 0 && par->bit_rate <= G_MAXUINT)
    tav_structure_set (tags, TAV_TAG_BITRATE, G_TYPE_UINT, (guint) par->bit_rate, NULL);
  return tags;
}

const gchar *container_name (Demux *self)
{
  // libavformat names may list several formats separated by commas; only the first is looked up.
  // The result is the table's long name, or NULL when no row matches.
  gchar **names = g_strsplit (self->fmt->iformat->name, ",", 2);
  const gchar *result = NULL;
  for (const media::ContainerEntry *c = media::container_table; c->short_name; c++)
    if (g_strcmp0 (c->short_name, names[0]) == 0)
      result = c->long_name;
  g_strfreev (names);
  return result;
}

// Opens the container and adds a pad for every stream we can carry.
gboolean open_input (Demux *self)
{
  DemuxClass *klass = (DemuxClass *) G_OBJECT_GET_CLASS (self);
  // Asks upstream for its length in bytes; size stays -1 if the query fails.
  TavQuery *q = tav_query_new_duration (TAV_FORMAT_BYTES);
  self->size = -1;
  if (tav_pad_peer_query (self->sinkpad, q))
    tav_query_parse_duration (q, NULL, &self->size);
  tav_query_unref (q);
  self->offset = 0;
  g_atomic_int_set (&self->stopping, 0);

  // The 64 KiB buffer passes to the AVIO context; close_input frees it through io->buffer.
  const int io_size = 64 * 1024;
  auto *io_buffer = (unsigned char *) av_malloc (io_size);
  self->io = avio_alloc_context (io_buffer, io_size, 0, self, read_cb, NULL, seek_cb);
  self->io->seekable = self->size >= 0 ? AVIO_SEEKABLE_NORMAL : 0;
  self->fmt = avformat_alloc_context ();
  self->fmt->pb = self->io;
  // Keeps avformat_close_input from closing the I/O context, which close_input frees itself.
  self->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  self->fmt->interrupt_callback.callback = interrupt_cb;
  self->fmt->interrupt_callback.opaque = self;
  const AVInputFormat *format = NULL;
  // A single name forces that format; a list or NULL leaves it to probing.
  if (klass->formats && !strchr (klass->formats, ','))
    format = av_find_input_format (klass->formats);
  // On failure, avformat_open_input frees the context and sets fmt to NULL, so close_input then
  // only frees the I/O context.
  int ret = avformat_open_input (&self->fmt, NULL, format, NULL);
  if (ret >= 0)
    ret = avformat_find_stream_info (self->fmt, NULL);
  if (ret < 0) {
    // AVERROR_EXIT comes from stopping or flushing, so no error is posted for it.
    if (ret != AVERROR_EXIT)
      TAV_ELEMENT_ERROR (self, STREAM, DEMUX, ("Could not read the container: the stream is not valid."),
          ("%s", media::av_error_text (ret).c_str ()));
    close_input (self);
    return FALSE;
  }
  // Example: a start_time of 1400000 µs gives start_ns 1400000000, so a packet at 1.4 s is sent as
  // 0.
  self->start_ns = self->fmt->start_time != AV_NOPTS_VALUE ? av_rescale_q (self->fmt->start_time, AV_TIME_BASE_Q, NS) : 0;
  tav_segment_init (&self->segment, TAV_FORMAT_TIME);
  if (self->fmt->duration != AV_NOPTS_VALUE)
    self->segment.duration = (guint64) av_rescale_q (self->fmt->duration, AV_TIME_BASE_Q, NS);
  self->segment_pending = false;

  const gchar *container = container_name (self);
  // Counts per kind for pad names: two video streams and one audio stream give video_0, video_1
  // and audio_0.
  guint counts[3] = { 0, 0, 0 };
  // Sized to all streams so that a packet's stream_index indexes it directly; streams that are
  // skipped keep a NULL pad.
  self->streams->assign (self->fmt->nb_streams, Stream ());
  bool any = false;
  for (unsigned i = 0; i < self->fmt->nb_streams; i++) {
    AVStream *st = self->fmt->streams[i];
    AVRational rate = av_guess_frame_rate (self->fmt, st, NULL);
    TavCaps *caps = media::caps_from_codecpar (st->codecpar, rate);
    if (!caps) {
      // libavformat then drops the stream's packets. Only video and audio streams warn; other
      // kinds are skipped silently.
      st->discard = AVDISCARD_ALL;
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO || st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        TAV_ELEMENT_WARNING (self, STREAM, CODEC_NOT_FOUND, ("Stream %u has a codec we cannot carry (%s).", i,
            avcodec_get_name (st->codecpar->codec_id)), (NULL));
      continue;
    }
    int kind = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 2;
    const gchar *prefix = kind == 0 ? "video" : kind == 1 ? "audio" : "subtitle";
    gchar *name = g_strdup_printf ("%s_%u", prefix, counts[kind]++);
    TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), "src_%u");
    TavPad *pad = tav_pad_new_from_template (templ, name);
    g_free (name);
    tav_pad_set_event_function (pad, src_event);
    tav_pad_set_query_function (pad, src_query);
    // The AVStream stays valid only while fmt is open; has_video and demuxer_pad_codecpar read it.
    tav_pad_set_element_private (pad, st);
    // The pad holds its own reference to the caps, released when the qdata is destroyed with the
    // pad.
    g_object_set_qdata_full (G_OBJECT (pad), stream_caps_quark (), tav_caps_ref (caps), (GDestroyNotify) tav_caps_unref);
    tav_pad_set_active (pad, TRUE);
    (*self->streams)[i].pad = pad;
    // Added before its first events, so that whoever links it (and watches it) sees them all.
    tav_element_add_pad (TAV_ELEMENT (self), pad);
    gchar *id = stream_id (self, (int) i);
    // Stream-start, caps, segment and tags go out in that order, before any buffer.
    tav_pad_push_event (pad, tav_event_new_stream_start (id));
    g_free (id);
    tav_pad_push_event (pad, tav_event_new_caps (caps));
    tav_caps_unref (caps);
    tav_pad_push_event (pad, tav_event_new_segment (&self->segment));
    tav_pad_push_event (pad, tav_event_new_tag (stream_tags (st, container)));
    any = true;
  }
  // Signalled even when no pad was added, before the empty case is turned into an error.
  tav_element_no_more_pads (TAV_ELEMENT (self));
  if (!any) {
    TAV_ELEMENT_ERROR (self, STREAM, DEMUX, ("The container holds no stream that can be played."), (NULL));
    return FALSE;
  }
  return TRUE;
}

// Sends end-of-stream once on each live pad not yet ended, so calling it again sends nothing
// twice.
void push_eos_all (Demux *self)
{
  for (Stream &s : *self->streams)
    if (s.pad && !s.eos) {
      s.eos = true;
      tav_pad_push_event (s.pad, tav_event_new_eos ());
    }
}

// Every stream has ended or has nobody to take it.
bool all_done (Demux *self)
{
  // A pad whose last push was not-linked counts as done, so an unlinked stream does not keep the
  // loop alive.
  for (Stream &s : *self->streams)
    if (s.pad && !s.eos && s.last_flow != TAV_FLOW_NOT_LINKED)
      return false;
  return true;
}

// True only when no live pad has ended and every live pad's last push was not-linked. With one pad
// NOT_LINKED and another OK, the result is false.
bool none_linked (Demux *self)
{
  for (Stream &s : *self->streams)
    if (s.pad && (s.eos || s.last_flow != TAV_FLOW_NOT_LINKED))
      return false;
  return true;
}

// Task function of the sink pad. Each iteration holds stream_lock and sends at most one packet,
// taking read-ahead packets from a seek before reading new ones.
void loop (gpointer data)
{
  Demux *self = (Demux *) data;
  std::lock_guard<std::mutex> g (*self->stream_lock);
  // fmt is NULL after close_input; the task pauses instead of reading.
  if (!self->fmt) {
    tav_pad_pause_task (self->sinkpad);
    return;
  }
  if (self->segment_pending) {
    self->segment_pending = false;
    for (Stream &s : *self->streams)
      if (s.pad)
        tav_pad_push_event (s.pad, tav_event_new_segment (&self->segment));
  }
  AVPacket *pkt = NULL;
  int ret = 0;
  if (!self->pending->empty ()) {
    pkt = self->pending->front ();
    self->pending->pop_front ();
  } else {
    pkt = av_packet_alloc ();
    ret = av_read_frame (self->fmt, pkt);
  }
  if (ret < 0) {
    av_packet_free (&pkt);
    // Stopping or flushing pauses without end-of-stream, because a seek or shutdown follows.
    if (ret == AVERROR_EXIT || g_atomic_int_get (&self->stopping)) {
      tav_pad_pause_task (self->sinkpad);
      return;
    }
    // Any other error that is not at end of file warns; every outcome here ends all streams.
    if (ret != AVERROR_EOF && !avio_feof (self->fmt->pb))
      TAV_ELEMENT_WARNING (self, STREAM, DEMUX, ("The container ends in an unreadable part."),
          ("%s", media::av_error_text (ret).c_str ()));
    push_eos_all (self);
    tav_pad_pause_task (self->sinkpad);
    return;
  }
  // Guards the index; packets for skipped or finished streams are dropped, and the next iteration
  // goes on.
  Stream *s = pkt->stream_index < (int) self->streams->size () ? &(*self->streams)[pkt->stream_index] : NULL;
  if (!s || !s->pad || s->eos) {
    av_packet_free (&pkt);
    return;
  }
  AVStream *st = self->fmt->streams[pkt->stream_index];
  TavClockTime pts = media::to_clock_time (pkt->pts, st->time_base, self->start_ns);
  TavClockTime dts = media::to_clock_time (pkt->dts, st->time_base, self->start_ns);
  // A zero or negative packet duration leaves the buffer duration unset.
  TavClockTime duration = pkt->duration > 0 ? (TavClockTime) av_rescale_q (pkt->duration, st->time_base, NS) : TAV_CLOCK_TIME_NONE;
  // pts is used if valid, otherwise dts, for the stop check.
  TavClockTime when = TAV_CLOCK_TIME_IS_VALID (pts) ? pts : dts;
  // Past the end of the segment: this stream is done.
  if (TAV_CLOCK_TIME_IS_VALID (self->segment.stop) && TAV_CLOCK_TIME_IS_VALID (when) && when >= self->segment.stop) {
    av_packet_free (&pkt);
    s->eos = true;
    tav_pad_push_event (s->pad, tav_event_new_eos ());
    if (all_done (self)) {
      push_eos_all (self);
      tav_pad_pause_task (self->sinkpad);
    }
    return;
  }
  // Without an accurate seek, what lies wholly before the key frame we landed on is not sent.
  if (!self->accurate && TAV_CLOCK_TIME_IS_VALID (pts) && self->segment.start > 0
      && pts + (TAV_CLOCK_TIME_IS_VALID (duration) ? duration : 0) <= self->segment.start
      && st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    av_packet_free (&pkt);
    return;
  }
  // The buffer wraps the packet data without copying and frees the packet when the buffer is
  // released.
  TavBuffer *buf = tav_buffer_new_wrapped_full (pkt->data, (gsize) pkt->size, pkt,
      [] (gpointer p) { av_packet_free ((AVPacket **) &p); });
  buf->pts = pts;
  buf->dts = dts;
  buf->duration = duration;
  // The packet's byte position in the container, or none if it is negative.
  buf->offset = pkt->pos >= 0 ? (guint64) pkt->pos : TAV_BUFFER_OFFSET_NONE;
  if (!(pkt->flags & AV_PKT_FLAG_KEY))
    TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DELTA_UNIT);
  if (pkt->flags & AV_PKT_FLAG_DISCARD)
    TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DECODE_ONLY);
  if (pkt->flags & AV_PKT_FLAG_CORRUPT)
    TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_CORRUPTED);
  if (s->discont) {
    TAV_BUFFER_FLAG_SET (buf, TAV_BUFFER_FLAG_DISCONT);
    s->discont = false;
  }
  TavFlowReturn flow = tav_pad_push (s->pad, buf);
  s->last_flow = flow;
  // A not-linked pad is tolerated until every live pad is not-linked; then the error ends all
  // streams.
  if (flow == TAV_FLOW_OK || flow == TAV_FLOW_NOT_LINKED) {
    if (flow == TAV_FLOW_NOT_LINKED && none_linked (self)) {
      TAV_ELEMENT_ERROR (self, STREAM, FAILED, ("Internal data stream error."), ("no stream is linked"));
      push_eos_all (self);
      tav_pad_pause_task (self->sinkpad);
    }
    return;
  }
  // Flushing means a seek or shutdown is in progress; pause without end-of-stream.
  if (flow == TAV_FLOW_FLUSHING) {
    tav_pad_pause_task (self->sinkpad);
    return;
  }
  // Downstream ended this stream only; the task stops once all_done holds.
  if (flow == TAV_FLOW_EOS) {
    s->eos = true;
    if (all_done (self)) {
      push_eos_all (self);
      tav_pad_pause_task (self->sinkpad);
    }
    return;
  }
  // Any other flow result ends all streams with an error.
  TAV_ELEMENT_ERROR (self, STREAM, FAILED, ("Internal data stream error."),
      ("streaming stopped, reason %s", tav_flow_get_name (flow)));
  push_eos_all (self);
  tav_pad_pause_task (self->sinkpad);
}

// Takes ownership of event: each pad gets its own reference, then the caller's reference is
// dropped.
void for_each_pad (Demux *self, TavEvent *event)
{
  for (Stream &s : *self->streams)
    if (s.pad)
      tav_pad_push_event (s.pad, tav_event_ref (event));
  tav_event_unref (event);
}

bool has_video (Demux *self)
{
  // Reads the AVStream stored on the pad to find its media type.
  for (Stream &s : *self->streams)
    if (s.pad && ((AVStream *) tav_pad_get_element_private (s.pad))->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      return true;
  return false;
}

gboolean handle_seek (Demux *self, TavEvent *event)
{
  gdouble rate;
  TavFormat format;
  TavSeekFlags flags;
  TavSeekType start_type, stop_type;
  gint64 start, stop;
  tav_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  // Only time-format seeks with a positive rate are handled.
  if (format != TAV_FORMAT_TIME || rate <= 0.0)
    return FALSE;
  TAV_OBJECT_LOCK (self);
  // One seek reaches us once per stream: the first one acts.
  bool repeated = TAV_EVENT_SEQNUM (event) == self->last_seek;
  // Checked and updated under the object lock because copies of one seek can arrive on several
  // pads at once.
  self->last_seek = TAV_EVENT_SEQNUM (event);
  bool ready = self->fmt && self->fmt->pb && (self->fmt->pb->seekable & AVIO_SEEKABLE_NORMAL);
  TAV_OBJECT_UNLOCK (self);
  if (repeated)
    return TRUE;
  if (!ready)
    return FALSE;

  // flush-start first, so a loop blocked pushing downstream returns with FLUSHING. Only then can
  // pausing the task and taking stream_lock finish, after the running iteration ends.
  for_each_pad (self, tav_event_new_flush_start ());
  tav_pad_pause_task (self->sinkpad);
  std::lock_guard<std::mutex> g (*self->stream_lock);
  // The input may have been closed while waiting for the lock.
  if (!self->fmt)
    return FALSE;
  TavSegment segment = self->segment;
  segment.rate = rate;
  // Other seek types keep the current start and stop; a negative start is clamped to 0.
  if (start_type == TAV_SEEK_TYPE_SET)
    segment.start = (guint64) MAX (start, (gint64) 0);
  if (stop_type == TAV_SEEK_TYPE_SET)
    segment.stop = stop >= 0 ? (guint64) stop : TAV_CLOCK_TIME_NONE;
  // Adds the container start back. Example: start 10 s with start_ns 1.4 s gives 11400000 µs.
  int64_t target = av_rescale_q ((int64_t) segment.start + self->start_ns, NS, AV_TIME_BASE_Q);
  // First asks for a position at or before the target; if that fails, any position after the
  // earliest is allowed.
  int ret = avformat_seek_file (self->fmt, -1, INT64_MIN, target, target, 0);
  if (ret < 0)
    ret = avformat_seek_file (self->fmt, -1, INT64_MIN, target, INT64_MAX, 0);
  // Read-ahead from before the seek no longer matches the new position.
  for (AVPacket *p : *self->pending)
    av_packet_free (&p);
  self->pending->clear ();
  self->accurate = flags & TAV_SEEK_FLAG_ACCURATE;
  if (ret >= 0 && !self->accurate) {
    // Start the segment at the video key frame we landed on (or the first
    // packet without video), so that nothing shown precedes it; what is read
    // ahead to find it is sent first.
    for (int n = 0; n < 500; n++) {
      // Reads ahead, for at most 500 packets, until the first video packet; with no video, the
      // first packet is used. If its pts is earlier than the requested start, it becomes the
      // segment start. Example: a seek to 10 s landing on a key frame at 8.5 s starts the segment
      // at 8.5 s.
      AVPacket *pkt = av_packet_alloc ();
      if (av_read_frame (self->fmt, pkt) < 0) {
        av_packet_free (&pkt);
        break;
      }
      self->pending->push_back (pkt);
      AVStream *st = self->fmt->streams[pkt->stream_index];
      bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      if (!video && n > 0 && !has_video (self))
        break;
      if (!video && has_video (self))
        continue;
      TavClockTime pts = media::to_clock_time (pkt->pts, st->time_base, self->start_ns);
      if (TAV_CLOCK_TIME_IS_VALID (pts) && pts < segment.start)
        segment.start = pts;
      break;
    }
  }
  // Stream time and position begin at the segment start.
  segment.time = segment.start;
  segment.position = segment.start;
  // Running time goes on from where the pipeline is, so that sinks keep in sync.
  TavClockTime now = tav_element_get_current_running_time (TAV_ELEMENT (self));
  TAV_OBJECT_LOCK (self);
  bool playing = TAV_ELEMENT (self)->current_state == TAV_STATE_PLAYING;
  TAV_OBJECT_UNLOCK (self);
  // Outside PLAYING, or without a valid running time, the base is 0.
  segment.base = playing && TAV_CLOCK_TIME_IS_VALID (now) ? now : 0;
  for_each_pad (self, tav_event_new_flush_stop (TRUE));
  // Reset so that the loop sends to every stream again and marks each stream's first buffer as
  // discontinuous.
  for (Stream &s : *self->streams) {
    s.eos = false;
    s.discont = true;
    s.last_flow = TAV_FLOW_OK;
  }
  // On failure the old segment stays, but it is still re-sent and the task restarted, and FALSE is
  // returned after the warning.
  if (ret >= 0)
    self->segment = segment;
  self->segment_pending = true;
  tav_pad_start_task (self->sinkpad, loop, self, NULL);
  if (ret < 0)
    TAV_ELEMENT_WARNING (self, RESOURCE, SEEK, ("Could not seek in the stream."), ("%s", media::av_error_text (ret).c_str ()));
  return ret >= 0;
}

TavStateChangeReturn demux_change_state (TavElement *element, TavStateChange transition)
{
  Demux *self = (Demux *) element;
  // Raised before the parent's change, so blocking libavformat calls in the task see the interrupt
  // and return.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    g_atomic_int_set (&self->stopping, 1);
    for (Stream &s : *self->streams)
      if (s.pad)
        tav_pad_set_active (s.pad, FALSE);
  }
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (demux_parent_class)->change_state (element, transition);
  if (ret == TAV_STATE_CHANGE_FAILURE)
    return ret;
  switch (transition) {
    case TAV_STATE_CHANGE_READY_TO_PAUSED:
      // read_cb pulls byte ranges, so upstream must support pull mode.
      if (!tav_pad_check_pull_range (self->sinkpad)) {
        TAV_ELEMENT_ERROR (self, CORE, PAD, ("The demuxer needs an upstream element it can read from."), (NULL));
        return TAV_STATE_CHANGE_FAILURE;
      }
      // Caps detected from the data go to the sink pad, where sink_event keeps them.
      if (TavCaps *caps = media::detect_from_pad (self->sinkpad)) {
        tav_pad_send_event (self->sinkpad, tav_event_new_caps (caps));
        tav_caps_unref (caps);
      }
      if (!open_input (self))
        return TAV_STATE_CHANGE_FAILURE;
      // Started after open_input has added every pad and sent its first events.
      tav_pad_start_task (self->sinkpad, loop, self, NULL);
      break;
    case TAV_STATE_CHANGE_PAUSED_TO_READY: {
      // The task is stopped before taking stream_lock; closing and removing pads under the lock
      // keeps them away from a seek.
      tav_pad_stop_task (self->sinkpad);
      std::lock_guard<std::mutex> g (*self->stream_lock);
      close_input (self);
      remove_pads (self);
      break;
    }
    default:
      break;
  }
  return ret;
}

void demux_class_init (DemuxClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = demux_finalize;
  TAV_ELEMENT_CLASS (klass)->change_state = demux_change_state;
}

void demux_init (Demux *self)
{
  self->stream_lock = new std::mutex ();
  self->streams = new std::vector<Stream> ();
  self->pending = new std::deque<AVPacket *> ();
  // Gives segment a time format before any input is opened.
  tav_segment_init (&self->segment, TAV_FORMAT_TIME);
}

void subclass_instance_init (GTypeInstance *instance, gpointer g_class)
{
  Demux *self = (Demux *) instance;
  // Each subtype has its own sink template, made in subclass_init from its caps.
  TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_CLASS (g_class), "sink");
  self->sinkpad = tav_pad_new_from_template (templ, "sink");
  tav_pad_set_event_function (self->sinkpad, sink_event);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
}

void subclass_init (gpointer g_class, gpointer class_data)
{
  auto *info = (DemuxerInfo *) class_data;
  auto *klass = (DemuxClass *) g_class;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (g_class);
  // Points into info's string, which stays allocated after registration.
  klass->formats = info->formats.c_str ();
  tav_element_class_add_pad_template (element_class,
      tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, info->caps));
  tav_element_class_add_static_pad_template (element_class, &src_template);
  gchar *longname = g_strdup_printf ("%s demuxer", info->name);
  tav_element_class_set_metadata (element_class, longname, "Codec/Demuxer",
      "Splits a container into its elementary streams", "Tavaro");
  g_free (longname);
}

} // namespace

namespace media {

// Groups container table rows by demuxer name into one subtype each, with merged sink caps and a
// comma-joined list of format names. The "webm" name is left out of the list.
gboolean demuxers_register (TavPlugin *plugin)
{
  std::vector<DemuxerInfo *> infos;
  for (const ContainerEntry *c = container_table; c->short_name; c++) {
    DemuxerInfo *info = NULL;
    for (DemuxerInfo *i : infos)
      if (g_strcmp0 (i->name, c->demuxer) == 0)
        info = i;
    if (!info) {
      info = new DemuxerInfo { c->demuxer, "", tav_caps_new_empty () };
      infos.push_back (info);
    }
    // WebM opens as Matroska.
    if (g_strcmp0 (c->short_name, "webm") != 0)
      info->formats += std::string (info->formats.empty () ? "" : ",") + c->short_name;
    // Each row's caps are merged into the group's sink caps.
    info->caps = tav_caps_merge (info->caps, tav_caps_from_string (c->caps));
  }
  for (DemuxerInfo *info : infos) {
    gchar *type_name = g_strdup_printf ("TavMediaDemux_%s", info->name);
    GType type = register_subtype (demux_get_type (), type_name, subclass_init, info, subclass_instance_init);
    g_free (type_name);
    // Stops at the first failed registration; types registered before it stay registered.
    if (!tav_element_register (plugin, info->name, TAV_RANK_PRIMARY, type))
      return FALSE;
  }
  return TRUE;
}

// Returns a new reference that the caller must unref, or NULL for pads without stored caps.
TavCaps *demuxer_pad_caps (TavPad *pad)
{
  auto *caps = (TavCaps *) g_object_get_qdata (G_OBJECT (pad), stream_caps_quark ());
  return caps ? tav_caps_ref (caps) : NULL;
}

// The parameters stay valid only while the demuxer's input is open.
const AVCodecParameters *demuxer_pad_codecpar (TavPad *pad)
{
  auto *st = (AVStream *) tav_pad_get_element_private (pad);
  return st ? st->codecpar : NULL;
}

} // namespace media
