// The RTSP methods: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN,
// GET_PARAMETER and SET_PARAMETER, with the error answers of each.
#include "rtsp-request-handler.h"

#include "media-factory-private.h"
#include "rtsp-headers.h"
#include "session-pool-private.h"

#include <cstdlib>
#include <cstring>

namespace tav_rtsp {

namespace {

const char *kPublic = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER";

const char *reason (int code)
{
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 413: return "Request Entity Too Large";
    case 451: return "Parameter Not Understood";
    case 453: return "Not Enough Bandwidth";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 457: return "Invalid Range";
    case 459: return "Aggregate Operation Not Allowed";
    case 461: return "Unsupported Transport";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "RTSP Version Not Supported";
    default: return "Error";
  }
}

struct Response {
  int code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;

  Response (int c = 200) : code (c) {}
  Response &add (std::string name, std::string value)
  {
    headers.emplace_back (std::move (name), std::move (value));
    return *this;
  }
};

std::string render (const Response &r, const std::string &cseq)
{
  std::string out = "RTSP/1.0 " + std::to_string (r.code) + " " + reason (r.code) + "\r\n";
  if (!cseq.empty ())
    out += "CSeq: " + cseq + "\r\n";
  out += "Server: Tavaro RTSP server\r\n";
  for (const auto &h : r.headers)
    out += h.first + ": " + h.second + "\r\n";
  if (!r.body.empty ()) {
    out += "Content-Type: " + r.content_type + "\r\n";
    out += "Content-Length: " + std::to_string (r.body.size ()) + "\r\n";
  }
  out += "\r\n" + r.body;
  return out;
}

// The absolute URL of a request, with a trailing slash: the base that the
// SDP's controls are relative to.
std::string base_url (const ServerContext &server, const Connection &conn, const std::string &uri,
    const std::string &path)
{
  std::string base;
  size_t scheme = url_scheme_length (uri);
  if (scheme > 0) {
    size_t slash = uri.find ('/', scheme + 3);
    base = uri.substr (0, slash) + path;
  } else {
    std::string host = conn.local_host ();
    if (host.find (':') != std::string::npos)
      host = "[" + host + "]";
    base = "rtsp://" + host + ":" + std::to_string (server.port) + path;
  }
  if (base.back () != '/')
    base += "/";
  return base;
}

std::string session_id_of (const Request &req)
{
  const std::string *h = req.header ("Session");
  if (h == nullptr)
    return std::string ();
  return std::string (trim (std::string_view (*h).substr (0, h->find (';'))));
}

std::shared_ptr<Session> find_session (const ServerContext &server, const std::string &id)
{
  PoolState *pool = session_pool_state (server.pool);
  std::lock_guard<std::mutex> g (pool->lock);
  auto it = pool->sessions.find (id);
  return it == pool->sessions.end () ? nullptr : it->second;
}

std::string session_header (const ServerContext &server, const Session &session)
{
  return session.id + ";timeout=" + std::to_string (tav_rtsp_session_pool_get_timeout (server.pool));
}

std::shared_ptr<MediaInfo> media_at (const ServerContext &server, const std::string &mount, int &status)
{
  TavRTSPMediaFactory *factory = tav_rtsp_mount_points_match (server.mounts, mount.c_str ());
  if (factory == nullptr) {
    status = 404;
    return nullptr;
  }
  std::string error;
  auto media = media_factory_get_media (factory, error);
  g_object_unref (factory);
  if (media == nullptr) {
    g_warning ("cannot stream %s: %s", mount.c_str (), error.c_str ());
    status = 503;
  }
  return media;
}

Response handle_describe (const ServerContext &server, const Connection &conn, const Request &req)
{
  std::string path = url_path (req.uri);
  int status = 200;
  auto media = media_at (server, path, status);
  if (media == nullptr)
    return Response (status);
  if (const std::string *accept = req.header ("Accept"))
    if (accept->find ("application/sdp") == std::string::npos && accept->find ("*/*") == std::string::npos)
      return Response (406);
  Response r;
  r.add ("Content-Base", base_url (server, conn, req.uri, path));
  r.body = media->sdp (conn.local_host ());
  r.content_type = "application/sdp";
  return r;
}

// A pair of UDP sockets on neighbouring ports, RTP on the even one.
bool open_udp_pair (GSocketFamily family, GSocket *&rtp, GSocket *&rtcp, int &rtp_port)
{
  for (int attempt = 0; attempt < 32; attempt++) {
    GInetAddress *any = g_inet_address_new_any (family);
    GSocketAddress *addr = g_inet_socket_address_new (any, 0);
    rtp = g_socket_new (family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    bool ok = rtp && g_socket_bind (rtp, addr, FALSE, nullptr);
    g_object_unref (addr);
    int port = -1;
    if (ok) {
      GSocketAddress *local = g_socket_get_local_address (rtp, nullptr);
      port = local ? g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local)) : -1;
      if (local)
        g_object_unref (local);
    }
    if (ok && port > 0 && port % 2 == 0 && port < 65535) {
      GSocketAddress *next = g_inet_socket_address_new (any, (guint16) (port + 1));
      rtcp = g_socket_new (family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
      bool bound = rtcp && g_socket_bind (rtcp, next, FALSE, nullptr);
      g_object_unref (next);
      if (bound) {
        g_object_unref (any);
        g_socket_set_blocking (rtp, FALSE);
        g_socket_set_blocking (rtcp, FALSE);
        rtp_port = port;
        return true;
      }
      if (rtcp)
        g_object_unref (rtcp);
    }
    g_object_unref (any);
    if (rtp)
      g_object_unref (rtp);
  }
  rtp = rtcp = nullptr;
  return false;
}

Response handle_setup (const ServerContext &server, const std::shared_ptr<Connection> &conn, const Request &req)
{
  std::string mount;
  int stream = -1;
  split_control (url_path (req.uri), mount, stream);
  int status = 200;
  auto media = media_at (server, mount, status);
  if (media == nullptr)
    return Response (status);
  if (stream < 0 && media->streams.size () == 1)
    stream = 0;
  if (stream < 0 || stream >= (int) media->streams.size ())
    return Response (404);

  std::string id = session_id_of (req);
  std::shared_ptr<Session> session;
  if (!id.empty ()) {
    session = find_session (server, id);
    if (session == nullptr)
      return Response (454);
    if (session->mount_path != mount || session->media != media)
      return Response (459);
    // Streams are set up before playing, not while.
    if (session->state != Session::State::kReady)
      return Response (455);
  }

  const std::string *transport_header = req.header ("Transport");
  TransportChoice choice;
  if (transport_header == nullptr || !choose_transport (*transport_header, choice))
    return Response (461).add ("Transport", "RTP/AVP/UDP;unicast;client_port=0-1, RTP/AVP/TCP;unicast;interleaved=0-1");
  // Media of one session goes one way only.
  if (session && session->interleaved != choice.tcp) {
    bool any = false;
    for (auto &s : session->senders)
      any = any || s != nullptr;
    if (any)
      return Response (461);
  }

  auto transport = std::make_shared<StreamTransport> ();
  std::string transport_reply;
  if (choice.tcp) {
    if (choice.channel_rtp < 0) {
      choice.channel_rtp = conn->next_channel;
      choice.channel_rtcp = conn->next_channel + 1;
    }
    if (choice.channel_rtp > 254 || choice.channel_rtcp > 255)
      return Response (461);
    conn->next_channel = (uint8_t) std::min (254, std::max (choice.channel_rtp, choice.channel_rtcp) + 1);
    transport->interleaved = true;
    transport->rtp_channel = (uint8_t) choice.channel_rtp;
    transport->rtcp_channel = (uint8_t) choice.channel_rtcp;
    transport->connection = conn;
    transport_reply = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string (choice.channel_rtp) + "-" +
                      std::to_string (choice.channel_rtcp);
  } else {
    // Media goes to the address the request came from, never to another
    // host a client names.
    GInetAddress *peer = conn->peer_address ();
    if (peer == nullptr)
      return Response (500);
    int server_port = 0;
    if (!open_udp_pair (g_inet_address_get_family (peer), transport->rtp_socket, transport->rtcp_socket,
            server_port)) {
      g_object_unref (peer);
      return Response (503);
    }
    transport->client_rtp = g_inet_socket_address_new (peer, (guint16) choice.client_rtp);
    transport->client_rtcp = g_inet_socket_address_new (peer, (guint16) choice.client_rtcp);
    g_object_unref (peer);
    transport_reply = "RTP/AVP;unicast;client_port=" + std::to_string (choice.client_rtp) + "-" +
                      std::to_string (choice.client_rtcp) + ";server_port=" + std::to_string (server_port) + "-" +
                      std::to_string (server_port + 1);
  }

  if (session == nullptr) {
    PoolState *pool = session_pool_state (server.pool);
    std::lock_guard<std::mutex> g (pool->lock);
    if (pool->sessions.size () >= pool->max_sessions)
      return Response (453);
    std::string new_id;
    do
      new_id = new_session_id ();
    while (pool->sessions.count (new_id));
    session = std::make_shared<Session> (new_id, mount, media);
    pool->sessions[new_id] = session;
  }
  session->touch ();
  session->interleaved = choice.tcp;
  if (choice.tcp)
    session->interleaved_on = conn;
  else
    session->watch_rtcp (transport->rtcp_socket, server.context);

  auto sender = std::make_shared<StreamSender> ();
  sender->info = media->streams[(size_t) stream].get ();
  sender->position = stream;
  sender->transport = transport;
  sender->ssrc = g_random_int ();
  sender->next_seq = (uint16_t) g_random_int ();
  sender->ts_base = g_random_int ();
  session->senders[(size_t) stream] = sender;

  char ssrc[16];
  snprintf (ssrc, sizeof ssrc, "%08X", sender->ssrc);
  Response r;
  r.add ("Transport", transport_reply + ";ssrc=" + ssrc);
  r.add ("Session", session_header (server, *session));
  return r;
}

std::string npt (TavClockTime t)
{
  char buf[32];
  g_ascii_formatd (buf, sizeof buf, "%.3f", t / 1e9);
  return buf;
}

Response handle_play (const ServerContext &server, const Connection &conn, const Request &req,
    const std::shared_ptr<Session> &session)
{
  bool any = false;
  for (auto &s : session->senders)
    any = any || s != nullptr;
  if (!any)
    return Response (455);
  TavClockTime start = TAV_CLOCK_TIME_NONE;
  if (const std::string *range = req.header ("Range")) {
    if (!parse_npt_start (*range, start))
      return Response (457);
    if (start != TAV_CLOCK_TIME_NONE && session->media->duration != TAV_CLOCK_TIME_NONE &&
        start > session->media->duration)
      return Response (457);
  }
  if (session->streamer == nullptr) {
    std::vector<std::shared_ptr<StreamSender>> senders;
    for (auto &s : session->senders)
      if (s)
        senders.push_back (s);
    session->streamer = std::make_unique<MediaStreamer> (session->media, senders);
  }
  // A Range on a session that plays moves it; "now" or none goes on.
  TavClockTime from = 0;
  std::vector<RtpInfoEntry> info = session->streamer->play (start, &from);
  session->state = Session::State::kPlaying;

  std::string base = base_url (server, conn, req.uri, "/" == session->mount_path ? "" : session->mount_path);
  std::string rtp_info;
  for (const RtpInfoEntry &e : info) {
    if (!rtp_info.empty ())
      rtp_info += ",";
    rtp_info += "url=" + base + "stream=" + std::to_string (e.position) + ";seq=" + std::to_string (e.seq) +
                ";rtptime=" + std::to_string (e.rtptime);
  }
  std::string range = "npt=" + npt (from) + "-";
  if (session->media->duration != TAV_CLOCK_TIME_NONE)
    range += npt (session->media->duration);
  Response r;
  r.add ("Range", range);
  r.add ("RTP-Info", rtp_info);
  r.add ("Session", session_header (server, *session));
  return r;
}

} // namespace

