#pragma once
// Where the viewer keeps its dot files by default.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tav {

/// Reads an environment variable; empty optional when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

/// The process environment.
std::optional<std::string> process_env(const char* name);

/// The user's cache directory: $XDG_CACHE_HOME when set and not empty, else
/// $HOME/.cache, else $USERPROFILE/.cache, else /.cache with a warning.
std::filesystem::path user_cache_dir(const EnvLookup& env = process_env);

/// user_cache_dir joined with tavaro-dots.
std::filesystem::path default_dot_dir(const EnvLookup& env = process_env);

}  // namespace tav
