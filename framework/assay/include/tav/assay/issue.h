/* Issue types: what can go wrong, how bad it is by default, and how to
 * explain it to the person reading a report. */
#pragma once

#include <glib.h>
#include <tav/tavconfig.h>

G_BEGIN_DECLS

/* How bad a report is. The order is the order of the printed report. */
typedef enum {
  TAV_ASSAY_REPORT_LEVEL_CRITICAL = 0,
  TAV_ASSAY_REPORT_LEVEL_WARNING = 1,
  TAV_ASSAY_REPORT_LEVEL_ISSUE = 2,
  TAV_ASSAY_REPORT_LEVEL_IGNORE = 3,
  TAV_ASSAY_REPORT_LEVEL_N_LEVELS = 4
} TavAssayReportLevel;

/* The quark of the issue's name, e.g. "scenario::execution-error". */
typedef GQuark TavAssayIssueId;

#define TAV_ASSAY_ISSUE_ID(name) (g_quark_from_static_string (name))

typedef struct _TavAssayIssue {
  TavAssayIssueId id;
  gchar *name;        /* "area::what" */
  gchar *area;        /* the part before "::" */
  gchar *summary;     /* one line */
  gchar *description; /* a few sentences, or NULL */
  TavAssayReportLevel default_level;
} TavAssayIssue;

TAV_API const gchar *tav_assay_report_level_get_name (TavAssayReportLevel level);

/* Registers an issue type. Returns FALSE (and registers nothing) when the
 * name is malformed or already taken. */
TAV_API gboolean tav_assay_issue_register (const gchar *name, const gchar *summary,
                                   const gchar *description,
                                   TavAssayReportLevel default_level);

/* The registered issue of that id, owned by the registry, or NULL. */
TAV_API TavAssayIssue *tav_assay_issue_from_id (TavAssayIssueId id);

/* All registered issues sorted by name; free the list (not its items). */
TAV_API GList *tav_assay_issue_list (void);

/* Prints every issue type with its level and description to stdout. */
TAV_API void tav_assay_print_issues (void);

G_END_DECLS
