/*
 * Builds and formats error chains, in which context moves the current message to the front of the
 * causes and display lists the causes under "Caused by:".
 */
#include "error.hpp"

#include <cstring>

namespace tav {

// Wrapping "No such file" with "Could not create dot_watcher" gives that message with the causes
// ["No such file"].
ErrorReport ErrorReport::context(std::string ctx) const {
  ErrorReport outer(std::move(ctx));
  outer.causes.reserve(causes.size() + 1);
  outer.causes.push_back(message);
  outer.causes.insert(outer.causes.end(), causes.begin(), causes.end());
  return outer;
}

std::string ErrorReport::display() const {
  std::string out = message;
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += "\n    ";
    // Indices start at 0 and appear only when there are two or more causes.
    if (causes.size() > 1) out += std::to_string(i) + ": ";
    out += causes[i];
  }
  return out;
}

std::string ErrorReport::report() const { return "Error: " + display(); }

std::string os_reason(int err) { return std::strerror(err); }

std::string os_reason(const std::error_code& ec) { return ec.message(); }

}  // namespace tav
