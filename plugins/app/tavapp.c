/* The tavapp plug-in module: appsrc and appsink from tavapp-1.0. */
#include <tav/app/app.h>

/* Both elements are attempted whatever became of the first; the module is
 * of use as long as one of them is there. */
static gboolean
app_init (TavPlugin *plugin)
{
  gboolean src = tav_element_register (plugin, "appsrc", TAV_RANK_NONE, tav_app_src_get_type ());
  gboolean sink = tav_element_register (plugin, "appsink", TAV_RANK_NONE, tav_app_sink_get_type ());
  return src || sink;
}

static const TavPluginDesc app_desc = {
  1, 27, "app", "Elements used to communicate with applications", app_init, "1.27.2", "LGPL", "tav-plugins-core",
  "Tavaro Core Plug-ins source release", "Unknown package origin", "2025-09-07", { NULL, NULL, NULL, NULL }
};

TAV_PLUGIN_EXPORT const TavPluginDesc *
tav_plugin_app_get_desc (void)
{
  return &app_desc;
}

TAV_PLUGIN_EXPORT void
tav_plugin_app_register (void)
{
  tav_plugin_register_static (app_desc.major_version, app_desc.minor_version, app_desc.name, app_desc.description,
      app_desc.plugin_init, app_desc.version, app_desc.license, app_desc.source, app_desc.package, app_desc.origin);
}
