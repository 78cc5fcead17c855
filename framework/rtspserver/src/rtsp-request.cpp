// Reading RTSP requests and interleaved frames from a connection's bytes.
#include "rtsp-request.h"

#include <cctype>

namespace tav_rtsp {

// Lower-cases each byte before comparing, so "cseq" matches "CSeq"; strings of different lengths
// never match. The cast to unsigned char keeps tolower defined for bytes above 0x7f.
bool iequals (std::string_view a, std::string_view b)
{
  if (a.size () != b.size ())
    return false;
  for (size_t i = 0; i < a.size (); i++)
    if (std::tolower ((unsigned char) a[i]) != std::tolower ((unsigned char) b[i]))
      return false;
  return true;
}

// Spaces and tabs go from the front, and spaces, tabs and CR from the back, so "  abc \r" becomes
// "abc"; an all-blank view becomes empty.
std::string_view trim (std::string_view s)
{
  while (!s.empty () && (s.front () == ' ' || s.front () == '\t'))
    s.remove_prefix (1);
  while (!s.empty () && (s.back () == ' ' || s.back () == '\t' || s.back () == '\r'))
    s.remove_suffix (1);
  return s;
}

// Scans in arrival order, so with two CSeq headers the first one wins. The pointer stays valid
// only while headers is not changed.
const std::string *Request::header (std::string_view name) const
{
  for (const auto &h : headers)
    if (iequals (h.first, name))
      return &h.second;
  return nullptr;
}

std::string Request::cseq () const
{
  // An absent CSeq gives an empty string, which render then leaves out of the response.
  const std::string *c = header ("CSeq");
  return c ? *c : std::string ();
}

namespace {

// Used for method and header names; spaces, colons, slashes, quotes and brackets are not token
// characters.
bool is_token_char (char c)
{
  return std::isalnum ((unsigned char) c) || c == '_' || c == '-' || c == '.' || c == '!' || c == '%' ||
         c == '*' || c == '+' || c == '\'' || c == '~' || c == '`' || c == '|' || c == '^' || c == '#' ||
         c == '$' || c == '&';
}

// Splits the head into lines (CRLF or bare LF); false on control bytes.
bool split_lines (std::string_view head, std::vector<std::string_view> &lines)
{
  // start marks where the current line begins. Bytes after the last LF never form a line; the head
  // passed in ends with its blank line, so nothing is lost.
  size_t start = 0;
  for (size_t i = 0; i < head.size (); i++) {
    unsigned char c = head[i];
    if (c == '\n') {
      std::string_view line = head.substr (start, i - start);
      if (!line.empty () && line.back () == '\r')
        line.remove_suffix (1);
      lines.push_back (line);
      start = i + 1;
    } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

bool parse_request_line (std::string_view line, Request &req)
{
  // Needs exactly two single spaces with non-empty parts between them; "OPTIONS * RTSP/1.0" gives
  // method "OPTIONS", uri "*", version "RTSP/1.0".
  size_t sp1 = line.find (' ');
  if (sp1 == std::string_view::npos || sp1 == 0)
    return false;
  size_t sp2 = line.find (' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || line.find (' ', sp2 + 1) != std::string_view::npos)
    return false;
  std::string_view method = line.substr (0, sp1);
  std::string_view uri = line.substr (sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr (sp2 + 1);
  for (char c : method)
    if (!is_token_char (c))
      return false;
  // HTTP comes as the GET and POST of a tunnel.
  size_t slash = version.substr (0, 5) == "RTSP/" ? 5 : version.substr (0, 5) == "HTTP/" ? 5 : 0;
  // Only the prefix and the digit, dot, digit at positions 5 to 7 are checked; characters past the
  // eighth are not examined.
  if (slash == 0 || version.size () < 8 || !std::isdigit ((unsigned char) version[5]) || version[6] != '.' ||
      !std::isdigit ((unsigned char) version[7]))
    return false;
  req.method = method;
  req.uri = uri;
  req.version = version;
  return true;
}

bool parse_content_length (std::string_view text, size_t &length)
{
  text = trim (text);
  // At most nine digits keeps the value at or below 999,999,999, so the sum cannot overflow. A
  // sign, an inner space or an empty value is rejected; "  42\r" gives 42.
  if (text.empty () || text.size () > 9)
    return false;
  length = 0;
  for (char c : text) {
    if (!std::isdigit ((unsigned char) c))
      return false;
    length = length * 10 + (size_t) (c - '0');
  }
  return true;
}

} // namespace

// Until a whole message is present, the result is kIncomplete with consumed 0, and the caller
// keeps the bytes and calls again with more.
ParseResult parse_message (std::string_view data)
{
  ParseResult r;
  if (data.empty ())
    return r;
  if (data[0] == '$') {
    if (data.size () < 4)
      return r;
    // The length is two big-endian bytes after the channel: 24 01 00 10 gives channel 1, a 16-byte
    // payload and 20 bytes consumed.
    size_t length = ((size_t) (unsigned char) data[2] << 8) | (unsigned char) data[3];
    if (data.size () < 4 + length)
      return r;
    r.status = ParseStatus::kInterleaved;
    r.channel = (uint8_t) data[1];
    r.payload = data.substr (4, length);
    r.consumed = 4 + length;
    return r;
  }

  // Clients may send empty lines between requests.
  size_t skip = 0;
  // When only CR and LF bytes have arrived, consumed still counts them so the caller can drop
  // them, while the status stays kIncomplete.
  while (skip < data.size () && (data[skip] == '\r' || data[skip] == '\n'))
    skip++;
  data.remove_prefix (skip);
  if (data.empty ()) {
    r.consumed = skip;
    return r;
  }

  size_t end = data.find ("\r\n\r\n");
  size_t head_len = end == std::string_view::npos ? end : end + 4;
  size_t lf_end = data.find ("\n\n");
  // Takes whichever terminator comes first, CRLFCRLF or LFLF; head_len includes the terminator. In
  // "A\n\nB\r\n\r\n" the LFLF at 1 wins.
  if (lf_end != std::string_view::npos && (head_len == std::string_view::npos || lf_end + 2 < head_len))
    head_len = lf_end + 2;
  if (head_len == std::string_view::npos) {
    // No terminator yet: more than kMaxRequestHead bytes without one can no longer become a valid
    // head.
    if (data.size () > kMaxRequestHead)
      r.status = ParseStatus::kTooLarge;
    return r;
  }
  if (head_len > kMaxRequestHead) {
    r.status = ParseStatus::kTooLarge;
    return r;
  }

  std::vector<std::string_view> lines;
  if (!split_lines (data.substr (0, head_len), lines) || lines.empty () ||
      !parse_request_line (lines[0], r.request)) {
    r.status = ParseStatus::kMalformed;
    return r;
  }
  bool ok = true;
  // The loop stops after the first bad line, but lines with a bad name are still stored before it
  // stops.
  for (size_t i = 1; i < lines.size () && ok; i++) {
    std::string_view line = lines[i];
    if (line.empty ())
      continue;
    // A line starting with a space or tab joins the previous header with one space; as the first
    // header line it makes the request malformed.
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded continuation of the previous header.
      if (r.request.headers.empty ())
        ok = false;
      else
        r.request.headers.back ().second += " " + std::string (trim (line));
      continue;
    }
    size_t colon = line.find (':');
    if (colon == std::string_view::npos || colon == 0) {
      ok = false;
      break;
    }
    std::string_view name = line.substr (0, colon);
    for (char c : name)
      if (!is_token_char (c))
        ok = false;
    r.request.headers.emplace_back (std::string (name), std::string (trim (line.substr (colon + 1))));
  }
  if (!ok) {
    // r.request keeps what was parsed, so the caller can still echo the CSeq in its 400.
    r.status = ParseStatus::kMalformed;
    return r;
  }

  size_t body_len = 0;
  // What follows the head of a tunnel's POST is a stream of requests in
  // base64, whatever length it announces.
  bool tunnel_post = r.request.method == "POST" && r.request.version.rfind ("HTTP/", 0) == 0;
  if (const std::string *cl = tunnel_post ? nullptr : r.request.header ("Content-Length")) {
    if (!parse_content_length (*cl, body_len)) {
      r.status = ParseStatus::kMalformed;
      return r;
    }
    if (body_len > kMaxRequestBody) {
      r.status = ParseStatus::kTooLarge;
      return r;
    }
  }
  // The head is complete but not the body: nothing is consumed, and the whole request is parsed
  // again once more bytes come.
  if (data.size () < head_len + body_len)
    return r; // the body is still coming
  r.request.body = data.substr (head_len, body_len);
  r.status = ParseStatus::kRequest;
  // Counts the skipped blank lines too: "\r\nOPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" gives skip 2
  // and head_len 31, so 33 bytes are consumed.
  r.consumed = skip + head_len + body_len;
  return r;
}

} // namespace tav_rtsp
