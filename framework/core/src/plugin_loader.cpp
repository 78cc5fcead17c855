// The module loader: registering static plug-ins, loading plug-in modules
// from files and scanning the plug-in paths.
#include "plugin_private.h"

#include <algorithm>
#include <dlfcn.h>

// Builds the plug-in object with its own copies of every descriptor string and of @filename (NULL
// for static plug-ins), so the descriptor may live on the caller's stack or in module memory
// without the plug-in depending on it afterwards.
static TavPlugin *plugin_new (const TavPluginDesc *desc, const gchar *filename)
{
  auto *p = (TavPlugin *) g_object_new (TAV_TYPE_PLUGIN, "name", desc->name, NULL);
  p->name = g_strdup (desc->name);
  p->description = g_strdup (desc->description);
  p->version = g_strdup (desc->version);
  p->license = g_strdup (desc->license);
  p->source = g_strdup (desc->source);
  p->package = g_strdup (desc->package);
  p->origin = g_strdup (desc->origin);
  p->release_date = g_strdup (desc->release_datetime);
  p->filename = g_strdup (filename);
  return p;
}

// Accepts a plug-in built for the same major version and a minor version no newer than the core's:
// with core 1.4, plug-ins for 1.0 to 1.4 pass, while 1.5 and 2.0 are refused.
static bool version_ok (gint major, gint minor)
{
  return major == TAV_VERSION_MAJOR && minor <= TAV_VERSION_MINOR;
}

// Adds the plug-in and runs its init; on failure nothing of it stays registered.
static gboolean register_and_init (TavPlugin *plugin, TavPluginInitFunc init, TavPluginInitFullFunc init_full, gpointer user_data)
{
  TavRegistry *registry = tav_registry_get ();
  // Keeps the plug-in alive for the whole call, even if removing it from the registry drops the
  // registry's reference; each return path below releases exactly this extra reference.
  g_object_ref (plugin);
  if (!tav_registry_add_plugin (registry, plugin)) {
    TAV_CAT_WARNING (tav_cat_registry, "a plug-in named \"%s\" is already registered", plugin->name);
    g_object_unref (plugin);
    return FALSE;
  }
  // Callers pass exactly one of the two init functions; the other is NULL.
  gboolean ok = init ? init (plugin) : init_full (plugin, user_data);
  if (!ok) {
    TAV_CAT_WARNING (tav_cat_registry, "plug-in \"%s\" failed to initialise", plugin->name);
    // Removed again so a plug-in whose init failed leaves no entry or features behind.
    tav::registry_remove_plugin (registry, plugin);
    g_object_unref (plugin);
    return FALSE;
  }
  // Set only after init succeeded, so a registered plug-in with loaded FALSE never comes out of
  // this function.
  plugin->loaded = TRUE;
  g_object_unref (plugin);
  return TRUE;
}

// Registers a plug-in linked into the program: no file and no module. It fails on a NULL name or
// init, an incompatible version, a name already registered or a failing init.
gboolean tav_plugin_register_static (gint major_version, gint minor_version, const gchar *name, const gchar *description,
    TavPluginInitFunc init_func, const gchar *version, const gchar *license, const gchar *source, const gchar *package,
    const gchar *origin)
{
  g_return_val_if_fail (name != NULL && init_func != NULL, FALSE);
  if (!version_ok (major_version, minor_version))
    return FALSE;
  TavPluginDesc desc = { major_version, minor_version, name, description, init_func, version, license, source, package,
    origin, NULL, { NULL, NULL, NULL, NULL } };
  TavPlugin *plugin = plugin_new (&desc, NULL);
  return register_and_init (plugin, init_func, NULL, NULL);
}

// Same as tav_plugin_register_static, but the init function also receives @user_data.
gboolean tav_plugin_register_static_full (gint major_version, gint minor_version, const gchar *name, const gchar *description,
    TavPluginInitFullFunc init_full_func, const gchar *version, const gchar *license, const gchar *source,
    const gchar *package, const gchar *origin, gpointer user_data)
{
  g_return_val_if_fail (name != NULL && init_full_func != NULL, FALSE);
  if (!version_ok (major_version, minor_version))
    return FALSE;
  TavPluginDesc desc = { major_version, minor_version, name, description, NULL, version, license, source, package,
    origin, NULL, { NULL, NULL, NULL, NULL } };
  TavPlugin *plugin = plugin_new (&desc, NULL);
  return register_and_init (plugin, NULL, init_full_func, user_data);
}

