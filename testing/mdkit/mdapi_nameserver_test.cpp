// The market-data API's name-server lookup against the loopback name server
// (market-data layout) and the loopback market-data front: the fronts found
// are connected, the login package carries root TID 9, rotation moves past a
// dead name server, empty answers and unreachable name servers are reported
// once, and Release ends a lookup that never gets its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heldport.h"
#include "kirv_fake_clock.h"
#include "md_api_impl.h"
#include "mdfront.h"
#include "md_log_lines.h"
#include "nameserver.h"
#include "qvex_packages.h"
#include "qvexpackage.h"

namespace {

using namespace KIRVJQAPI;
using namespace std::chrono_literals;
using KirvTest::eventually;
using KirvTest::LogLines;
using KirvTest::LoopbackNameServer;
using KirvTest::NameServerEntry;
using KirvTest::NameServerLayout;

class Spi : public CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override { ++connected; }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    std::lock_guard<std::mutex> lock(mu);
    error_texts.push_back(info->ErrorMsg);
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mu);
    return error_texts;
  }
  std::atomic<int> connected{0};
  std::mutex mu;
  std::vector<std::string> error_texts;
};

struct Api {
  Api() : impl(new CKIRVQvexJQMdApiImpl('1')) {}
  ~Api() {
    if (impl) impl->Release();
  }
  CKIRVQvexJQMdApiImpl* operator->() { return impl; }
  CKIRVQvexJQMdApiImpl* impl;
};

// A port nothing listens on, held (bound, never listening) until the test
// program ends: one found free and closed again could be taken by another
// test before it is used.
int closed_port() {
  static std::vector<KirvTest::HeldPort> held;
  held.emplace_back();
  EXPECT_TRUE(held.back().held());
  return held.back().port();
}

std::string address(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace

TEST(MdApiNameServer, TheAnswerBringsTheFront) {
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  LoopbackNameServer ns({{1, "127.0.0.1", front.port()}, {1, "127.0.0.2", 1}}, NameServerLayout::market_data);
  Spi spi;
  Api api;
  api->RegisterSpi(&spi);
  api->RegisterNameServer(address(ns.port()).c_str());
  ASSERT_EQ(RegisterDovrUserInfo(api.impl, "10001", '1'), 0);
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }, 60s));
  EXPECT_EQ(api->fronts(), (std::vector<std::string>{address(front.port()), "tcp://127.0.0.2:1"}));
  EXPECT_EQ(ns.logins(), 1);
  // The login package: header, the market-data login root, the user-info leaf.
  const std::string login = ns.last_login();
  ASSERT_GE(login.size(), 46u);
  KirvBase::QvexNodeHeader root;
  std::memcpy(&root, login.data() + 8, sizeof root);
  EXPECT_EQ(root.tid, KirvBase::pkg::kMdNameServerLogin);
  ASSERT_EQ(login.size(), 46u);
  EXPECT_STREQ(login.data() + 24, "10001");
  EXPECT_EQ(login[45], '1');
  // Done with its one answer, the session is gone.
  EXPECT_TRUE(eventually([&] { return !api->name_server_session_alive(); }));
  EXPECT_TRUE(spi.errors().empty());
}

// What the caller hears when the lookup cannot bring a front.
TEST(MdApiNameServer, FailuresAreReportedOnce) {
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  LoopbackNameServer empty({}, NameServerLayout::market_data);
  LoopbackNameServer good({{1, "127.0.0.1", front.port()}}, NameServerLayout::market_data);
  const int dead = closed_port();
  struct Case {
    std::string name_servers;
    int connects;
    std::vector<std::string> errors;
  } cases[] = {
      {address(empty.port()), 0, {kErrorNameServerEmpty.text}},
      {address(dead), 0, {kErrorNoNameServer.text}},
      {address(dead) + "," + address(dead), 0, {kErrorNoNameServer.text}},
      // The first is dead: the second is asked, and nothing is reported.
      {address(dead) + "," + address(good.port()), 1, {}},
      {"tcp://:1,nothing", 0, {kErrorNoNameServer.text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_servers);
    Spi spi;
    {
      Api api;
      api->RegisterSpi(&spi);
      api->RegisterNameServer(c.name_servers.c_str());
      api->Init();
      if (c.connects > 0) {
        ASSERT_TRUE(eventually([&] { return spi.connected.load() == c.connects; }, 60s));
      } else {
        ASSERT_TRUE(eventually([&] { return !spi.errors().empty(); }, 60s));
      }
      // The dead ones are tried again every second; the report is not repeated.
      std::this_thread::sleep_for(c.connects > 0 ? 0ms : 1500ms);
    }
    EXPECT_EQ(spi.errors(), c.errors);
  }
}

// Registered fronts are connected at once; the answer's fronts are appended
// for later switches. A lookup that brings nothing is no news to a caller
// that has its fronts.
TEST(MdApiNameServer, RegisteredFrontsComeFirst) {
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  LoopbackNameServer answering({{1, "127.0.0.3", 7}}, NameServerLayout::market_data);
  LoopbackNameServer empty({}, NameServerLayout::market_data);
  struct Case {
    const char* what;
    std::string name_server;
    std::vector<std::string> added;
  } cases[] = {
      {"an answer with a front", address(answering.port()), {"tcp://127.0.0.3:7"}},
      {"an empty answer", address(empty.port()), {}},
      {"no name server reachable", address(closed_port()), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spi spi;
    Api api;
    api->RegisterSpi(&spi);
    api->RegisterFront(address(front.port()).c_str());
    api->RegisterNameServer(c.name_server.c_str());
    api->Init();
    std::vector<std::string> expected{address(front.port())};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1 && api->fronts() == expected; }, 60s));
    // Long enough for an answer, or for a dead name server's second failure.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(api->fronts(), expected);
    EXPECT_TRUE(spi.errors().empty());
  }
}

