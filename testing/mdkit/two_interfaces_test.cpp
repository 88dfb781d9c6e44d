// Multicast on a machine with two interfaces, loopback and an Ethernet one,
// in a network namespace of its own (two-interfaces.sh makes it; ctest runs
// this program through it), whose /sys is the host's. The adapter list
// tells the namespace's interfaces and their kinds all the same. A
// receiver joined on one interface hears the group as it arrives there,
// every datagram of it, and nothing of the same group arriving on the
// other interface, though another socket of the machine joined it there:
// the framework's channel and the market-data API alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "channelreactor.h"
#include "loopback_group.h"
#include "md_api_impl.h"
#include "mdfeeder.h"
#include "os_socket.h"
#include "qvexpeer.h"
#include "udp_multicast.h"
#include "umulticastsocket.h"

namespace {

using namespace std::chrono_literals;
using KirvTest::eventually;
using KirvTest::GroupAddress;

constexpr auto kPatience = 30s;

// The interfaces two-interfaces.sh named: A loopback, B the Ethernet one
// (and B's hardware address).
struct TwoInterfaces {
  std::string a, b, mac_b;
  TwoInterfaces() {
    const char* first = std::getenv("ORV_MCAST_INTERFACE_A");
    const char* second = std::getenv("ORV_MCAST_INTERFACE_B");
    const char* mac = std::getenv("ORV_MCAST_MAC_B");
    if (first != nullptr && second != nullptr) {
      a = first;
      b = second;
      mac_b = mac != nullptr ? mac : "";
    }
  }
  bool made() const { return !a.empty() && !b.empty(); }
};

constexpr const char* kNoSecondInterface =
    "no second interface: run through testing/mdkit/two-interfaces.sh (ctest does), which makes one in a "
    "network namespace of its own";

// Datagrams out of one interface.
class Sender {
 public:
  explicit Sender(const std::string& interface) : m_fd(::platform::open_udp_sender()) {
    m_ok = m_fd >= 0 && ::platform::set_multicast_sender(m_fd, interface.c_str(), 1);
  }
  ~Sender() { KirvBase::platform::close_socket(m_fd); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  bool ok() const { return m_ok; }
  bool send(const std::string& group, std::uint16_t port, char mark) {
    const std::string bytes(16, mark);
    return ::platform::send_to(m_fd, bytes.data(), int(bytes.size()), group.c_str(), port) == int(bytes.size());
  }

 private:
  int m_fd;
  bool m_ok = false;
};

// Datagrams by their first byte; the test thread reads the channel.
class Marks : public KirvBase::UMulticastCallBack {
 public:
  void on_data(int, const char* data) override { ++m_count[data[0]]; }
  void on_connected() override {}
  void on_disconnected(const int&) override {}
  int operator[](char mark) const {
    const auto it = m_count.find(mark);
    return it == m_count.end() ? 0 : it->second;
  }
  int total() const {
    int n = 0;
    for (const auto& [mark, count] : m_count) n += count;
    return n;
  }

