// Answers the requests of one connection: the RTSP methods and their
// errors, turning a request into the response text.
#pragma once

#include <tav/rtspserver/rtsp-mount-points.h>
#include <tav/rtspserver/rtsp-session-pool.h>

#include "rtsp-auth.h"
#include "rtsp-connection.h"
#include "rtsp-request.h"
#include "rtsp-response.h"

#include <functional>
#include <memory>
#include <string>

namespace tav_rtsp {

struct ServerContext {
  TavRTSPMountPoints *mounts;
  TavRTSPSessionPool *pool;
  GMainContext *context;     // where RTCP from clients is read
  int port;                  // for URLs built from relative requests
  const Authenticator *auth; // who may ask
};

// What becomes of a request.
struct Outcome {
  std::string response;
  bool close = false; // the connection closes once the response went
  // What to do once the response was written (start a session's media).
  std::function<void ()> after_sent;
  // Set when the request waits for its media to be described: it is called
  // with what answers the request later (from another thread), and the
  // request stays unread until then.
  std::function<void (std::function<void ()> resume)> wait;
};

Outcome handle_request (const ServerContext &server, const std::shared_ptr<Connection> &conn, const Request &request);
// Ends the sessions whose media travels on @conn.
void end_connection_sessions (const ServerContext &server, Connection *conn);
// TRUE when a session that @conn set up (or that sends on it) still lives.
bool connection_has_sessions (const ServerContext &server, const Connection *conn);
// TRUE when @conn carries the media of a playing session.
bool connection_carries_media (const ServerContext &server, const Connection *conn);

} // namespace tav_rtsp
