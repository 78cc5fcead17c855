// TavStructure: a name and typed fields; equality, intersection and fixation.
#include "structure_private.h"

#include <gobject/gvaluecollector.h>

using Field = tav::StructureField;

// The type is registered once per process through g_once_init_enter, so concurrent first calls all
// get the same boxed type. Boxed copies and frees go through tav_structure_copy and
// tav_structure_free.
GType tav_structure_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id))
    g_once_init_leave (&id, g_boxed_type_register_static ("TavStructure",
        (GBoxedCopyFunc) tav_structure_copy, (GBoxedFreeFunc) tav_structure_free));
  return id;
}

// A valid name starts with an ASCII letter and then uses only letters, digits and the characters /
// - _ . : +. For example, "video/x-raw" passes, while "1video" and "a b" fail.
bool tav::structure_name_is_valid (const gchar *name)
{
  if (name == NULL || !g_ascii_isalpha (*name))
    return false;
  for (const gchar *p = name; *p; p++)
    if (!(g_ascii_isalnum (*p) || strchr ("/-_.:+", *p)))
      return false;
  return true;
}

// GLib keeps every quark for the life of the process and, each time its
// table grows, leaves the old table behind unfreed, by design. Names read
// from text make new quarks, so under LeakSanitizer that growth would be
// reported as a leak of whatever input crossed a step; it is not ours.
GQuark tav::intern (const gchar *name)
{
#if TAV_LEAK_CHECKED
  __lsan::ScopedDisabler not_a_leak;
#endif
  return g_quark_from_string (name);
}

TavStructure *tav_structure_new_empty (const gchar *name)
{
  // An invalid name fails this precondition, and the function returns NULL.
  g_return_val_if_fail (tav::structure_name_is_valid (name), NULL);
  auto *s = new TavStructure ();
  s->name = tav::intern (name);
  return s;
}

TavStructure *tav_structure_new (const gchar *name, const gchar *firstfield, ...)
{
  va_list args;
  va_start (args, firstfield);
  TavStructure *s = tav_structure_new_valist (name, firstfield, args);
  va_end (args);
  return s;
}

TavStructure *tav_structure_new_valist (const gchar *name, const gchar *firstfield, va_list varargs)
{
  // The arguments after firstfield follow the layout of tav_structure_set_valist and end with a
  // NULL field name.
  TavStructure *s = tav_structure_new_empty (name);
  if (s && firstfield)
    tav_structure_set_valist (s, firstfield, varargs);
  return s;
}

TavStructure *tav_structure_copy (const TavStructure *structure)
{
  g_return_val_if_fail (structure != NULL, NULL);
  auto *s = new TavStructure ();
  s->name = structure->name;
  s->fields.reserve (structure->fields.size ());
  // Field order and quark names carry over unchanged. Each value is deep-copied with g_value_copy,
  // so the copy owns its values independently of the original.
  for (const Field &f : structure->fields) {
    Field nf { f.name, G_VALUE_INIT };
    g_value_init (&nf.value, G_VALUE_TYPE (&f.value));
    g_value_copy (&f.value, &nf.value);
    s->fields.push_back (nf);
  }
  return s;
}

void tav_structure_free (TavStructure *structure)
{
  g_return_if_fail (structure != NULL);
  // Every field value is unset before the structure itself is deleted.
  for (Field &f : structure->fields)
    g_value_unset (&f.value);
  delete structure;
}

const gchar *tav_structure_get_name (const TavStructure *structure)
{
  g_return_val_if_fail (structure != NULL, NULL);
  return g_quark_to_string (structure->name);
}
GQuark tav_structure_get_name_id (const TavStructure *structure) { return structure->name; }
gboolean tav_structure_has_name (const TavStructure *structure, const gchar *name)
{
  g_return_val_if_fail (structure != NULL && name != NULL, FALSE);
  // The comparison is on the text, so a name that was never interned still gives a plain FALSE.
  return strcmp (g_quark_to_string (structure->name), name) == 0;
}
void tav_structure_set_name (TavStructure *structure, const gchar *name)
{
  g_return_if_fail (structure != NULL && tav::structure_name_is_valid (name));
  structure->name = tav::intern (name);
}

// This is a linear search by quark. Field names stay unique because tav_structure_take_value
// replaces an existing field instead of adding a second one.
static Field *find (const TavStructure *s, GQuark q)
{
  for (const Field &f : s->fields)
    if (f.name == q)
      return const_cast<Field *> (&f);
  return NULL;
}

