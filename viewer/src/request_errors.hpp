#pragma once
// What the server does when a request cannot be read or is not acceptable
// HTTP/1.1, and which ends of a connection are worth a log line.

#include <boost/beast/http.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string_view>

namespace tav {

/// True for the ends a peer causes in normal use: a close, a reset, the end
/// of the stream, or a read cancelled because the server is stopping.
bool is_normal_end(const boost::system::error_code& ec);

/// Logs at debug level why the connection of `who` ended, unless it was a
/// normal end.
void log_connection_end(std::string_view who, const boost::system::error_code& ec);

/// The answer to a request that could not be read: 400 for malformed
/// HTTP, 431 for headers over the limit, 413 for a body over the limit;
/// none when the connection just ends (the peer left, a deadline passed).
std::optional<boost::beast::http::status> answer_to_read_error(
    const boost::system::error_code& ec);

/// 400 for a request head that parses but is not acceptable: HTTP/1.1
/// without Host, Host twice, or a Transfer-Encoding whose last coding is
/// not chunked (its body could not be delimited).
std::optional<boost::beast::http::status> answer_to_request_head(
    const boost::beast::http::request_header<>& head);

}  // namespace tav
