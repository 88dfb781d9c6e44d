// The query ledger under concurrent use, as the desk uses it: the window
// thread's timer and steps, a worker asking contracts, and the trader
// callback thread ending queries at random (answered, 3 on a live link, or
// left silent). Under ThreadSanitizer this is its race check; in any build,
// once the front answers everything again, every need is answered and the
// ledger holds nothing.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "trader_fixture.h"

namespace orv::desk::testkit {
namespace {

TEST_F(TraderFixture, LedgerStormEndsWithEveryNeedAnswered) {
  login();
  const std::vector<QueryNeed> chain = {QueryKind::kShareholders, QueryKind::kFunds, QueryKind::kPositions,
                                        QueryKind::kOrders, QueryKind::kTradingFees1};
  const std::vector<QueryNeed> contracts = {QueryNeed::contract("A", '1'), QueryNeed::contract("B", '1'),
                                            QueryNeed::contract("C", '2'), QueryNeed{QueryKind::kAllContracts}};
  std::atomic<bool> storming{true}, answer_all{false}, front_on{true};
  std::atomic<std::size_t> answered{0};  // requests the front has taken
  // The front: each request once, at random, on the callback thread.
  std::thread front([&] {
    std::mt19937 random(11);
    std::size_t seen = 0;
    while (front_on.load()) {
      const auto reqs = api->requests();
      for (; seen < reqs.size(); ++seen) {
        const int id = reqs[seen].request_id;
        const int pick = answer_all.load() ? 0 : static_cast<int>(random() % 3);
        answered = seen + 1;
        if (pick == 2) continue;  // silent
        api->deliver([id, pick](CKIRVQvexJQTraderSpi& s) {
          CKIRVQvexJQRspInfoField e{};
          e.ErrorID = 3;
          s.OnRspQrySecurity(nullptr, pick == 1 ? &e : nullptr, id, true);
        });
      }
      std::this_thread::yield();
    }
  });
  std::thread worker([&] {
    std::mt19937 random(5);
    while (storming.load()) {
      const QueryNeed& need = contracts[random() % contracts.size()];
      if (ctx.queries.ask(need) != 0) ctx.queries.owe(need);
    }
  });
  // The window thread: its steps ask the chain's needs, its timer ticks.
  std::mt19937 random(3);
  for (int i = 0; i < 5000; ++i) {
    const QueryNeed& need = chain[random() % chain.size()];
    if (random() % 4 == 0 && ctx.queries.ask(need) != 0) ctx.queries.owe(need);
    for (const QueryNeed& passed : ctx.queries.tick()) ctx.queries.stepped(passed);
    for (const auto& m : view.port.take())
      for (const QueryNeed& n : chain)
        if (n.message() == m.message && n.wparam() == m.wparam) ctx.queries.stepped(n);
    clock.advance_ms(random() % 1500);
  }
  storming = false;
  worker.join();
  answer_all = true;
  // The front answers again: within the spaced pace every need is.
  auto all_answered = [&] { return api->request_count() == answered.load(); };
  for (int i = 0; i < 200 && !(ctx.queries.owed().empty() && ctx.queries.awaited().empty()); ++i) {
    clock.advance_ms(500);
    ctx.queries.tick();
    // The front takes what went out before the next tick.
    for (int w = 0; w < 60000 && !all_answered(); ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(api->wait_idle());
    for (const auto& m : view.port.take())
      for (const QueryNeed& n : chain)
        if (n.message() == m.message && n.wparam() == m.wparam) ctx.queries.stepped(n);
  }
  front_on = false;
  front.join();
  ASSERT_TRUE(api->wait_idle());
  EXPECT_TRUE(ctx.queries.owed().empty()) << ::testing::PrintToString(ctx.queries.owed());
  EXPECT_TRUE(ctx.queries.awaited().empty()) << ::testing::PrintToString(ctx.queries.awaited());
  for (const auto& need : contracts) EXPECT_TRUE(ctx.queries.settled(need)) << need.name();
  EXPECT_LE(ctx.queries.held(), QueryLedger::kLateKept + (chain.size() + contracts.size()) * QueryLedger::kTriesKept);
}

}  // namespace
}  // namespace orv::desk::testkit
