#include "protocol.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

// SSE2 is part of every x86-64 processor.
#if defined(__x86_64__)
#define TAV_JSON_SSE2 1
#include <emmintrin.h>
#endif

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

#if defined(TAV_JSON_SSE2)

/// 0xFF for each control character of the block `v`, 0 elsewhere.
inline __m128i control_bytes(__m128i v) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
}

/// 0xFF for each byte of the block `v` that a JSON string escapes.
inline __m128i escaped_bytes(__m128i v) {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      control_bytes(v));
}

/// The bytes of the block `v` that a JSON string escapes, as a bit mask.
inline unsigned escapes_in_block(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(escaped_bytes(v)));
}

/// Adds to `sums` (two 64-bit lanes) how many bytes the escapes of the block
/// `v` add: one for each escaped byte, five for each control character
/// without a letter of its own.
inline __m128i add_escape_extra(__m128i sums, __m128i v) {
  __m128i lettered = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\b')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  __m128i unlettered = _mm_andnot_si128(lettered, control_bytes(v));
  __m128i extra = _mm_or_si128(_mm_and_si128(escaped_bytes(v), _mm_set1_epi8(1)),
                               _mm_and_si128(unlettered, _mm_set1_epi8(4)));
  return _mm_add_epi64(sums, _mm_sad_epu8(extra, _mm_setzero_si128()));
}

#endif

/// Writes the escape of `c` at `w`; returns the position after it.
inline char* write_escape(char* w, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  if (kShortEscape[c] != 0) {
    w[0] = '\\';
    w[1] = kShortEscape[c];
    return w + 2;
  }
  std::memcpy(w, "\\u00", 4);
  w[4] = hex[c >> 4];
  w[5] = hex[c & 0xF];
  return w + 6;
}

/// Appends `text` (valid UTF-8) as a JSON string, exactly as nlohmann's
/// compact dump writes it: sized first, then copied sixteen bytes at a time
/// up to each escape. Dot files are large and full of quotation marks, and
/// this is the hot path of every listing.
void append_json_string(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t extra = 0;
  const char* q = p;
#if defined(TAV_JSON_SSE2)
  __m128i sums = _mm_setzero_si128();
  for (; end - q >= 16; q += 16) {
    sums = add_escape_extra(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
  }
  extra = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; q != end; ++q) extra += kEscapeExtra[static_cast<unsigned char>(*q)];

  std::size_t start = out.size();
  std::size_t size = start + text.size() + extra + 2;
  out.resize(size);
  char* w = out.data() + start;
  *w++ = '"';
#if defined(TAV_JSON_SSE2)
  // While 32 bytes of text remain, sixteen may be read from any byte of the
  // current block, and as many bytes of output remain as of text: a run
  // of plain bytes is copied with one sixteen-byte store, whatever follows.
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  auto store = [](char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
  while (end - p >= 32) {
    __m128i block = load(p);
    unsigned escaped = escapes_in_block(block);
    std::size_t from = 0;
    while (escaped != 0) {
      auto at = static_cast<std::size_t>(std::countr_zero(escaped));
      store(w, load(p + from));
      w = write_escape(w + (at - from), static_cast<unsigned char>(p[at]));
      from = at + 1;
      escaped &= escaped - 1;
    }
    store(w, load(p + from));
    w += 16 - from;
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (kEscapeExtra[c] == 0) {
      *w++ = static_cast<char>(c);
    } else {
      w = write_escape(w, c);
    }
  }
  *w = '"';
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
