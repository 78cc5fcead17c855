/* Tavaro core: version, visibility and time basics shared by every header. */
#pragma once

#include <glib.h>
#include <glib-object.h>
#include <gmodule.h>
#include <tav/tavtsan.h>

G_BEGIN_DECLS

#define TAV_VERSION_MAJOR 1
#define TAV_VERSION_MINOR 27
#define TAV_VERSION_MICRO 2
#define TAV_VERSION_STRING "1.27.2"
#define TAV_API_VERSION "1.0"

#if defined(_WIN32)
#  define TAV_API __declspec(dllexport)
#else
#  define TAV_API __attribute__((visibility("default")))
#endif

/* Exported symbol of a loadable plug-in module (its descriptor getter). */
#define TAV_PLUGIN_EXPORT G_MODULE_EXPORT

/* Declares a class whose instance and class structs the header defines
 * itself (public fields): get_type, the cast and check macros, autoptr. */
#define TAV_DECLARE_CLASS(ModuleObjName, module_obj_name, MODULE, OBJ_NAME, ParentName) \
  GType module_obj_name##_get_type (void); \
  typedef struct _##ModuleObjName ModuleObjName; \
  typedef struct _##ModuleObjName##Class ModuleObjName##Class; \
  G_DEFINE_AUTOPTR_CLEANUP_FUNC (ModuleObjName, g_object_unref) \
  G_GNUC_UNUSED static inline ModuleObjName *MODULE##_##OBJ_NAME (gpointer ptr) { \
    return G_TYPE_CHECK_INSTANCE_CAST (ptr, module_obj_name##_get_type (), ModuleObjName); } \
  G_GNUC_UNUSED static inline ModuleObjName##Class *MODULE##_##OBJ_NAME##_CLASS (gpointer ptr) { \
    return G_TYPE_CHECK_CLASS_CAST (ptr, module_obj_name##_get_type (), ModuleObjName##Class); } \
  G_GNUC_UNUSED static inline gboolean MODULE##_IS_##OBJ_NAME (gpointer ptr) { \
    return G_TYPE_CHECK_INSTANCE_TYPE (ptr, module_obj_name##_get_type ()); } \
  G_GNUC_UNUSED static inline gboolean MODULE##_IS_##OBJ_NAME##_CLASS (gpointer ptr) { \
    return G_TYPE_CHECK_CLASS_TYPE (ptr, module_obj_name##_get_type ()); } \
  G_GNUC_UNUSED static inline ModuleObjName##Class *MODULE##_##OBJ_NAME##_GET_CLASS (gpointer ptr) { \
    return G_TYPE_INSTANCE_GET_CLASS (ptr, module_obj_name##_get_type (), ModuleObjName##Class); }

/* Times are unsigned nanoseconds; "none" is all ones. */
typedef guint64 TavClockTime;
typedef gint64 TavClockTimeDiff;

#define TAV_CLOCK_TIME_NONE ((TavClockTime) -1)
#define TAV_CLOCK_TIME_IS_VALID(time) (((TavClockTime) (time)) != TAV_CLOCK_TIME_NONE)
#define TAV_SECOND ((TavClockTimeDiff) G_GINT64_CONSTANT (1000000000))
#define TAV_MSECOND ((TavClockTimeDiff) (TAV_SECOND / G_GINT64_CONSTANT (1000)))
#define TAV_USECOND ((TavClockTimeDiff) (TAV_SECOND / G_GINT64_CONSTANT (1000000)))
#define TAV_NSECOND ((TavClockTimeDiff) (TAV_SECOND / G_GINT64_CONSTANT (1000000000)))

/* printf helpers: g_print ("%" TAV_TIME_FORMAT, TAV_TIME_ARGS (t)); */
#define TAV_TIME_FORMAT "u:%02u:%02u.%09u"
#define TAV_TIME_ARGS(t) \
  TAV_CLOCK_TIME_IS_VALID (t) ? (guint) (((TavClockTime) (t)) / (TAV_SECOND * 60 * 60)) : 99, \
  TAV_CLOCK_TIME_IS_VALID (t) ? (guint) ((((TavClockTime) (t)) / (TAV_SECOND * 60)) % 60) : 99, \
  TAV_CLOCK_TIME_IS_VALID (t) ? (guint) ((((TavClockTime) (t)) / TAV_SECOND) % 60) : 99, \
  TAV_CLOCK_TIME_IS_VALID (t) ? (guint) (((TavClockTime) (t)) % TAV_SECOND) : 999999999

/* Environment variables read by the core. */
#define TAV_ENV_DEBUG "TAV_DEBUG"
#define TAV_ENV_DEBUG_NO_COLOR "TAV_DEBUG_NO_COLOR"
#define TAV_ENV_DEBUG_DUMP_DOT_DIR "TAV_DEBUG_DUMP_DOT_DIR"
#define TAV_ENV_PLUGIN_PATH "TAV_PLUGIN_PATH"
#define TAV_ENV_PLUGIN_SYSTEM_PATH "TAV_PLUGIN_SYSTEM_PATH"
#define TAV_ENV_DOTS_VIEWER_URL "TAV_DOTS_VIEWER_URL"

G_END_DECLS
