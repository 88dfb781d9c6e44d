// Limits read from the environment: the forms a user may write, and what
// happens to a value that is no number or lies outside the range (a
// negative one too); then each limit the client layer reads, with the
// default and range the top README's table gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog_session.h"
#include "env_limit.h"
#include "front_probe.h"
#include "kept_lines.h"
#include "limit_cases.h"

namespace {

using cltest::keep_line;
using cltest::kept_lines;
using cltest::LimitRead;
using KIRVJQAPI::FrontProbeLimits;

TEST(EnvLimit, ReadsWholeNumbersWithBinarySuffixes) {
  constexpr const char* kName = "JQAPI_TEST_LIMIT";
  // A range above 0 and one from 0.
  const struct {
    std::uint64_t fallback, low, high;
  } ranges[] = {{std::uint64_t{64} << 20, 64 * 1024, std::uint64_t{64} << 30}, {3000, 0, 600'000}};
  for (const auto& r : ranges) {
    cltest::expect_limit_cases(kName, r.fallback, r.low, r.high, [&] {
      kept_lines().clear();
      const std::uint64_t value = KIRVJQAPI::env_limit(kName, r.fallback, r.low, r.high, keep_line);
      return LimitRead{value, kept_lines()};
    });
  }
}

TEST(EnvLimit, TheClientLayersLimitsAsTheReadmeGivesThem) {
  using Read = std::function<std::uint64_t()>;
  const struct {
    const char* name;
    std::uint64_t fallback, low, high;
    Read read;
  } limits[] = {
      {"JQAPI_NAME_SERVER_FRONTS", 64, 1, 100'000,
       [] { return FrontProbeLimits::from_environment(keep_line).max_fronts; }},
      {"JQAPI_NAME_SERVER_FRONT_WAIT_MS", 500, 1, 60'000,
       [] { return FrontProbeLimits::from_environment(keep_line).front_wait_ms; }},
      {"JQAPI_NAME_SERVER_TOTAL_WAIT_MS", 3000, 0, 600'000,
       [] { return FrontProbeLimits::from_environment(keep_line).total_wait_ms; }},
      {"JQAPI_LOGIN_ANSWER_WAIT_MS", 10'000, 1000, 600'000,
       [] { return KIRVJQAPI::login_answer_wait_us(keep_line) / 1000; }},
  };
  for (const auto& l : limits) {
    cltest::expect_limit_cases(l.name, l.fallback, l.low, l.high, [&] {
      kept_lines().clear();
      const std::uint64_t value = l.read();
      return LimitRead{value, kept_lines()};
    });
  }
}

}  // namespace
