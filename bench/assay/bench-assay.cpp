// Monitoring overhead: the same pipeline run by tav-assay-1.0 and by a plain
// program on the core, alternately, several times; prints the median wall
// time of each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Forks and execs args[0] with the remaining strings as its arguments, sends the child's stdout to
// /dev/null, and returns wall milliseconds from before the fork to after the child is reaped. An
// abnormal or non-zero exit ends the whole benchmark with status 1. Fork and exec costs are inside
// the timed span for both programs alike.
static double
run_ms (const std::vector<std::string> &args)
{
  auto start = std::chrono::steady_clock::now ();
  pid_t pid = fork ();
  // The argv pointers borrow the strings in args; they stay valid because the child only execs or
  // exits.
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back (const_cast<char *> (a.c_str ()));
    argv.push_back (nullptr);
    if (!freopen ("/dev/null", "w", stdout))
      _exit (127);
    execv (argv[0], argv.data ());
    // _exit skips the stdio flush of buffers copied from the parent; 127 makes the parent report a
    // failure.
    _exit (127);
  }
  int status = 0;
  waitpid (pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - start).count ();
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    fprintf (stderr, "%s failed (status %d)\n", args[0].c_str (), status);
    exit (1);
  }
  return ms;
}

static double
median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  // Even counts average the two middle values, e.g. {1,2,3,4} gives (2+3)/2 = 2.5.
  return v.size () % 2 ? v[v.size () / 2] : (v[v.size () / 2 - 1] + v[v.size () / 2]) / 2;
}

int
main (int argc, char **argv)
{
  int runs = argc > 1 ? atoi (argv[1]) : 7;
  long buffers = argc > 2 ? atol (argv[2]) : 200000;
  std::string description = "fakesrc num-buffers=" + std::to_string (buffers) + " ! identity ! fakesink";
  std::vector<double> assay, plain;
  // Each round runs the plain program and then tav-assay, so a drift in machine load touches both
  // series.
  for (int i = 0; i < runs; i++) {
    plain.push_back (run_ms ({ PLAIN_RUN_BIN, description }));
    assay.push_back (run_ms ({ TAV_ASSAY_BIN, description }));
  }
  double a = median (assay), p = median (plain);
  printf ("pipeline: %s\nruns: %d\n", description.c_str (), runs);
  printf ("plain program on the core: median %.1f ms\n", p);
  printf ("tav-assay-1.0:             median %.1f ms\n", a);
  printf ("ratio tav-assay / plain:   %.2f (target < 1.5)\n", a / p);
  return 0;
}
