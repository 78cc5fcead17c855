#pragma once
// Dot files as pages see them: the test, the name, the creation time, the
// text, and the walk that lists them.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tav {

/// True exactly when the last component's extension is "dot".
bool is_dot_file(const std::filesystem::path& path);

/// `path` relative to `root`, compared component by component, with "/"
/// between components and invalid UTF-8 replaced by U+FFFD. A path outside
/// `root` is given whole.
std::string dot_name(const std::filesystem::path& root, const std::filesystem::path& path);

/// Birth time of the file (following links) in milliseconds since the Unix
/// epoch; 0 when unavailable or before 1970.
std::uint64_t creation_time_ms(const std::filesystem::path& path);

/// The largest dot file read unless the command line says otherwise.
inline constexpr std::uint64_t kDefaultMaxDotSize = std::uint64_t{64} << 20;

/// The whole file, which must be a regular file (after links) of at most
/// `max_size` bytes and valid UTF-8. Devices, pipes and larger files are
/// refused before anything is read.
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::uint64_t max_size = kDefaultMaxDotSize);

bool is_valid_utf8(std::string_view text);
/// Length of the valid UTF-8 sequence that starts at `at`, 0 when invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
/// `text` with each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

/// A listed dot file with its creation time, used to order the listing.
struct DotEntry {
  std::filesystem::path path;
  std::uint64_t creation_time = 0;
};

/// Appends every dot file below `dir` (following links, each directory
/// visited once so link cycles end) in the order the file system gives.
void collect_dot_files(const std::filesystem::path& dir, std::vector<DotEntry>& entries);

}  // namespace tav
