// The pipeline that reads a URI for the server: `urisourcebin ! parsebin`,
// an appsink after each stream that is wanted and a fakesink after the rest.
#pragma once

#include <tav/app/app-sink.h>
#include <tav/tav.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tav_rtsp {

class StreamPipeline {
 public:
  // @wanted: parsebin's pad numbers that get an appsink; @max_buffers: the
  // bound of each appsink's queue (0: none).
  StreamPipeline (const std::string &uri, std::set<int> wanted, guint max_buffers);
  ~StreamPipeline ();

  // Goes to PAUSED and waits for the first frames; false on failure.
  bool preroll ();
  // A flushing seek in time; waits until the frames from there are ready.
  bool seek (TavClockTime position);
  bool play ();
  // The appsink of a pad number, or nullptr.
  TavAppSink *sink (int index);
  // Lifts the bound of every appsink.
  void unbound ();
  // TRUE once the pipeline posted an error.
  bool failed ();

 private:
  static void on_pad (TavElement *parsebin, TavPad *pad, gpointer user_data);

  TavElement *pipeline_ = nullptr;
  std::set<int> wanted_;
  guint max_buffers_;
  std::mutex lock_;
  std::map<int, TavAppSink *> sinks_;
};

} // namespace tav_rtsp
