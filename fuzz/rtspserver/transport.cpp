// Fuzz target: a Transport header as a client sends it in SETUP. A choice
// the server takes is one it can serve (UDP to two client ports, or TCP on
// two channels or on channels the server picks), and the header the server
// would write for it reads back as the same choice.
#include "rtsp-headers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require (bool holds, const char *what, const std::string &header)
{
  if (holds)
    return;
  fprintf (stderr, "Transport: %s\n%s\n", what, header.c_str ());
  abort ();
}

std::string written (const tav_rtsp::TransportChoice &c)
{
  if (c.tcp)
    return c.channel_rtp < 0 ? "RTP/AVP/TCP;unicast"
                             : "RTP/AVP/TCP;unicast;interleaved=" + std::to_string (c.channel_rtp) + "-" +
                                   std::to_string (c.channel_rtcp);
  return "RTP/AVP;unicast;client_port=" + std::to_string (c.client_rtp) + "-" + std::to_string (c.client_rtcp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string header ((const char *) data, size);
  tav_rtsp::TransportChoice choice;
  if (!tav_rtsp::choose_transport (header, choice))
    return 0;
  if (choice.tcp) {
    require ((choice.channel_rtp < 0) == (choice.channel_rtcp < 0), "both channels or none", header);
    require (choice.channel_rtp <= 255 && choice.channel_rtcp <= 255, "channels within 0-255", header);
  } else {
    require (choice.client_rtp >= 1 && choice.client_rtp <= 65535 && choice.client_rtcp >= 1 &&
            choice.client_rtcp <= 65535, "client ports within 1-65535", header);
  }
  tav_rtsp::TransportChoice again;
  std::string text = written (choice);
  require (tav_rtsp::choose_transport (text, again), "the written choice is taken", text);
  require (again.tcp == choice.tcp && again.client_rtp == choice.client_rtp && again.client_rtcp == choice.client_rtcp &&
          again.channel_rtp == choice.channel_rtp && again.channel_rtcp == choice.channel_rtcp,
      "the written choice reads back the same", header + "\n" + text);
  return 0;
}
