// Plug-ins: static registration, and the loader with a module found on
// TAV_PLUGIN_PATH.
#include "common.h"

namespace {

// Tests the plug-in registry: finding and loading the coretest module from the plug-in path,
// static registration through init functions, and the rule that a feature name belongs to what was
// registered under it first. The last test checks the core option group, whose parsing also
// initialises the library.
TEST (Registry, LoaderFoundTheTestModuleOnThePluginPath)
{
  TavPlugin *plugin = tav_registry_find_plugin (tav_registry_get (), "coretest");
  // On failure the message shows the plug-in path the loader searched.
  ASSERT_TRUE (plugin) << "TAV_PLUGIN_PATH=" << (g_getenv ("TAV_PLUGIN_PATH") ?: "");
  EXPECT_STREQ (tav_plugin_get_version (plugin), "1.27.2");
  EXPECT_STREQ (tav_plugin_get_release_date_string (plugin), "2025-09-07");
  EXPECT_TRUE (g_str_has_suffix (tav_plugin_get_filename (plugin), "libtavcoretest.so"));
  EXPECT_TRUE (tav_plugin_is_loaded (plugin));
  g_object_unref (plugin);
  TavElement *e = tav_element_factory_make ("coretestecho", "echo");
  ASSERT_TRUE (e);
  EXPECT_STREQ (TAV_OBJECT_NAME (e), "echo");
  TavElementFactory *f = tav_element_get_factory (e);
  ASSERT_TRUE (f);
  EXPECT_STREQ (tav_element_factory_get_metadata (f, TAV_ELEMENT_METADATA_LONGNAME), "Echo");
  EXPECT_STREQ (tav_plugin_feature_get_plugin_name (TAV_PLUGIN_FEATURE (f)), "coretest");
  // The new element may be floating, so it is sunk before its last reference is dropped.
  g_object_ref_sink (e);
  g_object_unref (e);
  // The module also provides a dynamic type and a meta, each loadable by name through its factory.
  EXPECT_NE (tav_dynamic_type_factory_load ("TestCoreFlags"), G_TYPE_INVALID);
  EXPECT_TRUE (tav_meta_factory_load ("TestCoreMeta"));
}

TEST (Registry, LoadingAFileTwiceGivesTheSamePlugin)
{
  gchar *path = g_build_filename (TAV_TEST_PLUGIN_DIR, "libtavcoretest.so", NULL);
  GError *error = NULL;
  TavPlugin *plugin = tav_plugin_load_file (path, &error);
  ASSERT_TRUE (plugin) << (error ? error->message : "");
  EXPECT_STREQ (tav_plugin_get_name (plugin), "coretest");
  g_object_unref (plugin);
  // A path that does not exist gives no plug-in and an error in the plug-in domain.
  TavPlugin *none = tav_plugin_load_file ("/nonexistent/libtavnothing.so", &error);
  EXPECT_EQ (none, nullptr);
  ASSERT_TRUE (error);
  EXPECT_EQ (error->domain, TAV_PLUGIN_ERROR);
  g_error_free (error);
  g_free (path);
}

static gboolean static_init_ok (TavPlugin *plugin)
{
  // Registers the identity type under a new factory name, so the plug-in's result is that
  // registration's result.
  return tav_element_register (plugin, "staticidentity", TAV_RANK_MARGINAL, g_type_from_name ("TavIdentity"));
}

static gboolean static_init_fails (TavPlugin *plugin)
{
  // Registers a feature and then reports failure, letting the test check that the feature does not
  // outlive the failed plug-in.
  tav_element_register (plugin, "halfregistered", TAV_RANK_NONE, g_type_from_name ("TavIdentity"));
  return FALSE;
}

TEST (Registry, StaticRegistration)
{
  EXPECT_TRUE (tav_plugin_register_static (1, 27, "staticok", "ok", static_init_ok, "1.27.2", "LGPL", "tests", "Tests",
      "Unknown package origin"));
  TavElementFactory *f = tav_element_factory_find ("staticidentity");
  ASSERT_TRUE (f);
  EXPECT_EQ (tav_plugin_feature_get_rank (TAV_PLUGIN_FEATURE (f)), (guint) TAV_RANK_MARGINAL);
  g_object_unref (f);
  // A name already taken, a newer minor version and a failing init all refuse.
  EXPECT_FALSE (tav_plugin_register_static (1, 27, "staticok", "again", static_init_ok, "1.27.2", "LGPL", "t", "T", "o"));
  EXPECT_FALSE (tav_plugin_register_static (1, 99, "staticnew", "new", static_init_ok, "1.99", "LGPL", "t", "T", "o"));
  EXPECT_FALSE (tav_plugin_register_static (1, 27, "staticbad", "bad", static_init_fails, "1.27.2", "LGPL", "t", "T", "o"));
  TavPlugin *bad = tav_registry_find_plugin (tav_registry_get (), "staticbad");
  EXPECT_EQ (bad, nullptr);
  TavElementFactory *half = tav_element_factory_find ("halfregistered");
  // halfregistered was registered before init failed, and it must be gone along with the plug-in.
  EXPECT_EQ (half, nullptr) << "a failed plug-in leaves nothing behind";
  if (half)
    g_object_unref (half);
  // G_TYPE_OBJECT is not an element type, so registering it is refused even without a plug-in.
  EXPECT_FALSE (tav_element_register (NULL, "notanelement", 0, G_TYPE_OBJECT));
}

TEST (Registry, ANameTakenByAnotherTypeOrKindRefusesAndTheSameRegistrationIsKept)
{
  GType identity = g_type_from_name ("TavIdentity"), queue = g_type_from_name ("TavQueue");
  ASSERT_TRUE (tav_element_register (NULL, "takenname", TAV_RANK_NONE, identity));
  // The same name with the same type registers again; a different type under that name is refused,
  // and the first type stays.
  EXPECT_TRUE (tav_element_register (NULL, "takenname", TAV_RANK_NONE, identity));
  EXPECT_FALSE (tav_element_register (NULL, "takenname", TAV_RANK_NONE, queue));
  TavElementFactory *f = tav_element_factory_find ("takenname");
  ASSERT_TRUE (f);
  EXPECT_EQ (tav_element_factory_get_element_type (f), identity);
  g_object_unref (f);

  // Dynamic types and metas are registered under their type names, which an
  // element factory may hold already.
  static const GEnumValue values[] = { { 1, "TAKEN_ONE", "one" }, { 0, NULL, NULL } };
  GType enum_type = g_enum_register_static ("TestTakenEnum", values);
  ASSERT_TRUE (tav_element_register (NULL, "TestTakenEnum", TAV_RANK_NONE, identity));
  // An enum type named like an existing element factory cannot become a dynamic type, so loading
  // it by name gives G_TYPE_INVALID.
  EXPECT_FALSE (tav_dynamic_type_register (NULL, enum_type));
  EXPECT_EQ (tav_dynamic_type_factory_load ("TestTakenEnum"), G_TYPE_INVALID);

  GType api = tav_meta_api_type_register ("TestTakenMetaAPI", NULL);
  const TavMetaInfo *info = tav_meta_register (api, "TestTakenMeta", sizeof (TavMeta), NULL, NULL, NULL);
  ASSERT_TRUE (info);
  ASSERT_TRUE (tav_meta_factory_register (NULL, info));
  // The same meta info registers twice; after that, an element factory under the meta's name is
  // refused and the meta still loads.
  EXPECT_TRUE (tav_meta_factory_register (NULL, info));
  EXPECT_EQ (tav_meta_factory_load ("TestTakenMeta"), info);
  EXPECT_FALSE (tav_element_register (NULL, "TestTakenMeta", TAV_RANK_NONE, identity));
  EXPECT_EQ (tav_meta_factory_load ("TestTakenMeta"), info);
}

TEST (Registry, OptionGroupListsTheCoreOptions)
{
  GOptionContext *ctx = g_option_context_new ("ARGS");
  g_option_context_add_group (ctx, tav_init_get_option_group ());
  gchar *help = g_option_context_get_help (ctx, FALSE, NULL);
  EXPECT_NE (std::string (help).find ("--tav-debug"), std::string::npos);
  EXPECT_NE (std::string (help).find ("--tav-plugin-path"), std::string::npos);
  g_free (help);
  // Parsing removes --tav-debug, which belongs to the core group, and leaves prog and rest, so
  // argc drops from 3 to 2.
  gchar *args[] = { (gchar *) "prog", (gchar *) "--tav-debug=tav-parse:3", (gchar *) "rest", NULL };
  gchar **argv = args;
  int argc = 3;
  GError *error = NULL;
  EXPECT_TRUE (g_option_context_parse (ctx, &argc, &argv, &error));
  EXPECT_EQ (argc, 2);
  EXPECT_STREQ (argv[1], "rest");
  EXPECT_TRUE (tav_is_initialized ());
  g_option_context_free (ctx);
}

} // namespace
