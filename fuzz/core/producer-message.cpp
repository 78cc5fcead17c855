// Frames from tav-dots-viewer to a producer: a frame asks for dumps only if
// it is a JSON object whose one member is "type": "Snapshot" (checked with
// nlohmann-json), and the viewer's compact text of that object, with blanks
// around it, always does.
#include <nlohmann/json.hpp>

#include "../fuzz-check.h"
#include "producer_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string frame(reinterpret_cast<const char*>(data), size);
  bool asks = tav::viewer_asks_for_dumps(frame.data(), frame.size());
  nlohmann::json message = nlohmann::json::parse(frame, nullptr, false);
  bool is_request = message.is_object() && message.size() == 1 && message.contains("type") &&
                    message["type"] == "Snapshot";
  if (asks) fuzz::require(is_request, "only the request asks for dumps", frame);
  if (is_request) {
    std::string compact = " \n" + message.dump() + "\t\r\n";
    fuzz::require(tav::viewer_asks_for_dumps(compact.data(), compact.size()),
                  "the viewer's text of the request asks for dumps", compact);
  }
  return 0;
}
