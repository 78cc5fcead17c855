// What a URI holds, as the server streams it: one entry per elementary
// stream, with the codec the RTP payloader gets and that stream's part of
// the SDP. Found once per URI by a short pipeline run.
#pragma once

#include <tav/tav.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tav_rtsp {

class MediaCache;
class LiveSource;

// Codecs sent as they are; every other codec is transcoded: video to H.264,
// audio to AAC.
enum class StreamMode { kPassThrough, kTranscodeVideo, kTranscodeAudio };

struct StreamInfo {
  int index = 0;
  std::string caps;          // the caps from the parsers, as text
  StreamMode mode = StreamMode::kPassThrough;
  AVCodecID source_codec = AV_CODEC_ID_NONE;
  // What the payloader sends (after transcoding, if any).
  AVCodecParameters *params = nullptr;
  // The source's parameters (for the decoder when transcoding).
  AVCodecParameters *source_params = nullptr;
  int payload_type = 96; // dynamic, or the static type of the codec (14: MPEG audio)
  int clock_rate = 90000;
  std::string sdp_media; // "m=..." up to and including its "a=control:"
  ~StreamInfo ();
};

struct MediaInfo {
  std::string uri; // or the pipeline description of live media
  TavClockTime duration = TAV_CLOCK_TIME_NONE;
  std::vector<std::unique_ptr<StreamInfo>> streams;
  // Live media: the running pipeline its sessions take their frames from.
  std::shared_ptr<LiveSource> live;
  // The session-level lines are added per request (they name the host);
  // @open_ended: the media has no end (live, or looping).
  std::string sdp (const std::string &origin_address, bool open_ended) const;

  // The frames in memory, once they are being read (nullptr until then, or
  // for good).
  std::shared_ptr<const MediaCache> get_cache ()
  {
    std::lock_guard<std::mutex> g (cache_lock_);
    return cache_;
  }
  void set_cache (std::shared_ptr<const MediaCache> cache)
  {
    std::lock_guard<std::mutex> g (cache_lock_);
    cache_ = std::move (cache);
  }

 private:
  std::mutex cache_lock_;
  std::shared_ptr<const MediaCache> cache_;
};

// Runs the URI to its first frames and describes its streams; nullptr with
// @error set when it cannot be played.
std::shared_ptr<MediaInfo> discover_media (const std::string &uri, std::string &error);

// How the stream with @caps (parsebin's pad @index) is sent, and its part of
// the SDP, as stream number @position of its media; nullptr for a stream
// that cannot be sent (subtitles, unknown codecs).
std::unique_ptr<StreamInfo> describe_stream (const TavCaps *caps, int index, int position);
// Gives each stream its control attribute; false with @error set when the
// media has no stream to send.
bool finish_description (MediaInfo &media, std::string &error);

// The source parameters of one stream's caps (codec, size, rate, channels,
// codec_data as extradata); false when the caps name no codec we know.
bool caps_to_params (const TavCaps *caps, AVCodecParameters *par, AVMediaType &type);

} // namespace tav_rtsp
