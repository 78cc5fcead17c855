/* Plug-ins and the registry. A plug-in module exports a descriptor getter
 * (tav_plugin_<name>_get_desc) that the loader calls; the descriptor's init
 * function registers the module's features (element factories, dynamic
 * types, meta implementations) with the registry. */
#pragma once

#include <tav/tavbuffer.h>
#include <tav/tavelement.h>
#include <tav/tavobject.h>

G_BEGIN_DECLS

/* ---- Plug-in ---- */

#define TAV_TYPE_PLUGIN (tav_plugin_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavPlugin, tav_plugin, TAV, PLUGIN, TavObject)

typedef gboolean (*TavPluginInitFunc) (TavPlugin *plugin);
typedef gboolean (*TavPluginInitFullFunc) (TavPlugin *plugin, gpointer user_data);

/* What a module's descriptor getter returns; the fields in this order. */
typedef struct _TavPluginDesc {
  gint major_version;
  gint minor_version;
  const gchar *name;
  const gchar *description;
  TavPluginInitFunc plugin_init;
  const gchar *version;
  const gchar *license;
  const gchar *source;
  const gchar *package;
  const gchar *origin;
  const gchar *release_datetime;
  gpointer _tav_reserved[4];
} TavPluginDesc;

typedef const TavPluginDesc *(*TavPluginDescGetter) (void);

#define TAV_PLUGIN_ERROR (tav_plugin_error_quark ())
TAV_API GQuark tav_plugin_error_quark (void);
typedef enum {
  TAV_PLUGIN_ERROR_MODULE = 0,
  TAV_PLUGIN_ERROR_DEPENDENCIES = 1,
  TAV_PLUGIN_ERROR_NAME_MISMATCH = 2
} TavPluginError;

/* Registers a plug-in that is linked into the program; runs @init_func at
 * once. TRUE when the plug-in and its features are registered. */
TAV_API gboolean tav_plugin_register_static (gint major_version, gint minor_version, const gchar *name,
    const gchar *description, TavPluginInitFunc init_func, const gchar *version, const gchar *license,
    const gchar *source, const gchar *package, const gchar *origin);
TAV_API gboolean tav_plugin_register_static_full (gint major_version, gint minor_version, const gchar *name,
    const gchar *description, TavPluginInitFullFunc init_full_func, const gchar *version, const gchar *license,
    const gchar *source, const gchar *package, const gchar *origin, gpointer user_data);
/* Loads a module file, calls its descriptor getter and init function, and
 * registers it. New reference, or NULL with @error set. */
TAV_API TavPlugin *tav_plugin_load_file (const gchar *filename, GError **error);
/* Loads a registered plug-in by name; new reference, or NULL. */
TAV_API TavPlugin *tav_plugin_load_by_name (const gchar *name);

