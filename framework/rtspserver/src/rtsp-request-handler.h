// Answers the requests of one connection: the RTSP methods and their
// errors, turning a request into the response text.
#pragma once

#include <tav/rtspserver/rtsp-mount-points.h>
#include <tav/rtspserver/rtsp-session-pool.h>

#include "rtsp-connection.h"
#include "rtsp-request.h"

#include <functional>
#include <memory>
#include <string>

namespace tav_rtsp {

struct ServerContext {
  TavRTSPMountPoints *mounts;
  TavRTSPSessionPool *pool;
  GMainContext *context; // where RTCP from clients is read
  int port;              // for URLs built from relative requests
};

// The whole response (status line, headers, body) to @request; @after_sent
// is what to do once it was written (start a session's media), or empty.
std::string handle_request (const ServerContext &server, const std::shared_ptr<Connection> &conn,
    const Request &request, std::function<void ()> &after_sent);
// A response to a request that could not be read (400, 413).
std::string error_response (int code, const std::string &cseq);
// Ends the sessions whose media travels on @conn.
void end_connection_sessions (const ServerContext &server, Connection *conn);

} // namespace tav_rtsp
