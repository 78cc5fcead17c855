// Buffers per second through fakesrc ! identity ! fakesink and
// fakesrc ! queue ! fakesink against a plain loop making the same calls per
// buffer, and the time to dump a 300-element pipeline. Prints medians.
#include <glib/gstdio.h>
#include <tav/tav.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy; an odd count takes the middle value, e.g. {3,1,2} sorts to {1,2,3} and gives 2,
// and an even count averages the two middle ones.
double median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  size_t n = v.size ();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds from PLAYING to the end-of-stream message.
double run_pipeline (const std::string &desc)
{
  GError *error = NULL;
  TavElement *p = tav_parse_launch (desc.c_str (), &error);
  if (!p || error) {
    fprintf (stderr, "cannot build %s: %s\n", desc.c_str (), error ? error->message : "?");
    exit (1);
  }
  // Takes ownership so that the g_object_unref at the end releases the pipeline whether or not the
  // returned reference was floating.
  g_object_ref_sink (p);
  TavBus *bus = tav_element_get_bus (p);
  // The clock starts before the PLAYING request, so the state change and preroll count in the
  // time, not just the buffer flow.
  auto start = Clock::now ();
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // A pipeline still running after 120 s gives NULL here, which is treated like an error and ends
  // the program.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 120 * TAV_SECOND, (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR));
  auto end = Clock::now ();
  if (!m || TAV_MESSAGE_TYPE (m) != TAV_MESSAGE_EOS) {
    fprintf (stderr, "%s did not reach end of stream\n", desc.c_str ());
    exit (1);
  }
  tav_message_unref (m);
  tav_element_set_state (p, TAV_STATE_NULL);
  g_object_unref (bus);
  g_object_unref (p);
  return std::chrono::duration<double> (end - start).count ();
}

// The per-buffer calls of the pipeline without the framework around them:
// make a buffer, hand it through two "elements" by function pointer, render
// and release it.
struct Stage {
  // Handler called per buffer; it either passes the buffer to next or releases it.
  TavFlowReturn (*chain) (Stage *self, TavBuffer *buffer);
  Stage *next;
  // Buffers seen by this stage; run_loop checks the sink's count against n.
  guint64 count;
};

TavFlowReturn pass_on (Stage *self, TavBuffer *buffer)
{
  self->count++;
  return self->next->chain (self->next, buffer);
}

TavFlowReturn render (Stage *self, TavBuffer *buffer)
{
  self->count++;
  tav_buffer_unref (buffer);
  return TAV_FLOW_OK;
}

// Builds identity → sink on the stack and pushes n fresh buffers through head, returning seconds
// taken. head is volatile so every call goes through a loaded pointer, as a pipeline's calls do.
double run_loop (guint64 n)
{
  Stage sink { render, nullptr, 0 };
  Stage identity { pass_on, &sink, 0 };
  Stage *volatile head = &identity;
  auto start = Clock::now ();
  for (guint64 i = 0; i < n; i++) {
    TavBuffer *b = tav_buffer_new ();
    b->offset = i;
    if (head->chain (head, b) != TAV_FLOW_OK)
      break;
  }
  auto end = Clock::now ();
  // A non-OK return breaks the loop early, leaving the sink short of n, which ends the program.
  if (sink.count != n)
    exit (1);
  return std::chrono::duration<double> (end - start).count ();
}

} // namespace

int main (int argc, char **argv)
{
  tav_init (&argc, &argv);
  int runs = argc > 1 ? atoi (argv[1]) : 5;
  const guint64 n_identity = 2000000, n_queue = 500000;

  std::vector<double> identity, queue, loop;
  for (int r = 0; r < runs; r++) {
    // Throughput is buffers over seconds, e.g. 2,000,000 buffers in 1.6 s gives 1,250,000
    // buffers/s.
    identity.push_back (n_identity / run_pipeline ("fakesrc num-buffers=" + std::to_string (n_identity) + " ! identity ! fakesink"));
    queue.push_back (n_queue / run_pipeline ("fakesrc num-buffers=" + std::to_string (n_queue) + " ! queue ! fakesink"));
    // Uses the identity pipeline's buffer count, so the loop does the same number of chain calls
    // per run.
    loop.push_back (n_identity / run_loop (n_identity));
  }
  double mi = median (identity), mq = median (queue), ml = median (loop);
  printf ("runs: %d (medians)\n", runs);
  printf ("plain loop, same calls per buffer:   %12.0f buffers/s\n", ml);
  printf ("fakesrc ! identity ! fakesink:       %12.0f buffers/s  (%.2f x the loop; target > 1,000,000)\n", mi, mi / ml);
  printf ("fakesrc ! queue ! fakesink:          %12.0f buffers/s  (%.2f x the loop; target > 200,000)\n", mq, mq / ml);

  // A 300-element pipeline, prerolled so that caps and states are in the dump.
  std::string desc = "audiotestsrc num-buffers=1 ! audio/x-raw,rate=8000";
  // With the source and the sink, 297 identity elements make 299 named elements; the printed count
  // comes from the bin itself.
  for (int i = 0; i < 297; i++)
    desc += " ! identity";
  desc += " ! fakesink";
  TavElement *p = tav_parse_launch (desc.c_str (), NULL);
  g_object_ref_sink (p);
  GList *all = tav_bin_list_elements (TAV_BIN (p));
  guint elements = g_list_length (all);
  // Frees the list and drops one reference per listed element.
  g_list_free_full (all, g_object_unref);
  tav_element_set_state (p, TAV_STATE_PAUSED);
  // Waits without limit for the PAUSED change to finish, so the dump sees negotiated caps and
  // settled states.
  tav_element_get_state (p, NULL, NULL, TAV_CLOCK_TIME_NONE);
  gchar *dir = g_dir_make_tmp ("tavbench-XXXXXX", NULL);
  // The dump is written under the directory named by this variable; all 20 runs write the same
  // file name.
  g_setenv (TAV_ENV_DEBUG_DUMP_DOT_DIR, dir, TRUE);
  std::vector<double> dump_ms;
  gsize bytes = 0;
  for (int r = 0; r < 20; r++) {
    auto start = Clock::now ();
    tav_debug_bin_to_dot_file (TAV_BIN (p), TAV_DEBUG_GRAPH_SHOW_ALL, "bench");
    dump_ms.push_back (std::chrono::duration<double, std::milli> (Clock::now () - start).count ());
  }
  gchar *path = g_build_filename (dir, "bench.dot", NULL);
  gchar *contents = NULL;
  // Read only for its size; if reading fails bytes stays 0.
  g_file_get_contents (path, &contents, &bytes, NULL);
  g_remove (path);
  g_rmdir (dir);
  printf ("dump of a %u-element pipeline:       %12.2f ms (%zu bytes; target < 50 ms)\n", elements, median (dump_ms), (size_t) bytes);
  g_free (contents);
  g_free (path);
  g_free (dir);
  tav_element_set_state (p, TAV_STATE_NULL);
  g_object_unref (p);
  tav_deinit ();
  return 0;
}
