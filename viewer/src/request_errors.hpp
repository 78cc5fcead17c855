#pragma once
// What the server does when reading from a connection fails: which ends are
// a peer's normal way of leaving (quiet), which are worth a log line.

#include <boost/system/error_code.hpp>
#include <string_view>

namespace tav {

/// True for the ends a peer causes in normal use: a close, a reset, the end
/// of the stream, or a read cancelled because the server is stopping.
bool is_normal_end(const boost::system::error_code& ec);

/// Logs at debug level why the connection of `who` ended, unless it was a
/// normal end.
void log_connection_end(std::string_view who, const boost::system::error_code& ec);

}  // namespace tav
