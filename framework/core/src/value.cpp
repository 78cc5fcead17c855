// Range, list, array and fraction value types; their text form; compare,
// intersect, subset and fixate.
#include "priv.h"

#include <cmath>

namespace {

// These are the payloads of the range and fraction boxed types. Range ends are inclusive, since
// the intersection and membership code treat both min and max as members.
struct IntRange { gint min, max; };
struct Int64Range { gint64 min, max; };
struct DoubleRange { gdouble min, max; };
struct Fraction { gint num, den; };
// Its ends are whole TAV_TYPE_FRACTION GValues, so it needs the deep copy and free below instead
// of a byte copy.
struct FractionRange { GValue min, max; };
// Lists and arrays share one representation.
struct ValueList { GArray *values; };

// Byte copy for the plain range and fraction structs, which hold no pointers.
template <typename T> gpointer pod_copy (gpointer p) { return g_memdup2 (p, sizeof (T)); }

// Each end is initialised in the new struct before copying, since g_value_copy needs an
// initialised destination of the same type.
gpointer fraction_range_copy (gpointer p)
{
  auto *src = (FractionRange *) p;
  auto *dst = g_new0 (FractionRange, 1);
  g_value_init (&dst->min, TAV_TYPE_FRACTION);
  g_value_init (&dst->max, TAV_TYPE_FRACTION);
  g_value_copy (&src->min, &dst->min);
  g_value_copy (&src->max, &dst->max);
  return dst;
}

void fraction_range_free (gpointer p)
{
  auto *r = (FractionRange *) p;
  g_value_unset (&r->min);
  g_value_unset (&r->max);
  g_free (r);
}

ValueList *list_new ()
{
  auto *l = g_new0 (ValueList, 1);
  // Elements are plain GValues, zeroed when the array grows. The clear function unsets each one
  // when it is removed or the array is freed, so the list owns its items.
  l->values = g_array_new (FALSE, TRUE, sizeof (GValue));
  g_array_set_clear_func (l->values, (GDestroyNotify) g_value_unset);
  return l;
}

// Deep copy: every item gets its own initialised GValue copied from the source, so the two lists
// share nothing.
gpointer list_copy (gpointer p)
{
  auto *src = (ValueList *) p;
  ValueList *dst = list_new ();
  for (guint i = 0; i < src->values->len; i++) {
    GValue v = G_VALUE_INIT;
    const GValue *s = &g_array_index (src->values, GValue, i);
    g_value_init (&v, G_VALUE_TYPE (s));
    g_value_copy (s, &v);
    g_array_append_val (dst->values, v);
  }
  return dst;
}

void list_free (gpointer p)
{
  auto *l = (ValueList *) p;
  // Dropping the array reference unsets every item through the clear function before the wrapper
  // is freed.
  g_array_unref (l->values);
  g_free (l);
}

// Each expansion defines a getter that registers its boxed type on the first call.
// g_once_init_enter makes the registration happen once, even with concurrent callers.
#define BOXED_TYPE(func, name, copy, free)                                      \
  GType func_impl_##func ()                                                     \
  {                                                                             \
    static gsize id = 0;                                                        \
    if (g_once_init_enter (&id))                                                \
      g_once_init_leave (&id, g_boxed_type_register_static (name, copy, free)); \
    return id;                                                                  \
  }

// Lists and arrays are registered as two distinct types over the same storage and copy functions,
// so only the GType tells a list from an array.
BOXED_TYPE (int_range, "TavIntRange", pod_copy<IntRange>, g_free)
BOXED_TYPE (int64_range, "TavInt64Range", pod_copy<Int64Range>, g_free)
BOXED_TYPE (double_range, "TavDoubleRange", pod_copy<DoubleRange>, g_free)
BOXED_TYPE (fraction, "TavFraction", pod_copy<Fraction>, g_free)
BOXED_TYPE (fraction_range, "TavFractionRange", fraction_range_copy, fraction_range_free)
BOXED_TYPE (list, "TavValueList", list_copy, list_free)
BOXED_TYPE (array, "TavValueArray", list_copy, list_free)

template <typename T> T *boxed (const GValue *v) { return (T *) g_value_get_boxed (v); }

// A list or array value starts with no storage. The first add creates it and hands it to @value,
// and later adds change that same storage in place.
ValueList *writable_list (GValue *value)
{
  auto *l = (ValueList *) g_value_get_boxed (value);
  if (l == NULL) {
    l = list_new ();
    g_value_take_boxed (value, l);
  }
  return l;
}

} // namespace

GType tav_int_range_get_type (void) { return func_impl_int_range (); }
GType tav_int64_range_get_type (void) { return func_impl_int64_range (); }
GType tav_double_range_get_type (void) { return func_impl_double_range (); }
GType tav_fraction_get_type (void) { return func_impl_fraction (); }
GType tav_fraction_range_get_type (void) { return func_impl_fraction_range (); }
GType tav_value_list_get_type (void) { return func_impl_list (); }
GType tav_value_array_get_type (void) { return func_impl_array (); }

void tav_value_set_int_range (GValue *value, gint start, gint end)
{
  g_return_if_fail (TAV_VALUE_HOLDS_INT_RANGE (value));
  IntRange r { start, end };
  // g_value_set_boxed copies the stack struct through the boxed copy function, so the temporary
  // can go out of scope.
  g_value_set_boxed (value, &r);
}
// An unset range reads as 0 for both ends.
gint tav_value_get_int_range_min (const GValue *value) { auto *r = boxed<IntRange> (value); return r ? r->min : 0; }
gint tav_value_get_int_range_max (const GValue *value) { auto *r = boxed<IntRange> (value); return r ? r->max : 0; }

