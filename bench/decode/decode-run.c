/* Decodes every stream of a URI with uridecodebin (one thread per decoder)
 * into fake sinks that do not wait for the clock, to the end. */
#include <tav/tav.h>

/* pad-added handler: each new decoded pad gets its own fakesink, added to dec's parent and linked
   to it. The sink is then brought to its parent's state, since the pipeline is already going to
   PLAYING. */
static void
link_sink (TavElement *dec, TavPad *pad, gpointer user_data)
{
  TavElement *sink = tav_element_factory_make ("fakesink", NULL);
  /* Renders without waiting for the clock, so the run takes as long as decoding does. */
  g_object_set (sink, "sync", FALSE, NULL);
  tav_bin_add (TAV_BIN (TAV_OBJECT_PARENT (dec)), sink);
  TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
  tav_pad_link (pad, sinkpad);
  /* Releases the reference from tav_element_get_static_pad. */
  g_object_unref (sinkpad);
  tav_element_sync_state_with_parent (sink);
}

int
main (int argc, char **argv)
{
  tav_init (&argc, &argv);
  if (argc != 2) {
    g_printerr ("usage: %s URI\n", argv[0]);
    return 2;
  }
  TavElement *pipeline = tav_pipeline_new (NULL);
  TavElement *dec = tav_element_factory_make ("uridecodebin", NULL);
  if (dec == NULL) {
    g_printerr ("no uridecodebin: is the media module built?\n");
    return 1;
  }
  g_object_set (dec, "uri", argv[1], "max-threads", 1, NULL);
  tav_bin_add (TAV_BIN (pipeline), dec);
  g_signal_connect (dec, "pad-added", G_CALLBACK (link_sink), NULL);
  int status = 1;
  /* On a failed state change status stays 1 and the bus is not waited on. */
  if (tav_element_set_state (pipeline, TAV_STATE_PLAYING) != TAV_STATE_CHANGE_FAILURE) {
    TavBus *bus = tav_element_get_bus (pipeline);
    TavMessage *m = tav_bus_timed_pop_filtered (bus, TAV_CLOCK_TIME_NONE, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
    status = TAV_MESSAGE_TYPE (m) == TAV_MESSAGE_EOS ? 0 : 1;
    tav_message_unref (m);
    g_object_unref (bus);
  }
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  g_object_unref (pipeline);
  tav_deinit ();
  return status;
}
