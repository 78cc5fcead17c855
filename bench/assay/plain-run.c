/* The peer of the monitoring benchmark: runs a pipeline description on the
 * core to its end, as tav-assay-1.0 does, without any monitor. */
#include <stdio.h>
#include <tav/tav.h>

int
main (int argc, char **argv)
{
  tav_init (&argc, &argv);
  if (argc != 2) {
    fprintf (stderr, "usage: %s PIPELINE-DESCRIPTION\n", argv[0]);
    return 1;
  }
  GError *error = NULL;
  TavElement *pipeline = tav_parse_launch (argv[1], &error);
  if (pipeline == NULL || error != NULL) {
    fprintf (stderr, "bad pipeline: %s\n", error ? error->message : "?");
    return 1;
  }
  TavBus *bus = tav_element_get_bus (pipeline);
  tav_element_set_state (pipeline, TAV_STATE_PLAYING);
  TavMessage *message = tav_bus_timed_pop_filtered (bus, TAV_CLOCK_TIME_NONE,
                                                    TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
  int status = message != NULL && TAV_MESSAGE_TYPE (message) == TAV_MESSAGE_EOS ? 0 : 1;
  if (message != NULL)
    tav_message_unref (message);
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  tav_object_unref (bus);
  tav_object_unref (pipeline);
  tav_deinit ();
  return status;
}
