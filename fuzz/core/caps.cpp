// Caps text: what the parser accepts, the writer writes in a form that reads
// back to equal caps and writes again the same.
#include "../fuzz-check.h"
#include "../tavaro-setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input = fuzz::text(data, size);
  TavCaps* caps = tav_caps_from_string(input.c_str());
  if (caps == nullptr) return 0;
  gchar* written = tav_caps_to_string(caps);
  TavCaps* again = tav_caps_from_string(written);
  fuzz::require(again != nullptr, "written caps read back", written);
  fuzz::require(tav_caps_is_equal(caps, again), "caps read back equal", written);
  gchar* rewritten = tav_caps_to_string(again);
  fuzz::require(g_strcmp0(written, rewritten) == 0, "caps text is stable",
                std::string(written) + "\n" + rewritten);
  g_free(rewritten);
  g_free(written);
  tav_caps_unref(again);
  tav_caps_unref(caps);
  return 0;
}
