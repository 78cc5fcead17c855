/* Test output: lines on behalf of an action or a scenario, and the ends of
 * a tool's run (an abort, a skipped test), which return the status the tool
 * ends with: the library never ends the process. */
#include "assay-private.h"

#include <stdio.h>

void
tav_assay_printf (gpointer source, const gchar *format, ...)
{
  g_return_if_fail (format != NULL);
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);

  GString *out = g_string_new (NULL);
  if (source != NULL && TAV_ASSAY_IS_ACTION (source)) {
    TavAssayAction *action = source;
    g_string_append_printf (out, "[action %s #%u] ", action->type, action->action_number);
  } else if (source != NULL && TAV_ASSAY_IS_SCENARIO (source)) {
    g_string_append_printf (out, "[scenario %s] ",
                            tav_assay_scenario_get_name (TAV_ASSAY_SCENARIO (source)));
  }
  g_string_append (out, message);
  /* Lines on behalf of an object always end; free text is printed as given. */
  if (source != NULL && (out->len == 0 || out->str[out->len - 1] != '\n'))
    g_string_append_c (out, '\n');
  g_print ("%s", out->str);
  fflush (stdout);
  g_string_free (out, TRUE);
  g_free (message);
}

gint
tav_assay_abort (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  fflush (stdout);
  g_printerr ("ERROR: %s\n", message);
  g_free (message);
  return TAV_ASSAY_ABORT_CODE;
}

gint
tav_assay_skip_test (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_print ("\n=======> Test SKIPPED: %s\n\n", message);
  fflush (stdout);
  g_free (message);
  return TAV_ASSAY_SKIPPED_CODE;
}
