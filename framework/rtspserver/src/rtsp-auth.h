// Authentication of one user by Basic (RFC 7617) or Digest (RFC 7616, with
// SHA-256 and MD5). Digest nonces carry their own time and a keyed hash of
// it, so that the server keeps no state per client; a nonce older than a
// few minutes is answered as stale. The password is kept in memory only,
// and never written anywhere.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tav_rtsp {

class Authenticator {
 public:
  Authenticator ();

  // An empty @user lets every client in.
  void set_credentials (const std::string &user, const std::string &password);
  // Basic sends the password as it is: accepted over TLS, and in the clear
  // only when allowed here.
  void set_basic_in_clear (bool allowed);
  bool required () const;

  enum class Verdict { kGranted, kDenied, kStale };
  // Whether @authorization (the header, or nullptr) grants @method on
  // @uri; @tls: the request came over TLS.
  Verdict check (const std::string *authorization, const std::string &method, const std::string &uri,
      bool tls) const;
  // The WWW-Authenticate values of a 401, in order of preference.
  std::vector<std::string> challenges (bool tls, bool stale) const;

 private:
  std::string make_nonce (long long seconds) const;
  bool nonce_valid (const std::string &nonce, bool &stale) const;
  bool check_digest (std::string_view params, const std::string &method, const std::string &uri, bool &stale) const;
  bool check_basic (std::string_view token) const;

  mutable std::mutex lock_;
  std::string user_, password_;
  bool basic_in_clear_ = false;
  std::string secret_; // keys the nonces; new for every server
};

// The name=value pairs of an Authorization header's Digest parameters,
// names in lower case and quotes undone; false when they cannot be read.
bool parse_auth_params (std::string_view text, std::map<std::string, std::string> &out);

} // namespace tav_rtsp