TAV_API const gchar *tav_plugin_get_name (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_description (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_filename (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_version (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_license (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_source (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_package (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_origin (TavPlugin *plugin);
TAV_API const gchar *tav_plugin_get_release_date_string (TavPlugin *plugin);
TAV_API gboolean tav_plugin_is_loaded (TavPlugin *plugin);

/* ---- Features ---- */

#define TAV_TYPE_PLUGIN_FEATURE (tav_plugin_feature_get_type ())
TAV_API TAV_DECLARE_CLASS (TavPluginFeature, tav_plugin_feature, TAV, PLUGIN_FEATURE, TavObject)
struct _TavPluginFeature {
  TavObject object;
  /*< private >*/
  guint rank;
  const gchar *plugin_name;
  TavPlugin *plugin; /* weak */
  gpointer _tav_reserved[4];
};
struct _TavPluginFeatureClass {
  TavObjectClass parent_class;
  gpointer _tav_reserved[4];
};

TAV_API void tav_plugin_feature_set_rank (TavPluginFeature *feature, guint rank);
TAV_API guint tav_plugin_feature_get_rank (TavPluginFeature *feature);
/* New reference, or NULL for features of no plug-in. */
TAV_API TavPlugin *tav_plugin_feature_get_plugin (TavPluginFeature *feature);
TAV_API const gchar *tav_plugin_feature_get_plugin_name (TavPluginFeature *feature);
#define tav_plugin_feature_get_name(feature) TAV_OBJECT_NAME (feature)

#define TAV_TYPE_ELEMENT_FACTORY (tav_element_factory_get_type ())
TAV_API GType tav_element_factory_get_type (void);
#define TAV_ELEMENT_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TAV_TYPE_ELEMENT_FACTORY, TavElementFactory))
#define TAV_IS_ELEMENT_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TAV_TYPE_ELEMENT_FACTORY))
typedef struct _TavElementFactoryClass TavElementFactoryClass;
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TavElementFactory, g_object_unref)

/* Registers an element factory named @name for @type; @plugin may be NULL
 * for elements of the program itself. */
TAV_API gboolean tav_element_register (TavPlugin *plugin, const gchar *name, guint rank, GType type);
/* New reference, or NULL. */
TAV_API TavElementFactory *tav_element_factory_find (const gchar *name);
/* A new element with a floating reference, or NULL. */
TAV_API TavElement *tav_element_factory_make (const gchar *factoryname, const gchar *name);
TAV_API TavElement *tav_element_factory_create (TavElementFactory *factory, const gchar *name);
TAV_API GType tav_element_factory_get_element_type (TavElementFactory *factory);
TAV_API const gchar *tav_element_factory_get_metadata (TavElementFactory *factory, const gchar *key);
#define tav_element_factory_get_longname(f) tav_element_factory_get_metadata ((f), TAV_ELEMENT_METADATA_LONGNAME)
#define tav_element_factory_get_klass(f) tav_element_factory_get_metadata ((f), TAV_ELEMENT_METADATA_KLASS)
#define tav_element_factory_get_description(f) tav_element_factory_get_metadata ((f), TAV_ELEMENT_METADATA_DESCRIPTION)
TAV_API gboolean tav_element_factory_supports_uri_protocol (TavElementFactory *factory, TavURIType type, const gchar *protocol);

#define TAV_TYPE_DYNAMIC_TYPE_FACTORY (tav_dynamic_type_factory_get_type ())
TAV_API GType tav_dynamic_type_factory_get_type (void);
/* Registers @type under its type name, so that it can be found through the registry. */
TAV_API gboolean tav_dynamic_type_register (TavPlugin *plugin, GType type);
/* The type registered as @factoryname, or 0. */
TAV_API GType tav_dynamic_type_factory_load (const gchar *factoryname);

#define TAV_TYPE_META_FACTORY (tav_meta_factory_get_type ())
TAV_API GType tav_meta_factory_get_type (void);
/* Registers a meta implementation (from tav_meta_register) under its type name. */
TAV_API gboolean tav_meta_factory_register (TavPlugin *plugin, const TavMetaInfo *meta_info);
TAV_API const TavMetaInfo *tav_meta_factory_load (const gchar *factoryname);

/* ---- Registry ---- */

#define TAV_TYPE_REGISTRY (tav_registry_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRegistry, tav_registry, TAV, REGISTRY, TavObject)

/* The process-wide registry; no reference. */
TAV_API TavRegistry *tav_registry_get (void);
/* Loads every module under @path (recursively); TRUE when one was added. */
TAV_API gboolean tav_registry_scan_path (TavRegistry *registry, const gchar *path);
/* Takes @plugin. */
TAV_API gboolean tav_registry_add_plugin (TavRegistry *registry, TavPlugin *plugin);
/* Takes @feature. */
TAV_API gboolean tav_registry_add_feature (TavRegistry *registry, TavPluginFeature *feature);
/* New references, or NULL. */
TAV_API TavPlugin *tav_registry_find_plugin (TavRegistry *registry, const gchar *name);
TAV_API TavPluginFeature *tav_registry_find_feature (TavRegistry *registry, const gchar *name, GType type);
TAV_API TavPluginFeature *tav_registry_lookup_feature (TavRegistry *registry, const gchar *name);
/* Lists of new references; free with tav_plugin_list_free / tav_plugin_feature_list_free. */
TAV_API GList *tav_registry_get_plugin_list (TavRegistry *registry);
TAV_API GList *tav_registry_get_feature_list (TavRegistry *registry, GType type);
TAV_API GList *tav_registry_get_feature_list_by_plugin (TavRegistry *registry, const gchar *name);
TAV_API void tav_plugin_list_free (GList *list);
TAV_API void tav_plugin_feature_list_free (GList *list);

G_END_DECLS
