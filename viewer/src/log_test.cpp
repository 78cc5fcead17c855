/*
 * Table-driven tests of filter parsing and per-target lookup, of the two default filters, and of
 * log_excerpt's escaping and cutting.
 */
#include "log.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

using L = spdlog::level::level_enum;

// The cases cover an exact match, a fallback to the default, a descendant reached through "::", a
// sibling that only shares a prefix, the longest match in either order, error when there is no
// default, case and whitespace, and empty pieces.
TEST(LogFilter, LevelsPerTarget) {
  struct Case {
    const char* filter;
    const char* target;
    L expected;
  } cases[] = {
      {"warn,tav_dots_viewer=info", "tav_dots_viewer", L::info},
      {"warn,tav_dots_viewer=info", "other", L::warn},
      {"warn,tav_dots_viewer=trace", "tav_dots_viewer::session", L::trace},
      {"warn,tav_dots_viewer=trace", "tav_dots_viewer_x", L::warn},
      {"debug", "tav_dots_viewer", L::debug},
      {"tav_dots_viewer=off", "tav_dots_viewer", L::off},
      {"tav_dots_viewer=debug", "other", L::err},
      {"a=info,a::b=trace", "a::b::c", L::trace},
      {"a::b=trace,a=info", "a::c", L::info},
      {" ERROR , tav_dots_viewer = Warn ", "tav_dots_viewer", L::warn},
      {"info,,", "x", L::info},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.filter);
    // ASSERT ends the test at the first unparsable filter, before level_for would dereference an
    // empty optional.
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidFiltersAreRejected) {
  // Each text fails differently: it is empty or holds only empty pieces, names an unknown level,
  // has an empty target, has a space or '!' where none may be, or puts one bad directive among
  // good ones.
  for (const char* text : {"", " , ", "loud", "tav_dots_viewer=loud", "=info", "not a filter!!",
                           "a b=info", "info,bogus"}) {
    EXPECT_FALSE(LogFilter::parse(text)) << text;
  }
}

TEST(LogFilter, DefaultsShowTheProgramsInfoOrTrace) {
  // These tie the defaults to the info and trace levels that log_help describes.
  EXPECT_EQ(LogFilter::parse(default_log_filter(false))->level_for(kLogTarget), L::info);
  EXPECT_EQ(LogFilter::parse(default_log_filter(true))->level_for(kLogTarget), L::trace);
}

TEST(LogExcerpt, EscapesWhatCouldForgeALineAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"{\"type\":\"snapshot\"}", 200, "{\"type\":\"snapshot\"}"},
      {"x\n2026-01-01T00:00:00Z  INFO forged", 200, "x\\n2026-01-01T00:00:00Z  INFO forged"},
      {"a\r\tb\\n", 200, "a\\r\\tb\\\\n"},
      {std::string("nul\0esc\x1b[2Jdel\x7f", 15), 200, "nul\\x00esc\\x1b[2Jdel\\x7f"},
      {"bad \xFF\xC3 utf8", 200, "bad \\xff\\xc3 utf8"},
      {"caf\xC3\xA9 \xC2\x85 \xE2\x80\xA8", 200, "caf\xC3\xA9 \\u{0085} \\u{2028}"},
      {"abcdef", 4, "abcd\u2026 (6 bytes)"},
      // A cut never splits a character.
      {"ab\xC3\xA9", 3, "ab\u2026 (4 bytes)"},
      {"abcd", 4, "abcd"},
      {"", 200, ""},
  };
  // A 16 MiB input of newlines stops after 200 bytes, each escaped to two characters, so about 400
  // bytes plus the length suffix.
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.text, c.limit), c.expected) << c.text;
  // A 16 MB frame gives a line of a few hundred bytes.
  EXPECT_LT(log_excerpt(std::string(16 << 20, '\n')).size(), 1000u);
}

}  // namespace
}  // namespace tav
