// audioconvert (also audioresample): raw audio to the sample format, layout,
// rate and channel count that downstream takes, on libswresample.
#include "codec-map.h"
#include "convert-common.h"

namespace {

// A format of NONE with zero rate and channels means no caps have been read into it yet.
struct AudioSpec {
  enum AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int rate = 0, channels = 0;
};

// swr stays NULL before caps arrive, in passthrough, and after a failed setup. next_pts is where
// the next output buffer is expected to start, or NONE when unknown.
struct AudioConvert {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  SwrContext *swr;
  bool passthrough;
  AudioSpec in, out;
  TavClockTime next_pts;
};

struct AudioConvertClass {
  TavElementClass parent_class;
};

G_DEFINE_TYPE (AudioConvert, audio_convert, TAV_TYPE_ELEMENT)

TavCaps *template_caps ()
{
  // Built once, on first use, and kept for the life of the process. Both pad templates and the
  // output choice in set_caps use the same caps.
  static TavCaps *caps = [] {
    gchar *text = g_strdup_printf ("audio/x-raw, format=(string)%s, layout=(string){ interleaved, non-interleaved }, "
                                   "rate=(int)[ 1, 768000 ], channels=(int)[ 1, 64 ]",
        media::audio_formats_list ());
    TavCaps *c = tav_caps_from_string (text);
    g_free (text);
    return c;
  }();
  return caps;
}

// Reads only the first structure. A missing layout, or any layout other than "non-interleaved",
// selects the packed format. For example, F32LE with non-interleaved gives AV_SAMPLE_FMT_FLTP.
// Fails on an unlisted format name, or on a rate or channel count that is missing or not positive.
bool read_audio (TavCaps *caps, AudioSpec *spec)
{
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  spec->fmt = media::audio_format_from_name (tav_structure_get_string (s, "format"),
      g_strcmp0 (tav_structure_get_string (s, "layout"), "non-interleaved") != 0);
  return spec->fmt != AV_SAMPLE_FMT_NONE && tav_structure_get_int (s, "rate", &spec->rate)
      && tav_structure_get_int (s, "channels", &spec->channels) && spec->rate > 0 && spec->channels > 0;
}

void audio_convert_finalize (GObject *object)
{
  // swr_free takes the pointer's address and leaves it NULL.
  swr_free (&((AudioConvert *) object)->swr);
  G_OBJECT_CLASS (audio_convert_parent_class)->finalize (object);
}

gboolean set_caps (AudioConvert *self, TavCaps *in)
{
  // out is owned here and released on every path below.
  TavCaps *out = media::choose_output_caps (self->srcpad, in, template_caps ());
  if (!out || !read_audio (in, &self->in) || !read_audio (out, &self->out)) {
    if (out)
      tav_caps_unref (out);
    TAV_ELEMENT_ERROR (self, CORE, NEGOTIATION, ("No audio format that both sides take."), (NULL));
    return FALSE;
  }
  // Identical caps on both sides mean that no resampler is built and buffers go through untouched.
  self->passthrough = tav_caps_is_equal (in, out);
  // Any previous resampler is dropped, so a renegotiation starts from empty state with no samples
  // held back.
  swr_free (&self->swr);
  gboolean ok = TRUE;
  if (!self->passthrough) {
    AVChannelLayout in_layout, out_layout;
    // Caps carry only a channel count, so both sides use libavutil's default layout for that
    // count.
    av_channel_layout_default (&in_layout, self->in.channels);
    av_channel_layout_default (&out_layout, self->out.channels);
    ok = swr_alloc_set_opts2 (&self->swr, &out_layout, self->out.fmt, self->out.rate, &in_layout, self->in.fmt,
             self->in.rate, 0, NULL) >= 0 && swr_init (self->swr) >= 0;
  }
  // After new caps, the first output takes its timestamp from its input buffer.
  self->next_pts = TAV_CLOCK_TIME_NONE;
  // The caps event goes downstream only when the resampler was set up. A failed setup returns
  // FALSE without announcing the new caps.
  if (ok)
    ok = tav_pad_push_event (self->srcpad, tav_event_new_caps (out));
  tav_caps_unref (out);
  return ok;
}

// Converts @count input samples (none to drain) into a new buffer, or NULL when nothing came out.
TavBuffer *convert (AudioConvert *self, const guint8 *data, int count)
{
  int in_bps = av_get_bytes_per_sample (self->in.fmt), out_bps = av_get_bytes_per_sample (self->out.fmt);
  const uint8_t *in_planes[64];
  bool in_planar = av_sample_fmt_is_planar (self->in.fmt);
  // For planar input, channel c's plane starts c × count × bytes-per-sample into the buffer. For
  // example, FLTP stereo with 1024 samples puts plane 1 at byte 4096. Packed input has one plane.
  // When draining (data NULL), no input planes are set.
  for (int c = 0; c < self->in.channels && data; c++)
    in_planes[c] = data + (in_planar ? (gsize) c * count * in_bps : 0);
  // An upper bound on what count more input samples, plus those held inside swr, can produce.
  int room = swr_get_out_samples (self->swr, count);
  if (room <= 0)
    return NULL;
  bool out_planar = av_sample_fmt_is_planar (self->out.fmt);
  // Bytes per output plane. Packed output has one plane holding every channel. For example, room
  // 1100 with S16 stereo gives 4400 bytes packed, or two planes of 2200 bytes each when planar.
  gsize plane = (gsize) room * out_bps * (out_planar ? 1 : self->out.channels);
  TavBuffer *out = tav_buffer_new_allocate (plane * (out_planar ? self->out.channels : 1));
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (out, &map, TAV_MAP_WRITE);
  uint8_t *out_planes[64];
  for (int c = 0; c < self->out.channels; c++)
    out_planes[c] = map.data + (out_planar ? c * plane : 0);
  // Draining passes no input, so swr flushes the samples it held back.
  int got = swr_convert (self->swr, out_planes, room, data ? in_planes : NULL, data ? count : 0);
  tav_buffer_unmap (out, &map);
  if (got <= 0) {
    tav_buffer_unref (out);
    return NULL;
  }
  // Example: got 1000 of room 1100 with planar S16 stereo. Plane 1 moves from byte 2200 to byte
  // 2000, and the buffer shrinks from 4400 to 4000 bytes.
  if (out_planar) {
    // Planes were laid out for @room samples: close them up to @got.
    TavBuffer *packed = tav_buffer_new_allocate ((gsize) got * out_bps * self->out.channels);
    for (int c = 0; c < self->out.channels; c++) {
      TavMapInfo m = TAV_MAP_INFO_INIT;
      tav_buffer_map (out, &m, TAV_MAP_READ);
      tav_buffer_fill (packed, (gsize) c * got * out_bps, m.data + c * plane, (gsize) got * out_bps);
      tav_buffer_unmap (out, &m);
    }
    tav_buffer_unref (out);
    out = packed;
  } else {
    tav_buffer_set_size (out, (gsize) got * out_bps * self->out.channels);
  }
  // The duration follows from the samples produced. For example, 480 samples at 48000 Hz give 10
  // ms.
  out->duration = (TavClockTime) av_rescale (got, TAV_SECOND, self->out.rate);
  return out;
}

TavFlowReturn audio_convert_chain (TavPad *, TavObject *parent, TavBuffer *in)
{
  AudioConvert *self = (AudioConvert *) parent;
  // Passthrough forwards the input buffer as it is, timestamps included.
  if (self->passthrough)
    return tav_pad_push (self->srcpad, in);
  // Neither passthrough nor a resampler means caps never arrived or their setup failed.
  if (!self->swr) {
    tav_buffer_unref (in);
    return TAV_FLOW_NOT_NEGOTIATED;
  }
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (in, &map, TAV_MAP_READ);
  // A trailing partial sample is ignored. For example, 4098 bytes of S16 stereo give 1024 samples.
  int count = (int) (map.size / ((gsize) av_get_bytes_per_sample (self->in.fmt) * self->in.channels));
  TavBuffer *out = count > 0 ? convert (self, map.data, count) : NULL;
  tav_buffer_unmap (in, &map);
  // The input pts is read here because the buffer is released on the next line.
  TavClockTime pts = in->pts;
  tav_buffer_unref (in);
  // swr may hold back the whole input for now. Producing no output is not an error.
  if (!out)
    return TAV_FLOW_OK;
  // Resampling keeps a few samples back: follow on from the last output when it is near.
  out->pts = TAV_CLOCK_TIME_IS_VALID (self->next_pts) ? self->next_pts : pts;
  // A gap of more than 100 ms in either direction restarts timing from the input. For example,
  // with next_pts at 1.00 s, an input pts of 1.05 s keeps 1.00 s, while 1.20 s takes 1.20 s.
  if (TAV_CLOCK_TIME_IS_VALID (pts) && TAV_CLOCK_TIME_IS_VALID (self->next_pts)
      && (pts > self->next_pts + TAV_SECOND / 10 || pts + TAV_SECOND / 10 < self->next_pts))
    out->pts = pts;
  out->dts = out->pts;
  // With no valid pts, next_pts stays NONE, and the next buffer takes its own input pts.
  self->next_pts = TAV_CLOCK_TIME_IS_VALID (out->pts) ? out->pts + out->duration : TAV_CLOCK_TIME_NONE;
  return tav_pad_push (self->srcpad, out);
}

gboolean audio_convert_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  AudioConvert *self = (AudioConvert *) parent;
  switch (TAV_EVENT_TYPE (event)) {
    // The incoming caps event is consumed here. set_caps pushes the output caps instead, so this
    // event is never forwarded.
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      gboolean ok = set_caps (self, caps);
      tav_event_unref (event);
      return ok;
    }
    case TAV_EVENT_EOS:
      // Draining happens before EOS is forwarded, so the held-back samples reach downstream first.
      // They continue from next_pts, which may be NONE.
      if (self->swr && !self->passthrough) {
        if (TavBuffer *rest = convert (self, NULL, 0)) {
          rest->pts = rest->dts = self->next_pts;
          tav_pad_push (self->srcpad, rest);
        }
      }
      break;
    // Closing and reinitialising swr drops the samples it held from before the flush. The event is
    // still forwarded by the default handler.
    case TAV_EVENT_FLUSH_STOP:
      self->next_pts = TAV_CLOCK_TIME_NONE;
      if (self->swr) {
        swr_close (self->swr);
        swr_init (self->swr);
      }
      break;
    default:
      break;
  }
  return tav_pad_event_default (pad, parent, event);
}