// "libtavapp.so" -> "app"; "libtav-foo-bar.so" -> "foo_bar".
static gchar *plugin_name_from_file (const gchar *filename)
{
  gchar *base = g_path_get_basename (filename);
  // Cutting at the first dot also drops anything after an earlier dot: "libtavfoo.so.1" becomes
  // "libtavfoo".
  gchar *dot = strchr (base, '.');
  if (dot)
    *dot = '\0';
  const gchar *name = base;
  // The prefixes are stripped in this order, "lib" then "tav", followed by any leading separators,
  // so "tav_x.so" gives "x" and "libtav-x.so" gives "x".
  if (g_str_has_prefix (name, "lib"))
    name += 3;
  if (g_str_has_prefix (name, "tav"))
    name += 3;
  while (*name == '-' || *name == '_')
    name++;
  gchar *result = g_strdup (name);
  // Dashes become underscores so the name can form part of the C symbol looked up in
  // tav_plugin_load_file.
  g_strdelimit (result, "-", '_');
  g_free (base);
  return result;
}

// Opens the module, finds its descriptor getter from the file name, validates the descriptor and
// registers and initialises the plug-in. On any failure the module is closed (unless already made
// resident), @error is set and NULL is returned; callers such as tav_registry_scan_path unref the
// result.
TavPlugin *tav_plugin_load_file (const gchar *filename, GError **error)
{
  g_return_val_if_fail (filename != NULL, NULL);
  // With local binding, the module's symbols do not enter the global namespace, so two plug-ins
  // may export symbols with the same name.
  GModule *module = g_module_open (filename, G_MODULE_BIND_LOCAL);
  if (!module) {
    g_set_error (error, TAV_PLUGIN_ERROR, TAV_PLUGIN_ERROR_MODULE, "Opening module failed: %s", g_module_error ());
    return NULL;
  }
  gchar *name = plugin_name_from_file (filename);
  gchar *symbol = g_strdup_printf ("tav_plugin_%s_get_desc", name);
  gpointer getter = NULL;
  // A missing symbol, or one resolving to NULL, means the file is not a plug-in.
  if (!g_module_symbol (module, symbol, &getter) || !getter) {
    g_set_error (error, TAV_PLUGIN_ERROR, TAV_PLUGIN_ERROR_MODULE, "File \"%s\" is not a plug-in: no %s", filename, symbol);
    g_free (symbol);
    g_free (name);
    g_module_close (module);
    return NULL;
  }
  g_free (symbol);
  const TavPluginDesc *desc = ((TavPluginDescGetter) getter) ();
  // plugin_init is required because it is passed on to register_and_init as the only init
  // function.
  if (!desc || !desc->name || !desc->plugin_init) {
    g_set_error (error, TAV_PLUGIN_ERROR, TAV_PLUGIN_ERROR_MODULE, "Plug-in \"%s\" has no usable descriptor", filename);
    g_free (name);
    g_module_close (module);
    return NULL;
  }
  if (!version_ok (desc->major_version, desc->minor_version)) {
    g_set_error (error, TAV_PLUGIN_ERROR, TAV_PLUGIN_ERROR_MODULE, "Plug-in \"%s\" is for version %d.%d, not %d.%d", filename,
        desc->major_version, desc->minor_version, TAV_VERSION_MAJOR, TAV_VERSION_MINOR);
    g_free (name);
    g_module_close (module);
    return NULL;
  }
  g_free (name);
  // The lookup uses the name the descriptor declares, not the one derived from the file. A second
  // file declaring an already registered name is closed, and the registered plug-in is returned
  // without an error.
  TavPlugin *existing = tav_registry_find_plugin (tav_registry_get (), desc->name);
  if (existing) {
    g_module_close (module);
    return existing;
  }
  // Types that the module registers must outlive any unload.
  g_module_make_resident (module);
  // The module pointer is kept on the plug-in, and ref_sink gives this function the reference that
  // the caller receives.
  TavPlugin *plugin = plugin_new (desc, filename);
  plugin->module = module;
  g_object_ref_sink (plugin);
  // register_and_init has already removed a failed plug-in from the registry; the unref drops the
  // reference taken here, while the resident module stays mapped.
  if (!register_and_init (plugin, desc->plugin_init, NULL, NULL)) {
    g_set_error (error, TAV_PLUGIN_ERROR, TAV_PLUGIN_ERROR_MODULE, "Plug-in \"%s\" failed to initialise", desc->name);
    g_object_unref (plugin);
    return NULL;
  }
  TAV_CAT_INFO (tav_cat_registry, "loaded plug-in \"%s\" from %s", desc->name, filename);
  return plugin;
}

