// Request paths: normalising never leaves a "." or ".." segment, an empty
// segment or a leading slash, and normalising again changes nothing; the
// file service answers any target from its table or with an error.
#include "../fuzz-check.h"
#include "routes.hpp"

namespace {

const tav::AssetTable& table() {
  static const tav::AssetTable files = {
      {"index.html", {"<!doctype html>", 1, "text/html"}},
      {"js/tavdots.js", {"'use strict';", 1, "text/javascript"}},
      {"images/icon.svg", {"<svg/>", 1, "image/svg+xml"}},
  };
  return files;
}

void check_normalised(std::string_view path) {
  auto normal = tav::normalise_path(path);
  if (!normal) return;
  const std::string& out = normal.value();
  std::string_view rest = out;
  fuzz::require(out.empty() || (out.front() != '/' && out.back() != '/'), "no slash at the ends", out);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    fuzz::require(!segment.empty() && segment.front() != '.', "no empty or dot segment", out);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  auto again = tav::normalise_path(out);
  fuzz::require(again && again.value() == out, "normalising is idempotent", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The target, then optional If-Match and If-None-Match values, one a line.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto line = [&input]() -> std::optional<std::string_view> {
    if (input.empty()) return std::nullopt;
    auto end = input.find('\n');
    auto value = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return value;
  };
  std::string_view target = line().value_or("");
  auto if_match = line();
  auto if_none_match = line();
  check_normalised(target);
  for (auto method : {tav::http::verb::get, tav::http::verb::head}) {
    auto reply = tav::serve_file(table(), method, target, if_match, if_none_match);
    if (reply.status != tav::http::status::ok) continue;
    bool from_table = false;
    for (const auto& [path, asset] : table()) from_table |= asset.bytes.data() == reply.bytes.data();
    fuzz::require(from_table, "a served body is a file of the table", std::string(target));
  }
  return 0;
}
