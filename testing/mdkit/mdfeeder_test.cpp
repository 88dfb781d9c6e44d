// The mdfeeder program as a person starts it: --count N sends N quotes, no
// more, and ends saying so, at any rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channelreactor.h"
#include "child_process.h"
#include "loopback_group.h"
#include "qvex_records.h"
#include "qvexpeer.h"
#include "umulticastsocket.h"

namespace {

using namespace std::chrono_literals;

// The feeder's counters of the quotes that arrived (read on the test thread).
class Quotes : public KirvBase::UMulticastCallBack {
 public:
  void on_data(int length, const char* data) override {
    QvexMarketDataField r;
    if (length < int(2 + sizeof r)) return;
    std::memcpy(&r, data + 2, sizeof r);
    counters.push_back(r.TradingCount);
  }
  void on_connected() override {}
  void on_disconnected(const int&) override {}
  std::vector<std::int64_t> counters;
};

TEST(MdFeeder, CountSendsThatManyQuotesAndEnds) {
  struct Case {
    const char* rate;
    int count;
  } cases[] = {{"0", 7}, {"1000", 5}, {"1000", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--rate ") + c.rate + " --count " + std::to_string(c.count));
    const KirvTest::GroupAddress g;
    if (!KirvTest::loopback_multicast_works(g)) {
      GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
    }
    KirvBase::ChannelReactor reactor(nullptr, 150);  // not started: the test reads
    Quotes quotes;
    KirvBase::UMulticastRecvChannel channel(&reactor, &quotes, 600'000'000,
                                            [](std::vector<std::string>&) { return true; });
    ASSERT_TRUE(channel.join(g.group.c_str(), g.port, nullptr, "127.0.0.1"));

    KirvTest::ChildProcess feeder({MDFEEDER_PROGRAM, "--group", g.group, "--port", std::to_string(g.port), "--rate",
                                   c.rate, "--count", std::to_string(c.count)});
    std::string line;
    ASSERT_TRUE(feeder.read_line(line, 60s)) << "mdfeeder did not start";
    ASSERT_EQ(line.rfind("mdfeeder: udp://", 0), 0u) << line;
    ASSERT_TRUE(feeder.read_line(line, 60s)) << "mdfeeder did not end";
    EXPECT_EQ(line, "mdfeeder: " + std::to_string(c.count) + " quotes, 0 heartbeats");

    // The program has ended: what it sent is on its way or here.
    ASSERT_TRUE(KirvTest::eventually(
        [&] {
          channel.read();
          return quotes.counters.size() >= std::size_t(c.count);
        },
        30s))
        << quotes.counters.size() << " of " << c.count;
    channel.read();
    std::vector<std::int64_t> expected;
    for (int i = 1; i <= c.count; ++i) expected.push_back(i);
    EXPECT_EQ(quotes.counters, expected);
  }
}

}  // namespace
