/* Library set-up and the helpers that the test tools share. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

/* Exit status of a test that was skipped (the Automake convention). */
#define TAV_ASSAY_SKIPPED_CODE 77
/* What tav_assay_abort() returns: a tool's status after a set-up failure. */
#define TAV_ASSAY_ABORT_CODE 1

/* Sets up the debug category "assay"; may be called before tav_assay_init. */
TAV_API void tav_assay_init_debug (void);
/* Initialises the library: issue types, built-in action types, and the flags
 * of the TAV_ASSAY environment variable (',' separated: "fatal-warnings",
 * "fail-on-missing-plugin", "no-spin"). Calling it again does nothing. */
TAV_API void tav_assay_init (void);
TAV_API void tav_assay_deinit (void);
TAV_API gboolean tav_assay_is_initialized (void);

/* On a crash signal, prints where to attach a debugger and waits for one,
 * unless TAV_ASSAY contains "no-spin". */
TAV_API void tav_assay_spin_on_fault_signals (void);

/* Prints a line of test output on stdout, prefixed with the action or the
 * scenario it is on behalf of (source may be NULL). */
TAV_API void tav_assay_printf (gpointer source, const gchar *format, ...) G_GNUC_PRINTF (2, 3);

/* Prints "ERROR: " and the message to stderr. Returns TAV_ASSAY_ABORT_CODE,
 * the status with which the calling tool ends: the library never ends the
 * process itself. */
TAV_API gint tav_assay_abort (const gchar *format, ...) G_GNUC_PRINTF (1, 2) G_GNUC_WARN_UNUSED_RESULT;

/* Declares the test skipped with the reason. Returns TAV_ASSAY_SKIPPED_CODE,
 * the status with which the calling tool ends. */
TAV_API gint tav_assay_skip_test (const gchar *format, ...) G_GNUC_PRINTF (1, 2) G_GNUC_WARN_UNUSED_RESULT;

/* TRUE when TAV_ASSAY contains "fail-on-missing-plugin". */
TAV_API gboolean tav_assay_fail_on_missing_plugin (void);

/* The field as a new NULL-terminated vector: a list or array of strings, or
 * a single string. NULL when absent or of another type. */
TAV_API gchar **tav_assay_utils_get_strv (const TavStructure *structure, const gchar *fieldname);

/* Reads a test file: a "meta" structure (with its "args" list and optional
 * "configs" list of config actions, "scenario" name and "summary"),
 * optionally followed by actions. Makes it the scenario of the coming run
 * through TAV_ASSAY_SCENARIO. With use_fakesinks, display sinks named in
 * "args" become fakesinks, and so do playbin-like sinks when they appear.
 * Returns the meta structure, owned by the library until the next call, or
 * NULL with `error` (naming the file) when the file is unusable. */
TAV_API TavStructure *tav_assay_setup_test_file (const gchar *testfile, gboolean use_fakesinks,
                                         GError **error);

G_END_DECLS
