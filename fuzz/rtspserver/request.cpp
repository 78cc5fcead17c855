// Fuzz target: bytes as a client's connection sends them, read message by
// message as the server does. A message read must be within the input, and
// a request's parts must hold what the reader promises.
#include "rtsp-request.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string_view input ((const char *) data, size);
  while (!input.empty ()) {
    tav_rtsp::ParseResult r = tav_rtsp::parse_message (input);
    if (r.consumed > input.size ())
      abort ();
    if (r.status == tav_rtsp::ParseStatus::kRequest) {
      bool rtsp = r.request.version.rfind ("RTSP/", 0) == 0, http = r.request.version.rfind ("HTTP/", 0) == 0;
      if (r.request.method.empty () || r.request.uri.empty () || !(rtsp || http) ||
          r.request.body.size () > tav_rtsp::kMaxRequestBody)
        abort ();
      (void) r.request.cseq ();
    }
    if (r.status == tav_rtsp::ParseStatus::kInterleaved && r.payload.size () + 4 != r.consumed)
      abort ();
    if (r.status != tav_rtsp::ParseStatus::kRequest && r.status != tav_rtsp::ParseStatus::kInterleaved) {
      if (r.consumed == 0)
        break;
    }
    input.remove_prefix (r.consumed);
  }
  return 0;
}
