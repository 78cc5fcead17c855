/*
 * Tests the dot-file helpers: table cases for the name test, relative names and UTF-8 repair, and
 * fixture tests on a real temporary directory for read limits, birth times and the recursive
 * listing. The listing cases include symbolic-link cycles and links to directories outside the
 * root. The fixture gives each test its own directory, named after the process and the test, and
 * clears it both before and after.
 */
#include "dots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tav {
namespace {

namespace fs = std::filesystem;

TEST(IsDotFile, ExtensionMustBeExactlyDot) {
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {
      {"x.dot", true},          {"/a/b/x.dot", true},      {"x.tar.dot", true},
      {"..dot", true},          {"dir/x.dot/", true},      {"x.DOT", false},
      {".dot", false},          {"a/.dot", false},         {"x.dot.txt", false},
      {"x.dot.", false},        {"x", false},              {"..", false},
      {"a/..", false},          {"", false},               {"x.dot.tmp", false},
      {"xdot", false},          {"x.do", false},
  };
  // Only the final extension of the last component counts, case-sensitively; "dir/x.dot/" passes
  // as trailing slashes are ignored, ".dot" fails as its only dot opens the name, and ".." never
  // passes.
  for (const auto& c : cases) EXPECT_EQ(is_dot_file(c.path), c.expected) << c.path;
}

TEST(DotName, StripsTheWatchedDirectoryComponentwise) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/home/u/.cache/tavaro-dots", "/home/u/.cache/tavaro-dots/app/x.dot", "app/x.dot"},
      {"/home/u/.cache/tavaro-dots", "/home/u/.cache/tavaro-dots/x.dot", "x.dot"},
      {"/home/u/.cache/tavaro-dots/", "/home/u/.cache/tavaro-dots//a/./b.dot", "a/b.dot"},
      {"/d", "/d/deep/er/x.dot", "deep/er/x.dot"},
      // Text prefixes that are not component prefixes do not count.
      {"/d", "/dots/x.dot", "/dots/x.dot"},
      {"dots", "dots/app/x.dot", "app/x.dot"},
  };
  // Comparison goes by components, so doubled slashes, an inner "./" or a trailing slash do not
  // matter, while "/d" does not contain "/dots".
  for (const auto& c : cases) EXPECT_EQ(dot_name(c.root, c.path), c.expected) << c.path;
}

TEST(DotName, RelativeRootMatchesTheAbsolutePathsOfTheWatcher) {
  // The absolute path is built from the working directory; each relative spelling of the root,
  // even one with "..", is made absolute and normalised before matching.
  auto abs = fs::current_path() / "some-dots" / "app" / "x.dot";
  EXPECT_EQ(dot_name("some-dots", abs), "app/x.dot");
  EXPECT_EQ(dot_name("./some-dots/", abs), "app/x.dot");
  EXPECT_EQ(dot_name("other/../some-dots", abs), "app/x.dot");
}

TEST(DotName, InvalidUtf8IsReplaced) {
  EXPECT_EQ(dot_name("/d", "/d/caf\xC3\xA9.dot"), "caf\xC3\xA9.dot");
  // A lone FF byte becomes one U+FFFD while valid multi-byte text passes unchanged.
  EXPECT_EQ(dot_name("/d", "/d/a\xFF" "b.dot"), "a\xEF\xBF\xBD" "b.dot");
}

TEST(Utf8, ValidationAndLossyReplacement) {
  struct Case {
    std::string input;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},                        // euro sign
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},                // emoji
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"a\xE2\x82" "b", false, "a\xEF\xBF\xBD" "b"},                  // truncated, one mark
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // above U+10FFFF
      {"end\xE2", false, "end\xEF\xBF\xBD"},
  };
  // The surrogate and above-U+10FFFF inputs yield one mark per byte because their second byte is
  // already out of range; a truncated sequence yields one mark for its whole prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(lossy_utf8(c.input), c.lossy) << c.input;
  }
}

class DotDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep directories of parallel runs and of different tests apart;
    // remove_all first clears any left from an earlier run.
    root_ = fs::temp_directory_path() /
            ("dots-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST_F(DotDir, ReadTextFileRejectsMissingAndNonUtf8Files) {
  write("ok.dot", "digraph { a -> b }\n");
  write("empty.dot", "");
  write("bad.dot", "digraph { \xFF }");
  EXPECT_EQ(read_text_file(root_ / "ok.dot").value(), "digraph { a -> b }\n");
  EXPECT_EQ(read_text_file(root_ / "empty.dot").value(), "");
  auto bad = read_text_file(root_ / "bad.dot");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
  auto missing = read_text_file(root_ / "missing.dot");
  ASSERT_FALSE(missing.ok());
  // The expected text is the strerror message for a missing file as os_reason returns it.
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST_F(DotDir, ReadTextFileRefusesWhatIsNotARegularFileOrIsTooLarge) {
  write("small.dot", "digraph { a }");
  // Links to /dev/zero, a character device, and to a regular file show that the type check follows
  // links.
  fs::create_symlink("/dev/zero", root_ / "zero.dot");
  fs::create_symlink(root_ / "small.dot", root_ / "link.dot");
  ASSERT_EQ(::mkfifo((root_ / "fifo.dot").c_str(), 0600), 0);
  fs::create_directory(root_ / "dir.dot");
  // A sparse file far beyond the limit costs no disk.
  write("huge.dot", "");
  // 60 << 30 is 64424509440 bytes, far above the default limit of 64 << 20, which is 67108864;
  // fstat reports the size, so the file is refused without being read.
  fs::resize_file(root_ / "huge.dot", std::uint64_t{60} << 30);
  write("limit.dot", std::string(1024, 'x'));
  // 1024 bytes sits exactly on the limit used below and is accepted; 1025 is one over.
  write("over.dot", std::string(1025, 'x'));

  struct Case {
    const char* name;
    std::uint64_t limit;
    const char* error;  // empty: read
  } cases[] = {
      {"small.dot", 1024, ""},
      {"link.dot", 1024, ""},
      {"limit.dot", 1024, ""},
      {"zero.dot", 1024, "not a regular file"},
      {"fifo.dot", 1024, "not a regular file"},
      {"dir.dot", 1024, "not a regular file"},
      {"over.dot", 1024, "the file has 1025 bytes, more than the limit of 1024"},
      {"huge.dot", kDefaultMaxDotSize,
       "the file has 64424509440 bytes, more than the limit of 67108864"},
  };
  for (const auto& c : cases) {
    auto text = read_text_file(root_ / c.name, c.limit);
    // An empty error string marks a case that must read successfully.
    if (*c.error == 0) {
      EXPECT_TRUE(text.ok()) << c.name;
    } else {
      ASSERT_FALSE(text.ok()) << c.name;
      EXPECT_EQ(text.error().message, c.error) << c.name;
    }
  }
}

TEST_F(DotDir, CreationTimeIsBirthTimeInMillisecondsOrZero) {
  write("x.dot", "x");
  auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto t = creation_time_ms(root_ / "x.dot");
  // Some file systems record no birth time; then the time is 0.
  if (t != 0) {
    // The birth time may be at most a second ahead of now and at most a minute behind it.
    EXPECT_LE(t, now_ms + 1000);
    EXPECT_GE(t + 60'000, now_ms);
  }
  EXPECT_EQ(creation_time_ms(root_ / "missing.dot"), 0u);
}

TEST_F(DotDir, CollectWalksSubdirectoriesAndKeepsOnlyDotFiles) {
  write("a.dot", "a");
  write("sub/b.dot", "b");
  write("sub/deeper/c.tar.dot", "c");
  write("x.DOT", "no");
  write(".dot", "no");
  write("x.dot.txt", "no");
  write("empty.dot", "");
  std::vector<DotEntry> entries;
  collect_dot_files(root_, entries);
  std::vector<std::string> names;
  // readdir order is unspecified, so names are sorted before comparing; an empty file still
  // counts, while x.DOT, .dot and x.dot.txt do not.
  for (const auto& e : entries) names.push_back(dot_name(root_, e.path));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dot", "empty.dot", "sub/b.dot",
                                             "sub/deeper/c.tar.dot"}));
}

TEST_F(DotDir, CollectEndsOnSymbolicLinkCycles) {
  write("a/x.dot", "x");
  // loop points at its own parent and up at the root, so only the visited set ends the walk, and
  // x.dot appears once under its direct path.
  fs::create_directory_symlink(root_ / "a", root_ / "a" / "loop");
  fs::create_directory_symlink(root_, root_ / "a" / "up");
  std::vector<DotEntry> entries;
  collect_dot_files(root_, entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, root_ / "a" / "x.dot");
}

TEST_F(DotDir, CollectFollowsLinksToDirectoriesOutside) {
  auto outside = root_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(fs::path(outside) / "o.dot") << "o";
  fs::create_directory_symlink(outside, root_ / "linked");
  std::vector<DotEntry> entries;
  collect_dot_files(root_, entries);
  // The outside directory is removed before the asserts, so an early return from a failing assert
  // leaves nothing behind.
  fs::remove_all(outside);
  ASSERT_EQ(entries.size(), 1u);
  // The name runs through the link, because paths are built during the walk and never resolved.
  EXPECT_EQ(dot_name(root_, entries[0].path), "linked/o.dot");
}

TEST_F(DotDir, CollectOfAMissingDirectoryGivesNothing) {
  std::vector<DotEntry> entries;
  // opendir fails on a missing directory, so the list stays empty.
  collect_dot_files(root_ / "missing", entries);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace tav
