/*
 * Turns HTTP requests into replies from an in-memory asset table and vets requests before a
 * WebSocket upgrade. serve_file looks a target up as given, then as a directory index, then after
 * normalise_path. It applies If-Match and If-None-Match against an entity tag built from size and
 * modification time. to_message turns the resulting FileReply into a Beast response with a body
 * type to suit. handshake_failure, origin_allowed and host_allowed each inspect headers
 * separately, with split_authority giving comparable host and port pairs.
 */
#include "routes.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "host_names.hpp"

namespace tav {

namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// std::tolower needs an unsigned char value, so bytes above 0x7F are cast first rather than passed
// as negative chars.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

FileReply text_reply(http::status status, std::string text) {
  FileReply r;
  r.status = status;
  r.content_type = kTextPlain;
  r.text = std::move(text);
  return r;
}

const Asset* find(const AssetTable& table, std::string_view path) {
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return it->value();
}

/// Host and port of an authority ("host", "host:port", "[v6]:port").
std::optional<std::pair<std::string, std::string>> split_authority(std::string_view a,
                                                                   std::string_view default_port) {
  a = trim(a);
  if (a.empty()) return std::nullopt;
  std::string_view host, port;
  // A bracketed IPv6 literal keeps its brackets in the host and its colons are not port
  // separators: "[::1]:8080" gives "[::1]" and "8080".
  if (a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = a.substr(0, close + 1);
    auto rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    auto colon = a.find(':');
    host = a.substr(0, colon);
    if (colon != std::string_view::npos) port = a.substr(colon + 1);
    // A second colon outside brackets, as in an unbracketed IPv6 address, makes the authority
    // unreadable.
    if (port.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = default_port;
  // The host is lowercased and a missing port takes the default, so "Example.org" and
  // "example.org:80" compare equal.
  return std::make_pair(lower(host), std::string(port));
}

}  // namespace

// Empty segments are dropped and ".." removes the last kept segment but never climbs above the
// root, so "a//b/../c" becomes "a/c" and "../x" becomes "x". Any other segment starting with '.'
// (a lone "." included) or '*', or ending in ':', '<' or '>', fails the whole path.
Result<std::string> normalise_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  // The test is <= so that the segment after the final slash, or a path with no slash, is also
  // visited; i then passes the size and the loop ends.
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    auto seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (seg.empty()) {
      continue;
    } else if (seg.front() == '.' || seg.front() == '*') {
      return ErrorReport("The path segment `" + std::string(seg) + "` starts with `" +
                         seg.front() + "`");
    } else if (seg.back() == ':' || seg.back() == '>' || seg.back() == '<') {
      return ErrorReport("The path segment `" + std::string(seg) + "` ends with `" +
                         seg.back() + "`");
    } else {
      kept.push_back(seg);
    }
  }
  std::string out;
  for (auto seg : kept) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

// Both numbers in lowercase hex inside quotes, so a change of size or modification time changes
// the tag: 255 bytes modified at 16 give "ff:10".
std::string entity_tag(std::size_t size, std::uint64_t modified) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%zx:%llx\"", size, static_cast<unsigned long long>(modified));
  return buf;
}

// Reads a comma-separated list of tags, each optionally prefixed W/, where '*' sets any instead of
// adding a tag. An item without an opening quote is skipped to the next comma, and an unclosed
// quote stops parsing with the tags found so far.
std::vector<EntityTag> parse_entity_tags(std::string_view header, bool& any) {
  std::vector<EntityTag> tags;
  any = false;
  std::size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ','))
      ++i;
    if (i >= header.size()) break;
    if (header[i] == '*') {
      any = true;
      ++i;
      continue;
    }
    EntityTag tag;
    if (header.substr(i, 2) == "W/") {
      tag.weak = true;
      i += 2;
    }
    if (i >= header.size() || header[i] != '"') {
      // Not a tag: skip to the next list item.
      auto comma = header.find(',', i);
      i = comma == std::string_view::npos ? header.size() : comma;
      continue;
    }
    auto close = header.find('"', i + 1);
    if (close == std::string_view::npos) break;
    tag.opaque = std::string(header.substr(i + 1, close - i - 1));
    tags.push_back(std::move(tag));
    i = close + 1;
  }
  return tags;
}

bool if_match_fails(std::string_view header, std::string_view tag) {
  bool any = false;
  auto tags = parse_entity_tags(header, any);
  if (any) return false;
  // The tag comes quoted from entity_tag, so its first and last characters are stripped to compare
  // the opaque parts.
  auto opaque = tag.substr(1, tag.size() - 2);
  for (const auto& t : tags) {
    // If-Match uses strong comparison: a weak tag never satisfies it.
    if (!t.weak && t.opaque == opaque) return false;
  }
  return true;
}

bool if_none_match_hits(std::string_view header, std::string_view tag) {
  bool any = false;
  auto tags = parse_entity_tags(header, any);
  if (any) return true;
  auto opaque = tag.substr(1, tag.size() - 2);
  for (const auto& t : tags) {
    // If-None-Match uses weak comparison, so a W/ prefix is ignored.
    if (t.opaque == opaque) return true;
  }
  return false;
}

