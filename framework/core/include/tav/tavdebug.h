/* The debug log and pipeline graph dumps.
 *
 * Log lines go to standard error as
 *   0:00:00.012345678  4242 0x55d0c0 INFO   category file.c:42:function:<object> text
 * Thresholds per category come from TAV_DEBUG ("category:level,*:level";
 * levels by number or name, '*' as a wildcard in names) or from
 * --tav-debug / --tav-debug-level.
 *
 * Graph dumps: with TAV_DEBUG_DUMP_DOT_DIR naming a directory,
 * tav_debug_bin_to_dot_file () writes <dir>/<name>.dot (through a temporary
 * name and a rename, so that watchers see only whole files). With
 * TAV_DOTS_VIEWER_URL naming a running tav-dots-viewer ("host:port" or a
 * ws:// address), each process with a pipeline keeps a connection to its
 * /snapshot/ channel and dumps all its pipelines when asked, into
 * TAV_DEBUG_DUMP_DOT_DIR or, when that is unset, into the viewer's default
 * folder ($XDG_CACHE_HOME/tavaro-dots). */
#pragma once

#include <stdarg.h>
#include <tav/tavbin.h>

G_BEGIN_DECLS

typedef enum {
  TAV_LEVEL_NONE = 0,
  TAV_LEVEL_ERROR = 1,
  TAV_LEVEL_WARNING = 2,
  TAV_LEVEL_FIXME = 3,
  TAV_LEVEL_INFO = 4,
  TAV_LEVEL_DEBUG = 5,
  TAV_LEVEL_LOG = 6,
  TAV_LEVEL_TRACE = 7,
  TAV_LEVEL_MEMDUMP = 9,
  TAV_LEVEL_COUNT
} TavDebugLevel;

#define TAV_TYPE_DEBUG_LEVEL (tav_debug_level_get_type ())
TAV_API GType tav_debug_level_get_type (void);

typedef struct _TavDebugCategory {
  /*< private >*/
  gint threshold;
  guint color;
  const gchar *name;
  const gchar *description;
} TavDebugCategory;

/* The lowest threshold active in any category, for cheap checks. */
TAV_API extern TavDebugLevel _tav_debug_min;
/* The core's default category, "default". */
TAV_API extern TavDebugCategory *_tav_cat_default;

#ifndef TAV_CAT_DEFAULT
#define TAV_CAT_DEFAULT _tav_cat_default
#endif

/* Writes one line if the category's threshold lets @level through. */
TAV_API void tav_debug_log (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *format, ...) G_GNUC_PRINTF (7, 8);
TAV_API void tav_debug_log_valist (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *format, va_list args) G_GNUC_PRINTF (7, 0);

/* Receives each line that passes the thresholds; the message is formatted. */
typedef void (*TavLogFunction) (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *message, gpointer user_data);
/* The function that writes to standard error; installed at start. */
TAV_API void tav_debug_log_default (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *message, gpointer user_data);
TAV_API void tav_debug_add_log_function (TavLogFunction func, gpointer user_data, GDestroyNotify notify);
/* Returns how many were removed. */
TAV_API guint tav_debug_remove_log_function (TavLogFunction func);

/* Registers (or finds) a category; its threshold follows the configured patterns. */
TAV_API TavDebugCategory *_tav_debug_category_new (const gchar *name, guint color, const gchar *description);
/* NULL when no category has that name. */
TAV_API TavDebugCategory *_tav_debug_get_category (const gchar *name);
TAV_API void tav_debug_category_set_threshold (TavDebugCategory *category, TavDebugLevel level);
TAV_API void tav_debug_category_reset_threshold (TavDebugCategory *category);
TAV_API TavDebugLevel tav_debug_category_get_threshold (TavDebugCategory *category);
TAV_API const gchar *tav_debug_category_get_name (TavDebugCategory *category);
TAV_API const gchar *tav_debug_category_get_description (TavDebugCategory *category);
/* A list of all categories; free the list (not the categories) with g_slist_free. */
TAV_API GSList *tav_debug_get_all_categories (void);

TAV_API const gchar *tav_debug_level_get_name (TavDebugLevel level);
TAV_API void tav_debug_set_default_threshold (TavDebugLevel level);
TAV_API TavDebugLevel tav_debug_get_default_threshold (void);
/* @name may hold '*' wildcards; later settings win over earlier ones. */
TAV_API void tav_debug_set_threshold_for_name (const gchar *name, TavDebugLevel level);
TAV_API void tav_debug_unset_threshold_for_name (const gchar *name);
/* "category:level,*:level"; a bare level sets the default. @reset first drops earlier settings. */
TAV_API void tav_debug_set_threshold_from_string (const gchar *list, gboolean reset);
TAV_API void tav_debug_set_active (gboolean active);
TAV_API gboolean tav_debug_is_active (void);
TAV_API void tav_debug_set_colored (gboolean colored);
TAV_API gboolean tav_debug_is_colored (void);

#define TAV_DEBUG_CATEGORY(cat) TavDebugCategory *cat = NULL
#define TAV_DEBUG_CATEGORY_EXTERN(cat) extern TavDebugCategory *cat
#define TAV_DEBUG_CATEGORY_STATIC(cat) static TavDebugCategory *cat = NULL
#define TAV_DEBUG_CATEGORY_INIT(cat, name, color, description) \
  G_STMT_START { if (cat == NULL) cat = _tav_debug_category_new (name, color, description); } G_STMT_END
