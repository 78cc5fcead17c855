/* The registry of issue types and the built-in issues. */
#include "assay-private.h"

#include <string.h>

/* Registered issue types, keyed by their quark stored as a pointer and hashed directly. The table
   owns each issue and frees it with issue_free. It is made on the first registration and dropped
   by _tav_assay_issues_deinit, so it is NULL before init and after deinit. */
static GHashTable *issues; /* TavAssayIssueId -> TavAssayIssue* */
/* Guards creating, reading and clearing the table; issues handed out stay valid only while the
   table lives. */
static GMutex issues_lock;

static const gchar *const level_names[] = { "critical", "warning", "issue", "ignore" };

const gchar *
tav_assay_report_level_get_name (TavAssayReportLevel level)
{
  /* Levels outside the table, including negative values turned large by the cast, give "unknown"
     instead of reading past the four names. */
  if ((guint) level >= G_N_ELEMENTS (level_names))
    return "unknown";
  return level_names[level];
}

static void
issue_free (TavAssayIssue *issue)
{
  /* Frees the copies made at registration; `description` may be NULL, which g_free accepts. */
  g_free (issue->name);
  g_free (issue->area);
  g_free (issue->summary);
  g_free (issue->description);
  g_free (issue);
}

gboolean
tav_assay_issue_register (const gchar *name, const gchar *summary,
                          const gchar *description, TavAssayReportLevel default_level)
{
  /* Name and summary are required, and the default level must lie below the level count; otherwise
     the call fails with a critical and returns FALSE. */
  g_return_val_if_fail (name != NULL, FALSE);
  g_return_val_if_fail (summary != NULL, FALSE);
  g_return_val_if_fail (default_level < TAV_ASSAY_REPORT_LEVEL_N_LEVELS, FALSE);

  /* The name needs a non-empty part before the first "::" and something after it.
     "buffer::after-eos" passes with area "buffer", while "::x", "buffer::" and "buffer" are
     refused with a warning. */
  const gchar *sep = strstr (name, "::");
  if (sep == NULL || sep == name || sep[2] == '\0') {
    g_warning ("Issue name '%s' is not of the form 'area::what'", name);
    return FALSE;
  }

  gboolean added = FALSE;
  g_mutex_lock (&issues_lock);
  /* The table is made lazily on the first registration, whether that comes from init or from a
     caller registering earlier. */
  if (issues == NULL)
    issues = g_hash_table_new_full (NULL, NULL, NULL, (GDestroyNotify) issue_free);
  /* Quarks are never freed, so a name keeps its id even across deinit and a later registration. */
  TavAssayIssueId id = g_quark_from_string (name);
  /* A name registered twice keeps its first summary, description and level; the second call
     returns FALSE. */
  if (!g_hash_table_contains (issues, GUINT_TO_POINTER (id))) {
    TavAssayIssue *issue = g_new0 (TavAssayIssue, 1);
    issue->id = id;
    issue->name = g_strdup (name);
    /* The area is the text before the first separator; with "a::b::c" it is "a". */
    issue->area = g_strndup (name, sep - name);
    issue->summary = g_strdup (summary);
    /* A NULL description stays NULL, and tav_assay_print_issues then prints no description line. */
    issue->description = g_strdup (description);
    issue->default_level = default_level;
    g_hash_table_insert (issues, GUINT_TO_POINTER (id), issue);
    added = TRUE;
  }
  g_mutex_unlock (&issues_lock);
  return added;
}

TavAssayIssue *
tav_assay_issue_from_id (TavAssayIssueId id)
{
  TavAssayIssue *issue = NULL;
  g_mutex_lock (&issues_lock);
  /* Before init or after deinit the lookup is skipped and NULL is returned. The table's own
     pointer is returned, so it is valid only until deinit frees the table. */
  if (issues != NULL)
    issue = g_hash_table_lookup (issues, GUINT_TO_POINTER (id));
  g_mutex_unlock (&issues_lock);
  return issue;
}

