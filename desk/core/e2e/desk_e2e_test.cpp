// The desk core against the real trader API library and the loopback trading
// front (login, a batch file of 100 orders, and every order, trade and
// write-back line where it belongs), with quotes through the market-data
// library's bridge from the loopback market-data front.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "batch.h"
#include "mdfront.h"
#include "desk_context.h"
#include "desk_util.h"
#include "desk_workers.h"
#include "recording_port.h"
#include "tradefront.h"
#include "trader_adapter.h"
#include "trader_spi.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

bool eventually(const std::function<bool()>& f, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

}  // namespace

TEST(DeskEndToEnd, LogsInAndRunsABatchOfHundredOrdersThroughTheRealLibrary) {
  KirvTest::TradeFrontOptions o;
  std::string error;
  ASSERT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  // The desk sends the login answer's user id as the investor id, as the
  // trading system has them equal; the fixture's first account gets that.
  o.accounts[0].user_id = o.accounts[0].investor;
  o.port = 0;
  KirvTest::TradeFront front(o);
  KirvTest::MdFront md_front(KirvTest::MdFront::Options{});

  TempDir dir;
  SystemClock clock;
  DeskContext ctx(dir.path, clock);
  ctx.trader_factory = [](const char* flow, bool scramble) {
    return CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble);
  };
  ctx.disk_serial_reader = [] { return std::string("E2E-SERIAL"); };
  spit(dir / "config.ini",
       "[COMM]\r\nTD=tcp://127.0.0.1:" + std::to_string(front.port()) + "\r\nMD=tcp://127.0.0.1:" +
           std::to_string(md_front.port()) +
           "\r\n[TRADE]\r\nplxd=1\r\nWtqrRLog=1\r\nCjRLog=1\r\nWtqrFP=.\\LOG\\WT_YYYYMMDD.LOG\r\n"
           "CjFP=.\\LOG\\CJ_YYYYMMDD.LOG\r\n");
  load_start_settings(ctx.config);
  load_view_settings(ctx.config, clock.now(), clock.counter_frequency());
  ASSERT_TRUE(ctx.config.batch_mode());
  ctx.state = std::make_unique<CGlocalVarManager>(ctx);
  ctx.state->m_strTdFront = ctx.config.TD;
  TdCreateApi(ctx);
  ctx.md.create_api();  // the desk's factory characters: the bridge
  ASSERT_TRUE(eventually([&] { return ctx.state->m_bConnected.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return ctx.md.m_connected.load() == 1; }));
  ASSERT_EQ(ctx.md.login("10001", "pass10001"), 0);
  ASSERT_TRUE(eventually([&] { return ctx.md.m_logged_in.load() == 1; }));
  ASSERT_EQ(ctx.md.subscribe("10000001", '1'), 0);
  ASSERT_TRUE(eventually([&] { return !md_front.subscribed().empty(); }));
  ASSERT_TRUE(md_front.push('1', "10000001"));
  QuoteRecord quote;
  ASSERT_TRUE(eventually([&] { return ctx.md.copy_quote("10000001_1", quote); }));
  EXPECT_GT(quote.PreClosePrice, 0.0);
  ASSERT_EQ(TdLogin(ctx, "10001", "pass10001"), 0);
  ASSERT_TRUE(eventually([&] { return ctx.state->m_bLoggedIn.load() == 1; })) << ctx.last_message();
  ctx.account = "10001";
  EXPECT_EQ(ctx.state->user_id(), o.accounts[0].user_id);

  // The loopback front serves no query session: the shareholder row the
  // query chain would bring is given here.
  {
    CKIRVQvexJQShareholderAccountField sh{};
    sh.ExchangeID = '1';
    set_field(sh.ShareholderID, o.accounts[0].shareholder);
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_shareholderList.push_back(sh);
  }

  RecordingView view;
  ctx.state->m_pTradeSpi->set_view(&view);
  DeskWorkers workers(ctx, view);
  workers.start();

  std::string file;
  for (int i = 1; i <= 100; ++i)
    file += std::to_string(i) + ",10001,1,1000" + std::to_string(1000 + i % 7) + ",0,0,0,0.1,1,0,#\r\n";
  spit(dir / "batch.txt", file);
  RecordingPort dialog;
  BatchBasket basket(ctx, &dialog);
  ASSERT_TRUE(basket.open(".\\batch.txt", [](const std::string&) { return true; }));
  ASSERT_TRUE(eventually([&] {
    auto list = ctx.plxd_files.snapshot();
    return !list.empty() && list.back().LinesDone == 100;
  }));
  ASSERT_TRUE(eventually([&] { return ctx.trades.size() == 100; }))
      << ctx.trades.size() << " trades, " << ctx.orders.size() << " orders; " << ctx.last_message();
  ASSERT_TRUE(eventually([&] {
    for (int i = 1; i <= 100; ++i)
      if (!ctx.orders.find_info(i)) return false;
    return true;
  }));
  basket.finish();

  // Logout, close, release: nothing queued before is lost.
  ctx.requests.logout(ctx.state->user_id());
  eventually([&] { return ctx.state->m_bLoggedIn.load() == 0; }, 3000);
  workers.stop();
  TdReleaseApi(ctx);
  ctx.md.release();

  auto rec = ctx.plxd_files.snapshot().back();
  EXPECT_EQ(rec.ValidCount, 100);
  EXPECT_EQ(rec.InvalidCount, 0);
  std::string day = clock.now().ymd();
  std::string wt = slurp(dir / ("log/WT_" + day + ".LOG"));
  std::string cj = slurp(dir / ("log/CJ_" + day + ".LOG"));
  EXPECT_EQ(std::count(cj.begin(), cj.end(), '\n'), 100);
  EXPECT_GE(std::count(wt.begin(), wt.end(), '\n'), 100);
  auto has_line_for = [&](int i) {
    std::string p = std::to_string(i) + ",";
    return cj.rfind(p, 0) == 0 || cj.find("\n" + p) != std::string::npos;
  };
  for (int i = 1; i <= 100; ++i) EXPECT_TRUE(has_line_for(i)) << i;
  EXPECT_EQ(view.trades().size(), 100u);
  EXPECT_NE(slurp(dir / "log/mlog.txt").find("[TD]Connected!"), std::string::npos);
}
