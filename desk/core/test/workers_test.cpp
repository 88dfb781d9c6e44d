#include <chrono>
#include <future>
#include <thread>

#include "desk_workers.h"
#include "gbk.h"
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
  // Answer each contract query as it comes: the first key's with an error.
  std::atomic<bool> stop_answering{false};
  std::thread answerer([&] {
    std::size_t answered = 1;
    while (!stop_answering) {
      auto reqs = api->requests("ReqQrySecurity");
      if (reqs.size() > answered) {
        answered = reqs.size();
        const bool fail = answered == 2;
        const int id = reqs.back().request_id;
        api->deliver([fail, id](CKIRVQvexJQTraderSpi& s) {
          CKIRVQvexJQRspInfoField e{};
          e.ErrorID = 9;
          s.OnRspQrySecurity(nullptr, fail ? &e : nullptr, id, true);
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  workers.start_position_contract();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 4; }));
  ASSERT_TRUE(eventually([&] { return ctx.security_busy.load() == 0; }));
  EXPECT_EQ(ctx.position_keys.at(0)->ContractQueryError, 9);
  EXPECT_EQ(ctx.position_keys.at(1)->ContractQueryError, 0);
  auto reqs = api->requests("ReqQrySecurity");
  EXPECT_STREQ(reqs[3].as<CKIRVQvexJQQrySecurityField>().SecurityID, "C");
  EXPECT_EQ(reqs[3].as<CKIRVQvexJQQrySecurityField>().ExchangeID, '2');
  // A second run skips the marked key.
  workers.start_position_contract();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 6; }));
  stop_answering = true;
  answerer.join();
  workers.stop();
}

// A contract query that does not get its answer (refused five times while
// the query link is down, cut by a lost connection, or closed with 3 on a
// live link 1, 4 or 6 times in a row) is made again until it is answered:
// the thread stays at its key and goes on to the next only then. The query
// made again is the ledger's (the view's timer, here the test's ticks);
// nothing is marked but what the front refused.
struct ContractOutage : TraderFixture {
  enum How { kRefused, kCut, kLiveThree };

  std::size_t sent_for(const char* code) {
    std::size_t n = 0;
    for (const auto& r : api->requests("ReqQrySecurity"))
      n += std::strcmp(r.as<CKIRVQvexJQQrySecurityField>().SecurityID, code) == 0;
    return n;
  }
  void answer(int id, int error, bool drop_first) {
    api->deliver([=](CKIRVQvexJQTraderSpi& s) {
      CKIRVQvexJQRspInfoField e{};
      e.ErrorID = error;
      if (drop_first) s.OnFrontDisconnected(-4);
      s.OnRspQrySecurity(nullptr, error ? &e : nullptr, id, true);
    });
    ASSERT_TRUE(api->wait_idle());
  }
  // The view's timer, a second a tick, until A has gone out `n` times (at
  // most a minute).
  void tick_until_sent(std::size_t n) {
    for (int i = 0; i < 60 && sent_for("A") < n; ++i) {
      clock.advance_ms(1000);
      ctx.queries.tick();
    }
  }
  void run(How how, int cuts = 1) {
    login();
    ctx.position_keys.add('1', "A");
    ctx.position_keys.add('1', "B");
    ctx.securities_loaded = 1;
    DeskWorkers workers(ctx, view);
    workers.start();
    ASSERT_TRUE(eventually([&] { return api->requests("ReqQrySecurity").size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity")[0].request_id, 0, false));  // all contracts
    if (how == kRefused) api->connected = false;
    workers.start_position_contract();
    if (how == kRefused) {
      ASSERT_TRUE(eventually([&] { return ctx.queries.owed() == std::vector<unsigned>{WM_SECURITIES_READY}; }));
      EXPECT_EQ(sent_for("A"), 0u);
      EXPECT_TRUE(eventually([&] {
        return slurp(dir.path + "/log/mlog.txt").find(GBK("查询未完成，连接恢复后重查[122 A]")) != std::string::npos;
      }));
      api->connected = true;
    } else {
      ASSERT_TRUE(eventually([&] { return sent_for("A") == 1; }));
      ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 3, how == kCut));
      if (how == kCut) {
        EXPECT_EQ(ctx.queries.owed(), std::vector<unsigned>{WM_SECURITIES_READY});
        call([](CKIRVQvexJQTraderSpi& s) { s.OnFrontConnected(); });
        login();
      }
    }
    // Held at its key: B is not asked while A waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent_for("B"), 0u);
    // The next start (exchange 2's fees answered again) does not wait for
    // the run under way: it goes round once more after it.
    auto again = std::async(std::launch::async, [&] { workers.start_position_contract(); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the window thread waited for the run under way";
    std::size_t want = how == kRefused ? 1 : 2;
    // The ledger makes it again (after its pace on a live link), cut again
    // and again.
    tick_until_sent(want);
    for (int k = 1; k < cuts; ++k) {
      ASSERT_EQ(sent_for("A"), want);
      ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 3, false));
      EXPECT_EQ(sent_for("B"), 0u);
      tick_until_sent(++want);
    }
    ASSERT_EQ(sent_for("A"), want);
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 0, false));
    ASSERT_TRUE(eventually([&] { return sent_for("B") == 1; }));
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 0, false));
    // Round once more: each key once.
    ASSERT_TRUE(eventually([&] { return sent_for("A") == want + 1; }));
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 0, false));
    ASSERT_TRUE(eventually([&] { return sent_for("B") == 2; }));
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 0, false));
    ASSERT_TRUE(eventually([&] { return ctx.queries.settled(QueryNeed::contract("B", '1')); }));
    workers.stop();
    EXPECT_EQ(sent_for("A"), want + 1);
    EXPECT_EQ(sent_for("B"), 2u);
    EXPECT_EQ(ctx.position_keys.at(0)->ContractQueryError, 0);
    EXPECT_TRUE(ctx.queries.owed().empty());
  }
};

