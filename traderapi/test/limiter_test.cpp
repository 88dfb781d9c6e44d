#include "comm_flux_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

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

// The ring grows only when full, and a full ring has mostly wrapped: the
// stamps must keep their order through the move, oldest first, or the
// window would hold on to expired ones.
TEST(CommFluxLimiter, GrowsWhileWrappedKeepingTheOldestFirst) {
  CommFluxLimiter limiter(20);
  for (std::uint64_t t = 0; t < 16; ++t) ASSERT_TRUE(limiter.Allow(t));
  // 0..4 leave the window; 1'000'005 takes their places, and the sixth one
  // finds the ring full with its oldest stamp in the middle.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(limiter.Allow(1'000'005)) << i;
  EXPECT_FALSE(limiter.Allow(1'000'005));  // 5..15 and nine: twenty
  EXPECT_TRUE(limiter.Allow(1'000'006));   // 5 has left
  EXPECT_FALSE(limiter.Allow(1'000'006));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.Allow(1'000'010)) << i;  // 6..9 have left
  EXPECT_FALSE(limiter.Allow(1'000'010));
}

// The ring against a plain list of the stamps in the window: each second a
// run of its own length, up to twice the rate, at its own place.
TEST(CommFluxLimiter, MatchesAListOfTheStampsInTheWindow) {
  for (const int rate : {1, 3, 17, 100, 1000}) {
    SCOPED_TRACE(rate);
    CommFluxLimiter limiter(rate);
    std::deque<std::uint64_t> window;
    std::uint32_t seed = 12345;
    for (std::uint64_t second = 1; second <= 200; ++second) {
      seed = seed * 1'103'515'245u + 12'345u;
      const std::uint64_t run = (seed >> 8) % (2 * rate) + 1;
      std::uint64_t now = second * 1'000'000 + (seed >> 4) % 500'000;
      for (std::uint64_t i = 0; i < run; ++i) {
        seed = seed * 1'103'515'245u + 12'345u;
        now += (seed >> 8) % (400'000 / run + 1);
        while (!window.empty() && window.front() + 1'000'000 < now) window.pop_front();
        const bool expected = window.size() < static_cast<std::size_t>(rate);
        if (expected) window.push_back(now);
        ASSERT_EQ(limiter.Allow(now), expected) << "at " << now;
      }
    }
  }
}

// A front may change the rates at any time: a new limiter takes no memory
// for its rate, only for the requests a second has held.
TEST(CommFluxLimiter, MemoryFollowsTheRequestsNotTheRate) {
  CommFluxLimiter limiter(CommFluxLimiter::kMaxRate);
  EXPECT_EQ(limiter.room(), 0u);
  for (std::uint64_t second = 1; second <= 5; ++second) {
    for (std::uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(limiter.Allow(second * 1'000'000 + 10 + i));
  }
  EXPECT_GE(limiter.room(), 100u);
  EXPECT_LE(limiter.room(), 256u);
}

}  // namespace
