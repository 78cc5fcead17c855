#include "request_errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "log.hpp"

namespace tav {

bool is_normal_end(const boost::system::error_code& ec) {
  namespace net = boost::asio;
  return ec == boost::beast::websocket::error::closed || ec == boost::beast::http::error::end_of_stream ||
         ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted;
}

void log_connection_end(std::string_view who, const boost::system::error_code& ec) {
  if (!is_normal_end(ec)) log().debug("{} ended: {}", who, ec.message());
}

}  // namespace tav
