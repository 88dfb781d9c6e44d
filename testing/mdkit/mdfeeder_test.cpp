// The mdfeeder program as a person starts it: --count N sends N quotes, no
// more, and ends saying so, at any rate. The feeder sends on a system that
// refuses IP_MULTICAST_ALL (only a receiver needs it), and one that cannot
// send says why.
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
#include "mdfeeder.h"
#include "qvex_records.h"
#include "qvexpeer.h"
#include "udp_multicast.h"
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
    EXPECT_EQ(feeder.wait_exit(), 0);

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

// Its own socket made while the system refuses IP_MULTICAST_ALL (the seam),
// a feeder sends, on a group given and on a port of its own (whose probe
// binds a socket too); a receiver made before hears it.
TEST(MdFeeder, SendsWhereTheSystemRefusesMulticastAll) {
  for (const bool own_port : {false, true}) {
    SCOPED_TRACE(own_port ? "a port of its own" : "a group and port given");
    const KirvTest::GroupAddress g;
    if (!KirvTest::loopback_multicast_works(g)) {
      GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
    }
    KirvTest::MulticastFeeder::Options options;
    options.group = own_port ? "" : g.group;
    options.port = own_port ? 0 : g.port;
    ::platform::set_multicast_all_refused(true);
    KirvTest::MulticastFeeder feeder(options);
    ::platform::set_multicast_all_refused(false);
    ASSERT_TRUE(feeder.ok()) << feeder.failure();

    KirvBase::ChannelReactor reactor(nullptr, 150);  // not started: the test reads
    Quotes quotes;
    KirvBase::UMulticastRecvChannel channel(&reactor, &quotes, 600'000'000,
                                            [](std::vector<std::string>&) { return true; });
    ASSERT_TRUE(channel.join(feeder.group().c_str(), feeder.port(), nullptr, "127.0.0.1"));
    ASSERT_TRUE(feeder.send_quote());
    ASSERT_TRUE(KirvTest::eventually(
        [&] {
          channel.read();
          return !quotes.counters.empty();
        },
        60s));
    EXPECT_EQ(quotes.counters.front(), 1);
  }
}

// A feeder that cannot send tells why, the system's reason included (the
// program prints it: exchange_programs_usage).
TEST(MdFeeder, OneThatCannotSendSaysWhy) {
  struct Case {
    const char* interface;
    const char* failure;
  } cases[] = {
      // An address of no interface here: the system refuses it.
      {"192.0.2.1", "IP_MULTICAST_IF 192.0.2.1 refused (Cannot assign requested address)"},
      {"localhost", "localhost is no IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interface);
    KirvTest::MulticastFeeder::Options options;
    options.interface = c.interface;
    options.port = 0;
    options.group.clear();
    KirvTest::MulticastFeeder feeder(options);
    EXPECT_FALSE(feeder.ok());
    EXPECT_EQ(feeder.failure(), c.failure);
  }
}

}  // namespace
