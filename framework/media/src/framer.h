// Cuts an elementary byte stream (an .h264, .mp3 or .aac file read as it
// is) into frames with libavcodec's parsers, and tells what the frames are.
#pragma once

#include "media-private.h"

#include <functional>
#include <vector>

namespace media {

class Framer {
 public:
  // Whether libavcodec can frame streams of @codec.
  static bool available (enum AVCodecID codec);
  explicit Framer (enum AVCodecID codec);
  ~Framer ();
  Framer (const Framer &) = delete;
  Framer &operator= (const Framer &) = delete;

  using Emit = std::function<void (TavBuffer *frame)>;
  // Hands each complete frame of @data to @emit (which takes it), with key
  // frame flag, timestamps counted from zero where the stream tells its rate,
  // and duration.
  // The first frames are held until the stream has told its size or rate.
  void feed (const guint8 *data, size_t size, const Emit &emit);
  // The last frame and any held, at the end of the stream.
  void drain (const Emit &emit);
  // Forgets partial data and the time counted, after a flush.
  void reset ();
  // Caps of the frames seen so far (codec, size or rate, parsed); new caps.
  TavCaps *caps () const;

 private:
  struct Held {
    TavBuffer *frame;
    int64_t samples; // audio: the parser's duration of the frame
  };
  void take_frame (const guint8 *data, int size, const Emit &emit);
  bool described () const;
  void release (const Emit &emit);
  void clear_held ();

  enum AVCodecID codec_;
  AVCodecParserContext *parser_ = nullptr;
  AVCodecContext *context_ = nullptr;
  std::vector<Held> held_;
  bool first_frame_ = true;
  TavClockTime next_pts_ = 0;
};

} // namespace media
