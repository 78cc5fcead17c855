/*
 * Each test gets a fresh temporary tree holding a "sub" directory, watches it, and records every
 * delivered event as a text line under a mutex. A test makes its file-system changes and then
 * calls until_marker, which renames a marker file into the root and waits for that report. The
 * handler runs one event at a time in order, so everything before the marker has already been
 * recorded. Expected lines are compared with creation and marker lines left out.
 */
#include "watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Records what the watcher delivers, as "rename <path>" lines and the like.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart, and remove_all
    // clears any tree left by an earlier run.
    root_ = fs::temp_directory_path() /
            ("watcher-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub");
    // The handler runs on the watcher's own thread, which is why record takes mutex_ before
    // touching lines_.
    auto watcher = DirWatcher::create([this](const WatchEvent& event) { record(event); });
    ASSERT_TRUE(watcher.ok());
    watcher_ = std::move(watcher.value());
    ASSERT_TRUE(watcher_->watch(root_).ok());
  }
  void TearDown() override {
    // Resetting the watcher first stops and joins its thread, so no event can be recorded while
    // the tree is being removed.
    watcher_.reset();
    fs::remove_all(root_);
    fs::remove_all(root_.string() + "-outside");
  }

  void record(const WatchEvent& event) {
    std::string line;
    if (const auto* report = std::get_if<ChangeReport>(&event)) {
      static const char* kinds[] = {"rename", "removal", "creation", "other"};
      // Indexed in enum order, so Rename gives "rename" and Other gives "other"; paths become
      // relative, e.g. root_/sub/a.dot prints as "sub/a.dot".
      line = kinds[static_cast<int>(report->kind)];
      for (const auto& p : report->paths) line += " " + p.lexically_relative(root_).string();
    } else if (const auto* error = std::get_if<WatchError>(&event)) {
      line = "error " + error->reason;
    } else {
      line = std::get<RootChange>(event).present ? "root back" : "root lost";
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  /// Waits for `marker` (a rename into the root) and returns what came before.
  std::vector<std::string> until_marker() {
    // Writing under a temporary name and renaming makes the last report "rename marker", while the
    // first side, "rename marker.tmp", is dropped by the filter below.
    std::ofstream(root_ / "marker.tmp") << "m";
    fs::rename(root_ / "marker.tmp", root_ / "marker");
    std::unique_lock lock(mutex_);
    bool seen = changed_.wait_for(lock, 5s, [&] {
      return !lines_.empty() && lines_.back() == "rename marker";
    });
    EXPECT_TRUE(seen);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // Creation lines cover both new files and new directories, so they are left out of every
      // expectation.
      if (l.rfind("creation", 0) == 0 || l.find("marker") != std::string::npos) continue;
      out.push_back(l);
    }
    // Clearing means the next call returns only what came after this marker.
    lines_.clear();
    return out;
  }

  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path root_;
  std::unique_ptr<DirWatcher> watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(WatcherTest, RenamesReportBothSidesInOrderAndDeletionsAreRemovals) {
  write(root_ / "a.tmp", "x");
  // Each rename within the tree gives its old path, then its new one, so sub/a.dot appears once as
  // a destination and once as a source.
  fs::rename(root_ / "a.tmp", root_ / "sub" / "a.dot");
  fs::rename(root_ / "sub" / "a.dot", root_ / "b.dot");
  fs::remove(root_ / "b.dot");
  EXPECT_EQ(until_marker(), (std::vector<std::string>{
                                "rename a.tmp", "rename sub/a.dot", "rename sub/a.dot",
                                "rename b.dot", "removal b.dot"}));
}

TEST_F(WatcherTest, WritesInPlaceAreNotReportedAsRenames) {
  write(root_ / "in-place.dot", "x");
  // Rewriting an existing file creates nothing and renames nothing, and the watch mask has no
  // modify events, so nothing is left.
  write(root_ / "in-place.dot", "y");
  EXPECT_EQ(until_marker(), std::vector<std::string>{});
}

TEST_F(WatcherTest, DirectoriesCreatedOrMovedInLaterAreWatched) {
  fs::create_directories(root_ / "new" / "deeper");
  // The result is discarded: the call only waits until new/deeper has its watch before files go
  // into it.
  until_marker();  // the watcher has seen the new directory
  write(root_ / "new" / "deeper" / "x.tmp", "x");
  fs::rename(root_ / "new" / "deeper" / "x.tmp", root_ / "new" / "deeper" / "x.dot");
  EXPECT_EQ(until_marker(),
            (std::vector<std::string>{"rename new/deeper/x.tmp", "rename new/deeper/x.dot"}));

  fs::path outside = root_.string() + "-outside";
  fs::create_directories(outside / "inner");
  fs::rename(outside, root_ / "moved");
  until_marker();
  write(root_ / "moved" / "inner" / "y.tmp", "y");
  fs::rename(root_ / "moved" / "inner" / "y.tmp", root_ / "moved" / "inner" / "y.dot");
  EXPECT_EQ(until_marker(),
            (std::vector<std::string>{"rename moved/inner/y.tmp", "rename moved/inner/y.dot"}));
}

TEST_F(WatcherTest, ADirectoryRenamedWithinTheTreeReportsUnderItsNewName) {
  fs::create_directories(root_ / "before" / "deep");
  until_marker();
  // No pause: changes right after the rename must carry the new name.
  fs::rename(root_ / "before", root_ / "after");
  // The directory keeps its watch across the rename and add_tree gives it the new name, so this
  // removal reads after/deep/z.dot.
  write(root_ / "after" / "deep" / "z.dot", "z");
  fs::remove(root_ / "after" / "deep" / "z.dot");
  EXPECT_EQ(until_marker(), (std::vector<std::string>{"rename before", "rename after",
                                                      "removal after/deep/z.dot"}));
}

TEST_F(WatcherTest, ADirectoryMovedOutIsNoLongerWatched) {
  fs::path outside = root_.string() + "-outside";
  // The old side is not followed by a new side, so sub and everything below it lose their watches.
  fs::rename(root_ / "sub", outside);
  until_marker();
  write(outside / "gone.dot", "x");
  fs::remove(outside / "gone.dot");
  EXPECT_EQ(until_marker(), std::vector<std::string>{});
}

TEST_F(WatcherTest, ALinkToAWatchedDirectoryLeavesItsFilesUnderTheirOwnNames) {
  fs::path outside = root_.string() + "-outside";
  fs::create_directories(outside);
  // The link points back at the root; once it is moved in, it leads only to an already watched
  // directory, which keeps its own name.
  fs::create_directory_symlink("..", outside / "up");
  fs::rename(outside, root_ / "links");
  until_marker();
  write(root_ / "top.tmp", "x");
  fs::rename(root_ / "top.tmp", root_ / "top.dot");
  EXPECT_EQ(until_marker(), (std::vector<std::string>{"rename top.tmp", "rename top.dot"}));
}

TEST(Watcher, AMissingDirectoryCannotBeWatched) {
  auto watcher = DirWatcher::create([](const WatchEvent&) {});
  ASSERT_TRUE(watcher.ok());
  auto watching = watcher.value()->watch("/nonexistent/tav-dots-watch");
  ASSERT_FALSE(watching.ok());
  EXPECT_NE(watching.error().message.find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tav
