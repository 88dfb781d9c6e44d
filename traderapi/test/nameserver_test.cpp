// The name-server lookup of the API object against the loopback name server
// and trading front: the login package, fronts found and connected, rotation
// between name servers, unreachable name servers and empty answers reported,
// malformed answers refused, a second answer ignored, Release during a lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "api_common.h"
#include "client_fixture.h"
#include "dovr_api_session.h"
#include "heldport.h"
#include "kirv_fake_clock.h"
#include "nameserver.h"
#include "qvex_packages.h"
#include "tradefront.h"

namespace {

using namespace std::chrono_literals;
using KirvTest::LoopbackNameServer;
using KirvTest::NameServerEntry;
using KirvTest::NameServerFaults;

// A port nothing listens on, held (bound, never listening) until the test
// program ends: one found free and closed again could be taken by another
// test before it is used.
int closed_port() {
  static std::vector<KirvTest::HeldPort> held;
  held.emplace_back();
  EXPECT_TRUE(held.back().held());
  return held.back().port();
}

KirvTest::TradeFrontOptions front_options() {
  KirvTest::TradeFrontOptions o;
  std::string error;
  EXPECT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  return o;
}

struct Lookup {
  explicit Lookup(const std::string& name_servers)
      : api(static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(
            KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.path.c_str(), false))) {
    api->RegisterSpi(&spi);
    api->RegisterNameServer(name_servers.c_str());
    KIRVJQAPI::RegisterDovrUserInfo(api, "10001", '1');
  }
  ~Lookup() { release(); }
  void release() {
    if (api != nullptr) api->Release();
    api = nullptr;
  }
  std::vector<int> disconnect_reasons() const {
    std::vector<int> out;
    for (const auto& c : spi.named("OnFrontDisconnected")) out.push_back(c.reason);
    return out;
  }
  KirvTest::TempDir dir;
  KirvTest::RecordingSpi spi;
  KIRVJQAPI::CKIRVQvexJQTraderApiImpl* api;
};

