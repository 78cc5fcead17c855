/*
 * Tests the JSON encoders byte for byte, both against fixed texts and against nlohmann's own
 * compact dump. It also checks which incoming texts read_incoming_message accepts or rejects,
 * matching each rejection by a fragment of its message.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tav {
namespace {

TEST(Encode, MessagesAreCompactWithKeysInByteOrder) {
  EXPECT_EQ(encode_new_dot("app/x.dot", "digraph {}", 1757273695123),
            R"({"content":"digraph {}","creation_time":1757273695123,"name":"app/x.dot","type":"NewDot"})");
  EXPECT_EQ(encode_dot_removed("app/x.dot", 0),
            R"({"creation_time":0,"name":"app/x.dot","type":"DotRemoved"})");
  EXPECT_EQ(encode_snapshot(), R"({"type":"Snapshot"})");
  EXPECT_EQ(encode_new_dot("", "", 0), R"({"content":"","creation_time":0,"name":"","type":"NewDot"})");
}

TEST(Encode, StringEscapes) {
  struct Case {
    std::string content;
    std::string json;
  } cases[] = {
      {"a \"q\" \\ b", R"("a \"q\" \\ b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x86\x92 \xF0\x9F\x98\x80", "\"gr\xC3\xBC\xC3\x9F \xE2\x86\x92 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_new_dot("n", c.content, 1),
              "{\"content\":" + c.json + ",\"creation_time\":1,\"name\":\"n\",\"type\":\"NewDot\"}");
  }
  EXPECT_EQ(encode_dot_removed("caf\xC3\xA9/x.dot", 0),
            "{\"creation_time\":0,\"name\":\"caf\xC3\xA9/x.dot\",\"type\":\"DotRemoved\"}");
}

// The library orders keys the same way, so the hand-written sizing and escaping must give exactly
// its output on every input here.
TEST(Encode, NewDotMatchesTheJsonLibrarysCompactDump) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  // Escapes at every offset of a block and across block ends.
  std::string mixed;
  const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\xC3\xBC", "bcdefgh", "\t\x1f"};
  // A linear congruential step with a fixed seed picks pieces of different lengths, so the text is
  // the same on every run while escapes fall at varied offsets within and across sixteen-byte
  // blocks.
  for (unsigned i = 0, x = 7; i < 2000; ++i, x = x * 1103515245u + 12345u) mixed += pieces[(x >> 16) % 8];
  // The 70000 plain bytes exercise the block loop, the runs of control characters and backslashes
  // make the output several times longer than the input to test the sizing pass, and the empty
  // string enters neither loop.
  const std::string texts[] = {
      every_ascii,
      mixed,
      "digraph \"q\" {\r\n\ta -> b [label=\"x\\\\y\"];\n}",
      "\xC3\xBC\xE2\x86\x92\xF0\x9F\x98\x80 \xEF\xBF\xBD",
      std::string(70000, 'x') + "\n",
      std::string(5000, '\x01') + "\"" + std::string(3000, '\\'),
      "",
  };
  for (const auto& text : texts) {
    nlohmann::json j = nlohmann::json::object();
    j["type"] = "NewDot";
    j["name"] = text;
    j["content"] = text;
    j["creation_time"] = 42;
    EXPECT_EQ(encode_new_dot(text, text, 42), j.dump()) << text.substr(0, 40);
  }
}

// The fourth case hides a non-string "type" and a nested "type" inside another member; only a
// "type" key at depth one counts, and whitespace around tokens is allowed.
TEST(ReadIncomingMessage, AcceptedTexts) {
  struct Case {
    const char* text;
    IncomingMessageType type;
  } cases[] = {
      {R"({"type":"Hello"})", IncomingMessageType::Hello},
      {R"({"type":"Snapshot"})", IncomingMessageType::Snapshot},
      {R"({"type":"Snapshot","extra":1})", IncomingMessageType::Snapshot},
      {" \n{ \"extra\": {\"type\": 5, \"x\": [1, {\"type\": \"no\"}]}, \"type\" : \"Hello\" }\t",
       IncomingMessageType::Hello},
  };
  for (const auto& c : cases) {
    auto message = read_incoming_message(c.text);
    ASSERT_TRUE(message.ok()) << c.text << ": " << message.error().message;
    EXPECT_EQ(message->type, c.type) << c.text;
  }
}

// Wrong case in the variant, a repeated key, text after the object, and a top level that is not an
// object are each rejected.
TEST(ReadIncomingMessage, RejectedTexts) {
  struct Case {
    const char* text;
    const char* fault;  // part of the description
  } cases[] = {
      {R"({"type":"snapshot"})", "unknown variant `snapshot`"},
      {R"({"kind":"Snapshot"})", "missing field `type`"},
      {"{}", "missing field `type`"},
      {"not json", "parse error"},
      {"", "parse error"},
      {R"({"type":"Hello","type":"Hello"})", "duplicate field `type`"},
      {R"({"type":"Hello"} {})", "parse error"},
      {R"({"type":"Hello"}x)", "parse error"},
      {R"({"type":1})", "invalid type"},
      {R"({"type":null})", "invalid type"},
      {R"({"type":["Hello"]})", "invalid type"},
      {R"(["Hello"])", "invalid type"},
      {R"("Hello")", "invalid type"},
      {R"({"type":"Hello")", "parse error"},
  };
  for (const auto& c : cases) {
    auto message = read_incoming_message(c.text);
    ASSERT_FALSE(message.ok()) << c.text;
    EXPECT_NE(message.error().message.find(c.fault), std::string::npos)
        << c.text << ": " << message.error().message;
  }
}

}  // namespace
}  // namespace tav
