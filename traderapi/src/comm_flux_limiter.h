// Internal. A sliding one-second rate limit: at most `rate` requests within
// any 1,000,000 us of the framework clock; a stamp exactly one second old
// still counts, and a refusal records nothing.
// Thread contract: none of its own; the user session calls it under its mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace KIRVJQAPI {

class CommFluxLimiter {
 public:
  // A front may name any rate; above this the ring would only cost memory
  // (a rate of 2^31-1 would ask for 16 GiB), so rates are capped here.
  static constexpr int kMaxRate = 100'000;

  // REQUIRES: rate > 0. Rates above kMaxRate are taken as kMaxRate.
  explicit CommFluxLimiter(int rate);

  // True when one more request may go now; records it.
  bool Allow();
  bool Allow(std::uint64_t now_us);

  int rate() const { return static_cast<int>(m_stamps.size()) - 1; }

 private:
  std::vector<std::uint64_t> m_stamps;  // rate + 1 slots; the ring holds at most rate
  std::size_t m_head = 0;
  std::size_t m_tail = 0;
};

}  // namespace KIRVJQAPI
