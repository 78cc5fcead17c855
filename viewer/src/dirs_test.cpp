/*
 * Checks the order of environment fallbacks for the cache directory against a fake lookup built
 * from a map.
 */
#include "dirs.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tav {
namespace {

// The map is captured by value, so the returned lookup stays usable after the argument is gone.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserCacheDir, FirstMatchingVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  } cases[] = {
      {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}}, "/x/cache"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache"},
      {{{"XDG_CACHE_HOME", "rel"}}, "rel"},
      {{{"XDG_CACHE_HOME", "/bad\xFF"}, {"HOME", "/h"}}, "/h/.cache"},
      {{{"HOME", "/h"}, {"USERPROFILE", "/p"}}, "/h/.cache"},
      {{{"HOME", ""}}, ".cache"},
      {{{"USERPROFILE", "/p"}}, "/p/.cache"},
      {{{"HOME", "/bad\xFF"}, {"USERPROFILE", "/p"}}, "/p/.cache"},
      {{}, "/.cache"},
  };
  // Values are kept as given: XDG_CACHE_HOME "rel" stays "rel", an empty HOME gives ".cache", and
  // a value with invalid UTF-8 is passed over for the next variable.
  for (const auto& c : cases) {
    EXPECT_EQ(user_cache_dir(fake_env(c.env)).string(), c.expected) << c.expected;
  }
}

TEST(DefaultDotDir, IsTavaroDotsInTheCacheDir) {
  EXPECT_EQ(default_dot_dir(fake_env({{"XDG_CACHE_HOME", "/x"}})).string(), "/x/tavaro-dots");
  // An empty HOME makes the whole dot directory relative to the working directory.
  EXPECT_EQ(default_dot_dir(fake_env({{"HOME", ""}})).string(), ".cache/tavaro-dots");
}

}  // namespace
}  // namespace tav