static gint
compare_issue_names (gconstpointer a, gconstpointer b)
{
  return strcmp (((const TavAssayIssue *) a)->name, ((const TavAssayIssue *) b)->name);
}

GList *
tav_assay_issue_list (void)
{
  GList *list = NULL;
  g_mutex_lock (&issues_lock);
  /* The list holds the table's own issue pointers, so the caller frees only the list with
     g_list_free, as tav_assay_print_issues does. */
  if (issues != NULL)
    list = g_hash_table_get_values (issues);
  g_mutex_unlock (&issues_lock);
  /* Sorting happens after the lock is released. Names are ordered in full, so the names of one
     area, which share the prefix "area::", stay together. */
  return g_list_sort (list, compare_issue_names);
}

void
tav_assay_print_issues (void)
{
  GList *list = tav_assay_issue_list ();
  /* The whole text is built first and printed with one g_print call: a count line, then for each
     issue its name, default level, summary, optional description and a blank line. */
  GString *out = g_string_new (NULL);
  g_string_append_printf (out, "Known issue types (%u):\n\n", g_list_length (list));
  for (GList *l = list; l != NULL; l = l->next) {
    TavAssayIssue *issue = l->data;
    /* The level shown is the default level set at registration, named through
       tav_assay_report_level_get_name. */
    g_string_append_printf (out, "%s (%s)\n  %s\n", issue->name,
                            tav_assay_report_level_get_name (issue->default_level),
                            issue->summary);
    if (issue->description != NULL)
      g_string_append_printf (out, "  %s\n", issue->description);
    g_string_append_c (out, '\n');
  }
  g_print ("%s", out->str);
  g_string_free (out, TRUE);
  /* Only the list is freed; the issues stay in the registry. */
  g_list_free (list);
}

