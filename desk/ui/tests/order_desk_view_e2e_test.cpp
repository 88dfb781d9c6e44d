// The order desk against the real trader API library and the loopback
// trading and market-data fronts: a code typed by keyboard shows the front's
// quote, and an order entered and sent with the keyboard is filled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <thread>

#include "desk_util.h"
#include "event_pump.h"
#include "gbk.h"
#include "mdfront.h"
#include "order_desk_view.h"
#include "queryfront.h"
#include "recording_port.h"
#include "tradefront.h"
#include "trader_adapter.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;

bool pump_until(const std::function<bool()>& f, int ms = 20000) { return testing::pump_events_until(f, ms); }

void press(QWidget* w, Qt::Key k) {
  QTest::keyClick(w, k);
  pump_until([] { return false; }, 30);
}

TEST(OrderDeskEndToEnd, KeyboardOrderIsFilledByTheFront) {
  wnd::install_key_chain();
  KirvTest::TradeFrontOptions o;
  std::string error;
  ASSERT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  o.accounts[0].user_id = o.accounts[0].investor;  // the desk sends the user id as the investor
  o.port = 0;
  KirvTest::TradeFront front(o);
  KirvTest::QueryFront query(front);
  KirvTest::MdFront md_front(KirvTest::MdFront::Options{});

  TempDir dir;
  SystemClock clock;
  DeskContext ctx(dir.path, clock);
  ctx.trader_factory = [](const char* flow, bool scramble) {
    return CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble);
  };
  ctx.disk_serial_reader = [] { return std::string("E2E-SERIAL"); };
  spit(dir / "config.ini", "[COMM]\r\nTD=tcp://127.0.0.1:" + std::to_string(front.port()) +
                               "\r\nMD=tcp://127.0.0.1:" + std::to_string(md_front.port()) +
                               "\r\n[TRADE]\r\nmrjgts=zxj\r\n");
  load_start_settings(ctx.config);
  ctx.state = std::make_unique<CGlocalVarManager>(ctx);
  ctx.state->m_strTdFront = ctx.config.TD;
  TdCreateApi(ctx);
  ctx.md.create_api();
  ASSERT_TRUE(pump_until([&] { return ctx.state->m_bConnected.load() == 1 && ctx.md.m_connected.load() == 1; }));
  ASSERT_EQ(ctx.md.login("10001", "pass10001"), 0);
  ASSERT_EQ(TdLogin(ctx, "10001", "pass10001"), 0);
  ASSERT_TRUE(pump_until([&] { return ctx.state->m_bLoggedIn.load() == 1; })) << ctx.last_message();
  ctx.account = "10001";
  // The contract and shareholder rows the query chain brings.
  CKIRVQvexJQSecurityField sec{};
  set_field(sec.SecurityID, "10000001");
  sec.ExchangeID = '1';
  sec.SecurityType = '7';
  sec.BuyTradingUnit = sec.SellTradingUnit = 1;
  sec.UnderlyingMultiple = 10000;
  sec.PriceTick = 0.0001;
  sec.MaxLimitOrderBuyVolume = sec.MaxLimitOrderSellVolume = 100;
  ctx.securities.insert_first(sec);
  {
    CKIRVQvexJQShareholderAccountField sh{};
    sh.ExchangeID = '1';
    set_field(sh.ShareholderID, o.accounts[0].shareholder);
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_shareholderList.insert(ctx.state->m_shareholderList.begin(), sh);
  }

  std::vector<QString> messages;
  ViewOptions opt;
  opt.message = [&](const QString& t) { messages.push_back(t); };
  opt.confirm = [](const ConfirmRequest&) { return true; };
  auto view = std::make_unique<CqjDeskToolView>(ctx, opt);
  view->show();
  view->activateWindow();
  view->OnInitialUpdate();
  pump_until([] { return false; }, 50);

  QWidget* code = view->control(kBuyCode);
  code->setFocus();
  QTest::keyClicks(code, "10000001");
  ASSERT_TRUE(pump_until([&] { return !md_front.subscribed().empty(); }));
  ASSERT_TRUE(md_front.push('1', "10000001"));
  ASSERT_TRUE(pump_until([&] { return !view->edit(kBuyPrice)->text().isEmpty(); }));
  const double hint = view->edit(kBuyPrice)->text().toDouble();
  EXPECT_GT(hint, 0.0);

  press(code, Qt::Key_Return);
  press(view->control(kBuyOpenClose), Qt::Key_Equal);
  press(view->control(kBuyOpenClose), Qt::Key_Return);
  press(view->control(kBuyPrice), Qt::Key_Return);
  ASSERT_EQ(QApplication::focusWidget(), view->control(kBuyQty));
  QTest::keyClicks(view->control(kBuyQty), "3");
  press(view->control(kBuyQty), Qt::Key_Return);

  ASSERT_TRUE(pump_until([&] { return ctx.trades.size() == 1; }))
      << ctx.orders.size() << " orders; " << from_gbk(ctx.last_message())
      << (messages.empty() ? "" : " / " + messages.back().toStdString());
  // The fill reaches the trade list.
  EXPECT_TRUE(pump_until([&] { return view->trade_list()->item_count() == 1; }));
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();

  view->OnClose();  // logout answered by the front, then the API released
  EXPECT_EQ(ctx.state->m_bLoggedIn.load(), 0);
  view.reset();
  ctx.md.release();
}

}  // namespace
}  // namespace desk
