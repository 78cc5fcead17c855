// Fuzz target: an Authorization header as a client sends it, read and
// checked as the server does. Reading must stay within the text, and what is
// read back must be what the reader promises.
#include "rtsp-auth.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string text ((const char *) data, size);
  std::map<std::string, std::string> params;
  if (tav_rtsp::parse_auth_params (text, params)) {
    for (const auto &[name, value] : params) {
      if (name.empty () || value.size () > text.size ())
        abort ();
      for (char c : name)
        if (c >= 'A' && c <= 'Z')
          abort ();
    }
  }
  static tav_rtsp::Authenticator *auth = [] {
    auto *a = new tav_rtsp::Authenticator ();
    a->set_credentials ("user", "password");
    return a;
  }();
  if (auth->check (&text, "DESCRIBE", "rtsp://h/test", false) == tav_rtsp::Authenticator::Verdict::kGranted)
    abort (); // no guess of a random nonce's answer gets in
  return 0;
}
