/* Reading a whole file that the user named: only a regular file, and only up
 * to a bound, since a device, a pipe or an endless file would otherwise be
 * read forever into memory. */
#include "assay-private.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

static gboolean
fail_errno (GError **error, int errsv, const gchar *what, const gchar *path)
{
  g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errsv), "Could not %s %s: %s", what,
               path, g_strerror (errsv));
  return FALSE;
}

gboolean
_tav_assay_read_file (const gchar *path, gsize max_size, gchar **contents, gsize *length,
                      GError **error)
{
  g_return_val_if_fail (path != NULL && contents != NULL, FALSE);
  *contents = NULL;

  /* Without O_NONBLOCK, opening a FIFO waits for a writer. */
  int fd = g_open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0)
    return fail_errno (error, errno, "open", path);

  struct stat st;
  if (fstat (fd, &st) != 0) {
    int errsv = errno;
    close (fd);
    return fail_errno (error, errsv, "read", path);
  }
  if (!S_ISREG (st.st_mode)) {
    close (fd);
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "Could not read %s: not a regular file", path);
    return FALSE;
  }
  if ((guint64) st.st_size > max_size) {
    close (fd);
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                 "Could not read %s: larger than %" G_GSIZE_FORMAT " bytes", path, max_size);
    return FALSE;
  }

  /* The file may grow while it is read: one byte more than the bound tells. */
  gsize capacity = (gsize) st.st_size + 1, filled = 0;
  gchar *buffer = g_malloc (capacity + 1);
  for (;;) {
    if (filled == capacity) {
      if (capacity > max_size)
        break;
      capacity = MIN (capacity * 2, max_size + 1);
      buffer = g_realloc (buffer, capacity + 1);
    }
    ssize_t n = read (fd, buffer + filled, capacity - filled);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int errsv = errno;
      g_free (buffer);
      close (fd);
      return fail_errno (error, errsv, "read", path);
    }
    if (n == 0)
      break;
    filled += (gsize) n;
  }
  close (fd);
  if (filled > max_size) {
    g_free (buffer);
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                 "Could not read %s: larger than %" G_GSIZE_FORMAT " bytes", path, max_size);
    return FALSE;
  }
  buffer[filled] = '\0';
  *contents = buffer;
  if (length != NULL)
    *length = filled;
  return TRUE;
}
