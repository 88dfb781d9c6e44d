// The API object's memory under fronts that push it: one that reports a new
// trading day at every login, and one that floods the private flow while
// the callback falls behind. Each measures the process's resident memory
// (ctest runs every test in a process of its own).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "child_process.h"
#include "client_fixture.h"
#include "heldport.h"
#include "resident.h"

namespace {

using namespace std::chrono_literals;
using KirvTest::resident_bytes;

std::uint64_t grown_since(std::uint64_t base) {
  const std::uint64_t now = resident_bytes();
  return now > base ? now - base : 0;
}

// A front that names another trading day at every login and numbers its
// private flow afresh for it. The flows of each day that ended must go with
// it: kept, every day of returns would stay resident.
TEST(BoundedMemory, ANewTradingDayAtEveryLoginLetsTheEndedDayGo) {
  // Where sanitizers slow everything down (and the memory is not measured),
  // fewer and shorter days.
  constexpr int kDays = KirvTest::kResidentMeasured ? 7 : 3;
  constexpr int kWarmDays = 2;
  constexpr int kReturns = KirvTest::kResidentMeasured ? 4500 : 300;  // about 4.2 MB of returns a day
  KirvTest::TempDir dir;
  KirvTest::MiniFront front;
  KirvTest::Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  std::uint64_t warm = 0;
  for (int day = 0; day < kDays; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    KirvTest::LoginScript script;
    std::snprintf(script.trading_day, sizeof script.trading_day, "2026%04d", 101 + day);
    front.set_login(script);
    front.peer.reset_flow(2);
    ASSERT_TRUE(client.login());
    for (int k = 1; k <= kReturns; ++k) front.add_private_report(k);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", kReturns));
    EXPECT_EQ(client.spi.named("OnRtnOrder").back().as<CKIRVQvexJQOrderField>().OrderRef, kReturns);
    CKIRVQvexJQUserLogoutField logout{};
    std::strcpy(logout.UserID, "u1");
    ASSERT_EQ(client.api->ReqUserLogout(&logout, 2), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRspUserLogout"));
    client.spi.clear();
    if (day + 1 == kWarmDays) warm = resident_bytes();
  }
  // Five more days, each of which used to stay: about 21 MB.
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(grown_since(warm), std::uint64_t{8} << 20);
  }
}

// The private and public flows are made by the login answer and filled by
// the user I/O thread. Their first returns back the pages they fill, not a
// huge page at each end of a 5 MB segment (the items at one, their index at
// the other): 4 MB a flow, per object, and milliseconds to back on the
// first report's path.
TEST(BoundedMemory, TheFirstReturnsAfterALoginBackOnlyThePagesTheyFill) {
  KirvTest::TempDir dir;
  KirvTest::MiniFront front;
  KirvTest::Client::Options options;
  options.subscribe_public = true;
  KirvTest::Client client(front.address(), dir.path, options);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  const std::uint64_t base = resident_bytes();
  for (int ref = 1; ref <= 3; ++ref) front.add_private_report(ref);
  ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 3));
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(grown_since(base), std::uint64_t{1} << 20);
  }
}

// The callback of the first notice of a long flood holds the callback
// thread for a few seconds. Meanwhile the connection must stop reading at
// the unread limit (the front waits; its heartbeats wait with the rest), it
// must not take its own silence for a hung front, and afterwards every
// notice must arrive exactly once, in order.
class SlowNoticeSpi : public KIRVJQAPI::CKIRVQvexJQTraderSpi {
 public:
  explicit SlowNoticeSpi(std::uint64_t base) : m_base(base) {}
  KIRVJQAPI::CKIRVQvexJQTraderApiImpl* api = nullptr;

