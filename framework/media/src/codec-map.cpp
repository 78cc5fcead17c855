// Caps of codecs, containers and raw formats.
#include "codec-map.h"
#include "codec-table.h"

#include <cstring>

namespace media {

// Each row gives a codec id, its caps string, a long name, and the parser and decoder factory
// names, where a NULL means there is none. The row with NULL caps ends the table, and every lookup
// stops there. Order matters in codecpar_from_caps, which takes the first row that intersects.
// "audio/mpeg, mpegversion=(int)1" without a layer matches MP3 before MP2, and text/x-raw utf8
// always maps to SUBRIP.
const CodecEntry codec_table[] = {
  { AV_CODEC_ID_H264, "video/x-h264", "H.264 / AVC", "h264parse", "avdec_h264" },
  { AV_CODEC_ID_HEVC, "video/x-h265", "H.265 / HEVC", "h265parse", "avdec_h265" },
  { AV_CODEC_ID_VP8, "video/x-vp8", "VP8", "vp8parse", "avdec_vp8" },
  { AV_CODEC_ID_VP9, "video/x-vp9", "VP9", "vp9parse", "avdec_vp9" },
  { AV_CODEC_ID_AV1, "video/x-av1", "AV1", "av1parse", "avdec_av1" },
  { AV_CODEC_ID_THEORA, "video/x-theora", "Theora", "theoraparse", "avdec_theora" },
  { AV_CODEC_ID_MPEG4, "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false", "MPEG-4 video",
    "mpeg4videoparse", "avdec_mpeg4" },
  { AV_CODEC_ID_MPEG2VIDEO, "video/mpeg, mpegversion=(int)2, systemstream=(boolean)false", "MPEG-2 video",
    "mpegvideoparse", "avdec_mpeg2video" },
  { AV_CODEC_ID_MJPEG, "image/jpeg", "Motion JPEG", "jpegparse", "avdec_mjpeg" },
  { AV_CODEC_ID_VORBIS, "audio/x-vorbis", "Vorbis", "vorbisparse", "avdec_vorbis" },
  { AV_CODEC_ID_OPUS, "audio/x-opus", "Opus", "opusparse", "avdec_opus" },
  { AV_CODEC_ID_AAC, "audio/mpeg, mpegversion=(int)4", "MPEG-4 AAC", "aacparse", "avdec_aac" },
  { AV_CODEC_ID_MP3, "audio/mpeg, mpegversion=(int)1, layer=(int)3", "MPEG-1 Layer 3 (MP3)", "mpegaudioparse",
    "avdec_mp3" },
  { AV_CODEC_ID_MP2, "audio/mpeg, mpegversion=(int)1, layer=(int)2", "MPEG-1 Layer 2 (MP2)", "mpegaudioparse",
    "avdec_mp2" },
  { AV_CODEC_ID_FLAC, "audio/x-flac", "Free Lossless Audio Codec (FLAC)", "flacparse", "avdec_flac" },
  { AV_CODEC_ID_AC3, "audio/x-ac3", "AC-3 (ATSC A/52A)", "ac3parse", "avdec_ac3" },
  { AV_CODEC_ID_PCM_ALAW, "audio/x-alaw", "A-law audio", NULL, "avdec_alaw" },
  { AV_CODEC_ID_PCM_MULAW, "audio/x-mulaw", "Mu-law audio", NULL, "avdec_mulaw" },
  { AV_CODEC_ID_SUBRIP, "text/x-raw, format=(string)utf8", "SubRip subtitle", NULL, NULL },
  { AV_CODEC_ID_SRT, "text/x-raw, format=(string)utf8", "SubRip subtitle", NULL, NULL },
  { AV_CODEC_ID_WEBVTT, "text/x-raw, format=(string)utf8", "WebVTT subtitle", NULL, NULL },
  { AV_CODEC_ID_TEXT, "text/x-raw, format=(string)utf8", "Plain text subtitle", NULL, NULL },
  { AV_CODEC_ID_MOV_TEXT, "text/x-raw, format=(string)utf8", "3GPP timed text", NULL, NULL },
  { AV_CODEC_ID_NONE, NULL, NULL, NULL, NULL },
};

// A linear scan up to the end row. Ids not listed, including AV_CODEC_ID_NONE, give NULL.
const CodecEntry *codec_entry (enum AVCodecID id)
{
  for (const CodecEntry *e = codec_table; e->caps; e++)
    if (e->id == id)
      return e;
  return NULL;
}

// Each row gives libavformat's short name, the caps, the demuxer factory and a display name. A
// NULL short name ends the table.
const ContainerEntry container_table[] = {
  { "ogg", "application/ogg", "oggdemux", "Ogg" },
  { "matroska", "video/x-matroska", "matroskademux", "Matroska" },
  { "webm", "video/webm", "matroskademux", "WebM" },
  { "mov", "video/quicktime", "qtdemux", "Quicktime" },
  { "mpegts", "video/mpegts, systemstream=(boolean)true", "tsdemux", "MPEG-2 Transport Stream" },
  { "wav", "audio/x-wav", "wavparse", "WAV" },
  { "avi", "video/x-msvideo", "avidemux", "AVI" },
  { "flv", "video/x-flv", "flvdemux", "Flash" },
  { "srt", "application/x-subtitle", "subparse", "SubRip" },
  { "webvtt", "application/x-subtitle-vtt", "subparse", "WebVTT" },
  { NULL, NULL, NULL, NULL },
};

// Raw formats: caps name, FFmpeg format.
struct VideoFormat { const char *name; enum AVPixelFormat fmt; };
// Pairs of caps format name and FFmpeg pixel format. A format not listed has no raw caps here.
static const VideoFormat video_formats[] = {
  { "I420", AV_PIX_FMT_YUV420P }, { "Y42B", AV_PIX_FMT_YUV422P }, { "Y444", AV_PIX_FMT_YUV444P },
  { "NV12", AV_PIX_FMT_NV12 }, { "NV21", AV_PIX_FMT_NV21 }, { "YUY2", AV_PIX_FMT_YUYV422 },
  { "UYVY", AV_PIX_FMT_UYVY422 }, { "I420_10LE", AV_PIX_FMT_YUV420P10LE }, { "I422_10LE", AV_PIX_FMT_YUV422P10LE },
  { "Y444_10LE", AV_PIX_FMT_YUV444P10LE }, { "P010_10LE", AV_PIX_FMT_P010LE }, { "RGB", AV_PIX_FMT_RGB24 },
  { "BGR", AV_PIX_FMT_BGR24 }, { "RGBA", AV_PIX_FMT_RGBA }, { "BGRA", AV_PIX_FMT_BGRA },
  { "ARGB", AV_PIX_FMT_ARGB }, { "ABGR", AV_PIX_FMT_ABGR }, { "RGBx", AV_PIX_FMT_RGB0 },
  { "BGRx", AV_PIX_FMT_BGR0 }, { "GRAY8", AV_PIX_FMT_GRAY8 }, { "GRAY16_LE", AV_PIX_FMT_GRAY16LE },
  { "Y41B", AV_PIX_FMT_YUV411P }, { "A420", AV_PIX_FMT_YUVA420P }, { "GBR", AV_PIX_FMT_GBRP },
  { "GBRA", AV_PIX_FMT_GBRAP }, { "GBR_10LE", AV_PIX_FMT_GBRP10LE },
};

struct AudioFormat { const char *name; enum AVSampleFormat packed, planar; };
// Each caps name covers both the packed and the planar sample format. The caps layout field picks
// between them.
static const AudioFormat audio_formats[] = {
  { "U8", AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8P }, { "S16LE", AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P },
  { "S32LE", AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P }, { "F32LE", AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP },
  { "F64LE", AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBLP },
};

const gchar *video_format_name (enum AVPixelFormat format)
{
  // Returns NULL for a pixel format not in the table.
  for (const VideoFormat &f : video_formats)
    if (f.fmt == format)
      return f.name;
  return NULL;
}

enum AVPixelFormat video_format_from_name (const gchar *name)
{
  // A NULL name gives AV_PIX_FMT_NONE instead of being compared.
  for (const VideoFormat &f : video_formats)
    if (name && strcmp (f.name, name) == 0)
      return f.fmt;
  return AV_PIX_FMT_NONE;
}

const gchar *video_formats_list ()
{
  // Built once and never freed. A separator is written only once something follows "{ " (length
  // above 2), giving "{ I420, Y42B, … }".
  static gchar *list = [] {
    GString *s = g_string_new ("{ ");
    for (const VideoFormat &f : video_formats)
      g_string_append_printf (s, "%s%s", s->len > 2 ? ", " : "", f.name);
    g_string_append (s, " }");
    return g_string_free (s, FALSE);
  }();
  return list;
}

const gchar *audio_format_name (enum AVSampleFormat format)
{
  // A packed format and its planar form give the same name. The layout is set separately by
  // raw_audio_caps.
  for (const AudioFormat &f : audio_formats)
    if (f.packed == format || f.planar == format)
      return f.name;
  return NULL;
}

enum AVSampleFormat audio_format_from_name (const gchar *name, gboolean interleaved)
{
  for (const AudioFormat &f : audio_formats)
    if (name && strcmp (f.name, name) == 0)
      return interleaved ? f.packed : f.planar;
  return AV_SAMPLE_FMT_NONE;
}

const gchar *audio_formats_list ()
{
  // A fixed string naming the same five formats, in the same order, as audio_formats.
  return "{ U8, S16LE, S32LE, F32LE, F64LE }";
}

gchar *hex_encode (const guint8 *data, gsize size)
{
  // Two lowercase hex digits per byte, so {0x01, 0xab} gives "01ab" and a size of 0 gives "". Each
  // g_snprintf also writes a NUL, which the next byte's digits overwrite.
  gchar *text = (gchar *) g_malloc (size * 2 + 1);
  for (gsize i = 0; i < size; i++)
    g_snprintf (text + 2 * i, 3, "%02x", data[i]);
  text[size * 2] = '\0';
  return text;
}

// Rejects NULL, empty or odd-length text, text that would decode to more than 1 << 24 bytes, and
// any non-hex digit. Digits may be upper or lower case. The result carries
// AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data, as libavcodec expects of extradata, and
// is freed with av_free. *size is written only on success. For example, "01AB" gives {0x01, 0xab}
// with size 2.
guint8 *hex_decode_padded (const gchar *text, int *size)
{
  gsize len = text ? strlen (text) : 0;
  if (len == 0 || len % 2 || len / 2 > (1 << 24))
    return NULL;
  auto *data = (guint8 *) av_mallocz (len / 2 + AV_INPUT_BUFFER_PADDING_SIZE);
  for (gsize i = 0; i < len / 2; i++) {
    int hi = g_ascii_xdigit_value (text[2 * i]), lo = g_ascii_xdigit_value (text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      av_free (data);
      return NULL;
    }
    data[i] = (guint8) (hi << 4 | lo);
  }
  *size = (int) (len / 2);
  return data;
}

TavCaps *raw_video_caps (enum AVPixelFormat format, int width, int height, AVRational frame_rate, AVRational par)
{
  const gchar *name = video_format_name (format);
  // Returns NULL for unlisted formats and non-positive sizes. An unknown frame rate becomes 0/1,
  // and an unknown pixel aspect ratio becomes 1/1.
  if (!name || width <= 0 || height <= 0)
    return NULL;
  if (frame_rate.num <= 0 || frame_rate.den <= 0)
    frame_rate = AVRational { 0, 1 };
  if (par.num <= 0 || par.den <= 0)
    par = AVRational { 1, 1 };
  return tav_caps_new_simple ("video/x-raw", "format", G_TYPE_STRING, name, "width", G_TYPE_INT, width,
      "height", G_TYPE_INT, height, "framerate", TAV_TYPE_FRACTION, frame_rate.num, frame_rate.den,
      "pixel-aspect-ratio", TAV_TYPE_FRACTION, par.num, par.den, NULL);
}

TavCaps *raw_audio_caps (enum AVSampleFormat format, int rate, int channels)
{
  const gchar *name = audio_format_name (format);
  if (!name || rate <= 0 || channels <= 0)
    return NULL;
  // The layout follows the planar flag. For example, AV_SAMPLE_FMT_FLTP gives F32LE,
  // non-interleaved.
  return tav_caps_new_simple ("audio/x-raw", "format", G_TYPE_STRING, name, "layout", G_TYPE_STRING,
      av_sample_fmt_is_planar (format) ? "non-interleaved" : "interleaved", "rate", G_TYPE_INT, rate,
      "channels", G_TYPE_INT, channels, NULL);
}

// PCM that is already raw audio.
static enum AVSampleFormat raw_pcm_format (enum AVCodecID id)
{
  // Only these five little-endian PCM ids count as raw audio. Every other id goes through
  // codec_table.
  switch (id) {
    case AV_CODEC_ID_PCM_U8: return AV_SAMPLE_FMT_U8;
    case AV_CODEC_ID_PCM_S16LE: return AV_SAMPLE_FMT_S16;
    case AV_CODEC_ID_PCM_S32LE: return AV_SAMPLE_FMT_S32;
    case AV_CODEC_ID_PCM_F32LE: return AV_SAMPLE_FMT_FLT;
    case AV_CODEC_ID_PCM_F64LE: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

TavCaps *caps_from_codecpar (const AVCodecParameters *par, AVRational frame_rate)
{
  // Raw PCM skips the table and becomes audio/x-raw directly. It can still give NULL for a
  // non-positive rate or channel count.
  enum AVSampleFormat pcm = raw_pcm_format (par->codec_id);
  if (pcm != AV_SAMPLE_FMT_NONE)
    return raw_audio_caps (pcm, par->sample_rate, par->ch_layout.nb_channels);
  const CodecEntry *e = codec_entry (par->codec_id);
  if (!e)
    return NULL;
  // The table caps get only the fields whose values are known and positive, so missing values stay
  // unset instead of becoming zero.
  TavCaps *caps = tav_caps_from_string (e->caps);
  TavStructure *s = tav_caps_get_structure (caps, 0);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (par->width > 0 && par->height > 0)
      tav_structure_set (s, "width", G_TYPE_INT, par->width, "height", G_TYPE_INT, par->height, NULL);
    if (frame_rate.num > 0 && frame_rate.den > 0)
      tav_structure_set (s, "framerate", TAV_TYPE_FRACTION, frame_rate.num, frame_rate.den, NULL);
    if (par->sample_aspect_ratio.num > 0 && par->sample_aspect_ratio.den > 0)
      tav_structure_set (s, "pixel-aspect-ratio", TAV_TYPE_FRACTION, par->sample_aspect_ratio.num,
          par->sample_aspect_ratio.den, NULL);
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (par->sample_rate > 0)
      tav_structure_set (s, "rate", G_TYPE_INT, par->sample_rate, NULL);
    if (par->ch_layout.nb_channels > 0)
      tav_structure_set (s, "channels", G_TYPE_INT, par->ch_layout.nb_channels, NULL);
  }
  // For H.264 and H.265, a first extradata byte of 1 marks the configuration record. H.265 also
  // needs more than 22 bytes. AAC with extradata is raw, and without it ADTS.
  bool has_config = par->extradata && par->extradata_size > 0;
  // Length-prefixed H.264/H.265 comes with its configuration record; Annex B without.
  if (par->codec_id == AV_CODEC_ID_H264)
    tav_structure_set (s, "stream-format", G_TYPE_STRING, has_config && par->extradata[0] == 1 ? "avc" : "byte-stream",
        "alignment", G_TYPE_STRING, "au", NULL);
  else if (par->codec_id == AV_CODEC_ID_HEVC)
    tav_structure_set (s, "stream-format", G_TYPE_STRING,
        has_config && par->extradata_size > 22 && par->extradata[0] == 1 ? "hvc1" : "byte-stream",
        "alignment", G_TYPE_STRING, "au", NULL);
  else if (par->codec_id == AV_CODEC_ID_AAC)
    tav_structure_set (s, "stream-format", G_TYPE_STRING, has_config ? "raw" : "adts", NULL);
  // The extradata travels as a hex string, which codecpar_from_caps decodes back into padded
  // extradata.
  if (has_config) {
    gchar *hex = hex_encode (par->extradata, (gsize) par->extradata_size);
    tav_structure_set (s, "codec_data", G_TYPE_STRING, hex, NULL);
    g_free (hex);
  }
  return caps;
}

gboolean codecpar_from_caps (const TavCaps *caps, AVCodecParameters *par)
{
  if (!caps || tav_caps_get_size (caps) == 0)
    return FALSE;
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  const CodecEntry *found = NULL;
  // Intersects only the first caps structure against each table row, in table order, and keeps the
  // first match.
  for (const CodecEntry *e = codec_table; e->caps && !found; e++) {
    TavCaps *ec = tav_caps_from_string (e->caps);
    TavCaps *one = tav_caps_new_empty ();
    tav_caps_append_structure (one, tav_structure_copy (s));
    if (tav_caps_can_intersect (one, ec))
      found = e;
    tav_caps_unref (one);
    tav_caps_unref (ec);
  }
  if (!found)
    return FALSE;
  par->codec_id = found->id;
  // The media type comes from libavcodec for the matched id, not from the caps.
  par->codec_type = avcodec_get_type (found->id);
  tav_structure_get_int (s, "width", &par->width);
  tav_structure_get_int (s, "height", &par->height);
  tav_structure_get_int (s, "rate", &par->sample_rate);
  gint channels = 0;
  // A positive channel count gets libavutil's default layout for that count.
  if (tav_structure_get_int (s, "channels", &channels) && channels > 0)
    av_channel_layout_default (&par->ch_layout, channels);
  int size = 0;
  guint8 *data = hex_decode_padded (tav_structure_get_string (s, "codec_data"), &size);
  // Existing extradata is replaced only when codec_data decodes. A missing or malformed codec_data
  // leaves it as it was.
  if (data) {
    av_freep (&par->extradata);
    par->extradata = data;
    par->extradata_size = size;
  }
  return TRUE;
}

const gchar *codec_long_name (enum AVCodecID id)
{
  // The table's name comes first, then libavcodec's long name, then its short name, and "unknown"
  // when libavcodec has no descriptor.
  const CodecEntry *e = codec_entry (id);
  if (e)
    return e->long_name;
  const AVCodecDescriptor *d = avcodec_descriptor_get (id);
  return d ? (d->long_name ? d->long_name : d->name) : "unknown";
}

const gchar *media_kind (const AVCodecParameters *par)
{
  // Any type other than video, audio or subtitle is reported as "data".
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    default: return "data";
  }
}

TavCaps *caps_from_input_format (const AVInputFormat *format)
{
  if (!format)
    return NULL;
  // libavformat names can be comma-separated lists, such as "mov,mp4,m4a,3gp,3g2,mj2". Only the
  // first name is compared, so that one gives video/quicktime.
  gchar **names = g_strsplit (format->name, ",", -1);
  TavCaps *caps = NULL;
  for (const ContainerEntry *c = container_table; c->short_name && !caps; c++)
    if (strcmp (names[0], c->short_name) == 0)
      caps = tav_caps_from_string (c->caps);
  g_strfreev (names);
  return caps;
}

const ContainerEntry *container_entry_for_caps (const TavCaps *caps)
{
  if (!caps || tav_caps_get_size (caps) == 0)
    return NULL;
  const gchar *name = tav_structure_get_name (tav_caps_get_structure (caps, 0));
  // Matches on the structure name alone, so any video/mpegts caps matches the transport-stream row
  // whatever its fields. "application/x-subtitle" and "application/x-subtitle-vtt" stay distinct
  // names.
  for (const ContainerEntry *c = container_table; c->short_name; c++) {
    TavCaps *cc = tav_caps_from_string (c->caps);
    bool match = g_strcmp0 (tav_structure_get_name (tav_caps_get_structure (cc, 0)), name) == 0;
    tav_caps_unref (cc);
    if (match)
      return c;
  }
  return NULL;
}

// Takes ownership of caps. With a filter, the answer is the intersection in the filter's order.
// Without one, it is caps as given.
void answer_caps_query (TavQuery *query, TavCaps *caps)
{
  TavCaps *filter = NULL;
  tav_query_parse_caps (query, &filter);
  if (filter) {
    TavCaps *r = tav_caps_intersect (filter, caps);
    tav_caps_unref (caps);
    caps = r;
  }
  tav_query_set_caps_result (query, caps);
  tav_caps_unref (caps);
}

} // namespace media
