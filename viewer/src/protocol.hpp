#pragma once
// The JSON messages of the viewer's two WebSocket channels.

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tav {

/// {"content":...,"creation_time":...,"name":...,"type":"NewDot"}
std::string encode_new_dot(std::string_view name, std::string_view content,
                           std::uint64_t creation_time);
/// {"creation_time":...,"name":...,"type":"DotRemoved"}
std::string encode_dot_removed(std::string_view name, std::uint64_t creation_time);
/// {"type":"Snapshot"}
std::string encode_snapshot();

enum class IncomingMessageType { Hello, Snapshot };

/// A message that a page or a producer sends.
struct IncomingMessage {
  IncomingMessageType type;
};

/// Reads one received text: a JSON object holding "type" once, "Hello" or
/// "Snapshot"; other members are skipped.
Result<IncomingMessage> read_incoming_message(std::string_view text);

}  // namespace tav
