/* Library set-up, test output and the helpers that the tools share. */
#include "assay-private.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Process-wide state. tav_assay_init sets it, tav_assay_deinit clears only initialized, and
   fault_handler reads flags. */
static gboolean initialized;
static TavAssayFlags flags;
static gint64 start_time;

gboolean
_tav_assay_is_initialized (void)
{
  return initialized;
}

gboolean
tav_assay_is_initialized (void)
{
  return initialized;
}

gboolean
_tav_assay_has_flag (TavAssayFlags flag)
{
  return (flags & flag) != 0;
}

gint64
_tav_assay_elapsed_us (void)
{
  return g_get_monotonic_time () - start_time;
}

TavAssayFlags
_tav_assay_parse_flags (const gchar *text)
{
  static const GDebugKey keys[] = {
    { "fatal-warnings", TAV_ASSAY_FLAG_FATAL_WARNINGS },
    { "fail-on-missing-plugin", TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN },
    { "no-spin", TAV_ASSAY_FLAG_NO_SPIN },
  };
  return text != NULL ? (TavAssayFlags) g_parse_debug_string (text, keys, G_N_ELEMENTS (keys)) : 0;
}

static void
read_flags (void)
{
  flags = _tav_assay_parse_flags (g_getenv ("TAV_ASSAY"));
}

void
tav_assay_init (void)
{
  /* Repeated calls do nothing until tav_assay_deinit. start_time is taken before the issue and
     action-type registries are set up, and initialized is set last, after the built-in action
     types are registered. */
  if (initialized)
    return;
  tav_assay_init_debug ();
  start_time = g_get_monotonic_time ();
  read_flags ();
  _tav_assay_issues_init ();
  _tav_assay_action_types_init ();
  _tav_assay_register_builtin_action_types ();
  /* Make the types known so that the core can convert their properties. */
  g_type_ensure (TAV_ASSAY_TYPE_VERBOSITY_FLAGS);
  initialized = TRUE;
}

void
tav_assay_deinit (void)
{
  /* Releases the registries in the reverse order of tav_assay_init; flags and start_time keep
     their values. */
  if (!initialized)
    return;
  _tav_assay_reporter_release_g_logs ();
  _tav_assay_action_types_deinit ();
  _tav_assay_issues_deinit ();
  initialized = FALSE;
}

gboolean
tav_assay_fail_on_missing_plugin (void)
{
  /* Before tav_assay_init nothing has read TAV_ASSAY yet, so the flags are read here. */
  if (!initialized)
    read_flags ();
  return _tav_assay_has_flag (TAV_ASSAY_FLAG_FAIL_ON_MISSING_PLUGIN);
}

void
tav_assay_printf (gpointer source, const gchar *format, ...)
{
  g_return_if_fail (format != NULL);
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);

  GString *out = g_string_new (NULL);
  /* Action and scenario sources get a prefix: action "seek" #3 printing "done" gives "[action seek
     #3] done\n". Any other non-NULL source gets no prefix but still gets the newline. */
  if (source != NULL && TAV_ASSAY_IS_ACTION (source)) {
    TavAssayAction *action = source;
    g_string_append_printf (out, "[action %s #%u] ", action->type, action->action_number);
  } else if (source != NULL && TAV_ASSAY_IS_SCENARIO (source)) {
    g_string_append_printf (out, "[scenario %s] ",
                            tav_assay_scenario_get_name (TAV_ASSAY_SCENARIO (source)));
  }
  g_string_append (out, message);
  /* Lines on behalf of an object always end; free text is printed as given. */
  if (source != NULL && (out->len == 0 || out->str[out->len - 1] != '\n'))
    g_string_append_c (out, '\n');
  g_print ("%s", out->str);
  fflush (stdout);
  g_string_free (out, TRUE);
  g_free (message);
}

gint
tav_assay_abort (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  /* stdout is flushed first so that earlier output appears before the error when both go to the
     same terminal. */
  fflush (stdout);
  g_printerr ("ERROR: %s\n", message);
  g_free (message);
  return TAV_ASSAY_ABORT_CODE;
}

gint
tav_assay_skip_test (const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_print ("\n=======> Test SKIPPED: %s\n\n", message);
  fflush (stdout);
  g_free (message);
  return TAV_ASSAY_SKIPPED_CODE;
}

static void
write_all (const char *text)
{
  /* Only write is used, since it may be called from a signal handler. The loop stops on an error
     or a zero-length write instead of retrying. */
  size_t len = strlen (text);
  while (len > 0) {
    ssize_t n = write (STDERR_FILENO, text, len);
    if (n <= 0)
      return;
    text += n;
    len -= (size_t) n;
  }
}

static void
fault_handler (int signum)
{
  /* Only async-signal-safe calls from here on. */
  char pid[24];
  /* Formats the pid backwards from the end of the buffer without printf: pid 4021 fills
     pid[19..22] and leaves i at 19. */
  int i = sizeof pid - 1;
  long p = (long) getpid ();
  pid[i] = '\0';
  do {
    pid[--i] = (char) ('0' + p % 10);
    p /= 10;
  } while (p > 0 && i > 0);

  write_all ("\n*** Caught signal ");
  switch (signum) {
    case SIGSEGV: write_all ("SIGSEGV"); break;
    case SIGBUS: write_all ("SIGBUS"); break;
    case SIGILL: write_all ("SIGILL"); break;
    case SIGFPE: write_all ("SIGFPE"); break;
    default: write_all ("?"); break;
  }
  /* With no-spin, the default action is restored and the signal is raised again. The signal stays
     blocked until the handler returns, and then it ends the process as it would have without the
     handler. */
  if (flags & TAV_ASSAY_FLAG_NO_SPIN) {
    write_all (" ***\n");
    signal (signum, SIG_DFL);
    raise (signum);
    return;
  }
  write_all (", spinning: attach a debugger with  gdb -p ");
  write_all (pid + i);
  write_all ("  ***\n");
  /* Otherwise the process waits here until a debugger attaches or the process is killed. */
  for (;;)
    pause ();
}

void
tav_assay_spin_on_fault_signals (void)
{
  struct sigaction action;
  /* Zeroed flags and an empty mask mean the handler runs with only its own signal blocked. */
  memset (&action, 0, sizeof action);
  action.sa_handler = fault_handler;
  sigemptyset (&action.sa_mask);
  sigaction (SIGSEGV, &action, NULL);
  sigaction (SIGBUS, &action, NULL);
  sigaction (SIGILL, &action, NULL);
  sigaction (SIGFPE, &action, NULL);
}
