/*
 * Resolves the per-user cache directory from environment variables read through an injectable
 * lookup, so tests can pass a fake environment, and places the default dot directory beneath it.
 */
#include "dirs.hpp"

#include <cstdlib>

#include "dots.hpp"
#include "log.hpp"

namespace tav {

std::optional<std::string> process_env(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::filesystem::path user_cache_dir(const EnvLookup& env) {
  // XDG_CACHE_HOME must be non-empty and valid UTF-8, while HOME and USERPROFILE need only be
  // valid UTF-8, so an empty HOME yields the relative path .cache.
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && is_valid_utf8(*xdg)) {
    return *xdg;
  }
  if (auto home = env("HOME"); home && is_valid_utf8(*home)) {
    return std::filesystem::path(*home) / ".cache";
  }
  if (auto profile = env("USERPROFILE"); profile && is_valid_utf8(*profile)) {
    return std::filesystem::path(*profile) / ".cache";
  }
  log().warn(
      "Could not find home directory: $HOME is not set, and user database could not be read.");
  return std::filesystem::path("/") / ".cache";
}

std::filesystem::path default_dot_dir(const EnvLookup& env) {
  return user_cache_dir(env) / "tavaro-dots";
}

}  // namespace tav
