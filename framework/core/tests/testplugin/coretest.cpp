// A small plug-in module for the loader test: one element, one dynamic type
// and one meta, registered from its init function.
#include <tav/tav.h>

#define TEST_TYPE_ECHO (test_echo_get_type ())
// The Echo type is a bare element with no pads and no state of its own; it exists only so the
// loader can register it.
G_DECLARE_FINAL_TYPE (TestEcho, test_echo, TEST, ECHO, TavElement)

struct _TestEcho {
  TavElement parent;
};

G_DEFINE_TYPE (TestEcho, test_echo, TAV_TYPE_ELEMENT)

static void test_echo_class_init (TestEchoClass *klass)
{
  tav_element_class_set_metadata (TAV_ELEMENT_CLASS (klass), "Echo", "Test", "An element from a loaded module", "tests");
}

// Instances need no setup.
static void test_echo_init (TestEcho *) {}

typedef enum { TEST_FLAG_A = 1, TEST_FLAG_B = 2 } TestFlags;

// g_once_init_enter/leave registers the flags type once, even if several threads ask for it at the
// same time.
static GType test_flags_get_type (void)
{
  static gsize id = 0;
  static const GFlagsValue values[] = { { TEST_FLAG_A, "TEST_FLAG_A", "a" }, { TEST_FLAG_B, "TEST_FLAG_B", "b" }, { 0, NULL, NULL } };
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_flags_register_static ("TestCoreFlags", values));
  return id;
}

// The meta has no fields of its own, so initialising it always succeeds.
static gboolean test_meta_init (TavMeta *, gpointer, TavBuffer *) { return TRUE; }

static gboolean plugin_init (TavPlugin *plugin)
{
  GType api = tav_meta_api_type_register ("TestCoreMetaAPI", NULL);
  // The info is looked up first, so the meta is registered only when it is not already known.
  const TavMetaInfo *info = tav_meta_get_info ("TestCoreMeta");
  if (!info)
    info = tav_meta_register (api, "TestCoreMeta", sizeof (TavMeta), test_meta_init, NULL, NULL);
  // The && chain stops at the first registration that fails, and plugin_init then returns FALSE.
  return tav_element_register (plugin, "coretestecho", TAV_RANK_NONE, TEST_TYPE_ECHO) &&
      tav_dynamic_type_register (plugin, test_flags_get_type ()) && tav_meta_factory_register (plugin, info);
}

static const TavPluginDesc desc = {
  1, 27, "coretest", "Core loader test plug-in", plugin_init, "1.27.2", "LGPL", "tavaro-tests", "Tavaro tests",
  "Unknown package origin", "2025-09-07", { NULL, NULL, NULL, NULL }
};

// The loader finds this exported C symbol and reads the plug-in description from the static desc.
extern "C" TAV_PLUGIN_EXPORT const TavPluginDesc *tav_plugin_coretest_get_desc (void)
{
  return &desc;
}
