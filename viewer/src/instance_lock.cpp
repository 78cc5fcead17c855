#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "browser.hpp"
#include "log.hpp"

namespace tav {

Result<std::filesystem::path> InstanceLock::lock_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime);
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  auto dir = tmp / ("tav-dots-viewer-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return ErrorReport(os_reason(errno)).context("Could not create the lock directory " +
                                                 dir.string());
  }
  // Another user could have made it first; then it is not ours to trust.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return ErrorReport("The lock directory " + dir.string() + " is not owned by this user");
  }
  return dir;
}

Result<InstanceLock> InstanceLock::take(const std::string& key) {
  auto dir = lock_dir();
  if (!dir) return dir.error();
  std::string name = key;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto path = dir.value() / (name + ".lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ErrorReport(os_reason(errno)).context("Could not create the instance lock " +
                                                 path.string());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock(-1);
    return ErrorReport(os_reason(err)).context("Could not take the instance lock " +
                                               path.string());
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> hand_off_to_running_instance(const InstanceLock& instance, const Args& args,
                                          const std::string& http_address) {
  if (instance.is_single()) return false;
  log().info("Server already running, trying to open dot file");
  return open_dot_file(args, http_address);
}

}  // namespace tav
