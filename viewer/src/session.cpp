#include "session.hpp"

#include <atomic>
#include <utility>

#include "log.hpp"
#include "memory_trim.hpp"
#include "protocol.hpp"
#include "request_errors.hpp"
#include "state.hpp"

namespace tav {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
std::atomic<std::uint64_t> next_session_id{1};
// Few enough queued messages that the next ones can be made meanwhile.
constexpr std::size_t kDrained = 4;
// After this much written (a large listing), freed memory goes back to the
// system once the queue is empty.
constexpr std::size_t kTrimAfterBytes = 16 << 20;
}  // namespace

std::string_view debug_string(ClientType type) {
  return type == ClientType::Viewer ? "Viewer" : "Snapshot";
}

void SessionHandle::send(TextMessage text) const {
  if (auto session = session_.lock()) session->deliver(std::move(text));
}

void SessionHandle::when_drained(std::function<void()> work) const {
  if (auto session = session_.lock()) session->when_drained(std::move(work));
}

std::string SessionHandle::debug() const { return "Session(" + std::to_string(id_) + ")"; }

ClientSession::ClientSession(net::ip::tcp::socket&& socket, std::shared_ptr<TavDots> app,
                             ClientType client_type)
    : ws_(std::move(socket)),
      app_(std::move(app)),
      client_type_(client_type),
      id_(next_session_id.fetch_add(1)) {}

void ClientSession::run(beast::http::request<beast::http::string_body> req) {
  // 30 s for the handshake; a quiet peer is pinged, and closed only when it
  // has not answered within five minutes.
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Each message goes out as one frame, in one write.
  ws_.auto_fragment(false);
  // Registered before the handshake answer goes out, so that a peer which
  // sees the connection open is already counted (and listed to).
  running_ = true;
  app_->add_client(handle(), client_type_);
  ws_.async_accept(req, beast::bind_front_handler(&ClientSession::on_accept, shared_from_this()));
}

void ClientSession::on_accept(beast::error_code ec) {
  if (ec) {
    log().debug("WebSocket handshake failed: {}", ec.message());
    end();
    return;
  }
  accepted_ = true;
  if (!queue_.empty()) do_write();
  run_drained_work();
  do_read();
}

void ClientSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&ClientSession::on_read, shared_from_this()));
}

void ClientSession::on_read(beast::error_code ec, std::size_t) {
  // A close frame (answered by the stream), a reset or a broken connection
  // all end the session.
  if (ec) {
    log_connection_end(handle().debug(), ec);
    end();
    return;
  }
  if (ws_.got_text()) {
    auto data = buffer_.data();
    handle_incoming_text(*app_, std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  buffer_.consume(buffer_.size());
  do_read();
}

void ClientSession::deliver(TextMessage text) {
  net::post(ws_.get_executor(),
            [self = shared_from_this(), text = std::move(text)]() mutable {
              self->on_deliver(std::move(text));
            });
}

void ClientSession::when_drained(std::function<void()> work) {
  net::post(ws_.get_executor(), [self = shared_from_this(), work = std::move(work)]() mutable {
    if (!self->running_) return;
    self->on_drained_ = std::move(work);
    self->run_drained_work();
  });
}

void ClientSession::run_drained_work() {
  if (accepted_ && on_drained_ && queue_.size() <= kDrained) std::exchange(on_drained_, nullptr)();
}

void ClientSession::on_deliver(TextMessage text) {
  if (!running_) return;
  queue_.push_back(std::move(text));
  if (accepted_ && queue_.size() == 1) do_write();
}

void ClientSession::do_write() {
  ws_.text(true);
  // The handler keeps the text alive even if the queue is dropped meanwhile.
  TextMessage text = queue_.front();
  ws_.async_write(net::buffer(*text),
                  [self = shared_from_this(), text](beast::error_code ec, std::size_t bytes) {
                    self->on_write(ec, bytes);
                  });
}

void ClientSession::on_write(beast::error_code ec, std::size_t) {
  if (!running_) return;
  if (ec) {
    // The read side sees the broken connection and ends the session.
    queue_.clear();
    return;
  }
  written_since_trim_ += queue_.front()->size();
  queue_.pop_front();
  if (!queue_.empty()) do_write();
  run_drained_work();
  if (queue_.empty() && !on_drained_ && written_since_trim_ >= kTrimAfterBytes) {
    written_since_trim_ = 0;
    trim_memory_soon(ws_.get_executor());
  }
}

void ClientSession::end() {
  // A page that leaves in the middle of a listing frees what was read for
  // it; without a trim the allocator would keep it.
  if (!queue_.empty() || on_drained_ || written_since_trim_ >= kTrimAfterBytes) {
    trim_memory_soon(ws_.get_executor());
  }
  running_ = false;
  queue_.clear();
  on_drained_ = nullptr;
  app_->remove_client(handle());
}

void handle_incoming_text(TavDots& dots, std::string_view text) {
  auto message = read_incoming_message(text);
  if (!message) {
    log().error("Failed to parse message `{}`: {}", log_excerpt(text),
                log_excerpt(message.error().message));
    return;
  }
  switch (message->type) {
    case IncomingMessageType::Hello:
      log().debug("Got Hello message");
      break;
    case IncomingMessageType::Snapshot:
      send_to_clients(dots, encode_snapshot(), ClientType::Snapshot);
      break;
  }
}

}  // namespace tav
