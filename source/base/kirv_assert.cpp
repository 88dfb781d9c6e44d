/*
 * Ends the process on a broken invariant, flushing the message first because abort need not flush
 * streams.
 */
#include "kirv_assert.h"

#include <cstdio>
#include <cstdlib>

namespace KirvBase {

void assert_failed(const char* expr, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace KirvBase
