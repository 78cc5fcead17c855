#include "http_session.hpp"

#include <boost/asio/dispatch.hpp>

#include "request_errors.hpp"
#include "routes.hpp"
#include "session.hpp"

namespace tav {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpSession::HttpSession(tcp::socket&& socket, App& app) : stream_(std::move(socket)), app_(app) {}

void HttpSession::run() {
  net::dispatch(stream_.get_executor(),
                beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->body_limit(1024 * 1024);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    return;
  }
  if (ec) return log_connection_end(debug(), ec);

  auto& req = parser_->get();
  std::string_view target = req.target();
  auto path = target.substr(0, target.find('?'));
  if (req.method() == http::verb::get && (path == "/ws/" || path == "/snapshot/")) {
    if (auto reason = handshake_failure(req)) return refuse(http::status::bad_request, *reason);
    if (!origin_allowed(req)) return refuse(http::status::forbidden, "");
    auto type = path == "/ws/" ? ClientType::Viewer : ClientType::Snapshot;
    std::make_shared<ClientSession>(stream_.release_socket(), app_.dots, type)
        ->run(parser_->release());
    return;
  }
  auto keep_alive = req.keep_alive();
  write(to_message(serve_file(app_.assets, req), req.version(), keep_alive));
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
  beast::async_write(stream_, std::move(msg),
                     [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                       self->on_write(keep_alive, ec);
                     });
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec) {
  if (ec) return log_connection_end(debug(), ec);
  if (!keep_alive) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    return;
  }
  do_read();
}

std::string HttpSession::debug() const {
  beast::error_code ec;
  auto peer = stream_.socket().remote_endpoint(ec);
  if (ec) return "HTTP connection";
  return "HTTP connection from " + peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace tav
