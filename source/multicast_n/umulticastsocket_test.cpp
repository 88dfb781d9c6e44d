#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os_socket.h"
#include "process.h"
#include "udp_multicast.h"
#include "umulticastsocket.h"

namespace KirvBase {
namespace {

using namespace std::chrono_literals;

AdapterSource only(std::vector<std::string> addresses) {
  return [addresses](std::vector<std::string>& out) {
    out = addresses;
    return true;
  };
}

// A group and port of our own, so parallel test runs do not hear each other.
struct Group {
  std::string address;
  std::uint16_t port;
  Group() {
    std::mt19937 rng(std::random_device{}() ^ unsigned(orv::process::current_process_id()));
    address = "239.255." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1);
    port = static_cast<std::uint16_t>(20000 + rng() % 30000);
  }
};

class Sender {
 public:
  explicit Sender(const char* bind_address = nullptr) : m_fd(::platform::open_udp_socket()) {
    if (bind_address != nullptr) ::platform::bind_udp(m_fd, bind_address, 0);
    ::platform::set_multicast_sender(m_fd, "127.0.0.1", 1);
  }
  ~Sender() { KirvBase::platform::close_socket(m_fd); }
  void send(const Group& g, std::size_t size, char fill = 'x') {
    std::string bytes(size, fill);
    ASSERT_EQ(::platform::send_to(m_fd, bytes.data(), int(bytes.size()), g.address.c_str(), g.port), int(size));
  }

 private:
  int m_fd;
};

class Recorder : public UMulticastCallBack {
 public:
  void on_data(int length, const char* data) override {
    std::lock_guard<std::mutex> lock(m_mu);
    lengths.push_back(length);
    first_bytes.push_back(data[0]);
  }
  void on_connected() override { ++connected; }
  void on_disconnected(const int& reason) override {
    std::lock_guard<std::mutex> lock(m_mu);
    disconnects.push_back(reason);
  }
  std::vector<int> data() {
    std::lock_guard<std::mutex> lock(m_mu);
    return lengths;
  }
  std::vector<int> lost() {
    std::lock_guard<std::mutex> lock(m_mu);
    return disconnects;
  }
  std::atomic<int> connected{0};
  std::vector<char> first_bytes;

