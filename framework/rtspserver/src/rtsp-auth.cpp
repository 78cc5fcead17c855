// Basic and Digest authentication.
#include "rtsp-auth.h"

#include "rtsp-headers.h"
#include "rtsp-request.h"

#include <glib.h>

#include <cctype>

namespace tav_rtsp {

namespace {

// Checks a client's Authorization header against one configured user and password, by Digest
// (SHA-256 or MD5) or Basic, and builds the WWW-Authenticate values for a 401. check takes lock_,
// splits off the scheme and passes the rest to check_digest or check_basic, which run under that
// lock. check_digest reads the parameters with parse_auth_params and tests the nonce with
// nonce_valid. Nonces come from make_nonce: the current second plus an HMAC of it keyed by
// secret_. Any nonce can therefore be verified later from its own text, with no record kept per
// client.
constexpr const char *kRealm = "Tavaro RTSP server";
// A nonce older than this is stale: the client answers the new one without
// asking its user again.
constexpr long long kNonceLifetimeS = 300;

// Digest's HA1, HA2 and response values are written as lowercase hex, which is the form returned
// here. The string GLib allocates is copied and then freed.
std::string hex_digest (GChecksumType type, const std::string &text)
{
  gchar *h = g_compute_checksum_for_string (type, text.data (), (gssize) text.size ());
  std::string out = h;
  g_free (h);
  return out;
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing of how much of a guess was right.
bool same_secret (const std::string &a, const std::string &b)
{
  // A length mismatch sets diff at the start, but the loop still runs over all of a, so the time
  // taken depends only on a's length. Bytes past the end of b are compared against 0.
  unsigned char diff = a.size () == b.size () ? 0 : 1;
  for (size_t i = 0; i < a.size (); i++)
    diff |= (unsigned char) (a[i] ^ (i < b.size () ? b[i] : 0));
  return diff == 0;
}

} // namespace

// Reads one pair per pass: it skips separators, reads a token name, requires '=', then reads a
// quoted or bare value. It returns true only when the text runs out between pairs. For example,
// 'username="u", nc=00000001' gives username=u and nc=00000001.
bool parse_auth_params (std::string_view text, std::map<std::string, std::string> &out)
{
  size_t i = 0;
  while (true) {
    while (i < text.size () && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
      i++;
    if (i >= text.size ())
      return true;
    size_t name_start = i;
    while (i < text.size () && (std::isalnum ((unsigned char) text[i]) || text[i] == '-' || text[i] == '_' ||
                                   text[i] == '*'))
      i++;
    // An empty name, such as a stray '=' or a quote in name position, makes the whole header
    // unreadable.
    if (i == name_start)
      return false;
    std::string name (text.substr (name_start, i - name_start));
    for (char &c : name)
      c = (char) std::tolower ((unsigned char) c);
    while (i < text.size () && (text[i] == ' ' || text[i] == '\t'))
      i++;
    if (i >= text.size () || text[i] != '=')
      return false;
    i++;
    while (i < text.size () && (text[i] == ' ' || text[i] == '\t'))
      i++;
    std::string value;
    if (i < text.size () && text[i] == '"') {
      i++;
      while (i < text.size () && text[i] != '"') {
        // A backslash takes the next character literally, so an escaped quote stays inside the
        // value. A backslash as the last byte is kept as itself, and the missing closing quote
        // then fails below.
        if (text[i] == '\\' && i + 1 < text.size ())
          i++;
        value += text[i++];
      }
      if (i >= text.size ())
        return false; // no closing quote
      i++;
    } else {
      // A bare value ends at a comma or a blank.
      while (i < text.size () && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
        value += text[i++];
    }
    if (out.count (name))
      return false; // a parameter twice is not one answer
    out[name] = value;
  }
}

// Fills secret_ with 32 random bytes from eight g_random_int words. The secret is new for each
// instance, so nonces made by an earlier server fail nonce_valid.
Authenticator::Authenticator ()
{
  guint32 words[8];
  for (guint32 &w : words)
    w = g_random_int ();
  secret_.assign ((const char *) words, sizeof words);
}

void Authenticator::set_credentials (const std::string &user, const std::string &password)
{
  std::lock_guard<std::mutex> g (lock_);
  user_ = user;
  password_ = password;
}

void Authenticator::set_basic_in_clear (bool allowed)
{
  std::lock_guard<std::mutex> g (lock_);
  basic_in_clear_ = allowed;
}

// Authentication is on exactly when a user name is set; check grants every request otherwise.
bool Authenticator::required () const
{
  std::lock_guard<std::mutex> g (lock_);
  return !user_.empty ();
}

std::string Authenticator::make_nonce (long long seconds) const
{
  // The second is written as 16 lowercase hex digits, followed by the first 32 hex characters of
  // its HMAC-SHA-256, making 48 characters. For example, second 0x65 gives '0000000000000065'
  // followed by 32 hex characters.
  gchar *stamp = g_strdup_printf ("%016llx", seconds);
  gchar *mac = g_compute_hmac_for_string (G_CHECKSUM_SHA256, (const guchar *) secret_.data (), secret_.size (),
      stamp, -1);
  std::string nonce = std::string (stamp) + std::string (mac, 32);
  g_free (stamp);
  g_free (mac);
  return nonce;
}

// A nonce this server made; @stale when it is too old to be used again.
bool Authenticator::nonce_valid (const std::string &nonce, bool &stale) const
{
  // Anything other than 48 lowercase hex characters cannot have come from make_nonce, so it is
  // refused before parsing.
  if (nonce.size () != 48 || nonce.find_first_not_of ("0123456789abcdef") != std::string::npos)
    return false;
  long long seconds = (long long) g_ascii_strtoull (nonce.substr (0, 16).c_str (), nullptr, 16);
  // Rebuilding the nonce from its own time and comparing the whole of it shows the server made it,
  // without storing it.
  if (!same_secret (make_nonce (seconds), nonce))
    return false;
  long long now = g_get_real_time () / G_USEC_PER_SEC;
  // A nonce is stale when older than 300 seconds or more than 5 seconds ahead of now. stale is
  // written only after the nonce proved genuine.
  stale = now - seconds > kNonceLifetimeS || seconds > now + 5;
  return true;
}

std::vector<std::string> Authenticator::challenges (bool tls, bool stale) const
{
  std::lock_guard<std::mutex> g (lock_);
  std::string nonce = make_nonce (g_get_real_time () / G_USEC_PER_SEC);
  // Every challenge shares one fresh nonce. SHA-256 is listed before MD5, and Basic is offered
  // only where check would accept it.
  std::string common = std::string ("realm=\"") + kRealm + "\", qop=\"auth\", nonce=\"" + nonce + "\"" +
                       (stale ? ", stale=true" : "");
  std::vector<std::string> out = { "Digest " + common + ", algorithm=SHA-256", "Digest " + common + ", algorithm=MD5" };
  if (tls || basic_in_clear_)
    out.push_back (std::string ("Basic realm=\"") + kRealm + "\"");
  return out;
}

bool Authenticator::check_basic (std::string_view token) const
{
  // The token is base64 of 'user:password'. Comparing the decoded text with the configured pair
  // checks both parts at once.
  std::string text (trim (token));
  gsize len = 0;
  guchar *decoded = g_base64_decode (text.c_str (), &len);
  std::string pair ((const char *) decoded, len);
  g_free (decoded);
  return same_secret (pair, user_ + ":" + password_);
}

bool Authenticator::check_digest (std::string_view text, const std::string &method, const std::string &uri,
    bool &stale) const
{
  std::map<std::string, std::string> p;
  if (!parse_auth_params (text, p))
    return false;
  // Without an algorithm parameter Digest means MD5; any name other than MD5 or SHA-256 fails.
  GChecksumType type = G_CHECKSUM_MD5;
  if (p.count ("algorithm")) {
    if (iequals (p["algorithm"], "SHA-256"))
      type = G_CHECKSUM_SHA256;
    else if (!iequals (p["algorithm"], "MD5"))
      return false;
  }
  // The answer is for this request's resource, under this realm, with a
  // nonce this server made.
  if (p["username"] != user_ || p["realm"] != kRealm || !nonce_valid (p["nonce"], stale))
    return false;
  if (!p.count ("uri") || url_path (p["uri"]) != url_path (uri))
    return false;
  // For example, for DESCRIBE, HA2 hashes 'DESCRIBE:' followed by the client's uri parameter.
  std::string ha1 = hex_digest (type, user_ + ":" + kRealm + ":" + password_);
  std::string ha2 = hex_digest (type, method + ":" + p["uri"]);
  std::string expected;
  if (p.count ("qop")) {
    // Only qop=auth is offered, and it needs the counter and client nonce that go into the hash.
    if (p["qop"] != "auth" || p["nc"].empty () || p["cnonce"].empty ())
      return false;
    expected = hex_digest (type, ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
  } else {
    // Without qop, as RFC 2069 clients answer.
    expected = hex_digest (type, ha1 + ":" + p["nonce"] + ":" + ha2);
  }
  // Lowercased so that a client sending uppercase hex still matches hex_digest's lowercase output.
  std::string response = p["response"];
  for (char &c : response)
    c = (char) std::tolower ((unsigned char) c);
  // Stale only tells a client that knew the password to answer again.
  bool right = same_secret (response, expected);
  // A wrong response clears stale, so check returns kDenied. A right response on an expired nonce
  // is refused but stays stale.
  stale = stale && right;
  return right && !stale;
}

// With no user set, every request passes. Otherwise the word before the first space picks the
// check. A correct Digest answer on an expired nonce yields kStale, so the 401 can carry
// stale=true.
Authenticator::Verdict Authenticator::check (const std::string *authorization, const std::string &method,
    const std::string &uri, bool tls) const
{
  std::lock_guard<std::mutex> g (lock_);
  if (user_.empty ())
    return Verdict::kGranted;
  if (authorization == nullptr)
    return Verdict::kDenied;
  std::string_view h = trim (*authorization);
  size_t space = h.find (' ');
  std::string_view scheme = h.substr (0, space);
  // A header with no space has an empty parameter part, which both checks reject.
  std::string_view rest = space == std::string_view::npos ? std::string_view () : h.substr (space + 1);
  bool stale = false;
  if (iequals (scheme, "Digest") && check_digest (rest, method, uri, stale))
    return Verdict::kGranted;
  // Basic is accepted on the same terms on which challenges offers it: over TLS, or in the clear
  // when allowed.
  if (iequals (scheme, "Basic") && (tls || basic_in_clear_) && check_basic (rest))
    return Verdict::kGranted;
  return stale ? Verdict::kStale : Verdict::kDenied;
}

} // namespace tav_rtsp
