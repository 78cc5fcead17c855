// RTCP sender reports and BYE.
#include "rtcp-packets.h"

#include "big-endian.h"

namespace tav_rtsp {

namespace {

// Seconds from 1900 (NTP's era) to 1970.
constexpr uint64_t kNtpUnixOffset = 2208988800ULL;

} // namespace

size_t write_sender_report (uint8_t *out, uint32_t ssrc, gint64 wall_us, uint32_t rtp_time, uint32_t packets,
    uint32_t octets)
{
  uint64_t secs = (uint64_t) (wall_us / 1000000) + kNtpUnixOffset;
  uint64_t frac = ((uint64_t) (wall_us % 1000000) << 32) / 1000000;
  out[0] = 0x80; // version 2, no report blocks
  out[1] = 200;
  out[2] = 0;
  out[3] = 6; // length in 32-bit words, less one
  write_be32 (out + 4, ssrc);
  write_be32 (out + 8, (uint32_t) secs);
  write_be32 (out + 12, (uint32_t) frac);
  write_be32 (out + 16, rtp_time);
  write_be32 (out + 20, packets);
  write_be32 (out + 24, octets);
  return 28;
}

size_t write_bye (uint8_t *out, uint32_t ssrc)
{
  out[0] = 0x81; // version 2, one source
  out[1] = 203;
  out[2] = 0;
  out[3] = 1;
  write_be32 (out + 4, ssrc);
  return 8;
}

} // namespace tav_rtsp
