// typefind tells the container from the first bytes.
#include "media-test-support.h"

namespace {

// For each file kind, the pipeline is paused once, and typefind must report the same media type
// twice: through its "caps" property and through its "have-type" signal.
TEST (TypeFind, TellsTheContainer)
{
  const std::pair<const char *, const char *> cases[] = { { "mp4", "video/quicktime" }, { "webm", "video/webm" },
    { "mkv", "video/x-matroska" }, { "ts", "video/mpegts" }, { "ogg", "application/ogg" }, { "wav", "audio/x-wav" } };
  for (auto [file, expected] : cases) {
    SCOPED_TRACE (file);
    // g_object_ref_sink takes over the floating reference, so the g_object_unref at the end of
    // each round releases the whole pipeline together with the elements added to it.
    TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
    TavElement *src = tav_element_factory_make ("urisourcebin", NULL);
    TavElement *tf = tav_element_factory_make ("typefind", NULL);
    g_object_set (src, "uri", mt::file_uri (mt::media_file (file)).c_str (), NULL);
    tav_bin_add_many (TAV_BIN (pipeline), src, tf, NULL);
    ASSERT_TRUE (tav_element_link (src, tf));
    std::string signalled;
    // The unary plus turns the capture-less lambda into a plain function pointer, which G_CALLBACK
    // needs; the lambda writes the whole caps text into the string passed as user data.
    g_signal_connect (tf, "have-type", G_CALLBACK (+[] (TavElement *, guint, TavCaps *caps, gpointer data) {
      gchar *text = tav_caps_to_string (caps);
      *(std::string *) data = text;
      g_free (text);
    }), &signalled);
    // The caps and the signalled text are read right after this call, so the type must already be
    // found when the change to PAUSED reports success.
    EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_SUCCESS);
    TavCaps *caps = NULL;
    g_object_get (tf, "caps", &caps, NULL);
    ASSERT_NE (caps, nullptr);
    EXPECT_STREQ (tav_structure_get_name (tav_caps_get_structure (caps, 0)), expected);
    // The signal gives the full caps text, for example "video/webm, ..."; cutting at the first
    // comma leaves only the media type, and with no comma find returns npos and substr keeps the
    // whole text.
    EXPECT_EQ (signalled.substr (0, signalled.find (',')), expected);
    tav_caps_unref (caps);
    // The pipeline goes back to NULL before its last reference is dropped.
    tav_element_set_state (pipeline, TAV_STATE_NULL);
    g_object_unref (pipeline);
  }
}

// Chains written by hand after filesrc: the type finder and the demuxer pull
// their ranges from it, through decodebin's ghost pad too, and filesrc then
// pushes nothing of its own.
TEST (TypeFind, HandWrittenChainsPullFromFilesrc)
{
  std::string webm = mt::media_file ("webm");
  // The expected frame count is the number of entries that mt::probe_packet_keys returns for
  // stream 0, and it must not be zero for the comparison below to mean anything.
  size_t frames = mt::probe_packet_keys (webm, 0).size ();
  ASSERT_GT (frames, 0u);
  for (const char *chain : { "typefind ! matroskademux name=d d.video_0 ! queue ! fakesink name=v",
           "matroskademux name=d d.video_0 ! queue ! fakesink name=v",
           "decodebin name=d d. ! queue ! videoconvert ! video/x-raw ! fakesink name=v" }) {
    SCOPED_TRACE (chain);
    // The location is quoted so that a path with spaces stays one property value.
    mt::Run run = mt::play ("filesrc location=\"" + webm + "\" ! " + chain);
    EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
    EXPECT_TRUE (run.eos);
    // Every chain must deliver exactly that many timestamps to the sink named "v".
    EXPECT_EQ (run.streams["v"].pts.size (), frames);
  }
}

TEST (TypeFind, UnknownBytesFailTheStart)
{
  std::string path = mt::scratch_path ("notes.txt");
  // These plain text bytes match no container, so typefind has nothing to report.
  g_file_set_contents (path.c_str (), "just some words, nothing a demuxer reads\n", -1, NULL);
  mt::Run run = mt::play ("urisourcebin uri=" + mt::file_uri (path) + " ! typefind ! fakesink");
  ASSERT_FALSE (run.errors.empty ());
  // The first error posted must be typefind's own message and not a later one.
  EXPECT_EQ (run.errors[0], "Could not determine the type of the stream.");
}

} // namespace
