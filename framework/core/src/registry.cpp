// Plug-ins, features (element factories, dynamic types, metas) and the
// registry; plugin_loader.cpp loads the modules.
#include "plugin_private.h"

#include <algorithm>
#include <map>

/* ---- plug-in ---- */

G_DEFINE_TYPE (TavPlugin, tav_plugin, TAV_TYPE_OBJECT)

static void tav_plugin_finalize (GObject *object)
{
  // Every string the plug-in owns is freed here; g_free ignores NULL, so fields that were never
  // set cause no harm.
  TavPlugin *p = TAV_PLUGIN (object);
  for (gchar *s : { p->name, p->description, p->version, p->license, p->source, p->package, p->origin, p->release_date, p->filename })
    g_free (s);
  G_OBJECT_CLASS (tav_plugin_parent_class)->finalize (object);
}

static void tav_plugin_class_init (TavPluginClass *klass) { G_OBJECT_CLASS (klass)->finalize = tav_plugin_finalize; }
static void tav_plugin_init (TavPlugin *) {}

// These getters return the plug-in's own strings without copying them, so each pointer stays valid
// only while the plug-in lives.
const gchar *tav_plugin_get_name (TavPlugin *plugin) { return plugin->name; }
const gchar *tav_plugin_get_description (TavPlugin *plugin) { return plugin->description; }
const gchar *tav_plugin_get_filename (TavPlugin *plugin) { return plugin->filename; }
const gchar *tav_plugin_get_version (TavPlugin *plugin) { return plugin->version; }
const gchar *tav_plugin_get_license (TavPlugin *plugin) { return plugin->license; }
const gchar *tav_plugin_get_source (TavPlugin *plugin) { return plugin->source; }
const gchar *tav_plugin_get_package (TavPlugin *plugin) { return plugin->package; }
const gchar *tav_plugin_get_origin (TavPlugin *plugin) { return plugin->origin; }
const gchar *tav_plugin_get_release_date_string (TavPlugin *plugin) { return plugin->release_date; }
gboolean tav_plugin_is_loaded (TavPlugin *plugin) { return plugin->loaded; }

/* ---- features ---- */

G_DEFINE_ABSTRACT_TYPE (TavPluginFeature, tav_plugin_feature, TAV_TYPE_OBJECT)
static void tav_plugin_feature_class_init (TavPluginFeatureClass *) {}
static void tav_plugin_feature_init (TavPluginFeature *) {}

// Rank is a plain number that tav_element_make_from_uri uses to order factories, highest first.
void tav_plugin_feature_set_rank (TavPluginFeature *feature, guint rank) { feature->rank = rank; }
guint tav_plugin_feature_get_rank (TavPluginFeature *feature) { return feature->rank; }
// plugin_name is interned by feature_set_plugin, so the returned pointer stays readable even after
// the plug-in itself is gone.
const gchar *tav_plugin_feature_get_plugin_name (TavPluginFeature *feature) { return feature->plugin_name; }

TavPlugin *tav_plugin_feature_get_plugin (TavPluginFeature *feature)
{
  // The plug-in is found by name through the registry, not through the stored plug-in pointer, so
  // the result is a new reference the caller must unref. It is NULL when the feature has no
  // plug-in name or when no plug-in of that name is registered.
  return feature->plugin_name ? tav_registry_find_plugin (tav_registry_get (), feature->plugin_name) : NULL;
}

// An element factory holds the GType to instantiate. For types that implement the URI handler
// interface, it also holds the URI direction and the protocols, both copied at registration.
struct _TavElementFactory {
  TavPluginFeature feature;
  GType type;
  TavURIType uri_type;
  // This is a NULL-terminated array owned by the factory and freed with g_strfreev in finalize; it
  // is NULL for elements that are not URI handlers.
  gchar **uri_protocols;
};
struct _TavElementFactoryClass {
  TavPluginFeatureClass parent_class;
};

