#include "comm_flux_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using KIRVJQAPI::CommFluxLimiter;

// Rate 3 on a clock that starts at zero: the window is stamp + 1 s inclusive.
TEST(CommFluxLimiter, SlidingWindowFromAClockBelowOneSecond) {
  CommFluxLimiter limiter(3);
  struct Step {
    std::uint64_t now;
    bool allowed;
  };
  const Step steps[] = {
      {0, true},         {10, true},        {20, true},
      {30, false},       // fourth within the second
      {1'000'000, false},  // the first stamp is exactly one second old: still counts
      {1'000'001, true},   // one microsecond later it has left the window
      {1'000'005, false},  // 10, 20 and 1'000'001 still inside
      {1'000'011, true},   // 10 left
  };
  for (const Step& s : steps) EXPECT_EQ(limiter.Allow(s.now), s.allowed) << s.now;
}

TEST(CommFluxLimiter, RefusalRecordsNothing) {
  CommFluxLimiter limiter(1);
  EXPECT_TRUE(limiter.Allow(5'000'000));
  for (int i = 1; i <= 100; ++i) EXPECT_FALSE(limiter.Allow(5'000'000 + i * 1000));
  EXPECT_TRUE(limiter.Allow(6'000'001));
}

TEST(CommFluxLimiter, HugeRateIsCapped) {
  CommFluxLimiter limiter(2'147'483'647);
  EXPECT_EQ(limiter.rate(), CommFluxLimiter::kMaxRate);
  for (int i = 0; i < CommFluxLimiter::kMaxRate; ++i) ASSERT_TRUE(limiter.Allow(7));
  EXPECT_FALSE(limiter.Allow(7));
}

}  // namespace