 private:
  std::mutex m_mu;
  std::vector<int> lengths;
  std::vector<int> disconnects;
};

// Joins on loopback, or tells why this machine cannot.
bool can_join(UMulticastRecvChannel& channel, const Group& g, const char* source = nullptr) {
  return channel.join(g.address.c_str(), g.port, source, "127.0.0.1");
}

#define JOIN_OR_SKIP(channel, group, ...)                                                         \
  do {                                                                                            \
    if (!can_join(channel, group, ##__VA_ARGS__)) {                                               \
      GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a " \
                      "multicast-capable lo)";                                                    \
    }                                                                                             \
  } while (0)

// Datagram sizes: a heartbeat only connects, data of any other size reaches
// on_data, cut to the 4096-byte buffer; one read drains everything ready.
TEST(MulticastChannel, SizesHeartbeatsAndOneReadDrainsAll) {
  Group g;
  ChannelReactor reactor(nullptr, 150);  // not started: the test drives read()
  Recorder rec;
  UMulticastRecvChannel channel(&reactor, &rec, 6'000'000, only({}));
  JOIN_OR_SKIP(channel, g);
  EXPECT_GT(channel.socket().granted_receive_buffer(), 0);
  Sender s;
  s.send(g, 2);
  for (int i = 0; i < 50; ++i) s.send(g, 410, char('a' + i % 26));
  s.send(g, 1);
  s.send(g, 5000);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(channel.read(), 0);
  EXPECT_EQ(rec.connected.load(), 1);
  std::vector<int> got = rec.data();
  ASSERT_EQ(got.size(), 52u);  // all ready datagrams in one read; the heartbeat not among them
  EXPECT_EQ(got[0], 410);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(rec.first_bytes[i], char('a' + i % 26)) << "in the order sent";
  EXPECT_EQ(got[50], 1);
  EXPECT_EQ(got[51], 4096);
  EXPECT_EQ(channel.datagrams(), 53u);
  s.send(g, 2);
  std::this_thread::sleep_for(20ms);
  channel.read();
  EXPECT_EQ(rec.connected.load(), 1);  // later heartbeats only keep the group alive
  EXPECT_EQ(rec.data().size(), 52u);
}

// A configured source passes from any port of that address and nothing else.
TEST(MulticastChannel, SourceFilterMatchesAddressAnyPort) {
  Group g;
  ChannelReactor reactor(nullptr, 150);
  Recorder rec;
  UMulticastRecvChannel channel(&reactor, &rec, 6'000'000, only({}));
  JOIN_OR_SKIP(channel, g, "127.0.0.1");
  Sender from_lo("127.0.0.1");     // an ephemeral port, never the group port
  Sender from_other("127.0.0.2");  // another address on loopback
  from_other.send(g, 500, 'o');
  from_lo.send(g, 500, 'l');
  from_other.send(g, 2);
  std::this_thread::sleep_for(50ms);
  channel.read();
  ASSERT_EQ(rec.data().size(), 1u);
  EXPECT_EQ(rec.first_bytes[0], 'l');
  EXPECT_EQ(channel.datagrams(), 1u);  // the other sender's datagrams do not count as life
  EXPECT_EQ(channel.socket().filtered(), 2u);  // but they are counted
  EXPECT_EQ(channel.socket().last_filtered_sender(), "127.0.0.2");
}

TEST(MulticastSocket, InterfaceChoice) {
  Group g;
  struct Case {
    std::vector<std::string> adapters;
    const char* interface;
    std::vector<std::string> expected;  // interfaces of successive joins
  } cases[] = {
      // a named adapter is used every time
      {{"192.0.2.7", "127.0.0.1"}, "127.0.0.1", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}},
      // a local interface that is not in the adapter list may be named explicitly
      {{}, "127.0.0.1", {"127.0.0.1", "127.0.0.1"}},
      // anything else is as good as nothing: the adapters take turns
      {{"192.0.2.7", "127.0.0.1"}, "10.255.255.254", {"A", "B", "A", "B"}},
      {{"192.0.2.7", "127.0.0.1"}, nullptr, {"A", "B", "A"}},
      {{}, nullptr, {"", ""}},
  };
  for (const Case& c : cases) {
    UMulticastSocket socket(only(c.adapters));
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      socket.create();
      socket.join_group(g.address.c_str(), g.port, nullptr, c.interface);
      seen.push_back(socket.last_interface());
      socket.close();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const std::string& want = c.expected[i];
      if (want == "A" || want == "B") {
        EXPECT_NE(seen[i], seen[i % 2 == 0 ? 1 : 0]) << i;
        EXPECT_TRUE(seen[i] == "192.0.2.7" || seen[i] == "127.0.0.1") << seen[i];
        if (i >= 2) {
          EXPECT_EQ(seen[i], seen[i - 2]);
        }
      } else {
        EXPECT_EQ(seen[i], want) << i;
      }
    }
  }
}

// "GetAdaptersInfo Failed" on standard error: once when the list cannot be
// read; with a list that holds no Ethernet adapter (only loopback up) only
// when a join has no interface to use, and then once; never when the join
// names a local interface.
TEST(MulticastSocket, AdapterReports) {
  Group g;
  const AdapterSource unreadable = [](std::vector<std::string>&) { return false; };
  struct Case {
    const char* what;
    AdapterSource adapters;
    const char* interface;
    int reports;
  } cases[] = {
      {"the list cannot be read", unreadable, nullptr, 1},
      {"the list cannot be read, loopback named", unreadable, "127.0.0.1", 1},
      {"no Ethernet adapter, nothing named", only({}), nullptr, 1},
      {"no Ethernet adapter, loopback named", only({}), "127.0.0.1", 0},
      {"an adapter", only({"127.0.0.1"}), nullptr, 0},
  };
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    {
      UMulticastSocket socket(c.adapters);
      for (int attempt = 0; attempt < 3; ++attempt) {
        socket.create();
        socket.join_group(g.address.c_str(), g.port, nullptr, c.interface);
        socket.close();
      }
    }
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(text, "RuntimeError:GetAdaptersInfo Failed in line "), c.reports) << text;
    EXPECT_EQ(count(text, "RuntimeError:"), c.reports) << text;
  }
}

