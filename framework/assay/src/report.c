/* A report: one issue filed by one reporter, with its message and how often
 * it was filed. Reference counted, shared by the reporter and the runner. */
#include "assay-private.h"

G_DEFINE_BOXED_TYPE (TavAssayReport, tav_assay_report, tav_assay_report_ref, tav_assay_report_unref)

TavAssayReport *
tav_assay_report_ref (TavAssayReport *report)
{
  g_return_val_if_fail (report != NULL, NULL);
  g_atomic_int_inc (&report->refcount);
  return report;
}

void
tav_assay_report_unref (TavAssayReport *report)
{
  g_return_if_fail (report != NULL);
  if (!g_atomic_int_dec_and_test (&report->refcount))
    return;
  g_free (report->reporter_name);
  g_free (report->message);
  g_free (report);
}
