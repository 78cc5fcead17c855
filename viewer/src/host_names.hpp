#pragma once
// The names under which this server may be reached.

#include <string>
#include <string_view>
#include <vector>

namespace tav {

/// A host name as requests are compared with it: lower case, no final dot.
std::string normal_host_name(std::string_view name);

/// This machine's host name and its first label, and `extra` (names of a
/// server reached through a proxy or an alias), each normalised.
std::vector<std::string> own_host_names(const std::vector<std::string>& extra);

}  // namespace tav