G_DEFINE_TYPE (TavElementFactory, tav_element_factory, TAV_TYPE_PLUGIN_FEATURE)

static void tav_element_factory_finalize (GObject *object)
{
  g_strfreev (TAV_ELEMENT_FACTORY (object)->uri_protocols);
  G_OBJECT_CLASS (tav_element_factory_parent_class)->finalize (object);
}

static void tav_element_factory_class_init (TavElementFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_element_factory_finalize;
}
static void tav_element_factory_init (TavElementFactory *) {}

// A dynamic-type feature records a GType under its type name, so that
// tav_dynamic_type_factory_load can hand the type back.
typedef struct {
  TavPluginFeature feature;
  GType type;
} TavDynamicTypeFactory;
typedef struct {
  TavPluginFeatureClass parent_class;
} TavDynamicTypeFactoryClass;
G_DEFINE_TYPE (TavDynamicTypeFactory, tav_dynamic_type_factory, TAV_TYPE_PLUGIN_FEATURE)
static void tav_dynamic_type_factory_class_init (TavDynamicTypeFactoryClass *) {}
static void tav_dynamic_type_factory_init (TavDynamicTypeFactory *) {}

typedef struct {
  TavPluginFeature feature;
  // The caller's TavMetaInfo is kept by pointer, not copied, so the info must stay alive as long
  // as this factory does.
  const TavMetaInfo *info;
} TavMetaFactory;
typedef struct {
  TavPluginFeatureClass parent_class;
} TavMetaFactoryClass;
G_DEFINE_TYPE (TavMetaFactory, tav_meta_factory, TAV_TYPE_PLUGIN_FEATURE)
static void tav_meta_factory_class_init (TavMetaFactoryClass *) {}
static void tav_meta_factory_init (TavMetaFactory *) {}

/* ---- registry ---- */

struct _TavRegistry {
  TavObject object;
  // The C++ members are held by pointer because GObject allocates the instance without running C++
  // constructors. They are created in tav_registry_init and deleted in finalize.
  std::recursive_mutex *lock;
  // Plug-ins are kept in registration order, and each entry holds one reference;
  // tav_registry_add_plugin keeps their names unique.
  std::vector<TavPlugin *> *plugins;
  // Features are keyed by object name, and each entry holds one reference. std::map keeps the keys
  // sorted, so every feature list comes out in name order.
  std::map<std::string, TavPluginFeature *> *features;
};

G_DEFINE_TYPE (TavRegistry, tav_registry, TAV_TYPE_OBJECT)

enum { SIGNAL_PLUGIN_ADDED, SIGNAL_FEATURE_ADDED, N_REG_SIGNALS };
// These signal ids are filled in by class_init; both signals carry the newly added object as their
// only argument.
static guint registry_signals[N_REG_SIGNALS];

// Only the containers are deleted here, without unreffing their entries; tav::registry_clear drops
// those references before its final unref.
static void tav_registry_finalize (GObject *object)
{
  TavRegistry *r = TAV_REGISTRY (object);
  delete r->plugins;
  delete r->features;
  delete r->lock;
  G_OBJECT_CLASS (tav_registry_parent_class)->finalize (object);
}

static void tav_registry_class_init (TavRegistryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_registry_finalize;
  registry_signals[SIGNAL_PLUGIN_ADDED] = g_signal_new ("plugin-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
      NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PLUGIN);
  registry_signals[SIGNAL_FEATURE_ADDED] = g_signal_new ("feature-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
      NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PLUGIN_FEATURE);
}

static void tav_registry_init (TavRegistry *r)
{
  r->lock = new std::recursive_mutex ();
  r->plugins = new std::vector<TavPlugin *> ();
  r->features = new std::map<std::string, TavPluginFeature *> ();
}

// This is the process-wide singleton, created lazily by tav_registry_get and detached by
// tav::registry_clear; registry_once guards both operations.
static TavRegistry *the_registry = NULL;
static std::mutex registry_once;

