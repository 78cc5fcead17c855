#pragma once
// The per-user named lock that keeps one server per address and port, and
// the hand-off of a dot file to the server that holds it.

#include <filesystem>
#include <string>

#include "args.hpp"
#include "error.hpp"

namespace tav {

/// An exclusive flock on a per-user lock file named after a key, held until
/// the process ends (the kernel releases it however the process ends).
class InstanceLock {
 public:
  /// Takes the lock if nobody holds it; `is_single` tells which happened.
  static Result<InstanceLock> take(const std::string& key);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  /// True when this process is the first holder.
  bool is_single() const { return fd_ >= 0; }

  /// The directory of the lock files: $XDG_RUNTIME_DIR, else a per-user
  /// directory below the temporary directory.
  static Result<std::filesystem::path> lock_dir();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// When another process holds the instance lock, opens the dot file in it
/// (copied into the dot directory of `args`): false when this process holds
/// the lock and should serve.
Result<bool> hand_off_to_running_instance(const InstanceLock& instance, const Args& args,
                                          const std::string& http_address);

}  // namespace tav
