/* The reporter interface. Each reporter keeps its reports in a table keyed
 * by issue, so that a repeated issue is counted, and hands each new report
 * to its runner once. One reporter at a time may also take the process's
 * GLib warnings and criticals. */
#include "assay-private.h"

/* The interface declares no virtual methods; each reporter's name, runner link and report table
   live in a ReporterData attached to the object, created on first use by reporter_data(). */
G_DEFINE_INTERFACE (TavAssayReporter, tav_assay_reporter, G_TYPE_OBJECT)

static void
tav_assay_reporter_default_init (TavAssayReporterInterface *iface)
{
}

/* Per-reporter state. lock guards name and reports; the data is freed together with the object
   through its qdata destroy notify. */
typedef struct {
  GMutex lock;
  gchar *name;
  /* Weak, so a reporter never keeps its runner alive; reading it yields a strong reference, or
     NULL once the runner is finalized. */
  GWeakRef runner;
  GHashTable *reports; /* TavAssayIssueId -> TavAssayReport* */
} ReporterData;

/* Runs when the object's qdata is destroyed. Unreffing the table drops only the table's reference
   to each report, so reports still held by a runner or by a caller's list survive. */
static void
reporter_data_free (ReporterData *data)
{
  g_free (data->name);
  g_weak_ref_clear (&data->runner);
  g_hash_table_unref (data->reports);
  g_mutex_clear (&data->lock);
  g_free (data);
}

/* Returns the reporter's data, attaching it on first call. The first lookup takes no lock; the
   second lookup under create_lock stops two threads racing on first use from both attaching data,
   where the second set_qdata_full would destroy the first thread's data while it is in use. */
static ReporterData *
reporter_data (TavAssayReporter *reporter)
{
  /* g_quark_from_static_string returns the same quark for the same string, so a race here only
     stores the same value twice. */
  static GQuark quark;
  static GMutex create_lock;
  if (quark == 0)
    quark = g_quark_from_static_string ("tav-assay-reporter-data");

  ReporterData *data = g_object_get_qdata (G_OBJECT (reporter), quark);
  if (data != NULL)
    return data;
  g_mutex_lock (&create_lock);
  data = g_object_get_qdata (G_OBJECT (reporter), quark);
  if (data == NULL) {
    data = g_new0 (ReporterData, 1);
    g_mutex_init (&data->lock);
    g_weak_ref_init (&data->runner, NULL);
    /* Keys are issue quarks stored directly as pointers (NULL hash and equal mean direct
       comparison) and are never freed; each value is unreffed when removed, so the table owns
       exactly one reference per report. */
    data->reports = g_hash_table_new_full (NULL, NULL, NULL,
                                           (GDestroyNotify) tav_assay_report_unref);
    g_object_set_qdata_full (G_OBJECT (reporter), quark, data,
                             (GDestroyNotify) reporter_data_free);
  }
  g_mutex_unlock (&create_lock);
  return data;
}

const gchar *
tav_assay_reporter_get_name (TavAssayReporter *reporter)
{
  g_return_val_if_fail (TAV_ASSAY_IS_REPORTER (reporter), NULL);
  ReporterData *data = reporter_data (reporter);
  return data->name != NULL ? data->name : G_OBJECT_TYPE_NAME (reporter);
}

void
tav_assay_reporter_set_name (TavAssayReporter *reporter, const gchar *name)
{
  g_return_if_fail (TAV_ASSAY_IS_REPORTER (reporter));
  ReporterData *data = reporter_data (reporter);
  g_mutex_lock (&data->lock);
  g_free (data->name);
  /* g_strdup(NULL) yields NULL, so passing NULL restores the type-name fallback used by get_name. */
  data->name = g_strdup (name);
  g_mutex_unlock (&data->lock);
}

TavAssayRunner *
tav_assay_reporter_get_runner (TavAssayReporter *reporter)
{
  g_return_val_if_fail (TAV_ASSAY_IS_REPORTER (reporter), NULL);
  /* Returns a new reference the caller must unref, or NULL if no runner was set or it has been
     finalized. */
  return g_weak_ref_get (&reporter_data (reporter)->runner);
}

void
tav_assay_reporter_set_runner (TavAssayReporter *reporter, TavAssayRunner *runner)
{
  g_return_if_fail (TAV_ASSAY_IS_REPORTER (reporter));
  g_weak_ref_set (&reporter_data (reporter)->runner, runner);
}

