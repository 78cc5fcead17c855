/* Files of structures, one per line, as scenarios and test files are
 * written. */
#include "assay-private.h"

#include <string.h>

/* Splits a scenario or test file into its structures. Lines starting with
 * '#' are comments; a line ending in '\' continues on the next. */
GPtrArray *
_tav_assay_parse_structures_file (const gchar *path, GError **error)
{
  gchar *contents = NULL;
  gsize length = 0;
  if (!_tav_assay_read_file (path, TAV_ASSAY_MAX_SCENARIO_FILE_SIZE, &contents, &length, error))
    return NULL;
  /* Everything below works on text; a file that is not is refused whole. */
  const gchar *bad = NULL;
  if (!g_utf8_validate (contents, (gssize) length, &bad)) {
    guint line = 1;
    for (const gchar *c = contents; c < bad; c++)
      line += *c == '\n';
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s:%u: not UTF-8 text", path, line);
    g_free (contents);
    return NULL;
  }

  GPtrArray *structures = g_ptr_array_new_with_free_func ((GDestroyNotify) tav_structure_free);
  gchar **lines = g_strsplit (contents, "\n", -1);
  g_free (contents);
  GString *current = g_string_new (NULL);
  guint first_line = 0;
  gboolean ok = TRUE;

  for (guint i = 0; lines[i] != NULL && ok; i++) {
    gchar *line = g_strstrip (lines[i]);
    if (current->len == 0 && (line[0] == '#' || line[0] == '\0'))
      continue;
    if (current->len == 0)
      first_line = i + 1;
    gsize len = strlen (line);
    if (len > 0 && line[len - 1] == '\\') {
      line[len - 1] = '\0';
      g_string_append (current, line);
      g_string_append_c (current, ' ');
      if (lines[i + 1] != NULL)
        continue;
    } else {
      g_string_append (current, line);
    }
    /* A trailing ';' ends a structure in the core's text form. */
    while (current->len > 0 && (current->str[current->len - 1] == ';'
                                || g_ascii_isspace (current->str[current->len - 1])))
      g_string_truncate (current, current->len - 1);
    TavStructure *s = tav_structure_new_from_string (current->str);
    if (s == NULL) {
      g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                   "%s:%u: could not read \"%s\" as a structure", path, first_line, current->str);
      ok = FALSE;
    } else {
      g_ptr_array_add (structures, s);
    }
    g_string_truncate (current, 0);
  }
  g_string_free (current, TRUE);
  g_strfreev (lines);
  if (!ok) {
    g_ptr_array_unref (structures);
    return NULL;
  }
  return structures;
}
