#pragma once
// The bound on HTTP connections that have not become WebSocket sessions.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace tav {

/// The HTTP connections that wait for a request or are being answered, in
/// the order in which they last began to wait. When a new one would pass
/// the bound, the one that has waited longest is closed to make room, so
/// that idle and trickling connections cannot take every descriptor. Shared
/// by all workers.
class PendingConnections {
 public:
  /// How a connection is closed when it must make room; called without the
  /// lock held, on the thread that accepted the newcomer.
  using Close = std::function<void()>;

  /// A connection's place in the list; kept by the connection.
  class Ticket {
    friend class PendingConnections;
    struct Node {
      Ticket* ticket;
      Close close;
    };
    std::list<Node>::iterator place_;
    bool listed_ = false;
  };

  explicit PendingConnections(std::size_t limit) : limit_(limit) {}

  /// Lists a new connection as the newest; may close the oldest.
  void add(Ticket& ticket, Close close);
  /// The connection begins to wait for its next request: it becomes the
  /// newest. Nothing happens to a connection that was closed for room.
  void touch(Ticket& ticket);
  /// The connection ended or became a WebSocket session.
  void remove(Ticket& ticket);

  std::size_t limit() const { return limit_; }
  std::size_t size();

 private:
  std::mutex mutex_;
  std::list<Ticket::Node> nodes_;
  std::size_t limit_;
};

}  // namespace tav
