// Pipeline descriptions: any text gives a pipeline, an error or both, built
// without hanging, and released without leaks.
#include "../fuzz-check.h"
#include "../tavaro-setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string description = fuzz::text(data, size);
  GError* error = nullptr;
  TavElement* element = tav_parse_launch(description.c_str(), &error);
  fuzz::require(element != nullptr || error != nullptr, "no element comes with an error", description);
  if (element != nullptr) {
    g_object_ref_sink(element);
    g_object_unref(element);
  }
  g_clear_error(&error);
  return 0;
}
