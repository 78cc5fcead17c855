#include "http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "log.hpp"
#include "request_errors.hpp"
#include "routes.hpp"
#include "session.hpp"
#include "state.hpp"

namespace tav {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

/// The watched folder as plain text: the gallery tells newcomers where dumps go.
http::response<http::string_body> dot_dir_reply(const Request& req, const std::string& folder) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = folder;
  res.prepare_payload();
  res.keep_alive(req.keep_alive());
  return res;
}

constexpr std::size_t kBodyLimit = 1024 * 1024;
// How long a connection that gets a final answer may take to read it and
// close its side before it is cut off.
constexpr auto kLinger = std::chrono::seconds(2);
}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, App& app,
                         std::shared_ptr<PendingConnections> pending)
    : stream_(std::move(socket)),
      app_(app),
      pending_(std::move(pending)),
      header_timeout_(app.dots->args.header_timeout) {}

HttpSession::~HttpSession() { pending_->remove(ticket_); }

void HttpSession::run() {
  std::weak_ptr<HttpSession> weak = weak_from_this();
  pending_->add(ticket_, [weak] {
    if (auto self = weak.lock()) {
      net::post(self->stream_.get_executor(), [self] { self->close_for_room(); });
    }
  });
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(header_timeout_);
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

void HttpSession::on_header(beast::error_code ec, std::size_t) {
  if (ec) return on_read_error(ec);
  if (auto status = answer_to_request_head(parser_->get())) return answer_and_close(*status);
  if (parser_->is_done()) return on_request();
  stream_.expires_after(4 * header_timeout_);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
}

void HttpSession::on_body(beast::error_code ec, std::size_t) {
  if (ec) return on_read_error(ec);
  on_request();
}

void HttpSession::on_read_error(beast::error_code ec) {
  if (ec == http::error::end_of_stream) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    return;
  }
  if (auto status = answer_to_read_error(ec)) return answer_and_close(*status);
  log_connection_end(debug(), ec);
}

void HttpSession::on_request() {
  auto& req = parser_->get();
  std::string_view target = req.target();
  auto path = target.substr(0, target.find('?'));
  if (req.method() == http::verb::get && (path == "/ws/" || path == "/snapshot/")) {
    if (auto reason = handshake_failure(req)) return refuse(http::status::bad_request, *reason);
    if (!origin_allowed(req) || !host_allowed(req, app_.host_names)) {
      return refuse(http::status::forbidden, "");
    }
    auto type = path == "/ws/" ? ClientType::Viewer : ClientType::Snapshot;
    // A WebSocket session no longer counts against the bound, and its
    // stream has time-outs of its own.
    pending_->remove(ticket_);
    stream_.expires_never();
    std::make_shared<ClientSession>(stream_.release_socket(), app_.dots, type)
        ->run(parser_->release());
    return;
  }
  if (req.method() == http::verb::get && path == "/dot-dir")
    return write(dot_dir_reply(req, app_.dots->tavdot_path.string()));
  auto keep_alive = req.keep_alive();
  write(to_message(serve_file(app_.assets, req), req.version(), keep_alive));
}

void HttpSession::answer_and_close(http::status status) {
  http::response<http::empty_body> res{status, 11};
  res.content_length(0);
  res.keep_alive(false);
  write(std::move(res));
}

void HttpSession::refuse(http::status status, std::string_view reason) {
  auto& req = parser_->get();
  http::response<http::empty_body> res{status, req.version()};
  if (!reason.empty()) res.reason(reason);
  res.content_length(0);
  res.keep_alive(req.keep_alive());
  write(std::move(res));
}

void HttpSession::write(http::message_generator msg) {
  bool keep_alive = msg.keep_alive();
  stream_.expires_after(4 * header_timeout_);
  beast::async_write(stream_, std::move(msg),
                     [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                       self->on_write(keep_alive, ec);
                     });
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec) {
  if (ec) return log_connection_end(debug(), ec);
  if (!keep_alive) return linger();
  // Waiting again, as the newest. Not on the first read: run() listed the
  // connection in the order it was accepted, and the workers' first reads
  // would shuffle that order.
  pending_->touch(ticket_);
  do_read();
}

void HttpSession::linger() {
  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the peer read it: end our side, then read
  // until the peer ends its own, for a little while.
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;
  stream_.expires_after(kLinger);
  drain();
}

void HttpSession::drain() {
  buffer_.consume(buffer_.size());
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (!ec) self->drain();
                          });
}

void HttpSession::close_for_room() {
  log().debug("{} closed to make room for a new connection", debug());
  beast::error_code ec;
  stream_.socket().close(ec);
}

std::string HttpSession::debug() const {
  beast::error_code ec;
  auto peer = stream_.socket().remote_endpoint(ec);
  if (ec) return "HTTP connection";
  return "HTTP connection from " + peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace tav
