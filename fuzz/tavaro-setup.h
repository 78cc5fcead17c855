// Setting up the framework once for the framework's fuzz targets: no
// plug-ins from outside, and a critical warning (a broken precondition)
// counts as a crash.
#pragma once

#include <tav/tav.h>

namespace fuzz {

inline void init_tavaro() {
  g_setenv("TAV_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_setenv("TAV_PLUGIN_PATH", "", TRUE);
  tav_init(nullptr, nullptr);
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
}

}  // namespace fuzz
