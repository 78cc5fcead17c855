// Live media from a pipeline description, such as a test pattern and a
// tone, encoded: one pipeline, started when the first client asks, whose
// frames are cut into RTP packets once and go to every playing session as
// they come. A session starts at a key frame, so that a client joining
// late waits at most one key-frame interval. The pipeline stops a while
// after its last session ended; the next client starts it again.
#pragma once

#include "media-cache.h"
#include "media-info.h"
#include "stream-transport.h"
#include "streamer.h"

#include <tav/app/app-sink.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tav_rtsp {

class LiveSource : public std::enable_shared_from_this<LiveSource> {
 public:
  using Clock = std::chrono::steady_clock;

  // What a playing session gets of the live media.
  class Viewer {
   public:
    virtual ~Viewer () = default;
    // A frame of stream @stream (a position in the media's streams), its
    // packets cut.
    virtual void on_frame (size_t stream, const CachedFrame &frame) = 0;
    // About once a second: time for sender reports.
    virtual void on_tick () = 0;
  };

  ~LiveSource ();

  bool running () const { return running_; }
  // Keeps the pipeline running while the token lives (a session set up on it).
  std::shared_ptr<void> hold ();
  void add_viewer (const std::shared_ptr<Viewer> &viewer);
  void remove_viewer (const Viewer *viewer);
  // The media time of stream @stream now, as its frames show it (the time of
  // its latest frame, and what passed since); false before its first frame.
  bool position_now (size_t stream, gint64 &ns) const;
  // The stream a session starts with (at a key frame): the first video one.
  size_t lead_stream () const { return lead_; }

 private:
  friend std::shared_ptr<MediaInfo> start_live_media (const std::string &description, std::string &error);
  bool open (const std::string &description, std::string &error);
  bool describe (MediaInfo &media, std::string &error);
  void run ();
  void read_round ();
  void deliver (size_t stream, CachedFrame frame);
  bool idle_for_long ();

  TavElement *pipeline_ = nullptr;
  std::vector<TavAppSink *> sinks_;
  std::vector<TavSample *> first_; // each stream's first sample, taken to describe it
  struct StreamState;
  std::vector<std::unique_ptr<StreamState>> streams_;
  size_t lead_ = 0;
  std::atomic<bool> running_{ false };

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Viewer>> viewers_;
  int holders_ = 0;
  Clock::time_point idle_since_;
};

// Starts the pipeline of @description and describes its streams from their
// first frames; nullptr with @error set when it cannot be run, or makes a
// stream that is not encoded in a codec sent as it is.
std::shared_ptr<MediaInfo> start_live_media (const std::string &description, std::string &error);
bool live_source_running (const LiveSource &source);

// Sends the live media to one session.
class LiveStreamer : public Streamer {
 public:
  LiveStreamer (std::shared_ptr<LiveSource> source, std::vector<std::shared_ptr<StreamSender>> senders);
  ~LiveStreamer () override;

  bool play (TavClockTime position, TavClockTime &from, std::vector<RtpInfoEntry> &info) override;
  void release () override;
  void pause () override;
  void stop () override;

  struct Impl;

 private:
  std::shared_ptr<LiveSource> source_;
  std::shared_ptr<Impl> impl_;
};

} // namespace tav_rtsp
