// Sessions: their life time and the RTCP their clients send.
#include "rtsp-session.h"

namespace tav_rtsp {

Session::Session (std::string id_, std::string mount_path_, std::shared_ptr<MediaInfo> media_, bool loop_,
    std::weak_ptr<Connection> owner_, std::string client_)
    : id (std::move (id_)), mount_path (std::move (mount_path_)), media (std::move (media_)), loop (loop_),
      owner (std::move (owner_)), client (std::move (client_)), last_seen_ (g_get_monotonic_time ())
{
  // One empty slot per media stream, so senders are indexed by stream position and
  // any_stream_set_up finds nothing until a slot is filled.
  senders.resize (media->streams.size ());
}

Session::~Session ()
{
  if (streamer)
    streamer->stop ();
  // Destroying each source stops on_rtcp from dispatching again; the unref drops the reference
  // watch_rtcp kept.
  for (GSource *source : rtcp_sources_) {
    g_source_destroy (source);
    g_source_unref (source);
  }
}

bool Session::any_stream_set_up () const
{
  for (auto &s : senders)
    if (s)
      return true;
  return false;
}

void Session::touch ()
{
  last_seen_ = g_get_monotonic_time ();
}

namespace {

gboolean on_rtcp (GSocket *socket, GIOCondition condition, gpointer user_data)
{
  gchar buf[2048];
  // The lock yields null once the session is gone; the socket is still drained then, only the
  // touch is skipped.
  auto session = static_cast<std::weak_ptr<Session> *> (user_data)->lock ();
  // Non-blocking reads empty every waiting datagram, so one wake-up handles a burst; the contents
  // are dropped.
  while (g_socket_receive_with_blocking (socket, buf, sizeof buf, FALSE, nullptr, nullptr) > 0)
    if (session)
      session->touch ();
  return G_SOURCE_CONTINUE;
}

} // namespace

void Session::watch_rtcp (GSocket *socket, GMainContext *context)
{
  GSource *source = g_socket_create_source (socket, G_IO_IN, nullptr);
  // The session may end on another thread while its source dispatches.
  g_source_set_callback (source, (GSourceFunc) (void (*) (void)) on_rtcp, new std::weak_ptr<Session> (weak_from_this ()),
      [] (gpointer p) { delete static_cast<std::weak_ptr<Session> *> (p); });
  g_source_attach (source, context);
  // Kept so the destructor can destroy and unref it.
  rtcp_sources_.push_back (source);
}

std::string new_session_id ()
{
  // Two random 32-bit values, each as eight upper-case hex digits.
  gchar *text = g_strdup_printf ("%08X%08X", g_random_int (), g_random_int ());
  std::string id = text;
  g_free (text);
  return id;
}

} // namespace tav_rtsp
