#include "kirv_assert.h"

#include <gtest/gtest.h>

namespace {

int checked_divide(int a, int b) {
  KIRV_ASSERT(b != 0);
  return a / b;
}

TEST(KirvAssert, PassesThroughWhenHolding) { EXPECT_EQ(checked_divide(6, 3), 2); }

// Must fire in release builds too, naming expression, file and line.
TEST(KirvAssertDeathTest, ReportsExpressionFileAndLine) {
  EXPECT_DEATH(checked_divide(1, 0), "kirv_assert_test.cpp:8: assertion failed: b != 0");
}

}  // namespace
