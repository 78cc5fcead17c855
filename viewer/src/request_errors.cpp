/*
 * Maps Boost error codes and request heads to either nothing or an HTTP status. Normal connection
 * ends are kept out of the log, parser errors from Beast's HTTP category pick 400, 413 or 431, and
 * a parsed head is checked for its Host and Transfer-Encoding fields.
 */
#include "request_errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/error.hpp>

#include "log.hpp"

namespace tav {

namespace http = boost::beast::http;

bool is_normal_end(const boost::system::error_code& ec) {
  namespace net = boost::asio;
  return ec == boost::beast::websocket::error::closed || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::operation_aborted;
}

void log_connection_end(std::string_view who, const boost::system::error_code& ec) {
  if (!is_normal_end(ec)) log().debug("{} ended: {}", who, ec.message());
}

std::optional<http::status> answer_to_read_error(const boost::system::error_code& ec) {
  // Categories are compared first so that a value from another category, such as an Asio socket
  // error, is never cast to http::error; bad_method serves only to obtain the HTTP category.
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) {
    return std::nullopt;
  }
  switch (static_cast<http::error>(ec.value())) {
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return http::status::request_header_fields_too_large;
    case http::error::body_limit:
      return http::status::payload_too_large;
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold:
    case http::error::multiple_content_length:
      return http::status::bad_request;
    default:
      return std::nullopt;
  }
}

std::optional<http::status> answer_to_request_head(const http::request_header<>& head) {
  auto hosts = head.count(http::field::host);
  // HTTP/1.0 may omit Host; Beast encodes the version as major times ten plus minor, so 11 means
  // 1.1.
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return http::status::bad_request;
  if (head.count(http::field::transfer_encoding) > 0) {
    std::string_view codings = head[http::field::transfer_encoding];
    auto comma = codings.rfind(',');
    // Only the coding after the last comma matters: for "gzip, chunked" the slice is " chunked",
    // trimmed below to "chunked".
    auto last = comma == std::string_view::npos ? codings : codings.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    // A repeated Transfer-Encoding field is refused outright, since the codings checked above come
    // from a single field value.
    if (head.count(http::field::transfer_encoding) > 1 || !boost::beast::iequals(last, "chunked")) {
      return http::status::bad_request;
    }
  }
  return std::nullopt;
}

}  // namespace tav
