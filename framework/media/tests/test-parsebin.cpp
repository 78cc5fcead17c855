// parsebin on real files: the streams it exposes, their caps and their frames.
#include "media-test-support.h"

#include <cstring>

namespace {

// Filled by parsebin's signal handlers during the run; it lives on the test's stack and is passed
// as their user data, so it must outlive the pipeline's run.
struct Exposed {
  // In pad-added order; tests compare entry i with the i-th expected stream, so the order in which
  // parsebin exposes pads matters.
  std::vector<std::string> caps_at_pad_added;
  bool no_more_pads = false;
};

// urisourcebin ! parsebin, with a fakesink per exposed pad named after the pad.
TavElement *parse_pipeline (const std::string &path, bool plug_parsers, Exposed *exposed)
{
  TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
  TavElement *src = tav_element_factory_make ("urisourcebin", NULL);
  TavElement *parse = tav_element_factory_make ("parsebin", NULL);
  g_object_set (src, "uri", mt::file_uri (path).c_str (), NULL);
  // With false, the exposed pads carry the demuxer's own caps, which the WithoutParsers test
  // checks lack "parsed".
  g_object_set (parse, "plug-parsers", plug_parsers, NULL);
  tav_bin_add_many (TAV_BIN (pipeline), src, parse, NULL);
  EXPECT_TRUE (tav_element_link (src, parse));
  // Records each exposed pad's caps as text, then adds a fakesink named after the pad (e.g.
  // "src_0", "src_1"), so later tests find a stream's data under its pad name in run.streams.
  g_signal_connect (parse, "pad-added", G_CALLBACK (+[] (TavElement *parse, TavPad *pad, gpointer data) {
    TavCaps *caps = tav_pad_query_caps (pad, NULL);
    gchar *text = tav_caps_to_string (caps);
    ((Exposed *) data)->caps_at_pad_added.push_back (text);
    g_free (text);
    tav_caps_unref (caps);
    TavElement *sink = tav_element_factory_make ("fakesink", TAV_OBJECT_NAME (pad));
    // The pipeline is reached through parse's parent because the lambda captures nothing; the sink
    // joins the bin before linking.
    tav_bin_add (TAV_BIN (TAV_OBJECT_PARENT (parse)), sink);
    TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
    tav_pad_link (pad, sinkpad);
    g_object_unref (sinkpad);
    // Pads appear while the pipeline is changing state, so the sink is raised to its parent's
    // state instead of staying in NULL.
    tav_element_sync_state_with_parent (sink);
  }), exposed);
  // Sets the flag the first test checks once the run has ended.
  g_signal_connect (parse, "no-more-pads", G_CALLBACK (+[] (TavElement *, gpointer data) {
    ((Exposed *) data)->no_more_pads = true;
  }), exposed);
  return pipeline;
}

bool has (const std::string &text, const std::string &part) { return text.find (part) != std::string::npos; }

TEST (ParseBin, ExposesEachStreamWithItsCodecAndCodecData)
{
  struct Case {
    const char *file;
    std::vector<std::vector<std::string>> parts; // per stream, what its caps say
  };
  // For each stream in pad order, substrings its caps must contain; e.g. mp4's first pad must be
  // parsed H.264 in avc form with codec data starting "01".
  const Case cases[] = {
    { "mp4", { { "video/x-h264", "stream-format=(string)avc", "codec_data=(string)\"01", "width=(int)160", "parsed=(boolean)true" },
                 { "audio/mpeg", "mpegversion=(int)4", "stream-format=(string)raw", "codec_data=", "rate=(int)48000" } } },
    { "mkv", { { "video/x-h265", "codec_data=", "height=(int)120" }, { "audio/x-flac", "channels=(int)1" } } },
    { "ts", { { "video/x-h264", "stream-format=(string)byte-stream" }, { "audio/mpeg", "layer=(int)3" } } },
    { "ogg", { { "video/x-theora", "codec_data=" }, { "audio/x-vorbis", "codec_data=" } } },
    { "webm", { { "video/x-vp8", "framerate=(fraction)15/1" }, { "audio/x-opus" } } },
    { "wav", { { "audio/x-raw", "format=(string)S16LE", "layout=(string)interleaved" } } },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.file);
    Exposed exposed;
    mt::Run run = mt::play_pipeline (parse_pipeline (mt::media_file (c.file), true, &exposed));
    EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
    EXPECT_TRUE (run.eos);
    EXPECT_TRUE (exposed.no_more_pads);
    // The exact pad count: an extra or missing stream fails before the per-part checks index past
    // the end.
    ASSERT_EQ (exposed.caps_at_pad_added.size (), c.parts.size ());
    for (size_t i = 0; i < c.parts.size (); i++)
      for (const std::string &part : c.parts[i])
        EXPECT_TRUE (has (exposed.caps_at_pad_added[i], part)) << exposed.caps_at_pad_added[i] << " lacks " << part;
  }
}

