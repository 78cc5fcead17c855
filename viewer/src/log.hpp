#pragma once
// The leveled console log and its filter.

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

/// The program's own log target.
inline constexpr const char* kLogTarget = "tav_dots_viewer";
/// The environment variable that holds the log filter.
inline constexpr const char* kLogFilterVar = "TAV_DOTS_LOG";

/// A log filter: a default level and per-target levels that apply to the
/// target and the targets below it ("a::b" is below "a").
struct LogFilter {
  std::optional<spdlog::level::level_enum> default_level;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  /// Parses "warn,tav_dots_viewer=info"; empty when the text is not a filter.
  static std::optional<LogFilter> parse(std::string_view text);
  /// The level that applies to `target`: the longest matching target, else
  /// the default, else error.
  spdlog::level::level_enum level_for(std::string_view target) const;
};

/// The filter used when the environment gives none.
std::string default_log_filter(bool verbose);

/// Installs the console log on standard output with the filter from the
/// environment, or the default one.
void install_log(bool verbose);

/// The program's logger (target tav_dots_viewer).
spdlog::logger& log();

/// Flushes the log before the process ends without unwinding.
void flush_log();

/// Outside text (a received message, a fault that quotes it) as one log
/// line can hold it: backslashes, control characters, line separators and
/// invalid UTF-8 escaped, and cut after `limit` bytes with its length, so
/// that a peer can neither forge log lines nor flood the log.
std::string log_excerpt(std::string_view text, std::size_t limit = 200);

/// The help epilogue describing the log filter.
std::string log_help();

/// A traced operation: when trace logging is on, its close is logged with
/// its fields, the time it was busy and the time it waited before and after.
class TraceSpan {
 public:
  TraceSpan(const char* name, const std::function<std::string()>& fields);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  const char* name_;
  Clock::time_point created_;
  Clock::time_point entered_;
  bool enabled_ = false;
  std::string fields_;
};

/// "1.50ms", "2.00s": a duration the way trace lines show it.
std::string format_duration(std::chrono::steady_clock::duration d);

}  // namespace tav
