// Reading what a request names and asks for: its URL's mount and stream,
// its Transport choices and its Range.
#include "rtsp-headers.h"

#include "rtsp-request.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace tav_rtsp {

namespace {

// Splits @text at @sep, calling @each with every part (empty ones too);
// stops when @each returns false.
template <typename Each> void split (std::string_view text, char sep, Each &&each)
{
  // Parses the parts of an RTSP request the server acts on: the Transport header, an npt Range,
  // the request URL's path and its '/stream=N' suffix. choose_transport and parse_npt_range return
  // false when the text does not fit, and leave their output untouched then. Transport choices,
  // their parameters and npt time fields are all walked with split, which calls back once per part
  // and stops early when the callback returns false. url_path and split_control always produce a
  // result, falling back to the text as written.
  size_t start = 0;
  while (true) {
    // When no separator is left, the rest of the text is passed as the last part, so text ending
    // in sep yields a final empty part.
    size_t at = text.find (sep, start);
    if (!each (text.substr (start, at == std::string_view::npos ? std::string_view::npos : at - start)))
      return;
    if (at == std::string_view::npos)
      return;
    start = at + 1;
  }
}

bool parse_number (std::string_view text, long max, int &out)
{
  // Six digits at most keeps strtol well within long. The max check rejects values past the
  // field's limit, for example '70000' for a port with max 65535.
  if (text.empty () || text.size () > 6 || text.find_first_not_of ("0123456789") != std::string_view::npos)
    return false;
  long v = strtol (std::string (text).c_str (), nullptr, 10);
  if (v > max)
    return false;
  out = (int) v;
  return true;
}

// "5000-5001", or "5000" for the pair from there.
bool parse_pair (std::string_view value, int max, int &first, int &second)
{
  value = trim (value);
  size_t dash = value.find ('-');
  if (!parse_number (value.substr (0, dash), max, first))
    return false;
  if (dash == std::string_view::npos) {
    // A single number stands for a pair, so '5000' gives 5000 and 5001. 65535 alone fails, because
    // 65536 is past max.
    second = first + 1;
    return second <= max;
  }
  return parse_number (value.substr (dash + 1), max, second);
}

// One choice: "RTP/AVP/TCP;unicast;interleaved=0-1".
bool parse_choice (std::string_view spec, TransportChoice &t)
{
  // The first part names the profile; each later part is a name or a name=value parameter, and
  // unknown names are ignored.
  bool ok = true, first = true;
  split (spec, ';', [&] (std::string_view part) {
    part = trim (part);
    if (first) {
      first = false;
      if (iequals (part, "RTP/AVP") || iequals (part, "RTP/AVP/UDP"))
        t.tcp = false;
      else if (iequals (part, "RTP/AVP/TCP"))
        t.tcp = true;
      else
        ok = false;
      return ok;
    }
    size_t eq = part.find ('=');
    std::string_view name = trim (part.substr (0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view () : trim (part.substr (eq + 1));
    // Any multicast choice is refused, and client_port needs both ports nonzero.
    if (iequals (name, "multicast"))
      ok = false;
    else if (iequals (name, "client_port"))
      ok = parse_pair (value, 65535, t.client_rtp, t.client_rtcp) && t.client_rtp > 0 && t.client_rtcp > 0;
    else if (iequals (name, "interleaved"))
      ok = parse_pair (value, 255, t.channel_rtp, t.channel_rtcp);
    else if (iequals (name, "mode"))
      ok = value.empty () || iequals (value, "PLAY") || iequals (value, "\"PLAY\"");
    return ok;
  });
  // UDP needs client ports to send to. TCP is accepted without an interleaved parameter, leaving
  // its channels at -1.
  return ok && (t.tcp || t.client_rtp > 0);
}

// "12", "12.5", "1:02:03.25"; false for anything else.
bool parse_npt_time (std::string_view text, uint64_t &ns)
{
  std::string_view fields[3];
  int n = 0;
  bool ok = true;
  split (text, ':', [&] (std::string_view part) {
    // More than three colon-separated fields fails, and two fields fail below, so only s and h:m:s
    // are read.
    ok = n < 3;
    if (ok)
      fields[n++] = part;
    return ok;
  });
  if (!ok || n == 2)
    return false;
  double seconds = 0;
  for (int i = 0; i < n; i++) {
    std::string_view f = fields[i];
    bool last = i == n - 1;
    size_t digits = f.find_first_not_of ("0123456789");
    size_t whole = digits == std::string_view::npos ? f.size () : digits;
    // Each field needs 1 to 9 leading digits.
    if (whole == 0 || whole > 9)
      return false;
    // Only the last field has a fraction; minutes and seconds of h:m:s stay
    // below 60.
    if (whole < f.size () && !(last && f[whole] == '.' &&
                                 f.find_first_not_of ("0123456789", whole + 1) == std::string_view::npos))
      return false;
    double v = g_ascii_strtod (std::string (f).c_str (), nullptr);
    if (n == 3 && i > 0 && (whole > 2 || v >= 60))
      return false;
    // For example, '1:02:03.25' accumulates ((1·60)+2)·60+3.25 = 3723.25 seconds.
    seconds = seconds * 60 + v;
  }
  // The 1e7-second cap keeps the result at most 1e16 ns, well inside uint64_t. Rounding to the
  // nearest nanosecond turns 12.5 into 12500000000.
  if (!(seconds >= 0) || seconds > 1e7)
    return false;
  ns = (uint64_t) (seconds * 1e9 + 0.5);
  return true;
}

int hex_digit (char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; false on a broken escape or a control character.
bool percent_decode (std::string_view in, std::string &out)
{
  out.clear ();
  for (size_t i = 0; i < in.size (); i++) {
    char c = in[i];
    if (c == '%') {
      // Two characters must follow '%', so a trailing '%' or '%4' fails.
      int hi = i + 2 < in.size () ? hex_digit (in[i + 1]) : -1;
      int lo = i + 2 < in.size () ? hex_digit (in[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return false;
      c = (char) (hi << 4 | lo);
      i += 2;
    }
    // Checked after decoding, so '%0a' is refused just like a raw control character.
    if ((unsigned char) c < 0x20 || c == 0x7f)
      return false;
    out += c;
  }
  return true;
}

} // namespace

bool choose_transport (std::string_view header, TransportChoice &out)
{
  bool found = false;
  // Stops at the first choice parse_choice accepts, so the client's order decides.
  split (header, ',', [&] (std::string_view spec) {
    TransportChoice t;
    if (parse_choice (spec, t)) {
      out = t;
      found = true;
    }
    return !found;
  });
  return found;
}

bool parse_npt_range (std::string_view value, NptRange &out)
{
  std::string_view v = trim (value);
  // A time of day the range starts at may follow; it is not used.
  v = trim (v.substr (0, v.find (';')));
  if (v.size () < 4 || !iequals (v.substr (0, 4), "npt="))
    return false;
  v.remove_prefix (4);
  size_t dash = v.find ('-');
  if (dash == std::string_view::npos)
    return false;
  std::string_view first = trim (v.substr (0, dash)), second = trim (v.substr (dash + 1));
  NptRange r;
  // 'now' marks the live point and leaves start at kNoTime.
  if (iequals (first, "now"))
    r.now = true;
  else if (!first.empty () && !parse_npt_time (first, r.start))
    return false;
  if (!second.empty () && !parse_npt_time (second, r.end))
    return false;
  // "-E" needs its end; an end before the start is no range.
  if (first.empty () && second.empty ())
    return false;
  // Equal start and end pass; only an end strictly before the start fails.
  if (r.start != kNoTime && r.end != kNoTime && r.end < r.start)
    return false;
  out = r;
  return true;
}

size_t url_scheme_length (std::string_view uri)
{
  size_t n = 0;
  while (n < uri.size () && (g_ascii_isalnum (uri[n]) || uri[n] == '+' || uri[n] == '-' || uri[n] == '.'))
    n++;
  if (n == 0 || !g_ascii_isalpha (uri[0]) || uri.substr (n, 3) != "://")
    return 0;
  return n;
}

std::string url_path (std::string_view uri)
{
  std::string_view path = uri;
  size_t scheme = url_scheme_length (uri);
  if (scheme > 0) {
    size_t slash = path.find ('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view ("/") : path.substr (slash);
  }
  std::string out (path.substr (0, path.find_first_of ("?#")));
  if (out.empty () || out[0] != '/')
    out = "/" + out;
  // Trailing slashes are stripped, but a lone '/' stays.
  while (out.size () > 1 && out.back () == '/')
    out.pop_back ();
  return out;
}

std::string decode_path (const std::string &written)
{
  std::string out;
  // A broken escape returns the text as written, '%' included.
  return percent_decode (written, out) ? out : written;
}

void split_control (const std::string &path, std::string &mount, int &stream)
{
  // rfind takes the last '/stream=', so a mount name containing that text still splits at the
  // final one.
  size_t at = path.rfind ("/stream=");
  stream = -1;
  mount = path;
  if (at == std::string::npos)
    return;
  std::string_view digits = std::string_view (path).substr (at + 8);
  // Only one to four digits count; anything else leaves the whole path as the mount with stream
  // -1.
  if (digits.empty () || digits.size () > 4 || digits.find_first_not_of ("0123456789") != std::string_view::npos)
    return;
  stream = 0;
  for (char c : digits)
    stream = stream * 10 + (c - '0');
  // '/stream=0' on its own has the root mount '/'.
  mount = at == 0 ? "/" : path.substr (0, at);
}

} // namespace tav_rtsp