// Only looks the name up among registered plug-ins; nothing is loaded from disk.
TavPlugin *tav_plugin_load_by_name (const gchar *name)
{
  return tav_registry_find_plugin (tav_registry_get (), name);
}

// Returns TRUE if any file under @path, at any depth, yielded a plug-in, including one already
// registered under the same name. It returns FALSE for an unopenable directory.
gboolean tav_registry_scan_path (TavRegistry *registry, const gchar *path)
{
  g_return_val_if_fail (TAV_IS_REGISTRY (registry) && path != NULL, FALSE);
  GDir *dir = g_dir_open (path, 0, NULL);
  if (!dir)
    return FALSE;
  gboolean added = FALSE;
  std::vector<std::string> entries;
  while (const gchar *entry = g_dir_read_name (dir))
    entries.push_back (entry);
  // The directory is closed before anything is loaded or recursed into, so no level of the
  // recursion keeps a directory handle open.
  g_dir_close (dir);
  // Sorting by name makes the load order, and so which of two same-named plug-ins wins,
  // independent of the order in which the file system returns entries.
  std::sort (entries.begin (), entries.end ());
  for (const std::string &entry : entries) {
    gchar *full = g_build_filename (path, entry.c_str (), NULL);
    if (g_file_test (full, G_FILE_TEST_IS_DIR)) {
      added |= tav_registry_scan_path (registry, full);
    } else if (g_str_has_suffix (entry.c_str (), "." G_MODULE_SUFFIX)) {
      GError *error = NULL;
      TavPlugin *plugin = tav_plugin_load_file (full, &error);
      if (plugin) {
        added = TRUE;
        g_object_unref (plugin);
      } else {
        // A file that fails to load is only logged; the scan goes on with the next entry.
        TAV_CAT_WARNING (tav_cat_registry, "%s", error->message);
        g_error_free (error);
      }
    }
    g_free (full);
  }
  return added;
}

// The system's plug-in folder lies beside this library (<libdir>/tavaro-1.0),
// so that a tree installed under any prefix, or still in its build folder,
// loads its own modules; the folder fixed at build time is the fallback.
static gchar *default_plugin_dir ()
{
  Dl_info info;
  // dladdr on this function's own address gives the path of the shared object that contains it,
  // e.g. /opt/x/lib/libfoo.so gives /opt/x/lib joined with TAV_PLUGIN_SUBDIR. A relative path or
  // an empty subdirectory falls back to the fixed folder.
  if (dladdr ((const void *) &default_plugin_dir, &info) != 0 && info.dli_fname != nullptr
      && g_path_is_absolute (info.dli_fname) && TAV_PLUGIN_SUBDIR[0] != '\0') {
    gchar *libdir = g_path_get_dirname (info.dli_fname);
    gchar *dir = g_build_filename (libdir, TAV_PLUGIN_SUBDIR, NULL);
    g_free (libdir);
    return dir;
  }
  return g_strdup (TAV_PLUGIN_DEFAULT_DIR);
}

// Scans @extra_paths, then TAV_ENV_PLUGIN_PATH, then either TAV_ENV_PLUGIN_SYSTEM_PATH or the
// default folder. Because an already registered name wins, a plug-in found earlier shadows one
// with the same name found later.
void tav::registry_scan_plugin_paths (const gchar *extra_paths)
{
  TavRegistry *registry = tav_registry_get ();
  auto scan_list = [registry] (const gchar *list) {
    if (!list)
      return;
    // Entries are split on the platform's search-path separator; empty entries, as in "a::b", are
    // skipped.
    gchar **dirs = g_strsplit (list, G_SEARCHPATH_SEPARATOR_S, -1);
    for (gchar **d = dirs; *d; d++)
      if (**d)
        tav_registry_scan_path (registry, *d);
    g_strfreev (dirs);
  };
  scan_list (extra_paths);
  scan_list (g_getenv (TAV_ENV_PLUGIN_PATH));
  const gchar *system = g_getenv (TAV_ENV_PLUGIN_SYSTEM_PATH);
  // Once the system variable is set, even to an empty string, the default folder is not scanned.
  if (system != nullptr) {
    scan_list (system);
    return;
  }
  gchar *dir = default_plugin_dir ();
  scan_list (dir);
  g_free (dir);
}
