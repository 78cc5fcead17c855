// Fuzz target: arbitrary bytes through detection, demultiplexing and
// decoding (uridecodebin on a data: URI). Every run must end, with an end of
// stream or an error, within the time limit.
#include <tav/tav.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void link_sink (TavElement *dec, TavPad *pad, gpointer)
{
  TavElement *sink = tav_element_factory_make ("fakesink", NULL);
  g_object_set (sink, "sync", FALSE, NULL);
  tav_bin_add (TAV_BIN (TAV_OBJECT_PARENT (dec)), sink);
  TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
  tav_pad_link (pad, sinkpad);
  g_object_unref (sinkpad);
  tav_element_sync_state_with_parent (sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tav_init (NULL, NULL);
    if (!tav_element_factory_find ("uridecodebin")) {
      fprintf (stderr, "the media module is not loaded (TAV_PLUGIN_PATH)\n");
      abort ();
    }
    return true;
  }();
  (void) ready;
  gchar *b64 = g_base64_encode (data, size);
  gchar *uri = g_strconcat ("data:application/octet-stream;base64,", b64, NULL);
  g_free (b64);
  TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
  TavElement *dec = tav_element_factory_make ("uridecodebin", NULL);
  g_object_set (dec, "uri", uri, NULL);
  g_free (uri);
  tav_bin_add (TAV_BIN (pipeline), dec);
  g_signal_connect (dec, "pad-added", G_CALLBACK (link_sink), NULL);
  if (tav_element_set_state (pipeline, TAV_STATE_PLAYING) != TAV_STATE_CHANGE_FAILURE) {
    TavBus *bus = tav_element_get_bus (pipeline);
    TavMessage *m = tav_bus_timed_pop_filtered (bus, 10 * TAV_SECOND, (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR));
    g_object_unref (bus);
    if (!m) {
      fprintf (stderr, "no end of stream and no error within 10 s\n");
      abort ();
    }
    tav_message_unref (m);
  }
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  g_object_unref (pipeline);
  return 0;
}