TavRegistry *tav_registry_get (void)
{
  std::lock_guard<std::mutex> g (registry_once);
  // ref_sink turns the initial reference into the one the singleton holds, so that reference is
  // not left floating.
  if (!the_registry)
    the_registry = (TavRegistry *) g_object_ref_sink (g_object_new (TAV_TYPE_REGISTRY, "name", "registry0", NULL));
  return the_registry;
}

void tav::registry_clear ()
{
  TavRegistry *r;
  {
    // The pointer is detached under registry_once. A later tav_registry_get therefore builds a
    // fresh registry while this one is torn down outside that mutex.
    std::lock_guard<std::mutex> g (registry_once);
    r = the_registry;
    the_registry = NULL;
  }
  if (!r)
    return;
  // References are dropped without taking the registry's own lock: features first, then plug-ins,
  // then the registry's last reference.
  for (auto &[name, f] : *r->features)
    g_object_unref (f);
  r->features->clear ();
  for (TavPlugin *p : *r->plugins)
    g_object_unref (p);
  r->plugins->clear ();
  g_object_unref (r);
}

gboolean tav_registry_add_plugin (TavRegistry *registry, TavPlugin *plugin)
{
  g_return_val_if_fail (TAV_IS_REGISTRY (registry) && TAV_IS_PLUGIN (plugin), FALSE);
  {
    std::lock_guard<std::recursive_mutex> g (*registry->lock);
    for (TavPlugin *p : *registry->plugins)
      if (g_strcmp0 (p->name, plugin->name) == 0) {
        // A plug-in whose name is already listed is refused and FALSE is returned. The caller's
        // reference is still consumed (sunk and then released), so a plug-in nobody else holds is
        // destroyed, and the plug-in already listed stays in place.
        g_object_ref_sink (plugin);
        g_object_unref (plugin);
        return FALSE;
      }
    // On success the caller's reference is sunk and becomes the one the list holds.
    registry->plugins->push_back ((TavPlugin *) g_object_ref_sink (plugin));
  }
  // The signal is emitted after the lock is released, so handlers run without the registry lock
  // held.
  g_signal_emit (registry, registry_signals[SIGNAL_PLUGIN_ADDED], 0, plugin);
  return TRUE;
}

void tav::registry_remove_plugin (TavRegistry *registry, TavPlugin *plugin)
{
  // Removed objects are collected first and unreffed only after the lock is released, so any
  // finalizer that runs does so outside the lock.
  std::vector<TavObject *> drop;
  {
    std::lock_guard<std::recursive_mutex> g (*registry->lock);
    auto &v = *registry->plugins;
    auto it = std::find (v.begin (), v.end (), plugin);
    if (it != v.end ()) {
      drop.push_back ((TavObject *) *it);
      v.erase (it);
    }
    // Every feature whose plug-in name equals this plug-in's name is removed as well. erase
    // returns the next iterator, which keeps the walk valid while entries are removed.
    for (auto fit = registry->features->begin (); fit != registry->features->end ();) {
      if (g_strcmp0 (fit->second->plugin_name, plugin->name) == 0) {
        drop.push_back ((TavObject *) fit->second);
        fit = registry->features->erase (fit);
      } else {
        ++fit;
      }
    }
  }
  for (TavObject *o : drop)
    g_object_unref (o);
}

gboolean tav_registry_add_feature (TavRegistry *registry, TavPluginFeature *feature)
{
  g_return_val_if_fail (TAV_IS_REGISTRY (registry) && TAV_IS_PLUGIN_FEATURE (feature), FALSE);
  // The feature's floating reference is sunk before locking; from then on the map owns it.
  g_object_ref_sink (feature);
  TavPluginFeature *old = NULL;
  {
    std::lock_guard<std::recursive_mutex> g (*registry->lock);
    auto &m = *registry->features;
    std::string name = TAV_OBJECT_NAME (feature);
    auto it = m.find (name);
    // A feature with the same name is replaced, not refused. The old feature is unreffed only
    // after the lock is released, and the function always returns TRUE.
    if (it != m.end ())
      old = it->second;
    m[name] = feature;
  }
  if (old)
    g_object_unref (old);
  g_signal_emit (registry, registry_signals[SIGNAL_FEATURE_ADDED], 0, feature);
  return TRUE;
}

