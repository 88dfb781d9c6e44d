// Internal. A sliding one-second rate limit: at most `rate` requests within
// any 1,000,000 us of the framework clock; a stamp exactly one second old
// still counts, and a refusal records nothing.
// Thread contract: none of its own; the user session calls it under its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KIRVJQAPI {

class CommFluxLimiter {
 public:
  // A front may name any rate; above this the ring could only grow into
  // memory that no second of requests fills (a rate of 2^31-1 could take
  // 16 GiB), so rates are capped here.
  static constexpr int kMaxRate = 100'000;

  // REQUIRES: rate > 0. Rates above kMaxRate are taken as kMaxRate. Takes
  // no memory yet: a front may change the rates at any time, and the ring
  // grows only with the requests a second actually holds.
  explicit CommFluxLimiter(int rate);

  // True when one more request may go now; records it.
  bool Allow();
  bool Allow(std::uint64_t now_us);

  int rate() const { return m_rate; }
  // Stamps the ring has room for: at most the most requests one second
  // has held, never above rate.
  std::size_t room() const { return m_stamps.size(); }

 private:
  void grow();

  int m_rate;
  std::vector<std::uint64_t> m_stamps;  // a ring of m_count stamps from m_head
  std::size_t m_head = 0;
  std::size_t m_count = 0;
};

}  // namespace KIRVJQAPI
