/*
 * Tests parse_args defaults, every option, the exit status for errors and for help or version, the
 * debug form, and how ErrorReport lays out chained context.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include "error.hpp"

namespace tav {
namespace {

ParsedArgs parse(std::vector<const char*> argv) {
  // parse_args expects a full argv, so the program name is put in as argv[0].
  argv.insert(argv.begin(), "tav-dots-viewer");
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseArgs, Defaults) {
  auto parsed = parse({});
  ASSERT_TRUE(parsed.args);
  EXPECT_EQ(parsed.args->address, "0.0.0.0");
  EXPECT_EQ(parsed.args->port, 3000);
  EXPECT_FALSE(parsed.args->dotdir);
  EXPECT_FALSE(parsed.args->dot_file);
  EXPECT_FALSE(parsed.args->open);
  EXPECT_FALSE(parsed.args->verbose);
}

TEST(ParseArgs, EveryOption) {
  // Port 0 is accepted as a value.
  auto parsed = parse({"-a", "127.0.0.1", "--port", "0", "-d", "rel/dir", "-o", "-v", "x.dot"});
  ASSERT_TRUE(parsed.args);
  EXPECT_EQ(parsed.args->address, "127.0.0.1");
  EXPECT_EQ(parsed.args->port, 0);
  EXPECT_EQ(parsed.args->dotdir, "rel/dir");
  EXPECT_EQ(parsed.args->dot_file, "x.dot");
  EXPECT_TRUE(parsed.args->open);
  EXPECT_TRUE(parsed.args->verbose);
  EXPECT_EQ(debug_string(*parsed.args),
            "Args { address: \"127.0.0.1\", port: 0, dotdir: Some(\"rel/dir\"), dot_file: "
            "Some(\"x.dot\"), open: true, verbose: true }");
}

TEST(ParseArgs, ErrorsEndWithStatusTwo) {
  // Cases: out of range for 16 bits, not a number, a missing value, an unknown option, two
  // positionals, and a negative port.
  std::vector<std::vector<const char*>> cases = {
      {"-p", "65536"}, {"-p", "port"}, {"-p"}, {"--nothing"}, {"a.dot", "b.dot"}, {"-p", "-1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c);
    EXPECT_FALSE(parsed.args) << c[0];
    EXPECT_EQ(parsed.exit_status, 2) << c[0];
  }
}

TEST(ParseArgs, HelpAndVersionEndWithStatusZero) {
  for (const char* flag : {"-h", "--help", "-V", "--version"}) {
    auto parsed = parse({flag});
    EXPECT_FALSE(parsed.args) << flag;
    EXPECT_EQ(parsed.exit_status, 0) << flag;
  }
}

TEST(ErrorReport, Layout) {
  EXPECT_EQ(ErrorReport("Plain").report(), "Error: Plain");
  // The latest context becomes the headline and the first message its cause; with two causes they
  // are numbered from 0, outermost first.
  EXPECT_EQ(ErrorReport("Address already in use").context("Couldn't bind adresss").report(),
            "Error: Couldn't bind adresss\n\nCaused by:\n    Address already in use");
  EXPECT_EQ(ErrorReport("root").context("middle").context("top").report(),
            "Error: top\n\nCaused by:\n    0: middle\n    1: root");
}

}  // namespace
}  // namespace tav
