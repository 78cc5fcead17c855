#pragma once
// One HTTP connection before it becomes a WebSocket session.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app.hpp"
#include "pending_connections.hpp"

namespace tav {

/// Reads requests, answers them from the file service, and hands a
/// WebSocket handshake on /ws/ or /snapshot/ to a ClientSession. Each
/// request's headers must arrive within the header time-out (which also
/// ends an idle keep-alive connection), its body within four times that.
/// A malformed request is answered 400, 413 or 431 and the connection
/// closed. Counts against the bound on pending connections until it ends
/// or becomes a WebSocket session.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, App& app,
              std::shared_ptr<PendingConnections> pending);
  ~HttpSession();

  void run();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void do_read();
  void on_header(boost::beast::error_code ec, std::size_t bytes);
  void on_body(boost::beast::error_code ec, std::size_t bytes);
  void on_request();
  void on_read_error(boost::beast::error_code ec);
  void answer_and_close(boost::beast::http::status status);
  void refuse(boost::beast::http::status status, std::string_view reason);
  void write(boost::beast::http::message_generator msg);
  void on_write(bool keep_alive, boost::beast::error_code ec);
  void linger();
  void drain();
  void close_for_room();
  std::string debug() const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  App& app_;
  std::shared_ptr<PendingConnections> pending_;
  PendingConnections::Ticket ticket_;
  std::chrono::seconds header_timeout_;
};

}  // namespace tav