// This is a linear scan by name over the plug-in list. A match comes back with a new reference the
// caller must unref; no match gives NULL.
TavPlugin *tav_registry_find_plugin (TavRegistry *registry, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_REGISTRY (registry) && name != NULL, NULL);
  std::lock_guard<std::recursive_mutex> g (*registry->lock);
  for (TavPlugin *p : *registry->plugins)
    if (g_strcmp0 (p->name, name) == 0)
      return (TavPlugin *) g_object_ref (p);
  return NULL;
}

// This is an exact-name lookup in the map, and the returned feature carries a new reference.
TavPluginFeature *tav_registry_lookup_feature (TavRegistry *registry, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_REGISTRY (registry) && name != NULL, NULL);
  std::lock_guard<std::recursive_mutex> g (*registry->lock);
  auto it = registry->features->find (name);
  return it == registry->features->end () ? NULL : (TavPluginFeature *) g_object_ref (it->second);
}

TavPluginFeature *tav_registry_find_feature (TavRegistry *registry, const gchar *name, GType type)
{
  TavPluginFeature *f = tav_registry_lookup_feature (registry, name);
  // G_TYPE_INVALID means any type is accepted. A feature of the wrong type is released and treated
  // as absent; for example, looking up an element factory's name with the dynamic-type kind gives
  // NULL.
  if (f && type != G_TYPE_INVALID && !G_TYPE_CHECK_INSTANCE_TYPE (f, type)) {
    g_object_unref (f);
    return NULL;
  }
  return f;
}

GList *tav_registry_get_plugin_list (TavRegistry *registry)
{
  std::lock_guard<std::recursive_mutex> g (*registry->lock);
  // Prepending and then reversing builds the list in linear time while keeping registration order.
  // Each element holds a reference, so free the list with tav_plugin_list_free.
  GList *list = NULL;
  for (TavPlugin *p : *registry->plugins)
    list = g_list_prepend (list, g_object_ref (p));
  return g_list_reverse (list);
}

// Features come out in name order and are filtered by type unless type is G_TYPE_INVALID. Each
// element holds a reference; free the list with tav_plugin_feature_list_free.
GList *tav_registry_get_feature_list (TavRegistry *registry, GType type)
{
  std::lock_guard<std::recursive_mutex> g (*registry->lock);
  GList *list = NULL;
  for (auto &[name, f] : *registry->features)
    if (type == G_TYPE_INVALID || G_TYPE_CHECK_INSTANCE_TYPE (f, type))
      list = g_list_prepend (list, g_object_ref (f));
  return g_list_reverse (list);
}

// Names are matched with g_strcmp0, which counts two NULLs as equal, so passing NULL returns the
// features registered without a plug-in.
GList *tav_registry_get_feature_list_by_plugin (TavRegistry *registry, const gchar *name)
{
  std::lock_guard<std::recursive_mutex> g (*registry->lock);
  GList *list = NULL;
  for (auto &[fname, f] : *registry->features)
    if (g_strcmp0 (f->plugin_name, name) == 0)
      list = g_list_prepend (list, g_object_ref (f));
  return g_list_reverse (list);
}

void tav_plugin_list_free (GList *list) { g_list_free_full (list, g_object_unref); }
void tav_plugin_feature_list_free (GList *list) { g_list_free_full (list, g_object_unref); }

