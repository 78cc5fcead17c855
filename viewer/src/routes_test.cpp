/*
 * Checks the file service and the handshake checks declared in routes.hpp: path normalisation,
 * entity tag text and precondition lists, how a request target becomes a reply, and the WebSocket
 * handshake and Origin checks. Most tests run a table of cases through one free function and
 * stream the input into the failure message, so a failing row names itself. The FileService
 * fixture builds one small asset table, and its get helper calls serve_file with the method and
 * precondition headers given directly instead of a Request.
 */
#include "routes.hpp"

#include <gtest/gtest.h>

namespace tav {
namespace {

// Refused rows break a segment rule: a leading "." or "*", or a trailing ":", ">" or "<". The last
// two rows show those characters are kept anywhere else in a segment. A ".." above the root is
// dropped, so "../../x" gives "x", and empty segments vanish.
TEST(NormalisePath, SegmentRules) {
  struct Case {
    const char* path;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"js/../index.html", "index.html"},
      {"a//b/", "a/b"},
      {"../../x", "x"},
      {"a/b/../../c", "c"},
      {"", ""},
      {".hidden", nullptr},
      {"a/./b", nullptr},
      {"*star", nullptr},
      {"c:", nullptr},
      {"a>/b", nullptr},
      {"a/b<", nullptr},
      {"a.b/c.d", "a.b/c.d"},
      {"a*/b:c", "a*/b:c"},
  };
  for (const auto& c : cases) {
    auto result = normalise_path(c.path);
    if (c.expected) {
      // ASSERT ends the test here, so value() is never read from a failed result.
      ASSERT_TRUE(result.ok()) << c.path;
      EXPECT_EQ(result.value(), c.expected) << c.path;
    } else {
      EXPECT_FALSE(result.ok()) << c.path;
    }
  }
}

// 6335 is 0x18bf and 1757273695 is 0x68bdde5f, so the tag is the two lower-case hex numbers joined
// by a colon inside double quotes; zero is written as "0".
TEST(EntityTag, SizeAndBuildTimeInLowerCaseHex) {
  EXPECT_EQ(entity_tag(6335, 1757273695), "\"18bf:68bdde5f\"");
  EXPECT_EQ(entity_tag(0, 0), "\"0:0\"");
}

// Each header goes through both checks against one tag. If-Match needs a strong match, so a W/ tag
// fails it, while If-None-Match accepts a weak one; "*" satisfies both; an empty or unquoted
// header holds no tag at all.
TEST(EntityTag, PreconditionLists) {
  const std::string tag = "\"18bf:68bdde5f\"";
  struct Case {
    const char* header;
    bool match_fails;
    bool none_match_hits;
  } cases[] = {
      {"\"18bf:68bdde5f\"", false, true},
      {"W/\"18bf:68bdde5f\"", true, true},  // weak tags never match strongly
      {"*", false, true},
      {"\"other\", \"18bf:68bdde5f\"", false, true},
      {"\"other\"", true, false},
      {"W/\"other\",W/\"18bf:68bdde5f\"", true, true},
      {"18bf:68bdde5f", true, false},  // unquoted is no tag
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(if_match_fails(c.header, tag), c.match_fails) << c.header;
    EXPECT_EQ(if_none_match_hits(c.header, tag), c.none_match_hits) << c.header;
  }
}

// All three assets share one modified time, so their tags differ only in size.
class FileService : public ::testing::Test {
 protected:
  FileService() {
    table_.emplace("index.html", Asset{"<html>index</html>", 1757273695, "text/html"});
    table_.emplace("js/tooltip.js", Asset{"tooltip()", 1757273695, "text/javascript"});
    table_.emplace("docs/index.html", Asset{"docs", 1757273695, "text/html"});
  }
  FileReply get(std::string_view target, http::verb method = http::verb::get,
                std::optional<std::string_view> if_match = std::nullopt,
                std::optional<std::string_view> if_none_match = std::nullopt) {
    return serve_file(table_, method, target, if_match, if_none_match);
  }
  AssetTable table_;
};

// "/" and "/docs/" fall back to that directory's index.html, while "/js/" has none and is not
// found; a query does not change the lookup. A target that normalise_path refuses gives 400, not
// 404. Not-found replies carry the text "Not found" and empty bytes.
TEST_F(FileService, LookupOrder) {
  struct Case {
    const char* target;
    http::status status;
    std::string_view body;
  } cases[] = {
      {"/", http::status::ok, "<html>index</html>"},
      {"/index.html", http::status::ok, "<html>index</html>"},
      {"/?pipeline=a.dot", http::status::ok, "<html>index</html>"},
      {"/js/tooltip.js", http::status::ok, "tooltip()"},
      {"/docs/", http::status::ok, "docs"},
      {"/js/../index.html", http::status::ok, "<html>index</html>"},
      {"//index.html", http::status::ok, "<html>index</html>"},
      {"/js/", http::status::not_found, ""},
      {"/nothing", http::status::not_found, ""},
      {"/ws", http::status::not_found, ""},
      {"/.hidden", http::status::bad_request, ""},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.bytes, c.body) << c.target;
    if (c.status == http::status::not_found) {
      EXPECT_EQ(reply.text, "Not found");
    }
  }
}

// "tooltip()" is 9 bytes, giving the tag "9:" plus the modified time in hex; "/" and "/index.html"
// reach the same asset and so the same tag.
TEST_F(FileService, FoundAnswerHeaders) {
  auto reply = get("/js/tooltip.js");
  EXPECT_EQ(reply.content_type, "text/javascript");
  EXPECT_EQ(reply.etag, "\"9:68bdde5f\"");
  EXPECT_TRUE(reply.send_body);
  EXPECT_EQ(get("/").etag, get("/index.html").etag);
}

