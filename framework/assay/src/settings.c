/* What the process sets for the whole library: the flags of TAV_ASSAY,
 * whether the library is initialised, and when it was (reports are stamped
 * from then). Every file may read them; they read nothing of the library. */
#include "assay-private.h"

static gboolean initialized;
static TavAssayFlags flags;
static gint64 start_time;

TavAssayFlags
_tav_assay_parse_flags (const gchar *text)
{
  static const GDebugKey keys[] = {
    { "fatal-warnings", TAV_ASSAY_FLAG_FATAL_WARNINGS },
    { "fail-on-missing-plugin", TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN },
    { "no-spin", TAV_ASSAY_FLAG_NO_SPIN },
  };
  return text != NULL ? (TavAssayFlags) g_parse_debug_string (text, keys, G_N_ELEMENTS (keys)) : 0;
}

void
_tav_assay_settings_load (void)
{
  start_time = g_get_monotonic_time ();
  flags = _tav_assay_parse_flags (g_getenv ("TAV_ASSAY"));
}

void
_tav_assay_settings_set_initialized (gboolean value)
{
  initialized = value;
}

gboolean
tav_assay_is_initialized (void)
{
  return initialized;
}

gboolean
_tav_assay_has_flag (TavAssayFlags flag)
{
  return (flags & flag) != 0;
}

gint64
_tav_assay_elapsed_us (void)
{
  return g_get_monotonic_time () - start_time;
}

gboolean
tav_assay_fail_on_missing_plugin (void)
{
  /* The tool asks before it initialises the library. */
  if (!initialized)
    flags = _tav_assay_parse_flags (g_getenv ("TAV_ASSAY"));
  return _tav_assay_has_flag (TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN);
}
