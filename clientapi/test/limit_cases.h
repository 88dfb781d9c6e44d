// Test helper: what each value a user may give a limit of the environment
// comes to, for a limit's default and range, checked through whatever reads
// that limit (the client layer, or an API object as it is made).
// Thread contract: one test thread at a time; it sets and unsets the
// variable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cltest {

struct LimitRead {
  std::uint64_t value;
  std::vector<std::string> lines;  // what was logged while reading
};

// Sets `name` to each value and reads it through `read`: a whole number in
// the range is taken as it is (K, M or G after it for powers of 1024), one
// outside it, a negative one too, is logged and moved to the nearer end, and
// anything else is logged and gives the default.
inline void expect_limit_cases(const char* name, std::uint64_t fallback, std::uint64_t low, std::uint64_t high,
                               const std::function<LimitRead()>& read) {
  const char* const outside = "lies outside";
  const char* const junk = "is not a whole number";
  auto clamped = [&](std::uint64_t v) { return std::min(std::max(v, low), high); };
  auto said = [&](std::uint64_t v) { return v < low || v > high ? outside : nullptr; };
  const std::uint64_t middle = low + (high - low) / 2;
  struct Case {
    std::string value;  // empty: unset
    std::uint64_t expected;
    const char* logged;  // the line's words, null: no line
  } cases[] = {
      {"", fallback, nullptr},
      {"-5", low, outside},
      {"-5K", low, outside},
      {"0", clamped(0), said(0)},
      {std::to_string(low), low, nullptr},
      {std::to_string(middle), middle, nullptr},
      {" " + std::to_string(high) + " ", high, nullptr},
      {std::to_string(high + 1), high, outside},
      {"99999999999999999999", high, outside},     // more than the number type holds
      {"18446744073709551615G", high, outside},    // more than it holds once shifted
      {"1K", clamped(1024), said(1024)},
      {"2m", clamped(std::uint64_t{2} << 20), said(std::uint64_t{2} << 20)},
      {"1G", clamped(std::uint64_t{1} << 30), said(std::uint64_t{1} << 30)},
      {"12 apples", fallback, junk},
      {"four", fallback, junk},
      {"4 M", fallback, junk},
      {"4MB", fallback, junk},
      {"--5", fallback, junk},
      {"- 5", fallback, junk},
      {"K", fallback, junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name) + "=\"" + c.value + "\"");
    if (c.value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, c.value.c_str(), 1);
    }
    LimitRead got = read();
    ::unsetenv(name);
    EXPECT_EQ(got.value, c.expected);
    // Only this limit's lines: reading may log about others.
    got.lines.erase(std::remove_if(got.lines.begin(), got.lines.end(),
                                   [&](const std::string& l) { return l.find(name) == std::string::npos; }),
                    got.lines.end());
    if (c.logged == nullptr) {
      EXPECT_EQ(got.lines, std::vector<std::string>{});
    } else {
      ASSERT_EQ(got.lines.size(), 1u);
      EXPECT_NE(got.lines[0].find(c.logged), std::string::npos) << got.lines[0];
    }
  }
}

}  // namespace cltest
