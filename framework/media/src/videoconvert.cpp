// videoconvert (also videoscale, videoconvertscale): raw video to the pixel
// format and size that downstream takes, on libswscale.
#include "codec-map.h"
#include "convert-common.h"

namespace {

// sws is NULL before the first caps event and while in passthrough. The formats and sizes hold
// whatever the last caps event negotiated.
struct VideoConvert {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  struct SwsContext *sws;
  bool passthrough;
  enum AVPixelFormat in_fmt, out_fmt;
  int in_w, in_h, out_w, out_h;
};

struct VideoConvertClass {
  TavElementClass parent_class;
};

G_DEFINE_TYPE (VideoConvert, video_convert, TAV_TYPE_ELEMENT)

TavCaps *template_caps ()
{
  // Built once, on the first call, and kept for the life of the process. It lists every format
  // that media::video_formats_list gives, with widths and heights from 1 to 32768.
  static TavCaps *caps = [] {
    gchar *text = g_strdup_printf ("video/x-raw, format=(string)%s, width=(int)[ 1, 32768 ], height=(int)[ 1, 32768 ]",
        media::video_formats_list ());
    TavCaps *c = tav_caps_from_string (text);
    g_free (text);
    return c;
  }();
  return caps;
}

// Reads only the first structure of the caps. It returns false when the format name is unknown or
// when width or height is missing.
bool read_video (TavCaps *caps, enum AVPixelFormat *fmt, int *w, int *h)
{
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  *fmt = media::video_format_from_name (tav_structure_get_string (s, "format"));
  return *fmt != AV_PIX_FMT_NONE && tav_structure_get_int (s, "width", w) && tav_structure_get_int (s, "height", h);
}

void video_convert_finalize (GObject *object)
{
  sws_freeContext (((VideoConvert *) object)->sws);
  G_OBJECT_CLASS (video_convert_parent_class)->finalize (object);
}

// Output caps come from media::choose_output_caps. If they equal the input caps, the element
// passes buffers through and keeps no context. Otherwise, for example 160x120 yuv420p in and
// 320x240 RGB out, a new bilinear context replaces the old one. The output caps event is pushed
// only when a context exists or in passthrough, and the result of that push is what gets returned.
gboolean set_caps (VideoConvert *self, TavCaps *in)
{
  TavCaps *out = media::choose_output_caps (self->srcpad, in, template_caps ());
  if (!out || !read_video (in, &self->in_fmt, &self->in_w, &self->in_h)
      || !read_video (out, &self->out_fmt, &self->out_w, &self->out_h)) {
    if (out)
      tav_caps_unref (out);
    TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("No video format that both sides take."), (NULL));
    return FALSE;
  }
  self->passthrough = tav_caps_is_equal (in, out);
  sws_freeContext (self->sws);
  self->sws = self->passthrough ? NULL
      : sws_getContext (self->in_w, self->in_h, self->in_fmt, self->out_w, self->out_h, self->out_fmt, SWS_BILINEAR,
          NULL, NULL, NULL);
  gboolean ok = self->passthrough || self->sws;
  if (ok)
    ok = tav_pad_push_event (self->srcpad, tav_event_new_caps (out));
  tav_caps_unref (out);
  return ok;
}

// In passthrough the input buffer itself is pushed. Without a context, whether because no caps
// arrived yet or because creation failed, the buffer is dropped and NOT_NEGOTIATED is returned.
TavFlowReturn video_convert_chain (TavPad *, TavObject *parent, TavBuffer *in)
{
  VideoConvert *self = (VideoConvert *) parent;
  if (self->passthrough)
    return tav_pad_push (self->srcpad, in);
  if (!self->sws) {
    tav_buffer_unref (in);
    return TAV_FLOW_NOT_NEGOTIATED;
  }
  // Packed with alignment 1, so a 160x120 yuv420p frame needs 160*120*3/2 = 28800 bytes.
  int size = av_image_get_buffer_size (self->out_fmt, self->out_w, self->out_h, 1);
  TavBuffer *out = tav_buffer_new_allocate ((gsize) size);
  TavMapInfo imap = TAV_MAP_INFO_INIT, omap = TAV_MAP_INFO_INIT;
  tav_buffer_map (in, &imap, TAV_MAP_READ);
  tav_buffer_map (out, &omap, TAV_MAP_WRITE);
  uint8_t *src[4], *dst[4];
  int src_stride[4], dst_stride[4];
  // The input must hold at least a full packed frame of the input format; otherwise scaling is
  // skipped and an error is raised below.
  bool ok = (gsize) av_image_get_buffer_size (self->in_fmt, self->in_w, self->in_h, 1) <= imap.size;
  if (ok) {
    av_image_fill_arrays (src, src_stride, imap.data, self->in_fmt, self->in_w, self->in_h, 1);
    av_image_fill_arrays (dst, dst_stride, omap.data, self->out_fmt, self->out_w, self->out_h, 1);
    sws_scale (self->sws, src, src_stride, 0, self->in_h, dst, dst_stride);
  }
  tav_buffer_unmap (in, &imap);
  tav_buffer_unmap (out, &omap);
  // Timestamps, duration and flags are copied so the converted frame keeps its place in the
  // stream.
  out->pts = in->pts;
  out->dts = in->dts;
  out->duration = in->duration;
  TAV_BUFFER_FLAGS (out) = TAV_BUFFER_FLAGS (in);
  tav_buffer_unref (in);
  if (!ok) {
    tav_buffer_unref (out);
    TAV_ELEMENT_ERROR (self, STREAM, FORMAT, ("A video frame is smaller than its format says."), (NULL));
    return TAV_FLOW_ERROR;
  }
  return tav_pad_push (self->srcpad, out);
}

// The upstream caps event is used up here and never forwarded; set_caps pushes the output caps in
// its place. Every other event takes the default path.
gboolean video_convert_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS) {
    TavCaps *caps = NULL;
    tav_event_parse_caps (event, &caps);
    gboolean ok = set_caps ((VideoConvert *) parent, caps);
    tav_event_unref (event);
    return ok;
  }
  return tav_pad_event_default (pad, parent, event);
}

// Caps queries on either pad are answered from the template caps through
// media::template_caps_query, and other queries take the default path.
gboolean video_convert_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS)
    return media::template_caps_query (pad, query);
  return tav_pad_query_default (pad, parent, query);
}

void video_convert_class_init (VideoConvertClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = video_convert_finalize;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, template_caps ()));
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, template_caps ()));
  tav_element_class_set_static_metadata (element_class, "Video converter and scaler", "Filter/Converter/Video/Scaler",
      "Converts raw video to the pixel format and size downstream takes", "Tavaro");
}

// Only the sink pad gets chain and event handlers; both pads share the query handler.
void video_convert_init (VideoConvert *self)
{
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (self);
  self->sinkpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "sink"), "sink");
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "src"), "src");
  tav_pad_set_chain_function (self->sinkpad, video_convert_chain);
  tav_pad_set_event_function (self->sinkpad, video_convert_event);
  tav_pad_set_query_function (self->sinkpad, video_convert_query);
  tav_pad_set_query_function (self->srcpad, video_convert_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

} // namespace

GType media::videoconvert_get_type () { return video_convert_get_type (); }
