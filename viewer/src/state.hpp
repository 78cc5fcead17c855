#pragma once
// The one shared state of the viewer.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "args.hpp"
#include "dots.hpp"
#include "error.hpp"
#include "instance_lock.hpp"
#include "session.hpp"
#include "watcher.hpp"

namespace tav {

/// A list of session handles with its own lock.
struct ClientList {
  std::mutex mutex;
  std::vector<SessionHandle> handles;
};

/// The state every thread shares: the dot directory, the open sessions, the
/// watcher and the fixed settings of this run.
struct TavDots : std::enable_shared_from_this<TavDots> {
  std::filesystem::path tavdot_path;
  ClientList viewer_clients;
  ClientList snapshot_clients;
  std::mutex dot_watcher_mutex;
  std::unique_ptr<DirWatcher> dot_watcher;
  Args args;
  std::string id;
  std::string http_address;
  bool exit_on_socket_close = false;
  InstanceLock instance;

  explicit TavDots(InstanceLock lock) : instance(std::move(lock)) {}

  /// Resolves and creates the dot directory and takes the instance lock.
  static Result<std::shared_ptr<TavDots>> create(Args args);

  /// Registers a session; a viewer then receives the listing.
  void add_client(const SessionHandle& client, ClientType client_type);
  /// Unregisters a session; may end the process when the last viewer left.
  void remove_client(const SessionHandle& addr);

  /// Debug form, fields in order, without the lock.
  std::string debug();
};

/// Queues one text on every session of one list.
void send_to_clients(TavDots& dots, const std::string& text, ClientType client_type);

/// Sends every dot file of the directory to one viewer, oldest first.
void list_dots(TavDots& dots, const SessionHandle& client);

}  // namespace tav
