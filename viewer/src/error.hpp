#pragma once
// Failure values of the viewer: a message with a chain of causes.

#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tav {

/// A failure with its message and the causes that led to it, outermost first.
struct ErrorReport {
  std::string message;
  std::vector<std::string> causes;

  ErrorReport() = default;
  explicit ErrorReport(std::string msg) : message(std::move(msg)) {}

  /// Wraps this error as the cause of a new error with `context` as message.
  ErrorReport context(std::string context) const;

  /// "Error: msg", blank line, "Caused by:" and the causes indented.
  std::string report() const;
  /// Same layout without the "Error: " prefix, for log lines.
  std::string display() const;
};

/// The text of an operating-system error code.
std::string os_reason(int err);
std::string os_reason(const std::error_code& ec);

/// A value or an error report.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(ErrorReport error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const ErrorReport& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ErrorReport> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace tav
