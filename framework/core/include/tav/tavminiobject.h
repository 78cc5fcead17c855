/* TavMiniObject: the light reference-counted base of buffers, events, queries,
 * messages and caps. Not a GObject; each kind is a boxed GType. */
#pragma once

#include <tav/tavconfig.h>

G_BEGIN_DECLS

typedef struct _TavMiniObject TavMiniObject;

typedef TavMiniObject *(*TavMiniObjectCopyFunction) (const TavMiniObject *obj);
typedef void (*TavMiniObjectFreeFunction) (TavMiniObject *obj);

typedef enum {
  TAV_MINI_OBJECT_FLAG_LOCKABLE = (1 << 0),
  TAV_MINI_OBJECT_FLAG_LAST = (1 << 4)
} TavMiniObjectFlags;

struct _TavMiniObject {
  GType type;
  /*< public >*/
  gint refcount;
  guint flags;
  TavMiniObjectCopyFunction copy;
  TavMiniObjectFreeFunction free;
  /*< private >*/
  gpointer _tav_reserved[2];
};

#define TAV_MINI_OBJECT_CAST(obj) ((TavMiniObject *) (obj))
#define TAV_MINI_OBJECT(obj) TAV_MINI_OBJECT_CAST (obj)
#define TAV_MINI_OBJECT_TYPE(obj) (TAV_MINI_OBJECT_CAST (obj)->type)
#define TAV_MINI_OBJECT_REFCOUNT_VALUE(obj) (g_atomic_int_get (&(TAV_MINI_OBJECT_CAST (obj))->refcount))
#define TAV_MINI_OBJECT_FLAGS(obj) (TAV_MINI_OBJECT_CAST (obj)->flags)
#define TAV_MINI_OBJECT_FLAG_IS_SET(obj, flag) ((TAV_MINI_OBJECT_FLAGS (obj) & (flag)) == (flag))
#define TAV_MINI_OBJECT_FLAG_SET(obj, flag) (TAV_MINI_OBJECT_FLAGS (obj) |= (flag))
#define TAV_MINI_OBJECT_FLAG_UNSET(obj, flag) (TAV_MINI_OBJECT_FLAGS (obj) &= ~(flag))

/* For implementers of new kinds: fills in the header with a reference count of 1. */
TAV_API void tav_mini_object_init (TavMiniObject *mini_object, guint flags, GType type,
    TavMiniObjectCopyFunction copy_func, TavMiniObjectFreeFunction free_func);

TAV_API TavMiniObject *tav_mini_object_ref (TavMiniObject *mini_object);
TAV_API void tav_mini_object_unref (TavMiniObject *mini_object);
/* A new deep copy with a reference count of 1; the caller releases it. */
TAV_API TavMiniObject *tav_mini_object_copy (const TavMiniObject *mini_object);
TAV_API gboolean tav_mini_object_is_writable (const TavMiniObject *mini_object);
/* Takes @mini_object; returns it, or a copy when it was shared. */
TAV_API TavMiniObject *tav_mini_object_make_writable (TavMiniObject *mini_object);
TAV_API gboolean tav_mini_object_replace (TavMiniObject **olddata, TavMiniObject *newdata);
TAV_API gboolean tav_mini_object_take (TavMiniObject **olddata, TavMiniObject *newdata);
TAV_API void tav_clear_mini_object (TavMiniObject **object_ptr);

G_END_DECLS