 private:
  std::map<char, int> m_count;
};

KirvBase::AdapterSource no_adapters() {
  return [](std::vector<std::string>&) { return true; };
}

// Each interface's kind and hardware address as the namespace has them,
// whatever /sys shows: the veth is the one Ethernet adapter a join with no
// interface named turns to, loopback is none.
TEST(TwoInterfaces, TheAdapterListTellsTheNamespacesInterfacesKinds) {
  const TwoInterfaces interfaces;
  if (!interfaces.made()) GTEST_SKIP() << kNoSecondInterface;
  std::vector<::platform::InterfaceInfo> list;
  ASSERT_TRUE(::platform::list_interfaces(list));
  std::map<std::string, ::platform::InterfaceInfo> by_address;
  for (const auto& info : list) by_address[info.ipv4] = info;
  ASSERT_EQ(by_address.count(interfaces.a), 1u);
  ASSERT_EQ(by_address.count(interfaces.b), 1u);
  EXPECT_EQ(by_address[interfaces.a].type, ::platform::kInterfaceLoopback);
  EXPECT_EQ(by_address[interfaces.b].type, ::platform::kInterfaceEthernet);
  EXPECT_TRUE(by_address[interfaces.b].up);
  char mac[18];
  const unsigned char* m = by_address[interfaces.b].mac;
  std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  EXPECT_EQ(mac, interfaces.mac_b);

  std::vector<std::string> ethernet;
  ASSERT_TRUE(KirvBase::ethernet_adapters()(ethernet));
  EXPECT_EQ(ethernet, std::vector<std::string>{interfaces.b});
}

// One group and port, a receiver joined on each interface, and one joined
// to another group on the same port: each hears what arrives on its own
// interface for its own group, and all of that. A datagram reaches every
// socket that takes it at once, so once the socket meant for it has read it
// the others would have it too.
TEST(TwoInterfaces, AChannelHearsItsGroupOnlyOnTheInterfaceItJoined) {
  const TwoInterfaces interfaces;
  if (!interfaces.made()) GTEST_SKIP() << kNoSecondInterface;
  const GroupAddress g;
  GroupAddress other;
  while (other.group == g.group) other = GroupAddress();
  other.port = g.port;

  KirvBase::ChannelReactor reactor(nullptr, 150);  // not started: the test reads
  Marks on_a, on_b, other_group;
  const int silence_us = 600'000'000;
  KirvBase::UMulticastRecvChannel channel_a(&reactor, &on_a, silence_us, no_adapters());
  KirvBase::UMulticastRecvChannel channel_b(&reactor, &on_b, silence_us, no_adapters());
  KirvBase::UMulticastRecvChannel channel_other(&reactor, &other_group, silence_us, no_adapters());
  ASSERT_TRUE(channel_a.join(g.group.c_str(), g.port, nullptr, interfaces.a.c_str()));
  ASSERT_TRUE(channel_b.join(g.group.c_str(), g.port, nullptr, interfaces.b.c_str()));
  ASSERT_TRUE(channel_other.join(other.group.c_str(), other.port, nullptr, interfaces.a.c_str()));
  Sender from_a(interfaces.a), from_b(interfaces.b);
  ASSERT_TRUE(from_a.ok());
  ASSERT_TRUE(from_b.ok());

  // Few enough for the smallest receive buffer a system grants.
  constexpr int kCount = 64;
  const auto read_all = [&] {
    channel_a.read();
    channel_b.read();
    channel_other.read();
  };
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(from_b.send(g.group, g.port, 'b'));
    ASSERT_TRUE(from_a.send(other.group, other.port, 'o'));
  }
  ASSERT_TRUE(eventually(
      [&] {
        read_all();
        return on_b['b'] == kCount && other_group['o'] == kCount;
      },
      kPatience))
      << on_b['b'] << " and " << other_group['o'] << " of " << kCount;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(from_a.send(g.group, g.port, 'a'));
  ASSERT_TRUE(eventually(
      [&] {
        read_all();
        return on_a['a'] == kCount;
      },
      kPatience))
      << on_a['a'] << " of " << kCount;
  read_all();
  EXPECT_EQ(on_a['b'], 0) << "joined on " << interfaces.a << ", heard the group arriving on " << interfaces.b;
  EXPECT_EQ(on_a['o'], 0) << "heard another group on the same port";
  EXPECT_EQ(on_a.total(), kCount);
  EXPECT_EQ(on_b['a'], 0) << "joined on " << interfaces.b << ", heard the group arriving on " << interfaces.a;
  EXPECT_EQ(on_b.total(), kCount);
  EXPECT_EQ(other_group.total(), kCount);
}

// Counts quotes by the run mark of the feeder that sent them.
class Spi : public KIRVJQAPI::CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override { ++connected; }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    if (info->ErrorID == 0) ++logins;
  }
  void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField*, CKIRVQvexJQRspInfoField* info, int,
                          bool is_last) override {
    if (info->ErrorID == 0 && is_last) ++sub_answers;
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override {
    if (r->PERatio1 == kMine) {
      ++mine;
    } else {
      ++others;
    }
  }
  static constexpr std::uint32_t kMine = 1;
  std::atomic<int> connected{0}, logins{0}, sub_answers{0}, mine{0}, others{0};
};

