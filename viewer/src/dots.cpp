/*
 * Implements the dot-file helpers on POSIX and Linux calls: the name test, turning a watched path
 * into a name relative to the dot directory, birth times from statx, a bounded non-blocking read
 * of a file's text, UTF-8 checking and lossy repair, and a recursive listing. Names pass through
 * lossy_utf8 so they always come out as valid UTF-8, whereas file text must already be valid and
 * is rejected otherwise. The listing follows links and remembers each directory by device and
 * inode, so link cycles end.
 */
#include "dots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tav {

namespace {

/// Path components the way the platform compares them: the root, then the
/// names, without empty or "." components (a leading "." stays).
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && p.front() == '/';
  if (absolute) out.push_back("/");
  bool leading = true;
  std::size_t i = 0;
  while (i < p.size()) {
    auto slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    auto part = p.substr(i, slash - i);
    i = slash + 1;
    if (part.empty()) continue;
    // Only a "." that opens a relative path survives, so "./x" gives ".", "x" while "/a//./b/"
    // gives "/", "a", "b".
    if (part == "." && !(leading && !absolute)) continue;
    leading = false;
    out.push_back(part);
  }
  return out;
}

// Root "/d" and path "/dots/x.dot" differ at their second component, so the result is empty; "/d"
// with "/d/a/x.dot" gives "a/x.dot", and a path equal to the root gives an empty string.
std::optional<std::string> strip_root(const std::string& root, const std::string& path) {
  auto rc = components(root);
  auto pc = components(path);
  if (rc.size() > pc.size()) return std::nullopt;
  for (std::size_t i = 0; i < rc.size(); ++i) {
    if (rc[i] != pc[i]) return std::nullopt;
  }
  std::string out;
  for (std::size_t i = rc.size(); i < pc.size(); ++i) {
    if (!out.empty()) out += '/';
    out += pc[i];
  }
  return out;
}

/// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the
/// length of the maximal invalid prefix to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the first continuation byte; they shut out overlong forms after E0 and
  // F0, surrogates after ED and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are never valid leads, so each counts as one
    // bad byte.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // Running out of input after k bytes makes those k bytes one invalid prefix: "end" followed
      // by E2 gets a single replacement.
      bad = k;
      return 0;
    }
    unsigned char c = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      // E2 82 followed by 'b' gives bad = 2, one replacement, and 'b' is read again as its own
      // sequence; ED A0 gives bad = 1 because A0 exceeds the limit 9F.
      bad = k;
      return 0;
    }
  }
  return len;
}

std::uint64_t birth_time_ms(const struct statx& stx) {
  // Seconds and nanoseconds combine, so 2 s and 500000000 ns give 2500.
  if (!(stx.stx_mask & STATX_BTIME) || stx.stx_btime.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1000 +
         stx.stx_btime.tv_nsec / 1000000;
}

}  // namespace

bool is_dot_file(const std::filesystem::path& path) {
  // Trailing slashes are trimmed first, a lone "/" being kept, so "dir/x.dot/" tests the name
  // "x.dot".
  std::string_view p = path.native();
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  auto name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  auto dot = name.rfind('.');
  // A dot opening the name does not count: ".dot" is refused, but "..dot" passes, its last dot
  // being at index 1.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "dot";
}

std::string dot_name(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto rel = strip_root(root.native(), path.native());
  if (!rel && root.is_relative()) {
    // The watcher reports absolute paths below the absolute form of a
    // relative dot directory.
    std::error_code ec;
    auto abs = std::filesystem::absolute(root, ec).lexically_normal();
    if (!ec) rel = strip_root(abs.native(), path.native());
  }
  // With no match, the whole path becomes the name, still repaired to valid UTF-8.
  return lossy_utf8(rel ? *rel : path.native());
}

std::uint64_t creation_time_ms(const std::filesystem::path& path) {
  struct statx stx;
  // Flags 0 make statx follow links; any failure, such as a missing file, gives 0.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0) return 0;
  return birth_time_ms(stx);
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_size) {
  // Non-blocking, so that opening a FIFO named like a dot file cannot stall.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrorReport(os_reason(errno));
  // Closes the descriptor on every return below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrorReport(os_reason(errno));
  // Checked on the opened descriptor, so links are followed and directories, pipes and devices are
  // refused before any read.
  if (!S_ISREG(st.st_mode)) return ErrorReport("not a regular file");
  auto too_large = [&](std::uint64_t size) {
    return ErrorReport("the file has " + std::to_string(size) + " bytes, more than the limit of " +
                       std::to_string(max_size));
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_size) return too_large(st.st_size);

  // Read straight into the text; the size is a hint, as the file may grow
  // or shrink meanwhile, but never past the limit.
  std::string text;
  // The extra byte lets the read that reports end of file happen without growing: a 10-byte file
  // gets an 11-byte buffer, reads 10, then reads 0.
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) {
      if (used > max_size) return too_large(used);
      // Growth doubles but stops at max_size + 1, so a file that grows past the limit after fstat
      // fills that last byte and fails at the check above or after the loop.
      text.resize(std::min<std::uint64_t>(std::max(capacity, text.size() * 2), max_size + 1));
    }
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorReport(os_reason(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_size) return too_large(used);
  text.resize(used);
  // Invalid text fails here rather than being repaired, unlike names.
  if (!is_valid_utf8(text)) return ErrorReport("stream did not contain valid UTF-8");
  return text;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
  std::size_t bad = 0;
  return utf8_sequence(s, at, bad);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs, eight bytes at a time.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      // The ASCII byte is consumed first; then whole 8-byte words with no high bit set are
      // skipped, and a word with one falls back to the byte-by-byte checks.
      ++i;
      while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
      }
      continue;
    }
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  // Valid input is copied unchanged; otherwise each invalid prefix becomes one U+FFFD (EF BF BD)
  // and scanning resumes right after it.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {

// Depth-first walk in readdir order that recurses only into directories not already in visited.
void collect(const std::filesystem::path& dir, std::vector<DotEntry>& entries,
             std::set<std::pair<dev_t, ino_t>>& visited) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto path = dir / e->d_name;
    // One statx gives the type, the identity and the birth time.
    struct statx stx;
    // Entries statx cannot read, such as dangling links, are skipped.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0) {
      continue;
    }
    if (S_ISDIR(stx.stx_mode)) {
      // A directory reached twice (through a link) is walked once.
      std::pair<dev_t, ino_t> id{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
      // Directories are keyed by device and inode after following links, so a link back to an
      // ancestor finds it already in visited and is not entered.
      if (visited.insert(id).second) collect(path, entries, visited);
      continue;
    }
    // Anything that is not a directory is listed by name alone, with the birth time from the same
    // statx; devices or pipes named like dot files are refused only when read.
    if (is_dot_file(path)) entries.push_back({path, birth_time_ms(stx)});
  }
  ::closedir(d);
}

}  // namespace

void collect_dot_files(const std::filesystem::path& dir, std::vector<DotEntry>& entries) {
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat st;
  // Seeding visited with the start stops a link back to it from walking it twice; a missing
  // directory fails opendir and adds nothing.
  if (::stat(dir.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  collect(dir, entries, visited);
}

}  // namespace tav
