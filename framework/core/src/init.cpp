// tav_init and its options, tav_deinit and the list of live pipelines.
#include "priv.h"

#include <gmodule.h>

#include <cstdlib>

namespace {

// Neither flag is ever reset, so initialisation runs at most once per process; after tav_deinit,
// tav_init_check still returns TRUE while tav_is_initialized returns FALSE.
std::mutex init_lock;
bool initialized = false;
bool deinitialized = false;

// Filled in by GOption parsing; tav_deinit frees the three strings.
gchar *opt_debug = NULL;
gchar *opt_debug_level = NULL;
gboolean opt_no_color = FALSE;
gchar *opt_plugin_path = NULL;
gboolean opt_version = FALSE;
gboolean opt_debug_help = FALSE;

const GOptionEntry core_entries[] = {
  { "tav-version", 0, 0, G_OPTION_ARG_NONE, &opt_version, "Print the Tavaro version", NULL },
  { "tav-debug-help", 0, 0, G_OPTION_ARG_NONE, &opt_debug_help, "Print available debug categories and exit", NULL },
  { "tav-debug-level", 0, 0, G_OPTION_ARG_STRING, &opt_debug_level, "Default debug level from 1 (only error) to 9 (anything) or 0 for no output", "LEVEL" },
  { "tav-debug", 0, 0, G_OPTION_ARG_STRING, &opt_debug, "Comma-separated list of category_name:level pairs to set specific levels for the individual categories. Example: assay:5,tav-states:3", "LIST" },
  { "tav-debug-no-color", 0, 0, G_OPTION_ARG_NONE, &opt_no_color, "Disable colored debugging output", NULL },
  { "tav-plugin-path", 0, 0, G_OPTION_ARG_STRING, &opt_plugin_path, "Colon-separated paths containing plugins", "PATHS" },
  { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
};

// Weak references, so tracking keeps no pipeline alive; each GWeakRef is heap-allocated and freed
// when untracked or at deinit.
std::mutex pipelines_lock;
std::vector<GWeakRef *> pipelines;

// Sized for exactly the 16 types listed in init_core; adding a type there needs a larger array.
GType core_types[16];

} // namespace

// Every element is registered even after one fails, and the result is FALSE if any registration
// failed.
static gboolean core_elements_init (TavPlugin *plugin)
{
  struct { const gchar *name; GType type; } elements[] = {
    { "fakesrc", tav_fake_src_type () }, { "fakesink", tav_fake_sink_type () }, { "identity", tav_identity_type () },
    { "queue", tav_queue_type () }, { "tee", tav_tee_type () }, { "capsfilter", tav_caps_filter_type () },
    { "videotestsrc", tav_video_test_src_type () }, { "audiotestsrc", tav_audio_test_src_type () },
    { "filesrc", tav_file_src_type () }, { "filesink", tav_file_sink_type () },
    { "bin", TAV_TYPE_BIN }, { "pipeline", TAV_TYPE_PIPELINE },
  };
  gboolean ok = TRUE;
  for (auto &e : elements)
    ok &= tav_element_register (plugin, e.name, TAV_RANK_PRIMARY, e.type);
  return ok;
}

void tav::register_core_elements ()
{
  tav_plugin_register_static (TAV_VERSION_MAJOR, TAV_VERSION_MINOR, "coreelements", "Standard Tavaro elements", core_elements_init,
      TAV_VERSION_STRING, "LGPL", "tavaro", "Tavaro", "Tavaro developers");
}

static void print_debug_help ()
{
  GSList *cats = tav_debug_get_all_categories ();
  for (GSList *l = cats; l; l = l->next) {
    auto *cat = (TavDebugCategory *) l->data;
    g_print ("%-20s %1d %s\n", cat->name, tav_debug_category_get_threshold (cat), cat->description);
  }
  g_slist_free (cats);
}

// A purely numeric level becomes the default threshold, capped at TAV_LEVEL_MEMDUMP, so "12" acts
// like the maximum; any other text is parsed as a category list. The --tav-debug list is applied
// last, so its per-category levels win over the default.
static void apply_options ()
{
  if (opt_no_color)
    tav_debug_set_colored (FALSE);
  if (opt_debug_level) {
    gchar *end = NULL;
    guint64 level = g_ascii_strtoull (opt_debug_level, &end, 10);
    if (end && *end == '\0')
      tav_debug_set_default_threshold ((TavDebugLevel) MIN (level, (guint64) TAV_LEVEL_MEMDUMP));
    else
      tav_debug_set_threshold_from_string (opt_debug_level, FALSE);
  }
  if (opt_debug)
    tav_debug_set_threshold_from_string (opt_debug, FALSE);
}

// The flag is set under the lock before any work, so only the first caller runs the rest; the work
// itself runs outside the lock.
static void init_core ()
{
  {
    std::lock_guard<std::mutex> g (init_lock);
    if (initialized)
      return;
    initialized = true;
  }
  // A continuation still running at exit may hold the last reference of a
  // pipeline: it finishes before the library's statics are destroyed under it.
  std::atexit (tav::pool_shutdown);
  tav::debug_init ();
  apply_options ();
  // Types used through names (parse, dumps, properties) exist from the start.
  GType types[] = { TAV_TYPE_OBJECT, TAV_TYPE_ELEMENT, TAV_TYPE_BIN, TAV_TYPE_PIPELINE, TAV_TYPE_PAD, TAV_TYPE_GHOST_PAD,
    TAV_TYPE_BUS, TAV_TYPE_CAPS, TAV_TYPE_STRUCTURE, TAV_TYPE_FRACTION, TAV_TYPE_INT_RANGE, TAV_TYPE_LIST, TAV_TYPE_ARRAY,
    TAV_TYPE_STATE, TAV_TYPE_BUFFERING_MODE, TAV_TYPE_MESSAGE };
  for (guint i = 0; i < G_N_ELEMENTS (types); i++)
    core_types[i] = types[i];
  // Referencing and releasing the classes runs their class initialisers now, before any lookup by
  // name needs them.
  g_type_class_unref (g_type_class_ref (TAV_TYPE_BIN));
  g_type_class_unref (g_type_class_ref (TAV_TYPE_PIPELINE));
  tav::register_core_elements ();
  // When the option was not given, the path is NULL and is passed through as is.
  tav::registry_scan_plugin_paths (opt_plugin_path);
  TAV_CAT_INFO (tav_cat_core, "Tavaro %s initialised", TAV_VERSION_STRING);
  if (opt_version)
    g_print ("Tavaro Core Library version %s\n", TAV_VERSION_STRING);
  // Prints the categories registered so far, then ends the process.
  if (opt_debug_help) {
    print_debug_help ();
    exit (0);
  }
}

// When the group is parsed before initialisation, init_core applies the options itself. When an
// application parses it afterwards, apply_options runs here and init_core returns at once.
static gboolean post_parse (GOptionContext *, GOptionGroup *, gpointer, GError **)
{
  // Options parsed after initialisation still apply.
  if (tav_is_initialized ())
    apply_options ();
  init_core ();
  return TRUE;
}

GOptionGroup *tav_init_get_option_group (void)
{
  GOptionGroup *group = g_option_group_new ("tav", "Tavaro Options", "Show Tavaro Options", NULL, NULL);
  g_option_group_set_parse_hooks (group, NULL, post_parse);
  g_option_group_add_entries (group, core_entries);
  return group;
}

// With argc or argv NULL, nothing is parsed. Unknown options are ignored and help is disabled, so
// an application's own arguments and --help survive; GOption removes the recognised options from
// argv.
gboolean tav_init_check (int *argc, char **argv[], GError **error)
{
  {
    std::lock_guard<std::mutex> g (init_lock);
    if (initialized)
      return TRUE;
  }
  if (argc && argv) {
    GOptionContext *ctx = g_option_context_new (NULL);
    g_option_context_set_ignore_unknown_options (ctx, TRUE);
    g_option_context_set_help_enabled (ctx, FALSE);
    g_option_context_add_group (ctx, tav_init_get_option_group ());
    gboolean ok = g_option_context_parse (ctx, argc, argv, error);
    g_option_context_free (ctx);
    if (!ok)
      return FALSE;
  }
  init_core ();
  return TRUE;
}

// On failure it prints the error and exits with status 1 instead of returning.
void tav_init (int *argc, char **argv[])
{
  GError *error = NULL;
  if (!tav_init_check (argc, argv, &error)) {
    g_printerr ("Could not initialize Tavaro: %s\n", error ? error->message : "unknown error");
    g_clear_error (&error);
    exit (1);
  }
}

gboolean tav_is_initialized (void)
{
  std::lock_guard<std::mutex> g (init_lock);
  return initialized && !deinitialized;
}

// Stops the producer before shutting down the pool, then clears the registry. The tracked
// pipelines are then forgotten and their weak references freed, without touching the pipelines
// themselves.
void tav_deinit (void)
{
  {
    std::lock_guard<std::mutex> g (init_lock);
    if (!initialized || deinitialized)
      return;
    deinitialized = true;
  }
  tav::producer_stop ();
  tav::pool_shutdown ();
  tav::registry_clear ();
  {
    std::lock_guard<std::mutex> g (pipelines_lock);
    for (GWeakRef *w : pipelines) {
      g_weak_ref_clear (w);
      g_free (w);
    }
    pipelines.clear ();
  }
  g_clear_pointer (&opt_debug, g_free);
  g_clear_pointer (&opt_debug_level, g_free);
  g_clear_pointer (&opt_plugin_path, g_free);
}

/* ---- live pipelines ---- */

void tav::pipelines_track (TavPipeline *pipeline)
{
  // Allocated outside the lock; only the push needs it.
  auto *w = g_new0 (GWeakRef, 1);
  g_weak_ref_init (w, pipeline);
  std::lock_guard<std::mutex> g (pipelines_lock);
  pipelines.push_back (w);
}

// Removes the entry for this pipeline and any entry whose pipeline is already gone; the strong
// reference that g_weak_ref_get returns is dropped right away.
void tav::pipelines_untrack (TavPipeline *pipeline)
{
  std::lock_guard<std::mutex> g (pipelines_lock);
  std::erase_if (pipelines, [pipeline] (GWeakRef *w) {
    gpointer o = g_weak_ref_get (w);
    bool dead = o == NULL || o == pipeline;
    if (o)
      g_object_unref (o);
    if (dead) {
      g_weak_ref_clear (w);
      g_free (w);
    }
    return dead;
  });
}

// Each returned pipeline carries a reference from g_weak_ref_get, which the caller must release;
// finalised pipelines are skipped.
std::vector<TavPipeline *> tav::pipelines_list ()
{
  std::vector<TavPipeline *> result;
  std::lock_guard<std::mutex> g (pipelines_lock);
  for (GWeakRef *w : pipelines) {
    gpointer o = g_weak_ref_get (w);
    if (o)
      result.push_back ((TavPipeline *) o);
  }
  return result;
}
