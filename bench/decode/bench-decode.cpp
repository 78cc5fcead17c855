// Decoding throughput: uridecodebin into fake sinks against
// `ffmpeg -threads 1 -i FILE -f null -`, alternately, on the same file.
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Runs args[0], searched in PATH, with stdout and stderr discarded, and returns milliseconds from
// the microsecond monotonic clock, e.g. 2,500,000 µs gives 2500.0. A failed spawn or a failing
// exit status ends the benchmark with status 1.
static double run (const std::vector<std::string> &args)
{
  std::vector<gchar *> argv;
  for (const std::string &a : args)
    argv.push_back ((gchar *) a.c_str ());
  argv.push_back (NULL);
  gint64 start = g_get_monotonic_time ();
  gint status = 0;
  GError *error = NULL;
  if (!g_spawn_sync (NULL, argv.data (), NULL, (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL
          | G_SPAWN_STDERR_TO_DEV_NULL), NULL, NULL, NULL, NULL, &status, &error) || !g_spawn_check_wait_status (status, NULL)) {
    fprintf (stderr, "%s failed%s%s\n", args[0].c_str (), error ? ": " : "", error ? error->message : "");
    exit (1);
  }
  return (g_get_monotonic_time () - start) / 1000.0;
}

static double median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  // For an even count this takes the upper middle value, e.g. {1,2,3,4} gives 3, not an average.
  return v[v.size () / 2];
}

int main (int argc, char **argv)
{
  int runs = argc > 1 ? atoi (argv[1]) : 5;
  std::string file = argc > 2 ? argv[2] : "";
  // With no file given, a test clip is made once in the temporary directory and reused by later
  // invocations.
  if (file.empty ()) {
    // A minute of 720p H.264 with AAC, as a camera or a download would give.
    file = g_build_filename (g_get_tmp_dir (), "bench-decode-720p.mp4", NULL);
    if (!g_file_test (file.c_str (), G_FILE_TEST_EXISTS)) {
      fprintf (stderr, "making %s ...\n", file.c_str ());
      run ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60", "-f",
          "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast",
          "-b:v", "3M", "-g", "60", "-c:a", "aac", "-b:a", "128k", file });
    }
  }
  // decode-run takes a URI while ffmpeg below is given the plain path.
  gchar *uri = g_filename_to_uri (file.c_str (), NULL, NULL);
  std::vector<double> ours, peer;
  // This first run is not timed.
  run ({ DECODE_RUN_BIN, uri }); // warm the page cache
  // ffmpeg and the decoder alternate in each round so load changes fall on both series.
  for (int i = 0; i < runs; i++) {
    peer.push_back (run ({ "ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-f", "null", "-" }));
    ours.push_back (run ({ DECODE_RUN_BIN, uri }));
  }
  // Stays zero if getloadavg fails; printed so a busy machine shows in the result.
  double load[3] = {};
  getloadavg (load, 3);
  printf ("file %s, %d runs each\n", file.c_str (), runs);
  printf ("ffmpeg -threads 1 -f null: median %.0f ms\n", median (peer));
  printf ("uridecodebin (max-threads=1) into fakesinks: median %.0f ms\n", median (ours));
  printf ("ratio %.3f (target <= 1.1), load average %.2f %.2f %.2f\n", median (ours) / median (peer), load[0], load[1],
      load[2]);
  g_free (uri);
  return 0;
}
