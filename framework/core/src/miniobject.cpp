// TavMiniObject: reference counting and copy-on-write for light objects.
#include "priv.h"

void tav_mini_object_init (TavMiniObject *mini_object, guint flags, GType type,
    TavMiniObjectCopyFunction copy_func, TavMiniObjectFreeFunction free_func)
{
  mini_object->type = type;
  // A new object starts with one reference, owned by the caller. Unref on that reference runs the
  // free function.
  mini_object->refcount = 1;
  mini_object->flags = flags;
  mini_object->copy = copy_func;
  mini_object->free = free_func;
}

TavMiniObject *tav_mini_object_ref (TavMiniObject *mini_object)
{
  g_return_val_if_fail (mini_object != NULL, NULL);
  g_atomic_int_inc (&mini_object->refcount);
  return mini_object;
}

void tav_mini_object_unref (TavMiniObject *mini_object)
{
  g_return_if_fail (mini_object != NULL);
  g_return_if_fail (g_atomic_int_get (&mini_object->refcount) > 0);
  // Only the thread whose decrement brings the count to zero calls free. With no free function
  // set, nothing is released here.
  if (g_atomic_int_dec_and_test (&mini_object->refcount)) {
    if (mini_object->free)
      mini_object->free (mini_object);
  }
}

TavMiniObject *tav_mini_object_copy (const TavMiniObject *mini_object)
{
  g_return_val_if_fail (mini_object != NULL, NULL);
  g_return_val_if_fail (mini_object->copy != NULL, NULL);
  return mini_object->copy (mini_object);
}

gboolean tav_mini_object_is_writable (const TavMiniObject *mini_object)
{
  g_return_val_if_fail (mini_object != NULL, FALSE);
  // Writable means the caller holds the only reference. With a count of 2, another holder would
  // see a change, so make_writable copies instead.
  return g_atomic_int_get (&mini_object->refcount) == 1;
}

TavMiniObject *tav_mini_object_make_writable (TavMiniObject *mini_object)
{
  g_return_val_if_fail (mini_object != NULL, NULL);
  if (tav_mini_object_is_writable (mini_object))
    return mini_object;
  // The caller's reference moves to the copy: the original loses one reference and stays unchanged
  // for its other holders. With no copy function the result is NULL.
  TavMiniObject *copy = tav_mini_object_copy (mini_object);
  tav_mini_object_unref (mini_object);
  return copy;
}

gboolean tav_mini_object_replace (TavMiniObject **olddata, TavMiniObject *newdata)
{
  g_return_val_if_fail (olddata != NULL, FALSE);
  TavMiniObject *old = *olddata;
  // The slot already holding newdata returns FALSE and leaves every count untouched.
  if (old == newdata)
    return FALSE;
  // Unlike take, replace gives the slot its own reference and leaves the caller's reference with
  // the caller.
  if (newdata)
    tav_mini_object_ref (newdata);
  *olddata = newdata;
  if (old)
    tav_mini_object_unref (old);
  return TRUE;
}

gboolean tav_mini_object_take (TavMiniObject **olddata, TavMiniObject *newdata)
{
  g_return_val_if_fail (olddata != NULL, FALSE);
  TavMiniObject *old = *olddata;
  // Take adopts the caller's reference to newdata without adding one. On the same pointer nothing
  // is released, so the caller still owns what it passed.
  if (old == newdata)
    return FALSE;
  *olddata = newdata;
  if (old)
    tav_mini_object_unref (old);
  return TRUE;
}

void tav_clear_mini_object (TavMiniObject **object_ptr)
{
  g_return_if_fail (object_ptr != NULL);
  if (*object_ptr) {
    // The slot is set to NULL before the unref, so code run by the free function that reads the
    // slot sees NULL.
    TavMiniObject *old = *object_ptr;
    *object_ptr = NULL;
    tav_mini_object_unref (old);
  }
}
