#pragma once
// WebSocket sessions of pages (/ws/) and producers (/snapshot/).

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tav {

struct TavDots;

enum class ClientType { Viewer, Snapshot };

/// "Viewer" or "Snapshot".
std::string_view debug_string(ClientType type);

/// An immutable message text, shared by every session it is queued on.
using TextMessage = std::shared_ptr<const std::string>;

class ClientSession;

/// A cheap copyable reference to a running session. Queueing never waits;
/// copies compare equal; messages for an ended session are dropped.
class SessionHandle {
 public:
  SessionHandle(std::weak_ptr<ClientSession> session, std::uint64_t id)
      : session_(std::move(session)), id_(id) {}

  /// Queues `text` to be written to the peer as one text frame.
  void send(TextMessage text) const;
  /// Runs `work` on the session's thread once its queue has nearly been
  /// written (at once if it already has); dropped once the session ended.
  void when_drained(std::function<void()> work) const;

  bool operator==(const SessionHandle& other) const { return id_ == other.id_; }
  std::string debug() const;

 private:
  std::weak_ptr<ClientSession> session_;
  std::uint64_t id_;
};

/// One WebSocket connection: registers on start, writes queued texts, hands
/// received texts to the message handling, and unregisters when it ends.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<TavDots> app,
                ClientType client_type);

  /// Completes the opening handshake of `req`, then runs.
  void run(boost::beast::http::request<boost::beast::http::string_body> req);

  SessionHandle handle() { return SessionHandle(weak_from_this(), id_); }

  /// Queues a text from any thread.
  void deliver(TextMessage text);
  /// Runs work on the session's thread when few messages wait to be written.
  void when_drained(std::function<void()> work);

 private:
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void on_deliver(TextMessage text);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void end();
  /// Runs the work waiting for the queue to drain, once it has.
  void run_drained_work();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<TextMessage> queue_;
  std::function<void()> on_drained_;
  std::shared_ptr<TavDots> app_;
  ClientType client_type_;
  std::uint64_t id_;
  std::size_t written_since_trim_ = 0;
  bool running_ = false;   // registered and not yet ended
  bool accepted_ = false;  // handshake answered; writes may start
};

/// Handles the text of one received frame: Hello is logged, Snapshot is
/// passed on to every producer.
void handle_incoming_text(TavDots& dots, std::string_view text);

}  // namespace tav