// A name server that never answers: Release ends the lookup without waiting
// for it, and the object goes with nothing left running.
TEST(MdApiNameServer, ReleaseDuringALookup) {
  LoopbackNameServer ns({{2, "127.0.0.1", 1}}, NameServerLayout::market_data);
  KirvTest::NameServerFaults silent;
  silent.no_answer = true;
  ns.set_faults(silent);
  for (int round = 0; round < 5; ++round) {
    Spi spi;
    Api api;
    api->RegisterSpi(&spi);
    api->RegisterNameServer(address(ns.port()).c_str());
    api->Init();
    ASSERT_TRUE(eventually([&] { return ns.logins() > round; }, 60s));
    const auto start = std::chrono::steady_clock::now();
    api->Release();
    api.impl = nullptr;
    // The answer never comes: a Release that waited for it would hang. The
    // bound is for that, not for the pace of the threads it ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(spi.errors().empty());
  }
}

// The name-server session is the client layer's, but what it logs for the
// market-data library goes out under that library's name, through its log
// (the trader API's log is not even linked into this library).
TEST(MdApiNameServer, ItsLinesCarryTheMarketDataLibrarysName) {
  LoopbackNameServer ns({{1, "127.0.0.1", 1}}, NameServerLayout::market_data);
  KirvTest::NameServerFaults faults;
  faults.pointer_root = true;
  ns.set_faults(faults);
  LogLines log;
  const auto logged = [&] { return !log.with("name server: the answer's root is a pointer node").empty(); };
  {
    Spi spi;
    Api api;
    api->RegisterSpi(&spi);
    api->RegisterNameServer(address(ns.port()).c_str());
    api->Init();
    EXPECT_TRUE(eventually(logged, 60s));
  }
}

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
TEST(MdApiNameServer, DeadFrontsBeforeTheLiveOneCostABoundedWait) {
  constexpr int kFrontWaitMs = 5000;
  KirvBase::FakeClock clock(1'000'000'000'000);
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  KirvTest::UnansweredPort unanswered;
  ASSERT_TRUE(unanswered.ready());
  const auto refusing = static_cast<std::uint16_t>(closed_port());
  std::vector<NameServerEntry> entries;
  for (int i = 0; i < 600; ++i) entries.push_back({1, "127.0.0.1", i % 10 == 0 ? unanswered.port() : refusing});
  entries.push_back({1, "127.0.0.1", front.port()});
  LoopbackNameServer ns(entries, NameServerLayout::market_data);
  LogLines log;
  ::setenv("JQAPI_NAME_SERVER_FRONT_WAIT_MS", std::to_string(kFrontWaitMs).c_str(), 1);
  ::setenv("JQAPI_NAME_SERVER_TOTAL_WAIT_MS", "60000", 1);
  ::setenv("JQAPI_NAME_SERVER_FRONTS", "20", 1);
  Spi spi;
  {
    Api api;
    ::unsetenv("JQAPI_NAME_SERVER_FRONT_WAIT_MS");
    ::unsetenv("JQAPI_NAME_SERVER_TOTAL_WAIT_MS");
    ::unsetenv("JQAPI_NAME_SERVER_FRONTS");
    api->RegisterSpi(&spi);
    api->RegisterNameServer(address(ns.port()).c_str());
    api->Init();
    ASSERT_TRUE(eventually([&] { return unanswered.pending_connects() >= 1; }, 60s))
        << "the probe dialled no host; " << testing::PrintToString(log.with("name server"));
    ASSERT_TRUE(eventually([&] { return unanswered.pending_connects() >= 60; }, 5s))
        << unanswered.pending_connects() << " of the 60 hosts that never answer dialled at once; "
        << testing::PrintToString(log.with("name server"));
    KirvTest::QvexPeer& live = front.peer();
    ASSERT_TRUE(eventually([&] { return live.connections_accepted() >= 1 && live.connections_open() == 0; }, 60s))
        << "the live front was not dialled, or the probe did not hear it greet, before any time passed; "
        << testing::PrintToString(log.with("name server"));
    clock.advance(kFrontWaitMs * 1000);
    ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }, 60s))
        << testing::PrintToString(log.with("name server"));
    for (const int dead : {static_cast<int>(refusing), static_cast<int>(unanswered.port())}) {
      EXPECT_EQ(log.with("front 127.0.0.1:" + std::to_string(dead) + ":"), std::vector<std::string>{}) << dead;
    }
    const std::vector<std::string> fronts = api->fronts();
    EXPECT_EQ(fronts.size(), 20u);
    EXPECT_EQ(fronts.back(), address(front.port()));
    EXPECT_TRUE(spi.errors().empty());
  }
  const std::vector<std::string> tried = log.with("601 front(s) listed");
  ASSERT_EQ(tried.size(), 1u);
  const std::size_t waited = tried[0].find("; in ");
  ASSERT_NE(waited, std::string::npos) << tried[0];
  EXPECT_LE(std::stoull(tried[0].substr(waited + 5)), static_cast<unsigned long long>(kFrontWaitMs)) << tried[0];
  EXPECT_NE(tried[0].find("60 did not answer the connect"), std::string::npos) << tried[0];
  EXPECT_EQ(log.count("20 of 601 front(s) kept"), 1);
}