struct Api {
  explicit Api(KIRVJQAPI::MdApiOptions options) : impl(new KIRVJQAPI::CKIRVQvexJQMdApiImpl('2', std::move(options))) {}
  ~Api() { impl->Release(); }
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  KIRVJQAPI::CKIRVQvexJQMdApiImpl* operator->() { return impl; }
  KIRVJQAPI::CKIRVQvexJQMdApiImpl* impl;
};

// The API in multicast mode, with the interface named and with none (the
// system's Ethernet adapters take turns: here the one Ethernet interface),
// while a channel of the machine has joined the same group on the other
// interface, where a feeder of its own sends quotes too.
TEST(TwoInterfaces, TheApiHearsItsGroupOnlyOnTheInterfaceItJoined) {
  const TwoInterfaces interfaces;
  if (!interfaces.made()) GTEST_SKIP() << kNoSecondInterface;
  struct Case {
    const char* what;
    std::string named;   // RegisterMulticast's interface
    std::string joined;  // where the API must hear the group
    std::string other;
  } cases[] = {
      {"loopback named", interfaces.a, interfaces.a, interfaces.b},
      {"the Ethernet interface named", interfaces.b, interfaces.b, interfaces.a},
      {"nothing named: the Ethernet adapter", "", interfaces.b, interfaces.a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupAddress g;
    KirvTest::MulticastFeeder::Options feed;
    feed.group = g.group;
    feed.port = g.port;
    feed.rate = 0;
    feed.interface = c.joined;
    feed.mark = Spi::kMine;
    KirvTest::MulticastFeeder mine(feed);
    feed.interface = c.other;
    feed.mark = Spi::kMine + 1;
    KirvTest::MulticastFeeder theirs(feed);
    ASSERT_TRUE(mine.ok());
    ASSERT_TRUE(theirs.ok());

    KirvBase::ChannelReactor reactor(nullptr, 150);  // not started: the test reads
    Marks witness;
    KirvBase::UMulticastRecvChannel beside(&reactor, &witness, 600'000'000, no_adapters());
    ASSERT_TRUE(beside.join(g.group.c_str(), g.port, nullptr, c.other.c_str()));

    KIRVJQAPI::MdApiOptions options;
    options.multicast.period_us = 20'000;
    options.multicast.silence_limit_us = 600'000'000;  // no rejoin while the test runs
    Spi spi;
    Api api(options);
    api->RegisterSpi(&spi);
    const std::string group = "udp://" + g.group + ":" + std::to_string(g.port);
    api->RegisterMulticast(group.c_str(), c.named.c_str(), nullptr);
    api->Init();
    // The first datagram after the join connects.
    ASSERT_TRUE(eventually([&] { return mine.send_heartbeat() && spi.connected.load() == 1; }, kPatience));
    CKIRVQvexJQReqUserLoginField login{};
    ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
    ASSERT_TRUE(eventually([&] { return spi.logins.load() == 1; }, kPatience));
    char every[] = "";
    char* ids[] = {every};
    ASSERT_EQ(api->SubscribeMarketData(ids, 1, '1'), 0);
    ASSERT_EQ(api->SubscribeMarketData(ids, 1, '2'), 0);
    ASSERT_TRUE(eventually([&] { return spi.sub_answers.load() == 2; }, kPatience));

    // Theirs first, seen arriving on the other interface; then mine, which
    // the API takes in the order its socket got them.
    constexpr int kCount = 40;
    ASSERT_EQ(theirs.burst(kCount), std::uint64_t(kCount));
    ASSERT_TRUE(eventually(
        [&] {
          beside.read();
          return witness.total() == kCount;
        },
        kPatience));
    ASSERT_EQ(mine.burst(kCount), std::uint64_t(kCount));
    ASSERT_TRUE(eventually([&] { return spi.mine.load() == kCount; }, kPatience)) << spi.mine.load();
    EXPECT_EQ(spi.others.load(), 0) << "joined on " << c.joined << ", heard the group arriving on " << c.other;
  }
}

}  // namespace
