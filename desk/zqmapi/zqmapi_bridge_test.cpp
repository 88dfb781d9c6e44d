// The bridge mode against the loopback market-data front: connect, login,
// subscribe, a quote mapped field by field, and nothing after Release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mdfront.h"
#include "zqmapi/ZqmApi.h"

using namespace KIRVLEV1API;

namespace {

// Polls f every 2 ms until it holds or ms have passed. The last call after the deadline catches a
// condition that came true during the final sleep.
bool eventually(const std::function<bool()>& f, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

// Owns an API object and releases it, so no callback reaches a callback
// object that has gone: declare it after the Spi it is given.
struct ApiRelease {
  void operator()(CKIRVQvexZqmApi* api) const {
    if (api) api->Release();
  }
};
using ApiPtr = std::unique_ptr<CKIRVQvexZqmApi, ApiRelease>;

ApiPtr make_bridge() {
  char mode = '0', option = '0';
  return ApiPtr(CKIRVQvexZqmApi::CreateQvexZqmApi(mode, option));
}

// Counts callbacks on the library's thread while the test thread polls. The atomic counters are
// what the tests wait on; the quote, the subscription code and on_caller are guarded by m.
class Spi : public CKIRVQvexZqmSpi {
 public:
  void OnFrontConnected() override { add(connected); }
  void OnFrontDisconnected(int) override { add(disconnected); }
  void OnRspUserLogin(CKIRVQvexZqmReqUserLoginField*, CKIRVQvexZqmRspInfoField* info, int, bool) override {
    // Stored before add raises logins, so a test that has seen the count change reads the finished
    // value without a lock. A null info means success and is kept as 0.
    login_error = info ? info->ErrorID : 0;
    add(logins);
  }
  void OnRspSubMarketData(CKIRVQvexZqmSpecificSecurityField* s, CKIRVQvexZqmRspInfoField*, int, bool) override {
    std::lock_guard<std::mutex> l(m);
    sub_code = s ? s->SecurityID : "";
    ++subs;
  }
  void OnRtnMarketData(CKIRVQvexZqmMarketDataField* q) override {
    {
      std::lock_guard<std::mutex> l(m);
      // The record is copied because the pointer is used only during the callback. The count goes
      // up after the copy, so a test that sees quotes at 1 finds last filled.
      last = *q;
      // Sticky: one quote delivered on the thread that built this object is enough to leave it
      // true.
      on_caller = on_caller || std::this_thread::get_id() == caller;
    }
    add(quotes);
  }
  void add(std::atomic<int>& n) { ++n; ++calls; }

  std::atomic<int> connected{0}, disconnected{0}, logins{0}, quotes{0}, calls{0};
  int login_error = -1;
  int subs = 0;
  std::string sub_code;
  std::mutex m;
  CKIRVQvexZqmMarketDataField last{};
  std::thread::id caller = std::this_thread::get_id();
  bool on_caller = false;
};

}  // namespace

// Takes one quote from the front through the bridge and compares it with the front's own record.
// Each step waits for the one before, as a request needs the connection or the login to have come.
TEST(ZqmapiBridge, QuotesFromTheFrontMappedByMeaning) {
  KirvTest::MdFront::Options o;
  o.shape = KirvTest::MdFront::Shape::whole;
  KirvTest::MdFront front(o);
  Spi spi;
  ApiPtr api = make_bridge();
  api->RegisterSpi(&spi);
  std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
  api->RegisterFront(address.data());
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }));
  CKIRVQvexZqmReqUserLoginField login{};
  std::strcpy(login.UserID, "10001");
  std::strcpy(login.Password, "pw");
  ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
  ASSERT_TRUE(eventually([&] { return spi.logins.load() == 1; }));
  EXPECT_EQ(spi.login_error, 0);
  char code[] = "10000001";
  // The call takes char**, so the code lives in a writable array rather than a string literal.
  char* codes[] = {code};
  ASSERT_EQ(api->SubscribeMarketData(codes, 1, '1'), 0);
  // The front has to hold the subscription before the push; a result of 0 from the request does
  // not show that it has arrived there.
  ASSERT_TRUE(eventually([&] { return !front.subscribed().empty(); }));
  ASSERT_TRUE(front.push('1', "10000001"));
  ASSERT_TRUE(eventually([&] { return spi.quotes.load() >= 1; }));
  QvexMarketDataField truth{};
  ASSERT_TRUE(front.truth('1', "10000001", truth));
  // Callbacks may still be running, so last is read under the lock. Being declared after api, the
  // lock is let go before api is released, and a callback waiting for m can finish instead of
  // blocking the join.
  std::lock_guard<std::mutex> l(spi.m);
  const CKIRVQvexZqmMarketDataField& q = spi.last;
  EXPECT_STREQ(q.SecurityID, "10000001");
  EXPECT_EQ(q.ExchangeID, '1');
  EXPECT_STREQ(q.TradingDay, truth.TradingDay);
  EXPECT_EQ(std::string(q.SecurityName), std::string(truth.SecurityName));
  // Prices are compared exactly, without a tolerance, so the mapping has to carry the values over
  // unchanged.
  EXPECT_EQ(q.PreClosePrice, truth.PreClosePrice);
  EXPECT_EQ(q.LastPrice, truth.LastPrice);
  EXPECT_EQ(q.UpperLimitPrice, truth.UpperLimitPrice);
  EXPECT_EQ(q.BidPrice1, truth.BidPrice1);
  EXPECT_EQ(q.AskVolume5, truth.AskVolume5);
  EXPECT_EQ(q.Volume, truth.Volume);
  EXPECT_EQ(q.ClosePrice, truth.ClosePrice);
  EXPECT_EQ(q.SettlementPrice, truth.SettlementPrice);
  EXPECT_EQ(q.OpenInterest, truth.OpenInterest);
  EXPECT_STREQ(q.UpdateTime, truth.UpdateTime);
  EXPECT_EQ(q.UpdateMillisec, truth.UpdateMillisec);
  EXPECT_FALSE(spi.on_caller);
  EXPECT_EQ(spi.sub_code, "10000001");
}

// Releases the API while the front is still sending, three times over with a fresh spi and API
// against the same front.
TEST(ZqmapiBridge, NothingAfterRelease) {
  KirvTest::MdFront::Options o;
  o.rate = 2000;
  KirvTest::MdFront front(o);
  for (int round = 0; round < 3; ++round) {
    // Declared before api, so even when an ASSERT leaves the test early the API is released while
    // spi still exists.
    Spi spi;
    ApiPtr api = make_bridge();
    api->RegisterSpi(&spi);
    std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
    api->RegisterFront(address.data());
    api->Init();
    ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }));
    CKIRVQvexZqmReqUserLoginField login{};
    std::strcpy(login.UserID, "u");
    ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
    ASSERT_TRUE(eventually([&] { return spi.logins.load() == 1; }));
    char code[] = "10000002";
    char* codes[] = {code};
    ASSERT_EQ(api->SubscribeMarketData(codes, 1, '1'), 0);
    front.start_rate();
    // The result is ignored on purpose: the wait is there to have quotes flowing at the release,
    // and a slow machine that gets fewer than six in 3 s does not fail here.
    eventually([&] { return spi.quotes.load() > 5; }, 3000);
    // Released before stop_rate, so the library has to cut off a stream that is still live.
    api.reset();
    front.stop_rate();
    // Taken after Release has returned; one late callback that raises calls during the 20 ms pause
    // makes the comparison fail.
    int seen = spi.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(spi.calls.load(), seen);
  }
}