  void OnFrontConnected() override {
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, "10001");
    std::strcpy(req.Password, "pass10001");
    api->ReqUserLogin(&req, 1);
  }
  void OnFrontDisconnected(int reason) override {
    last_reason = reason;
    ++disconnects;
  }
  void OnRtnTradingNotice(CKIRVQvexJQTradingNoticeField* notice) override {
    int serial = 0;
    if (std::sscanf(notice->Content, "notice %d", &serial) != 1) ++out_of_order;
    if (first == 0) first = serial;
    if (last != 0 && serial != last + 1) ++out_of_order;
    last = serial;
    if (count.fetch_add(1) == 0) hold();
  }

  std::atomic<int> disconnects{0};
  std::atomic<int> last_reason{0};
  std::atomic<int> count{0};
  std::atomic<int> first{0};
  std::atomic<int> last{0};
  std::atomic<int> out_of_order{0};
  std::atomic<std::uint64_t> peak_growth{0};
  std::atomic<bool> held_back{false};  // the connection stopped reading meanwhile

 private:
  // Until the process stops growing (at least three heartbeat periods, so
  // that the idle check runs while nothing is read), at most 10 s. The idle
  // limit meanwhile is far shorter than the hold: only reading nothing
  // while held keeps the connection.
  void hold() {
    KirvBase::TcpQvexClientChannel* channel = api->user_session()->get_channel();
    const std::uint64_t idle_limit = channel->idle_limit_us();
    channel->set_idle_limit_us(500'000);
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t seen = grown_since(m_base);
    std::uint64_t mark = seen;
    auto last_growth = begin;
    for (;;) {
      std::this_thread::sleep_for(50ms);
      const std::uint64_t now = grown_since(m_base);
      const auto t = std::chrono::steady_clock::now();
      if (now > mark + (std::uint64_t{1} << 20)) {
        last_growth = t;
        mark = now;
      }
      seen = std::max(seen, now);
      if ((t - begin >= 3s && t - last_growth >= 1s) || t - begin >= 10s) break;
    }
    peak_growth = seen;
    held_back = api->user_session()->backlog().full();
    channel->set_idle_limit_us(idle_limit);
  }

  const std::uint64_t m_base;
};

TEST(BoundedMemory, AFloodOfReturnsWaitsAtTheFrontWhileTheCallbackIsBehind) {
  // About 160 MB on the wire (fewer where sanitizers slow everything down).
  constexpr int kNotices = KirvTest::kResidentMeasured ? 250'000 : 30'000;
  // The front's port, and the query port after it, which nothing serves.
  const std::vector<KirvTest::HeldPort> held = KirvTest::HeldPort::consecutive(2);
  ASSERT_EQ(held.size(), 2u);
  const int port = held[0].port();
  KirvTest::ChildProcess front({TRADEFRONT_PROGRAM, "--investors", TRADEFRONT_FIXTURE, "--port",
                                std::to_string(port), "--trading-day", "20261214", "--quiet"});
  std::string line;
  while (front.read_line(line) && line.rfind("listening on", 0) != 0) {
  }
  ASSERT_EQ(line, "listening on 127.0.0.1:" + std::to_string(port));
  // The flood is made before the client connects: making it holds the
  // front's thread for as long as the machine takes, and a client connected
  // meanwhile would rightly hear nothing, not even a heartbeat.
  ASSERT_TRUE(front.write_line("flood INV001 " + std::to_string(kNotices)));
  ASSERT_TRUE(front.read_line(line, 300s));
  ASSERT_EQ(line, "private sequence " + std::to_string(kNotices));

  KirvTest::TempDir dir;
  SlowNoticeSpi spi(resident_bytes());
  ::setenv("JQTRADERAPI_UNREAD_LIMIT", "4M", 1);
  auto* api = static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(
      KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.path.c_str(), false));
  ::unsetenv("JQTRADERAPI_UNREAD_LIMIT");
  struct Releaser {
    KIRVJQAPI::CKIRVQvexJQTraderApiImpl* api;
    ~Releaser() { api->Release(); }
  } releaser{api};
  EXPECT_EQ(api->unread_limit(), std::uint64_t{4} << 20);
  spi.api = api;
  api->RegisterSpi(&spi);
  api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Restart);
  api->Init();

  ASSERT_TRUE(KirvTest::eventually([&] { return spi.count.load() >= kNotices; }, 60s)) << spi.count.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(spi.count.load(), kNotices);
  EXPECT_EQ(spi.out_of_order.load(), 0);
  EXPECT_EQ(spi.last.load() - spi.first.load() + 1, kNotices);
  EXPECT_EQ(spi.disconnects.load(), 0) << "the last for reason " << spi.last_reason.load();
  // The limit, the flow's first segment (5 MB) and room for the rest; all
  // of it (about 160 MB) when nothing holds the connection back.
  if (KirvTest::kResidentMeasured) {
    EXPECT_LT(spi.peak_growth.load(), std::uint64_t{24} << 20);
  }
  EXPECT_TRUE(spi.held_back.load());
}

}  // namespace
