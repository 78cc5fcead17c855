// Fuzz target: a Range header as a client sends it in PLAY. A range that is
// read starts within the times the server accepts and ends no earlier than
// it starts, and its start written back as "npt=<seconds>-" reads again to
// the same millisecond.
#include "rtsp-headers.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require (bool holds, const char *what, const std::string &header)
{
  if (holds)
    return;
  fprintf (stderr, "Range: %s\n%s\n", what, header.c_str ());
  abort ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string header ((const char *) data, size);
  tav_rtsp::NptRange range;
  if (!tav_rtsp::parse_npt_range (header, range))
    return 0;
  const uint64_t limit = (uint64_t) 1e7 * 1000000000;
  require (range.start == tav_rtsp::kNoTime || range.start <= limit, "a start beyond the accepted times", header);
  require (range.end == tav_rtsp::kNoTime || range.end <= limit, "an end beyond the accepted times", header);
  require (range.start == tav_rtsp::kNoTime || range.end == tav_rtsp::kNoTime || range.end >= range.start,
      "an end before the start", header);
  require (!(range.now && range.start != tav_rtsp::kNoTime), "\"now\" with a start", header);
  if (range.start == tav_rtsp::kNoTime)
    return 0;
  char seconds[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd (seconds, sizeof seconds, "%.3f", range.start / 1e9);
  std::string text = std::string ("npt=") + seconds + "-";
  tav_rtsp::NptRange again;
  bool read = tav_rtsp::parse_npt_range (text, again);
  uint64_t distance = again.start > range.start ? again.start - range.start : range.start - again.start;
  require (read && again.start != tav_rtsp::kNoTime && distance <= 1000000, "the start written back does not read the same",
      header + "\n" + text);
  return 0;
}
