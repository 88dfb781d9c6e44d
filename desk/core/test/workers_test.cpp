#include <chrono>
#include <thread>

#include "desk_workers.h"
#include "trader_fixture.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

bool eventually(const std::function<bool()>& f, int ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

}  // namespace

TEST_F(TraderFixture, FundsRefreshQueriesOncePerEventAfterTheContracts) {
  login();
  DeskWorkers workers(ctx, view);
  workers.start();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 1; }));
  ctx.refresh_event.set();  // before the contracts: nothing yet
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(view.funds_queries(), 0);
  ctx.securities_loaded = 1;
  ASSERT_TRUE(eventually([&] { return view.funds_queries() == 1; }));
  for (int i = 0; i < 3; ++i) {
    ctx.refresh_event.set();
    ASSERT_TRUE(eventually([&] { return view.funds_queries() == 2 + i; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(view.funds_queries(), 4);
  EXPECT_EQ(ctx.positions_due.load(), 1);
  workers.stop();
}

TEST_F(TraderFixture, StopEndsAWaitForContractsThatNeverCome) {
  login();
  SystemClock real;
  DeskWorkers workers(ctx, view);
  workers.start();
  auto t0 = std::chrono::steady_clock::now();
  workers.stop();
  // The contracts never come: a stop that left the wait to them would never
  // return. The bound is for that, not for the pace of the threads it ends.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(TraderFixture, OrderRowRefreshMatchesExchangeAndNeverLosesAKey) {
  spi().set_view(&view);
  DeskWorkers workers(ctx, view);
  workers.start();
  auto a = order('1', "77", '1', '2', 1);
  auto b = order('2', "77", '3', '2', 2);
  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRtnOrder(&a);
    s.OnRtnOrder(&b);
  });
  ASSERT_TRUE(eventually([&] { return view.refreshed().size() == 2; }));
  auto rows = view.refreshed();
  EXPECT_EQ(rows[0].ExchangeID, '1');
  EXPECT_EQ(rows[1].ExchangeID, '2');
  EXPECT_EQ(rows[1].OrderStatus, '3');
  // A burst from the callback thread: every key reaches a refresh.
  for (int i = 0; i < 500; ++i) {
    auto o = order('1', std::to_string(1000 + i).c_str(), '1');
    api->deliver([o](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&o); });
  }
  ASSERT_TRUE(api->wait_idle());
  EXPECT_TRUE(eventually([&] { return view.refreshed().size() == 502; }));
  workers.stop();
}

TEST_F(TraderFixture, PositionContractThreadTriesEachKeyAndSkipsMarkedOnes) {
  login();
  ctx.position_keys.add('1', "A");
  ctx.position_keys.add('1', "B");
  ctx.position_keys.add('2', "C");
  ctx.securities_loaded = 1;
  DeskWorkers workers(ctx, view);
  workers.start();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 1; }));
  // Answer each contract query as it comes: the first with an error.
  std::atomic<bool> stop_answering{false};
  std::thread answerer([&] {
    std::size_t answered = 1;
    while (!stop_answering) {
      auto reqs = api->requests("ReqQrySecurity");
      if (reqs.size() > answered) {
        answered = reqs.size();
        bool fail = answered == 2;
        api->deliver([fail](CKIRVQvexJQTraderSpi& s) {
          CKIRVQvexJQRspInfoField e{};
          e.ErrorID = 9;
          s.OnRspQrySecurity(nullptr, fail ? &e : nullptr, 1, true);
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  workers.start_position_contract();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 4; }));
  EXPECT_EQ(ctx.position_keys.at(0)->ContractQueryError, 9);
  EXPECT_EQ(ctx.position_keys.at(1)->ContractQueryError, 0);
  auto reqs = api->requests("ReqQrySecurity");
  EXPECT_STREQ(reqs[3].as<CKIRVQvexJQQrySecurityField>().SecurityID, "C");
  EXPECT_EQ(reqs[3].as<CKIRVQvexJQQrySecurityField>().ExchangeID, '2');
  // A second run skips the marked key.
  ASSERT_TRUE(eventually([&] { return ctx.security_busy.load() == 0; }));
  workers.start_position_contract();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 6; }));
  stop_answering = true;
  answerer.join();
  workers.stop();
}

TEST_F(TraderFixture, AContractQueryRefusedFiveTimesMovesOnToTheNextKey) {
  login();
  ctx.position_keys.add('1', "A");
  ctx.position_keys.add('1', "B");
  DeskWorkers workers(ctx, view);
  workers.start();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 1; }));
  api->rate_limited = true;
  api->connected = false;  // every query refused
  ctx.security_busy = 0;
  workers.start_position_contract();
  // Both keys are tried (5 attempts each) and the thread ends without an answer.
  ASSERT_TRUE(eventually([&] { return ctx.security_busy.load() == 0 && ctx.position_keys.mark_pending(0).empty(); }));
  api->connected = true;
  workers.stop();
  EXPECT_EQ(ctx.position_keys.at(0)->ContractQueryError, 0);
}
