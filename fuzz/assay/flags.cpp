// TAV_ASSAY flags: any value names a set of known flags, and naming the
// same words twice names the same set.
#include "assay-private.h"

#include "../fuzz-check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::text(data, size);
  const unsigned known = TAV_ASSAY_FLAG_FATAL_WARNINGS | TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN |
                         TAV_ASSAY_FLAG_NO_SPIN;
  unsigned flags = _tav_assay_parse_flags(text.c_str());
  fuzz::require((flags & ~known) == 0, "only known flags are set", text);
  // "help" alone asks for the list of flags instead.
  if (g_ascii_strcasecmp(text.c_str(), "help") == 0) return 0;
  std::string twice = text + ":" + text;
  fuzz::require(_tav_assay_parse_flags(twice.c_str()) == flags, "words named twice set the same flags", text);
  return 0;
}