std::string address(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

TEST(NameServer, LooksUpTheFrontAndConnects) {
  KirvTest::TradeFront front(front_options());
  LoopbackNameServer ns({NameServerEntry{2, "127.0.0.1", front.port()}});
  Lookup lookup(address(ns.port()));
  lookup.api->Init();
  ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected"));
  EXPECT_EQ(lookup.api->fronts(), std::vector<std::string>{address(front.port())});

  // The login package: 46 bytes, one QvexDovrUserInfoField with the account.
  const std::string login = ns.last_login();
  ASSERT_EQ(login.size(), 46u);
  std::uint16_t tid = 0, leaf_tid = 0;
  std::memcpy(&tid, login.data() + 10, 2);
  std::memcpy(&leaf_tid, login.data() + 18, 2);
  EXPECT_EQ(tid, KirvBase::pkg::kTraderNameServerLogin);
  EXPECT_EQ(leaf_tid, QvexDovrUserInfoField::kTid);
  EXPECT_STREQ(login.data() + 24, "10001");
  EXPECT_EQ(login[45], '1');
}

TEST(NameServer, AnswerEntriesDecoded) {
  // udp, ssl (refused: no TLS here, never downgraded) and tcp entries; the
  // address's first octet stands last.
  KirvTest::TradeFront front(front_options());
  LoopbackNameServer ns({NameServerEntry{0, "192.168.1.10", 8000}, NameServerEntry{1, "10.0.0.1", 9000},
                         NameServerEntry{2, "127.0.0.1", front.port()}});
  Lookup lookup(address(ns.port()));
  lookup.api->Init();
  ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected", 1, 60s));
  EXPECT_EQ(lookup.api->fronts(),
            (std::vector<std::string>{"udp://192.168.1.10:8000", address(front.port())}));
}

TEST(NameServer, RotatesToTheNextNameServer) {
  KirvTest::TradeFront front(front_options());
  LoopbackNameServer ns({NameServerEntry{2, "127.0.0.1", front.port()}});
  Lookup lookup(address(closed_port()) + "," + address(ns.port()));
  lookup.api->Init();
  ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected", 1, 60s));
  EXPECT_EQ(ns.logins(), 1);
}

TEST(NameServer, UnreachableAndEmptyAnswersAreReported) {
  {
    Lookup lookup(address(closed_port()));
    lookup.api->Init();
    ASSERT_TRUE(lookup.spi.wait_for("OnFrontDisconnected", 2, 60s));
    EXPECT_EQ(lookup.disconnect_reasons()[0], KIRVJQAPI::kReasonNameServersUnreachable);
  }
  for (bool ssl_only : {false, true}) {
    SCOPED_TRACE(ssl_only ? "ssl entries only" : "empty answer");
    LoopbackNameServer ns({NameServerEntry{1, "127.0.0.1", 9000}});
    NameServerFaults f;
    f.empty_answer = !ssl_only;
    ns.set_faults(f);
    Lookup lookup(address(ns.port()));
    lookup.api->Init();
    ASSERT_TRUE(lookup.spi.wait_for("OnFrontDisconnected", 1, 60s));
    EXPECT_EQ(lookup.disconnect_reasons()[0], KIRVJQAPI::kReasonNoFrontFromNameServer);
    EXPECT_TRUE(lookup.api->fronts().empty());
  }
}

// With fronts and name servers both registered, Init runs both: the first
// front is connected at once, and the fronts the name server names join the
// rotation behind the registered ones. A lookup that brings nothing is no
// news to a caller that has its fronts.
TEST(NameServer, RegisteredFrontsAreConnectedAndTheLookupAddsToThem) {
  KirvTest::TradeFront front(front_options());
  LoopbackNameServer answering({NameServerEntry{2, "127.0.0.1", 9000}});
  LoopbackNameServer empty({});
  NameServerFaults f;
  f.empty_answer = true;
  empty.set_faults(f);
  const std::string dead = address(closed_port());
  struct Case {
    const char* what;
    std::string name_server;
    LoopbackNameServer* asked;  // null: never reached
    std::vector<std::string> added;
  } cases[] = {
      {"an answer with a front", address(answering.port()), &answering, {"tcp://127.0.0.1:9000"}},
      {"an empty answer", address(empty.port()), &empty, {}},
      {"no name server reachable", dead, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int logins_before = c.asked != nullptr ? c.asked->logins() : 0;
    Lookup lookup(c.name_server);
    lookup.api->RegisterFront(address(front.port()).c_str());
    lookup.api->Init();
    ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected"));
    std::vector<std::string> expected{address(front.port())};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    if (c.asked != nullptr) {
      EXPECT_TRUE(KirvTest::eventually([&] { return c.asked->logins() > logins_before; }, 60s));
    }
    // Long enough for an answer, or for a dead name server's second failure.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lookup.api->fronts(), expected);
    EXPECT_EQ(lookup.spi.count("OnFrontDisconnected"), 0u);
    EXPECT_EQ(lookup.spi.count("OnFrontConnected"), 1u);
  }
}

TEST(NameServer, MalformedAnswersCloseTheConnectionAndAreNeverRead) {
  struct Case {
    const char* what;
    NameServerFaults faults;
  };
  NameServerFaults seq2, pointer, past;
  seq2.sequence_two = true;
  pointer.pointer_root = true;
  past.root_past_body = true;
  for (const Case& c : {Case{"sequence 2", seq2}, Case{"pointer root", pointer}, Case{"root past body", past}}) {
    SCOPED_TRACE(c.what);
    LoopbackNameServer ns({NameServerEntry{2, "127.0.0.1", 9000}});
    ns.set_faults(c.faults);
    Lookup lookup(address(ns.port()));
    lookup.api->Init();
    // Closed and tried again a second later: a second login, no front.
    ASSERT_TRUE(KirvTest::eventually([&] { return ns.logins() >= 2; }, 60s));
    EXPECT_TRUE(lookup.api->fronts().empty());
    EXPECT_EQ(lookup.spi.count("OnFrontConnected"), 0u);
  }
}

TEST(NameServer, OnlyTheFirstAnswerCounts) {
  KirvTest::TradeFront front(front_options());
  LoopbackNameServer ns({NameServerEntry{2, "127.0.0.1", front.port()}});
  NameServerFaults f;
  f.two_answers = true;
  ns.set_faults(f, {NameServerEntry{2, "127.0.0.1", 9999}});
  Lookup lookup(address(ns.port()));
  lookup.api->Init();
  ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lookup.api->fronts(), std::vector<std::string>{address(front.port())});
}

// Release returns whatever the lookup is doing (it never waits for an
// answer), and the lookup ends with it: its connection to the name server
// is closed and nothing comes back to it.
TEST(NameServer, ReleaseEndsALookupInProgress) {
  LoopbackNameServer silent({});
  NameServerFaults f;
  f.no_answer = true;
  silent.set_faults(f);
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "logged in, waiting for the answer" : "retrying a name server that refuses");
    Lookup lookup(reachable ? address(silent.port()) : address(closed_port()));
    lookup.api->Init();
    if (reachable) {
      ASSERT_TRUE(KirvTest::eventually([&] { return silent.logins() == 1; }));
    } else {
      std::this_thread::sleep_for(1200ms);
    }
    // A Release that waited for the answer would hang. The bound is for
    // that, not for the pace of the threads it ends.
    const auto t0 = std::chrono::steady_clock::now();
    lookup.release();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  }
  EXPECT_TRUE(KirvTest::eventually([&] { return silent.peer().connections_open() == 0; }));
  const int accepted = silent.peer().connections_accepted();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(silent.peer().connections_accepted(), accepted);
  EXPECT_EQ(silent.logins(), 1);

  // Release at every moment around an answer: the callback thread deletes
  // the session after the answer while Release ends it (the sanitizer
  // builds catch the two meeting). Each returns and leaves no connection to
  // the name server behind.
  LoopbackNameServer answering({NameServerEntry{2, "127.0.0.1", static_cast<std::uint16_t>(closed_port())}});
  for (int delay_us = 0; delay_us <= 20000; delay_us += 500) {
    SCOPED_TRACE(delay_us);
    Lookup lookup(address(answering.port()));
    lookup.api->Init();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    const auto t0 = std::chrono::steady_clock::now();
    lookup.release();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    EXPECT_TRUE(KirvTest::eventually([&] { return answering.peer().connections_open() == 0; }));
  }
}

