/* Value types of structure fields (ranges, lists, arrays, fractions), their
 * text form and set operations. */
#pragma once

#include <tav/tavconfig.h>

G_BEGIN_DECLS

#define TAV_TYPE_INT_RANGE (tav_int_range_get_type ())
#define TAV_TYPE_INT64_RANGE (tav_int64_range_get_type ())
#define TAV_TYPE_DOUBLE_RANGE (tav_double_range_get_type ())
#define TAV_TYPE_FRACTION (tav_fraction_get_type ())
#define TAV_TYPE_FRACTION_RANGE (tav_fraction_range_get_type ())
/* A list {a, b, c}: one of the values. */
#define TAV_TYPE_LIST (tav_value_list_get_type ())
/* An array <a, b, c>: all the values, in order. */
#define TAV_TYPE_ARRAY (tav_value_array_get_type ())

TAV_API GType tav_int_range_get_type (void);
TAV_API GType tav_int64_range_get_type (void);
TAV_API GType tav_double_range_get_type (void);
TAV_API GType tav_fraction_get_type (void);
TAV_API GType tav_fraction_range_get_type (void);
TAV_API GType tav_value_list_get_type (void);
TAV_API GType tav_value_array_get_type (void);

#define TAV_VALUE_HOLDS_INT_RANGE(v) G_VALUE_HOLDS ((v), TAV_TYPE_INT_RANGE)
#define TAV_VALUE_HOLDS_INT64_RANGE(v) G_VALUE_HOLDS ((v), TAV_TYPE_INT64_RANGE)
#define TAV_VALUE_HOLDS_DOUBLE_RANGE(v) G_VALUE_HOLDS ((v), TAV_TYPE_DOUBLE_RANGE)
#define TAV_VALUE_HOLDS_FRACTION(v) G_VALUE_HOLDS ((v), TAV_TYPE_FRACTION)
#define TAV_VALUE_HOLDS_FRACTION_RANGE(v) G_VALUE_HOLDS ((v), TAV_TYPE_FRACTION_RANGE)
#define TAV_VALUE_HOLDS_LIST(v) G_VALUE_HOLDS ((v), TAV_TYPE_LIST)
#define TAV_VALUE_HOLDS_ARRAY(v) G_VALUE_HOLDS ((v), TAV_TYPE_ARRAY)

/* The value must be initialised to the matching type before a setter. */
TAV_API void tav_value_set_int_range (GValue *value, gint start, gint end);
TAV_API gint tav_value_get_int_range_min (const GValue *value);
TAV_API gint tav_value_get_int_range_max (const GValue *value);
TAV_API void tav_value_set_int64_range (GValue *value, gint64 start, gint64 end);
TAV_API gint64 tav_value_get_int64_range_min (const GValue *value);
TAV_API gint64 tav_value_get_int64_range_max (const GValue *value);
TAV_API void tav_value_set_double_range (GValue *value, gdouble start, gdouble end);
TAV_API gdouble tav_value_get_double_range_min (const GValue *value);
TAV_API gdouble tav_value_get_double_range_max (const GValue *value);
TAV_API void tav_value_set_fraction (GValue *value, gint numerator, gint denominator);
TAV_API gint tav_value_get_fraction_numerator (const GValue *value);
TAV_API gint tav_value_get_fraction_denominator (const GValue *value);
TAV_API void tav_value_set_fraction_range_full (GValue *value,
    gint numerator_start, gint denominator_start, gint numerator_end, gint denominator_end);
/* Fractions held by the range (TAV_TYPE_FRACTION values), owned by it. */
TAV_API const GValue *tav_value_get_fraction_range_min (const GValue *value);
TAV_API const GValue *tav_value_get_fraction_range_max (const GValue *value);

TAV_API void tav_value_list_append_value (GValue *value, const GValue *append_value);
TAV_API void tav_value_list_prepend_value (GValue *value, const GValue *prepend_value);
TAV_API guint tav_value_list_get_size (const GValue *value);
TAV_API const GValue *tav_value_list_get_value (const GValue *value, guint index);
TAV_API void tav_value_array_append_value (GValue *value, const GValue *append_value);
TAV_API guint tav_value_array_get_size (const GValue *value);
TAV_API const GValue *tav_value_array_get_value (const GValue *value, guint index);

/* A flag set: flags plus a mask of the flags that matter, written
 * "flags:mask" in hexadecimal, or for a set of a registered flags type also
 * "+nick/-nick" (set / cleared; flags not named do not matter). Two sets
 * intersect when they agree on the flags both care about. */
#define TAV_TYPE_FLAG_SET (tav_flagset_get_type ())
#define TAV_VALUE_HOLDS_FLAG_SET(v) (G_TYPE_FUNDAMENTAL (G_VALUE_TYPE (v)) == TAV_TYPE_FLAG_SET)
TAV_API GType tav_flagset_get_type (void);
/* A flag-set type named after @flags_type ("TavFooFlags" -> "TavFooFlagset")
 * whose text form uses that type's nicks; the same type on every call. */
TAV_API GType tav_flagset_register (GType flags_type);
/* The flags type of a registered flag-set type, or 0. */
TAV_API GType tav_flagset_get_flags_type (GType flagset_type);
TAV_API void tav_value_set_flagset (GValue *value, guint flags, guint mask);
TAV_API guint tav_value_get_flagset_flags (const GValue *value);
TAV_API guint tav_value_get_flagset_mask (const GValue *value);

typedef enum {
  TAV_VALUE_LESS_THAN = -1,
  TAV_VALUE_EQUAL = 0,
  TAV_VALUE_GREATER_THAN = 1,
  TAV_VALUE_UNORDERED = 2
} TavValueCompareResult;

TAV_API TavValueCompareResult tav_value_compare (const GValue *value1, const GValue *value2);
TAV_API gboolean tav_value_is_fixed (const GValue *value);
TAV_API gboolean tav_value_can_intersect (const GValue *value1, const GValue *value2);
/* @dest, when not NULL, is an uninitialised value that receives the intersection. */
TAV_API gboolean tav_value_intersect (GValue *dest, const GValue *value1, const GValue *value2);
/* TRUE when every value of @value1 is also one of @value2. */
TAV_API gboolean tav_value_is_subset (const GValue *value1, const GValue *value2);
/* @dest (uninitialised) receives a fixed value chosen from @src. */
TAV_API gboolean tav_value_fixate (GValue *dest, const GValue *src);

/* The text form used inside structures, without the "(type)" prefix; the caller frees it. */
TAV_API gchar *tav_value_serialize (const GValue *value);
/* @dest initialised to a type parses text of that type; an uninitialised one
 * (G_VALUE_INIT) takes the type that the text shows. */
TAV_API gboolean tav_value_deserialize (GValue *dest, const gchar *src);

G_END_DECLS