TEST_F(FileService, HeadKeepsHeadersWithoutBody) {
  auto reply = get("/index.html", http::verb::head);
  EXPECT_EQ(reply.status, http::status::ok);
  EXPECT_EQ(reply.content_type, "text/html");
  EXPECT_FALSE(reply.send_body);
  // 18 is the length of "<html>index</html>"; bytes stay filled under HEAD so the length can still
  // be reported.
  EXPECT_EQ(reply.bytes.size(), 18u);
  // Error answers to HEAD carry no body either, or a kept-alive connection
  // would read it as the next answer.
  auto missing = get("/nothing", http::verb::head);
  EXPECT_EQ(missing.status, http::status::not_found);
  EXPECT_FALSE(missing.send_body);
}

// Any method other than GET and HEAD gives 405 with Allow set, whatever the target.
TEST_F(FileService, OtherMethodsAreNotAllowed) {
  for (auto method : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
    auto reply = get("/ws/", method);
    EXPECT_EQ(reply.status, http::status::method_not_allowed);
    EXPECT_TRUE(reply.allow_get_head);
    EXPECT_EQ(reply.text, "This resource only supports GET and HEAD.");
  }
}

TEST_F(FileService, Preconditions) {
  // The tag comes from a plain GET. A matching If-None-Match gives 304 and a different one 200; a
  // different If-Match gives 412 and a matching one 200.
  const std::string tag = get("/index.html").etag;
  EXPECT_EQ(get("/index.html", http::verb::get, std::nullopt, tag).status,
            http::status::not_modified);
  EXPECT_EQ(get("/index.html", http::verb::get, std::nullopt, "\"x\"").status, http::status::ok);
  EXPECT_EQ(get("/index.html", http::verb::get, "\"x\"").status,
            http::status::precondition_failed);
  EXPECT_EQ(get("/index.html", http::verb::get, tag).status, http::status::ok);
  // If-Match is checked first.
  EXPECT_EQ(get("/index.html", http::verb::get, "\"x\"", tag).status,
            http::status::precondition_failed);
  auto not_modified = get("/index.html", http::verb::get, std::nullopt, "*");
  EXPECT_EQ(not_modified.status, http::status::not_modified);
  EXPECT_FALSE(not_modified.send_body);
  // A 304 still carries the ETag but no body.
  EXPECT_EQ(not_modified.etag, tag);
}

Request handshake(std::initializer_list<std::pair<http::field, const char*>> headers) {
  // An HTTP/1.1 GET for "/ws/" with only the given headers, so each case sets exactly what it
  // checks.
  Request req{http::verb::get, "/ws/", 11};
  for (const auto& [field, value] : headers) req.set(field, value);
  return req;
}

// Rows add the required headers one at a time, so each reason belongs to the first missing or
// wrong one: Upgrade, then Connection, then the version, then the key. A non-websocket Upgrade
// fails even with the rest present; the last row shows Upgrade matched without regard to case and
// Connection read as a token list.
TEST(Handshake, FirstFailedCheckGivesTheReason) {
  using F = http::field;
  const auto up = std::make_pair(F::upgrade, "websocket");
  const auto conn = std::make_pair(F::connection, "Upgrade");
  const auto ver = std::make_pair(F::sec_websocket_version, "13");
  const auto key = std::make_pair(F::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  struct Case {
    Request req;
    std::optional<std::string_view> reason;
  } cases[] = {
      {handshake({}), "No WebSocket Upgrade header found"},
      {handshake({{F::upgrade, "h2c"}, conn, ver, key}), "No WebSocket Upgrade header found"},
      {handshake({up}), "No Connection upgrade"},
      {handshake({up, {F::connection, "keep-alive"}}), "No Connection upgrade"},
      {handshake({up, conn}), "WebSocket version header is required"},
      {handshake({up, conn, {F::sec_websocket_version, "8"}}), "Unsupported WebSocket version"},
      {handshake({up, conn, ver}), "Handshake error"},
      {handshake({up, conn, ver, key}), std::nullopt},
      {handshake({{F::upgrade, "WebSocket"}, {F::connection, "keep-alive, UPGRADE"}, ver, key}),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handshake_failure(c.req), c.reason);
}

TEST(Handshake, OriginMustNameTheRequestedHostAndPort) {
  struct Case {
    const char* host;    // nullptr: no Host
    const char* origin;  // nullptr: no Origin
    bool allowed;
  } cases[] = {
      {"127.0.0.1:3000", nullptr, true},
      {"127.0.0.1:3000", "http://127.0.0.1:3000", true},
      {"LocalHost:3000", "http://localhost:3000", true},
      {"example.org", "http://example.org", true},
      {"example.org", "http://example.org:80", true},
      {"[::1]:3000", "http://[::1]:3000", true},
      {"127.0.0.1:3000", "http://127.0.0.1:3001", false},
      {"127.0.0.1:3000", "http://evil.example:3000", false},
      {"localhost:3000", "http://127.0.0.1:3000", false},
      {"example.org", "https://example.org", false},
      {"127.0.0.1:3000", "null", false},
      {nullptr, "http://127.0.0.1:3000", false},
  };
  for (const auto& c : cases) {
    Request req{http::verb::get, "/ws/", 11};
    if (c.host) req.set(http::field::host, c.host);
    if (c.origin) req.set(http::field::origin, c.origin);
    EXPECT_EQ(origin_allowed(req), c.allowed) << (c.host ? c.host : "-") << " "
                                              << (c.origin ? c.origin : "-");
  }
}

}  // namespace
}  // namespace tav
