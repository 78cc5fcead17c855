/*
 * Table test of encode_uri_component: letters, digits and the unreserved marks pass through,
 * reserved characters become uppercase %XX, multi-byte UTF-8 is encoded byte by byte, and empty
 * input stays empty.
 */
#include "browser.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(EncodeUriComponent, KeepsUnreservedMarksAndEncodesTheRestAsUtf8) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"pipeline.dot", "pipeline.dot"},
      {"a b+c&d#e.dot", "a%20b%2Bc%26d%23e.dot"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"AZaz09", "AZaz09"},
      {"a/b?c=d%e", "a%2Fb%3Fc%3Dd%25e"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_uri_component(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tav
