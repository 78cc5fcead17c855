// The RTSP methods: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN,
// GET_PARAMETER and SET_PARAMETER, with the error answers of each.
#include "rtsp-request-handler.h"

#include "live-source.h"
#include "media-factory-private.h"
#include "media-streamer.h"
#include "rtsp-headers.h"
#include "session-pool-private.h"

#include <set>

namespace tav_rtsp {

namespace {

const char *kPublic = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER";

Outcome answer (const Response &r, const std::string &cseq)
{
  Outcome out;
  out.response = render (r, cseq);
  return out;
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

// The absolute URL of a request, with a trailing slash: the base that the
// SDP's controls are relative to. @path is escaped again as a URL's.
std::string base_url (const ServerContext &server, const Connection &conn, const std::string &uri,
    const std::string &decoded_path)
{
  gchar *escaped = g_uri_escape_string (decoded_path.c_str (), "/!$&'()*+,;=:@", FALSE);
  std::string path = escaped;
  g_free (escaped);
  std::string base;
  size_t scheme = uri.find ("://");
  if (scheme != std::string::npos) {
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

// The mount and stream a request URL names, escapes decoded; @whole: the
// whole path, decoded.
void request_target (const std::string &uri, std::string &mount, int &stream, std::string *whole = nullptr)
{
  std::string path = url_path (uri);
  split_control (path, mount, stream);
  mount = decode_path (mount);
  if (whole)
    *whole = decode_path (path);
}

// The media at a mount, as a request finds it.
struct MountMedia {
  std::shared_ptr<MediaInfo> media;
  bool loop = false;
  int status = 200; // when there is no media: 404 or 503
  std::function<void (std::function<void ()>)> wait; // set while it is described
};

MountMedia media_at (const ServerContext &server, const std::string &mount)
{
  MountMedia m;
  TavRTSPMediaFactory *factory = tav_rtsp_mount_points_match (server.mounts, mount.c_str ());
  if (factory == nullptr) {
    m.status = 404;
    return m;
  }
  std::shared_ptr<TavRTSPMediaFactory> owned (factory, [] (TavRTSPMediaFactory *f) { g_object_unref (f); });
  MediaLookup found = media_factory_lookup (factory);
  if (found.pending) {
    m.wait = [owned] (std::function<void ()> resume) { media_factory_when_described (owned.get (), std::move (resume)); };
  } else if (found.media == nullptr) {
    g_warning ("cannot stream %s: %s", mount.c_str (), found.error.c_str ());
    m.status = 503;
  } else {
    m.media = found.media;
    m.loop = tav_rtsp_media_factory_get_loop (factory) && found.media->live == nullptr;
  }
  return m;
}

// The answer of a request whose mount has no media to use now.
Outcome without_media (const MountMedia &m, const std::string &cseq)
{
  if (m.wait) {
    Outcome out;
    out.wait = m.wait;
    return out;
  }
  return answer (Response (m.status), cseq);
}

Outcome handle_describe (const ServerContext &server, const Connection &conn, const Request &req)
{
  std::string mount, path;
  int stream = -1;
  request_target (req.uri, mount, stream, &path);
  MountMedia m = media_at (server, path);
  if (m.media == nullptr)
    return without_media (m, req.cseq ());
  if (const std::string *accept = req.header ("Accept"))
    if (accept->find ("application/sdp") == std::string::npos && accept->find ("*/*") == std::string::npos)
      return answer (Response (406), req.cseq ());
  Response r;
  r.add ("Content-Base", base_url (server, conn, req.uri, path));
  r.body = m.media->sdp (conn.local_host (), m.loop || m.media->live);
  r.content_type = "application/sdp";
  return answer (r, req.cseq ());
}

// The session a SETUP adds a stream to: the one it names (checked), or none
// yet. 0, or the status to answer.
int session_for_setup (const ServerContext &server, const Request &req, const std::string &mount,
    const std::shared_ptr<MediaInfo> &media, std::shared_ptr<Session> &session)
{
  std::string id = session_id_of (req);
  if (id.empty ())
    return 0;
  session = find_session (server, id);
  if (session == nullptr)
    return 454;
  if (session->mount_path != mount || session->media != media)
    return 459;
  // Streams are set up before playing, not while.
  return session->state == Session::State::kReady ? 0 : 455;
}

// The interleaved channels in use on @conn, but for those of @stream of
// @session (which a SETUP of it again gives up).
std::set<int> channels_in_use (const ServerContext &server, const Connection *conn, const Session *session, int stream)
{
  std::set<int> used;
  PoolState *pool = session_pool_state (server.pool);
  std::lock_guard<std::mutex> g (pool->lock);
  for (const auto &entry : pool->sessions) {
    const Session &s = *entry.second;
    auto on = s.interleaved_on.lock ();
    if (!s.interleaved || on.get () != conn)
      continue;
    for (size_t i = 0; i < s.senders.size (); i++) {
      if (!s.senders[i] || (&s == session && (int) i == stream))
        continue;
      used.insert (s.senders[i]->transport->rtp_channel);
      used.insert (s.senders[i]->transport->rtcp_channel);
    }
  }
  return used;
}

// The channels the stream takes on its connection: those the client named
// when they are free, else the first free pair, which the answer names (a
// client reads its channels from the answer). 0, or the status to answer.
int choose_channels (const std::set<int> &used, TransportChoice &choice)
{
  bool named = choice.channel_rtp >= 0;
  bool usable = named && choice.channel_rtp != choice.channel_rtcp && !used.count (choice.channel_rtp) &&
                !used.count (choice.channel_rtcp);
  if (usable)
    return 0;
  for (int c = 0; c + 1 <= 255; c += 2) {
    if (!used.count (c) && !used.count (c + 1)) {
      choice.channel_rtp = c;
      choice.channel_rtcp = c + 1;
      return 0;
    }
  }
  return 461;
}

// Where the stream goes: interleaved on @conn, or UDP from a new pair of
// the server's ports to the client's, at the address the request came from
// (never at another host a client names). 0, or the status to answer.
int open_transport (const ServerContext &server, const std::shared_ptr<Connection> &conn,
    const std::shared_ptr<Session> &session, int stream, TransportChoice &choice, StreamTransport &transport,
    std::string &reply)
{
  if (choice.tcp) {
    if (int status = choose_channels (channels_in_use (server, conn.get (), session.get (), stream), choice))
      return status;
    transport.interleaved = true;
    transport.rtp_channel = (uint8_t) choice.channel_rtp;
    transport.rtcp_channel = (uint8_t) choice.channel_rtcp;
    transport.connection = conn;
    reply = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string (choice.channel_rtp) + "-" +
            std::to_string (choice.channel_rtcp);
    return 0;
  }
  GInetAddress *peer = conn->peer_address ();
  if (peer == nullptr)
    return 500;
  bool opened = transport.open_udp (peer, choice.client_rtp, choice.client_rtcp);
  g_object_unref (peer);
  if (!opened)
    return 503;
  reply = "RTP/AVP;unicast;client_port=" + std::to_string (choice.client_rtp) + "-" +
          std::to_string (choice.client_rtcp) + ";server_port=" + std::to_string (transport.server_port ()) + "-" +
          std::to_string (transport.server_port () + 1);
  return 0;
}

// A new session in the pool for a client on @conn, unless that client has
// as many as it may. 0, or the status to answer.
int new_session (const ServerContext &server, const std::shared_ptr<Connection> &conn, const std::string &mount,
    const MountMedia &m, std::shared_ptr<Session> &session)
{
  PoolState *pool = session_pool_state (server.pool);
  std::lock_guard<std::mutex> g (pool->lock);
  if (int status = pool->refusal_locked (conn.get (), conn->client ()))
    return status;
  std::string id;
  do
    id = new_session_id ();
  while (pool->sessions.count (id));
  session = std::make_shared<Session> (id, mount, m.media, m.loop, conn, conn->client ());
  if (m.media->live)
    session->live_hold = m.media->live->hold ();
  pool->sessions[id] = session;
  return 0;
}

void add_stream (const ServerContext &server, const std::shared_ptr<Connection> &conn, Session &session, int stream,
    const std::shared_ptr<StreamTransport> &transport)
{
  session.touch ();
  session.interleaved = transport->interleaved;
  if (transport->interleaved)
    session.interleaved_on = conn;
  else
    session.watch_rtcp (transport->rtcp_socket, server.context);
  auto sender = std::make_shared<StreamSender> ();
  sender->info = session.media->streams[(size_t) stream].get ();
  sender->position = stream;
  sender->transport = transport;
  sender->ssrc = g_random_int ();
  sender->next_seq = (uint16_t) g_random_int ();
  sender->ts_base = g_random_int ();
  session.senders[(size_t) stream] = sender;
}

// SETUP: one stream of a mount, on a new session or on the one the request
// names.
Outcome handle_setup (const ServerContext &server, const std::shared_ptr<Connection> &conn, const Request &req)
{
  std::string cseq = req.cseq ();
  std::string mount;
  int stream = -1;
  request_target (req.uri, mount, stream);
  MountMedia m = media_at (server, mount);
  if (m.media == nullptr)
    return without_media (m, cseq);
  if (stream < 0 && m.media->streams.size () == 1)
    stream = 0;
  if (stream < 0 || stream >= (int) m.media->streams.size ())
    return answer (Response (404), cseq);

  std::shared_ptr<Session> session;
  if (int status = session_for_setup (server, req, mount, m.media, session))
    return answer (Response (status), cseq);
  const std::string *header = req.header ("Transport");
  TransportChoice choice;
  if (header == nullptr || !choose_transport (*header, choice))
    return answer (Response (461).add ("Transport",
                       "RTP/AVP/UDP;unicast;client_port=0-1, RTP/AVP/TCP;unicast;interleaved=0-1"),
        cseq);
  // Media of one session goes one way only.
  if (session && session->any_stream_set_up () && session->interleaved != choice.tcp)
    return answer (Response (461), cseq);

  auto transport = std::make_shared<StreamTransport> ();
  std::string reply;
  if (int status = open_transport (server, conn, session, stream, choice, *transport, reply))
    return answer (Response (status), cseq);
  if (session == nullptr)
    if (int status = new_session (server, conn, mount, m, session))
      return answer (Response (status), cseq);
  add_stream (server, conn, *session, stream, transport);

  char ssrc[16];
  snprintf (ssrc, sizeof ssrc, "%08X", session->senders[(size_t) stream]->ssrc);
  Response r;
  r.add ("Transport", reply + ";ssrc=" + ssrc);
  r.add ("Session", session_header (server, *session));
  return answer (r, cseq);
}

std::string npt (TavClockTime t)
{
  char buf[32];
  g_ascii_formatd (buf, sizeof buf, "%.3f", t / 1e9);
  return buf;
}

// Where a PLAY starts: TAV_CLOCK_TIME_NONE to go on (no Range, or live
// media, which plays from the live point whatever is asked); 0, or the
// status to answer.
int play_start (const Request &req, const Session &session, TavClockTime &start)
{
  start = TAV_CLOCK_TIME_NONE;
  const std::string *header = req.header ("Range");
  if (header == nullptr)
    return 0;
  NptRange range;
  if (!parse_npt_range (*header, range))
    return 457;
  if (session.media->live)
    return 0;
  // "now" names the live point, which media from a file has not.
  if (range.now)
    return 457;
  if (range.start != kNoTime && session.media->duration != TAV_CLOCK_TIME_NONE && range.start > session.media->duration)
    return 457;
  start = range.start == kNoTime ? TAV_CLOCK_TIME_NONE : (TavClockTime) range.start;
  return 0;
}

Outcome handle_play (const ServerContext &server, const Connection &conn, const Request &req,
    const std::shared_ptr<Session> &session)
{
  std::string cseq = req.cseq ();
  if (!session->any_stream_set_up ())
    return answer (Response (455), cseq);
  TavClockTime start;
  if (int status = play_start (req, *session, start))
    return answer (Response (status), cseq);
  if (session->streamer == nullptr) {
    std::vector<std::shared_ptr<StreamSender>> senders;
    for (auto &s : session->senders)
      if (s)
        senders.push_back (s);
    if (session->media->live)
      session->streamer = std::make_unique<LiveStreamer> (session->media->live, senders);
    else
      session->streamer = std::make_unique<MediaStreamer> (session->media, senders, session->loop);
  }
  TavClockTime from = 0;
  std::vector<RtpInfoEntry> info;
  if (!session->streamer->play (start, from, info))
    return answer (Response (503), cseq);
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
  if (session->media->duration != TAV_CLOCK_TIME_NONE && !session->loop && !session->media->live)
    range += npt (session->media->duration);
  Response r;
  r.add ("Range", range);
  r.add ("RTP-Info", rtp_info);
  r.add ("Session", session_header (server, *session));
  Outcome out = answer (r, cseq);
  out.after_sent = [session] { session->streamer->release (); };
  return out;
}

Outcome handle_in_session (const ServerContext &server, const Connection &conn, const Request &req,
    const std::shared_ptr<Session> &session)
{
  std::string cseq = req.cseq ();
  const std::string &m = req.method;
  if (m == "PLAY")
    return handle_play (server, conn, req, session);
  if (m == "PAUSE") {
    if (session->state == Session::State::kReady)
      return answer (Response (455), cseq);
    session->streamer->pause ();
    session->state = Session::State::kPaused;
    return answer (Response ().add ("Session", session_header (server, *session)), cseq);
  }
  // TEARDOWN
  std::shared_ptr<Session> ended;
  {
    PoolState *pool = session_pool_state (server.pool);
    std::lock_guard<std::mutex> g (pool->lock);
    auto it = pool->sessions.find (session->id);
    if (it != pool->sessions.end ()) {
      ended = it->second;
      pool->sessions.erase (it);
    }
  }
  return answer (Response (), cseq);
}

// A 401 with every way of answering it that this connection may use.
Outcome unauthorized (const ServerContext &server, const Connection &conn, bool stale, const std::string &cseq)
{
  Response r (401);
  for (const std::string &challenge : server.auth->challenges (conn.is_tls (), stale))
    r.add ("WWW-Authenticate", challenge);
  return answer (r, cseq);
}

} // namespace

Outcome handle_request (const ServerContext &server, const std::shared_ptr<Connection> &conn, const Request &req)
{
  std::string cseq = req.cseq ();
  if (cseq.empty ()) {
    Outcome out;
    out.response = error_response (400, cseq);
    out.close = true;
    return out;
  }
  if (req.version != "RTSP/1.0")
    return answer (Response (505), cseq);
  const std::string &m = req.method;
  if (m == "OPTIONS")
    return answer (Response ().add ("Public", kPublic), cseq);
  if (server.auth && server.auth->required ()) {
    auto verdict = server.auth->check (req.header ("Authorization"), m, req.uri, conn->is_tls ());
    if (verdict != Authenticator::Verdict::kGranted)
      return unauthorized (server, *conn, verdict == Authenticator::Verdict::kStale, cseq);
  }
  if (m == "DESCRIBE")
    return handle_describe (server, *conn, req);
  if (m == "SETUP")
    return handle_setup (server, conn, req);
  if (m == "ANNOUNCE" || m == "RECORD" || m == "REDIRECT")
    return answer (Response (405).add ("Allow", kPublic), cseq);
  if (m != "PLAY" && m != "PAUSE" && m != "TEARDOWN" && m != "GET_PARAMETER" && m != "SET_PARAMETER")
    return answer (Response (501), cseq);

  std::string id = session_id_of (req);
  std::shared_ptr<Session> session;
  if (!id.empty ()) {
    session = find_session (server, id);
    if (session == nullptr)
      return answer (Response (454), cseq);
    session->touch ();
  }
  if (m == "GET_PARAMETER" || m == "SET_PARAMETER") {
    // Keep-alive: an empty body asks for nothing. No parameter is known.
    Response r (m == "SET_PARAMETER" && !trim (req.body).empty () ? 451 : 200);
    if (session)
      r.add ("Session", session_header (server, *session));
    return answer (r, cseq);
  }
  // PLAY, PAUSE and TEARDOWN act on a session set up before.
  if (session == nullptr)
    return answer (Response (455), cseq);
  std::string mount, path;
  int stream = -1;
  request_target (req.uri, mount, stream, &path);
  if (mount != session->mount_path && path != session->mount_path && req.uri != "*")
    return answer (Response (404), cseq);
  return handle_in_session (server, *conn, req, session);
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

bool connection_has_sessions (const ServerContext &server, const Connection *conn)
{
  PoolState *pool = session_pool_state (server.pool);
  std::lock_guard<std::mutex> g (pool->lock);
  for (const auto &entry : pool->sessions) {
    const Session &s = *entry.second;
    if (s.owner.lock ().get () == conn || (s.interleaved && s.interleaved_on.lock ().get () == conn))
      return true;
  }
  return false;
}

bool connection_carries_media (const ServerContext &server, const Connection *conn)
{
  PoolState *pool = session_pool_state (server.pool);
  std::lock_guard<std::mutex> g (pool->lock);
  for (const auto &entry : pool->sessions) {
    const Session &s = *entry.second;
    if (s.interleaved && s.state == Session::State::kPlaying && s.interleaved_on.lock ().get () == conn)
      return true;
  }
  return false;
}

} // namespace tav_rtsp
