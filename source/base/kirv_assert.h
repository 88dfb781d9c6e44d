// Public. Framework invariants: checked in every build, fatal when broken.
#pragma once

namespace KirvBase {

// Reports "<file>:<line>: assertion failed: <expr>" on stderr and aborts.
[[noreturn]] void assert_failed(const char* expr, const char* file, int line) noexcept;

}  // namespace KirvBase

// Unlike assert(), stays active under NDEBUG: these guard the framework's own
// invariants, whose breach would otherwise corrupt flows or packages silently.
#define KIRV_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::KirvBase::assert_failed(#expr, __FILE__, __LINE__))