/* Unknown issue ids are filed under runtime::unknown-issue with the id prefixed to the message.
   Issues at ignore level are dropped. The first filing of an issue creates a report and hands it
   to the runner; later filings only raise its count. */
void
tav_assay_report_valist (TavAssayReporter *reporter, TavAssayIssueId issue_id,
                         const gchar *format, va_list args)
{
  g_return_if_fail (TAV_ASSAY_IS_REPORTER (reporter));
  g_return_if_fail (format != NULL);

  TavAssayIssue *issue = tav_assay_issue_from_id (issue_id);
  gchar *message = g_strdup_vprintf (format, args);
  if (issue == NULL) {
    /* For example id "foo::bar" with message "x" becomes "foo::bar: x". */
    gchar *wrapped = g_strdup_printf ("%s: %s", g_quark_to_string (issue_id), message);
    g_free (message);
    message = wrapped;
    issue = tav_assay_issue_from_id (TAV_ASSAY_ISSUE_ID ("runtime::unknown-issue"));
    if (issue == NULL) {
      /* Library not initialised: nothing to file against. */
      g_printerr ("assay: %s\n", message);
      g_free (message);
      return;
    }
  }

  ReporterData *data = reporter_data (reporter);
  /* The level comes from the issue's default and is fixed at first filing; later filings never
     change report->level. */
  TavAssayReportLevel level = issue->default_level;
  if (level == TAV_ASSAY_REPORT_LEVEL_IGNORE) {
    g_free (message);
    return;
  }

  TavAssayReport *new_report = NULL;
  g_mutex_lock (&data->lock);
  /* Keyed by issue->id, not issue_id, so every unknown id shares the one runtime::unknown-issue
     report and only the first of their messages is kept. */
  TavAssayReport *report = g_hash_table_lookup (data->reports, GUINT_TO_POINTER (issue->id));
  if (report != NULL) {
    /* A repeat keeps the first message and timestamp; the runner sees the new count because it
       holds the same report object. */
    report->count++;
  } else {
    report = g_new0 (TavAssayReport, 1);
    /* This first reference belongs to the table. */
    report->refcount = 1;
    report->issue = issue;
    report->level = level;
    report->reporter_name = g_strdup (data->name != NULL ? data->name
                                                         : G_OBJECT_TYPE_NAME (reporter));
    report->message = g_strdup (message);
    report->count = 1;
    report->timestamp = _tav_assay_elapsed_us ();
    g_hash_table_insert (data->reports, GUINT_TO_POINTER (issue->id), report);
    /* An extra reference taken under the lock keeps the report valid after unlocking, even if
       another thread purges the table before the runner takes it. */
    new_report = tav_assay_report_ref (report);
  }
  /* Unlocked before logging and calling the runner, so report-added handlers can file reports on
     this reporter without deadlocking on the non-recursive GMutex. */
  g_mutex_unlock (&data->lock);

  /* Logged on every filing, repeats included. */
  _tav_assay_log_issue (issue, level, tav_assay_reporter_get_name (reporter), message);

  if (new_report != NULL) {
    TavAssayRunner *runner = tav_assay_reporter_get_runner (reporter);
    if (runner != NULL) {
      tav_assay_runner_add_report (runner, new_report);
      g_object_unref (runner);
    }
    /* Drops the temporary reference; the table and, if it was added, the runner keep their own. */
    tav_assay_report_unref (new_report);
  }
  g_free (message);
}

void
tav_assay_report (TavAssayReporter *reporter, TavAssayIssueId issue_id,
                  const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  tav_assay_report_valist (reporter, issue_id, format, args);
  va_end (args);
}

TavAssayReport *
tav_assay_reporter_get_report (TavAssayReporter *reporter, TavAssayIssueId issue_id)
{
  g_return_val_if_fail (TAV_ASSAY_IS_REPORTER (reporter), NULL);
  ReporterData *data = reporter_data (reporter);
  g_mutex_lock (&data->lock);
  /* No reference is added: the pointer stays valid only while the table or someone else holds the
     report, and a purge may free it. */
  TavAssayReport *report = g_hash_table_lookup (data->reports, GUINT_TO_POINTER (issue_id));
  g_mutex_unlock (&data->lock);
  return report;
}

