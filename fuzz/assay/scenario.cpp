// Scenario files: any text loads as a scenario or is refused with an issue,
// without crashing, and the scenario goes away without leaks. The scenario
// is attached to an empty pipeline that never streams.
#include <glib/gstdio.h>
#include <tav/assay/assay.h>

#include "../fuzz-check.h"
#include "../tavaro-setup.h"

namespace {
gchar* scenario_path;

void remove_scenario_dir() {
  g_unlink(scenario_path);
  gchar* dir = g_path_get_dirname(scenario_path);
  g_rmdir(dir);
  g_free(dir);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_unsetenv("TAV_DEBUG_DUMP_DOT_DIR");
  fuzz::init_tavaro();
  tav_assay_init();
  gchar* dir = g_dir_make_tmp("tav-fuzz-scenario-XXXXXX", nullptr);
  scenario_path = g_build_filename(dir, "fuzzed.scenario", nullptr);
  g_free(dir);
  std::atexit(remove_scenario_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_file_set_contents(scenario_path, reinterpret_cast<const gchar*>(data),
                           static_cast<gssize>(size), nullptr))
    fuzz::fail("writing the scenario file", scenario_path);
  TavAssayRunner* runner = tav_assay_runner_new();
  TavElement* pipeline = TAV_ELEMENT(g_object_ref_sink(tav_pipeline_new(nullptr)));
  TavAssayScenario* scenario = tav_assay_scenario_factory_create(runner, pipeline, scenario_path);
  fuzz::require(scenario != nullptr || tav_assay_runner_get_reports_count(runner) > 0,
                "a refused scenario says why");
  if (scenario != nullptr) g_object_unref(scenario);
  tav_element_set_state(pipeline, TAV_STATE_NULL);
  g_object_unref(pipeline);
  g_object_unref(runner);
  return 0;
}
