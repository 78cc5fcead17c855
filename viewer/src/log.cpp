/*
 * Builds the program's one spdlog logger, which writes UTC-stamped lines to standard output, and
 * parses filter text into a default level plus per-target levels. Only the level for the program's
 * own target is ever applied to the logger. log() creates the logger lazily at the non-verbose
 * default level, and install_log later resets the level from the environment or the default. The
 * file also escapes and cuts outside text for log lines, formats durations, and times TraceSpans.
 */
#include "log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>

#include "dots.hpp"

namespace tav {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  // ASCII lower-casing makes "WARN" and "Warn" match; any name not listed below, such as
  // "critical", is rejected.
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  // An empty target is rejected, so "=info" fails to parse.
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

/// Level names as the log shows them, padded to one width.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                                 "ERROR", "ERROR", "  OFF"};
    // Indexed by spdlog's level order (trace, debug, info, warn, err, critical, off), so critical
    // also prints as ERROR; each name is five characters wide.
    auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::shared_ptr<spdlog::logger> make_logger() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(kLogTarget, sink);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // %* is LevelFlag, %n is the logger's name and %v is the message.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
  logger->set_formatter(std::move(formatter));
  // Lines reach pipes at once, so a reader sees each event as it happens.
  logger->flush_on(spdlog::level::trace);
  // Until install_log runs, the program's target logs at info.
  logger->set_level(LogFilter::parse(default_log_filter(false))->level_for(kLogTarget));
  return logger;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  // A piece with no '=' sets the default, and a later one overrides an earlier one. Empty pieces
  // are skipped, so "info,," parses, but text made only of empty pieces leaves any false. A single
  // bad directive rejects the whole filter.
  while (true) {
    auto comma = text.find(',');
    auto directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      any = true;
      auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(directive);
        if (!level) return std::nullopt;
        filter.default_level = level;
      } else {
        // Target and level are trimmed separately, so " tav_dots_viewer = Warn " parses.
        auto target = trim(directive.substr(0, eq));
        auto level = parse_level(trim(directive.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.targets.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best_len = 0;
  std::optional<spdlog::level::level_enum> best;
  for (const auto& [name, level] : targets) {
    // A name matches itself or a target continuing with "::". For "a::c", "a" matches but "a::b"
    // does not, while "tav_dots_viewer_x" is not below "tav_dots_viewer".
    bool matches = target == name ||
                   (target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
                    target.substr(name.size(), 2) == "::");
    // Later directives win over earlier ones of the same length.
    if (matches && name.size() >= best_len) {
      best_len = name.size();
      best = level;
    }
  }
  if (best) return *best;
  // With no matching target and no default, the result is error.
  return default_level.value_or(spdlog::level::err);
}

std::string default_log_filter(bool verbose) {
  return verbose ? "warn,tav_dots_viewer=trace" : "warn,tav_dots_viewer=info";
}

spdlog::logger& log() {
  // The function-local static is built on the first call, and C++ makes that initialization
  // thread-safe.
  static std::shared_ptr<spdlog::logger> logger = make_logger();
  return *logger;
}

void install_log(bool verbose) {
  std::optional<LogFilter> filter;
  // An unparsable variable falls back to the default filter without a message.
  if (const char* env = std::getenv(kLogFilterVar)) filter = LogFilter::parse(env);
  if (!filter) filter = LogFilter::parse(default_log_filter(verbose));
  log().set_level(filter->level_for(kLogTarget));
}

void flush_log() {
  log().flush();
  // The sink writes through stdout's buffer, so the C streams are flushed as well.
  std::fflush(stdout);
  std::fflush(stderr);
}

std::string log_help() {
  return "Logging:\n"
         "  Log lines go to standard output. The environment variable TAV_DOTS_LOG\n"
         "  sets the filter: comma-separated directives, each a level for every\n"
         "  component (error, warn, info, debug, trace, off) or component=level\n"
         "  for a component and those below it. The viewer's own component is\n"
         "  tav_dots_viewer. Default: warn,tav_dots_viewer=info\n"
         "  (warn,tav_dots_viewer=trace with --verbose). An invalid filter is ignored.";
}

// The limit counts input bytes; escapes can make the output longer.
std::string log_excerpt(std::string_view text, std::size_t limit) {
  std::string out;
  char buf[16];
  std::size_t i = 0;
  while (i < text.size() && i < limit) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = utf8_sequence_length(text, i);
    // A zero length marks an invalid sequence: the single byte is escaped as \xNN and the scan
    // moves on to the next byte.
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      i += 1;
      continue;
    }
    // A character that would cross the limit stops the scan whole. E.g. "ab\xC3\xA9" with limit 3
    // stops at i=2 and gets the "(4 bytes)" suffix.
    if (i + len > limit) break;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (auto seq = text.substr(i, len);
               (c == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0) ||
               seq == "\u2028" || seq == "\u2029") {
      // C1 controls and the Unicode line and paragraph separators.
      unsigned code = len == 2 ? static_cast<unsigned char>(seq[1])
                               : (seq == "\u2028" ? 0x2028u : 0x2029u);
      std::snprintf(buf, sizeof buf, "\\u{%04x}", code);
      out += buf;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  // The suffix gives the full input length, e.g. "abcdef" with limit 4 gives "abcd… (6 bytes)".
  if (i < text.size()) out += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string format_duration(std::chrono::steady_clock::duration d) {
  double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  char buf[32];
  // The unit is the largest one the value reaches, e.g. 1.5e6 ns gives "1.50ms" and 999 ns gives
  // "999ns".
  if (ns >= 1e9) {
    std::snprintf(buf, sizeof buf, "%.2fs", ns / 1e9);
  } else if (ns >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.2fms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.2fµs", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.0fns", ns);
  }
  return buf;
}

TraceSpan::TraceSpan(const char* name, const std::function<std::string()>& fields)
    : name_(name), created_(Clock::now()) {
  // The fields callback runs only when trace is on, so building them costs nothing otherwise.
  if (log().should_log(spdlog::level::trace)) {
    enabled_ = true;
    fields_ = fields();
  }
  // Taken after the fields are built, so building them counts as idle time, not busy time.
  entered_ = Clock::now();
}

TraceSpan::~TraceSpan() {
  if (!enabled_) return;
  auto exited = Clock::now();
  auto busy = exited - entered_;
  auto idle = (entered_ - created_) + (Clock::now() - exited);
  // The doubled braces print literal braces: "name{fields}: close …".
  log().trace("{}{{{}}}: close time.busy={} time.idle={}", name_, fields_, format_duration(busy),
              format_duration(idle));
}

}  // namespace tav
