// Parsers: a demuxer hands over whole frames with key-frame flags, which a
// parser passes on unchanged, saying so in its caps ("parsed"). A byte
// stream (what filesrc reads of an .h264, .mp3 or .aac file: caps that only
// name the codec, or none before a BYTES segment) is cut into frames
// first, with their key-frame flags, sizes or rates and times from zero.
// "streamidentity" is the same element without the caps change, for
// streams that get no parser.
//
// Inside a bin, an exposed stream that nobody linked plays on unseen while
// another stream of the bin is linked: the bin's pad answers OK for it
// (expose.cpp).
#include "codec-map.h"
#include "codec-table.h"
#include "framer.h"

#include <string>
#include <vector>

namespace {

// Whether the stream needs framing is known at its caps or its segment,
// whichever comes first.
enum class Framing { UNKNOWN, FRAMED, BYTES };

struct Parse {
  TavElement parent;
  TavPad *sinkpad, *srcpad;
  // Streaming thread only.
  Framing framing;
  media::Framer *framer;
  bool caps_sent;
  TavFlowReturn last_flow;
};

struct ParseClass {
  TavElementClass parent_class;
  gboolean marks_parsed;
  enum AVCodecID codec; // AV_CODEC_ID_NONE when the element cannot frame
};

struct ParserInfo {
  const gchar *name;
  TavCaps *caps;
  gboolean marks_parsed;
  enum AVCodecID codec;
};

GType parse_get_type ();
G_DEFINE_TYPE (Parse, parse, TAV_TYPE_ELEMENT)

TavCaps *parsed_caps (TavCaps *caps)
{
  TavCaps *out = tav_caps_copy (caps);
  for (guint i = 0; i < tav_caps_get_size (out); i++)
    tav_structure_set (tav_caps_get_structure (out, i), "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
  return out;
}

ParseClass *parse_class (Parse *self) { return (ParseClass *) G_OBJECT_GET_CLASS (self); }

void decide_framing (Parse *self, Framing framing)
{
  if (self->framing != Framing::UNKNOWN)
    return;
  if (framing == Framing::BYTES && parse_class (self)->codec != AV_CODEC_ID_NONE) {
    self->framing = Framing::BYTES;
    self->framer = new media::Framer (parse_class (self)->codec);
  } else {
    self->framing = Framing::FRAMED;
  }
}

// Caps that name the codec and nothing of the stream come from a type
// finder or a byte source: its frames are still to be found.
bool caps_name_only_the_codec (TavCaps *caps)
{
  if (tav_caps_get_size (caps) != 1)
    return false;
  const TavStructure *s = tav_caps_get_structure (caps, 0);
  for (const char *field : { "width", "rate", "codec_data", "parsed", "framed", "alignment" })
    if (tav_structure_has_field (s, field))
      return false;
  return true;
}

void push_frame (Parse *self, TavBuffer *frame)
{
  if (self->last_flow != TAV_FLOW_OK) {
    tav_buffer_unref (frame);
    return;
  }
  if (!self->caps_sent) {
    self->caps_sent = true;
    if (TavCaps *caps = self->framer->caps ()) {
      tav_pad_push_event (self->srcpad, tav_event_new_caps (caps));
      tav_caps_unref (caps);
    }
  }
  self->last_flow = tav_pad_push (self->srcpad, frame);
}

TavFlowReturn frame_bytes (Parse *self, TavBuffer *buffer)
{
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  self->last_flow = TAV_FLOW_OK;
  self->framer->feed (map.data, map.size, [self] (TavBuffer *frame) { push_frame (self, frame); });
  tav_buffer_unmap (buffer, &map);
  tav_buffer_unref (buffer);
  return self->last_flow;
}

TavFlowReturn parse_chain (TavPad *, TavObject *parent, TavBuffer *buffer)
{
  Parse *self = (Parse *) parent;
  // Buffers before any caps or segment come from an element that frames.
  decide_framing (self, Framing::FRAMED);
  if (self->framing == Framing::BYTES)
    return frame_bytes (self, buffer);
  if (tav_buffer_get_size (buffer) == 0) {
    // An empty frame carries nothing to decode.
    tav_buffer_unref (buffer);
    return TAV_FLOW_OK;
  }
  return tav_pad_push (self->srcpad, buffer);
}

// Events of a byte stream being framed: its caps are the frames' own, its
// segment is in time from zero, and its end comes after the last frame.
gboolean framing_sink_event (Parse *self, TavEvent *event)
{
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_CAPS:
      tav_event_unref (event);
      return TRUE;
    case TAV_EVENT_SEGMENT: {
      tav_event_unref (event);
      TavSegment segment;
      tav_segment_init (&segment, TAV_FORMAT_TIME);
      return tav_pad_push_event (self->srcpad, tav_event_new_segment (&segment));
    }
    case TAV_EVENT_EOS:
      self->last_flow = TAV_FLOW_OK;
      self->framer->drain ([self] (TavBuffer *frame) { push_frame (self, frame); });
      break;
    case TAV_EVENT_FLUSH_STOP:
      self->framer->reset ();
      break;
    default:
      break;
  }
  return tav_pad_push_event (self->srcpad, event);
}

gboolean parse_sink_event (TavPad *pad, TavObject *parent, TavEvent *event)
{
  Parse *self = (Parse *) parent;
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS) {
    TavCaps *caps = NULL;
    tav_event_parse_caps (event, &caps);
    decide_framing (self, caps_name_only_the_codec (caps) ? Framing::BYTES : Framing::FRAMED);
  } else if (TAV_EVENT_TYPE (event) == TAV_EVENT_SEGMENT) {
    const TavSegment *segment = NULL;
    tav_event_parse_segment (event, &segment);
    if (segment->format == TAV_FORMAT_BYTES)
      decide_framing (self, Framing::BYTES);
  }
  if (self->framing == Framing::BYTES)
    return framing_sink_event (self, event);
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_CAPS && parse_class (self)->marks_parsed) {
    TavCaps *caps = NULL;
    tav_event_parse_caps (event, &caps);
    TavCaps *out = parsed_caps (caps);
    tav_event_unref (event);
    gboolean ok = tav_pad_push_event (self->srcpad, tav_event_new_caps (out));
    tav_caps_unref (out);
    return ok;
  }
  return tav_pad_event_default (pad, parent, event);
}

