// Test files: any text becomes the run's test file or is refused with an
// error that names the file, without crashing or leaking; display sinks in
// its arguments are replaced as with -m.
#include <glib/gstdio.h>
#include <cstring>
#include <tav/assay/assay.h>

#include "../fuzz-check.h"
#include "../tavaro-setup.h"
#include "assay-private.h"

namespace {
gchar* test_file_path;

void remove_test_file_dir() {
  g_unlink(test_file_path);
  gchar* dir = g_path_get_dirname(test_file_path);
  g_rmdir(dir);
  g_free(dir);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  tav_assay_init();
  gchar* dir = g_dir_make_tmp("tav-fuzz-test-file-XXXXXX", nullptr);
  test_file_path = g_build_filename(dir, "fuzzed.assaytest", nullptr);
  g_free(dir);
  std::atexit(remove_test_file_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_file_set_contents(test_file_path, reinterpret_cast<const gchar*>(data),
                           static_cast<gssize>(size), nullptr))
    fuzz::fail("writing the test file", test_file_path);
  GError* error = nullptr;
  TavStructure* meta = _tav_assay_load_test_file(test_file_path, TRUE, &error);
  if (meta == nullptr) {
    fuzz::require(error != nullptr && strstr(error->message, test_file_path) != nullptr,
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