TEST (ParseBin, KeyFramesAndFrameCountsMatchFfprobePackets)
{
  for (const char *file : { "mp4", "ts", "webm" }) {
    SCOPED_TRACE (file);
    std::string path = mt::media_file (file);
    Exposed exposed;
    mt::Run run = mt::play_pipeline (parse_pipeline (path, true, &exposed));
    // src_0 is the first exposed pad, compared here with ffprobe's stream 0.
    const mt::Stream &video = run.streams["src_0"];
    std::vector<bool> keys = mt::probe_packet_keys (path, 0);
    ASSERT_EQ (video.delta.size (), keys.size ());
    // A buffer is a key frame exactly when its delta flag is clear, so delta[i] must be the
    // inverse of keys[i].
    for (size_t i = 0; i < keys.size (); i++)
      EXPECT_EQ (!video.delta[i], keys[i]) << "packet " << i;
    // With more than one key frame, the check covers key frames past the first packet.
    EXPECT_GT (std::count (keys.begin (), keys.end (), true), 1) << "the file should have several key frames";
  }
}

TEST (ParseBin, WithoutParsersTheDemuxerCapsComeThrough)
{
  Exposed exposed;
  mt::Run run = mt::play_pipeline (parse_pipeline (mt::media_file ("mp4"), false, &exposed));
  EXPECT_TRUE (run.eos);
  ASSERT_EQ (exposed.caps_at_pad_added.size (), 2u);
  EXPECT_TRUE (has (exposed.caps_at_pad_added[0], "video/x-h264"));
  EXPECT_FALSE (has (exposed.caps_at_pad_added[0], "parsed")) << exposed.caps_at_pad_added[0];
  // Both the caps seen at pad-added and those the sink finally got must lack the parsed field.
  EXPECT_FALSE (has (run.streams["src_0"].caps, "parsed")) << run.streams["src_0"].caps;
}

TEST (ParseBin, TheDemuxerSinkPadTellsTheContainer)
{
  // The media type each container's demuxer must report on its sink pad.
  const std::pair<const char *, const char *> cases[] = { { "mp4", "video/quicktime" }, { "webm", "video/webm" },
    { "mkv", "video/x-matroska" }, { "ts", "video/mpegts" }, { "ogg", "application/ogg" }, { "wav", "audio/x-wav" } };
  for (auto [file, container] : cases) {
    SCOPED_TRACE (file);
    Exposed exposed;
    TavElement *pipeline = parse_pipeline (mt::media_file (file), true, &exposed);
    ASSERT_NE (tav_element_set_state (pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_FAILURE);
    std::string caps;
    // Every element in the bin and its sub-bins, each holding a reference that g_list_free_full
    // drops.
    GList *all = tav_bin_list_elements_recurse (TAV_BIN (pipeline));
    for (GList *l = all; l; l = l->next) {
      // Only elements whose class metadata contains "Demuxer" are read; if several had caps, the
      // last one listed would win.
      const gchar *klass = tav_element_class_get_metadata (TAV_ELEMENT_GET_CLASS (l->data), TAV_ELEMENT_METADATA_KLASS);
      if (!klass || !strstr (klass, "Demuxer"))
        continue;
      TavPad *sink = tav_element_get_static_pad ((TavElement *) l->data, "sink");
      // Current caps can be NULL before negotiation; caps then stays empty and the comparison
      // below fails.
      if (TavCaps *c = tav_pad_get_current_caps (sink)) {
        gchar *text = tav_caps_to_string (c);
        caps = text;
        g_free (text);
        tav_caps_unref (c);
      }
      g_object_unref (sink);
    }
    g_list_free_full (all, g_object_unref);
    // The caps text up to the first comma is the media type, e.g. "video/webm, ..." gives
    // "video/webm"; with no comma the whole string is compared.
    EXPECT_EQ (caps.substr (0, caps.find (',')), container);
    // The pipeline is set to NULL before its last reference is dropped.
    tav_element_set_state (pipeline, TAV_STATE_NULL);
    g_object_unref (pipeline);
  }
}

TEST (ParseBin, StreamsCarryTagsAndStableIds)
{
  std::string path = mt::media_file ("mkv");
  std::vector<mt::Run> runs;
  // Two separate runs of the same file, so stream ids can be compared across runs.
  for (int round = 0; round < 2; round++) {
    Exposed exposed;
    runs.push_back (mt::play_pipeline (parse_pipeline (path, true, &exposed)));
  }
  // References into runs[0]'s map; runs is not changed after this, so they stay valid.
  const mt::Stream &video = runs[0].streams["src_0"], &audio = runs[0].streams["src_1"];
  EXPECT_FALSE (video.stream_id.empty ());
  EXPECT_NE (video.stream_id, audio.stream_id);
  EXPECT_EQ (video.stream_id, runs[1].streams["src_0"].stream_id) << "the same stream of the same file keeps its id";
  EXPECT_TRUE (has (video.tags, "video-codec=(string)\"H.265 / HEVC\"")) << video.tags;
  EXPECT_TRUE (has (video.tags, "container-format=(string)Matroska")) << video.tags;
  EXPECT_TRUE (has (audio.tags, "language-code=(string)eng")) << audio.tags;
  EXPECT_TRUE (has (audio.tags, "audio-codec=")) << audio.tags;
}

} // namespace
