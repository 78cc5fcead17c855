#include "watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <unordered_map>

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
  std::unordered_map<int, std::string> dirs;  // watch descriptor → directory
  std::vector<WatchError> pending;            // failures found before the thread ran
  std::optional<std::pair<std::uint32_t, std::string>> moved_away;  // cookie, old path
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
  int add_watch(const std::string& dir, bool through_link, bool& known) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return errno;
    known = through_link && dirs.count(wd) > 0;
    if (!known) dirs[wd] = dir;
    return 0;
  }

  /// Watches every directory below `dir`. Links are followed only to
  /// directories not yet watched, so link cycles end and files keep the
  /// names of their real place when it is in the tree.
  void add_subtree(const std::string& dir, std::vector<WatchError>& errors) {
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
      if (int err = add_watch(path, link, known)) {
        errors.push_back({os_reason(err), {path}});
        continue;
      }
      if (!known) add_subtree(path, errors);
    }
    ::closedir(d);
  }

  void add_tree(const std::string& dir, std::vector<WatchError>& errors) {
    bool known = false;
    if (int err = add_watch(dir, false, known)) {
      if (err != ENOENT && err != ENOTDIR) errors.push_back({os_reason(err), {dir}});
      return;
    }
    add_subtree(dir, errors);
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

  void handle(const struct inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
      deliver(WatchError{"event queue overflowed, changes were lost", {}});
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
      add_tree(path, errors);
      for (const auto& e : errors) deliver(e);
    }

    if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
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
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        deliver(WatchError{os_reason(errno), {}});
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(WatchError{os_reason(errno), {}});
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        handle(ev);
        p += sizeof(struct inotify_event) + ev->len;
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
  impl_->add_subtree(dir, impl_->pending);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->loop(); });
  return success();
}

}  // namespace tav
