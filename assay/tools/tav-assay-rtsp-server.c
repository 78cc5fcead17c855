/* tav-assay-rtsp-server-1.0: serves one media URI or local file over RTSP
 * at /test, so that tests can play an RTSP stream. */
#include <tav/tav.h>
#include <tav/rtspserver/rtspserver.h>

static gchar *port = "8554";

static GOptionEntry entries[] = {
  { "port", 'p', 0, G_OPTION_ARG_STRING, &port, "Port to listen on (default: 8554)", "PORT" },
  { NULL }
};

/* Removes the sessions whose clients went quiet; stays scheduled. */
static gboolean
cleanup_sessions_timeout (TavRTSPServer *server)
{
  TavRTSPSessionPool *pool = tav_rtsp_server_get_session_pool (server);
  tav_rtsp_session_pool_cleanup (pool);
  g_object_unref (pool);
  return TRUE;
}

static int
run_rtsp_server (int argc, gchar **argv)
{
  GMainLoop *loop;
  TavRTSPServer *server;
  TavRTSPMountPoints *mounts;
  TavRTSPMediaFactoryURI *factory;
  GOptionContext *optctx;
  GError *error = NULL;
  gchar *uri;

  optctx = g_option_context_new ("<uri> - TavAssay RTSP server, URI");
  g_option_context_add_main_entries (optctx, entries, NULL);
  g_option_context_add_group (optctx, tav_init_get_option_group ());
  if (!g_option_context_parse (optctx, &argc, &argv, &error)) {
    g_printerr ("Error parsing options: %s\n", error->message);
    g_option_context_free (optctx);
    g_clear_error (&error);
    return -1;
  }
  g_option_context_free (optctx);

  if (argc < 2) {
    g_printerr ("Please pass an URI or file as argument!\n");
    return -1;
  }

  loop = g_main_loop_new (NULL, FALSE);
  server = tav_rtsp_server_new ();
  g_object_set (server, "service", port, NULL);
  mounts = tav_rtsp_server_get_mount_points (server);
  factory = tav_rtsp_media_factory_uri_new ();

  if (tav_uri_is_valid (argv[1])) {
    uri = g_strdup (argv[1]);
  } else if (g_file_test (argv[1], G_FILE_TEST_EXISTS)) {
    uri = tav_filename_to_uri (argv[1], NULL);
  } else {
    g_printerr ("Unrecognised command line argument '%s'.\n"
        "Please pass an URI or file as argument!\n", argv[1]);
    g_object_unref (factory);
    g_object_unref (mounts);
    g_object_unref (server);
    g_main_loop_unref (loop);
    return -1;
  }

  tav_rtsp_media_factory_uri_set_uri (factory, uri);
  g_free (uri);
  tav_rtsp_mount_points_add_factory (mounts, "/test", TAV_RTSP_MEDIA_FACTORY (factory));
  g_object_unref (mounts);

  if (tav_rtsp_server_attach (server, NULL) == 0) {
    g_print ("failed to attach the server\n");
    g_object_unref (server);
    g_main_loop_unref (loop);
    return -1;
  }

  g_timeout_add_seconds (2, (GSourceFunc) cleanup_sessions_timeout, server);

  g_print ("stream ready at rtsp://127.0.0.1:%s/test\n", port);
  g_main_loop_run (loop);

  g_main_loop_unref (loop);
  g_object_unref (server);
  return 0;
}

int
main (int argc, char **argv)
{
  gchar **utf8_argv = g_strdupv (argv);
  int ret = run_rtsp_server (argc, utf8_argv);
  g_strfreev (utf8_argv);
  return ret;
}
