// Fuzz target: a Range header as a client sends it in PLAY. A start that is
// read lies within the times the server accepts, and the start written back
// as "npt=<seconds>-" reads again to the same millisecond.
#include "rtsp-headers.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string header ((const char *) data, size);
  TavClockTime start = 0;
  if (!tav_rtsp::parse_npt_start (header, start))
    return 0;
  if (start == TAV_CLOCK_TIME_NONE)
    return 0;
  if (start > (TavClockTime) 1e7 * TAV_SECOND) {
    fprintf (stderr, "Range: a start beyond the accepted times\n%s\n", header.c_str ());
    abort ();
  }
  char seconds[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd (seconds, sizeof seconds, "%.3f", start / 1e9);
  std::string text = std::string ("npt=") + seconds + "-";
  TavClockTime again = 0;
  bool read = tav_rtsp::parse_npt_start (text, again);
  TavClockTime distance = again > start ? again - start : start - again;
  if (!read || again == TAV_CLOCK_TIME_NONE || distance > TAV_MSECOND) {
    fprintf (stderr, "Range: the start written back does not read the same\n%s\n%s\n", header.c_str (), text.c_str ());
    abort ();
  }
  return 0;
}
