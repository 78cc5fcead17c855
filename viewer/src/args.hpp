#pragma once
// The command line of tav-dots-viewer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav {

/// The parsed command line.
struct Args {
  std::string address = "0.0.0.0";
  std::uint16_t port = 3000;
  std::optional<std::string> dotdir;
  std::optional<std::string> dot_file;
  bool open = false;
  bool verbose = false;

  // Settings beyond the six above, for hosts the defaults do not suit.
  /// Dot files larger than this are logged and skipped, never read.
  std::uint64_t max_dot_size = std::uint64_t{64} << 20;
  /// Names under which WebSocket handshakes are accepted besides IP
  /// literals, localhost and the machine's own names.
  std::vector<std::string> allowed_hosts;
  /// Seconds a connection may take to send a request's headers (also how
  /// long an idle keep-alive connection stays open); a body gets four times
  /// as long.
  unsigned header_timeout = 30;
  /// HTTP connections that have not become WebSocket sessions; beyond it
  /// the longest-waiting one is closed.
  std::size_t max_http_connections = 1000;
};

/// Outcome of parsing: the arguments, or an exit status once the parser has
/// printed help or version (0) or an error and usage (2).
struct ParsedArgs {
  std::optional<Args> args;
  int exit_status = 0;
};

ParsedArgs parse_args(int argc, const char* const* argv);

/// Debug form of the record, fields in order.
std::string debug_string(const Args& args);

}  // namespace tav
