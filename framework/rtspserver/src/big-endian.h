// 32-bit fields of RTP and RTCP packets, in network byte order.
#pragma once

#include <cstdint>

namespace tav_rtsp {

inline void write_be32 (uint8_t *p, uint32_t v)
{
  p[0] = (uint8_t) (v >> 24);
  p[1] = (uint8_t) (v >> 16);
  p[2] = (uint8_t) (v >> 8);
  p[3] = (uint8_t) v;
}

inline uint32_t read_be32 (const uint8_t *p)
{
  return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

} // namespace tav_rtsp
