#include "server.hpp"

#include <boost/beast/core.hpp>
#include <sys/resource.h>

#include <csignal>

#include "http_session.hpp"
#include "log.hpp"
#include "state.hpp"

namespace tav {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Server::Worker {
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> guard{ioc.get_executor()};
  App app;
  std::thread thread;
};

namespace {

/// The bound on pending HTTP connections: the setting, but never more than
/// half the descriptors this process may open, so that WebSocket sessions
/// and dot files always find some.
std::size_t pending_limit(std::size_t setting) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return setting;
  return std::max<std::size_t>(1, std::min<std::size_t>(setting, limit.rlim_cur / 2));
}

}  // namespace

Server::Server(std::shared_ptr<TavDots> dots, std::size_t workers)
    : dots_(std::move(dots)),
      pending_(std::make_shared<PendingConnections>(
          pending_limit(dots_->args.max_http_connections))) {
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
          std::make_shared<HttpSession>(std::move(socket), worker.app, pending_)->run();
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
    w->thread = std::thread([&ioc = w->ioc] {
      // A failure inside one connection's handler ends that connection, not
      // the worker and its other connections.
      while (true) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          log().error("A connection failed: {}", e.what());
        }
      }
    });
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
