// The server's side of the session pool.
#pragma once

#include <tav/rtspserver/rtsp-session-pool.h>

#include "rtsp-session.h"

#include <map>
#include <memory>
#include <mutex>

namespace tav_rtsp {

struct PoolState {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Session>> sessions;
  guint timeout = 60;
  guint max_sessions = 1000;
  // So that one client cannot take every session: at most this many per
  // connection, and per client address (0: a quarter of max_sessions).
  guint max_per_connection = 16;
  guint max_per_address = 0;

  // Why a new session for a client on @conn from @client cannot be had:
  // 0 when it can, else the status to answer. Under the lock.
  int refusal_locked (const Connection *conn, const std::string &client) const;
};

PoolState *session_pool_state (TavRTSPSessionPool *pool);

} // namespace tav_rtsp
