// Events, queries and messages: a mini-object whose fields live in a
// structure kept right behind its public record.
#pragma once

#include "priv.h"

namespace tav {

template <typename T> struct Structured {
  T pub;
  TavStructure *structure;
};

// A new T of @type that takes @structure (NULL for none yet).
template <typename T>
T *structured_new (GType type, TavMiniObjectCopyFunction copy, TavMiniObjectFreeFunction free, TavStructure *structure)
{
  auto *o = g_new0 (Structured<T>, 1);
  tav_mini_object_init (&o->pub.mini_object, 0, type, copy, free);
  o->structure = structure;
  return &o->pub;
}

// Frees the structure and the object: the end of every free function.
template <typename T> void structured_free (TavMiniObject *obj)
{
  auto *o = (Structured<T> *) obj;
  if (o->structure)
    tav_structure_free (o->structure);
  g_free (o);
}

template <typename T> TavStructure *structured_fields (const T *obj)
{
  return ((const Structured<T> *) obj)->structure;
}

// A copy of the fields for a copy of the object.
template <typename T> TavStructure *structured_fields_copy (const T *obj)
{
  TavStructure *s = structured_fields (obj);
  return s ? tav_structure_copy (s) : NULL;
}

// The fields to write into, made empty under @name when there are none.
template <typename T> TavStructure *structured_writable_fields (T *obj, const gchar *name)
{
  auto *o = (Structured<T> *) obj;
  if (!o->structure)
    o->structure = tav_structure_new_empty (name);
  return o->structure;
}

} // namespace tav
