// Public (framework-internal use). The monotonic clock and sleeping.
// Thread contract: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace KirvBase::platform {

// Microseconds on CLOCK_MONOTONIC, rounded to the nearest microsecond, unless a
// test has installed a clock source (below). The origin is arbitrary.
std::uint64_t monotonic_us();

// The seam for tests that must drive time, including backwards. A null source
// restores the real clock. The source is called from whatever thread reads the
// clock, so it must be thread-safe. Returns the previous source.
using ClockSource = std::uint64_t (*)();
ClockSource set_clock_source(ClockSource source);

void sleep_ms(std::int64_t milliseconds);

}  // namespace KirvBase::platform
