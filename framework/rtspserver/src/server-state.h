// What a TavRTSPServer holds: its listening sockets, its connections, its
// settings; and the serving of its clients (server-connections.cpp).
#pragma once

#include <tav/rtspserver/rtsp-server.h>

#include "rtsp-auth.h"
#include "rtsp-connection.h"
#include "rtsp-request-handler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tav_rtsp {

struct Listener {
  GSocket *socket = nullptr;
  GSource *source = nullptr;
  bool tls = false;
};

struct ServerState : std::enable_shared_from_this<ServerState> {
  ServerState ();
  ~ServerState ();

  std::string address = "::";
  std::string service = "8554";
  std::string tls_service; // empty: no TLS port
  GTlsCertificate *certificate = nullptr;
  guint header_timeout = 10;
  guint max_connections = 0; // 0: half the limit of open files

  GMainContext *context = nullptr;
  std::vector<Listener> listeners;
  GSource *check_source = nullptr;  // closes idle connections
  GSource *accept_pause = nullptr;  // while no file can be opened for a client
  int bound_port = -1, bound_tls_port = -1;
  TavRTSPMountPoints *mounts;
  TavRTSPSessionPool *pool;
  Authenticator auth;
  std::map<Connection *, std::shared_ptr<Connection>> connections;
  // The GET connection of each tunnel, by its cookie.
  std::map<std::string, std::weak_ptr<Connection>> tunnels;

  ServerContext server_context () const { return { mounts, pool, context, bound_port, &auth }; }
  // The bound in force: the one set, or half the limit of open files.
  size_t connection_limit () const;
};

// Binds every listening socket and starts serving on s.context; false with
// a warning when a port cannot be had.
bool start_listening (ServerState &s);
// Closes every connection and listening socket.
void stop_serving (ServerState &s);

} // namespace tav_rtsp
