/* The runner collects every report of one test run and decides how it
 * ended. */
#pragma once

#include <glib-object.h>
#include <tav/assay/report.h>

G_BEGIN_DECLS

/* Exit code of a run in which something critical was found. Stable: scripts
 * may test for it. Runs that found only warnings and issues return 0,
 * unless TAV_ASSAY=fatal-warnings is set. */
#define TAV_ASSAY_RUNNER_FAILED_CODE 18

#define TAV_ASSAY_TYPE_RUNNER (tav_assay_runner_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayRunner, tav_assay_runner, TAV_ASSAY, RUNNER, GObject)

/* A new runner, or NULL when the library is not initialised. */
TAV_API TavAssayRunner *tav_assay_runner_new (void);

/* Keeps a reference to the report; emits "report-added". Reporters call it. */
TAV_API void tav_assay_runner_add_report (TavAssayRunner *runner, TavAssayReport *report);

/* A new list of new references, in the order they were filed. */
TAV_API GList *tav_assay_runner_get_reports (TavAssayRunner *runner);
TAV_API guint tav_assay_runner_get_reports_count (TavAssayRunner *runner);
TAV_API guint tav_assay_runner_get_reports_count_for_level (TavAssayRunner *runner,
                                                    TavAssayReportLevel level);

/* Prints the report grouped by severity (when print_results is TRUE) and
 * returns 0, or TAV_ASSAY_RUNNER_FAILED_CODE when something critical was
 * found. */
TAV_API gint tav_assay_runner_exit (TavAssayRunner *runner, gboolean print_results);

/* The text that tav_assay_runner_exit prints; free it. */
TAV_API gchar *tav_assay_runner_format_report (TavAssayRunner *runner);

G_END_DECLS