static Field *find (const TavStructure *s, const gchar *name)
{
  // g_quark_try_string returns 0 for a string that was never interned, and no field carries quark
  // 0. Lookups of unknown names therefore fail without creating new quarks.
  GQuark q = g_quark_try_string (name);
  return q ? find (s, q) : NULL;
}

void tav_structure_take_value (TavStructure *structure, const gchar *fieldname, GValue *value)
{
  g_return_if_fail (structure != NULL && fieldname != NULL && G_IS_VALUE (value));
  GQuark q = tav::intern (fieldname);
  if (Field *f = find (structure, q)) {
    g_value_unset (&f->value);
    // The field keeps its position in the list; only its value is swapped.
    f->value = *value;
  } else {
    // New fields are appended, so field order is the order in which each field was first set.
    structure->fields.push_back ({ q, *value });
  }
  // The contents now belong to the structure. Zeroing leaves the caller's GValue as if fresh from
  // G_VALUE_INIT, holding nothing to free.
  memset (value, 0, sizeof (GValue));
}

void tav_structure_set_value (TavStructure *structure, const gchar *fieldname, const GValue *value)
{
  g_return_if_fail (structure != NULL && fieldname != NULL && G_IS_VALUE (value));
  // The value is copied, so the caller keeps ownership of its own GValue.
  GValue copy = G_VALUE_INIT;
  g_value_init (&copy, G_VALUE_TYPE (value));
  g_value_copy (value, &copy);
  tav_structure_take_value (structure, fieldname, &copy);
}

void tav_structure_set_valist (TavStructure *structure, const gchar *fieldname, va_list varargs)
{
  g_return_if_fail (structure != NULL);
  // Arguments come as a name, a GType and then the value, repeated until a NULL name. Fractions
  // and int or double ranges take two values each. For example: "width", G_TYPE_INT, 640,
  // "framerate", TAV_TYPE_FRACTION, 30, 1, NULL.
  while (fieldname) {
    GType type = va_arg (varargs, GType);
    GValue value = G_VALUE_INIT;
    gchar *err = NULL;
    if (type == TAV_TYPE_FRACTION) {
      g_value_init (&value, TAV_TYPE_FRACTION);
      gint n = va_arg (varargs, gint);
      gint d = va_arg (varargs, gint);
      tav_value_set_fraction (&value, n, d);
    } else if (type == TAV_TYPE_INT_RANGE) {
      g_value_init (&value, TAV_TYPE_INT_RANGE);
      gint a = va_arg (varargs, gint);
      gint b = va_arg (varargs, gint);
      tav_value_set_int_range (&value, a, b);
    } else if (type == TAV_TYPE_DOUBLE_RANGE) {
      g_value_init (&value, TAV_TYPE_DOUBLE_RANGE);
      gdouble a = va_arg (varargs, gdouble);
      gdouble b = va_arg (varargs, gdouble);
      tav_value_set_double_range (&value, a, b);
    } else {
      // Every other type is read through GLib's value collection for that type.
      G_VALUE_COLLECT_INIT (&value, type, varargs, 0, &err);
    }
    // On a collection error the walk stops, and fields set earlier in the same call stay set.
    if (err) {
      g_critical ("%s", err);
      g_free (err);
      return;
    }
    tav_structure_take_value (structure, fieldname, &value);
    fieldname = va_arg (varargs, const gchar *);
  }
}

void tav_structure_set (TavStructure *structure, const gchar *fieldname, ...)
{
  va_list args;
  va_start (args, fieldname);
  tav_structure_set_valist (structure, fieldname, args);
  va_end (args);
}

const GValue *tav_structure_get_value (const TavStructure *structure, const gchar *fieldname)
{
  g_return_val_if_fail (structure != NULL && fieldname != NULL, NULL);
  Field *f = find (structure, fieldname);
  return f ? &f->value : NULL;
}

const GValue *tav_structure_id_get_value (const TavStructure *structure, GQuark field)
{
  g_return_val_if_fail (structure != NULL, NULL);
  Field *f = find (structure, field);
  return f ? &f->value : NULL;
}

void tav_structure_remove_field (TavStructure *structure, const gchar *fieldname)
{
  g_return_if_fail (structure != NULL && fieldname != NULL);
  GQuark q = g_quark_try_string (fieldname);
  // Only the first match is removed, which is enough as long as names stay unique.
  for (auto it = structure->fields.begin (); it != structure->fields.end (); ++it)
    if (it->name == q) {
      g_value_unset (&it->value);
      structure->fields.erase (it);
      return;
    }
}

void tav_structure_remove_all_fields (TavStructure *structure)
{
  for (Field &f : structure->fields)
    g_value_unset (&f.value);
  structure->fields.clear ();
}

