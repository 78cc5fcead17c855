// The three plug-in modules as their tests see them: file, exported entry
// points and the descriptor fields of each.
#pragma once

#include <tav/tav.h>

#include <string>

extern "C" {
// These are declared with C linkage so the tests call the modules' unmangled exports.
const TavPluginDesc *tav_plugin_app_get_desc (void);
void tav_plugin_app_register (void);
const TavPluginDesc *tav_plugin_pbtypes_get_desc (void);
void tav_plugin_pbtypes_register (void);
const TavPluginDesc *tav_plugin_insertbin_get_desc (void);
void tav_plugin_insertbin_register (void);
}

namespace plugintest {

// Each row holds the descriptor strings a test expects from one module, plus the only two symbols
// its shared object may export.
struct Module {
  const char *file;
  const char *name, *description, *source, *package;
  const char *getter_symbol, *register_symbol;
};

// The order here (app, pbtypes, insertbin) is relied on: getters[] and Fault::module index the
// modules by it.
inline const Module modules[] = {
  { "libtavapp.so", "app", "Elements used to communicate with applications", "tav-plugins-core",
    "Tavaro Core Plug-ins source release", "tav_plugin_app_get_desc", "tav_plugin_app_register" },
  { "libtavpbtypes.so", "pbtypes", "tav-plugins-core dynamic types", "tav-plugins-core",
    "Tavaro Core Plug-ins source release", "tav_plugin_pbtypes_get_desc", "tav_plugin_pbtypes_register" },
  { "libtavinsertbin.so", "insertbin", "insertbin", "tav-plugins-extra", "Tavaro Extra Plug-ins source release",
    "tav_plugin_insertbin_get_desc", "tav_plugin_insertbin_register" },
};

inline std::string module_path (const Module &m)
{
  // The result is compared exactly with the file name the registry records, so it must match the
  // path the loader finds on TAV_PLUGIN_PATH.
  return std::string (TAV_TEST_MODULE_DIR) + "/" + m.file;
}

} // namespace plugintest
