#include "watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tav {

namespace {

// IN_MOVE_SELF only marks the end of a rename pair (see moved_away).
constexpr std::uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

std::string debug_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + paths[i].string() + "\"";
  }
  return out + "]";
}

std::string WatchError::debug() const {
  return "WatchError { reason: \"" + reason + "\", paths: " + debug_paths(paths) + " }";
}

struct DirWatcher::Impl {
  Handler handler;
  int fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::string root;
  int root_wd = -1;                           // -1 while the root is gone
  std::unordered_map<int, std::string> dirs;  // watch descriptor → directory
  std::vector<WatchError> pending;            // failures found before the thread ran
  std::optional<std::pair<std::uint32_t, std::string>> moved_away;  // cookie, old path
  // Files that a scan of a new directory reported, with their inodes, while
  // events queued before the scan ended may still report them again; and
  // how many bytes of events that is.
  std::unordered_map<std::string, ino_t> scanned;
  std::size_t scan_horizon = 0;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      char c = 0;
      (void)!::write(stop_pipe[1], &c, 1);
      thread.join();
    }
    for (int f : {fd, stop_pipe[0], stop_pipe[1]}) {
      if (f >= 0) ::close(f);
    }
  }

  /// Watches `dir` under that name; the error number on failure. A
  /// directory watched already (moved within the tree) takes the new name,
  /// unless it is reached through a link, which leaves it and everything
  /// below it under the names it has; `known` tells that it was skipped.
  /// A directory that was not watched before goes to `fresh`.
  int add_watch(const std::string& dir, bool through_link, bool& known,
                std::vector<std::string>* fresh = nullptr) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return errno;
    bool watched = dirs.count(wd) > 0;
    known = through_link && watched;
    if (!known) dirs[wd] = dir;
    if (!watched && fresh) fresh->push_back(dir);
    return 0;
  }

  /// Watches every directory below `dir`. Links are followed only to
  /// directories not yet watched, so link cycles end and files keep the
  /// names of their real place when it is in the tree.
  void add_subtree(const std::string& dir, std::vector<WatchError>& errors,
                   std::vector<std::string>* fresh = nullptr) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      bool link = S_ISLNK(st.st_mode);
      if (link && ::stat(path.c_str(), &st) != 0) continue;
      if (!S_ISDIR(st.st_mode)) continue;
      bool known = false;
      if (int err = add_watch(path, link, known, fresh)) {
        errors.push_back({os_reason(err), {path}});
        continue;
      }
      if (!known) add_subtree(path, errors, fresh);
    }
    ::closedir(d);
  }

  void add_tree(const std::string& dir, std::vector<WatchError>& errors,
                std::vector<std::string>* fresh = nullptr) {
    bool known = false;
    if (int err = add_watch(dir, false, known, fresh)) {
      if (err != ENOENT && err != ENOTDIR) errors.push_back({os_reason(err), {dir}});
      return;
    }
    add_subtree(dir, errors, fresh);
  }

  /// Reports the files of directories that have just been given a watch as
  /// renamed in: they may have arrived before the watch did. `queued` is
  /// how many bytes of events were read but not yet handled.
  void scan(const std::vector<std::string>& fresh, std::size_t queued) {
    if (fresh.empty()) return;
    for (const auto& dir : fresh) {
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_DIR) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        auto [it, added] = scanned.try_emplace(path, st.st_ino);
        if (!added && it->second == st.st_ino) continue;
        it->second = st.st_ino;
        deliver(ChangeReport{ChangeKind::Rename, {path}});
      }
      ::closedir(d);
    }
    // Every event that could report a file found here again is queued by
    // now; until those are handled the scan's findings are remembered.
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) unread = 0;
    scan_horizon = queued + static_cast<std::size_t>(unread);
  }

  /// True when a rename into `path` is of the file that a scan reported.
  bool reported_by_scan(const std::string& path) {
    auto it = scanned.find(path);
    if (it == scanned.end()) return false;
    struct stat st;
    bool same = ::stat(path.c_str(), &st) != 0 || st.st_ino == it->second;
    scanned.erase(it);
    return same;
  }

  /// The root was deleted or moved away: drop every watch and wait for it.
  void lose_root() {
    for (const auto& [wd, dir] : dirs) ::inotify_rm_watch(fd, wd);
    dirs.clear();
    scanned.clear();
    scan_horizon = 0;
    moved_away.reset();
    root_wd = -1;
    deliver(RootChange{root, false});
  }

  /// Watches the root again if it is back, and reports what it holds.
  void restore_root() {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::vector<WatchError> errors;
    std::vector<std::string> fresh;
    add_tree(root, errors, &fresh);
    if (fresh.empty() || fresh.front() != root) return;
    for (const auto& [wd, dir] : dirs) {
      if (dir == root) root_wd = wd;
    }
    deliver(RootChange{root, true});
    for (const auto& e : errors) deliver(e);
    scan(fresh, 0);
  }

  /// Stops watching `dir` and everything below it (moved away).
  void remove_tree(const std::string& dir) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (it->second == dir || below(it->second, dir)) {
        ::inotify_rm_watch(fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  void deliver(const WatchEvent& event) { handler(event); }

  /// Handles one event; `queued` bytes of events read with it follow it.
  void handle(const struct inotify_event* ev, std::size_t queued) {
    if (ev->mask & IN_Q_OVERFLOW) {
      deliver(WatchError{"event queue overflowed, changes were lost", {}});
      return;
    }
    if (ev->wd == root_wd && root_wd >= 0 && (ev->mask & (IN_IGNORED | IN_MOVE_SELF))) {
      lose_root();
      return;
    }
    // The two sides of a rename arrive one after the other; a directory
    // whose old side is not followed by its new side left the tree.
    if (moved_away) {
      if (!((ev->mask & IN_MOVED_TO) && ev->cookie == moved_away->first)) {
        remove_tree(moved_away->second);
      }
      moved_away.reset();
    }
    auto it = dirs.find(ev->wd);
    if (it == dirs.end()) return;
    if (ev->mask & IN_IGNORED) {
      dirs.erase(it);
      return;
    }
    std::string path = it->second;
    if (ev->len > 0) path += "/" + std::string(ev->name);
    bool is_dir = ev->mask & IN_ISDIR;

    if (is_dir && (ev->mask & IN_MOVED_FROM)) moved_away = {ev->cookie, path};
    // Watching a directory again gives its existing watch, so this also
    // renames the watches of a directory moved within the tree.
    if (is_dir && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
      std::vector<WatchError> errors;
      std::vector<std::string> fresh;
      add_tree(path, errors, &fresh);
      for (const auto& e : errors) deliver(e);
      scan(fresh, queued);
    }

    if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
      if (!is_dir && (ev->mask & IN_MOVED_TO) && reported_by_scan(path)) return;
      deliver(ChangeReport{ChangeKind::Rename, {path}});
    } else if (ev->mask & IN_DELETE) {
      deliver(ChangeReport{ChangeKind::Removal, {path}});
    } else if (ev->mask & IN_CREATE) {
      deliver(ChangeReport{ChangeKind::Creation, {path}});
    }
  }

  void loop() {
    for (const auto& e : pending) deliver(e);
    pending.clear();
    alignas(struct inotify_event) char buf[64 * 1024];
    while (true) {
      struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      // Without its root the watcher looks for it again every so often.
      int timeout_ms = root_wd < 0 ? 100 : -1;
      int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver(WatchError{os_reason(errno), {}});
        return;
      }
      if (fds[1].revents) return;
      if (root_wd < 0) restore_root();
      if (ready == 0) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(WatchError{os_reason(errno), {}});
        return;
      }
      char* end = buf + n;
      for (char* p = buf; p < end;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + ev->len;
        std::size_t size = sizeof(struct inotify_event) + ev->len;
        scan_horizon = scan_horizon > size ? scan_horizon - size : 0;
        handle(ev, static_cast<std::size_t>(end - p));
        // Every event queued before the last scan has been seen.
        if (scan_horizon == 0) scanned.clear();
      }
    }
  }
};

DirWatcher::DirWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirWatcher::~DirWatcher() = default;

Result<std::unique_ptr<DirWatcher>> DirWatcher::create(Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->fd = ::inotify_init1(IN_CLOEXEC);
  if (impl->fd < 0) return ErrorReport(os_reason(errno));
  if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return ErrorReport(os_reason(errno));
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(impl)));
}

Status DirWatcher::watch(const std::filesystem::path& root) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return ErrorReport(os_reason(ec));
  std::string dir = abs.string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  bool known = false;
  if (int err = impl_->add_watch(dir, false, known)) {
    return ErrorReport(os_reason(err) + " (about " + debug_paths({abs}) + ")");
  }
  impl_->root = dir;
  impl_->root_wd = impl_->dirs.begin()->first;
  impl_->add_subtree(dir, impl_->pending);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->loop(); });
  return success();
}

}  // namespace tav
