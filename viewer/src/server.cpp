#include "server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <optional>

#include "log.hpp"
#include "routes.hpp"
#include "session.hpp"
#include "state.hpp"

namespace tav {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

App build_app(std::shared_ptr<TavDots> dots) { return App{std::move(dots), build_asset_table()}; }

namespace {

/// One HTTP connection: reads requests, answers files, and hands a
/// WebSocket handshake on /ws/ or /snapshot/ to a ClientSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, App& app) : stream_(std::move(socket)), app_(app) {}

  void run() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(1024 * 1024);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) return;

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

  void refuse(http::status status, std::string_view reason) {
    auto& req = parser_->get();
    http::response<http::empty_body> res{status, req.version()};
    if (!reason.empty()) res.reason(reason);
    res.content_length(0);
    res.keep_alive(req.keep_alive());
    write(std::move(res));
  }

  void write(http::message_generator msg) {
    bool keep_alive = msg.keep_alive();
    beast::async_write(stream_, std::move(msg),
                       [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                         self->on_write(keep_alive, ec);
                       });
  }

  void on_write(bool keep_alive, beast::error_code ec) {
    if (ec) return;
    if (!keep_alive) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    do_read();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  App& app_;
};

}  // namespace

struct Server::Worker {
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> guard{ioc.get_executor()};
  App app;
  std::thread thread;
};

Server::Server(std::shared_ptr<TavDots> dots, std::size_t workers) : dots_(std::move(dots)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
}

Server::~Server() {
  for (auto& w : workers_) w->ioc.stop();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

Status Server::bind(const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  tcp::resolver resolver(ioc_);
  auto results = resolver.resolve(address, std::to_string(port),
                                  tcp::resolver::numeric_service | tcp::resolver::passive, ec);
  if (ec) return ErrorReport(os_reason(ec));
  std::string last_reason = "Could not bind to address";
  for (const auto& entry : results) {
    auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
    auto endpoint = entry.endpoint();
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      last_reason = os_reason(ec);
      continue;
    }
    acceptors_.push_back(std::move(acceptor));
  }
  if (acceptors_.empty()) return ErrorReport(last_reason);
  return success();
}

void Server::do_accept(std::size_t listener) {
  auto& worker = *workers_[next_worker_];
  next_worker_ = (next_worker_ + 1) % workers_.size();
  acceptors_[listener]->async_accept(
      worker.ioc, [this, listener, &worker](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
          socket.set_option(tcp::no_delay(true), ec);
          std::make_shared<HttpSession>(std::move(socket), worker.app)->run();
          do_accept(listener);
          return;
        }
        // Out of file descriptors and the like: pause instead of spinning,
        // so connections that end can free what the next accept needs.
        log().debug("accept failed: {}", ec.message());
        auto retry = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(100));
        retry->async_wait([this, listener, retry](beast::error_code) { do_accept(listener); });
      });
}

Status Server::run() {
  for (auto& w : workers_) {
    w->app = build_app(dots_);
    w->thread = std::thread([&ioc = w->ioc] { ioc.run(); });
  }
  for (std::size_t i = 0; i < acceptors_.size(); ++i) do_accept(i);

  // Ctrl-C and SIGTERM stop at once, without waiting for open connections.
  net::signal_set signals(ioc_, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code, int) {
    ioc_.stop();
    for (auto& w : workers_) w->ioc.stop();
  });
  ioc_.run();
  return success();
}

}  // namespace tav
