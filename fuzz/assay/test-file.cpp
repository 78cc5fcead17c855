// Test files: any text becomes the run's test file or is refused with an
// error that names the file, without crashing or leaking; display sinks in
// its arguments are replaced as with -m.
#include <cstring>
#include <tav/assay/assay.h>

#include "../fuzz-check.h"
#include "../input-file.h"
#include "../tavaro-setup.h"
#include "assay-private.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  tav_assay_init();
  fuzz::InputFile::path("fuzzed.assaytest");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gchar* path = fuzz::InputFile::path("fuzzed.assaytest");
  fuzz::InputFile::write(path, data, size);
  GError* error = nullptr;
  TavStructure* meta = _tav_assay_load_test_file(path, TRUE, &error);
  if (meta == nullptr) {
    fuzz::require(error != nullptr && strstr(error->message, path) != nullptr,
                  "a refused test file is named in the error", error ? error->message : "no error");
    g_error_free(error);
    return 0;
  }
  fuzz::require(error == nullptr, "a loaded test file comes without an error");
  gchar** args = tav_assay_utils_get_strv(meta, "args");
  for (gchar** a = args; a != nullptr && *a != nullptr; a++)
    fuzz::require(g_utf8_validate(*a, -1, nullptr), "arguments are text", *a);
  g_strfreev(args);
  return 0;
}
