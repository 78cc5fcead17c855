#include "pending_connections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav {
namespace {

TEST(PendingConnections, ClosesTheConnectionThatHasWaitedLongestToMakeRoom) {
  PendingConnections pending(2);
  std::vector<std::string> closed;
  PendingConnections::Ticket a, b, c, d, e;
  auto add = [&](PendingConnections::Ticket& t, std::string name) {
    pending.add(t, [&closed, name] { closed.push_back(name); });
  };
  add(a, "a");
  add(b, "b");
  EXPECT_TRUE(closed.empty());
  add(c, "c");
  EXPECT_EQ(closed, std::vector<std::string>{"a"});
  // b begins to wait for its next request, so c is now the oldest.
  pending.touch(b);
  add(d, "d");
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "c"}));
  // Closed connections leave without touching anybody else's place.
  pending.touch(a);
  pending.remove(c);
  EXPECT_EQ(pending.size(), 2u);
  // One that became a WebSocket session leaves room for a newcomer.
  pending.remove(d);
  add(e, "e");
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(pending.size(), 2u);
  pending.remove(b);
  pending.remove(e);
  EXPECT_EQ(pending.size(), 0u);
}

}  // namespace
}  // namespace tav
