/* TavObject: the reference-counted, named, parented base of every core object. */
#pragma once

#include <tav/tavconfig.h>

G_BEGIN_DECLS

#define TAV_TYPE_OBJECT (tav_object_get_type ())
TAV_API TAV_DECLARE_CLASS (TavObject, tav_object, TAV, OBJECT, GInitiallyUnowned)

/* Object flags; subclasses start theirs at TAV_OBJECT_FLAG_LAST. */
typedef enum {
  TAV_OBJECT_FLAG_MAY_BE_LEAKED = (1 << 0),
  TAV_OBJECT_FLAG_LAST = (1 << 4)
} TavObjectFlags;

/*
 * The instance struct is public so that the macros below stay cheap; the
 * lock guards name, parent and flags. Do not touch the fields without it.
 */
struct _TavObject {
  GInitiallyUnowned object;

  /*< public >*/
  GMutex lock;
  gchar *name;
  TavObject *parent;
  guint32 flags;

  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavObjectClass {
  GInitiallyUnownedClass parent_class;

  const gchar *path_string_separator;

  /* signal: a property of this object or of a child changed */
  void (*deep_notify) (TavObject *object, TavObject *orig, GParamSpec *pspec);

  gpointer _tav_reserved[8];
};

#define TAV_OBJECT_CAST(obj) ((TavObject *) (obj))
#define TAV_OBJECT_LOCK(obj) g_mutex_lock (&TAV_OBJECT_CAST (obj)->lock)
#define TAV_OBJECT_UNLOCK(obj) g_mutex_unlock (&TAV_OBJECT_CAST (obj)->lock)
#define TAV_OBJECT_TRYLOCK(obj) g_mutex_trylock (&TAV_OBJECT_CAST (obj)->lock)
#define TAV_OBJECT_GET_LOCK(obj) (&TAV_OBJECT_CAST (obj)->lock)
#define TAV_OBJECT_NAME(obj) (TAV_OBJECT_CAST (obj)->name)
#define TAV_OBJECT_PARENT(obj) (TAV_OBJECT_CAST (obj)->parent)
#define TAV_OBJECT_FLAGS(obj) (TAV_OBJECT_CAST (obj)->flags)
#define TAV_OBJECT_FLAG_IS_SET(obj, flag) ((TAV_OBJECT_FLAGS (obj) & (flag)) == (flag))
#define TAV_OBJECT_FLAG_SET(obj, flag) (TAV_OBJECT_FLAGS (obj) |= (flag))
#define TAV_OBJECT_FLAG_UNSET(obj, flag) (TAV_OBJECT_FLAGS (obj) &= ~(flag))
#define TAV_OBJECT_REFCOUNT_VALUE(obj) g_atomic_int_get ((gint *) &((GObject *) (obj))->ref_count)

/* Returns @object; the caller owns the new reference. */
TAV_API gpointer tav_object_ref (gpointer object);
TAV_API void tav_object_unref (gpointer object);
/* Sinks a floating reference or adds one; the caller owns the result. */
TAV_API gpointer tav_object_ref_sink (gpointer object);
TAV_API gboolean tav_object_replace (TavObject **oldobj, TavObject *newobj);

/* Fails (FALSE) once the object has a parent. NULL picks a unique name. */
TAV_API gboolean tav_object_set_name (TavObject *object, const gchar *name);
/* A copy of the name; the caller frees it. */
TAV_API gchar *tav_object_get_name (TavObject *object);

/* Takes the floating reference of @object; FALSE when it already has a parent. */
TAV_API gboolean tav_object_set_parent (TavObject *object, TavObject *parent);
/* The parent with a new reference, or NULL; the caller releases it. */
TAV_API TavObject *tav_object_get_parent (TavObject *object);
TAV_API void tav_object_unparent (TavObject *object);
TAV_API gboolean tav_object_has_as_parent (TavObject *object, TavObject *parent);
TAV_API gboolean tav_object_has_as_ancestor (TavObject *object, TavObject *ancestor);

/* "/pipeline0/bin1/identity0" (pads as "element:pad"); the caller frees it. */
TAV_API gchar *tav_object_get_path_string (TavObject *object);

G_END_DECLS
