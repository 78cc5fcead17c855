// Finding the streams of a URI and how each one is sent.
#include "media-info.h"

#include "rtp-payloader.h"
#include "stream-transcoder.h"

#include <cstring>
#include <mutex>

namespace tav_rtsp {

namespace {

// One row maps caps to an FFmpeg codec; a 0 in mpegversion or layer matches any value.
struct CapsCodec {
  const char *name;
  int mpegversion; // 0: any
  int layer;       // 0: any
  AVCodecID id;
  AVMediaType type;
  bool pass_through; // common RTP clients receive it as it is
};

// Theora has an RTP payload format, but FFmpeg's client receives nothing of
// it; VP9's payloader is experimental; ADTS AAC and FLAC, Vorbis, AC-3, AV1
// and the rest have none that common clients take. Those are transcoded.
const CapsCodec kCapsCodecs[] = {
  { "video/x-h264", 0, 0, AV_CODEC_ID_H264, AVMEDIA_TYPE_VIDEO, true },
  { "video/x-h265", 0, 0, AV_CODEC_ID_HEVC, AVMEDIA_TYPE_VIDEO, true },
  { "video/x-vp8", 0, 0, AV_CODEC_ID_VP8, AVMEDIA_TYPE_VIDEO, true },
  { "video/x-vp9", 0, 0, AV_CODEC_ID_VP9, AVMEDIA_TYPE_VIDEO, false },
  { "video/x-av1", 0, 0, AV_CODEC_ID_AV1, AVMEDIA_TYPE_VIDEO, false },
  { "video/x-theora", 0, 0, AV_CODEC_ID_THEORA, AVMEDIA_TYPE_VIDEO, false },
  { "video/mpeg", 4, 0, AV_CODEC_ID_MPEG4, AVMEDIA_TYPE_VIDEO, true },
  { "video/mpeg", 2, 0, AV_CODEC_ID_MPEG2VIDEO, AVMEDIA_TYPE_VIDEO, false },
  { "image/jpeg", 0, 0, AV_CODEC_ID_MJPEG, AVMEDIA_TYPE_VIDEO, false },
  { "audio/x-opus", 0, 0, AV_CODEC_ID_OPUS, AVMEDIA_TYPE_AUDIO, true },
  { "audio/mpeg", 4, 0, AV_CODEC_ID_AAC, AVMEDIA_TYPE_AUDIO, true },
  { "audio/mpeg", 1, 3, AV_CODEC_ID_MP3, AVMEDIA_TYPE_AUDIO, true },
  { "audio/mpeg", 1, 2, AV_CODEC_ID_MP2, AVMEDIA_TYPE_AUDIO, true },
  { "audio/x-vorbis", 0, 0, AV_CODEC_ID_VORBIS, AVMEDIA_TYPE_AUDIO, false },
  { "audio/x-flac", 0, 0, AV_CODEC_ID_FLAC, AVMEDIA_TYPE_AUDIO, false },
  { "audio/x-ac3", 0, 0, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO, false },
  { "audio/x-alaw", 0, 0, AV_CODEC_ID_PCM_ALAW, AVMEDIA_TYPE_AUDIO, false },
  { "audio/x-mulaw", 0, 0, AV_CODEC_ID_PCM_MULAW, AVMEDIA_TYPE_AUDIO, false },
};

// Raw audio sample formats and their PCM codecs, looked at only for audio/x-raw caps.
const struct {
  const char *format;
  AVCodecID id;
} kRawAudio[] = {
  { "S16LE", AV_CODEC_ID_PCM_S16LE }, { "S16BE", AV_CODEC_ID_PCM_S16BE }, { "U8", AV_CODEC_ID_PCM_U8 },
  { "S24LE", AV_CODEC_ID_PCM_S24LE }, { "S32LE", AV_CODEC_ID_PCM_S32LE }, { "F32LE", AV_CODEC_ID_PCM_F32LE },
  { "F64LE", AV_CODEC_ID_PCM_F64LE },
};

int hex_value (char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Decodes a hex string into extradata, for example "0142" into the bytes 0x01 0x42 with size 2; an
// empty or odd-length string, or one with a non-hex character, leaves @par as it was.
void set_extradata (AVCodecParameters *par, const char *hex)
{
  size_t len = hex ? strlen (hex) : 0;
  if (len == 0 || len % 2 != 0)
    return;
  // av_mallocz zeroes the padding that FFmpeg expects after extradata.
  auto *data = (uint8_t *) av_mallocz (len / 2 + AV_INPUT_BUFFER_PADDING_SIZE);
  for (size_t i = 0; i < len / 2; i++) {
    int hi = hex_value (hex[2 * i]), lo = hex_value (hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      av_free (data);
      return;
    }
    data[i] = (uint8_t) (hi << 4 | lo);
  }
  av_freep (&par->extradata);
  par->extradata = data;
  par->extradata_size = (int) (len / 2);
}

// The stream pads of parsebin, in the order the container lists them.
struct Discovery {
  std::mutex lock;
  std::vector<std::pair<std::string, TavCaps *>> pads; // pad name, caps
  bool no_more_pads = false;
};

// Called on a streaming thread for each parsebin pad. Linking it to a fakesink lets data flow, so
// the pipeline can preroll; the caps reference passes to d->pads and is released in
// discover_media.
void on_discovery_pad (TavElement *parsebin, TavPad *pad, gpointer user_data)
{
  auto *d = static_cast<Discovery *> (user_data);
  TavElement *pipeline = TAV_ELEMENT (tav_object_get_parent (TAV_OBJECT (parsebin)));
  TavElement *sink = tav_element_factory_make ("fakesink", nullptr);
  tav_bin_add (TAV_BIN (pipeline), sink);
  TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
  tav_pad_link (pad, sinkpad);
  tav_object_unref (sinkpad);
  tav_element_sync_state_with_parent (sink);
  tav_object_unref (pipeline);
  TavCaps *caps = tav_pad_get_current_caps (pad);
  // Before negotiation a pad has no current caps; the query gives what it can produce.
  if (caps == nullptr)
    caps = tav_pad_query_caps (pad, nullptr);
  gchar *name = tav_object_get_name (TAV_OBJECT (pad));
  std::lock_guard<std::mutex> g (d->lock);
  d->pads.emplace_back (name, caps);
  g_free (name);
}

void on_discovery_no_more_pads (TavElement *, gpointer user_data)
{
  auto *d = static_cast<Discovery *> (user_data);
  std::lock_guard<std::mutex> g (d->lock);
  d->no_more_pads = true;
}

// Pad "src_3" → 3, so that a later run maps its pads to the same streams.
int pad_index (const std::string &name)
{
  size_t u = name.rfind ('_');
  return u == std::string::npos ? -1 : atoi (name.c_str () + u + 1);
}

// The first error message on the bus, or a fixed text when there is none.
std::string error_from_bus (TavElement *pipeline)
{
  TavBus *bus = tav_element_get_bus (pipeline);
  std::string text = "the media cannot be played";
  if (TavMessage *msg = tav_bus_pop_filtered (bus, TAV_MESSAGE_ERROR)) {
    GError *err = nullptr;
    tav_message_parse_error (msg, &err, nullptr);
    if (err)
      text = err->message;
    g_clear_error (&err);
    tav_message_unref (msg);
  }
  tav_object_unref (bus);
  return text;
}

} // namespace

StreamInfo::~StreamInfo ()
{
  avcodec_parameters_free (&params);
  avcodec_parameters_free (&source_params);
}

// Only the first caps structure is read. Fields absent from the caps leave mpegversion and layer
// at 0, so such caps match only rows with 0 there; the first matching row wins.
bool caps_to_params (const TavCaps *caps, AVCodecParameters *par, AVMediaType &type)
{
  if (caps == nullptr || tav_caps_get_size (caps) == 0)
    return false;
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  const char *name = tav_structure_get_name (s);
  par->codec_id = AV_CODEC_ID_NONE;
  int mpegversion = 0, layer = 0;
  tav_structure_get_int (s, "mpegversion", &mpegversion);
  tav_structure_get_int (s, "layer", &layer);
  for (const CapsCodec &c : kCapsCodecs) {
    // Example: audio/mpeg with mpegversion 1 and layer 3 skips the AAC row and matches MP3; with
    // mpegversion 4 it matches AAC.
    if (strcmp (c.name, name) != 0 || (c.mpegversion && c.mpegversion != mpegversion) || (c.layer && c.layer != layer))
      continue;
    par->codec_id = c.id;
    type = c.type;
    break;
  }
  // Raw audio needs a known format and an interleaved or unstated layout; otherwise the codec
  // stays NONE and the caps are refused.
  if (par->codec_id == AV_CODEC_ID_NONE && strcmp (name, "audio/x-raw") == 0) {
    const char *format = tav_structure_get_string (s, "format");
    const char *layout = tav_structure_get_string (s, "layout");
    for (const auto &r : kRawAudio)
      if (format && strcmp (r.format, format) == 0 && (layout == nullptr || strcmp (layout, "interleaved") == 0))
        par->codec_id = r.id;
    type = AVMEDIA_TYPE_AUDIO;
  }
  if (par->codec_id == AV_CODEC_ID_NONE)
    return false;
  par->codec_type = type;
  if (type == AVMEDIA_TYPE_VIDEO) {
    // Fields missing from the caps leave the parameters unchanged.
    tav_structure_get_int (s, "width", &par->width);
    tav_structure_get_int (s, "height", &par->height);
  } else {
    int channels = 0;
    tav_structure_get_int (s, "rate", &par->sample_rate);
    tav_structure_get_int (s, "channels", &channels);
    // A default layout is set only for a positive channel count.
    if (channels > 0)
      av_channel_layout_default (&par->ch_layout, channels);
  }
  set_extradata (par, tav_structure_get_string (s, "codec_data"));
  return true;
}

// The origin is taken as IPv6 when its address holds a colon; the session id is the current
// wall-clock time in microseconds.
std::string MediaInfo::sdp (const std::string &origin_address, bool open_ended) const
{
  GString *s = g_string_new (nullptr);
  bool ipv6 = origin_address.find (':') != std::string::npos;
  g_string_append_printf (s,
      "v=0\r\no=- %" G_GUINT64_FORMAT " 1 IN %s %s\r\ns=Tavaro RTSP Server\r\ni=%s\r\nc=IN %s %s\r\nt=0 0\r\n"
      "a=tool:tavrtspserver\r\na=type:broadcast\r\na=control:*\r\n",
      (guint64) g_get_real_time (), ipv6 ? "IP6" : "IP4", origin_address.c_str (), uri.c_str (),
      ipv6 ? "IP6" : "IP4", ipv6 ? "::" : "0.0.0.0");
  // Nanoseconds to seconds with three decimals: a duration of 12500000000 gives "npt=0-12.500".
  // Open-ended media, or media of unknown duration, gets an open range.
  if (duration != TAV_CLOCK_TIME_NONE && !open_ended)
    g_string_append_printf (s, "a=range:npt=0-%.3f\r\n", duration / 1e9);
  else
    g_string_append (s, "a=range:npt=0-\r\n");
  for (const auto &st : streams)
    g_string_append (s, st->sdp_media.c_str ());
  return std::string (g_string_free (s, FALSE));
}

namespace {

// MPEG audio has a static payload type, 14 (RFC 3551), always on a 90 kHz
// clock: clients know it by its number, and an rtpmap line names it too.
constexpr int kMpegAudioPayloadType = 14;

bool is_mpeg_audio (AVCodecID id)
{
  return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
}

// The payloader's SDP media section for @st, or "" when it has none a
// client can use: a dynamic payload type must be named by an rtpmap.
std::string media_section (StreamInfo &st)
{
  RtpPayloader payloader;
  if (!payloader.open (st.params, st.payload_type))
    return std::string ();
  st.clock_rate = payloader.clock_rate ();
  std::string section = payloader.sdp_media ();
  std::string rtpmap = "a=rtpmap:" + std::to_string (st.payload_type) + " ";
  if (section.find (rtpmap) == std::string::npos) {
    if (st.payload_type != kMpegAudioPayloadType)
      return std::string ();
    section += rtpmap + "MPA/90000\r\n";
  }
  return section;
}

} // namespace

// @position is the number of streams accepted before this one, so the dynamic payload types have
// no gaps: the third accepted stream gets 98.
std::unique_ptr<StreamInfo> describe_stream (const TavCaps *caps, int index, int position)
{
  auto st = std::make_unique<StreamInfo> ();
  st->index = index;
  gchar *text = caps ? tav_caps_to_string (caps) : g_strdup ("");
  st->caps = text;
  g_free (text);
  st->source_params = avcodec_parameters_alloc ();
  st->params = avcodec_parameters_alloc ();
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  // On refusal, st's destructor frees both parameter sets.
  if (!caps_to_params (caps, st->source_params, type))
    return nullptr;
  bool pass = false;
  // Each codec id appears once in the table, so at most one row sets pass.
  for (const CapsCodec &c : kCapsCodecs)
    if (c.id == st->source_params->codec_id)
      pass = c.pass_through;
  // AAC without its configuration (ADTS) has no SDP clients can use.
  if (st->source_params->codec_id == AV_CODEC_ID_AAC && st->source_params->extradata_size == 0)
    pass = false;
  st->source_codec = st->source_params->codec_id;
  st->payload_type = 96 + position;
  // Sent as it is: the payloader gets the source parameters unchanged, and MPEG audio takes its
  // static type.
  if (pass) {
    avcodec_parameters_copy (st->params, st->source_params);
    if (is_mpeg_audio (st->source_codec))
      st->payload_type = kMpegAudioPayloadType;
    st->sdp_media = media_section (*st);
    if (!st->sdp_media.empty ())
      return st;
    // What the payloader cannot describe is sent as other codecs are that
    // clients do not receive: transcoded.
    avcodec_parameters_free (&st->params);
    st->params = avcodec_parameters_alloc ();
    // Back to the dynamic type, since the transcoded stream is no longer MPEG audio.
    st->payload_type = 96 + position;
  }
  st->mode = type == AVMEDIA_TYPE_VIDEO ? StreamMode::kTranscodeVideo : StreamMode::kTranscodeAudio;
  StreamTranscoder t;
  // The transcoder is opened only to check that the source can be decoded and to give the
  // encoder's parameters for the payloader.
  if (!t.open (st->source_params, type == AVMEDIA_TYPE_VIDEO))
    return nullptr;
  t.encoder_params (st->params);
  st->sdp_media = media_section (*st);
  // Refused when the payloader cannot describe the encoded stream either.
  return st->sdp_media.empty () ? nullptr : std::move (st);
}

bool finish_description (MediaInfo &media, std::string &error)
{
  if (media.streams.empty ()) {
    error = "the media has no stream that can be sent";
    return false;
  }
  for (size_t i = 0; i < media.streams.size (); i++)
    media.streams[i]->sdp_media += "a=control:stream=" + std::to_string (i) + "\r\n";
  return true;
}

std::shared_ptr<MediaInfo> discover_media (const std::string &uri, std::string &error)
{
  TavElement *pipeline = tav_pipeline_new (nullptr);
  TavElement *src = tav_element_factory_make ("urisourcebin", nullptr);
  TavElement *parsebin = tav_element_factory_make ("parsebin", nullptr);
  // Elements not yet in a bin are released one by one.
  if (src == nullptr || parsebin == nullptr) {
    error = "the media elements are not available";
    if (src)
      tav_object_unref (src);
    if (parsebin)
      tav_object_unref (parsebin);
    tav_object_unref (pipeline);
    return nullptr;
  }
  Discovery d;
  g_object_set (src, "uri", uri.c_str (), NULL);
  tav_bin_add_many (TAV_BIN (pipeline), src, parsebin, NULL);
  tav_element_link (src, parsebin);
  // The handlers get a pointer to the local Discovery; they are disconnected below, after the
  // pipeline has stopped and before d goes out of scope.
  g_signal_connect (parsebin, "pad-added", G_CALLBACK (on_discovery_pad), &d);
  g_signal_connect (parsebin, "no-more-pads", G_CALLBACK (on_discovery_no_more_pads), &d);

  auto media = std::make_shared<MediaInfo> ();
  media->uri = uri;
  // Preroll in PAUSED, waiting at most 10 seconds; a change still pending after that counts as a
  // failure.
  TavStateChangeReturn ret = tav_element_set_state (pipeline, TAV_STATE_PAUSED);
  if (ret != TAV_STATE_CHANGE_FAILURE)
    ret = tav_element_get_state (pipeline, nullptr, nullptr, 10 * TAV_SECOND);
  if (ret == TAV_STATE_CHANGE_FAILURE || ret == TAV_STATE_CHANGE_ASYNC) {
    error = error_from_bus (pipeline);
    media = nullptr;
  } else {
    // The duration stays NONE when the query fails, giving an open range in the SDP.
    gint64 duration = -1;
    if (tav_element_query_duration (pipeline, TAV_FORMAT_TIME, &duration) && duration >= 0)
      media->duration = (TavClockTime) duration;
  }
  // Stopped before the handlers are disconnected and the pads read, so no pad-added callback runs
  // after this point.
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  g_signal_handlers_disconnect_by_data (parsebin, &d);
  tav_object_unref (pipeline);

  std::vector<std::pair<std::string, TavCaps *>> pads;
  {
    std::lock_guard<std::mutex> g (d.lock);
    pads.swap (d.pads);
  }
  // Every pad's caps is released, even when the media failed or the stream is refused.
  for (auto &[name, caps] : pads) {
    if (media) {
      if (auto st = describe_stream (caps, pad_index (name), (int) media->streams.size ()))
        media->streams.push_back (std::move (st));
    }
    if (caps)
      tav_caps_unref (caps);
  }
  // A media with no stream that can be sent is refused here, with @error set.
  if (media && !finish_description (*media, error))
    media = nullptr;
  return media;
}

} // namespace tav_rtsp
