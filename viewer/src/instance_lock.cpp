/*
 * Takes a per-user exclusive flock on a file named after a key, and when another process already
 * holds it, waits for that holder to accept connections on its address and port before handing it
 * the dot file. take returns an InstanceLock with descriptor -1 when the lock is busy, so
 * is_single tells the two outcomes apart. retake lets a waiting process pick up the lock if the
 * holder exits during the wait. The lock lasts as long as the descriptor: moves pass it on and the
 * destructor closes it.
 */
#include "instance_lock.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "browser.hpp"
#include "log.hpp"

namespace tav {

Result<std::filesystem::path> InstanceLock::lock_dir() {
  // A set, non-empty XDG_RUNTIME_DIR is used as it stands, without the ownership check below; an
  // empty value falls through to the temporary directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime);
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  // If the temporary directory cannot be found, /tmp is used.
  if (ec) tmp = "/tmp";
  auto dir = tmp / ("tav-dots-viewer-" + std::to_string(::getuid()));
  // EEXIST is accepted because the ownership check below decides whether an existing directory may
  // be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrorReport(os_reason(errno)).context("Could not create the lock directory " +
                                                 dir.string());
  }
  // Another user could have made it first; then it is not ours to trust.
  struct stat st;
  // lstat does not follow links, so a symlink placed at this path fails S_ISDIR instead of leading
  // elsewhere.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return ErrorReport("The lock directory " + dir.string() + " is not owned by this user");
  }
  return dir;
}

Result<InstanceLock> InstanceLock::take(const std::string& key) {
  auto dir = lock_dir();
  if (!dir) return dir.error();
  std::string name = key;
  // Slashes become underscores so the key names one file inside the directory, e.g. "a/b" gives
  // "a_b.lock".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto path = dir.value() / (name + ".lock");
  // O_CLOEXEC keeps programs this process executes from inheriting the descriptor, and with it the
  // lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ErrorReport(os_reason(errno)).context("Could not create the instance lock " +
                                                 path.string());
  }
  // LOCK_NB makes a held lock fail at once instead of blocking.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    // A busy lock is not an error: the -1 instance keeps the path so retake can try again, and
    // is_single reports false.
    if (err == EWOULDBLOCK) return InstanceLock(-1, path);
    return ErrorReport(os_reason(err)).context("Could not take the instance lock " +
                                               path.string());
  }
  return InstanceLock(fd, path);
}

bool InstanceLock::retake() {
  if (fd_ >= 0) return true;
  // Any failure, including a holder that still holds it, gives false without a report.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // Only one object may close the descriptor, so the source is left without one.
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held here is released before this object takes the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

/// How long a hand-off waits for the holder of the lock to answer.
constexpr auto kHolderWait = std::chrono::seconds(10);

/// True when something accepts a connection on `address` and `port` within
/// a moment; the wildcard addresses are reached through loopback.
bool answers(const std::string& address, std::uint16_t port) {
  std::string host = address == "0.0.0.0" ? "127.0.0.1" : address == "::" ? "::1" : address;
  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (auto* ai = found; ai && !ok; ai = ai->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS at once instead of waiting out the system's
    // connect time-out.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      struct pollfd p = {fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // Waits up to 200 ms for writability; SO_ERROR then tells a completed connection from a
      // refused one, which also becomes writable.
      ok = ::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
           err == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

Result<bool> hand_off_to_running_instance(InstanceLock& instance, const Args& args,
                                          const std::string& http_address) {
  // This process holds the lock and should serve.
  if (instance.is_single()) return false;
  log().info("Server already running, trying to open dot file");
  // With neither a dot file nor --open there is nothing to hand over.
  if (!args.dot_file && !args.open) {
    return ErrorReport("Another tav-dots-viewer holds the instance lock for " + args.address +
                       ":" + std::to_string(args.port))
        .context("Couldn't bind adresss");
  }
  // Started together with its holder, the running instance may not listen
  // yet: the page opens once it does. A holder that ended meanwhile leaves
  // the lock, and the file, to this process.
  auto deadline = std::chrono::steady_clock::now() + kHolderWait;
  // Port 0 skips the wait. Each round tries retake before checking the deadline, so a holder that
  // ended is noticed even on the last round.
  while (args.port != 0 && !answers(args.address, args.port)) {
    if (instance.retake()) {
      log().info("The running instance has ended; serving instead");
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return ErrorReport("Nothing answers on " + args.address + ":" + std::to_string(args.port))
          .context("The running instance does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return open_dot_file(args, http_address);
}

}  // namespace tav