/* The issues registered at init, in this order; `description` may be NULL. */
static const struct {
  const gchar *name;
  TavAssayReportLevel level;
  const gchar *summary;
  const gchar *description;
} builtin_issues[] = {
  /* What flows through pads */
  { "buffer::before-segment", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "buffer was pushed before any segment event",
    "Every buffer must be preceded by a segment event on its pad, since the segment "
    "gives meaning to its timestamps." },
  { "buffer::before-stream-start", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "buffer was pushed before the stream-start event",
    "A stream begins with stream-start, then caps and segment, then data." },
  { "buffer::timestamp-backwards", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "buffer timestamp went backwards",
    "Within one segment and without a flush, presentation timestamps of a forward "
    "stream must not decrease." },
  { "buffer::out-of-segment", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "buffer is outside of the current segment",
    "The buffer ends before the segment's start or begins after its stop; it should "
    "have been clipped or dropped upstream." },
  { "buffer::after-eos", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "buffer was pushed after end of stream",
    "No data may follow an end-of-stream event on a pad until a flush or a new stream "
    "start." },
  { "buffer::flow-error", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "pushing a buffer returned an error",
    "The peer answered a buffer push with a fatal flow return." },
  { "event::unexpected-flush-stop", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "flush-stop without a preceding flush-start",
    "A flush-stop event must follow a flush-start event on the same pad." },
  { "event::eos-not-reaching-sink", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "end of stream never reached a sink",
    "Every source sent end of stream, but this sink never received it before the "
    "pipeline was stopped." },
  { "event::segment-after-eos", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "segment event after end of stream without a flush",
    "After end of stream a pad only accepts data again after a flush or a new "
    "stream start." },
  { "caps::not-fixed", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "caps event carries caps that are not fixed",
    "Caps sent downstream describe one format; ranges and lists must be fixed first." },
  { "caps::refused", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "caps were refused downstream",
    "The peer pad refused a caps event, so the stream could not be negotiated." },
  { "caps::not-negotiated", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "data flowed without negotiated caps",
    "A push returned not-negotiated: the formats of the two pads never agreed." },
  { "caps::changed-without-buffer", TAV_ASSAY_REPORT_LEVEL_ISSUE,
    "caps changed twice with no buffer in between",
    "Renegotiating before any data of the previous format flowed is wasteful and "
    "often a sign of a negotiation loop." },
  /* Runtime */
  { "runtime::error-on-bus", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "an error was posted on the bus", NULL },
  { "runtime::warning-on-bus", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "a warning was posted on the bus", NULL },
  { "runtime::g-log-warning", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "a GLib warning was logged", NULL },
  { "runtime::g-log-critical", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a GLib critical was logged",
    "A critical means a programming error, usually a failed precondition check." },
  { "runtime::unknown-issue", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "an issue of an unregistered type was reported", NULL },
  /* States */
  { "state::change-failure", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a state change failed", NULL },
  { "state::change-timeout", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a state change never completed",
    "An asynchronous state change was still pending when the time allowed for it ran "
    "out." },
  /* Scenarios */
  { "scenario::not-found", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the scenario could not be found", NULL },
  { "scenario::file-malformed", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the scenario file could not be read", NULL },
  { "scenario::execution-error", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "an action of the scenario failed", NULL },
  { "scenario::action-unknown", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the scenario uses an unknown action type", NULL },
  { "scenario::not-ended", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "the pipeline stopped before every action of the scenario ran", NULL },
  /* Media info */
  { "media-info::stream-not-found", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a stream of the media info never flowed", NULL },
  { "media-info::caps-mismatch", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the caps of a stream differ from the media info", NULL },
  { "media-info::wrong-buffer", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a buffer differs from the frame described in the media info", NULL },
  { "media-info::missing-frames", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "fewer buffers flowed than the media info describes", NULL },
  { "media-info::extra-buffers", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "more buffers flowed than the media info describes", NULL },
  { "media-info::wrong-duration", TAV_ASSAY_REPORT_LEVEL_WARNING,
    "the stream's duration differs from the media info", NULL },
  { "media-info::different", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "two media descriptions differ", NULL },
  { "media-info::stream-missing", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "an expected stream is missing from the media",
    "The expected description has a stream that the new one lacks." },
  { "media-info::stream-extra", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the media has a stream that was not expected", NULL },
  { "media-info::caps-different", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the caps of the container or of a stream differ from the expected ones", NULL },
  { "media-info::duration-different", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a duration differs from the expected one by more than the tolerance", NULL },
  { "media-info::frame-count-different", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a stream has another number of frames than expected", NULL },
  { "media-info::frame-different", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "a frame differs from the expected one",
    "The first frame of the stream whose timestamps, duration, size, keyframe flag or "
    "checksum differ." },
  { "media-info::discovery-failed", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the media could not be analysed", NULL },
  { "media-info::discovery-incomplete", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the analysis of the media stopped before its end",
    "An error or a stall ended the frame-by-frame analysis early; the description "
    "holds what was found until then." },
  { "media-info::write-failed", TAV_ASSAY_REPORT_LEVEL_CRITICAL,
    "the media description could not be written", NULL },
};

void
_tav_assay_issues_init (void)
{
  /* Each entry goes through the public registration, so names are checked as for any caller. Since
     the table is cleared at deinit, a new init registers them all again. */
  for (guint i = 0; i < G_N_ELEMENTS (builtin_issues); i++)
    tav_assay_issue_register (builtin_issues[i].name, builtin_issues[i].summary,
                              builtin_issues[i].description, builtin_issues[i].level);
}

void
_tav_assay_issues_deinit (void)
{
  g_mutex_lock (&issues_lock);
  /* Frees every registered issue, including any added by other callers, and leaves the pointer
     NULL so a later registration makes a new table. */
  g_clear_pointer (&issues, g_hash_table_unref);
  g_mutex_unlock (&issues_lock);
}
