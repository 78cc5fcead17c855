// The viewer's incoming-message reader: any text is read or refused without
// crashing, and a text it reads is a JSON object that nlohmann-json parses
// too, with one "type" naming the message read.
#include <nlohmann/json.hpp>

#include "../fuzz-check.h"
#include "protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tav::read_incoming_message(text);
  if (!message) return 0;
  auto document = nlohmann::json::parse(text, nullptr, false);
  fuzz::require(!document.is_discarded() && document.is_object(), "a read message is a JSON object",
                std::string(text));
  auto type = document.find("type");
  fuzz::require(type != document.end() && type->is_string(), "a read message has a string type",
                std::string(text));
  const char* expected = message->type == tav::IncomingMessageType::Hello ? "Hello" : "Snapshot";
  fuzz::require(*type == expected, "the type read is the one in the text", std::string(text));
  return 0;
}
