/*
 * Normalises host names for comparison and collects this machine's names plus the extras into a
 * sorted list without duplicates or empty entries.
 */
#include "host_names.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tav {

std::string normal_host_name(std::string_view name) {
  std::string out(name);
  // Only ASCII A to Z are lowered, and at most one final dot is removed.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::vector<std::string> own_host_names(const std::vector<std::string>& extra) {
  std::vector<std::string> names;
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when the name is
  // truncated.
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) {
    auto full = normal_host_name(buf);
    names.push_back(full);
    // "Box.Lan." yields "box.lan" and "box"; a dot at index 0 adds no short name.
    if (auto dot = full.find('.'); dot != std::string::npos && dot > 0) {
      names.push_back(full.substr(0, dot));
    }
  }
  for (const auto& name : extra) names.push_back(normal_host_name(name));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::erase(names, std::string());
  return names;
}

}  // namespace tav
