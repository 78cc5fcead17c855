/* The tavpbtypes plug-in module: the multiview flag-set type from
 * tavvideo-1.0 and the video and audio metas. */
#include <tav/audio/audio.h>
#include <tav/video/video.h>

/* Stops at the first registration that fails: the metas need the type. */
static gboolean
pbtypes_init (TavPlugin *plugin)
{
  if (!tav_dynamic_type_register (plugin, tav_video_multiview_flagset_get_type ()))
    return FALSE;
  if (!tav_meta_factory_register (plugin, tav_video_meta_get_info ()))
    return FALSE;
  return tav_meta_factory_register (plugin, tav_audio_meta_get_info ());
}

static const TavPluginDesc pbtypes_desc = {
  1, 27, "pbtypes", "tav-plugins-core dynamic types", pbtypes_init, "1.27.2", "LGPL", "tav-plugins-core",
  "Tavaro Core Plug-ins source release", "Unknown package origin", "2025-09-07", { NULL, NULL, NULL, NULL }
};

TAV_PLUGIN_EXPORT const TavPluginDesc *
tav_plugin_pbtypes_get_desc (void)
{
  return &pbtypes_desc;
}

TAV_PLUGIN_EXPORT void
tav_plugin_pbtypes_register (void)
{
  tav_plugin_register_static (pbtypes_desc.major_version, pbtypes_desc.minor_version, pbtypes_desc.name,
      pbtypes_desc.description, pbtypes_desc.plugin_init, pbtypes_desc.version, pbtypes_desc.license, pbtypes_desc.source,
      pbtypes_desc.package, pbtypes_desc.origin);
}
