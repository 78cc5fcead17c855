/* An out-of-tree program built against an installed tree with pkg-config
 * alone: it includes the public header of every library, and pulls the
 * buffers of a pipeline through the out-of-tree "tally" element into an
 * appsink. Prints "program: N samples"; exits 0 when all arrived. */
#include <tav/tav.h>
#include <tav/app/app.h>
#include <tav/assay/assay.h>
#include <tav/audio/audio.h>
#include <tav/insertbin/insert-bin.h>
#include <tav/pbutils/pbutils.h>
#include <tav/rtspserver/rtspserver.h>
#include <tav/transcoder/transcoder.h>
#include <tav/video/video.h>

#define BUFFERS 4

int
main (int argc, char **argv)
{
  GError *error = NULL;
  tav_init (&argc, &argv);
  TavElement *pipeline = tav_parse_launch (
      "videotestsrc num-buffers=4 ! tally ! appsink name=sink sync=false", &error);
  if (pipeline == NULL) {
    g_printerr ("program: %s\n", error != NULL ? error->message : "no pipeline");
    return 1;
  }
  TavElement *sink = tav_bin_get_by_name (TAV_BIN (pipeline), "sink");
  tav_element_set_state (pipeline, TAV_STATE_PLAYING);
  guint samples = 0;
  TavSample *sample;
  while ((sample = tav_app_sink_pull_sample (TAV_APP_SINK (sink))) != NULL) {
    samples++;
    tav_sample_unref (sample);
  }
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  tav_object_unref (sink);
  tav_object_unref (pipeline);
  g_print ("program: %u samples\n", samples);
  tav_deinit ();
  return samples == BUFFERS ? 0 : 1;
}
