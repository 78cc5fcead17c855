// What caps say about codecs, containers and raw formats, and back.
#pragma once

#include "media-private.h"

namespace media {

// Caps of an elementary stream (codec, codec data, size or rate); NULL for a
// codec that has no name here. New caps.
TavCaps *caps_from_codecpar (const AVCodecParameters *par, AVRational frame_rate);
// Fills @par (codec id, codec data, size or rate) from @caps; FALSE when unknown.
gboolean codecpar_from_caps (const TavCaps *caps, AVCodecParameters *par);
// A readable codec name for tags ("H.264", "Vorbis").
const gchar *codec_long_name (enum AVCodecID id);
// "video", "audio", "subtitle" or "data".
const gchar *media_kind (const AVCodecParameters *par);

// Container caps of a libavformat input format ("video/quicktime"), NULL when unknown.
TavCaps *caps_from_input_format (const AVInputFormat *format);
// Answers a caps query with @caps (taken), less what its filter excludes.
void answer_caps_query (TavQuery *query, TavCaps *caps);

// Raw video: "I420" ↔ AV_PIX_FMT_YUV420P.
const gchar *video_format_name (enum AVPixelFormat format);
enum AVPixelFormat video_format_from_name (const gchar *name);
// Every raw video format name we handle, as a list value text "{ I420, ... }".
const gchar *video_formats_list ();
// Raw audio: "S16LE" with interleaved or planar layout ↔ AVSampleFormat.
const gchar *audio_format_name (enum AVSampleFormat format);
enum AVSampleFormat audio_format_from_name (const gchar *name, gboolean interleaved);
const gchar *audio_formats_list ();

// Hex text of codec data and back (caps field "codec_data").
gchar *hex_encode (const guint8 *data, gsize size);
// A buffer of av_malloc'ed bytes with padding, or NULL; *size receives its length.
guint8 *hex_decode_padded (const gchar *text, int *size);

// Fixed raw caps of decoded frames.
TavCaps *raw_video_caps (enum AVPixelFormat format, int width, int height, AVRational frame_rate, AVRational par);
TavCaps *raw_audio_caps (enum AVSampleFormat format, int rate, int channels);

} // namespace media
