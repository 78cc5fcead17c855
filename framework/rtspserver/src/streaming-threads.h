// The library's own threads (shared senders, sessions' threads, the readers
// of media into memory, descriptions): started without letting an exception
// out, and counted, so that a server going away can wait for them to let
// go of the engine.
#pragma once

#include <functional>

namespace tav_rtsp {

// Runs @body on a new detached thread that counts itself in and out; false
// when the system could not start one (nothing runs then).
bool start_streaming_thread (std::function<void ()> body);
// Waits until every such thread ended, at most @timeout_ms; false when some
// still run.
bool wait_for_streamers (int timeout_ms);

} // namespace tav_rtsp
