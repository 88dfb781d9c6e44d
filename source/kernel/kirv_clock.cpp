/*
 * Forwards clock reads and sleeps to the platform layer, adding no state.
 */
#include "kirv_clock.h"

#include "os_clock.h"

namespace KirvBase {

std::uint64_t now_us() { return platform::monotonic_us(); }

void sleep_ms(const int& milliseconds) { platform::sleep_ms(milliseconds); }

}  // namespace KirvBase
