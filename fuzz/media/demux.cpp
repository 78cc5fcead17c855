// Fuzz target: arbitrary bytes through detection, demultiplexing and
// decoding (uridecodebin on a data: URI). An input that is itself a data:
// URI is read as given, so that the URI's own header is fuzzed too. Every
// run must end, with an end of stream or an error, within the time limit.
//
// The media module is linked in and registered as a static plug-in, so the
// target checks the same code the sanitizers instrument.
#include <tav/tav.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" const TavPluginDesc *tav_plugin_media_get_desc (void);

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

gchar *input_uri (const uint8_t *data, size_t size)
{
  std::string text ((const char *) data, size);
  if (text.rfind ("data:", 0) == 0 && text.find ('\0') == std::string::npos)
    return g_strdup (text.c_str ());
  gchar *b64 = g_base64_encode (data, size);
  gchar *uri = g_strconcat ("data:application/octet-stream;base64,", b64, NULL);
  g_free (b64);
  return uri;
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
  g_setenv ("TAV_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_setenv ("TAV_PLUGIN_PATH", "", TRUE);
  tav_init (NULL, NULL);
  const TavPluginDesc *media = tav_plugin_media_get_desc ();
  if (!tav_plugin_register_static (media->major_version, media->minor_version, media->name, media->description,
          media->plugin_init, media->version, media->license, media->source, media->package, media->origin)) {
    fprintf (stderr, "the media module does not register\n");
    abort ();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  gchar *uri = input_uri (data, size);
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
