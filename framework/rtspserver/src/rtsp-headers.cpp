// Reading what a request names and asks for: its URL's mount and stream,
// its Transport choices and its Range.
#include "rtsp-headers.h"

#include "rtsp-request.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace tav_rtsp {

size_t url_scheme_length (std::string_view uri)
{
  size_t n = 0;
  while (n < uri.size () && (g_ascii_isalnum (uri[n]) || uri[n] == '+' || uri[n] == '-' || uri[n] == '.'))
    n++;
  if (n == 0 || !g_ascii_isalpha (uri[0]) || uri.substr (n, 3) != "://")
    return 0;
  return n;
}

std::string url_path (const std::string &uri)
{
  std::string path = uri;
  size_t scheme = url_scheme_length (uri);
  if (scheme > 0) {
    size_t slash = path.find ('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr (slash);
  }
  size_t query = path.find_first_of ("?#");
  if (query != std::string::npos)
    path.resize (query);
  if (path.empty () || path[0] != '/')
    path = std::string ("/") + path;
  while (path.size () > 1 && path.back () == '/')
    path.pop_back ();
  return path;
}

void split_control (const std::string &path, std::string &mount, int &stream)
{
  size_t at = path.rfind ("/stream=");
  stream = -1;
  mount = path;
  if (at == std::string::npos)
    return;
  std::string_view digits = std::string_view (path).substr (at + 8);
  if (digits.empty () || digits.size () > 4 || digits.find_first_not_of ("0123456789") != std::string_view::npos)
    return;
  stream = 0;
  for (char c : digits)
    stream = stream * 10 + (c - '0');
  mount = at == 0 ? "/" : path.substr (0, at);
}

namespace {

bool parse_port_range (std::string_view value, int &first, int &second, int max)
{
  std::string text (value);
  char *end = nullptr;
  long a = strtol (text.c_str (), &end, 10);
  long b = a + 1;
  if (end == text.c_str ())
    return false;
  if (*end == '-') {
    const char *start = end + 1;
    b = strtol (start, &end, 10);
    if (end == start)
      return false;
  }
  if (*end != '\0' || a < 0 || a > max || b < 0 || b > max)
    return false;
  first = (int) a;
  second = (int) b;
  return true;
}

} // namespace

bool choose_transport (const std::string &header, TransportChoice &out)
{
  size_t start = 0;
  while (start <= header.size ()) {
    size_t comma = header.find (',', start);
    std::string_view spec = std::string_view (header).substr (start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? header.size () + 1 : comma + 1;
    TransportChoice t;
    bool ok = true, first = true;
    size_t p = 0;
    while (ok && p <= spec.size ()) {
      size_t semi = spec.find (';', p);
      std::string_view part = trim (spec.substr (p, semi == std::string::npos ? std::string::npos : semi - p));
      p = semi == std::string::npos ? spec.size () + 1 : semi + 1;
      if (first) {
        first = false;
        if (iequals (part, "RTP/AVP") || iequals (part, "RTP/AVP/UDP"))
          t.tcp = false;
        else if (iequals (part, "RTP/AVP/TCP"))
          t.tcp = true;
        else
          ok = false;
        continue;
      }
      size_t eq = part.find ('=');
      std::string_view name = part.substr (0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view () : part.substr (eq + 1);
      if (iequals (name, "multicast"))
        ok = false;
      else if (iequals (name, "client_port"))
        ok = parse_port_range (value, t.client_rtp, t.client_rtcp, 65535) && t.client_rtp > 0 && t.client_rtcp > 0;
      else if (iequals (name, "interleaved"))
        ok = parse_port_range (value, t.channel_rtp, t.channel_rtcp, 255);
      else if (iequals (name, "mode"))
        ok = value.empty () || iequals (trim (value), "PLAY") || iequals (trim (value), "\"PLAY\"");
    }
    if (ok && !t.tcp && t.client_rtp < 0)
      ok = false;
    if (ok) {
      out = t;
      return true;
    }
  }
  return false;
}

bool parse_npt_start (const std::string &value, TavClockTime &start)
{
  std::string_view v = trim (value);
  if (v.size () < 4 || !iequals (v.substr (0, 4), "npt="))
    return false;
  v.remove_prefix (4);
  size_t dash = v.find ('-');
  if (dash == std::string_view::npos)
    return false;
  std::string first (trim (v.substr (0, dash)));
  if (first == "now" || first.empty ()) {
    start = TAV_CLOCK_TIME_NONE;
    return true;
  }
  // Seconds (with a fraction) or h:m:s.
  double seconds = 0;
  size_t pos = 0;
  int fields = 0;
  while (pos <= first.size ()) {
    size_t colon = first.find (':', pos);
    std::string part = first.substr (pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (part.empty () || strspn (part.c_str (), "0123456789.") != part.size () || ++fields > 3)
      return false;
    seconds = seconds * 60 + g_ascii_strtod (part.c_str (), nullptr);
    pos = colon == std::string::npos ? first.size () + 1 : colon + 1;
  }
  if (!(seconds >= 0) || seconds > 1e7)
    return false;
  start = (TavClockTime) (seconds * TAV_SECOND);
  return true;
}

} // namespace tav_rtsp
