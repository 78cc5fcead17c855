/* The tavinsertbin plug-in module: insertbin from tavinsertbin-1.0. */
#include <tav/insertbin/insert-bin.h>

static gboolean
insertbin_init (TavPlugin *plugin)
{
  /* The module registers just this one feature, so the module loads exactly when this registration
     succeeds. */
  return tav_element_register (plugin, "insertbin", TAV_RANK_NONE, tav_insert_bin_get_type ());
}

/* Fields in order: major and minor version, name, description, init, version, license, source,
   package, origin, release date and reserved slots. */
static const TavPluginDesc insertbin_desc = {
  1, 27, "insertbin", "insertbin", insertbin_init, "1.27.2", "LGPL", "tav-plugins-extra",
  "Tavaro Extra Plug-ins source release", "Unknown package origin", "2025-09-07", { NULL, NULL, NULL, NULL }
};

TAV_PLUGIN_EXPORT const TavPluginDesc *
tav_plugin_insertbin_get_desc (void)
{
  return &insertbin_desc;
}

TAV_PLUGIN_EXPORT void
tav_plugin_insertbin_register (void)
{
  /* The release date and reserved slots are not passed on to the static registration. */
  tav_plugin_register_static (insertbin_desc.major_version, insertbin_desc.minor_version, insertbin_desc.name,
      insertbin_desc.description, insertbin_desc.plugin_init, insertbin_desc.version, insertbin_desc.license,
      insertbin_desc.source, insertbin_desc.package, insertbin_desc.origin);
}