// What keeps a join from hearing the group is noted with its cause: the
// interface named cannot be used (the adapters take turns), none to use at
// all, the port cannot be bound, the membership refused, a source that is no
// address.
TEST(MulticastSocket, JoinNotesSayWhatStandsInTheWay) {
  Group g;
  struct Case {
    const char* what;
    std::vector<std::string> adapters;
    std::string group;
    const char* interface;
    const char* source;
    bool joins;
    std::vector<JoinProblem> problems;
    const char* says;  // in the last note's line
  } cases[] = {
      {"loopback named", {}, g.address, "127.0.0.1", nullptr, true, {}, ""},
      {"no local interface named", {"127.0.0.1"}, g.address, "10.255.255.254", nullptr, true,
       {JoinProblem::kInterfaceNotUsable}, "the interface 10.255.255.254 named for "},
      {"nothing to join on", {}, g.address, nullptr, nullptr, false, {JoinProblem::kNoInterface},
       "no interface to join "},
      {"a named interface that is no address, nothing else", {}, g.address, "eth9", nullptr, false,
       {JoinProblem::kInterfaceNotUsable, JoinProblem::kNoInterface}, "name the address of a local interface"},
      {"a group address that is not local", {}, "203.0.113.9", "127.0.0.1", nullptr, false,
       {JoinProblem::kBindFailed}, "cannot bind 203.0.113.9:"},
      {"a unicast group", {}, "127.0.0.1", "127.0.0.1", nullptr, false, {JoinProblem::kMembershipRefused},
       "the interface 127.0.0.1 refused the membership of 127.0.0.1:"},
      {"a source that is no address", {}, g.address, "127.0.0.1", "sender", false, {JoinProblem::kBadSource},
       "the source sender of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UMulticastSocket socket(only(c.adapters));
    socket.create();
    ::testing::internal::CaptureStderr();
    const bool joined = socket.join_group(c.group.c_str(), g.port, c.source, c.interface);
    ::testing::internal::GetCapturedStderr();
    if (c.joins && !joined && socket.join_notes().empty()) GTEST_SKIP() << "loopback takes no membership here";
    EXPECT_EQ(joined, c.joins);
    std::vector<JoinProblem> problems;
    for (const auto& n : socket.join_notes()) {
      problems.push_back(n.problem);
      EXPECT_EQ(n.line.rfind("multicast: ", 0), 0u) << n.line;
    }
    EXPECT_EQ(problems, c.problems);
    if (!socket.join_notes().empty()) {
      EXPECT_NE(socket.join_notes().back().line.find(c.says), std::string::npos) << socket.join_notes().back().line;
    }
    socket.close();
  }
}

class ProblemRecorder : public Recorder {
 public:
  void on_join_problem(JoinProblem problem, const std::string& line) override {
    std::lock_guard<std::mutex> lock(m_mu);
    m_problems.push_back({problem, line});
  }
  std::vector<std::pair<JoinProblem, std::string>> problems() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_problems;
  }

 private:
  std::mutex m_mu;
  std::vector<std::pair<JoinProblem, std::string>> m_problems;
};

