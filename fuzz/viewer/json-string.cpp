// The viewer's JSON string writer, checked against nlohmann-json's dump of
// the same message: for text that is UTF-8, both write the same bytes. The
// first byte of the input says where the name ends and the content begins.
#include <nlohmann/json.hpp>

#include "../fuzz-check.h"
#include "protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  std::string_view name = rest.substr(0, split), content = rest.substr(split);
  const std::uint64_t creation_time = 1700000000123ULL;
  std::string ours = tav::encode_new_dot(name, content, creation_time);

  nlohmann::json message = {{"content", content}, {"creation_time", creation_time},
                            {"name", name}, {"type", "NewDot"}};
  std::string theirs;
  try {
    theirs = message.dump();
  } catch (const nlohmann::json::type_error&) {
    // Not UTF-8: nlohmann-json refuses it, ours passes the bytes on; only
    // the sanitizers have something to say.
    return 0;
  }
  fuzz::require(ours == theirs, "the same JSON text as nlohmann-json", ours + "\n" + theirs);
  return 0;
}
