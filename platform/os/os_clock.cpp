/*
 * Reads the monotonic clock, or a replacement function when set_clock_source has installed one in
 * g_source, and sleeps for whole milliseconds.
 */
#include "os_clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace KirvBase::platform {
namespace {

std::atomic<ClockSource> g_source{nullptr};

std::uint64_t real_monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Adding 500 ns rounds to nearest: 1499 ns gives 1 and 1500 gives 2.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         (static_cast<std::uint64_t>(ts.tv_nsec) + 500u) / 1000u;
}

}  // namespace

std::uint64_t monotonic_us() {
  // Loaded once, so the pointer tested is the pointer called even if another thread swaps it.
  ClockSource source = g_source.load(std::memory_order_acquire);
  return source ? source() : real_monotonic_us();
}

ClockSource set_clock_source(ClockSource source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

void sleep_ms(std::int64_t milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  // tv_nsec must stay below one second: 1500 gives 1 s and 500000000 ns.
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts nanosleep short; sleep out the rest.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

}  // namespace KirvBase::platform
