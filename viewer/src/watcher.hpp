#pragma once
// A recursive directory watcher on inotify, delivering on its own thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"

namespace tav {

enum class ChangeKind { Rename, Removal, Creation, Other };

/// One change: a kind and the absolute paths it concerns.
struct ChangeReport {
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;
};

/// A failure of the watching itself, such as a lost event queue.
struct WatchError {
  std::string reason;
  std::vector<std::filesystem::path> paths;
  std::string debug() const;
};

/// The watched directory itself went away (deleted or moved), or is back
/// and watched again.
struct RootChange {
  std::filesystem::path root;
  bool present = false;
};

using WatchEvent = std::variant<ChangeReport, WatchError, RootChange>;

/// Debug form of a path list: ["a", "b"].
std::string debug_paths(const std::vector<std::filesystem::path>& paths);

/// Watches a directory tree, directories created or moved in later too.
/// The handler runs on the watcher's thread, one event at a time, in order.
/// Renames are reported side by side (the old path, then the new one),
/// deletions as removals; directory creations are followed but not reported
/// beyond their creation.
///
/// A directory learns of its watch only after it exists, so files can be
/// renamed into it unseen: once a new directory (created, moved in, or the
/// root made again) is watched, every file already in it is reported as
/// renamed in, exactly once, also when its own rename is still queued.
/// When the root goes away that is reported, and it is watched again as
/// soon as it is back.
class DirWatcher {
 public:
  using Handler = std::function<void(const WatchEvent&)>;

  static Result<std::unique_ptr<DirWatcher>> create(Handler handler);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  /// Watches `root` and everything below it, and starts delivering.
  Status watch(const std::filesystem::path& root);

 private:
  struct Impl;
  explicit DirWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
