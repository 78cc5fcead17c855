// The RTCP packets the server sends (RFC 3550): a sender report, and BYE
// after it in the same compound packet at the end of a stream.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>

namespace tav_rtsp {

// Writes a sender report without report blocks (28 bytes); @wall_us is the
// wall-clock time in microseconds since 1970, sent as NTP time.
size_t write_sender_report (uint8_t *out, uint32_t ssrc, gint64 wall_us, uint32_t rtp_time, uint32_t packets,
    uint32_t octets);
// Writes a BYE for one source (8 bytes).
size_t write_bye (uint8_t *out, uint32_t ssrc);

} // namespace tav_rtsp
