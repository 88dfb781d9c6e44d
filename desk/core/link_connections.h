// Internal. The connections of one link (the trading API's or the market
// data's), numbered as its callbacks tell them, so that a message about one
// (WM_RECONNECTED's lparam) can be checked against the one that stands.
//
// Thread contract: connected() and lost() on the link's callback thread;
// stands() on any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv::desk {

class LinkConnections {
 public:
  // OnFrontConnected: the new connection's number (1, 2, ...); it stands.
  std::uint64_t connected() {
    m_standing = ++m_told;
    return m_told;
  }
  // OnFrontDisconnected: none stands until the next.
  void lost() { m_standing = 0; }
  // Whether the connection numbered `connection` stands still (0 names none).
  bool stands(std::uint64_t connection) const { return connection != 0 && m_standing.load() == connection; }

 private:
  std::uint64_t m_told = 0;
  std::atomic<std::uint64_t> m_standing{0};
};

}  // namespace orv::desk
