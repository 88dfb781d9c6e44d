// Internal, for tests. Replaces the framework clock (now_us) for its lifetime
// with a value the test sets, so that late passes and a clock that goes back
// can be stepped through without sleeping.
// Thread contract: one FakeClock at a time per process; set() and now_us()
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "os_clock.h"

namespace KirvBase {

class FakeClock {
 public:
  explicit FakeClock(std::uint64_t start_us = 0) {
    s_now_us.store(start_us);
    m_previous = platform::set_clock_source(&read);
  }
  ~FakeClock() { platform::set_clock_source(m_previous); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void set(std::uint64_t now_us) { s_now_us.store(now_us); }
  void advance(std::uint64_t delta_us) { s_now_us.fetch_add(delta_us); }

 private:
  static std::uint64_t read() { return s_now_us.load(); }

  static inline std::atomic<std::uint64_t> s_now_us{0};
  platform::ClockSource m_previous;
};

}  // namespace KirvBase
