/* Where the library's shipped data lies: relative to the library itself, so
 * that a tree installed under any prefix, or still in its build folder
 * (which keeps the installed layout), finds its own scenarios. */
#define _GNU_SOURCE
#include "assay-private.h"

#include <dlfcn.h>

gchar *
_tav_assay_shipped_scenarios_dir (void)
{
#ifdef TAV_ASSAY_SCENARIOS_FROM_LIBDIR
  Dl_info info;
  if (dladdr ((const void *) &_tav_assay_shipped_scenarios_dir, &info) != 0
      && info.dli_fname != NULL && g_path_is_absolute (info.dli_fname)) {
    gchar *libdir = g_path_get_dirname (info.dli_fname);
    gchar *joined = g_build_filename (libdir, TAV_ASSAY_SCENARIOS_FROM_LIBDIR, NULL);
    gchar *dir = g_canonicalize_filename (joined, NULL);
    g_free (joined);
    g_free (libdir);
    return dir;
  }
#endif
  return g_strdup (TAV_ASSAY_SCENARIOS_DIR);
}
