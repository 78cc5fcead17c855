// The modules' descriptors and exports, static registration, and what each
// init function returns with a registration made to fail (each case in a
// fresh process, as registrations cannot be undone).
#include "plugin-modules.h"

#include <gtest/gtest.h>
#include <tav/app/app.h>
#include <tav/insertbin/insert-bin.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace plugintest;

namespace {

// These are indexed in the same order as modules[], so getters[i] belongs to modules[i] and
// Fault::module picks one of them.
const TavPluginDesc *(*const getters[]) (void) = { tav_plugin_app_get_desc, tav_plugin_pbtypes_get_desc,
  tav_plugin_insertbin_get_desc };

TEST (PluginDescriptors, EveryFieldAsSetOutAndTheSameRecordOnEveryCall)
{
  for (size_t i = 0; i < G_N_ELEMENTS (modules); i++) {
    const Module &m = modules[i];
    const TavPluginDesc *desc = getters[i] ();
    ASSERT_TRUE (desc) << m.name;
    // A second call must return the same pointer, which shows the descriptor is one static record.
    EXPECT_EQ (getters[i] (), desc) << m.name;
    EXPECT_EQ (desc->major_version, 1);
    EXPECT_EQ (desc->minor_version, 27);
    EXPECT_STREQ (desc->name, m.name);
    EXPECT_STREQ (desc->description, m.description);
    EXPECT_TRUE (desc->plugin_init != NULL);
    EXPECT_STREQ (desc->version, "1.27.2");
    EXPECT_STREQ (desc->license, "LGPL");
    EXPECT_STREQ (desc->source, m.source);
    EXPECT_STREQ (desc->package, m.package);
    EXPECT_STREQ (desc->origin, "Unknown package origin");
    EXPECT_STREQ (desc->release_datetime, "2025-09-07");
    // Every reserved slot must be null.
    for (gpointer reserved : desc->_tav_reserved)
      EXPECT_EQ (reserved, nullptr) << m.name;
  }
}

TEST (PluginExports, EachModuleExportsOnlyItsGetterAndItsStaticRegistration)
{
  for (const Module &m : modules) {
    std::string path = module_path (m);
    // nm -D --defined-only lists the dynamic symbols the object defines; G_SPAWN_SEARCH_PATH finds
    // nm on PATH.
    const gchar *argv[] = { "nm", "-D", "--defined-only", path.c_str (), NULL };
    gchar *out = NULL;
    gint status = 0;
    GError *error = NULL;
    ASSERT_TRUE (g_spawn_sync (NULL, (gchar **) argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, &status, &error))
        << (error ? error->message : "");
    EXPECT_EQ (status, 0) << path;
    std::set<std::string> symbols;
    std::istringstream lines (out);
    for (std::string line; std::getline (lines, line);) {
      std::istringstream fields (line);
      std::string address, kind, name;
      // A line reads "address kind name"; a line without a third field leaves the name empty and
      // is skipped.
      fields >> address >> kind >> name;
      if (!name.empty ())
        symbols.insert (name);
    }
    g_free (out);
    // The set must match exactly, so any extra exported symbol fails the test.
    EXPECT_EQ (symbols, (std::set<std::string> { m.getter_symbol, m.register_symbol })) << path;
  }
}

TEST (PluginRegistration, StaticRegistrationRegistersEveryFeatureOnce)
{
  // app is registered twice on purpose; the count of "app" entries below checks that the second
  // call adds nothing.
  tav_plugin_app_register ();
  tav_plugin_pbtypes_register ();
  tav_plugin_insertbin_register ();
  tav_plugin_app_register ();
  for (const Module &m : modules) {
    TavPlugin *plugin = tav_registry_find_plugin (tav_registry_get (), m.name);
    ASSERT_TRUE (plugin) << m.name;
    // A null file name tells a plug-in registered here apart from one loaded from a module file.
    EXPECT_EQ (tav_plugin_get_filename (plugin), nullptr) << "registered directly, not loaded from a file";
    EXPECT_STREQ (tav_plugin_get_description (plugin), m.description);
    EXPECT_STREQ (tav_plugin_get_package (plugin), m.package);
    EXPECT_STREQ (tav_plugin_get_origin (plugin), "Unknown package origin");
    // The release date is not passed to the static registration.
    EXPECT_EQ (tav_plugin_get_release_date_string (plugin), nullptr);
    g_object_unref (plugin);
  }
  GList *plugins = tav_registry_get_plugin_list (tav_registry_get ());
  int apps = 0;
  for (GList *l = plugins; l; l = l->next)
    apps += g_str_equal (tav_plugin_get_name ((TavPlugin *) l->data), "app");
  tav_plugin_list_free (plugins);
  EXPECT_EQ (apps, 1);
  // Each feature is paired with the plug-in that must own it after static registration.
  struct Feature {
    const char *name, *plugin;
  } features[] = { { "appsrc", "app" }, { "appsink", "app" }, { "insertbin", "insertbin" },
    { "TavVideoMultiviewFlagset", "pbtypes" }, { "TavVideoMeta", "pbtypes" }, { "TavAudioMeta", "pbtypes" } };
  for (const Feature &f : features) {
    TavPluginFeature *feature = tav_registry_lookup_feature (tav_registry_get (), f.name);
    ASSERT_TRUE (feature) << f.name;
    EXPECT_STREQ (tav_plugin_feature_get_plugin_name (feature), f.plugin) << f.name;
    g_object_unref (feature);
  }
  TavElement *sink = tav_element_factory_make ("appsink", NULL);
  ASSERT_TRUE (sink);
  EXPECT_TRUE (TAV_IS_APP_SINK (sink));
  // The factory returns a floating reference; sinking it and then unreffing frees the element.
  g_object_unref (g_object_ref_sink (sink));
}

// What one init function does when some names are taken beforehand.
struct Fault {
  // The index into modules[] and getters[] of the module whose init function runs.
  int module;
  // Names registered as elements before init runs, so the module's own registration of them is
  // expected to fail.
  std::vector<const char *> taken;
  // What the init function must return.
  gboolean result;
  // The registrations that must exist afterwards, as theirs, and those that must not.
  std::vector<const char *> present, absent;
};

// Looks the name up as an element factory, then as a dynamic type, then as a meta, and returns
// G_TYPE_INVALID when none matches; a squatted name gives the squatter's type.
GType type_of_feature (const char *name)
{
  if (TavElementFactory *f = tav_element_factory_find (name)) {
    GType t = tav_element_factory_get_element_type (f);
    g_object_unref (f);
    return t;
  }
  if (GType t = tav_dynamic_type_factory_load (name))
    return t;
  const TavMetaInfo *info = tav_meta_factory_load (name);
  return info ? info->type : G_TYPE_INVALID;
}

// Runs in the child: exits 0 when everything is as the case says.
[[noreturn]] void run_fault (const Fault &f)
{
  // The identity element's type holds the taken names; a squatting registration that fails ends
  // the child with status 2, which tells it apart from a mismatch (1).
  GType squatter = g_type_from_name ("TavIdentity");
  for (const char *name : f.taken)
    if (!tav_element_register (NULL, name, TAV_RANK_NONE, squatter))
      _exit (2);
  // The init function is called directly with no plug-in object, the same way the squatters were
  // registered.
  gboolean result = getters[f.module] ()->plugin_init (NULL);
  std::string wrong;
  if (result != f.result)
    wrong += std::string ("init returned ") + (result ? "TRUE" : "FALSE") + "; ";
  for (const char *name : f.present) {
    GType t = type_of_feature (name);
    // Present means found with a type other than the squatter's, so it is the module's own
    // registration.
    if (t == G_TYPE_INVALID || t == squatter)
      wrong += std::string (name) + " is not registered; ";
  }
  for (const char *name : f.absent) {
    GType t = type_of_feature (name);
    // Absent allows nothing at all, or only the squatter.
    if (t != G_TYPE_INVALID && t != squatter)
      wrong += std::string (name) + " is registered; ";
  }
  if (!wrong.empty ())
    fprintf (stderr, "%s\n", wrong.c_str ());
  // _exit leaves without running atexit handlers or test teardown in the child; the code is 0 only
  // if no mismatch was recorded.
  _exit (wrong.empty () ? 0 : 1);
}

TEST (PluginRegistration, InitResultsWithARegistrationMadeToFail)
{
  // In the threadsafe style each death test re-runs the test binary, so every case starts with a
  // registry that has not been touched.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // For example, pbtypes with TavVideoMeta taken: the flag-set type registers, the video meta
  // fails, init returns FALSE before reaching the audio meta, so TavAudioMeta stays absent; app
  // with appsrc taken still returns TRUE because appsink registers.
  const Fault faults[] = {
    { 0, {}, TRUE, { "appsrc", "appsink" }, {} },
    { 0, { "appsrc" }, TRUE, { "appsink" }, { "appsrc" } },
    { 0, { "appsink" }, TRUE, { "appsrc" }, { "appsink" } },
    { 0, { "appsrc", "appsink" }, FALSE, {}, { "appsrc", "appsink" } },
    { 1, {}, TRUE, { "TavVideoMultiviewFlagset", "TavVideoMeta", "TavAudioMeta" }, {} },
    { 1, { "TavVideoMultiviewFlagset" }, FALSE, {}, { "TavVideoMeta", "TavAudioMeta" } },
    { 1, { "TavVideoMeta" }, FALSE, { "TavVideoMultiviewFlagset" }, { "TavAudioMeta" } },
    { 1, { "TavAudioMeta" }, FALSE, { "TavVideoMultiviewFlagset", "TavVideoMeta" }, {} },
    { 2, {}, TRUE, { "insertbin" }, {} },
    { 2, { "insertbin" }, FALSE, {}, { "insertbin" } },
  };
  for (const Fault &f : faults) {
    // The label is something like "pbtypes with TavVideoMeta taken"; it is printed with a failed
    // case.
    std::string label = std::string (modules[f.module].name) + " with";
    for (const char *name : f.taken)
      label += std::string (" ") + name;
    label += " taken";
    // The empty pattern accepts any stderr, so only the exit code decides; a mismatch is described
    // on stderr.
    EXPECT_EXIT (run_fault (f), testing::ExitedWithCode (0), "") << label;
  }
}

} // namespace
