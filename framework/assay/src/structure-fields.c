/* Typed reads of a structure's fields, lenient about how a file wrote them:
 * numbers as any number type or as text, booleans as text, lists of text. */
#include "assay-private.h"

/* Reads a number field as a double: doubles, integers or numeric text. */
gboolean
_tav_assay_structure_get_double (const TavStructure *s, const gchar *field, gdouble *out)
{
  const GValue *v = tav_structure_get_value (s, field);
  if (v == NULL)
    return FALSE;
  if (G_VALUE_HOLDS_DOUBLE (v))
    *out = g_value_get_double (v);
  else if (G_VALUE_HOLDS_FLOAT (v))
    *out = g_value_get_float (v);
  else if (G_VALUE_HOLDS_INT (v))
    *out = g_value_get_int (v);
  else if (G_VALUE_HOLDS_UINT (v))
    *out = g_value_get_uint (v);
  else if (G_VALUE_HOLDS_INT64 (v))
    *out = (gdouble) g_value_get_int64 (v);
  else if (G_VALUE_HOLDS_UINT64 (v))
    *out = (gdouble) g_value_get_uint64 (v);
  else if (G_VALUE_HOLDS_STRING (v)) {
    const gchar *text = g_value_get_string (v);
    gchar *end = NULL;
    if (text == NULL)
      return FALSE;
    *out = g_ascii_strtod (text, &end);
    if (end == text || *end != '\0')
      return FALSE;
  } else
    return FALSE;
  return TRUE;
}

/* A boolean field, also given as text ("true", "yes", "1"); FALSE when
 * absent. */
gboolean
_tav_assay_structure_get_bool (const TavStructure *s, const gchar *field)
{
  gboolean value = FALSE;
  if (s == NULL || !tav_structure_has_field (s, field))
    return FALSE;
  if (tav_structure_get_boolean (s, field, &value))
    return value;
  const gchar *text = tav_structure_get_string (s, field);
  return text != NULL && (g_ascii_strcasecmp (text, "true") == 0 || g_strcmp0 (text, "1") == 0
                          || g_ascii_strcasecmp (text, "yes") == 0);
}

gchar **
tav_assay_utils_get_strv (const TavStructure *structure, const gchar *fieldname)
{
  g_return_val_if_fail (structure != NULL, NULL);
  g_return_val_if_fail (fieldname != NULL, NULL);
  const GValue *value = tav_structure_get_value (structure, fieldname);
  if (value == NULL)
    return NULL;
  if (G_VALUE_HOLDS_STRING (value)) {
    gchar **strv = g_new0 (gchar *, 2);
    strv[0] = g_value_dup_string (value);
    return strv;
  }
  gboolean is_list = TAV_VALUE_HOLDS_LIST (value);
  if (!is_list && !TAV_VALUE_HOLDS_ARRAY (value))
    return NULL;
  guint n = is_list ? tav_value_list_get_size (value) : tav_value_array_get_size (value);
  gchar **strv = g_new0 (gchar *, n + 1);
  for (guint i = 0; i < n; i++) {
    const GValue *item = is_list ? tav_value_list_get_value (value, i) : tav_value_array_get_value (value, i);
    if (!G_VALUE_HOLDS_STRING (item)) {
      g_strfreev (strv);
      return NULL;
    }
    strv[i] = g_value_dup_string (item);
  }
  return strv;
}
