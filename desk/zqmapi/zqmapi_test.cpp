/*
 * Tests the API through its public header, mostly in the simulator mode. A test scripts the front
 * through ZqmSimulator, a recording spi turns callbacks into short strings on the library thread,
 * and wait_delivered lets the queue drain before the strings are compared. Each API object is
 * released before its spi goes out of scope, since queued callbacks use the spi until then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "zqmapi/ZqmApi.h"
#include "zqmapi/ZqmSimulator.h"

using namespace KIRVLEV1API;

namespace {

class RecordingSpi : public CKIRVQvexZqmSpi {
 public:
  void OnFrontConnected() override { add("connected"); }
  void OnFrontDisconnected(int reason) override { add("disconnected " + std::to_string(reason)); }
  void OnRspUserLogin(CKIRVQvexZqmReqUserLoginField* login, CKIRVQvexZqmRspInfoField* info, int id, bool) override {
    // The text is the user, the error and the request id, as in "login u1 3 3"; a null info, which
    // means success, is written as 0.
    add("login " + std::string(login->UserID) + " " + std::to_string(info ? info->ErrorID : 0) + " " +
        std::to_string(id));
  }
  void OnRspSubMarketData(CKIRVQvexZqmSpecificSecurityField* sec, CKIRVQvexZqmRspInfoField* info, int,
                          bool) override {
    add("sub " + std::string(sec->SecurityID) + " " + std::to_string(info ? info->ErrorID : 0));
  }
  void OnRtnMarketData(CKIRVQvexZqmMarketDataField* q) override { add("quote " + std::string(q->SecurityID)); }
  void OnRtnMarketDataAlt(CKIRVQvexZqmMarketDataField* q) override { add("alt " + std::string(q->SecurityID)); }

  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(what);
    // Compares with the thread that built the spi, which is the test's own; the flag stays set
    // once a callback has run there.
    if (std::this_thread::get_id() == m_caller) m_on_caller = true;
    ++m_count;
    // Sleeps with the lock held, which holds up the library thread and lets a backlog build in the
    // queue.
    if (m_slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::thread::id m_caller = std::this_thread::get_id();
  bool m_on_caller = false;
  std::atomic<int> m_count{0};
  bool m_slow = false;
};

CKIRVQvexZqmApi* make_sim() {
  char mode = 'S', option = '0';
  return CKIRVQvexZqmApi::CreateQvexZqmApi(mode, option);
}

}  // namespace

TEST(Zqmapi, QuoteRecordKeepsTheDeskOffsets) {
  // The offsets are pinned at compile time in the header; this checks the
  // record a quote arrives in is the same the header describes.
  CKIRVQvexZqmMarketDataField q{};
  auto* base = reinterpret_cast<unsigned char*>(&q);
  q.UpperLimitPrice = 1.5;
  double at208;
  // Read through memcpy at the raw byte offset, so the check does not depend on the member's name
  // or break the aliasing rules.
  std::memcpy(&at208, base + 208, 8);
  EXPECT_EQ(at208, 1.5);
  q.AskVolume5 = 7;
  std::int64_t at400;
  std::memcpy(&at400, base + 400, 8);
  EXPECT_EQ(at400, 7);
  EXPECT_EQ(sizeof q, 448u);
}

// Walks one session in order and compares the whole event list at the end. The refused first login
// leaves no event, so nine strings are expected.
TEST(Zqmapi, SimulatorRunsConnectLoginSubscribeAndReconnect) {
  CKIRVQvexZqmApi* api = make_sim();
  ZqmSimulator* sim = ZqmSimulatorOf(api);
  ASSERT_NE(sim, nullptr);
  RecordingSpi spi;
  api->RegisterSpi(&spi);
  char front[] = "tcp://127.0.0.1:1";
  api->RegisterFront(front);
  CKIRVQvexZqmReqUserLoginField login{};
  std::strcpy(login.UserID, "u1");
  EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);  // not connected yet
  api->Init();
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(api->ReqUserLogin(&login, 2), 0);
  char code[] = "10005678";
  char* codes[] = {code};
  // Set before the subscription, because the simulator looks the failure up when the request is
  // made and not when the answer is delivered.
  sim->fail_subscription("bad", 77, "no such code");
  EXPECT_EQ(api->SubscribeMarketData(codes, 1, '1'), 0);
  char bad[] = "bad";
  char* bads[] = {bad};
  EXPECT_EQ(api->SubscribeMarketData(bads, 1, '2'), 0);
  CKIRVQvexZqmMarketDataField q{};
  std::strcpy(q.SecurityID, "10005678");
  sim->push_quote(q);
  sim->push_quote(q, true);
  // The front is still available, so this queues two events: "disconnected -4097" and then
  // "connected".
  sim->drop_connection(-4097);
  // Login 2 was already answered with 0; this result reaches login 3, recorded as "login u1 3 3".
  sim->set_login_result(3, "bad password");
  ASSERT_TRUE(sim->wait_delivered(2000));
  EXPECT_EQ(api->ReqUserLogin(&login, 3), 0);
  ASSERT_TRUE(sim->wait_delivered(2000));
  std::vector<std::string> want = {"connected",      "login u1 0 2",         "sub 10005678 0",
                                   "sub bad 77",     "quote 10005678",       "alt 10005678",
                                   "disconnected -4097", "connected",        "login u1 3 3"};
  EXPECT_EQ(spi.events(), want);
  EXPECT_FALSE(spi.m_on_caller);
  // Requests are listed as code, underscore, exchange, including the one that was refused.
  EXPECT_EQ(sim->subscriptions(), (std::vector<std::string>{"10005678_1", "bad_2"}));
  EXPECT_EQ(sim->front(), "tcp://127.0.0.1:1");
  api->Release();
}

TEST(Zqmapi, FrontDownMeansNoReconnectUntilItIsBack) {
  CKIRVQvexZqmApi* api = make_sim();
  ZqmSimulator* sim = ZqmSimulatorOf(api);
  RecordingSpi spi;
  api->RegisterSpi(&spi);
  // Set before Init, which would otherwise connect at once.
  sim->set_front_available(false);
  api->Init();
  ASSERT_TRUE(sim->wait_delivered(1000));
  EXPECT_TRUE(spi.events().empty());
  sim->set_front_available(true);
  // Taking the front away does not end the connection just made; it means the drop on the next
  // line is not followed by a reconnect.
  sim->set_front_available(false);
  sim->drop_connection(-1);
  ASSERT_TRUE(sim->wait_delivered(1000));
  EXPECT_EQ(spi.events(), (std::vector<std::string>{"connected", "disconnected -1"}));
  EXPECT_FALSE(sim->connected());
  api->Release();
}

// Releases with callbacks still queued and checks that the count stands still afterwards. Twenty
// rounds vary the moment at which Release meets the library thread.
TEST(Zqmapi, NoCallbackAfterRelease) {
  for (int round = 0; round < 20; ++round) {
    CKIRVQvexZqmApi* api = make_sim();
    ZqmSimulator* sim = ZqmSimulatorOf(api);
    RecordingSpi spi;
    // Even rounds are slow: the connect and 50 quotes at 2 ms each need over 100 ms, so Release
    // finds most of them waiting and drops them. Odd rounds run at full speed.
    spi.m_slow = round % 2 == 0;
    api->RegisterSpi(&spi);
    api->Init();
    CKIRVQvexZqmMarketDataField q{};
    for (int i = 0; i < 50; ++i) sim->push_quote(q);
    api->Release();
    // Release has joined the library thread, so this count is final; the pause gives a stray
    // callback time to show.
    int seen = spi.m_count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(spi.m_count.load(), seen);
  }
}

TEST(Zqmapi, BridgeWithNoFrontAnswersNoConnection) {
  // No front registered: never connected, so every request is refused.
  char mode = '0', option = '0';
  CKIRVQvexZqmApi* api = CKIRVQvexZqmApi::CreateQvexZqmApi(mode, option);
  // The bridge object does not implement ZqmSimulator, so the cast gives null.
  EXPECT_EQ(ZqmSimulatorOf(api), nullptr);
  RecordingSpi spi;
  api->RegisterSpi(&spi);
  api->Init();
  CKIRVQvexZqmReqUserLoginField login{};
  EXPECT_LT(api->ReqUserLogin(&login, 1), 0);
  api->Release();
  // Checked after Release, when no further callback can add an event.
  EXPECT_TRUE(spi.events().empty());
}
