#pragma once
// Giving freed heap memory back to the system after a burst of large work.

#include <boost/asio/any_io_executor.hpp>

namespace tav {

/// Returns the heap's free memory to the system a moment from now, on
/// `executor`; calls made meanwhile join that one trim. The allocator keeps
/// what large listings freed on each worker thread otherwise.
void trim_memory_soon(const boost::asio::any_io_executor& executor);

}  // namespace tav
