#include "front_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kept_lines.h"

namespace KIRVJQAPI {
namespace {

using cltest::keep_line;
using cltest::kept_lines;

// One line per front and kind per interval, however often it is said; the
// next one counts those held back.
TEST(FrontLog, OneLinePerFrontAndKindPerInterval) {
  kept_lines().clear();
  FrontLog log(keep_line, 200'000);
  struct Say {
    const char* kind;
    const char* host;
    int port;
  } says[] = {
      {"connect", "10.0.0.1", 5000}, {"connect", "10.0.0.1", 5000}, {"connect", "10.0.0.1", 5000},
      {"connect", "10.0.0.1", 5001}, {"login", "10.0.0.1", 5000},   {"connect", "10.0.0.2", 5000},
  };
  for (const Say& s : says) log.say(s.kind, s.host, s.port, "text");
  EXPECT_EQ(kept_lines(), (std::vector<std::string>{"front 10.0.0.1:5000: text", "front 10.0.0.1:5001: text",
                                                    "front 10.0.0.1:5000: text", "front 10.0.0.2:5000: text"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  log.say("connect", "10.0.0.1", 5000, "text");
  log.say("connect", "10.0.0.1", 5000, "text");
  ASSERT_EQ(kept_lines().size(), 5u);
  EXPECT_EQ(kept_lines().back(), "front 10.0.0.1:5000: text (2 more time(s) since the last line)");
}

}  // namespace
}  // namespace KIRVJQAPI
