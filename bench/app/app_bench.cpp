// Small buffers per second from an application thread through
// appsrc ! appsink to another application thread, against the core's
// fakesrc ! queue ! fakesink (one thread hands to another through a queue)
// in the same run. Prints medians, their ratio and the load average.
#include <tav/app/app.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const guint BUFFER_SIZE = 8;

double median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  size_t n = v.size ();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TavElement *build (const std::string &desc)
{
  GError *error = NULL;
  TavElement *p = tav_parse_launch (desc.c_str (), &error);
  if (!p || error) {
    fprintf (stderr, "cannot build %s: %s\n", desc.c_str (), error ? error->message : "?");
    exit (1);
  }
  return (TavElement *) g_object_ref_sink (p);
}

// Buffers per second from PLAYING to the end-of-stream message.
double queue_run (guint count)
{
  TavElement *p = build ("fakesrc num-buffers=" + std::to_string (count) + " buffer-size=" + std::to_string (BUFFER_SIZE) +
      " ! queue ! fakesink sync=false");
  TavBus *bus = tav_element_get_bus (p);
  auto start = Clock::now ();
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 120 * TAV_SECOND, (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR));
  auto end = Clock::now ();
  if (!m || TAV_MESSAGE_TYPE (m) != TAV_MESSAGE_EOS) {
    fprintf (stderr, "the queue pipeline did not reach its end\n");
    exit (1);
  }
  tav_message_unref (m);
  tav_element_set_state (p, TAV_STATE_NULL);
  g_object_unref (bus);
  g_object_unref (p);
  return count / std::chrono::duration<double> (end - start).count ();
}

// Buffers per second from the first push to the last pull. Both sides hold
// at most 200 buffers, as the queue does.
double app_run (guint count)
{
  TavElement *p = build ("appsrc name=src block=true max-bytes=" + std::to_string (200 * BUFFER_SIZE) +
      " emit-signals=false ! appsink name=sink sync=false max-buffers=200");
  auto *src = (TavAppSrc *) tav_bin_get_by_name (TAV_BIN (p), "src");
  auto *sink = (TavAppSink *) tav_bin_get_by_name (TAV_BIN (p), "sink");
  tav_element_set_state (p, TAV_STATE_PLAYING);
  auto start = Clock::now ();
  std::thread pusher ([src, count] {
    for (guint i = 0; i < count; i++)
      if (tav_app_src_push_buffer (src, tav_buffer_new_allocate (BUFFER_SIZE)) != TAV_FLOW_OK)
        exit (1);
    tav_app_src_end_of_stream (src);
  });
  guint pulled = 0;
  while (TavSample *sample = tav_app_sink_pull_sample (sink)) {
    pulled++;
    tav_sample_unref (sample);
  }
  auto end = Clock::now ();
  pusher.join ();
  if (pulled != count) {
    fprintf (stderr, "pulled %u of %u buffers\n", pulled, count);
    exit (1);
  }
  tav_element_set_state (p, TAV_STATE_NULL);
  g_object_unref (src);
  g_object_unref (sink);
  g_object_unref (p);
  return count / std::chrono::duration<double> (end - start).count ();
}

} // namespace

int main (int argc, char **argv)
{
  tav_init (&argc, &argv);
  int runs = argc > 1 ? atoi (argv[1]) : 5;
  guint count = argc > 2 ? (guint) atoi (argv[2]) : 500000;
  // "app" or "queue" runs that side alone, for a profiler.
  std::string only = argc > 3 ? argv[3] : "";
  tav_element_register (NULL, "appsrc", TAV_RANK_NONE, TAV_TYPE_APP_SRC);
  tav_element_register (NULL, "appsink", TAV_RANK_NONE, TAV_TYPE_APP_SINK);
  std::vector<double> app, queue;
  // Alternate the two, so that both meet the same load on the machine.
  for (int i = 0; i < runs; i++) {
    queue.push_back (only == "app" ? 1 : queue_run (count));
    app.push_back (only == "queue" ? 1 : app_run (count));
  }
  double loads[3] = { 0, 0, 0 };
  if (FILE *f = fopen ("/proc/loadavg", "r")) {
    if (fscanf (f, "%lf %lf %lf", &loads[0], &loads[1], &loads[2]) != 3)
      loads[0] = loads[1] = loads[2] = 0;
    fclose (f);
  }
  double a = median (app), q = median (queue);
  printf ("%u buffers of %u bytes, %d runs, medians:\n", count, BUFFER_SIZE, runs);
  printf ("  fakesrc ! queue ! fakesink   %9.0f buffers/s\n", q);
  printf ("  appsrc ! appsink             %9.0f buffers/s  (%.2f x the queue)\n", a, a / q);
  printf ("load average: %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
  tav_deinit ();
  return 0;
}
