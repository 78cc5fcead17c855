/*
 * Keeps a mutex-guarded list of waiting connections, oldest at the front and newest at the back.
 * Each Ticket holds its node's iterator and a listed flag, so touch and remove act in constant
 * time and do nothing to a ticket already evicted.
 */
#include "pending_connections.hpp"

#include <vector>

namespace tav {

void PendingConnections::add(Ticket& ticket, Close close) {
  std::vector<Close> evicted;
  {
    std::lock_guard lock(mutex_);
    ticket.place_ = nodes_.insert(nodes_.end(), Ticket::Node{&ticket, std::move(close)});
    ticket.listed_ = true;
    // With a limit of zero the newcomer itself is evicted at once.
    while (nodes_.size() > limit_) {
      auto& oldest = nodes_.front();
      oldest.ticket->listed_ = false;
      evicted.push_back(std::move(oldest.close));
      nodes_.pop_front();
    }
  }
  // Callbacks run after the lock is released, so one that calls remove on its own ticket finds
  // listed_ false instead of blocking on mutex_.
  for (auto& close_one : evicted) close_one();
}

void PendingConnections::touch(Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (ticket.listed_) nodes_.splice(nodes_.end(), nodes_, ticket.place_);
}

void PendingConnections::remove(Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket.listed_) return;
  nodes_.erase(ticket.place_);
  ticket.listed_ = false;
}

std::size_t PendingConnections::size() {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

}  // namespace tav
