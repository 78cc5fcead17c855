// A client's session: the streams it set up, where each one goes, and the
// streamer once it plays.
#pragma once

#include "media-info.h"
#include "rtsp-connection.h"
#include "stream-transport.h"
#include "streamer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tav_rtsp {

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class State { kReady, kPlaying, kPaused };

  // @owner: the connection that set it up; @client: the address it came
  // from, as sessions are counted by.
  Session (std::string id, std::string mount_path, std::shared_ptr<MediaInfo> media, bool loop,
      std::weak_ptr<Connection> owner, std::string client);
  ~Session ();

  const std::string id;
  const std::string mount_path;
  const std::shared_ptr<MediaInfo> media;
  const bool loop; // the media starts again at its end
  const std::weak_ptr<Connection> owner;
  const std::string client;
  State state = State::kReady;
  // By position in the media's streams; empty until that stream is set up.
  std::vector<std::shared_ptr<StreamSender>> senders;
  std::unique_ptr<Streamer> streamer;
  // Set when the media travels on an RTSP connection: the session ends with it.
  std::weak_ptr<Connection> interleaved_on;
  bool interleaved = false;
  // Keeps live media running while the session lives.
  std::shared_ptr<void> live_hold;

  bool any_stream_set_up () const;
  // A request or RTCP from the client: the session lives on.
  void touch ();
  gint64 last_seen () const { return last_seen_; }
  // Reads (and drops) the client's RTCP on @socket from @context, keeping
  // the session alive while it comes.
  void watch_rtcp (GSocket *socket, GMainContext *context);

 private:
  std::atomic<gint64> last_seen_;
  std::vector<GSource *> rtcp_sources_;
};

// A fresh session id: 16 hexadecimal digits from GLib's random source.
std::string new_session_id ();

} // namespace tav_rtsp
