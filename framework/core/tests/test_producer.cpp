// The snapshot producer against the real tav-dots-viewer: a page asks for
// "Dump Pipelines", this process dumps its pipelines, and the viewer
// announces the new dump to the page.
#include "common.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs tav-dots-viewer as a child process on a free loopback port and acts as a web page talking
// to it over a WebSocket. free_port gets a port number from the kernel, and viewer_binary chooses
// the program to run. Page owns its own main context, session and connection, and collects every
// text frame it receives. The test spawns the viewer, points this process at it through
// environment variables and starts a pipeline. It then sends Snapshot requests until the viewer
// announces a matching dump, and finally stops the viewer.
int free_port ()
{
  // Binding port 0 on loopback lets the kernel pick an unused port; the socket is closed at once
  // so the viewer can bind that number.
  int fd = socket (AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  bind (fd, (struct sockaddr *) &addr, sizeof addr);
  socklen_t len = sizeof addr;
  getsockname (fd, (struct sockaddr *) &addr, &len);
  close (fd);
  return ntohs (addr.sin_port);
}

std::string viewer_binary ()
{
  // A non-empty TAV_DOTS_VIEWER overrides the built-in path.
  const gchar *env = g_getenv ("TAV_DOTS_VIEWER");
  if (env && *env)
    return env;
  return TAV_TEST_VIEWER;
}

struct Page {
  GMainContext *ctx = g_main_context_new ();
  SoupSession *session = NULL;
  SoupWebsocketConnection *conn = NULL;
  std::vector<std::string> received;

  bool connect (int port)
  {
    // With the context pushed as thread default, soup delivers its callbacks and signals there,
    // and only this object iterates that context.
    g_main_context_push_thread_default (ctx);
    session = soup_session_new ();
    gchar *url = g_strdup_printf ("ws://127.0.0.1:%d/ws/", port);
    bool done = false;
    // Up to 50 attempts with 100 ms between failures, about five seconds, while the viewer starts
    // listening.
    for (int attempt = 0; attempt < 50 && !conn; attempt++) {
      SoupMessage *msg = soup_message_new ("GET", url);
      done = false;
      soup_session_websocket_connect_async (session, msg, NULL, NULL, G_PRIORITY_DEFAULT, NULL,
          [] (GObject *s, GAsyncResult *res, gpointer data) {
            auto *self = (Page *) data;
            self->conn = soup_session_websocket_connect_finish (SOUP_SESSION (s), res, NULL);
            self->done_flag = true;
          }, this);
      done_flag = false;
      // Blocks on the page's own context until the callback records the outcome, which is NULL on
      // failure.
      while (!done_flag)
        g_main_context_iteration (ctx, TRUE);
      g_object_unref (msg);
      if (!conn)
        g_usleep (100000);
    }
    g_free (url);
    if (conn)
      g_signal_connect (conn, "message", G_CALLBACK (+[] (SoupWebsocketConnection *, gint, GBytes *b, Page *self) {
        gsize n;
        const char *d = (const char *) g_bytes_get_data (b, &n);
        self->received.emplace_back (d, n);
      }), this);
    (void) done;
    return conn != NULL;
  }

  // Runs the page's loop for up to @ms or until @pred holds.
  template <typename P> bool run_until (int ms, P pred)
  {
    gint64 end = g_get_monotonic_time () + ms * 1000;
    while (!pred () && g_get_monotonic_time () < end)
      g_main_context_iteration (ctx, FALSE) || (g_usleep (5000), true);
    return pred ();
  }

  ~Page ()
  {
    if (conn) {
      soup_websocket_connection_close (conn, SOUP_WEBSOCKET_CLOSE_NORMAL, NULL);
      // Closing is asynchronous, so the page waits up to 500 ms for the closed state before
      // dropping the connection.
      run_until (500, [this] { return soup_websocket_connection_get_state (conn) == SOUP_WEBSOCKET_STATE_CLOSED; });
      g_object_unref (conn);
    }
    if (session)
      g_object_unref (session);
    // Pending sources are dispatched before the context is popped and released.
    while (g_main_context_iteration (ctx, FALSE))
      ;
    g_main_context_pop_thread_default (ctx);
    g_main_context_unref (ctx);
  }

  bool done_flag = false;
};

TEST (Producer, DumpPipelinesFromAPageReachesThisProcess)
{
  std::string viewer = viewer_binary ();
  if (viewer.empty () || !g_file_test (viewer.c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << "tav-dots-viewer is not built";
  test::TempDir dots, home, run;
  // The runtime directory is made private (0700), as the XDG base directory rules require.
  g_chmod (run.path.c_str (), 0700);
  int port = free_port ();
  std::string port_s = std::to_string (port);
  const gchar *argv[] = { viewer.c_str (), "-a", "127.0.0.1", "-p", port_s.c_str (), "-d", dots.path.c_str (), NULL };
  gchar **envp = g_get_environ ();
  // HOME and the XDG directories point at temporary ones so the viewer writes nothing under the
  // real user's directories.
  envp = g_environ_setenv (envp, "HOME", home.path.c_str (), TRUE);
  envp = g_environ_setenv (envp, "XDG_CACHE_HOME", home.path.c_str (), TRUE);
  envp = g_environ_setenv (envp, "XDG_RUNTIME_DIR", run.path.c_str (), TRUE);
  GPid pid = 0;
  GError *error = NULL;
  // DO_NOT_REAP_CHILD leaves collecting the exit status to the waitpid calls at the end.
  ASSERT_TRUE (g_spawn_async (NULL, (gchar **) argv, envp, (GSpawnFlags) (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
      NULL, NULL, &pid, &error)) << (error ? error->message : "");
  g_strfreev (envp);

  // This process becomes a producer when it has a pipeline and knows the viewer.
  g_setenv (TAV_ENV_DOTS_VIEWER_URL, ("127.0.0.1:" + port_s).c_str (), TRUE);
  g_setenv (TAV_ENV_DEBUG_DUMP_DOT_DIR, dots.path.c_str (), TRUE);
  TavElement *p = test::parse ("fakesrc is-live=true ! fakesink");
  tav_element_set_state (p, TAV_STATE_PLAYING);

  {
    Page page;
    ASSERT_TRUE (page.connect (port)) << "the viewer did not accept a page";
    // The producer may still be connecting: ask until a snapshot dump is announced.
    bool announced = false;
    // The announcement must name this pipeline's snapshot, snapshot-<pipeline name>.dot.
    std::string content, wanted = std::string ("snapshot-") + TAV_OBJECT_NAME (p) + ".dot";
    // Up to 40 requests, each waited on for 250 ms, about ten seconds in all.
    for (int i = 0; i < 40 && !announced; i++) {
      soup_websocket_connection_send_text (page.conn, "{\"type\":\"Snapshot\"}");
      announced = page.run_until (250, [&] {
        for (auto &m : page.received)
          if (m.find ("\"type\":\"NewDot\"") != std::string::npos && m.find (wanted) != std::string::npos) {
            content = m;
            return true;
          }
        return false;
      });
    }
    EXPECT_TRUE (announced) << "no NewDot for a snapshot dump";
    // The announcement carries the dump's text, which must hold the graph and the pipeline's name.
    EXPECT_NE (content.find ("digraph pipeline"), std::string::npos);
    EXPECT_NE (content.find (TAV_OBJECT_NAME (p)), std::string::npos) << content;
  }

  test::stop (p);
  g_unsetenv (TAV_ENV_DOTS_VIEWER_URL);
  g_unsetenv (TAV_ENV_DEBUG_DUMP_DOT_DIR);
  // SIGTERM first, polled for up to two seconds (100 × 20 ms); SIGKILL and a blocking wait follow
  // only if the viewer is still running.
  kill (pid, SIGTERM);
  int status;
  for (int i = 0; i < 100 && waitpid (pid, &status, WNOHANG) == 0; i++)
    g_usleep (20000);
  if (waitpid (pid, &status, WNOHANG) == 0) {
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
  }
  g_spawn_close_pid (pid);
}

} // namespace
