#pragma once
// The HTTP/1.1 and WebSocket server: one acceptor loop on the main thread,
// several worker threads each with its own application.

#include <boost/asio.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "pending_connections.hpp"

namespace tav {

struct TavDots;

class Server {
 public:
  explicit Server(std::shared_ptr<TavDots> dots, std::size_t workers = 0);
  ~Server();

  /// Binds every address that `address:port` resolves to; fails when none
  /// can be bound.
  Status bind(const std::string& address, std::uint16_t port);

  /// Serves until SIGINT or SIGTERM.
  Status run();

 private:
  struct Worker;
  void do_accept(std::size_t listener);

  std::shared_ptr<TavDots> dots_;
  std::shared_ptr<PendingConnections> pending_;
  boost::asio::io_context ioc_{1};
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_worker_ = 0;
};

}  // namespace tav