TEST_F(ContractOutage, RefusedFiveTimesItIsMadeOnceTheLinkTakesIt) { run(kRefused); }
TEST_F(ContractOutage, CutByALostConnectionItIsMadeOnceTheLinkIsBack) { run(kCut); }
TEST_F(ContractOutage, AThreeOnALiveLinkIsAskedAgainAtItsPace) { run(kLiveThree); }
TEST_F(ContractOutage, FourThreesInARowAreAskedAgainAtItsPace) { run(kLiveThree, 4); }
TEST_F(ContractOutage, SixThreesInARowAreAskedAgainAtItsPace) { run(kLiveThree, 6); }

// A need the timer makes again (after a 3's pace, or after a silence) is
// not settled at any moment before its new query's answer: a thread held at
// it (the position-contract thread) must not slip past it meanwhile.
TEST_F(ContractOutage, ANeedBeingMadeAgainIsNeverSeenSettled) {
  login();
  const QueryNeed need = QueryNeed::contract("A", '1');
  // Odd while the need must not be settled; counted so that the watcher
  // never takes two rounds for one.
  std::atomic<int> phase{0};
  std::atomic<bool> done{false}, slipped{false};
  std::thread watcher([&] {
    while (!done.load()) {
      const int before = phase.load();
      const bool settled = ctx.queries.settled(need);
      if (before % 2 == 1 && settled && phase.load() == before) slipped = true;
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& t;
    ~Join() {
      done = true;
      t.join();
    }
  } join{done, watcher};
  for (int round = 0; round < 300 && !slipped.load(); ++round) {
    ASSERT_EQ(ctx.queries.ask(need), 0);
    ++phase;
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 3, false));
    clock.advance_ms(QueryLedger::kQuickSpacingMs);
    ctx.queries.tick();  // made again after the 3
    clock.advance_ms(QueryLedger::kQueryTimeoutMs);
    ctx.queries.tick();  // silent: a second miss
    clock.advance_ms(2 * QueryLedger::kQuickSpacingMs);
    ctx.queries.tick();  // made again once more
    ASSERT_EQ(sent_for("A"), 3u * (round + 1));
    ++phase;
    ASSERT_NO_FATAL_FAILURE(answer(api->requests("ReqQrySecurity").back().request_id, 0, false));
    ASSERT_TRUE(ctx.queries.settled(need));
  }
  EXPECT_FALSE(slipped.load());
}
