#include "kirv_clock.h"

#include "os_clock.h"

namespace KirvBase {

std::uint64_t now_us() { return os::monotonic_us(); }

void sleep_ms(const int& milliseconds) { os::sleep_ms(milliseconds); }

}  // namespace KirvBase