// Through the handler, every tick meets the same problem, but the log and
// the callback hear of it once: a join that fails, a socket the system
// refuses (named with the real cause, and no socket that would hear the
// group on other interfaces joins instead), a join that hears nothing (left
// and joined again, silently for the callback's connection state, but
// named with its interface), and a join whose every datagram the source
// filter drops (the group does arrive: the line counts them instead of
// blaming the interface).
TEST(MulticastHandler, JoinProblemsAreReportedOnce) {
  Group g;
  struct Case {
    const char* what;
    const char* interface;
    std::vector<std::string> adapters;
    const char* source;
    const char* sender;  // sends to the group all along, from this address; null: nobody
    int silence_ms;      // long enough, with a sender, that no join can miss its datagrams
    JoinProblem problem;
    std::vector<const char*> says;
    std::vector<const char*> never_says;
    bool multicast_all_refused = false;
  } cases[] = {
      {"nothing to join on", nullptr, {}, nullptr, nullptr, 100, JoinProblem::kNoInterface,
       {"no interface to join"}, {}},
      {"IP_MULTICAST_ALL refused", "127.0.0.1", {"127.0.0.1"}, nullptr, nullptr, 100, JoinProblem::kSocketRefused,
       {"no socket to join ", "IP_MULTICAST_ALL cannot be turned off (", "other interfaces"},
       {"FIONBIO", "RuntimeError", "multicast: joined"}, true},
      {"joined, never a datagram", "127.0.0.1", {}, nullptr, nullptr, 100, JoinProblem::kSilent,
       {" on the interface 127.0.0.1 within 100 ms", "Does the group arrive on that interface?"}, {}},
      {"joined, every datagram from another sender", "127.0.0.1", {}, "127.0.0.1", "127.0.0.2", 400,
       JoinProblem::kFilteredOut,
       {"nothing from the source 127.0.0.1 arrived from ", " on the interface 127.0.0.1 within 400 ms, but ",
        " datagram(s) from other senders (the last from 127.0.0.2) were dropped by the source filter"},
       {"Does the group arrive on that interface?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.problem != JoinProblem::kNoInterface && c.problem != JoinProblem::kSocketRefused) {
      ChannelReactor probe_reactor(nullptr, 150);
      UMulticastRecvChannel probe(&probe_reactor, nullptr, 1, only({}));
      if (!can_join(probe, g)) GTEST_SKIP() << "loopback takes no membership here";
    }
    ChannelReactor reactor(nullptr, 150);
    ProblemRecorder rec;
    auto handler =
        std::make_unique<UMulticastRecvHandler>(&reactor, &rec, c.silence_ms * 1000, only(c.adapters), 20'000);
    handler->set_group(g.address.c_str(), g.port, c.source, c.interface);
    std::atomic<bool> sending{c.sender != nullptr};
    // The longest the sender went without sending: a busy machine may not
    // run it for a while, and a group really silent that long may be told
    // as silent too.
    std::atomic<std::int64_t> longest_gap_us{0};
    std::atomic<bool> first_sent{false};
    std::thread sender([&] {
      if (!sending) return;
      Sender s(c.sender);
      auto last = std::chrono::steady_clock::now();
      while (sending) {
        s.send(g, 410);
        const auto now = std::chrono::steady_clock::now();
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        if (first_sent && gap > longest_gap_us) longest_gap_us = gap;
        first_sent = true;
        last = now;
        std::this_thread::sleep_for(2ms);
      }
    });
    // The group speaks before the first join.
    if (c.sender != nullptr) {
      for (const auto end = std::chrono::steady_clock::now() + 60s;
           !first_sent && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    }
    ::testing::internal::CaptureStderr();
    ::platform::set_multicast_all_refused(c.multicast_all_refused);
    handler->start();
    reactor.add_handler(handler.get());
    reactor.start();
    // Several joins (and silences) in a row: three, however slowly the
    // reactor's thread gets to them.
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         handler->join_attempts() < 3 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    reactor.remove_handler(handler.get());
    // The timer goes on until the reactor has stopped: the count is read after.
    reactor.stop();
    reactor.join();
    ::platform::set_multicast_all_refused(false);
    const bool joined = handler->joined();
    const int attempts = handler->join_attempts();
    handler.reset();
    sending = false;
    sender.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(attempts, 3);
    auto problems = rec.problems();
    if (c.sender != nullptr && problems.size() == 2 && longest_gap_us.load() >= c.silence_ms * 1000 / 2) {
      // The sender was not run for that long: a join heard nothing at all,
      // and said so.
      const auto silent = std::find_if(problems.begin(), problems.end(),
                                       [](const auto& p) { return p.first == JoinProblem::kSilent; });
      if (silent != problems.end()) {
        if (const auto at = err.find(silent->second); at != std::string::npos) err.erase(at, silent->second.size());
        problems.erase(silent);
      }
    }
    ASSERT_TRUE(c.sender == nullptr || first_sent) << "the sender never sent";
    ASSERT_EQ(problems.size(), 1u) << err;
    EXPECT_EQ(problems[0].first, c.problem);
    for (const char* part : c.says) {
      EXPECT_NE(problems[0].second.find(part), std::string::npos) << problems[0].second;
    }
    for (const char* part : c.never_says) {
      EXPECT_EQ(err.find(part), std::string::npos) << err;
    }
    if (c.multicast_all_refused) {
      EXPECT_FALSE(joined);
    }
    std::size_t lines = 0;
    for (std::size_t at = err.find(problems[0].second); at != std::string::npos;
         at = err.find(problems[0].second, at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_TRUE(rec.lost().empty());  // nothing had arrived: no disconnection to report
  }
}

// Skips the test where loopback takes no membership.
#define LOOPBACK_JOINS_OR_SKIP(group)                                  \
  do {                                                                 \
    ChannelReactor probe_reactor(nullptr, 150);                        \
    UMulticastRecvChannel probe(&probe_reactor, nullptr, 1, only({})); \
    JOIN_OR_SKIP(probe, group);                                        \
  } while (0)

// A handler of the group on loopback with a silence limit of 300 ms and a
// tick of 50 ms.
std::unique_ptr<UMulticastRecvHandler> silence_handler(ChannelReactor& reactor, Recorder& rec, const Group& g) {
  auto handler = std::make_unique<UMulticastRecvHandler>(&reactor, &rec, 300'000, only({"127.0.0.1"}), 50'000);
  handler->set_group(g.address.c_str(), g.port, nullptr, "");
  return handler;
}

// The handler's life cycle with a short tick and silence limit: a join that
// hears nothing is left quietly; a group that spoke and fell silent is
// reported once, then joined again.
TEST(MulticastHandler, SilenceLeavesAndRejoins) {
  Group g;
  LOOPBACK_JOINS_OR_SKIP(g);
  ChannelReactor reactor(nullptr, 150);
  Recorder rec;
  auto handler = silence_handler(reactor, rec, g);
  handler->start();
  reactor.add_handler(handler.get());
  reactor.start();
  std::this_thread::sleep_for(600ms);  // joined, silent past the limit, left, joined again
  EXPECT_EQ(rec.connected.load(), 0);
  EXPECT_TRUE(rec.lost().empty());

  // Each connection ends in one silence report before the next; a busy
  // machine may starve the sender past the limit, which is then a silence
  // too, so the counts are compared rather than fixed.
  Sender s;
  const auto speak_until = [&](int connections) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rec.connected.load() < connections && std::chrono::steady_clock::now() < deadline) {
      s.send(g, 2);
      std::this_thread::sleep_for(20ms);
    }
    return rec.connected.load();
  };
  const auto reported_silences = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rec.lost().size() < std::size_t(rec.connected.load()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return rec.lost();
  };
  const int first = speak_until(1);
  ASSERT_GE(first, 1) << "a speaking group is never heard";
  const std::vector<int> lost = reported_silences();
  EXPECT_EQ(lost, std::vector<int>(std::size_t(first), -1)) << "one silence report per connection, each -1";
  // Rejoined: the group speaking again connects again.
  const int again = speak_until(first + 1);
  ASSERT_GE(again, first + 1) << "the group speaking again is never heard";
  EXPECT_EQ(reported_silences(), std::vector<int>(std::size_t(again), -1));
  reactor.remove_handler(handler.get());
  handler.reset();
  reactor.stop();
  reactor.join();
}

// A reactor that fell behind meets the tick past the limit with datagrams
// still waiting on the socket: they were sent in time, so the group is heard
// and stays joined. (The tick is called here by hand on a reactor that never
// runs: the datagrams wait for certain.)
TEST(MulticastHandler, DatagramsWaitingAtTheTickAreHeardNotSilence) {
  Group g;
  LOOPBACK_JOINS_OR_SKIP(g);
  ChannelReactor reactor(nullptr, 150);
  Recorder rec;
  auto handler = silence_handler(reactor, rec, g);
  Timer* tick = reactor.add_timer(kMulticastTimerId, 50'000, false, handler.get());
  handler->handle_timer(tick);
  ASSERT_TRUE(handler->joined());
  Sender s;
  s.send(g, 2);
  s.send(g, 7);
  std::this_thread::sleep_for(400ms);  // past the silence limit
  handler->handle_timer(tick);
  EXPECT_TRUE(handler->joined());
  EXPECT_EQ(rec.connected.load(), 1);
  EXPECT_EQ(rec.data(), std::vector<int>{7});  // the heartbeat is heard, not handed on
  EXPECT_TRUE(rec.lost().empty());
  reactor.remove_timer(tick);
}

}  // namespace
}  // namespace KirvBase
