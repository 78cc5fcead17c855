#pragma once
// One HTTP connection before it becomes a WebSocket session.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "app.hpp"

namespace tav {

/// Reads requests, answers them from the file service, and hands a
/// WebSocket handshake on /ws/ or /snapshot/ to a ClientSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, App& app);

  void run();

 private:
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void refuse(boost::beast::http::status status, std::string_view reason);
  void write(boost::beast::http::message_generator msg);
  void on_write(bool keep_alive, boost::beast::error_code ec);
  std::string debug() const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  App& app_;
};

}  // namespace tav
