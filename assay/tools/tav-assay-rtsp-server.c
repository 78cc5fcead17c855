/* tav-assay-rtsp-server-1.0: serves media over RTSP, so that tests can play
 * an RTSP stream: one URI or local file at /test, or several, each at a path
 * of its own (files of a folder at their names), live pipelines, looping,
 * with a user and password, over TLS, and tunnelled in HTTP. */
#include <tav/tav.h>
#include <tav/rtspserver/rtspserver.h>

#include <string.h>

/* The default is a string because it is set as the server's "service" property; --port replaces
   the pointer. */
static gchar *port = "8554";
static gchar *address = NULL;
static gchar **mounts = NULL;
static gchar **lives = NULL;
static gboolean loop_media = FALSE;
static gchar *credentials = NULL;
static gboolean basic_in_clear = FALSE;
static gchar *tls_port = NULL;
static gchar *tls_cert = NULL;
static gchar *tls_key = NULL;

static GOptionEntry entries[] = {
  { "port", 'p', 0, G_OPTION_ARG_STRING, &port, "Port to listen on (default: 8554)", "PORT" },
  { "address", 'a', 0, G_OPTION_ARG_STRING, &address,
    "Address to listen on (default: every address, IPv6 and IPv4)", "ADDRESS" },
  { "mount", 'm', 0, G_OPTION_ARG_STRING_ARRAY, &mounts,
    "Serve a URI or file at PATH, or the files of a folder under it (repeatable)", "PATH=URI" },
  { "live", 0, 0, G_OPTION_ARG_STRING_ARRAY, &lives,
    "Serve the live media of a pipeline description at PATH, started with its first client (repeatable)",
    "PATH=DESCRIPTION" },
  { "loop", 'l', 0, G_OPTION_ARG_NONE, &loop_media, "Play the media again from its start when it ends, for ever",
    NULL },
  { "credentials", 0, 0, G_OPTION_ARG_STRING, &credentials,
    "Ask clients for this user and password (or set TAV_ASSAY_RTSP_CREDENTIALS, which others cannot see)",
    "USER:PASSWORD" },
  { "basic-auth-in-clear", 0, 0, G_OPTION_ARG_NONE, &basic_in_clear,
    "Also take Basic authentication without TLS, where it shows the password on the way", NULL },
  { "tls-port", 0, 0, G_OPTION_ARG_STRING, &tls_port, "Also serve RTSP over TLS (rtsps://) on this port", "PORT" },
  { "tls-cert", 0, 0, G_OPTION_ARG_FILENAME, &tls_cert, "The TLS certificate, PEM", "FILE" },
  { "tls-key", 0, 0, G_OPTION_ARG_FILENAME, &tls_key, "The TLS private key, PEM (default: in the certificate file)",
    "FILE" },
  { NULL }
};

/* What the server serves, for the ready lines. */
typedef struct {
  /* Mount paths in the order they were mounted, each an owned string freed by g_free;
     print_ready_lines prints one line (or two with TLS) per entry. */
  GPtrArray *paths;
} Served;

/* Removes the sessions whose clients went quiet; stays scheduled. */
static gboolean
cleanup_sessions_timeout (TavRTSPServer *server)
{
  TavRTSPSessionPool *pool = tav_rtsp_server_get_session_pool (server);
  tav_rtsp_session_pool_cleanup (pool);
  g_object_unref (pool);
  /* Returning TRUE keeps the timeout source alive, so the pool is swept each time it fires (every
     2 seconds, as scheduled in run_rtsp_server). */
  return TRUE;
}

static void
mount_uri (TavRTSPMountPoints *points, Served *served, const gchar *path, const gchar *uri)
{
  TavRTSPMediaFactoryURI *factory = tav_rtsp_media_factory_uri_new ();
  tav_rtsp_media_factory_uri_set_uri (factory, uri);
  /* Each URI factory takes the global --loop setting, so looping applies to every mounted URI and
     file alike; live pipelines never get it. */
  tav_rtsp_media_factory_set_loop (TAV_RTSP_MEDIA_FACTORY (factory), loop_media);
  tav_rtsp_mount_points_add_factory (points, path, TAV_RTSP_MEDIA_FACTORY (factory));
  /* The path is duplicated because callers free their own copy after mounting. */
  g_ptr_array_add (served->paths, g_strdup (path));
}