// Lines of the library's log, while a test keeps them.
std::mutex g_lines_mu;
std::vector<std::string> g_lines;
struct LogLines {
  LogLines() {
    KIRVJQAPI::set_api_log_sink([](const char* line) {
      std::lock_guard<std::mutex> lock(g_lines_mu);
      g_lines.emplace_back(line);
    });
  }
  ~LogLines() {
    KIRVJQAPI::set_api_log_sink(nullptr);
    std::lock_guard<std::mutex> lock(g_lines_mu);
    g_lines.clear();
  }
  std::vector<std::string> with(const std::string& part) const {
    std::lock_guard<std::mutex> lock(g_lines_mu);
    std::vector<std::string> out;
    for (const auto& l : g_lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
};

// Environment variables set while it lives.
struct Environment {
  explicit Environment(std::vector<std::pair<std::string, std::string>> values) : names() {
    for (const auto& [name, value] : values) {
      ::setenv(name.c_str(), value.c_str(), 1);
      names.push_back(name);
    }
  }
  ~Environment() {
    for (const auto& name : names) ::unsetenv(name.c_str());
  }
  std::vector<std::string> names;
};

// An answer that lists hundreds of dead fronts (refusing, and hosts that
// never answer) before the live one: the object looks at them all at once
// within the probe's limits and makes its first connection to the live one,
// instead of one failed connection per dead front; it keeps a bounded list
// and logs what it left out. The framework clock stands still until the
// live front has greeted the probe, so no wait of the probe's can have run
// out before every front is dialled, whatever pace a busy machine gives it;
// then one front wait passes, and it is all the probe waited. No dead front
// is ever dialled.
// Tried one at a time, the probe would wait on the first host that never
// answers for ever: the hosts' connects are all under way at once, seen in
// the system's socket table, within a few seconds of the first (dialling
// them waits for nothing), or the test fails then, not at its hang bound.
TEST(NameServer, DeadFrontsBeforeTheLiveOneCostABoundedWait) {
  constexpr int kFrontWaitMs = 5000;
  KirvBase::FakeClock clock(1'000'000'000'000);
  KirvTest::TradeFront front(front_options());
  KirvTest::UnansweredPort unanswered;
  ASSERT_TRUE(unanswered.ready());
  const auto refusing = static_cast<std::uint16_t>(closed_port());
  std::vector<NameServerEntry> entries;
  for (int i = 0; i < 400; ++i) entries.push_back({2, "127.0.0.1", i % 10 == 0 ? unanswered.port() : refusing});
  entries.push_back({2, "127.0.0.1", front.port()});
  for (int i = 0; i < 50; ++i) entries.push_back({2, "127.0.0.1", refusing});
  LoopbackNameServer ns(entries);
  LogLines log;
  const Environment waits(
      {{"JQAPI_NAME_SERVER_FRONT_WAIT_MS", std::to_string(kFrontWaitMs)}, {"JQAPI_NAME_SERVER_TOTAL_WAIT_MS", "60000"}});
  Lookup lookup(address(ns.port()));
  EXPECT_EQ(lookup.api->front_probe_limits().front_wait_ms, kFrontWaitMs);
  lookup.api->Init();
  ASSERT_TRUE(KirvTest::eventually([&] { return unanswered.pending_connects() >= 1; }))
      << "the probe dialled no host; " << testing::PrintToString(log.with("name server"));
  ASSERT_TRUE(KirvTest::eventually([&] { return unanswered.pending_connects() >= 40; }, 5s))
      << unanswered.pending_connects() << " of the 40 hosts that never answer dialled at once; "
      << testing::PrintToString(log.with("name server"));
  ASSERT_TRUE(KirvTest::eventually([&] { return front.connections_accepted() >= 1 && front.connections().empty(); }))
      << "the live front was not dialled, or the probe did not hear it greet, before any time passed; "
      << testing::PrintToString(log.with("name server"));
  clock.advance(kFrontWaitMs * 1000);
  ASSERT_TRUE(lookup.spi.wait_for("OnFrontConnected", 1, 60s)) << testing::PrintToString(log.with("name server"));
  for (const int dead : {static_cast<int>(refusing), static_cast<int>(unanswered.port())}) {
    EXPECT_EQ(log.with("front 127.0.0.1:" + std::to_string(dead) + ":"), std::vector<std::string>{}) << dead;
  }
  const std::vector<std::string> fronts = lookup.api->fronts();
  EXPECT_EQ(fronts.size(), static_cast<std::size_t>(KIRVJQAPI::FrontProbeLimits::kDefaultMaxFronts));
  EXPECT_EQ(std::count(fronts.begin(), fronts.end(), address(front.port())), 1);
  EXPECT_EQ(lookup.spi.count("OnFrontDisconnected"), 0u);
  const auto tried = log.with("451 front(s) listed");
  ASSERT_EQ(tried.size(), 1u);
  const std::size_t waited = tried[0].find("; in ");
  ASSERT_NE(waited, std::string::npos) << tried[0];
  EXPECT_LE(std::stoull(tried[0].substr(waited + 5)), static_cast<unsigned long long>(kFrontWaitMs)) << tried[0];
  EXPECT_NE(tried[0].find("1 greeted"), std::string::npos) << tried[0];
  EXPECT_NE(tried[0].find("40 did not answer the connect"), std::string::npos) << tried[0];
  const auto skipped = log.with("64 of 451 front(s) kept");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("and 383 more"), std::string::npos) << skipped[0];
}

}  // namespace