void tav_value_set_int64_range (GValue *value, gint64 start, gint64 end)
{
  g_return_if_fail (TAV_VALUE_HOLDS_INT64_RANGE (value));
  Int64Range r { start, end };
  g_value_set_boxed (value, &r);
}
gint64 tav_value_get_int64_range_min (const GValue *value) { auto *r = boxed<Int64Range> (value); return r ? r->min : 0; }
gint64 tav_value_get_int64_range_max (const GValue *value) { auto *r = boxed<Int64Range> (value); return r ? r->max : 0; }

void tav_value_set_double_range (GValue *value, gdouble start, gdouble end)
{
  g_return_if_fail (TAV_VALUE_HOLDS_DOUBLE_RANGE (value));
  DoubleRange r { start, end };
  g_value_set_boxed (value, &r);
}
gdouble tav_value_get_double_range_min (const GValue *value) { auto *r = boxed<DoubleRange> (value); return r ? r->min : 0; }
gdouble tav_value_get_double_range_max (const GValue *value) { auto *r = boxed<DoubleRange> (value); return r ? r->max : 0; }

void tav_value_set_fraction (GValue *value, gint numerator, gint denominator)
{
  g_return_if_fail (TAV_VALUE_HOLDS_FRACTION (value));
  g_return_if_fail (denominator != 0);
  // The sign moves to the numerator, then the pair is reduced. (4, -6) becomes (-4, 6), and gcd 2
  // gives -2/3; (0, 5) has gcd 5 and gives 0/1.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  gint gcd = tav_util_greatest_common_divisor (numerator, denominator);
  if (gcd > 1) {
    numerator /= gcd;
    denominator /= gcd;
  }
  Fraction f { numerator, denominator };
  g_value_set_boxed (value, &f);
}
gint tav_value_get_fraction_numerator (const GValue *value) { auto *f = boxed<Fraction> (value); return f ? f->num : 0; }
// An unset fraction reads as 0/1, which keeps the denominator non-zero.
gint tav_value_get_fraction_denominator (const GValue *value) { auto *f = boxed<Fraction> (value); return f ? f->den : 1; }

void tav_value_set_fraction_range_full (GValue *value, gint ns, gint ds, gint ne, gint de)
{
  g_return_if_fail (TAV_VALUE_HOLDS_FRACTION_RANGE (value));
  // Both ends go through tav_value_set_fraction, so they are stored reduced with positive
  // denominators. The boxed copy deep-copies them, which is why the temporaries are unset
  // afterwards.
  FractionRange r {};
  g_value_init (&r.min, TAV_TYPE_FRACTION);
  g_value_init (&r.max, TAV_TYPE_FRACTION);
  tav_value_set_fraction (&r.min, ns, ds);
  tav_value_set_fraction (&r.max, ne, de);
  g_value_set_boxed (value, &r);
  g_value_unset (&r.min);
  g_value_unset (&r.max);
}
const GValue *tav_value_get_fraction_range_min (const GValue *value) { auto *r = boxed<FractionRange> (value); return r ? &r->min : NULL; }
const GValue *tav_value_get_fraction_range_max (const GValue *value) { auto *r = boxed<FractionRange> (value); return r ? &r->max : NULL; }

// The item is copied, so the caller keeps ownership of @v. Prepending shifts every existing item
// up by one.
static void list_add (GValue *value, const GValue *v, bool prepend)
{
  ValueList *l = writable_list (value);
  GValue copy = G_VALUE_INIT;
  g_value_init (&copy, G_VALUE_TYPE (v));
  g_value_copy (v, &copy);
  if (prepend)
    g_array_prepend_val (l->values, copy);
  else
    g_array_append_val (l->values, copy);
}

void tav_value_list_append_value (GValue *value, const GValue *append_value)
{
  g_return_if_fail (TAV_VALUE_HOLDS_LIST (value));
  list_add (value, append_value, false);
}
void tav_value_list_prepend_value (GValue *value, const GValue *prepend_value)
{
  g_return_if_fail (TAV_VALUE_HOLDS_LIST (value));
  list_add (value, prepend_value, true);
}
guint tav_value_list_get_size (const GValue *value) { auto *l = boxed<ValueList> (value); return l ? l->values->len : 0; }
const GValue *tav_value_list_get_value (const GValue *value, guint index)
{
  auto *l = boxed<ValueList> (value);
  g_return_val_if_fail (l != NULL && index < l->values->len, NULL);
  // The pointer aims into the list's storage, so a later append that grows the array can move it.
  return &g_array_index (l->values, GValue, index);
}
void tav_value_array_append_value (GValue *value, const GValue *append_value)
{
  g_return_if_fail (TAV_VALUE_HOLDS_ARRAY (value));
  list_add (value, append_value, false);
}
// Arrays reuse the list accessors because both types share ValueList.
guint tav_value_array_get_size (const GValue *value) { return tav_value_list_get_size (value); }
const GValue *tav_value_array_get_value (const GValue *value, guint index) { return tav_value_list_get_value (value, index); }

/* ---- comparison ---- */

static bool is_list (const GValue *v) { return TAV_VALUE_HOLDS_LIST (v); }

static int cmp_num (double a, double b) { return a < b ? TAV_VALUE_LESS_THAN : a > b ? TAV_VALUE_GREATER_THAN : TAV_VALUE_EQUAL; }