static gint
compare_names (gconstpointer a, gconstpointer b)
{
  return strcmp (*(const gchar * const *) a, *(const gchar * const *) b);
}

/* Every file of @folder (not hidden), at @prefix/<file name>. */
static gboolean
mount_folder (TavRTSPMountPoints *points, Served *served, const gchar *prefix, const gchar *folder)
{
  GDir *dir = g_dir_open (folder, 0, NULL);
  const gchar *name;
  GPtrArray *names = g_ptr_array_new_with_free_func (g_free);
  guint i;

  /* An unreadable folder returns FALSE, which add_mounts reports as an unrecognised mount. */
  if (dir == NULL)
    return FALSE;
  /* Only regular files whose names do not start with a dot are kept; subfolders are not entered. */
  while ((name = g_dir_read_name (dir)) != NULL) {
    gchar *file = g_build_filename (folder, name, NULL);
    if (name[0] != '.' && g_file_test (file, G_FILE_TEST_IS_REGULAR))
      g_ptr_array_add (names, g_strdup (name));
    g_free (file);
  }
  g_dir_close (dir);
  /* Sorting with strcmp makes the mount and ready-line order independent of directory order, e.g.
     b.mp4, a.mp4, A.mp4 mount as A.mp4, a.mp4, b.mp4. */
  g_ptr_array_sort (names, compare_names);
  for (i = 0; i < names->len; i++) {
    const gchar *n = g_ptr_array_index (names, i);
    gchar *file = g_build_filename (folder, n, NULL);
    gchar *uri = tav_filename_to_uri (file, NULL);
    /* Joins prefix and name with exactly one slash: prefix "/" and "a.mp4" give "/a.mp4", while
       prefix "/media" gives "/media/a.mp4". */
    gchar *path = g_str_has_suffix (prefix, "/") ? g_strconcat (prefix, n, NULL) : g_strconcat (prefix, "/", n, NULL);
    mount_uri (points, served, path, uri);
    g_free (path);
    g_free (uri);
    g_free (file);
  }
  g_ptr_array_unref (names);
  return TRUE;
}

/* A URI, or an existing file or folder, at @path; FALSE when @what is none
 * of them. */
static gboolean
mount_argument (TavRTSPMountPoints *points, Served *served, const gchar *path, const gchar *what)
{
  gchar *uri;

  /* Checks run in this order: a valid URI is served as given, a folder has each of its files
     mounted, an existing file becomes a file URI, and a missing path returns FALSE. */
  if (tav_uri_is_valid (what)) {
    mount_uri (points, served, path, what);
    return TRUE;
  }
  if (g_file_test (what, G_FILE_TEST_IS_DIR))
    return mount_folder (points, served, path, what);
  if (!g_file_test (what, G_FILE_TEST_EXISTS))
    return FALSE;
  uri = tav_filename_to_uri (what, NULL);
  mount_uri (points, served, path, uri);
  g_free (uri);
  return TRUE;
}

/* Splits "PATH=VALUE"; FALSE when it is not that. */
static gboolean
split_mount (const gchar *spec, gchar **path, const gchar **value)
{
  const gchar *eq = strchr (spec, '=');
  /* The path must start with '/' and the first '=' splits, so the value may itself hold '=':
     "/x=a=b" gives path "/x" and value "a=b", while "/x=" and "x=y" are refused. */
  if (spec[0] != '/' || eq == NULL || eq[1] == '\0')
    return FALSE;
  *path = g_strndup (spec, (gsize) (eq - spec));
  *value = eq + 1;
  return TRUE;
}

