/* The library's debug category "assay", and issues written to it as they
 * are filed ("TAV_DEBUG=assay:2"). */
#include "assay-private.h"

TAV_DEBUG_CATEGORY (tav_assay_debug);

void
tav_assay_init_debug (void)
{
  TAV_DEBUG_CATEGORY_INIT (tav_assay_debug, "assay", 0, "the assay library");
}

void
_tav_assay_log_issue (TavAssayIssue *issue, TavAssayReportLevel level, const gchar *reporter_name,
                      const gchar *message)
{
  TAV_CAT_LEVEL_LOG (tav_assay_debug, TAV_LEVEL_WARNING, NULL, "<%s> %s (%s): %s", reporter_name,
                     issue->name, tav_assay_report_level_get_name (level), message);
}
