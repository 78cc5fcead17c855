/* TavStructure (a named set of typed fields) and TavCaps (media types as a
 * list of structures), both with a text form that round-trips:
 *   "video/x-raw, format=(string){ RGBA, GRAY8 }, width=(int)[ 1, 4096 ], framerate=(fraction)30/1; audio/x-raw"
 */
#pragma once

#include <tav/tavminiobject.h>
#include <tav/tavvalue.h>

G_BEGIN_DECLS

typedef struct _TavStructure TavStructure;

#define TAV_TYPE_STRUCTURE (tav_structure_get_type ())
TAV_API GType tav_structure_get_type (void);

typedef gboolean (*TavStructureForeachFunc) (GQuark field_id, const GValue *value, gpointer user_data);

TAV_API TavStructure *tav_structure_new_empty (const gchar *name);
/* Fields as (name, GType, value) triples ended by NULL:
 * tav_structure_new ("x", "width", G_TYPE_INT, 320, NULL). */
TAV_API TavStructure *tav_structure_new (const gchar *name, const gchar *firstfield, ...) G_GNUC_NULL_TERMINATED;
TAV_API TavStructure *tav_structure_new_valist (const gchar *name, const gchar *firstfield, va_list varargs);
/* NULL when @string is not a structure; @end, when given, points past the parsed text. */
TAV_API TavStructure *tav_structure_from_string (const gchar *string, gchar **end);
TAV_API TavStructure *tav_structure_new_from_string (const gchar *string);
TAV_API TavStructure *tav_structure_copy (const TavStructure *structure);
TAV_API void tav_structure_free (TavStructure *structure);

TAV_API const gchar *tav_structure_get_name (const TavStructure *structure);
TAV_API GQuark tav_structure_get_name_id (const TavStructure *structure);
TAV_API gboolean tav_structure_has_name (const TavStructure *structure, const gchar *name);
TAV_API void tav_structure_set_name (TavStructure *structure, const gchar *name);

TAV_API void tav_structure_set (TavStructure *structure, const gchar *fieldname, ...) G_GNUC_NULL_TERMINATED;
TAV_API void tav_structure_set_valist (TavStructure *structure, const gchar *fieldname, va_list varargs);
TAV_API void tav_structure_set_value (TavStructure *structure, const gchar *fieldname, const GValue *value);
/* Takes over @value's contents and unsets it. */
TAV_API void tav_structure_take_value (TavStructure *structure, const gchar *fieldname, GValue *value);
TAV_API const GValue *tav_structure_get_value (const TavStructure *structure, const gchar *fieldname);
TAV_API const GValue *tav_structure_id_get_value (const TavStructure *structure, GQuark field);
TAV_API void tav_structure_remove_field (TavStructure *structure, const gchar *fieldname);
TAV_API void tav_structure_remove_all_fields (TavStructure *structure);
TAV_API gint tav_structure_n_fields (const TavStructure *structure);
TAV_API const gchar *tav_structure_nth_field_name (const TavStructure *structure, guint index);
TAV_API gboolean tav_structure_has_field (const TavStructure *structure, const gchar *fieldname);
TAV_API gboolean tav_structure_has_field_typed (const TavStructure *structure, const gchar *fieldname, GType type);
TAV_API GType tav_structure_get_field_type (const TavStructure *structure, const gchar *fieldname);
/* Stops and returns FALSE as soon as @func returns FALSE. */
TAV_API gboolean tav_structure_foreach (const TavStructure *structure, TavStructureForeachFunc func, gpointer user_data);

/* The field's text, owned by the structure; NULL when absent or not a string. */
TAV_API const gchar *tav_structure_get_string (const TavStructure *structure, const gchar *fieldname);
TAV_API gboolean tav_structure_get_boolean (const TavStructure *structure, const gchar *fieldname, gboolean *value);
TAV_API gboolean tav_structure_get_int (const TavStructure *structure, const gchar *fieldname, gint *value);
TAV_API gboolean tav_structure_get_uint (const TavStructure *structure, const gchar *fieldname, guint *value);
TAV_API gboolean tav_structure_get_int64 (const TavStructure *structure, const gchar *fieldname, gint64 *value);
TAV_API gboolean tav_structure_get_uint64 (const TavStructure *structure, const gchar *fieldname, guint64 *value);
TAV_API gboolean tav_structure_get_double (const TavStructure *structure, const gchar *fieldname, gdouble *value);
TAV_API gboolean tav_structure_get_clock_time (const TavStructure *structure, const gchar *fieldname, TavClockTime *value);
TAV_API gboolean tav_structure_get_fraction (const TavStructure *structure, const gchar *fieldname, gint *numerator, gint *denominator);
TAV_API gboolean tav_structure_get_enum (const TavStructure *structure, const gchar *fieldname, GType enumtype, gint *value);
/* A new object reference for an object field, else NULL. */
TAV_API gpointer tav_structure_dup_object (const TavStructure *structure, const gchar *fieldname);