static void feature_set_plugin (TavPluginFeature *feature, TavPlugin *plugin)
{
  // The plug-in pointer is stored without taking a reference. Its name is interned, so plugin_name
  // stays readable for the rest of the process.
  feature->plugin = plugin;
  feature->plugin_name = plugin ? g_intern_string (plugin->name) : NULL;
}

// What a name already registered means for a new registration of @kind
// for @type: registering the same thing again succeeds and changes nothing;
// a name that another type or another kind of feature holds refuses.
enum class NameUse { FREE, SAME, TAKEN };

// Declared here for name_use; the definition is at the end of the file.
static GType feature_registered_type (TavPluginFeature *feature);

static NameUse name_use (const gchar *name, GType kind, GType type)
{
  TavPluginFeature *existing = tav_registry_lookup_feature (tav_registry_get (), name);
  if (!existing)
    return NameUse::FREE;
  // SAME requires both the same feature kind and the same registered type. For example,
  // registering element "foo" for type A twice gives SAME, so the second call returns TRUE without
  // making a new factory. Registering "foo" afterwards for type B, or registering a dynamic type
  // named "foo", gives TAKEN, a warning and FALSE.
  bool same = G_TYPE_CHECK_INSTANCE_TYPE (existing, kind) && feature_registered_type (existing) == type;
  g_object_unref (existing);
  if (!same)
    TAV_CAT_WARNING (tav_cat_registry, "the name \"%s\" is already taken", name);
  return same ? NameUse::SAME : NameUse::TAKEN;
}

gboolean tav_element_register (TavPlugin *plugin, const gchar *name, guint rank, GType type)
{
  g_return_val_if_fail (name != NULL, FALSE);
  g_return_val_if_fail (g_type_is_a (type, TAV_TYPE_ELEMENT), FALSE);
  TavRegistry *registry = tav_registry_get ();
  NameUse use = name_use (name, TAV_TYPE_ELEMENT_FACTORY, type);
  // The function returns TRUE both for a new registration and for a repeat of an identical one,
  // and FALSE for a clash.
  if (use != NameUse::FREE)
    return use == NameUse::SAME;
  // g_object_new zeroes the instance, so uri_type and uri_protocols stay zero and NULL unless the
  // URI block below fills them in.
  auto *factory = (TavElementFactory *) g_object_new (TAV_TYPE_ELEMENT_FACTORY, "name", name, NULL);
  factory->type = type;
  feature_set_plugin (TAV_PLUGIN_FEATURE (factory), plugin);
  tav_plugin_feature_set_rank (TAV_PLUGIN_FEATURE (factory), rank);
  // The class stays alive with its factory: metadata and templates are read from it.
  auto *klass = (TavElementClass *) g_type_class_ref (type);
  // Only the first factory registered for a type becomes the class's factory; later registrations
  // of the same type under other names leave it unchanged.
  if (!klass->elementfactory)
    klass->elementfactory = factory;
  if (g_type_is_a (type, TAV_TYPE_URI_HANDLER)) {
    auto *iface = (TavURIHandlerInterface *) g_type_interface_peek (klass, TAV_TYPE_URI_HANDLER);
    if (iface) {
      // A missing get_type gives TAV_URI_UNKNOWN. A missing get_protocols leaves uri_protocols
      // NULL, so such a factory never matches any protocol.
      factory->uri_type = iface->get_type ? iface->get_type (type) : TAV_URI_UNKNOWN;
      const gchar *const *protocols = iface->get_protocols ? iface->get_protocols (type) : NULL;
      factory->uri_protocols = g_strdupv ((gchar **) protocols);
    }
  }
  TAV_CAT_DEBUG (tav_cat_registry, "registered element factory %s (%s)", name, g_type_name (type));
  // The registry sinks the factory's reference and keeps it; this call always returns TRUE.
  return tav_registry_add_feature (registry, TAV_PLUGIN_FEATURE (factory));
}

TavElementFactory *tav_element_factory_find (const gchar *name)
{
  g_return_val_if_fail (name != NULL, NULL);
  return (TavElementFactory *) tav_registry_find_feature (tav_registry_get (), name, TAV_TYPE_ELEMENT_FACTORY);
}

