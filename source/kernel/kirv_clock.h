// Public. The framework's only clock, and a millisecond sleep.
// Thread contract: both may be called from any thread.
#pragma once

#include <cstdint>

namespace KirvBase {

// Microseconds on the monotonic clock, rounded to the nearest one. The origin
// is arbitrary and every user tolerates the clock going back (tests drive it
// through platform::set_clock_source).
std::uint64_t now_us();

void sleep_ms(const int& milliseconds);

}  // namespace KirvBase
