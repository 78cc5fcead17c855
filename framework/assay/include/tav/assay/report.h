/* Reports and the reporter interface. Monitors, scenarios and media
 * descriptors are reporters: they file issues under their own name. */
#pragma once

#include <glib-object.h>
#include <tav/assay/issue.h>

G_BEGIN_DECLS

typedef struct _TavAssayRunner TavAssayRunner;

/* One issue found by one reporter. Filing the same issue again on the same
 * reporter bumps `count` instead of making a new report. */
typedef struct _TavAssayReport {
  TavAssayIssue *issue;      /* owned by the issue registry */
  TavAssayReportLevel level;
  gchar *reporter_name;
  gchar *message;            /* of the first occurrence */
  guint count;
  gint64 timestamp;          /* microseconds since tav_assay_init */
  /*< private >*/
  gint refcount;
} TavAssayReport;

#define TAV_ASSAY_TYPE_REPORT (tav_assay_report_get_type ())
TAV_API GType tav_assay_report_get_type (void);
TAV_API TavAssayReport *tav_assay_report_ref (TavAssayReport *report);
TAV_API void tav_assay_report_unref (TavAssayReport *report);

#define TAV_ASSAY_TYPE_REPORTER (tav_assay_reporter_get_type ())
TAV_API G_DECLARE_INTERFACE (TavAssayReporter, tav_assay_reporter, TAV_ASSAY, REPORTER, GObject)

struct _TavAssayReporterInterface {
  GTypeInterface parent_iface;
};

/* The reporter's name as shown in reports (borrowed). */
TAV_API const gchar *tav_assay_reporter_get_name (TavAssayReporter *reporter);
TAV_API void tav_assay_reporter_set_name (TavAssayReporter *reporter, const gchar *name);

/* The runner that collects this reporter's reports; the caller releases it. */
TAV_API TavAssayRunner *tav_assay_reporter_get_runner (TavAssayReporter *reporter);
TAV_API void tav_assay_reporter_set_runner (TavAssayReporter *reporter, TavAssayRunner *runner);

/* Files an issue. Unknown ids are filed as "runtime::unknown-issue". */
TAV_API void tav_assay_report (TavAssayReporter *reporter, TavAssayIssueId issue_id,
                       const gchar *format, ...) G_GNUC_PRINTF (3, 4);
TAV_API void tav_assay_report_valist (TavAssayReporter *reporter, TavAssayIssueId issue_id,
                              const gchar *format, va_list args) G_GNUC_PRINTF (3, 0);

/* This reporter's report of that issue, borrowed, or NULL. */
TAV_API TavAssayReport *tav_assay_reporter_get_report (TavAssayReporter *reporter,
                                               TavAssayIssueId issue_id);
/* A new list of new references; release with g_list_free_full (l, tav_assay_report_unref). */
TAV_API GList *tav_assay_reporter_get_reports (TavAssayReporter *reporter);
TAV_API guint tav_assay_reporter_get_reports_count (TavAssayReporter *reporter);

/* Drops this reporter's reports (the runner keeps its own references). */
TAV_API void tav_assay_reporter_purge_reports (TavAssayReporter *reporter);

/* Turns GLib warnings and criticals of the whole process into reports of
 * this reporter ("runtime::g-log-warning", "runtime::g-log-critical") for as
 * long as it lives. The last reporter to ask gets them. */
TAV_API void tav_assay_reporter_set_handle_g_logs (TavAssayReporter *reporter);

G_END_DECLS