#define TAV_DEBUG_CATEGORY_GET(cat, name) \
  G_STMT_START { cat = _tav_debug_get_category (name); if (cat == NULL) cat = _tav_cat_default; } G_STMT_END

#define TAV_CAT_LEVEL_LOG(cat, level, object, ...) \
  G_STMT_START { \
    if (G_UNLIKELY ((level) <= _tav_debug_min && (cat) != NULL && (level) <= (cat)->threshold)) \
      tav_debug_log ((cat), (level), __FILE__, G_STRFUNC, __LINE__, (GObject *) (object), __VA_ARGS__); \
  } G_STMT_END

#define TAV_CAT_ERROR_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_ERROR, obj, __VA_ARGS__)
#define TAV_CAT_WARNING_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_WARNING, obj, __VA_ARGS__)
#define TAV_CAT_FIXME_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_FIXME, obj, __VA_ARGS__)
#define TAV_CAT_INFO_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_INFO, obj, __VA_ARGS__)
#define TAV_CAT_DEBUG_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_DEBUG, obj, __VA_ARGS__)
#define TAV_CAT_LOG_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_LOG, obj, __VA_ARGS__)
#define TAV_CAT_TRACE_OBJECT(cat, obj, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_TRACE, obj, __VA_ARGS__)
#define TAV_CAT_ERROR(cat, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_ERROR, NULL, __VA_ARGS__)
#define TAV_CAT_WARNING(cat, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_WARNING, NULL, __VA_ARGS__)
#define TAV_CAT_INFO(cat, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_INFO, NULL, __VA_ARGS__)
#define TAV_CAT_DEBUG(cat, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define TAV_CAT_LOG(cat, ...) TAV_CAT_LEVEL_LOG (cat, TAV_LEVEL_LOG, NULL, __VA_ARGS__)

#define TAV_ERROR_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_ERROR, obj, __VA_ARGS__)
#define TAV_WARNING_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_WARNING, obj, __VA_ARGS__)
#define TAV_FIXME_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_FIXME, obj, __VA_ARGS__)
#define TAV_INFO_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_INFO, obj, __VA_ARGS__)
#define TAV_DEBUG_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_DEBUG, obj, __VA_ARGS__)
#define TAV_LOG_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_LOG, obj, __VA_ARGS__)
#define TAV_TRACE_OBJECT(obj, ...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_TRACE, obj, __VA_ARGS__)
#define TAV_ERROR(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_ERROR, NULL, __VA_ARGS__)
#define TAV_WARNING(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_WARNING, NULL, __VA_ARGS__)
#define TAV_FIXME(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_FIXME, NULL, __VA_ARGS__)
#define TAV_INFO(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_INFO, NULL, __VA_ARGS__)
#define TAV_DEBUG(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define TAV_LOG(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_LOG, NULL, __VA_ARGS__)
#define TAV_TRACE(...) TAV_CAT_LEVEL_LOG (TAV_CAT_DEFAULT, TAV_LEVEL_TRACE, NULL, __VA_ARGS__)

/* ---- Graph dumps ---- */

typedef enum {
  TAV_DEBUG_GRAPH_SHOW_MEDIA_TYPE = (1 << 0),
  TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS = (1 << 1),
  TAV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS = (1 << 2),
  TAV_DEBUG_GRAPH_SHOW_STATES = (1 << 3),
  TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS = (1 << 4),
  TAV_DEBUG_GRAPH_SHOW_ALL = ((1 << 4) - 1),
  TAV_DEBUG_GRAPH_SHOW_VERBOSE = (gint) 0xffffffff
} TavDebugGraphDetails;

#define TAV_TYPE_DEBUG_GRAPH_DETAILS (tav_debug_graph_details_get_type ())
TAV_API GType tav_debug_graph_details_get_type (void);

/* The Graphviz digraph of @bin; the caller frees it. */
TAV_API gchar *tav_debug_bin_to_dot_data (TavBin *bin, TavDebugGraphDetails details);
/* Writes <dump dir>/<file_name>.dot when TAV_DEBUG_DUMP_DOT_DIR names a directory; else nothing. */
TAV_API void tav_debug_bin_to_dot_file (TavBin *bin, TavDebugGraphDetails details, const gchar *file_name);
/* As above, the name prefixed with the time since tav_init ("0.00.01.234567890-name.dot"). */
TAV_API void tav_debug_bin_to_dot_file_with_ts (TavBin *bin, TavDebugGraphDetails details, const gchar *file_name);
/* The dump directory in use, or NULL; owned by the core. */
TAV_API const gchar *tav_debug_get_dump_dot_dir (void);
/* Dumps every pipeline of the process that is alive; returns how many. */
TAV_API guint tav_debug_dump_all_pipelines (TavDebugGraphDetails details, const gchar *prefix);

#define TAV_DEBUG_BIN_TO_DOT_FILE(bin, details, file_name) tav_debug_bin_to_dot_file ((bin), (details), (file_name))
#define TAV_DEBUG_BIN_TO_DOT_FILE_WITH_TS(bin, details, file_name) tav_debug_bin_to_dot_file_with_ts ((bin), (details), (file_name))

G_END_DECLS