gboolean parse_src_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  Parse *self = (Parse *) parent;
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS) {
    TavCaps *caps = tav_pad_get_current_caps (pad);
    if (!caps) {
      TavCaps *up = tav_pad_get_current_caps (self->sinkpad);
      if (!up)
        up = tav_pad_peer_query_caps (self->sinkpad, NULL);
      if (tav_caps_is_any (up))
        caps = tav_pad_get_pad_template_caps (pad);
      else
        caps = ((ParseClass *) G_OBJECT_GET_CLASS (self))->marks_parsed ? parsed_caps (up) : tav_caps_ref (up);
      tav_caps_unref (up);
    }
    media::answer_caps_query (query, caps);
    return TRUE;
  }
  return tav_pad_query_default (pad, parent, query);
}

void parse_finalize (GObject *object)
{
  delete ((Parse *) object)->framer;
  G_OBJECT_CLASS (parse_parent_class)->finalize (object);
}

// Framing starts over with each run of the element.
TavStateChangeReturn parse_change_state (TavElement *element, TavStateChange transition)
{
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (parse_parent_class)->change_state (element, transition);
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY) {
    Parse *self = (Parse *) element;
    delete self->framer;
    self->framer = NULL;
    self->framing = Framing::UNKNOWN;
    self->caps_sent = false;
  }
  return ret;
}

void parse_class_init (ParseClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = parse_finalize;
  TAV_ELEMENT_CLASS (klass)->change_state = parse_change_state;
}

void parse_init (Parse *) {}

void subclass_instance_init (GTypeInstance *instance, gpointer g_class)
{
  Parse *self = (Parse *) instance;
  TavElementClass *klass = TAV_ELEMENT_CLASS (g_class);
  self->sinkpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "sink"), "sink");
  self->srcpad = tav_pad_new_from_template (tav_element_class_get_pad_template (klass, "src"), "src");
  tav_pad_set_chain_function (self->sinkpad, parse_chain);
  tav_pad_set_event_function (self->sinkpad, parse_sink_event);
  tav_pad_set_query_function (self->srcpad, parse_src_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->sinkpad);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
}

void subclass_init (gpointer g_class, gpointer class_data)
{
  auto *info = (ParserInfo *) class_data;
  ((ParseClass *) g_class)->marks_parsed = info->marks_parsed;
  ((ParseClass *) g_class)->codec = info->codec;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (g_class);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, info->caps));
  TavCaps *src = info->marks_parsed ? parsed_caps (info->caps) : tav_caps_ref (info->caps);
  tav_element_class_add_pad_template (element_class, tav_pad_template_new ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, src));
  tav_caps_unref (src);
  gchar *longname = g_strdup_printf ("%s parser", info->name);
  tav_element_class_set_metadata (element_class, longname, "Codec/Parser",
      info->marks_parsed ? "Checks the framing of an elementary stream and marks it parsed"
                         : "Passes an elementary stream on unchanged", "Tavaro");
  g_free (longname);
}

} // namespace

namespace media {

gboolean parsers_register (TavPlugin *plugin)
{
  std::vector<ParserInfo *> infos;
  for (const CodecEntry *e = codec_table; e->caps; e++) {
    if (!e->parser)
      continue;
    ParserInfo *info = NULL;
    for (ParserInfo *i : infos)
      if (g_strcmp0 (i->name, e->parser) == 0)
        info = i;
    if (!info)
      infos.push_back (info = new ParserInfo { e->parser, tav_caps_new_empty (), TRUE,
                           media::Framer::available (e->id) ? e->id : AV_CODEC_ID_NONE });
    info->caps = tav_caps_merge (info->caps, tav_caps_from_string (e->caps));
  }
  infos.push_back (new ParserInfo { "streamidentity", tav_caps_new_any (), FALSE, AV_CODEC_ID_NONE });
  for (ParserInfo *info : infos) {
    gchar *type_name = g_strdup_printf ("TavMediaParse_%s", info->name);
    GType type = register_subtype (parse_get_type (), type_name, subclass_init, info, subclass_instance_init);
    g_free (type_name);
    if (!tav_element_register (plugin, info->name, TAV_RANK_PRIMARY, type))
      return FALSE;
  }
  return TRUE;
}

} // namespace media