gint tav_structure_n_fields (const TavStructure *structure) { return (gint) structure->fields.size (); }

const gchar *tav_structure_nth_field_name (const TavStructure *structure, guint index)
{
  // Field indexes follow insertion order.
  g_return_val_if_fail (index < structure->fields.size (), NULL);
  return g_quark_to_string (structure->fields[index].name);
}

gboolean tav_structure_has_field (const TavStructure *structure, const gchar *fieldname)
{
  return find (structure, fieldname) != NULL;
}

gboolean tav_structure_has_field_typed (const TavStructure *structure, const gchar *fieldname, GType type)
{
  Field *f = find (structure, fieldname);
  return f && G_VALUE_TYPE (&f->value) == type;
}

GType tav_structure_get_field_type (const TavStructure *structure, const gchar *fieldname)
{
  Field *f = find (structure, fieldname);
  return f ? G_VALUE_TYPE (&f->value) : G_TYPE_INVALID;
}

gboolean tav_structure_foreach (const TavStructure *structure, TavStructureForeachFunc func, gpointer user_data)
{
  // The walk stops at the first callback that returns FALSE, and the function then returns FALSE;
  // TRUE means every field was visited.
  for (const Field &f : structure->fields)
    if (!func (f.name, &f.value, user_data))
      return FALSE;
  return TRUE;
}

const gchar *tav_structure_get_string (const TavStructure *structure, const gchar *fieldname)
{
  g_return_val_if_fail (structure != NULL && fieldname != NULL, NULL);
  Field *f = find (structure, fieldname);
  // The result is NULL both when the field is missing and when it does not hold a string.
  if (f == NULL || !G_VALUE_HOLDS_STRING (&f->value))
    return NULL;
  return g_value_get_string (&f->value);
}

// Each getter requires the exact GType, with no conversion, and value may be NULL to test only for
// the field. For example, a field holding G_TYPE_INT 5 makes tav_structure_get_uint return FALSE.
#define GETTER(fn, ctype, gtype, getter)                                                    \
  gboolean fn (const TavStructure *structure, const gchar *fieldname, ctype *value)          \
  {                                                                                         \
    g_return_val_if_fail (structure != NULL && fieldname != NULL, FALSE);                   \
    Field *f = find (structure, fieldname);                                                 \
    if (f == NULL || G_VALUE_TYPE (&f->value) != gtype)                                      \
      return FALSE;                                                                         \
    if (value)                                                                              \
      *value = getter (&f->value);                                                          \
    return TRUE;                                                                            \
  }
// Clock times are stored and read as G_TYPE_UINT64.
GETTER (tav_structure_get_boolean, gboolean, G_TYPE_BOOLEAN, g_value_get_boolean)
GETTER (tav_structure_get_int, gint, G_TYPE_INT, g_value_get_int)
GETTER (tav_structure_get_uint, guint, G_TYPE_UINT, g_value_get_uint)
GETTER (tav_structure_get_int64, gint64, G_TYPE_INT64, g_value_get_int64)
GETTER (tav_structure_get_uint64, guint64, G_TYPE_UINT64, g_value_get_uint64)
GETTER (tav_structure_get_double, gdouble, G_TYPE_DOUBLE, g_value_get_double)
GETTER (tav_structure_get_clock_time, TavClockTime, G_TYPE_UINT64, g_value_get_uint64)

gboolean tav_structure_get_fraction (const TavStructure *structure, const gchar *fieldname, gint *numerator, gint *denominator)
{
  Field *f = find (structure, fieldname);
  if (f == NULL || !TAV_VALUE_HOLDS_FRACTION (&f->value))
    return FALSE;
  if (numerator)
    *numerator = tav_value_get_fraction_numerator (&f->value);
  if (denominator)
    *denominator = tav_value_get_fraction_denominator (&f->value);
  return TRUE;
}

gboolean tav_structure_get_enum (const TavStructure *structure, const gchar *fieldname, GType enumtype, gint *value)
{
  Field *f = find (structure, fieldname);
  if (f == NULL)
    return FALSE;
  // A field whose type is exactly enumtype is read directly.
  if (G_VALUE_TYPE (&f->value) == enumtype) {
    if (value)
      *value = g_value_get_enum (&f->value);
    return TRUE;
  }
  // Enums read from text without a type come in as strings or ints.
  if (G_VALUE_HOLDS_STRING (&f->value) && G_TYPE_IS_ENUM (enumtype)) {
    GValue v = G_VALUE_INIT;
    g_value_init (&v, enumtype);
    // The string is parsed as a value of enumtype. The parse result is returned, and *value is
    // written only when parsing succeeds.
    gboolean ok = tav_value_deserialize (&v, g_value_get_string (&f->value));
    if (ok && value)
      *value = g_value_get_enum (&v);
    g_value_unset (&v);
    return ok;
  }
  // Any int field is accepted, and its number is returned as the enum value.
  if (G_VALUE_HOLDS_INT (&f->value)) {
    if (value)
      *value = g_value_get_int (&f->value);
    return TRUE;
  }
  return FALSE;
}