static gint
compare_timestamps (gconstpointer a, gconstpointer b)
{
  gint64 ta = ((const TavAssayReport *) a)->timestamp;
  gint64 tb = ((const TavAssayReport *) b)->timestamp;
  /* Yields -1, 0 or 1 instead of subtracting, since a gint64 difference may not fit in the gint
     result. */
  return ta < tb ? -1 : ta > tb;
}

GList *
tav_assay_reporter_get_reports (TavAssayReporter *reporter)
{
  g_return_val_if_fail (TAV_ASSAY_IS_REPORTER (reporter), NULL);
  ReporterData *data = reporter_data (reporter);
  g_mutex_lock (&data->lock);
  /* Values come out in hash order. Each gets a reference under the lock and is then sorted oldest
     first; the caller must unref each report and free the list. */
  GList *list = g_hash_table_get_values (data->reports);
  for (GList *l = list; l != NULL; l = l->next)
    tav_assay_report_ref (l->data);
  g_mutex_unlock (&data->lock);
  return g_list_sort (list, compare_timestamps);
}

guint
tav_assay_reporter_get_reports_count (TavAssayReporter *reporter)
{
  g_return_val_if_fail (TAV_ASSAY_IS_REPORTER (reporter), 0);
  ReporterData *data = reporter_data (reporter);
  g_mutex_lock (&data->lock);
  guint n = g_hash_table_size (data->reports);
  g_mutex_unlock (&data->lock);
  return n;
}

void
tav_assay_reporter_purge_reports (TavAssayReporter *reporter)
{
  g_return_if_fail (TAV_ASSAY_IS_REPORTER (reporter));
  ReporterData *data = reporter_data (reporter);
  g_mutex_lock (&data->lock);
  /* Drops only the table's references; reports already given to a runner stay in the runner. */
  g_hash_table_remove_all (data->reports);
  g_mutex_unlock (&data->lock);
}

/* GLib log capture. One reporter at a time receives the process's
 * warnings and criticals; a weak pointer drops it when it goes away. */
static GWeakRef g_log_reporter;
/* Records whether the capture handler is installed, so releasing restores GLib's default handler
   once and installing never stacks. */
static gboolean g_log_handler_installed;

/* Files warnings and criticals against the capturing reporter, then always forwards the message to
   GLib's default handler, so capture never silences output. */
static void
g_log_to_reporter (const gchar *domain, GLogLevelFlags level, const gchar *message,
                   gpointer user_data)
{
  /* Per-thread flag: the guard blocks re-entry only in the thread already filing, while other
     threads can still report at the same time. */
  static GPrivate in_handler;
  TavAssayReporter *reporter = NULL;

  /* A report may itself log; never recurse. */
  if (g_private_get (&in_handler) == NULL
      && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0)
    reporter = g_weak_ref_get (&g_log_reporter);

  if (reporter != NULL) {
    /* Set before filing, so any warning raised while filing goes straight to the default handler
       instead of recursing. */
    g_private_set (&in_handler, GINT_TO_POINTER (1));
    tav_assay_report (reporter,
                      (level & G_LOG_LEVEL_CRITICAL)
                          ? TAV_ASSAY_ISSUE_ID ("runtime::g-log-critical")
                          : TAV_ASSAY_ISSUE_ID ("runtime::g-log-warning"),
                      "%s%s%s", domain != NULL ? domain : "", domain != NULL ? ": " : "",
                      message);
    g_private_set (&in_handler, NULL);
    g_object_unref (reporter);
  }
  g_log_default_handler (domain, level, message, NULL);
}

void
tav_assay_reporter_set_handle_g_logs (TavAssayReporter *reporter)
{
  g_return_if_fail (TAV_ASSAY_IS_REPORTER (reporter));
  /* Replaces any earlier capturing reporter. Only messages without a domain handler set by
     g_log_set_handler reach this default handler. */
  g_weak_ref_set (&g_log_reporter, reporter);
  if (!g_log_handler_installed) {
    g_log_set_default_handler (g_log_to_reporter, NULL);
    g_log_handler_installed = TRUE;
  }
}

void
_tav_assay_reporter_release_g_logs (void)
{
  g_weak_ref_set (&g_log_reporter, NULL);
  if (g_log_handler_installed) {
    g_log_set_default_handler (g_log_default_handler, NULL);
    g_log_handler_installed = FALSE;
  }
}
