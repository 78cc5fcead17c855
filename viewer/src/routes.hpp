#pragma once
// The file service and the checks made before a WebSocket handshake.

#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "error.hpp"

namespace tav {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

/// The answer of the file service, before it becomes an HTTP message.
struct FileReply {
  http::status status = http::status::ok;
  std::string_view content_type;  // none when empty
  std::string etag;               // none when empty
  bool allow_get_head = false;
  std::string text;         // body of error answers
  std::string_view bytes;   // body of an asset
  bool send_body = true;    // HEAD sends the headers only
};

/// Answers a request for a file from the asset table.
FileReply serve_file(const AssetTable& table, http::verb method, std::string_view target,
                     std::optional<std::string_view> if_match,
                     std::optional<std::string_view> if_none_match);
FileReply serve_file(const AssetTable& table, const Request& req);

/// Turns the reply into the message written to the client.
http::message_generator to_message(FileReply reply, unsigned version, bool keep_alive);

/// Resolves "." free segments and ".."; fails on a segment that begins with
/// "." or "*" or ends with ":", ">" or "<".
Result<std::string> normalise_path(std::string_view path);

/// The strong entity tag of an asset, quoted: "<size hex>:<modified hex>".
std::string entity_tag(std::size_t size, std::uint64_t modified);

/// One entity tag of an If-Match or If-None-Match list.
struct EntityTag {
  bool weak = false;
  std::string opaque;
};
/// Parses a list of entity tags; "*" gives nothing and sets `any`.
std::vector<EntityTag> parse_entity_tags(std::string_view header, bool& any);
/// If-Match fails: not "*" and no tag strongly equal to `tag`.
bool if_match_fails(std::string_view header, std::string_view tag);
/// If-None-Match holds: "*" or a tag weakly equal to `tag`.
bool if_none_match_hits(std::string_view header, std::string_view tag);

/// The reason phrase of the first failed WebSocket handshake check, or none.
std::optional<std::string_view> handshake_failure(const Request& req);

/// A handshake that names an Origin must come from the host and port that
/// the request was sent to; one without Origin (not a browser) is accepted,
/// one with two is not.
bool origin_allowed(const Request& req);

/// The one Host of a handshake must name this server: an IP literal,
/// localhost, or one of `own_names` (normalised). A page of another site
/// whose name was rebound to this machine gives its own name and fails.
bool host_allowed(const Request& req, const std::vector<std::string>& own_names);

}  // namespace tav
