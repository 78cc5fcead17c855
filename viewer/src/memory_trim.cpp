#include "memory_trim.hpp"

#include <malloc.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace tav {

namespace {
std::atomic<bool> trim_pending{false};
// Long enough for a burst of ending sessions to release their buffers first.
constexpr auto kTrimDelay = std::chrono::milliseconds(200);
}  // namespace

void trim_memory_soon(const boost::asio::any_io_executor& executor) {
  if (trim_pending.exchange(true)) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, kTrimDelay);
  timer->async_wait([timer](const boost::system::error_code&) {
    trim_pending = false;
    ::malloc_trim(0);
  });
}

}  // namespace tav
