// Limits read from the environment: the forms a user may write, and what
// happens to a value that is no number or lies outside the range.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "env_limit.h"
#include "kept_lines.h"

namespace {

using cltest::keep_line;

TEST(EnvLimit, ReadsWholeNumbersWithBinarySuffixes) {
  constexpr const char* kName = "JQAPI_TEST_LIMIT";
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    const char* value;  // null: unset
    std::uint64_t expected;
    bool logged;
  } cases[] = {
      {nullptr, 64 * kMiB, false},
      {"", 64 * kMiB, false},
      {"1048576", kMiB, false},
      {"512K", 512 * 1024, false},
      {"4m", 4 * kMiB, false},
      {" 2G ", std::uint64_t{2} << 30, false},
      {"100", 64 * 1024, true},                    // below the range: its low end
      {"900G", std::uint64_t{64} << 30, true},     // above it: its high end
      {"99999999999999999999", std::uint64_t{64} << 30, true},
      {"18446744073709551615G", std::uint64_t{64} << 30, true},
      {"-1", 64 * kMiB, true},                     // no number: the default
      {"4MB", 64 * kMiB, true},
      {"four", 64 * kMiB, true},
      {"4 M x", 64 * kMiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    if (c.value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, c.value, 1);
    }
    std::vector<std::string>& logged = cltest::kept_lines();
    logged.clear();
    EXPECT_EQ(KIRVJQAPI::env_limit(kName, 64 * kMiB, 64 * 1024, std::uint64_t{64} << 30, keep_line), c.expected);
    EXPECT_EQ(logged.size(), c.logged ? 1u : 0u);
    if (!logged.empty()) {
      EXPECT_NE(logged[0].find(kName), std::string::npos) << logged[0];
    }
  }
  ::unsetenv(kName);
}

}  // namespace