/* "name, field=(type)value, ..."; the caller frees it. */
TAV_API gchar *tav_structure_to_string (const TavStructure *structure);
TAV_API gboolean tav_structure_is_equal (const TavStructure *structure1, const TavStructure *structure2);
TAV_API gboolean tav_structure_can_intersect (const TavStructure *struct1, const TavStructure *struct2);
TAV_API TavStructure *tav_structure_intersect (const TavStructure *struct1, const TavStructure *struct2);
TAV_API gboolean tav_structure_is_subset (const TavStructure *subset, const TavStructure *superset);
TAV_API gboolean tav_structure_fixate_field (TavStructure *structure, const gchar *fieldname);
TAV_API gboolean tav_structure_fixate_field_nearest_int (TavStructure *structure, const gchar *fieldname, gint target);
TAV_API gboolean tav_structure_fixate_field_nearest_fraction (TavStructure *structure, const gchar *fieldname,
    gint target_numerator, gint target_denominator);
TAV_API void tav_structure_fixate (TavStructure *structure);

/* ---- Caps ---- */

typedef struct _TavCaps TavCaps;

struct _TavCaps {
  TavMiniObject mini_object;
};

#define TAV_TYPE_CAPS (tav_caps_get_type ())
TAV_API GType tav_caps_get_type (void);
#define TAV_CAPS_CAST(obj) ((TavCaps *) (obj))
#define TAV_CAPS(obj) TAV_CAPS_CAST (obj)
#define TAV_IS_CAPS(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_CAPS)

/* Caps given as a constant text, parsed once on first use. */
typedef struct {
  TavCaps *caps;
  const char *string;
  gpointer _tav_reserved[2];
} TavStaticCaps;
#define TAV_STATIC_CAPS(string) { NULL, string, { NULL, NULL } }
#define TAV_STATIC_CAPS_ANY TAV_STATIC_CAPS ("ANY")
/* A new reference to the parsed caps; the caller releases it. */
TAV_API TavCaps *tav_static_caps_get (TavStaticCaps *static_caps);

TAV_API TavCaps *tav_caps_new_empty (void);
TAV_API TavCaps *tav_caps_new_any (void);
TAV_API TavCaps *tav_caps_new_empty_simple (const char *media_type);
TAV_API TavCaps *tav_caps_new_simple (const char *media_type, const char *fieldname, ...) G_GNUC_NULL_TERMINATED;
/* Takes the structures; the list ends with NULL. */
TAV_API TavCaps *tav_caps_new_full (TavStructure *struct1, ...) G_GNUC_NULL_TERMINATED;
/* NULL when @string is not valid caps; "ANY", "EMPTY" and "NONE" are understood. */
TAV_API TavCaps *tav_caps_from_string (const gchar *string);
/* The caller frees the text. */
TAV_API gchar *tav_caps_to_string (const TavCaps *caps);

TAV_API TavCaps *tav_caps_ref (TavCaps *caps);
TAV_API void tav_caps_unref (TavCaps *caps);
TAV_API TavCaps *tav_caps_copy (const TavCaps *caps);
TAV_API TavCaps *tav_caps_make_writable (TavCaps *caps);
TAV_API gboolean tav_caps_replace (TavCaps **old_caps, TavCaps *new_caps);
TAV_API gboolean tav_caps_take (TavCaps **old_caps, TavCaps *new_caps);

TAV_API guint tav_caps_get_size (const TavCaps *caps);
/* Owned by the caps; writable only while the caps are writable. */
TAV_API TavStructure *tav_caps_get_structure (const TavCaps *caps, guint index);
/* Takes @structure. */
TAV_API void tav_caps_append_structure (TavCaps *caps, TavStructure *structure);
/* Takes @caps2; returns the (possibly new) first caps. */
TAV_API TavCaps *tav_caps_merge (TavCaps *caps1, TavCaps *caps2);
TAV_API void tav_caps_append (TavCaps *caps1, TavCaps *caps2);
TAV_API void tav_caps_remove_structure (TavCaps *caps, guint idx);
TAV_API void tav_caps_set_simple (TavCaps *caps, const char *field, ...) G_GNUC_NULL_TERMINATED;
TAV_API void tav_caps_set_value (TavCaps *caps, const char *field, const GValue *value);

TAV_API gboolean tav_caps_is_any (const TavCaps *caps);
TAV_API gboolean tav_caps_is_empty (const TavCaps *caps);
TAV_API gboolean tav_caps_is_fixed (const TavCaps *caps);
TAV_API gboolean tav_caps_is_equal (const TavCaps *caps1, const TavCaps *caps2);
TAV_API gboolean tav_caps_is_subset (const TavCaps *subset, const TavCaps *superset);
TAV_API gboolean tav_caps_can_intersect (const TavCaps *caps1, const TavCaps *caps2);
/* New caps; the caller releases them. */
TAV_API TavCaps *tav_caps_intersect (TavCaps *caps1, TavCaps *caps2);
/* Takes @caps; returns fixed caps holding one structure. */
TAV_API TavCaps *tav_caps_fixate (TavCaps *caps);

G_END_DECLS
