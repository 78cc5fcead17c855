/* On a crash signal, the process says where a debugger can attach and waits
 * for one, unless TAV_ASSAY contains "no-spin". */
#include "assay-private.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

static void
write_all (const char *text)
{
  /* Loops because write may take only part of the text; an error or a zero-byte write ends the
     loop rather than retrying. */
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
  /* The pid is turned into digits by hand, right to left: pid 4213 fills pid[19..22] with "4213"
     and leaves i at 19. */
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
  if (_tav_assay_has_flag (TAV_ASSAY_FLAG_NO_SPIN)) {
    write_all (" ***\n");
    /* With the default action restored, the re-raised signal stays blocked until the handler
       returns, then ends the process as it would have without the handler. */
    signal (signum, SIG_DFL);
    raise (signum);
    return;
  }
  write_all (", spinning: attach a debugger with  gdb -p ");
  write_all (pid + i);
  write_all ("  ***\n");
  /* Spinning keeps the process and its stack intact for the debugger. */
  for (;;)
    pause ();
}

void
tav_assay_spin_on_fault_signals (void)
{
  struct sigaction action;
  memset (&action, 0, sizeof action);
  action.sa_handler = fault_handler;
  sigemptyset (&action.sa_mask);
  sigaction (SIGSEGV, &action, NULL);
  sigaction (SIGBUS, &action, NULL);
  sigaction (SIGILL, &action, NULL);
  sigaction (SIGFPE, &action, NULL);
}