TavElement *tav_element_factory_create (TavElementFactory *factory, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_ELEMENT_FACTORY (factory), NULL);
  // Without a name, tav::unique_name generates one from the factory name; the temporary string is
  // freed once g_object_new has used it.
  gchar *unique = name ? NULL : tav::unique_name (TAV_OBJECT_NAME (factory));
  auto *element = (TavElement *) g_object_new (factory->type, "name", name ? name : unique, NULL);
  g_free (unique);
  if (element)
    tav::element_set_factory (element, factory);
  return element;
}

TavElement *tav_element_factory_make (const gchar *factoryname, const gchar *name)
{
  g_return_val_if_fail (factoryname != NULL, NULL);
  TavElementFactory *factory = tav_element_factory_find (factoryname);
  if (!factory) {
    TAV_CAT_INFO (tav_cat_registry, "no such element factory \"%s\"", factoryname);
    return NULL;
  }
  TavElement *element = tav_element_factory_create (factory, name);
  // The reference returned by the lookup is dropped once the element exists; the element itself
  // goes back to the caller.
  g_object_unref (factory);
  return element;
}

GType tav_element_factory_get_element_type (TavElementFactory *factory) { return factory->type; }

const gchar *tav_element_factory_get_metadata (TavElementFactory *factory, const gchar *key)
{
  // g_type_class_peek does not create the class, so this returns NULL for a type whose class has
  // never been referenced.
  auto *klass = (TavElementClass *) g_type_class_peek (factory->type);
  return klass ? tav_element_class_get_metadata (klass, key) : NULL;
}

gboolean tav_element_factory_supports_uri_protocol (TavElementFactory *factory, TavURIType type, const gchar *protocol)
{
  // A factory matches only when the URI direction is exactly the same and the protocol matches
  // case-insensitively in ASCII. For example, protocols {"http", "https"} match "HTTP" but not
  // "ftp".
  if (factory->uri_type != type || !factory->uri_protocols)
    return FALSE;
  for (gchar **p = factory->uri_protocols; *p; p++)
    if (g_ascii_strcasecmp (*p, protocol) == 0)
      return TRUE;
  return FALSE;
}

TavElement *tav_element_make_from_uri (TavURIType type, const gchar *uri, const gchar *elementname, GError **error)
{
  g_return_val_if_fail (uri != NULL, NULL);
  if (!tav_uri_is_valid (uri)) {
    g_set_error (error, TAV_URI_ERROR, TAV_URI_ERROR_BAD_URI, "Invalid URI: %s", uri);
    return NULL;
  }
  gchar *protocol = tav_uri_get_protocol (uri);
  GList *factories = tav_registry_get_feature_list (tav_registry_get (), TAV_TYPE_ELEMENT_FACTORY);
  // Factories are sorted highest rank first. For ranks 256 and 128 the comparator returns 128 -
  // 256 = -128, which puts 256 ahead. g_list_sort is stable, so factories with equal ranks keep
  // the name order the registry gave them.
  factories = g_list_sort (factories, [] (gconstpointer a, gconstpointer b) {
    return (gint) tav_plugin_feature_get_rank ((TavPluginFeature *) b) - (gint) tav_plugin_feature_get_rank ((TavPluginFeature *) a);
  });
  TavElement *element = NULL;
  // The loop stops at the first factory whose element accepts the URI.
  for (GList *l = factories; l && !element; l = l->next) {
    auto *f = (TavElementFactory *) l->data;
    if (!tav_element_factory_supports_uri_protocol (f, type, protocol))
      continue;
    element = tav_element_factory_create (f, elementname);
    // A candidate that rejects the URI is sunk and released so that it is destroyed, and the
    // search moves on to the next factory.
    if (element && !tav_uri_handler_set_uri (TAV_URI_HANDLER (element), uri, NULL)) {
      g_object_ref_sink (element);
      g_object_unref (element);
      element = NULL;
    }
  }
  g_list_free_full (factories, g_object_unref);
  // The same error covers two cases: no factory matched, and every matching candidate rejected the
  // URI.
  if (!element)
    g_set_error (error, TAV_URI_ERROR, TAV_URI_ERROR_UNSUPPORTED_PROTOCOL, "No URI handler implemented for \"%s\".", protocol);
  g_free (protocol);
  return element;
}

