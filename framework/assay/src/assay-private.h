/* Library-internal declarations. */
#pragma once

#include <tav/assay/assay.h>

G_BEGIN_DECLS

typedef enum {
  TAV_ASSAY_FLAG_FATAL_WARNINGS = 1 << 0,
  TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN = 1 << 1,
  TAV_ASSAY_FLAG_NO_SPIN = 1 << 2,
} TavAssayFlags;

/* The flags named in a TAV_ASSAY value ("fatal-warnings:no-spin", "all"). */
TavAssayFlags _tav_assay_parse_flags (const gchar *text);

gboolean _tav_assay_is_initialized (void);
gboolean _tav_assay_has_flag (TavAssayFlags flag);
gint64 _tav_assay_elapsed_us (void);

void _tav_assay_issues_init (void);
void _tav_assay_issues_deinit (void);
void _tav_assay_reporter_release_g_logs (void);

void _tav_assay_action_types_init (void);
void _tav_assay_action_types_deinit (void);
void _tav_assay_register_builtin_action_types (void);

/* Writes a filed issue to the debug log (category "assay", level 2). */
void _tav_assay_log_issue (TavAssayIssue *issue, TavAssayReportLevel level,
                           const gchar *reporter_name, const gchar *message);

/* Compares two caps texts by meaning, not spelling. NULL equals NULL only. */
gboolean _tav_assay_caps_text_equal (const gchar *a, const gchar *b);

gchar *_tav_assay_format_media_time (guint64 t);

/* The checksum of a frame's bytes as media descriptors keep it (MD5 in
 * hex), or NULL when the buffer cannot be read. */
gchar *_tav_assay_frame_checksum (TavBuffer *buffer);

/* Reads a whole regular file of at most `max_size` bytes, NUL-terminated;
 * devices, pipes and larger files are refused with an error naming the file. */
gboolean _tav_assay_read_file (const gchar *path, gsize max_size, gchar **contents, gsize *length,
                               GError **error);
/* Bounds of the files read: scenarios and test files are a few lines each, a
 * media description has a line per frame (a two-hour film: about 60 MB). */
#define TAV_ASSAY_MAX_SCENARIO_FILE_SIZE (4 * 1024 * 1024)
#define TAV_ASSAY_MAX_MEDIA_INFO_FILE_SIZE (128 * 1024 * 1024)

/* Finds a scenario by name or path; a new path or NULL. */
gchar *_tav_assay_find_scenario (const gchar *name);

/* The folder of the scenarios shipped with the library; a new path. */
gchar *_tav_assay_shipped_scenarios_dir (void);
/* Directories searched for scenarios, in order; free with g_strfreev. */
gchar **_tav_assay_scenario_dirs (void);

/* Reads a test file and makes it the scenario of the coming run, as
 * tav_assay_setup_test_file() does; NULL with `error` (naming the file) when
 * the file is unusable. The meta structure is owned by the library. */
TavStructure *_tav_assay_load_test_file (const gchar *testfile, gboolean fakesinks, GError **error);

/* The test file of the run, if any: its path and meta structure. */
const gchar *_tav_assay_test_file_path (void);
gboolean _tav_assay_use_fakesinks (void);

G_END_DECLS