// Caps queries on either pad are answered from the template caps through
// media::template_caps_query. Every other query gets default handling.
gboolean audio_convert_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS)
    return media::template_caps_query (pad, query);
  return tav_pad_query_default (pad, parent, query);
}

void audio_convert_class_init (AudioConvertClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = audio_convert_finalize;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  // Both pads share one template, so any listed format, layout, rate or channel count can be
  // turned into any other.
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, template_caps ()));
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, template_caps ()));
  tav_element_class_set_static_metadata (element_class, "Audio converter and resampler", "Filter/Converter/Audio",
      "Converts raw audio to the sample format, layout, rate and channels downstream takes", "Tavaro");
}

void audio_convert_init (AudioConvert *self)
{
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (self);
  self->sinkpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "sink"), "sink");
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "src"), "src");
  // Only the sink pad gets chain and event functions. The query function is set on both pads.
  tav_pad_set_chain_function (self->sinkpad, audio_convert_chain);
  tav_pad_set_event_function (self->sinkpad, audio_convert_event);
  tav_pad_set_query_function (self->sinkpad, audio_convert_query);
  tav_pad_set_query_function (self->srcpad, audio_convert_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
  self->next_pts = TAV_CLOCK_TIME_NONE;
}

} // namespace

GType media::audioconvert_get_type () { return audio_convert_get_type (); }