static gboolean
add_mounts (TavRTSPMountPoints *points, Served *served, int argc, gchar **argv)
{
  guint i;

  /* --mount entries come first, then --live, then the positional argument; the first bad entry
     stops everything with FALSE, leaving factories already added in place. */
  for (i = 0; mounts && mounts[i]; i++) {
    gchar *path = NULL;
    const gchar *value = NULL;
    /* split_mount guards the mount attempt, so path is either NULL or allocated here and g_free
       handles both. */
    gboolean ok = split_mount (mounts[i], &path, &value) && mount_argument (points, served, path, value);
    g_free (path);
    if (!ok) {
      g_printerr ("Unrecognised mount '%s'.\nPlease pass PATH=URI, with a URI, file or folder!\n", mounts[i]);
      return FALSE;
    }
  }
  for (i = 0; lives && lives[i]; i++) {
    gchar *path = NULL;
    const gchar *value = NULL;
    TavRTSPMediaFactoryLaunch *factory;
    if (!split_mount (lives[i], &path, &value)) {
      g_printerr ("Unrecognised live mount '%s'.\nPlease pass PATH=DESCRIPTION!\n", lives[i]);
      return FALSE;
    }
    factory = tav_rtsp_media_factory_launch_new ();
    tav_rtsp_media_factory_launch_set_launch (factory, value);
    tav_rtsp_mount_points_add_factory (points, path, TAV_RTSP_MEDIA_FACTORY (factory));
    /* Ownership of path moves into served->paths, so unlike in the --mount loop it is not freed
       here. */
    g_ptr_array_add (served->paths, path);
  }
  /* Without a positional argument, only the option mounts are served. */
  if (argc < 2)
    return TRUE;
  /* A folder serves its files at their names; anything else is /test. */
  if (!tav_uri_is_valid (argv[1]) && g_file_test (argv[1], G_FILE_TEST_IS_DIR))
    return mount_folder (points, served, "/", argv[1]);
  /* Any other URI or existing file is served at /test. */
  if (mount_argument (points, served, "/test", argv[1]))
    return TRUE;
  g_printerr ("Unrecognised command line argument '%s'.\n"
      "Please pass an URI or file as argument!\n", argv[1]);
  return FALSE;
}

/* The user and password clients must give: the option's, else the
 * environment's; FALSE when one is given but is not USER:PASSWORD. */
static gboolean
set_credentials (TavRTSPServer *server)
{
  /* --credentials takes precedence over the environment; unset or empty means clients are not
     asked for anything. */
  const gchar *given = credentials ? credentials : g_getenv ("TAV_ASSAY_RTSP_CREDENTIALS");
  const gchar *colon;
  gchar *user;

  if (given == NULL || given[0] == '\0')
    return TRUE;
  colon = strchr (given, ':');
  /* The first colon splits, so the password may contain colons and may be empty, but the user may
     not: ":pw" is refused, "u:" gives an empty password. */
  if (colon == NULL || colon == given) {
    /* The value is not repeated: it may hold a password. */
    g_printerr ("The credentials are not USER:PASSWORD.\n");
    return FALSE;
  }
  user = g_strndup (given, (gsize) (colon - given));
  tav_rtsp_server_set_credentials (server, user, colon + 1);
  /* The in-clear setting is applied only when credentials are set. */
  tav_rtsp_server_set_basic_auth_in_clear (server, basic_in_clear);
  g_free (user);
  return TRUE;
}

static gboolean
set_tls (TavRTSPServer *server)
{
  GTlsCertificate *certificate;
  GError *error = NULL;

  /* TLS stays off unless --tls-port is given; then a certificate is required, and a GLib TLS
     backend must exist before any file is read. */
  if (tls_port == NULL)
    return TRUE;
  if (tls_cert == NULL) {
    g_printerr ("The TLS port needs a certificate (--tls-cert).\n");
    return FALSE;
  }
  if (!g_tls_backend_supports_tls (g_tls_backend_get_default ())) {
    g_printerr ("TLS is not available: GLib has no TLS backend (glib-networking).\n");
    return FALSE;
  }
  /* Without --tls-key the key is read from the certificate file, which must then hold both PEM
     blocks. */
  certificate = g_tls_certificate_new_from_files (tls_cert, tls_key ? tls_key : tls_cert, &error);
  if (certificate == NULL) {
    g_printerr ("Could not read the TLS certificate: %s\n", error->message);
    g_clear_error (&error);
    return FALSE;
  }
  tav_rtsp_server_set_tls_service (server, tls_port);
  tav_rtsp_server_set_tls_certificate (server, certificate);
  g_object_unref (certificate);
  return TRUE;
}

