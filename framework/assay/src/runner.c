/* The runner: the reports of one run and the report printed at its end. */
#include "assay-private.h"

#include <stdio.h>

/* lock guards reports; each element holds its own reference, released by the array's free func
   when the runner is finalized. */
struct _TavAssayRunner {
  GObject parent;
  GMutex lock;
  GPtrArray *reports; /* TavAssayReport*, in filing order */
};

enum { SIGNAL_REPORT_ADDED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE (TavAssayRunner, tav_assay_runner, G_TYPE_OBJECT)

static void
tav_assay_runner_finalize (GObject *object)
{
  TavAssayRunner *runner = TAV_ASSAY_RUNNER (object);
  g_ptr_array_unref (runner->reports);
  g_mutex_clear (&runner->lock);
  G_OBJECT_CLASS (tav_assay_runner_parent_class)->finalize (object);
}

static void
tav_assay_runner_class_init (TavAssayRunnerClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_assay_runner_finalize;

  /* Emitted in the thread that filed the report. */
  signals[SIGNAL_REPORT_ADDED] =
      g_signal_new ("report-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                    NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_ASSAY_TYPE_REPORT);
}

static void
tav_assay_runner_init (TavAssayRunner *runner)
{
  g_mutex_init (&runner->lock);
  runner->reports = g_ptr_array_new_with_free_func ((GDestroyNotify) tav_assay_report_unref);
}

/* Returns NULL after printing to stderr when the library is uninitialised, so callers must check
   the result. */
TavAssayRunner *
tav_assay_runner_new (void)
{
  if (!tav_assay_is_initialized ()) {
    g_printerr ("tav_assay_init() must be called before creating a runner\n");
    return NULL;
  }
  return g_object_new (TAV_ASSAY_TYPE_RUNNER, NULL);
}

void
tav_assay_runner_add_report (TavAssayRunner *runner, TavAssayReport *report)
{
  g_return_if_fail (TAV_ASSAY_IS_RUNNER (runner));
  g_return_if_fail (report != NULL);
  g_mutex_lock (&runner->lock);
  /* The runner takes its own reference, so a report outlives a purge of its reporter's table. */
  g_ptr_array_add (runner->reports, tav_assay_report_ref (report));
  g_mutex_unlock (&runner->lock);
  /* Emitted after unlocking so handlers may call the getters here without deadlocking; handlers
     receive the report without owning a reference. */
  g_signal_emit (runner, signals[SIGNAL_REPORT_ADDED], 0, report);
}

GList *
tav_assay_runner_get_reports (TavAssayRunner *runner)
{
  g_return_val_if_fail (TAV_ASSAY_IS_RUNNER (runner), NULL);
  GList *list = NULL;
  g_mutex_lock (&runner->lock);
  /* Walks backwards and prepends so the list ends in filing order without a reversal; each element
     carries a reference the caller must drop. */
  for (guint i = runner->reports->len; i > 0; i--)
    list = g_list_prepend (list, tav_assay_report_ref (g_ptr_array_index (runner->reports, i - 1)));
  g_mutex_unlock (&runner->lock);
  return list;
}

guint
tav_assay_runner_get_reports_count (TavAssayRunner *runner)
{
  g_return_val_if_fail (TAV_ASSAY_IS_RUNNER (runner), 0);
  g_mutex_lock (&runner->lock);
  guint n = runner->reports->len;
  g_mutex_unlock (&runner->lock);
  return n;
}

guint
tav_assay_runner_get_reports_count_for_level (TavAssayRunner *runner, TavAssayReportLevel level)
{
  g_return_val_if_fail (TAV_ASSAY_IS_RUNNER (runner), 0);
  guint n = 0;
  g_mutex_lock (&runner->lock);
  for (guint i = 0; i < runner->reports->len; i++)
    if (((TavAssayReport *) g_ptr_array_index (runner->reports, i))->level == level)
      n++;
  g_mutex_unlock (&runner->lock);
  return n;
}

/* Indexed by level value, so each heading pairs with counts[0], counts[1] and counts[2] as the
   summary line labels them. */
static const gchar *const level_headings[] = { "Critical issues", "Warnings", "Issues" };

gchar *
tav_assay_runner_format_report (TavAssayRunner *runner)
{
  g_return_val_if_fail (TAV_ASSAY_IS_RUNNER (runner), NULL);
  GString *out = g_string_new (NULL);
  guint counts[TAV_ASSAY_REPORT_LEVEL_N_LEVELS] = { 0 };

  g_mutex_lock (&runner->lock);
  for (guint i = 0; i < runner->reports->len; i++)
    counts[((TavAssayReport *) g_ptr_array_index (runner->reports, i))->level]++;

  /* For example 1 critical, 2 warnings and 0 other give "3 issues found (1 critical, 2 warnings, 0
     other)". */
  guint total = counts[0] + counts[1] + counts[2];
  if (total == 0) {
    g_string_append (out, "\nAssay report: no issues found\n");
  } else {
    g_string_append_printf (out, "\nAssay report: %u issue%s found (%u critical, %u warning%s, %u other)\n",
                            total, total == 1 ? "" : "s", counts[0], counts[1],
                            counts[1] == 1 ? "" : "s", counts[2]);
    /* One section per level that has reports; each pass rescans the whole array, so reports keep
       filing order within their section. */
    for (guint level = 0; level < G_N_ELEMENTS (level_headings); level++) {
      if (counts[level] == 0)
        continue;
      g_string_append_printf (out, "\n%s (%u):\n", level_headings[level], counts[level]);
      for (guint i = 0; i < runner->reports->len; i++) {
        TavAssayReport *report = g_ptr_array_index (runner->reports, i);
        if (report->level != level)
          continue;
        g_string_append_printf (out, "  %s: %s\n", report->issue->name, report->issue->summary);
        g_string_append_printf (out, "    on %s", report->reporter_name);
        /* The count is shown only for repeats, for example " (3 times)". */
        if (report->count > 1)
          g_string_append_printf (out, " (%u times)", report->count);
        g_string_append_c (out, '\n');
        if (report->message != NULL && report->message[0] != '\0') {
          /* A message "a\nb" prints as "    > a" then "      b": the first line gets a "> " marker
             and the rest align under it. */
          gchar **lines = g_strsplit (report->message, "\n", -1);
          for (gchar **line = lines; *line != NULL; line++)
            g_string_append_printf (out, "    %s%s\n", line == lines ? "> " : "  ", *line);
          g_strfreev (lines);
        }
      }
    }
  }
  /* The lock is held through the whole formatting, so the summary counts and the listed sections
     describe the same set of reports. */
  g_mutex_unlock (&runner->lock);
  return g_string_free (out, FALSE);
}

gint
tav_assay_runner_exit (TavAssayRunner *runner, gboolean print_results)
{
  g_return_val_if_fail (TAV_ASSAY_IS_RUNNER (runner), 1);

  if (print_results) {
    gchar *text = tav_assay_runner_format_report (runner);
    g_print ("%s", text);
    /* Flushed so the text is written out before the caller exits, even when stdout is a pipe or
       file and so fully buffered. */
    fflush (stdout);
    g_free (text);
  }

  guint criticals = tav_assay_runner_get_reports_count_for_level (runner, TAV_ASSAY_REPORT_LEVEL_CRITICAL);
  guint warnings = tav_assay_runner_get_reports_count_for_level (runner, TAV_ASSAY_REPORT_LEVEL_WARNING);
  /* Fails on any critical, or on warnings when fatal warnings are enabled; reports of other levels
     alone still exit 0. */
  if (criticals > 0 || (warnings > 0 && _tav_assay_has_flag (TAV_ASSAY_FLAG_FATAL_WARNINGS)))
    return TAV_ASSAY_RUNNER_FAILED_CODE;
  return 0;
}
