// Callbacks on their thread against every reader on others: run under
// ThreadSanitizer by scripts/ci.d/desk-tsan.sh (and as a plain test here).
#include <algorithm>
#include <thread>

#include "batch.h"
#include "desk_workers.h"
#include "trader_fixture.h"
#include "zqmapi/ZqmSimulator.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

// One thread feeds trader callbacks and quotes while three others read the shared tables and the
// workers run. Apart from the final counts, the value of the test lies in the overlapping access,
// so the readers check no values.
TEST_F(TraderFixture, CallbacksAgainstEveryReader) {
  login();
  ctx.config.plxd = 1;
  ctx.config.WtqrRLog = ctx.config.CjRLog = ctx.config.ZJLog = ctx.config.GPLog = ctx.config.ZHGPLog = 1;
  ctx.config.WtqrFP = ".\\wt.log";
  ctx.config.CjFP = ".\\cj.log";
  ctx.config.ZJFile = ".\\zj.log";
  ctx.config.GPFile = ".\\gp.log";
  ctx.config.ZHGPFile = ".\\zhgp.log";
  ctx.securities_loaded = 1;
  ctx.md.m_mode = 'S';
  // The simulator is obtained from the API made here, so the mode must be set and the API created
  // before it is asked for.
  ctx.md.create_api();
  auto* sim = KIRVLEV1API::ZqmSimulatorOf(ctx.md.api());
  spi().set_view(&view);
  ctx.md.set_view(&view.port);
  DeskWorkers workers(ctx, view);
  workers.start();

  std::atomic<bool> done{false};
  std::thread feeder([&] {
    // The remainders make the same keys come round again, so records are updated as well as added:
    // 400 order callbacks cover 50 order numbers. Trade ids use i itself and stay distinct.
    for (int i = 0; i < 400; ++i) {
      auto o = order(i % 2 ? '1' : '2', std::to_string(i % 50).c_str(), "0125"[i % 4], '2', i + 1);
      CKIRVQvexJQTradeField t{};
      t.ExchangeID = '1';
      set_field(t.TradeID, std::to_string(i).c_str());
      CKIRVQvexJQPositionField p{};
      p.ExchangeID = '1';
      set_field(p.SecurityID, std::to_string(i % 7).c_str());
      p.TodayPos = i;
      CKIRVQvexJQTradingAccountField a{};
      a.UsefulMoney = i;
      CKIRVQvexJQCombPosDetailField c{};
      set_field(c.ExchangeCombID, std::to_string(i % 5).c_str());
      c.TodayPos = i;
      CKIRVQvexJQSecurityField s{};
      s.ExchangeID = '1';
      set_field(s.SecurityID, std::to_string(i % 30).c_str());
      CKIRVQvexJQRspInquiryStockPositionField inq{};
      inq.HistoryPos = i;
      // The records are captured by value because the callbacks run later on another thread, after
      // this round's locals are gone. The lambda is mutable as the callbacks take non-const
      // pointers.
      api->deliver([=](CKIRVQvexJQTraderSpi& sp) mutable {
        sp.OnRtnOrder(&o);
        sp.OnRtnTrade(&t);
        // Every tenth answer is marked as the last, so positions arrive in groups of ten.
        sp.OnRspQryPosition(&p, nullptr, 1, i % 10 == 9);
        sp.OnRspQryTradingAccount(&a, nullptr, 1, true);
        sp.OnRspQryCombPosDetail(&c, nullptr, 1, true);
        sp.OnRspQrySecurity(&s, nullptr, 1, true);
        sp.OnRspInquiryStockPosition(&inq, nullptr, 1);
      });
      KIRVLEV1API::CKIRVQvexZqmMarketDataField q{};
      set_field(q.SecurityID, std::to_string(i % 9).c_str());
      q.ExchangeID = '1';
      q.LastPrice = i;
      q.BidVolume1 = i;
      sim->push_quote(q);
      if (i % 50 == 0) ctx.refresh_event.set();
    }
    api->wait_idle(20000);
    sim->wait_delivered(20000);
    // Set only after both waits, which keeps the readers running while callbacks and quotes are
    // still being delivered.
    done = true;
  });
  auto reader = [&](int which) {
    while (!done) {
      switch (which) {
        case 0: {
          ctx.state->copy_positions();
          ctx.state->copy_trading_account();
          ctx.state->copy_shareholders();
          ctx.state->transferable();
          break;
        }
        case 1: {
          ctx.orders.snapshot();
          ctx.orders.find("1_3");
          // Round i = 6 delivers an order with IInfo 7, so this search has something to find once
          // that callback has run.
          ctx.orders.find_newest_info(7);
          ctx.trades.snapshot();
          break;
        }
        case 2: {
          ctx.securities.snapshot();
          QuoteRecord r;
          ctx.md.copy_quote("3_1", r);
          // The message carries the address of a quote record, which is handed to copy_quote to be
          // copied into r and is not read directly here.
          for (const auto& m : view.port.all())
            if (m.message == WM_MARKET_DATA) ctx.md.copy_quote(reinterpret_cast<const QuoteRecord*>(m.wparam), r);
          ctx.last_message();
          ctx.latency.snapshot();
          break;
        }
      }
    }
  };
  std::thread r0(reader, 0), r1(reader, 1), r2(reader, 2);
  // The feeder is joined first because it sets the flag that ends the readers. The workers stop
  // after that, before the log file is read.
  feeder.join();
  r0.join();
  r1.join();
  r2.join();
  workers.stop();
  // The 400 trade ids are distinct, so a smaller count would mean a lost trade.
  EXPECT_EQ(ctx.trades.size(), 400u);
  std::string wt = slurp(dir / "wt.log");
  // The log has a line for each order callback and not for each order: 400 lines from 50 order
  // numbers.
  EXPECT_EQ(std::count(wt.begin(), wt.end(), '\n'), 400);
  ctx.md.release();
}
