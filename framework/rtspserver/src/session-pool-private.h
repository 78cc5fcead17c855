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
};

PoolState *session_pool_state (TavRTSPSessionPool *pool);

} // namespace tav_rtsp
