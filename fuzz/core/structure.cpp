// Structure text: what the parser accepts, the writer writes in a form that
// reads back to an equal structure and writes again the same.
#include "../fuzz-check.h"
#include "../tavaro-setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input = fuzz::text(data, size);
  gchar* end = nullptr;
  TavStructure* structure = tav_structure_from_string(input.c_str(), &end);
  if (structure == nullptr) return 0;
  fuzz::require(end != nullptr && end >= input.c_str() && end <= input.c_str() + input.size(),
                "the end of a structure lies within its text", input);
  gchar* written = tav_structure_to_string(structure);
  TavStructure* again = tav_structure_new_from_string(written);
  fuzz::require(again != nullptr, "a written structure reads back", written);
  fuzz::require(tav_structure_is_equal(structure, again), "a structure reads back equal", written);
  gchar* rewritten = tav_structure_to_string(again);
  fuzz::require(g_strcmp0(written, rewritten) == 0, "structure text is stable",
                std::string(written) + "\n" + rewritten);
  g_free(rewritten);
  g_free(written);
  tav_structure_free(again);
  tav_structure_free(structure);
  return 0;
}