std::string error_response (int code, const std::string &cseq)
{
  Response r (code);
  r.add ("Connection", "close");
  return render (r, cseq);
}

std::string handle_request (const ServerContext &server, const std::shared_ptr<Connection> &conn,
    const Request &req, std::function<void ()> &after_sent)
{
  std::string cseq = req.cseq ();
  if (cseq.empty ())
    return render (Response (400), cseq);
  if (req.version != "RTSP/1.0")
    return render (Response (505), cseq);
  const std::string &m = req.method;

  if (m == "OPTIONS")
    return render (Response ().add ("Public", kPublic), cseq);
  if (m == "DESCRIBE")
    return render (handle_describe (server, *conn, req), cseq);
  if (m == "SETUP")
    return render (handle_setup (server, conn, req), cseq);
  if (m == "ANNOUNCE" || m == "RECORD" || m == "REDIRECT")
    return render (Response (405).add ("Allow", kPublic), cseq);
  if (m != "PLAY" && m != "PAUSE" && m != "TEARDOWN" && m != "GET_PARAMETER" && m != "SET_PARAMETER")
    return render (Response (501), cseq);

  std::string id = session_id_of (req);
  std::shared_ptr<Session> session;
  if (!id.empty ()) {
    session = find_session (server, id);
    if (session == nullptr)
      return render (Response (454), cseq);
    session->touch ();
  }

  if (m == "GET_PARAMETER" || m == "SET_PARAMETER") {
    // Keep-alive: an empty body asks for nothing. No parameter is known.
    Response r (m == "SET_PARAMETER" && !trim (req.body).empty () ? 451 : 200);
    if (session)
      r.add ("Session", session_header (server, *session));
    return render (r, cseq);
  }
  // PLAY, PAUSE and TEARDOWN act on a session set up before.
  if (session == nullptr)
    return render (Response (455), cseq);
  std::string mount;
  int stream = -1;
  split_control (url_path (req.uri), mount, stream);
  if (mount != session->mount_path && url_path (req.uri) != session->mount_path && req.uri != "*")
    return render (Response (404), cseq);

  if (m == "PLAY") {
    Response r = handle_play (server, *conn, req, session);
    if (r.code == 200)
      after_sent = [session] { session->streamer->start_sending (); };
    return render (r, cseq);
  }
  if (m == "PAUSE") {
    if (session->state == Session::State::kReady)
      return render (Response (455), cseq);
    session->streamer->pause ();
    session->state = Session::State::kPaused;
    return render (Response ().add ("Session", session_header (server, *session)), cseq);
  }
  // TEARDOWN
  {
    PoolState *pool = session_pool_state (server.pool);
    std::lock_guard<std::mutex> g (pool->lock);
    pool->sessions.erase (session->id);
  }
  return render (Response (), cseq);
}

void end_connection_sessions (const ServerContext &server, Connection *conn)
{
  std::vector<std::shared_ptr<Session>> ended;
  PoolState *pool = session_pool_state (server.pool);
  {
    std::lock_guard<std::mutex> g (pool->lock);
    for (auto it = pool->sessions.begin (); it != pool->sessions.end ();) {
      auto c = it->second->interleaved_on.lock ();
      if (it->second->interleaved && (c == nullptr || c.get () == conn)) {
        ended.push_back (it->second);
        it = pool->sessions.erase (it);
      } else {
        ++it;
      }
    }
  }
}

} // namespace tav_rtsp
