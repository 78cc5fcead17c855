// Log-filter text: any text is read or refused without crashing; a filter
// read gives every target it names the level written for it last.
#include "../fuzz-check.h"
#include "log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filter = tav::LogFilter::parse(text);
  if (!filter) return 0;
  for (const auto& [target, level] : filter->targets) {
    auto last = level;
    for (const auto& [other, other_level] : filter->targets)
      if (other == target) last = other_level;
    fuzz::require(filter->level_for(target) == last, "a target gets its own level", target);
  }
  filter->level_for(tav::kLogTarget);
  return 0;
}