/* The host of the ready lines: where a client on this machine reaches the
 * server. */
static gchar *
ready_host (void)
{
  if (address == NULL || strcmp (address, "::") == 0 || strcmp (address, "0.0.0.0") == 0)
    return g_strdup ("127.0.0.1");
  if (strchr (address, ':'))
    return g_strdup_printf ("[%s]", address);
  return g_strdup (address);
}

static void
print_ready_lines (TavRTSPServer *server, Served *served)
{
  gchar *host = ready_host ();
  guint i;

  for (i = 0; i < served->paths->len; i++) {
    /* '/' is kept while other reserved characters are escaped, e.g. "/my file.mp4" prints as
       "/my%20file.mp4". */
    gchar *path = g_uri_escape_string (g_ptr_array_index (served->paths, i), "/", FALSE);
    g_print ("stream ready at rtsp://%s:%d%s\n", host, tav_rtsp_server_get_bound_port (server), path);
    /* An rtsps line is added only when a TLS port is bound, which set_tls arranges. */
    if (tav_rtsp_server_get_bound_tls_port (server) >= 0)
      g_print ("stream ready at rtsps://%s:%d%s\n", host, tav_rtsp_server_get_bound_tls_port (server), path);
    g_free (path);
  }
  g_free (host);
}

static int
run_rtsp_server (int argc, gchar **argv)
{
  GMainLoop *loop;
  TavRTSPServer *server;
  TavRTSPMountPoints *points;
  GOptionContext *optctx;
  GError *error = NULL;
  Served served;
  int ret = -1;

  optctx = g_option_context_new ("<uri> - TavAssay RTSP server, URI");
  g_option_context_add_main_entries (optctx, entries, NULL);
  /* The core's option group is parsed here too, so its options are taken out and are not left as
     positional arguments. */
  g_option_context_add_group (optctx, tav_init_get_option_group ());
  if (!g_option_context_parse (optctx, &argc, &argv, &error)) {
    g_printerr ("Error parsing options: %s\n", error->message);
    g_option_context_free (optctx);
    g_clear_error (&error);
    return -1;
  }
  g_option_context_free (optctx);

  /* At least one source is needed: a positional argument, --mount or --live. */
  if (argc < 2 && mounts == NULL && lives == NULL) {
    g_printerr ("Please pass an URI or file as argument!\n");
    return -1;
  }

  loop = g_main_loop_new (NULL, FALSE);
  server = tav_rtsp_server_new ();
  /* The address is set only when given; otherwise the server keeps its own default binding. */
  g_object_set (server, "service", port, NULL);
  if (address)
    g_object_set (server, "address", address, NULL);
  points = tav_rtsp_server_get_mount_points (server);
  served.paths = g_ptr_array_new_with_free_func (g_free);

  /* Short-circuit order: mounts, then credentials, then TLS; any failure skips attaching and the
     loop and returns -1. */
  if (!add_mounts (points, &served, argc, argv) || !set_credentials (server) || !set_tls (server))
    goto done;
  /* attach returns a source id, and 0 means the server could not be attached. */
  if (tav_rtsp_server_attach (server, NULL) == 0) {
    g_print ("failed to attach the server\n");
    goto done;
  }

  g_timeout_add_seconds (2, (GSourceFunc) cleanup_sessions_timeout, server);
  /* Printed after attach, so the ports read are those of the attached server. */
  print_ready_lines (server, &served);
  /* Runs until the process is stopped; nothing shown here quits the loop. */
  g_main_loop_run (loop);
  ret = 0;

done:
  g_ptr_array_unref (served.paths);
  g_object_unref (points);
  g_object_unref (server);
  g_main_loop_unref (loop);
  return ret;
}

int
main (int argc, char **argv)
{
  /* run_rtsp_server parses a heap copy of the argument vector, which is freed when it returns. */
  gchar **utf8_argv = g_strdupv (argv);
  int ret = run_rtsp_server (argc, utf8_argv);
  g_strfreev (utf8_argv);
  return ret;
}
