// Scenario files: any text loads as a scenario or is refused with an issue,
// without crashing, and the scenario goes away without leaks. The scenario
// is attached to an empty pipeline that never streams.
#include <tav/assay/assay.h>

#include "../fuzz-check.h"
#include "../input-file.h"
#include "../tavaro-setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_unsetenv("TAV_DEBUG_DUMP_DOT_DIR");
  fuzz::init_tavaro();
  tav_assay_init();
  fuzz::InputFile::path("fuzzed.scenario");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gchar* path = fuzz::InputFile::path("fuzzed.scenario");
  fuzz::InputFile::write(path, data, size);
  TavAssayRunner* runner = tav_assay_runner_new();
  TavElement* pipeline = TAV_ELEMENT(g_object_ref_sink(tav_pipeline_new(nullptr)));
  TavAssayScenario* scenario = tav_assay_scenario_factory_create(runner, pipeline, path);
  fuzz::require(scenario != nullptr || tav_assay_runner_get_reports_count(runner) > 0,
                "a refused scenario says why");
  if (scenario != nullptr) g_object_unref(scenario);
  tav_element_set_state(pipeline, TAV_STATE_NULL);
  g_object_unref(pipeline);
  g_object_unref(runner);
  return 0;
}
