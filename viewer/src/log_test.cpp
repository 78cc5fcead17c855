#include "log.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

using L = spdlog::level::level_enum;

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
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidFiltersAreRejected) {
  for (const char* text : {"", " , ", "loud", "tav_dots_viewer=loud", "=info", "not a filter!!",
                           "a b=info", "info,bogus"}) {
    EXPECT_FALSE(LogFilter::parse(text)) << text;
  }
}

TEST(LogFilter, DefaultsShowTheProgramsInfoOrTrace) {
  EXPECT_EQ(LogFilter::parse(default_log_filter(false))->level_for(kLogTarget), L::info);
  EXPECT_EQ(LogFilter::parse(default_log_filter(true))->level_for(kLogTarget), L::trace);
}

}  // namespace
}  // namespace tav