gpointer tav_structure_dup_object (const TavStructure *structure, const gchar *fieldname)
{
  Field *f = find (structure, fieldname);
  if (f == NULL || !G_VALUE_HOLDS_OBJECT (&f->value))
    return NULL;
  // The caller receives a new reference and must unref it.
  return g_value_dup_object (&f->value);
}

/* ---- set operations ---- */

gboolean tav_structure_is_equal (const TavStructure *s1, const TavStructure *s2)
{
  g_return_val_if_fail (s1 && s2, FALSE);
  if (s1 == s2) return TRUE;
  // Field order is ignored. Because names are unique, equal field counts plus finding each s1
  // field in s2 with an equal value means both structures hold the same fields.
  if (s1->name != s2->name || s1->fields.size () != s2->fields.size ())
    return FALSE;
  for (const Field &f : s1->fields) {
    Field *o = find (s2, f.name);
    if (!o || tav_value_compare (&f.value, &o->value) != TAV_VALUE_EQUAL)
      return FALSE;
  }
  return TRUE;
}

gboolean tav_structure_can_intersect (const TavStructure *s1, const TavStructure *s2)
{
  if (s1->name != s2->name)
    return FALSE;
  for (const Field &f : s1->fields) {
    Field *o = find (s2, f.name);
    // A field that appears in only one of the two structures never blocks intersection.
    if (o && !tav_value_can_intersect (&f.value, &o->value))
      return FALSE;
  }
  return TRUE;
}

TavStructure *tav_structure_intersect (const TavStructure *s1, const TavStructure *s2)
{
  if (s1->name != s2->name)
    return NULL;
  // The result starts as a copy of s1. Each shared field is replaced by the intersection of both
  // values, and the whole result is freed, returning NULL, as soon as one shared field has no
  // intersection.
  TavStructure *result = tav_structure_copy (s1);
  for (Field &f : result->fields) {
    Field *o = find (s2, f.name);
    if (!o) continue;
    GValue v = G_VALUE_INIT;
    if (!tav_value_intersect (&v, &f.value, &o->value)) {
      tav_structure_free (result);
      return NULL;
    }
    g_value_unset (&f.value);
    f.value = v;
  }
  // Fields that only s2 has are then copied in. For example, s1 {width} and s2 {width, height}
  // give width as the intersection of both values, plus s2's height.
  for (const Field &f : s2->fields)
    if (!find (result, f.name))
      tav_structure_set_value (result, g_quark_to_string (f.name), &f.value);
  return result;
}

gboolean tav_structure_is_subset (const TavStructure *subset, const TavStructure *superset)
{
  if (subset->name != superset->name)
    return FALSE;
  for (const Field &f : superset->fields) {
    Field *o = find (subset, f.name);
    // Every field of superset must be present in subset and contained in the superset's value.
    // Extra fields in subset are allowed, so a structure with an added height field can still be a
    // subset of one without it.
    if (!o || !tav_value_is_subset (&o->value, &f.value))
      return FALSE;
  }
  return TRUE;
}

gboolean tav_structure_fixate_field (TavStructure *structure, const gchar *fieldname)
{
  Field *f = find (structure, fieldname);
  if (!f) return FALSE;
  // A value that is already fixed counts as success and is left unchanged.
  if (tav_value_is_fixed (&f->value)) return TRUE;
  GValue v = G_VALUE_INIT;
  if (!tav_value_fixate (&v, &f->value)) return FALSE;
  g_value_unset (&f->value);
  f->value = v;
  return TRUE;
}

