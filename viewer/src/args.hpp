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