// Cross-multiplying in 64 bits avoids gint overflow and relies on positive denominators, which
// tav_value_set_fraction keeps. For example, 1/2 against 2/3 compares 3 with 4 and gives
// less-than.
static int fraction_cmp (gint n1, gint d1, gint n2, gint d2)
{
  gint64 a = (gint64) n1 * d2, b = (gint64) n2 * d1;
  return a < b ? TAV_VALUE_LESS_THAN : a > b ? TAV_VALUE_GREATER_THAN : TAV_VALUE_EQUAL;
}

static bool numeric (GType t, double *out, const GValue *v)
{
  // Switching on the fundamental type lets enum and flags subtypes, among others, be read as
  // numbers.
  switch (G_TYPE_FUNDAMENTAL (t)) {
    case G_TYPE_INT: *out = g_value_get_int (v); return true;
    case G_TYPE_UINT: *out = g_value_get_uint (v); return true;
    case G_TYPE_INT64: *out = (double) g_value_get_int64 (v); return true;
    case G_TYPE_UINT64: *out = (double) g_value_get_uint64 (v); return true;
    case G_TYPE_LONG: *out = g_value_get_long (v); return true;
    case G_TYPE_ULONG: *out = g_value_get_ulong (v); return true;
    case G_TYPE_DOUBLE: *out = g_value_get_double (v); return true;
    case G_TYPE_FLOAT: *out = g_value_get_float (v); return true;
    case G_TYPE_CHAR: *out = g_value_get_schar (v); return true;
    case G_TYPE_UCHAR: *out = g_value_get_uchar (v); return true;
    case G_TYPE_ENUM: *out = g_value_get_enum (v); return true;
    case G_TYPE_FLAGS: *out = g_value_get_flags (v); return true;
    case G_TYPE_BOOLEAN: *out = g_value_get_boolean (v); return true;
    default: return false;
  }
}

