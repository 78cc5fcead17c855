#include "protocol.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace tav {

using json = nlohmann::json;

namespace {

// Compact, keys in byte order (the default object is an ordered map),
// non-ASCII written as itself.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// Reads the members of the top-level object without building a document,
/// so that a repeated "type" is seen.
class IncomingReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("an integer"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("an integer"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool string(string_t& s) override {
    if (depth_ == 0) return top_level("a string");
    if (expect_type_) {
      expect_type_ = false;
      type_ = s;
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_object_ = true;
    if (expect_type_) return wrong_type("a map");
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1 && k == "type") {
      if (seen_type_) {
        error_ = "duplicate field `type`";
        return false;
      }
      seen_type_ = true;
      expect_type_ = true;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return top_level("a sequence");
    if (expect_type_) return wrong_type("a sequence");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  Result<IncomingMessage> result() const {
    if (!error_.empty()) return ErrorReport(error_);
    if (!top_object_) return ErrorReport("invalid type: expected an object");
    if (!seen_type_) return ErrorReport("missing field `type`");
    if (*type_ == "Hello") return IncomingMessage{IncomingMessageType::Hello};
    if (*type_ == "Snapshot") return IncomingMessage{IncomingMessageType::Snapshot};
    return ErrorReport("unknown variant `" + *type_ + "`, expected `Hello` or `Snapshot`");
  }

 private:
  bool scalar(const char* what) {
    if (depth_ == 0) return top_level(what);
    if (expect_type_) return wrong_type(what);
    return true;
  }
  bool top_level(const char* what) {
    error_ = std::string("invalid type: ") + what + ", expected an object";
    return false;
  }
  bool wrong_type(const char* what) {
    error_ = std::string("invalid type: ") + what + " for field `type`, expected a string";
    return false;
  }

  int depth_ = 0;
  bool top_object_ = false;
  bool seen_type_ = false;
  bool expect_type_ = false;
  std::optional<std::string> type_;
  std::string error_;
};

}  // namespace

namespace {

// Which bytes a JSON string escapes: the quotation mark, the reverse solidus
// and the control characters (1: a two-byte escape, 5: \u00xx).
constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) t[c] = 1;
  return t;
}();

// The letter of the two-byte escapes, 0 for the rest.
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  return t;
}();

/// Flags (in the byte's high bit) the bytes of `x` that a JSON string
/// escapes. Bytes after the first flagged one may be flagged wrongly; the
/// lowest flag is exact.
constexpr std::uint64_t escapes_in(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto zero_bytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t control = (x - ones * 0x20) & ~x & highs;
  return control | zero_bytes(x ^ (ones * '"')) | zero_bytes(x ^ (ones * '\\'));
}

/// Appends `text` (valid UTF-8) as a JSON string, exactly as nlohmann's
/// compact dump writes it: sized first, then copied eight bytes at a time
/// between escapes. Dot files are large and this is the hot path of every
/// listing.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Eight bytes of slack let plain runs be copied a word at a time.
  constexpr std::size_t kSlack = 8;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t extra = 0;
  for (std::size_t i = 0; i < text.size(); ++i) extra += kEscapeExtra[bytes[i]];

  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t at = out.size();
  std::size_t size = at + text.size() + extra + 2;
  out.resize(size + kSlack);
  char* w = out.data() + at;
  *w++ = '"';
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      std::uint64_t flags = escapes_in(word);
      std::memcpy(w, p, 8);
      if (flags == 0) {
        p += 8;
        w += 8;
        continue;
      }
      auto plain = static_cast<std::size_t>(std::countr_zero(flags) / 8);
      p += plain;
      w += plain;
    }
    auto c = static_cast<unsigned char>(*p++);
    if (kEscapeExtra[c] == 0) {
      *w++ = static_cast<char>(c);
    } else if (kShortEscape[c] != 0) {
      w[0] = '\\';
      w[1] = kShortEscape[c];
      w += 2;
    } else {
      std::memcpy(w, "\\u00", 4);
      w[4] = hex[c >> 4];
      w[5] = hex[c & 0xF];
      w += 6;
    }
  }
  *w = '"';
  out.resize(size);
}

}  // namespace

std::string encode_new_dot(std::string_view name, std::string_view content,
                           std::uint64_t creation_time) {
  // Members in byte order of their keys: content, creation_time, name, type.
  std::string out;
  out.reserve(content.size() + name.size() + 96);
  out += "{\"content\":";
  append_json_string(out, content);
  out += ",\"creation_time\":";
  out += std::to_string(creation_time);
  out += ",\"name\":";
  append_json_string(out, name);
  out += ",\"type\":\"NewDot\"}";
  return out;
}

std::string encode_dot_removed(std::string_view name, std::uint64_t creation_time) {
  json j = json::object();
  j["type"] = "DotRemoved";
  j["name"] = name;
  j["creation_time"] = creation_time;
  return dump(j);
}

std::string encode_snapshot() {
  json j = json::object();
  j["type"] = "Snapshot";
  return dump(j);
}

Result<IncomingMessage> read_incoming_message(std::string_view text) {
  IncomingReader reader;
  json::sax_parse(text, &reader, json::input_format_t::json, true);
  return reader.result();
}

}  // namespace tav
