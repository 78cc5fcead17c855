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

  /// Tries once more to take a lock that another process held: true when
  /// this process holds it now (its holder has ended).
  bool retake();

  /// The directory of the lock files: $XDG_RUNTIME_DIR, else a per-user
  /// directory below the temporary directory.
  static Result<std::filesystem::path> lock_dir();

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

/// When another process holds the instance lock, opens the dot file in it
/// (copied into the dot directory of `args`) once it answers on the address
/// and port: false when this process holds the lock and should serve, also
/// when the holder ended meanwhile and left the lock to this process. A
/// process without the lock never serves: with nothing to hand over it
/// fails as a bind on the holder's port would.
Result<bool> hand_off_to_running_instance(InstanceLock& instance, const Args& args,
                                          const std::string& http_address);

}  // namespace tav
