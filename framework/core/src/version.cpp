// Version queries of the core.
#include <tav/tav.h>

void tav_version (guint *major, guint *minor, guint *micro, guint *nano)
{
  // Each out-pointer may be NULL, in which case that part is skipped, so callers ask only for the
  // parts they need.
  if (major) *major = TAV_VERSION_MAJOR;
  if (minor) *minor = TAV_VERSION_MINOR;
  if (micro) *micro = TAV_VERSION_MICRO;
  // The nano part is always reported as 0.
  if (nano) *nano = 0;
}

gchar *tav_version_string (void)
{
  // The string is newly allocated, and the caller frees it with g_free.
  return g_strdup ("Tavaro " TAV_VERSION_STRING);
}
