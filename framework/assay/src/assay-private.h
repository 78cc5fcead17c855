/* Library-internal declarations shared by every part of the library. The
 * monitors add monitor-private.h, the scenarios scenario-private.h. */
#pragma once

#include <tav/assay/assay.h>

G_BEGIN_DECLS

TAV_DEBUG_CATEGORY_EXTERN (tav_assay_debug);

/* ---- settings.c: what the process sets ---- */

typedef enum {
  TAV_ASSAY_FLAG_FATAL_WARNINGS = 1 << 0,
  TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN = 1 << 1,
  TAV_ASSAY_FLAG_NO_SPIN = 1 << 2,
} TavAssayFlags;

/* The flags named in a TAV_ASSAY value ("fatal-warnings:no-spin", "all"). */
TavAssayFlags _tav_assay_parse_flags (const gchar *text);
/* Reads TAV_ASSAY and starts the library's clock. */
void _tav_assay_settings_load (void);
void _tav_assay_settings_set_initialized (gboolean initialized);
gboolean _tav_assay_has_flag (TavAssayFlags flag);
gint64 _tav_assay_elapsed_us (void);

/* ---- what init.c sets up and releases ---- */

void _tav_assay_issues_init (void);
void _tav_assay_issues_deinit (void);
void _tav_assay_action_types_init (void);
void _tav_assay_action_types_deinit (void);
void _tav_assay_register_builtin_action_types (void);
void _tav_assay_reporter_release_g_logs (void);

/* ---- debug.c ---- */

/* Writes a filed issue to the debug log (category "assay", level 2). */
void _tav_assay_log_issue (TavAssayIssue *issue, TavAssayReportLevel level,
                           const gchar *reporter_name, const gchar *message);

/* ---- media-descriptor.c ---- */

gchar *_tav_assay_format_media_time (guint64 t);
/* The checksum of a frame's bytes as media descriptors keep it (MD5 in
 * hex), or NULL when the buffer cannot be read. */
gchar *_tav_assay_frame_checksum (TavBuffer *buffer);

/* ---- file-read.c, structure-file.c, structure-fields.c ---- */

/* Reads a whole regular file of at most `max_size` bytes, NUL-terminated;
 * devices, pipes and larger files are refused with an error naming the file. */
gboolean _tav_assay_read_file (const gchar *path, gsize max_size, gchar **contents, gsize *length,
                               GError **error);
/* Bounds of the files read: scenarios and test files are a few lines each, a
 * media description has a line per frame (a two-hour film: about 60 MB). */
#define TAV_ASSAY_MAX_SCENARIO_FILE_SIZE (4 * 1024 * 1024)
#define TAV_ASSAY_MAX_MEDIA_INFO_FILE_SIZE (128 * 1024 * 1024)

/* The structures of a scenario or test file, in order, or NULL with `error`
 * naming the file and line. */
GPtrArray *_tav_assay_parse_structures_file (const gchar *path, GError **error);
/* A number field as a double: doubles, integers or numeric text. */
gboolean _tav_assay_structure_get_double (const TavStructure *s, const gchar *field, gdouble *out);
gboolean _tav_assay_structure_get_bool (const TavStructure *s, const gchar *field);

/* ---- scenario-files.c ---- */

/* Finds a scenario by name or path; a new path or NULL. */
gchar *_tav_assay_find_scenario (const gchar *name);

/* The folder of the scenarios shipped with the library; a new path. */
gchar *_tav_assay_shipped_scenarios_dir (void);
/* Directories searched for scenarios, in order; free with g_strfreev. */
gchar **_tav_assay_scenario_dirs (void);

/* ---- testfile.c ---- */

/* Reads a test file and makes it the scenario of the coming run, as
 * tav_assay_setup_test_file() does; NULL with `error` (naming the file) when
 * the file is unusable. The meta structure is owned by the library. */
TavStructure *_tav_assay_load_test_file (const gchar *testfile, gboolean fakesinks, GError **error);
/* Whether the test file asked for fake sinks in place of display sinks. */
gboolean _tav_assay_use_fakesinks (void);

G_END_DECLS