// Order exists only between values of one GType. Numbers and strings order fully, while ranges,
// lists, arrays, caps and structures are only equal or unordered. Remaining boxed, object and
// pointer values are equal only when they hold the same pointer.
TavValueCompareResult tav_value_compare (const GValue *value1, const GValue *value2)
{
  g_return_val_if_fail (value1 && value2, TAV_VALUE_UNORDERED);
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  // No widening happens across types: an int 1 and an int64 1 are unordered.
  if (t1 != t2)
    return TAV_VALUE_UNORDERED;
  double a, b;
  if (numeric (t1, &a, value1) && numeric (t2, &b, value2)) {
    // 64-bit integers do not fit a double exactly.
    if (t1 == G_TYPE_INT64) {
      gint64 x = g_value_get_int64 (value1), y = g_value_get_int64 (value2);
      return x < y ? TAV_VALUE_LESS_THAN : x > y ? TAV_VALUE_GREATER_THAN : TAV_VALUE_EQUAL;
    }
    if (t1 == G_TYPE_UINT64) {
      guint64 x = g_value_get_uint64 (value1), y = g_value_get_uint64 (value2);
      return x < y ? TAV_VALUE_LESS_THAN : x > y ? TAV_VALUE_GREATER_THAN : TAV_VALUE_EQUAL;
    }
    return (TavValueCompareResult) cmp_num (a, b);
  }
  if (t1 == G_TYPE_STRING) {
    const gchar *s1 = g_value_get_string (value1), *s2 = g_value_get_string (value2);
    // A NULL string equals only another NULL and is unordered against any text.
    if (s1 == NULL || s2 == NULL)
      return s1 == s2 ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
    int c = strcmp (s1, s2);
    return c < 0 ? TAV_VALUE_LESS_THAN : c > 0 ? TAV_VALUE_GREATER_THAN : TAV_VALUE_EQUAL;
  }
  if (TAV_VALUE_HOLDS_FLAG_SET (value1))
    return tav::flagset_compare (value1, value2);
  if (t1 == TAV_TYPE_FRACTION)
    return (TavValueCompareResult) fraction_cmp (tav_value_get_fraction_numerator (value1), tav_value_get_fraction_denominator (value1),
        tav_value_get_fraction_numerator (value2), tav_value_get_fraction_denominator (value2));
  // Ranges are equal only when both ends match, and unordered otherwise, even when one contains
  // the other.
  if (t1 == TAV_TYPE_INT_RANGE)
    return tav_value_get_int_range_min (value1) == tav_value_get_int_range_min (value2) &&
        tav_value_get_int_range_max (value1) == tav_value_get_int_range_max (value2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  if (t1 == TAV_TYPE_INT64_RANGE)
    return tav_value_get_int64_range_min (value1) == tav_value_get_int64_range_min (value2) &&
        tav_value_get_int64_range_max (value1) == tav_value_get_int64_range_max (value2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  if (t1 == TAV_TYPE_DOUBLE_RANGE)
    return tav_value_get_double_range_min (value1) == tav_value_get_double_range_min (value2) &&
        tav_value_get_double_range_max (value1) == tav_value_get_double_range_max (value2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  if (t1 == TAV_TYPE_FRACTION_RANGE)
    return tav_value_compare (tav_value_get_fraction_range_min (value1), tav_value_get_fraction_range_min (value2)) == TAV_VALUE_EQUAL &&
        tav_value_compare (tav_value_get_fraction_range_max (value1), tav_value_get_fraction_range_max (value2)) == TAV_VALUE_EQUAL
        ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  // Lists and arrays match item by item in order, so { 1, 2 } and { 2, 1 } are unordered, as are
  // lists of different lengths.
  if (t1 == TAV_TYPE_LIST || t1 == TAV_TYPE_ARRAY) {
    guint n = tav_value_list_get_size (value1);
    if (n != tav_value_list_get_size (value2))
      return TAV_VALUE_UNORDERED;
    for (guint i = 0; i < n; i++)
      if (tav_value_compare (tav_value_list_get_value (value1, i), tav_value_list_get_value (value2, i)) != TAV_VALUE_EQUAL)
        return TAV_VALUE_UNORDERED;
    return TAV_VALUE_EQUAL;
  }
  // Caps and structures compare by content through their own equality, with NULL equal only to
  // NULL.
  if (t1 == TAV_TYPE_CAPS) {
    auto *c1 = (TavCaps *) g_value_get_boxed (value1), *c2 = (TavCaps *) g_value_get_boxed (value2);
    if (c1 == NULL || c2 == NULL)
      return c1 == c2 ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
    return tav_caps_is_equal (c1, c2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  }
  if (t1 == TAV_TYPE_STRUCTURE) {
    auto *s1 = (TavStructure *) g_value_get_boxed (value1), *s2 = (TavStructure *) g_value_get_boxed (value2);
    if (s1 == NULL || s2 == NULL)
      return s1 == s2 ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
    return tav_structure_is_equal (s1, s2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  }
  // Other pointer-carrying types compare by identity of the stored pointer, not by content.
  if (G_TYPE_IS_BOXED (t1) || G_TYPE_IS_OBJECT (t1) || G_TYPE_FUNDAMENTAL (t1) == G_TYPE_POINTER)
    return value1->data[0].v_pointer == value2->data[0].v_pointer ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
  return TAV_VALUE_UNORDERED;
}

// Ranges are never fixed, and a list is fixed only when it holds exactly one fixed item. An array
// is fixed when each item is, so an empty array counts as fixed. Every other type is fixed.
gboolean tav_value_is_fixed (const GValue *value)
{
  GType t = G_VALUE_TYPE (value);
  if (t == TAV_TYPE_INT_RANGE || t == TAV_TYPE_INT64_RANGE || t == TAV_TYPE_DOUBLE_RANGE || t == TAV_TYPE_FRACTION_RANGE)
    return FALSE;
  if (t == TAV_TYPE_LIST)
    return tav_value_list_get_size (value) == 1 && tav_value_is_fixed (tav_value_list_get_value (value, 0));
  if (t == TAV_TYPE_ARRAY) {
    for (guint i = 0; i < tav_value_array_get_size (value); i++)
      if (!tav_value_is_fixed (tav_value_array_get_value (value, i)))
        return FALSE;
  }
  return TRUE;
}

// @dest must be uninitialised (G_VALUE_INIT), as g_value_init refuses a value that already has a
// type.
static void copy_into (GValue *dest, const GValue *src)
{
  g_value_init (dest, G_VALUE_TYPE (src));
  g_value_copy (src, dest);
}

// Intersection of a fixed value with a range of the matching kind.
static bool fixed_in_range (const GValue *fixed, const GValue *range)
{
  // Only exact type pairs match, with both ends included. An int 5 lies in [ 1, 5 ], while a uint
  // or int64 against an int range gives false.
  GType ft = G_VALUE_TYPE (fixed), rt = G_VALUE_TYPE (range);
  if (ft == G_TYPE_INT && rt == TAV_TYPE_INT_RANGE) {
    gint x = g_value_get_int (fixed);
    return x >= tav_value_get_int_range_min (range) && x <= tav_value_get_int_range_max (range);
  }
  if (ft == G_TYPE_INT64 && rt == TAV_TYPE_INT64_RANGE) {
    gint64 x = g_value_get_int64 (fixed);
    return x >= tav_value_get_int64_range_min (range) && x <= tav_value_get_int64_range_max (range);
  }
  if (ft == G_TYPE_DOUBLE && rt == TAV_TYPE_DOUBLE_RANGE) {
    gdouble x = g_value_get_double (fixed);
    return x >= tav_value_get_double_range_min (range) && x <= tav_value_get_double_range_max (range);
  }
  if (ft == TAV_TYPE_FRACTION && rt == TAV_TYPE_FRACTION_RANGE) {
    return tav_value_compare (fixed, tav_value_get_fraction_range_min (range)) != TAV_VALUE_LESS_THAN &&
        tav_value_compare (fixed, tav_value_get_fraction_range_max (range)) != TAV_VALUE_GREATER_THAN;
  }
  return false;
}

// @dest must be uninitialised and is filled only when TRUE is returned, while a NULL @dest just
// tests. Lists are handled first, then same-type pairs, then a fixed value against a range.
gboolean tav_value_intersect (GValue *dest, const GValue *value1, const GValue *value2)
{
  g_return_val_if_fail (value1 && value2, FALSE);
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  // A list on either side distributes over its items. With [ 2, 5 ], { 1, 3, 7 } gives 3 alone, {
  // 1, 2, 3 } gives { 2, 3 }, and { 1, 7 } gives FALSE.
  if (is_list (value1) || is_list (value2)) {
    const GValue *list = is_list (value1) ? value1 : value2;
    const GValue *other = is_list (value1) ? value2 : value1;
    GValue result = G_VALUE_INIT;
    g_value_init (&result, TAV_TYPE_LIST);
    for (guint i = 0; i < tav_value_list_get_size (list); i++) {
      GValue item = G_VALUE_INIT;
      if (tav_value_intersect (&item, tav_value_list_get_value (list, i), other)) {
        // An item that intersects to a list is flattened into the result rather than nested.
        if (is_list (&item)) {
          for (guint j = 0; j < tav_value_list_get_size (&item); j++)
            tav_value_list_append_value (&result, tav_value_list_get_value (&item, j));
        } else {
          tav_value_list_append_value (&result, &item);
        }
        g_value_unset (&item);
      }
    }
    // When nothing survived, the temporary list is freed and the intersection fails.
    guint n = tav_value_list_get_size (&result);
    if (n == 0) {
      g_value_unset (&result);
      return FALSE;
    }
    // A single survivor is returned bare, not as a one-item list.
    if (dest) {
      if (n == 1)
        copy_into (dest, tav_value_list_get_value (&result, 0));
      else
        copy_into (dest, &result);
    }
    g_value_unset (&result);
    return TRUE;
  }
  if (t1 == t2) {
    if (TAV_VALUE_HOLDS_FLAG_SET (value1))
      return tav::flagset_intersect (dest, value1, value2);
    if (t1 == TAV_TYPE_INT_RANGE) {
      gint lo = MAX (tav_value_get_int_range_min (value1), tav_value_get_int_range_min (value2));
      gint hi = MIN (tav_value_get_int_range_max (value1), tav_value_get_int_range_max (value2));
      if (lo > hi)
        return FALSE;
      if (dest) {
        // An int range that narrows to a point becomes a plain int: [ 1, 4 ] with [ 4, 9 ] gives
        // 4.
        if (lo == hi) {
          g_value_init (dest, G_TYPE_INT);
          g_value_set_int (dest, lo);
        } else {
          g_value_init (dest, TAV_TYPE_INT_RANGE);
          tav_value_set_int_range (dest, lo, hi);
        }
      }
      return TRUE;
    }
    if (t1 == TAV_TYPE_INT64_RANGE) {
      gint64 lo = MAX (tav_value_get_int64_range_min (value1), tav_value_get_int64_range_min (value2));
      gint64 hi = MIN (tav_value_get_int64_range_max (value1), tav_value_get_int64_range_max (value2));
      if (lo > hi)
        return FALSE;
      if (dest) {
        // Int64 and double ranges stay ranges even when the ends meet: [ 1, 4 ] with [ 4, 9 ]
        // gives [ 4, 4 ].
        g_value_init (dest, TAV_TYPE_INT64_RANGE);
        tav_value_set_int64_range (dest, lo, hi);
      }
      return TRUE;
    }
    if (t1 == TAV_TYPE_DOUBLE_RANGE) {
      gdouble lo = MAX (tav_value_get_double_range_min (value1), tav_value_get_double_range_min (value2));
      gdouble hi = MIN (tav_value_get_double_range_max (value1), tav_value_get_double_range_max (value2));
      if (lo > hi)
        return FALSE;
      if (dest) {
        g_value_init (dest, TAV_TYPE_DOUBLE_RANGE);
        tav_value_set_double_range (dest, lo, hi);
      }
      return TRUE;
    }
    if (t1 == TAV_TYPE_FRACTION_RANGE) {
      const GValue *lo1 = tav_value_get_fraction_range_min (value1), *lo2 = tav_value_get_fraction_range_min (value2);
      const GValue *hi1 = tav_value_get_fraction_range_max (value1), *hi2 = tav_value_get_fraction_range_max (value2);
      // These pick the larger of the two minima and the smaller of the two maxima, using fraction
      // comparison.
      const GValue *lo = tav_value_compare (lo1, lo2) == TAV_VALUE_GREATER_THAN ? lo1 : lo2;
      const GValue *hi = tav_value_compare (hi1, hi2) == TAV_VALUE_LESS_THAN ? hi1 : hi2;
      TavValueCompareResult c = tav_value_compare (lo, hi);
      if (c == TAV_VALUE_GREATER_THAN)
        return FALSE;
      if (dest) {
        // Equal ends collapse to the plain fraction.
        if (c == TAV_VALUE_EQUAL) {
          copy_into (dest, lo);
        } else {
          g_value_init (dest, TAV_TYPE_FRACTION_RANGE);
          tav_value_set_fraction_range_full (dest, tav_value_get_fraction_numerator (lo), tav_value_get_fraction_denominator (lo),
              tav_value_get_fraction_numerator (hi), tav_value_get_fraction_denominator (hi));
        }
      }
      return TRUE;
    }
    // Arrays intersect position by position and need equal lengths. One empty position fails the
    // whole intersection.
    if (t1 == TAV_TYPE_ARRAY) {
      guint n = tav_value_array_get_size (value1);
      if (n != tav_value_array_get_size (value2))
        return FALSE;
      GValue result = G_VALUE_INIT;
      g_value_init (&result, TAV_TYPE_ARRAY);
      for (guint i = 0; i < n; i++) {
        GValue item = G_VALUE_INIT;
        if (!tav_value_intersect (&item, tav_value_array_get_value (value1, i), tav_value_array_get_value (value2, i))) {
          g_value_unset (&result);
          return FALSE;
        }
        tav_value_array_append_value (&result, &item);
        g_value_unset (&item);
      }
      // The result is moved into @dest without a copy, so it must not be unset on that path.
      if (dest)
        *dest = result;
      else
        g_value_unset (&result);
      return TRUE;
    }
    // Any other same-type pair intersects only when tav_value_compare calls the two equal.
    if (tav_value_compare (value1, value2) == TAV_VALUE_EQUAL) {
      if (dest)
        copy_into (dest, value1);
      return TRUE;
    }
    return FALSE;
  }
  // The types differ, so each side is tried as a fixed value inside the other as a range. The
  // fixed value is the result.
  if (fixed_in_range (value1, value2)) {
    if (dest)
      copy_into (dest, value1);
    return TRUE;
  }
  if (fixed_in_range (value2, value1)) {
    if (dest)
      copy_into (dest, value2);
    return TRUE;
  }
  return FALSE;
}

// Passing NULL as @dest runs the full intersection but keeps no result.
gboolean tav_value_can_intersect (const GValue *value1, const GValue *value2)
{
  return tav_value_intersect (NULL, value1, value2);
}

// A range whose ends meet holds one value, which an intersection gives as
// a plain value: that value is put in @single.
static bool single_value_of_range (const GValue *range, GValue *single)
{
  GType t = G_VALUE_TYPE (range);
  // tav_value_fixate takes the minimum, which here is also the maximum. @single must be
  // uninitialised and is set only when true is returned.
  if ((t == TAV_TYPE_INT_RANGE && tav_value_get_int_range_min (range) == tav_value_get_int_range_max (range))
      || (t == TAV_TYPE_INT64_RANGE && tav_value_get_int64_range_min (range) == tav_value_get_int64_range_max (range))
      || (t == TAV_TYPE_DOUBLE_RANGE && tav_value_get_double_range_min (range) == tav_value_get_double_range_max (range))
      || (t == TAV_TYPE_FRACTION_RANGE && tav_value_compare (tav_value_get_fraction_range_min (range),
              tav_value_get_fraction_range_max (range)) == TAV_VALUE_EQUAL))
    return tav_value_fixate (single, range);
  return false;
}

gboolean tav_value_is_subset (const GValue *value1, const GValue *value2)
{
  // A list is a subset when each of its values is; a value is a subset of a
  // list holding a superset of it. (An intersection gives a lone common
  // value without its list, so it cannot tell { 3 } within { 3 }.)
  if (G_VALUE_TYPE (value1) == TAV_TYPE_LIST) {
    // An empty list holds nothing, which is within anything.
    for (guint i = 0; i < tav_value_list_get_size (value1); i++)
      if (!tav_value_is_subset (tav_value_list_get_value (value1, i), value2))
        return FALSE;
    return TRUE;
  }
  // A value within any one item of the list is within the list. When none matches, the whole list
  // still goes to the intersection below.
  if (G_VALUE_TYPE (value2) == TAV_TYPE_LIST)
    for (guint i = 0; i < tav_value_list_get_size (value2); i++)
      if (tav_value_is_subset (value1, tav_value_list_get_value (value2, i)))
        return TRUE;
  GValue inter = G_VALUE_INIT;
  if (!tav_value_intersect (&inter, value1, value2))
    return FALSE;
  // A subset is a value the intersection leaves unchanged: [ 2, 3 ] with [ 1, 5 ] intersects to [
  // 2, 3 ], so it is a subset.
  gboolean result = tav_value_compare (&inter, value1) == TAV_VALUE_EQUAL;
  GValue single = G_VALUE_INIT;
  // An int range with meeting ends intersects to a plain int, which the range itself never equals.
  // For example, [ 4, 4 ] with [ 1, 5 ] gives 4, so the range's single value is compared instead.
  if (!result && single_value_of_range (value1, &single)) {
    result = tav_value_compare (&inter, &single) == TAV_VALUE_EQUAL;
    g_value_unset (&single);
  }
  g_value_unset (&inter);
  return result;
}

// @dest must be uninitialised. Ranges fix to their minimum, a list to its first item (itself
// fixated when needed), an array item by item, and every other value is copied as is. Only an
// empty list, or a first list item that cannot be fixated, gives FALSE.
gboolean tav_value_fixate (GValue *dest, const GValue *src)
{
  GType t = G_VALUE_TYPE (src);
  if (t == TAV_TYPE_INT_RANGE) {
    g_value_init (dest, G_TYPE_INT);
    g_value_set_int (dest, tav_value_get_int_range_min (src));
  } else if (t == TAV_TYPE_INT64_RANGE) {
    g_value_init (dest, G_TYPE_INT64);
    g_value_set_int64 (dest, tav_value_get_int64_range_min (src));
  } else if (t == TAV_TYPE_DOUBLE_RANGE) {
    g_value_init (dest, G_TYPE_DOUBLE);
    g_value_set_double (dest, tav_value_get_double_range_min (src));
  } else if (t == TAV_TYPE_FRACTION_RANGE) {
    copy_into (dest, tav_value_get_fraction_range_min (src));
  } else if (t == TAV_TYPE_LIST) {
    if (tav_value_list_get_size (src) == 0)
      return FALSE;
    GValue first = G_VALUE_INIT;
    const GValue *v = tav_value_list_get_value (src, 0);
    if (!tav_value_is_fixed (v)) {
      // The fixated item is moved into @dest without a copy.
      if (!tav_value_fixate (&first, v))
        return FALSE;
      *dest = first;
    } else {
      copy_into (dest, v);
    }
  } else if (t == TAV_TYPE_ARRAY) {
    // Array items keep their order, and each non-fixed item is replaced by its fixated form: < [
    // 1, 3 ], 5 > gives < 1, 5 >.
    g_value_init (dest, TAV_TYPE_ARRAY);
    for (guint i = 0; i < tav_value_array_get_size (src); i++) {
      const GValue *v = tav_value_array_get_value (src, i);
      GValue f = G_VALUE_INIT;
      if (tav_value_is_fixed (v))
        copy_into (&f, v);
      else
        tav_value_fixate (&f, v);
      tav_value_array_append_value (dest, &f);
      g_value_unset (&f);
    }
  } else {
    copy_into (dest, src);
  }
  return TRUE;
}

/* ---- text form ---- */

static bool needs_quotes (const gchar *s)
{
  // An empty string is quoted so that it still shows in the text.
  if (*s == '\0')
    return true;
  // Bare words may use only letters, digits and _-+/:. so anything else, such as a space or a
  // comma, needs quotes.
  for (const gchar *p = s; *p; p++)
    if (!(g_ascii_isalnum (*p) || strchr ("_-+/:.", *p)))
      return true;
  // Words that would read back as another type, or as no string.
  return g_ascii_strcasecmp (s, "true") == 0 || g_ascii_strcasecmp (s, "false") == 0 || strcmp (s, "NULL") == 0 ||
      g_ascii_isdigit (*s) || *s == '-' || *s == '+' || *s == '.';
}

// The text is wrapped in double quotes, escaping only '"' and '\' with a backslash: a"b becomes
// "a\"b".
static gchar *quote (const gchar *s)
{
  GString *out = g_string_new ("\"");
  for (const gchar *p = s; *p; p++) {
    if (*p == '"' || *p == '\\')
      g_string_append_c (out, '\\');
    g_string_append_c (out, *p);
  }
  g_string_append_c (out, '"');
  return g_string_free (out, FALSE);
}

// Returns a new string, or NULL when the type has no text form. Scalars are matched on their
// fundamental type first, and the framework's own types after.
gchar *tav_value_serialize (const GValue *value)
{
  g_return_val_if_fail (value != NULL, NULL);
  GType t = G_VALUE_TYPE (value);
  switch (G_TYPE_FUNDAMENTAL (t)) {
    case G_TYPE_INT: return g_strdup_printf ("%d", g_value_get_int (value));
    case G_TYPE_UINT: return g_strdup_printf ("%u", g_value_get_uint (value));
    case G_TYPE_INT64: return g_strdup_printf ("%" G_GINT64_FORMAT, g_value_get_int64 (value));
    case G_TYPE_UINT64: return g_strdup_printf ("%" G_GUINT64_FORMAT, g_value_get_uint64 (value));
    case G_TYPE_LONG: return g_strdup_printf ("%ld", g_value_get_long (value));
    case G_TYPE_ULONG: return g_strdup_printf ("%lu", g_value_get_ulong (value));
    // A char is written as its number, not as a character.
    case G_TYPE_CHAR: return g_strdup_printf ("%d", g_value_get_schar (value));
    case G_TYPE_UCHAR: return g_strdup_printf ("%u", g_value_get_uchar (value));
    case G_TYPE_BOOLEAN: return g_strdup (g_value_get_boolean (value) ? "true" : "false");
    case G_TYPE_DOUBLE:
    case G_TYPE_FLOAT: {
      gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
      gdouble d = G_TYPE_FUNDAMENTAL (t) == G_TYPE_DOUBLE ? g_value_get_double (value) : g_value_get_float (value);
      // g_ascii_dtostr gives locale-independent text that reads back to the same double. The 'n'
      // in the test below leaves nan and inf without an added ".0", so 2 becomes "2.0" and 2.5
      // stays "2.5".
      g_ascii_dtostr (buf, sizeof buf, d);
      // Keep a decimal point so that the text reads back as a double.
      if (!strpbrk (buf, ".eEn"))
        return g_strconcat (buf, ".0", NULL);
      return g_strdup (buf);
    }
    case G_TYPE_STRING: {
      const gchar *s = g_value_get_string (value);
      // A NULL string is written as the bare word NULL; needs_quotes keeps a real "NULL" string
      // from reading the same.
      if (s == NULL)
        return g_strdup ("NULL");
      return needs_quotes (s) ? quote (s) : g_strdup (s);
    }
    case G_TYPE_ENUM: {
      GEnumClass *klass = (GEnumClass *) g_type_class_ref (t);
      GEnumValue *ev = g_enum_get_value (klass, g_value_get_enum (value));
      // A known value is written by its nick, and a number outside the enum is written in decimal.
      gchar *s = ev ? g_strdup (ev->value_nick) : g_strdup_printf ("%d", g_value_get_enum (value));
      g_type_class_unref (klass);
      return s;
    }
    case G_TYPE_FLAGS: {
      GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (t);
      guint flags = g_value_get_flags (value);
      GString *s = g_string_new (NULL);
      // Known flags fully set in the value are written by nick, in the class's table order, joined
      // by '+', and removed from the remaining bits. Leftover bits follow in hex, and no bits at
      // all give "0". With nicks a = 1 and b = 2, the value 7 gives a+b+0x00000004.
      for (guint i = 0; i < klass->n_values && flags; i++) {
        GFlagsValue *fv = &klass->values[i];
        // Zero-valued entries are skipped, since every value would contain them.
        if (fv->value != 0 && (flags & fv->value) == fv->value) {
          if (s->len)
            g_string_append_c (s, '+');
          g_string_append (s, fv->value_nick);
          flags &= ~fv->value;
        }
      }
      if (flags) {
        if (s->len)
          g_string_append_c (s, '+');
        g_string_append_printf (s, "0x%08x", flags);
      }
      if (s->len == 0)
        g_string_append (s, "0");
      g_type_class_unref (klass);
      return g_string_free (s, FALSE);
    }
    default:
      break;
  }
  if (TAV_VALUE_HOLDS_FLAG_SET (value))
    return tav::flagset_serialize (value);
  // Fractions print as stored, already reduced: "-2/3".
  if (t == TAV_TYPE_FRACTION)
    return g_strdup_printf ("%d/%d", tav_value_get_fraction_numerator (value), tav_value_get_fraction_denominator (value));
  if (t == TAV_TYPE_INT_RANGE)
    return g_strdup_printf ("[ %d, %d ]", tav_value_get_int_range_min (value), tav_value_get_int_range_max (value));
  if (t == TAV_TYPE_INT64_RANGE)
    return g_strdup_printf ("[ %" G_GINT64_FORMAT ", %" G_GINT64_FORMAT " ]", tav_value_get_int64_range_min (value),
        tav_value_get_int64_range_max (value));
  // Each end is serialised as a double so it keeps its decimal point: [ 1.0, 2.5 ].
  if (t == TAV_TYPE_DOUBLE_RANGE) {
    GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
    g_value_init (&a, G_TYPE_DOUBLE);
    g_value_init (&b, G_TYPE_DOUBLE);
    g_value_set_double (&a, tav_value_get_double_range_min (value));
    g_value_set_double (&b, tav_value_get_double_range_max (value));
    gchar *sa = tav_value_serialize (&a), *sb = tav_value_serialize (&b);
    gchar *s = g_strdup_printf ("[ %s, %s ]", sa, sb);
    g_free (sa);
    g_free (sb);
    return s;
  }
  if (t == TAV_TYPE_FRACTION_RANGE) {
    gchar *sa = tav_value_serialize (tav_value_get_fraction_range_min (value));
    gchar *sb = tav_value_serialize (tav_value_get_fraction_range_max (value));
    gchar *s = g_strdup_printf ("[ %s, %s ]", sa, sb);
    g_free (sa);
    g_free (sb);
    return s;
  }
  if (t == TAV_TYPE_LIST || t == TAV_TYPE_ARRAY) {
    bool list = t == TAV_TYPE_LIST;
    // Lists use braces and arrays use angle brackets, which is what tells them apart in text.
    GString *s = g_string_new (list ? "{ " : "< ");
    guint n = tav_value_list_get_size (value);
    for (guint i = 0; i < n; i++) {
      const GValue *item = tav_value_list_get_value (value, i);
      if (i)
        g_string_append (s, ", ");
      // Items are read with the type of the first unless they say theirs: a
      // nested list says the type of its own items.
      const gchar *item_type = tav::value_items_type_name (item);
      if (i > 0 && item_type
          && g_strcmp0 (item_type, tav::value_items_type_name (tav_value_list_get_value (value, 0))) != 0)
        g_string_append_printf (s, "(%s)", item_type);
      gchar *is = tav_value_serialize (item);
      g_string_append (s, is);
      g_free (is);
    }
    g_string_append (s, list ? " }" : " >");
    return g_string_free (s, FALSE);
  }
  // Caps text contains spaces and commas, so it is quoted whole. A NULL pointer gives the bare
  // word NULL.
  if (t == TAV_TYPE_CAPS) {
    auto *caps = (TavCaps *) g_value_get_boxed (value);
    if (caps == NULL)
      return g_strdup ("NULL");
    gchar *c = tav_caps_to_string (caps);
    gchar *q = quote (c);
    g_free (c);
    return q;
  }
  if (t == TAV_TYPE_STRUCTURE) {
    auto *st = (TavStructure *) g_value_get_boxed (value);
    if (st == NULL)
      return g_strdup ("NULL");
    gchar *c = tav_structure_to_string (st);
    gchar *q = quote (c);
    g_free (c);
    return q;
  }
  // A string vector is written like an array, with every string quoted even when it could be read
  // bare.
  if (G_VALUE_HOLDS (value, G_TYPE_STRV)) {
    auto **strv = (gchar **) g_value_get_boxed (value);
    GString *s = g_string_new ("< ");
    for (guint i = 0; strv && strv[i]; i++) {
      if (i)
        g_string_append (s, ", ");
      gchar *q = quote (strv[i]);
      g_string_append (s, q);
      g_free (q);
    }
    g_string_append (s, " >");
    return g_string_free (s, FALSE);
  }
  // Any remaining type that GLib can convert to a string uses that conversion.
  if (g_value_type_transformable (t, G_TYPE_STRING)) {
    GValue sv = G_VALUE_INIT;
    g_value_init (&sv, G_TYPE_STRING);
    g_value_transform (value, &sv);
    gchar *s = g_value_dup_string (&sv);
    g_value_unset (&sv);
    return s;
  }
  return NULL;
}

// Produces text for display: the serialised form when there is one. Otherwise it gives an object's
// name, its type name in parentheses, NULL for no object, or GLib's own description of the value.
gchar *tav::value_to_display (const GValue *value)
{
  gchar *s = tav_value_serialize (value);
  if (s)
    return s;
  if (G_VALUE_HOLDS_OBJECT (value)) {
    GObject *o = (GObject *) g_value_get_object (value);
    if (o == NULL)
      return g_strdup ("NULL");
    if (TAV_IS_OBJECT (o))
      return tav_object_get_name (TAV_OBJECT (o));
    return g_strdup_printf ("(%s)", G_OBJECT_TYPE_NAME (o));
  }
  return g_strdup_value_contents (value);
}