FileReply serve_file(const AssetTable& table, http::verb method, std::string_view target,
                     std::optional<std::string_view> if_match,
                     std::optional<std::string_view> if_none_match) {
  if (method != http::verb::get && method != http::verb::head) {
    auto r = text_reply(http::status::method_not_allowed,
                        "This resource only supports GET and HEAD.");
    r.allow_get_head = true;
    return r;
  }
  // The query is cut off before lookup, and the leading slash is dropped so the path matches table
  // keys without it.
  auto path = target.substr(0, target.find('?'));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);

  const Asset* asset = find(table, path);
  // The root or a target ending in a slash falls back to its index.html: "/docs/" looks up
  // "docs/index.html".
  if (!asset && (path.empty() || path.back() == '/')) {
    std::string index = std::string(path) + "index.html";
    std::string_view key = index;
    // For the target "//" the path is still "/" here, so the index key would start with a slash;
    // it is stripped again.
    if (!key.empty() && key.front() == '/') key.remove_prefix(1);
    asset = find(table, key);
  }
  if (!asset) {
    // Normalising happens only after the direct lookups fail, so a bad segment gives 400 only for
    // targets not found as written.
    auto normal = normalise_path(path);
    if (!normal) {
      auto r = text_reply(http::status::bad_request, normal.error().message);
      r.send_body = method != http::verb::head;
      return r;
    }
    asset = find(table, normal.value());
  }
  if (!asset) {
    auto r = text_reply(http::status::not_found, "Not found");
    r.send_body = method != http::verb::head;
    return r;
  }

  FileReply r;
  r.content_type = asset->content_type;
  r.etag = entity_tag(asset->bytes.size(), asset->modified);
  // If-Match is checked first, so a failing If-Match gives 412 even when If-None-Match would also
  // give 304.
  if (if_match && if_match_fails(*if_match, r.etag)) {
    r.status = http::status::precondition_failed;
    r.send_body = false;
  } else if (if_none_match && if_none_match_hits(*if_none_match, r.etag)) {
    r.status = http::status::not_modified;
    r.send_body = false;
  } else {
    r.bytes = asset->bytes;
    r.send_body = method != http::verb::head;
  }
  return r;
}

FileReply serve_file(const AssetTable& table, const Request& req) {
  return serve_file(table, req.method(), req.target(), header(req, http::field::if_match),
                    header(req, http::field::if_none_match));
}

// A body is sent as a span over the reply's bytes when there are any, as its text otherwise, and
// as an empty body when send_body is false.
http::message_generator to_message(FileReply reply, unsigned version, bool keep_alive) {
  auto set_headers = [&](auto& res) {
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    if (!reply.etag.empty()) res.set(http::field::etag, reply.etag);
    if (reply.allow_get_head) res.set(http::field::allow, "GET, HEAD");
    res.keep_alive(keep_alive);
  };
  if (reply.send_body && !reply.bytes.empty()) {
    http::response<http::span_body<const char>> res{reply.status, version};
    set_headers(res);
    res.body() = {reply.bytes.data(), reply.bytes.size()};
    res.prepare_payload();
    return res;
  }
  if (reply.send_body) {
    http::response<http::string_body> res{reply.status, version};
    set_headers(res);
    res.body() = std::move(reply.text);
    res.prepare_payload();
    return res;
  }
  http::response<http::empty_body> res{reply.status, version};
  set_headers(res);
  // A HEAD answer carries the length that GET would send; 304 carries none.
  if (reply.status != http::status::not_modified) {
    // Each reply built above sets at most one of bytes and text, so their sum is the length the
    // body would have.
    res.content_length(reply.bytes.size() + reply.text.size());
  }
  return res;
}

// Returns the first reason the request is not a WebSocket handshake, checking Upgrade, Connection,
// version 13 and the key in that order, or nothing when all pass. Upgrade and Connection are
// matched as case-insensitive substrings, so "keep-alive, Upgrade" passes.
std::optional<std::string_view> handshake_failure(const Request& req) {
  auto upgrade = header(req, http::field::upgrade);
  if (!upgrade || !contains_ci(*upgrade, "websocket")) return "No WebSocket Upgrade header found";
  auto connection = header(req, http::field::connection);
  if (!connection || !contains_ci(*connection, "upgrade")) return "No Connection upgrade";
  auto version = header(req, http::field::sec_websocket_version);
  if (!version) return "WebSocket version header is required";
  if (trim(*version) != "13") return "Unsupported WebSocket version";
  auto key = header(req, http::field::sec_websocket_key);
  if (!key) return "Handshake error";
  // Longer keys cannot be answered by the handshake.
  auto k = trim(*key);
  if (k.empty() || k.size() > 24) return "Handshake error";
  return std::nullopt;
}

bool origin_allowed(const Request& req) {
  if (req.count(http::field::origin) > 1) return false;
  auto origin = header(req, http::field::origin);
  if (!origin) return true;
  auto o = trim(*origin);
  auto scheme_end = o.find("://");
  if (scheme_end == std::string_view::npos) return false;
  auto scheme = lower(o.substr(0, scheme_end));
  auto authority = o.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  std::string_view origin_default = (scheme == "https" || scheme == "wss") ? "443" : "80";
  auto from = split_authority(authority, origin_default);
  auto host = header(req, http::field::host);
  if (!from || !host) return false;
  auto to = split_authority(*host, "80");
  return to && *from == *to;
}

// Accepts exactly one Host whose name, after normal_host_name, is an IP literal, "localhost" or
// one of own_names; the port plays no part.
bool host_allowed(const Request& req, const std::vector<std::string>& own_names) {
  if (req.count(http::field::host) != 1) return false;
  auto authority = split_authority(req[http::field::host], "80");
  if (!authority) return false;
  std::string host = normal_host_name(authority->first);
  unsigned char addr[sizeof(struct in6_addr)];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // A bracketed name must hold a valid IPv6 address; inet_pton returns 1 only when it parses.
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), addr) == 1;
  }
  if (::inet_pton(AF_INET, host.c_str(), addr) == 1) return true;
  if (host == "localhost") return true;
  return std::find(own_names.begin(), own_names.end(), host) != own_names.end();
}

}  // namespace tav