gboolean tav_structure_fixate_field_nearest_int (TavStructure *structure, const gchar *fieldname, gint target)
{
  Field *f = find (structure, fieldname);
  if (!f) return FALSE;
  const GValue *v = &f->value;
  gint best;
  if (G_VALUE_HOLDS_INT (v)) {
    // A plain int is never changed; the call succeeds only if the int already equals target.
    return g_value_get_int (v) == target;
  } else if (TAV_VALUE_HOLDS_INT_RANGE (v)) {
    // For example, target 700 in the range [320, 640] clamps to 640.
    best = CLAMP (target, tav_value_get_int_range_min (v), tav_value_get_int_range_max (v));
  } else if (TAV_VALUE_HOLDS_LIST (v)) {
    bool found = false;
    best = 0;
    for (guint i = 0; i < tav_value_list_get_size (v); i++) {
      const GValue *item = tav_value_list_get_value (v, i);
      gint cand;
      if (G_VALUE_HOLDS_INT (item)) cand = g_value_get_int (item);
      else if (TAV_VALUE_HOLDS_INT_RANGE (item)) cand = CLAMP (target, tav_value_get_int_range_min (item), tav_value_get_int_range_max (item));
      else continue;
      // Each int, or each range clamped to the target, is a candidate, and the closest one wins,
      // with ties keeping the earlier item. For example, target 700 over {320, [480, 600], 1024}
      // gives distances 380, 100 and 324, so the result is 600.
      if (!found || ABS (cand - target) < ABS (best - target)) { best = cand; found = true; }
    }
    // A list with no int or int-range item fails and leaves the field as it was.
    if (!found) return FALSE;
  } else {
    return FALSE;
  }
  // The field is replaced by a plain int and keeps its position.
  tav_structure_set (structure, fieldname, G_TYPE_INT, best, NULL);
  return TRUE;
}

gboolean tav_structure_fixate_field_nearest_fraction (TavStructure *structure, const gchar *fieldname, gint tn, gint td)
{
  Field *f = find (structure, fieldname);
  if (!f) return FALSE;
  const GValue *v = &f->value;
  GValue target = G_VALUE_INIT;
  g_value_init (&target, TAV_TYPE_FRACTION);
  tav_value_set_fraction (&target, tn, td);
  gboolean ok = FALSE;
  if (TAV_VALUE_HOLDS_FRACTION (v)) {
    // A single fraction succeeds as it stands, whatever the target is.
    ok = TRUE;
  } else if (TAV_VALUE_HOLDS_FRACTION_RANGE (v)) {
    const GValue *lo = tav_value_get_fraction_range_min (v), *hi = tav_value_get_fraction_range_max (v);
    const GValue *pick = &target;
    // For example, target 30/1 against the range 1/1 to 25/1 compares greater than the maximum, so
    // 25/1 is picked; a target inside the range is used as it is.
    if (tav_value_compare (&target, lo) == TAV_VALUE_LESS_THAN) pick = lo;
    else if (tav_value_compare (&target, hi) == TAV_VALUE_GREATER_THAN) pick = hi;
    // pick may point into the field's own range value, which tav_structure_take_value unsets, so
    // it must be copied first.
    GValue copy = G_VALUE_INIT;
    g_value_init (&copy, TAV_TYPE_FRACTION);
    g_value_copy (pick, &copy);
    tav_structure_take_value (structure, fieldname, &copy);
    ok = TRUE;
  } else if (TAV_VALUE_HOLDS_LIST (v)) {
    // List items are compared by how far their decimal value lies from tn/td. Non-fraction items
    // are skipped, and ties keep the earlier item. For example, target 30/1 over {24/1, 25/1,
    // 60/1} gives distances 6, 5 and 30, so the result is 25/1.
    double t = (double) tn / td, bestd = G_MAXDOUBLE;
    const GValue *best = NULL;
    for (guint i = 0; i < tav_value_list_get_size (v); i++) {
      const GValue *item = tav_value_list_get_value (v, i);
      if (!TAV_VALUE_HOLDS_FRACTION (item)) continue;
      double d = ABS ((double) tav_value_get_fraction_numerator (item) / tav_value_get_fraction_denominator (item) - t);
      if (d < bestd) { bestd = d; best = item; }
    }
    if (best) {
      GValue copy = G_VALUE_INIT;
      g_value_init (&copy, TAV_TYPE_FRACTION);
      g_value_copy (best, &copy);
      tav_structure_take_value (structure, fieldname, &copy);
      ok = TRUE;
    }
  }
  // The target was needed only for comparisons and is released on every path.
  g_value_unset (&target);
  return ok;
}

void tav_structure_fixate (TavStructure *structure)
{
  for (Field &f : structure->fields) {
    // Each field that is not yet fixed is fixated in place. A field that cannot be fixated keeps
    // its old value, and no failure is reported.
    if (tav_value_is_fixed (&f.value)) continue;
    GValue v = G_VALUE_INIT;
    if (tav_value_fixate (&v, &f.value)) {
      g_value_unset (&f.value);
      f.value = v;
    }
  }
}