gboolean tav_dynamic_type_register (TavPlugin *plugin, GType type)
{
  g_return_val_if_fail (type != G_TYPE_INVALID, FALSE);
  // Dynamic types are registered under their GType name, so that name is refused if any other kind
  // of feature already holds it.
  NameUse use = name_use (g_type_name (type), tav_dynamic_type_factory_get_type (), type);
  if (use != NameUse::FREE)
    return use == NameUse::SAME;
  auto *f = (TavDynamicTypeFactory *) g_object_new (tav_dynamic_type_factory_get_type (), "name", g_type_name (type), NULL);
  f->type = type;
  feature_set_plugin (TAV_PLUGIN_FEATURE (f), plugin);
  return tav_registry_add_feature (tav_registry_get (), TAV_PLUGIN_FEATURE (f));
}

GType tav_dynamic_type_factory_load (const gchar *factoryname)
{
  TavPluginFeature *f = tav_registry_find_feature (tav_registry_get (), factoryname, tav_dynamic_type_factory_get_type ());
  if (!f)
    return G_TYPE_INVALID;
  // The type is read before the lookup's reference is dropped; the GType value itself stays usable
  // after that.
  GType t = ((TavDynamicTypeFactory *) f)->type;
  g_object_unref (f);
  return t;
}

gboolean tav_meta_factory_register (TavPlugin *plugin, const TavMetaInfo *meta_info)
{
  g_return_val_if_fail (meta_info != NULL && meta_info->type != G_TYPE_INVALID, FALSE);
  NameUse use = name_use (g_type_name (meta_info->type), tav_meta_factory_get_type (), meta_info->type);
  if (use != NameUse::FREE)
    return use == NameUse::SAME;
  auto *f = (TavMetaFactory *) g_object_new (tav_meta_factory_get_type (), "name", g_type_name (meta_info->type), NULL);
  // The info is stored by pointer, so meta_info must outlive the registry entry.
  f->info = meta_info;
  feature_set_plugin (TAV_PLUGIN_FEATURE (f), plugin);
  return tav_registry_add_feature (tav_registry_get (), TAV_PLUGIN_FEATURE (f));
}

// This returns the borrowed TavMetaInfo pointer given at registration, or NULL when no meta
// factory has that name.
const TavMetaInfo *tav_meta_factory_load (const gchar *factoryname)
{
  TavPluginFeature *f = tav_registry_find_feature (tav_registry_get (), factoryname, tav_meta_factory_get_type ());
  if (!f)
    return NULL;
  const TavMetaInfo *info = ((TavMetaFactory *) f)->info;
  g_object_unref (f);
  return info;
}

// Gives the GType a feature was registered for, so that name_use can tell an identical
// re-registration from a clash. Any other kind of feature yields G_TYPE_INVALID.
static GType feature_registered_type (TavPluginFeature *feature)
{
  if (TAV_IS_ELEMENT_FACTORY (feature))
    return TAV_ELEMENT_FACTORY (feature)->type;
  if (G_TYPE_CHECK_INSTANCE_TYPE (feature, tav_dynamic_type_factory_get_type ()))
    return ((TavDynamicTypeFactory *) feature)->type;
  if (G_TYPE_CHECK_INSTANCE_TYPE (feature, tav_meta_factory_get_type ()))
    return ((TavMetaFactory *) feature)->info->type;
  return G_TYPE_INVALID;
}
