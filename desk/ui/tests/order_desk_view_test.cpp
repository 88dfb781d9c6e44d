// The order desk view on the offscreen platform, over a real desk context with
// the fake trader API and the scripted market-data library: a code typed by
// keyboard shows its quote, price and quantity come from the keyboard, Enter
// sends; the hot keys, the panel selection, the layout, and the faults of the
// panels (not logged in, unknown code, zero unit, refused children).
#include "order_desk_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "batch.h"
#include "desk_messages.h"
#include "desk_records.h"
#include "desk_util.h"
#include "event_pump.h"
#include "files.h"
#include "dialog_script.h"
#include "fake_trader_api.h"
#include "gbk.h"
#include "main_frame.h"
#include "message_box_service.h"
#include "param_dialog.h"
#include "profile.h"
#include "quote_panel_dialog.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "zqmapi/ZqmSimulator.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;
using KIRVLEV1API::CKIRVQvexZqmMarketDataField;

// The default bounds a hang; a test that waits out a time names its own.
bool pump_until(const std::function<bool()>& f, int ms = 60000) { return testing::pump_events_until(f, ms); }

void pump() { pump_until([] { return false; }, 30); }

CKIRVQvexJQSecurityField contract(const char* code, char exch, int unit, int multiple) {
  CKIRVQvexJQSecurityField s{};
  set_field(s.SecurityID, code);
  s.ExchangeID = exch;
  s.SecurityType = '7';
  set_field(s.SecurityName, to_gbk(std::string("期权") + code));
  s.BuyTradingUnit = unit;
  s.SellTradingUnit = unit;
  s.UnderlyingMultiple = multiple;
  s.PriceTick = 0.0001;
  s.MaxLimitOrderBuyVolume = 100;
  s.MaxLimitOrderSellVolume = 100;
  return s;
}

CKIRVQvexZqmMarketDataField md_quote(const char* code, char exch) {
  CKIRVQvexZqmMarketDataField q{};
  std::strcpy(q.SecurityID, code);
  q.ExchangeID = exch;
  std::strcpy(q.TradingDay, "20261214");
  q.PreClosePrice = 0.05;
  q.UpperLimitPrice = 0.5;
  q.LowerLimitPrice = 0.0001;
  q.LastPrice = 0.0480;
  q.AskPrice1 = 0.0500;
  q.AskVolume1 = 10;
  q.BidPrice1 = 0.0470;
  q.BidVolume1 = 10;
  q.QuoteStatus = 'T';
  return q;
}

// A position of the account: `direction` '2' long (the sell panel closes
// it), '3' short (the buy panel closes it).
void hold_position(DeskContext& ctx, const char* code, char direction, int today) {
  std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
  CKIRVQvexJQPositionField p{};
  set_field(p.SecurityID, code);
  p.ExchangeID = '1';
  p.PosiDirection = direction;
  p.HedgeFlag = '1';
  p.TodayPos = today;
  ctx.state->m_positionList.push_back(p);
}

// Records what the view sends to its frame.
struct FramePort {
  std::vector<UINT> got;
  std::vector<std::pair<UINT, WPARAM>> with_wparam;
  wnd::WindowPort port{[this](UINT m, WPARAM w, LPARAM) {
    got.push_back(m);
    with_wparam.emplace_back(m, w);
  }};
  bool has(UINT m) const { return std::find(got.begin(), got.end(), m) != got.end(); }
  bool has(UINT m, WPARAM w) const {
    return std::find(with_wparam.begin(), with_wparam.end(), std::pair<UINT, WPARAM>{m, w}) != with_wparam.end();
  }
  void clear() {
    got.clear();
    with_wparam.clear();
  }
};

struct ViewTest : ::testing::Test {
  TempDir dir;
  SystemClock clock;
  FakeTraderFactory factory;
  std::unique_ptr<DeskContext> ctx;
  FakeTraderApi* api = nullptr;
  KIRVLEV1API::ZqmSimulator* sim = nullptr;
  FramePort frame;
  std::vector<QString> messages;
  std::vector<ConfirmRequest> confirms;
  std::vector<UINT> hub;
  HWND frame_hwnd = 0;  // the view's frame; 0: the recording port above
  std::unique_ptr<CqjDeskToolView> view;

  void SetUp() override {
    wnd::install_key_chain();
    spit(dir / "config.ini",
         "[COMM]\r\nTD=tcp://127.0.0.1:9\r\nMD=tcp://127.0.0.1:9\r\n"
         "[TRADE]\r\nmrjgts=mcp1\r\nmcjgts=mrp1\r\nplxd=0\r\n");
    ctx = std::make_unique<DeskContext>(dir.path, clock);
    ctx->trader_factory = factory.fn();
    ctx->disk_serial_reader = [] { return std::string("SER1"); };
    load_start_settings(ctx->config);
    ctx->state = std::make_unique<CGlocalVarManager>(*ctx);
    ctx->state->m_strTdFront = ctx->config.TD;
    TdCreateApi(*ctx);
    api = factory.last();
    api->logged_in = true;
    ctx->state->m_bConnected = 1;
    ctx->state->m_bLoggedIn = 1;
    ctx->account = "10001";
    {
      std::lock_guard<std::mutex> lock(ctx->state->m_stateLock);
      set_field(ctx->state->m_loginInfo.UserID, "U77");
      set_field(ctx->state->m_tradingAccount.AccountID, "ACC1");
      ctx->state->m_tradingAccount.UsefulMoney = 10000;
      CKIRVQvexJQShareholderAccountField h{};
      h.ExchangeID = '1';
      set_field(h.ShareholderID, "A0001");
      ctx->state->m_shareholderList.push_back(h);
    }
    ctx->securities.insert_first(contract("10000001", '1', 1, 10000));
    ctx->securities.insert_first(contract("10000009", '1', 0, 10000));  // a zero trading unit
    ctx->md.m_mode = 'S';
    ctx->md.create_api();
    sim = KIRVLEV1API::ZqmSimulatorOf(ctx->md.api());
    ASSERT_NE(sim, nullptr);
    sim->wait_delivered(2000);
  }

  // size: the view's first size (the layout's design size); else its own.
  void open_view(QSize size = {}) {
    ViewOptions opt;
    opt.frame = frame_hwnd ? frame_hwnd : frame.port.hwnd();
    opt.confirm = [this](const ConfirmRequest& r) {
      confirms.push_back(r);
      return true;
    };
    opt.message = [this](const QString& t) { messages.push_back(t); };
    opt.hub = [this](UINT m, WPARAM, LPARAM) {
      hub.push_back(m);  // seen on the way to the view's hub
      return false;
    };
    view = std::make_unique<CqjDeskToolView>(*ctx, opt);
    if (size.isValid()) view->resize(size);
    view->show();
    view->activateWindow();
    view->OnInitialUpdate();
    pump();
  }

  void TearDown() override {
    if (ctx && ctx->state) ctx->state->m_bLoggedIn = 0;  // the fake answers no logout
    view.reset();
  }

  wnd::WinEdit* e(int id) { return view->edit(id); }
  QString text(int id) { return e(id)->text(); }
  void key(int id, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(view->edit(id), k, m);
    pump();
  }
  void type(int id, const char* s) {
    QTest::keyClicks(view->edit(id), QString::fromUtf8(s));
    pump();
  }
  QWidget* focused() { return QApplication::focusWidget(); }
  // 10000001 typed into the buy code; its quote came, and with it the hint.
  void type_buy_code_with_quote() {
    e(kBuyCode)->setFocus();
    pump();
    type(kBuyCode, "10000001");
    sim->push_quote(md_quote("10000001", '1'));
    sim->wait_delivered(2000);
    ASSERT_TRUE(pump_until([&] { return text(kBuyPrice) == "0.0500"; }));
  }
  bool hub_got(UINT m) const { return std::find(hub.begin(), hub.end(), m) != hub.end(); }
};

TEST_F(ViewTest, TypedCodeShowsItsQuoteAndEnterSendsWhatTheKeyboardEntered) {
  open_view();
  EXPECT_EQ(view->worker_threads(), 3u);  // log writer, funds and order-row refresh
  // The start sent the shareholder query that starts the query chain.
  EXPECT_EQ(api->requests("ReqQryShareholderAccount").size(), 1u);
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "10000001");
  // No quote yet: the contract's name, a subscription, no price.
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权10000001"));
  ASSERT_TRUE(pump_until([&] {
    auto s = sim->subscriptions();
    return std::find(s.begin(), s.end(), "10000001_1") != s.end();
  }));
  EXPECT_TRUE(text(kBuyPrice).isEmpty());

  sim->push_quote(md_quote("10000001", '1'));
  ASSERT_TRUE(sim->wait_delivered(2000));
  ASSERT_TRUE(pump_until([&] { return !text(kBuyPrice).isEmpty(); }));
  EXPECT_EQ(text(kBuyPrice), "0.0500");  // the hint: first ask
  EXPECT_TRUE(view->has_quote(1));

  key(kBuyCode, Qt::Key_Return);  // Enter moves on: the open/close field
  EXPECT_EQ(focused(), e(kBuyOpenClose));
  key(kBuyOpenClose, Qt::Key_Equal);  // "=+": open
  EXPECT_EQ(text(kBuyOpenClose), QString::fromUtf8("开仓"));
  // 10000 of funds at 0.05 x 10000 pay for 20.
  EXPECT_EQ(text(kMaxBuy), "20");
  EXPECT_EQ(text(kBuyQty), "20");
  key(kBuyOpenClose, Qt::Key_Return);
  EXPECT_EQ(focused(), e(kBuyPrice));
  key(kBuyPrice, Qt::Key_Return);  // without swjgzjfswt Enter in the price moves on
  EXPECT_EQ(focused(), e(kBuyQty));
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());
  type(kBuyQty, "7");
  EXPECT_EQ(text(kBuyQty), "7");
  key(kBuyQty, Qt::Key_Return);

  auto reqs = api->requests("ReqInputOrder");
  ASSERT_EQ(reqs.size(), 1u) << (messages.empty() ? "" : messages.back().toStdString());
  auto r = reqs[0].as<CKIRVQvexJQInputOrderField>();
  EXPECT_STREQ(r.SecurityID, "10000001");
  EXPECT_EQ(r.ExchangeID, '1');
  EXPECT_EQ(r.Direction, '0');
  EXPECT_STREQ(r.CombOffsetFlag, "0");
  EXPECT_DOUBLE_EQ(r.LimitPrice, 0.05);
  EXPECT_EQ(r.VolumeTotalOriginal, 7);
  EXPECT_STREQ(r.ShareholderID, "A0001");
  EXPECT_STREQ(r.InvestorID, "U77");
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_TRUE(confirms.empty());  // a limit order needs no confirmation
  EXPECT_EQ(text(kBuyQty), "0");  // a second Enter does not send the same order again
  EXPECT_EQ(view->m_nLastOffset, 0);
}

TEST_F(ViewTest, HotKeysSelectPanelsAndReachTheirHandlers) {
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());
  e(kBuyPrice)->setFocus();
  pump();
  EXPECT_EQ(view->m_nFocusField, 3);

  // F2 from the buy price: the sell panel takes the code and the quote, and
  // closes what the last order opened.
  key(kBuyPrice, Qt::Key_F2);
  EXPECT_EQ(view->m_nActiveSide, 2);
  EXPECT_EQ(text(kSellCode), "10000001");
  EXPECT_EQ(text(kSellName), QString::fromUtf8("期权10000001"));
  EXPECT_EQ(text(kSellPrice), "0.0470");  // the sell hint: first bid
  EXPECT_EQ(text(kSellOpenClose), QString::fromUtf8("平仓"));
  EXPECT_EQ(text(kMaxSell), "0");  // no position to close
  EXPECT_EQ(focused(), e(kSellOpenClose));

  // F1 back: the buy panel.
  key(kSellOpenClose, Qt::Key_F1);
  EXPECT_EQ(view->m_nActiveSide, 1);

  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    UINT to_hub;      // 0: none
    bool lock;        // reaches the frame as WM_LOCK_SCREEN
  } cases[] = {
      {Qt::Key_F3, Qt::NoModifier, WM_ORDER_LIST_ACTION, false},
      {Qt::Key_F5, Qt::NoModifier, WM_SKIP_FEE_QUERY, false},
      {Qt::Key_F7, Qt::NoModifier, WM_OPEN_FUNDS, false},
      {Qt::Key_F8, Qt::NoModifier, WM_OPEN_PARAMS, false},
      {Qt::Key_F9, Qt::NoModifier, WM_OPEN_QUOTE, false},
      {Qt::Key_F10, Qt::NoModifier, 0, true},
      {Qt::Key_F10, Qt::AltModifier, 0, true},
      {Qt::Key_F6, Qt::NoModifier, 0, false},  // batch mode off: nothing
  };
  int modal_dialogs = 0;
  auto old_hook = wnd::WinDialog::set_modal_hook([&](wnd::WinDialog& d) {
    ++modal_dialogs;  // the parameter dialog: left with its cancel
    d.end_dialog(IDCANCEL);
  });
  for (const Case& c : cases) {
    hub.clear();
    frame.got.clear();
    view->activateWindow();
    e(kBuyPrice)->setFocus();
    pump();
    key(kBuyPrice, c.key, c.mods);
    if (c.to_hub) {
      EXPECT_TRUE(hub_got(c.to_hub)) << c.key;
    }
    EXPECT_EQ(frame.has(WM_LOCK_SCREEN), c.lock) << c.key;
    EXPECT_FALSE(hub_got(WM_BATCH_ORDERS)) << c.key;
    if (c.key == Qt::Key_F7) {
      EXPECT_NE(view->funds_dialog(), nullptr);
    }
    if (c.key == Qt::Key_F9) {
      EXPECT_NE(view->quote_dialog(), nullptr);
    }
    // Back to the order desk: the windows the key opened are closed.
    view->close_window(orv::desk::ui::DeskWindow::Funds);
    view->close_window(orv::desk::ui::DeskWindow::Quote);
    pump();
  }
  wnd::WinDialog::set_modal_hook(old_hook);
  EXPECT_EQ(modal_dialogs, 1);  // F8
  EXPECT_EQ(view->m_bRefreshRequested.load(), 1);  // F7
  view->activateWindow();

  // Down and Up move inside the active panel.
  e(kBuyPrice)->setFocus();
  pump();
  key(kBuyPrice, Qt::Key_Down);
  EXPECT_EQ(focused(), e(kBuyQty));
  key(kBuyQty, Qt::Key_Up);
  EXPECT_EQ(focused(), e(kBuyPrice));
}

TEST_F(ViewTest, ShortCodeCompletesOnEnterOnly) {
  open_view();
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "0001");
  key(kBuyCode, Qt::Key_Tab);  // Tab keeps four characters
  EXPECT_EQ(text(kBuyCode), "0001");
  e(kBuyCode)->setFocus();
  pump();
  key(kBuyCode, Qt::Key_Return);
  EXPECT_EQ(text(kBuyCode), "10000001");
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权10000001"));

  e(kSellCode)->setFocus();
  pump();
  type(kSellCode, "7777");
  key(kSellCode, Qt::Key_Return);
  EXPECT_EQ(text(kSellName), QString::fromUtf8("无此期权"));
  EXPECT_TRUE(pump_until([&] { return focused() == e(kSellCode); }));
}

// [COMM] KLog: every key pressed in a price field goes to .\log\key.txt;
// without it no key log is written.
TEST_F(ViewTest, KeyLogSettingWritesThePriceFieldsKeys) {
  for (int klog : {0, 1}) {
    if (klog) {
      TearDown();
      ctx.reset();
      SetUp();
      profile_write(ctx->config.config_ini, "COMM", "KLog", "1");
    }
    open_view();
    e(kSellPrice)->setFocus();
    pump();
    type(kSellPrice, "5");
    key(kSellPrice, Qt::Key_Up);
    const std::string keys = slurp(dir / "log/key.txt");
    EXPECT_EQ(keys, klog ? "Key=53|Key=38|" : "") << klog;
  }
}

// A contract arriving from the contract query gives its panel the price step
// and 2 or 3 decimals by the step; the panel's own lookup of a typed code
// keeps 4.
TEST_F(ViewTest, ArrivingContractSetsThePanelsStepAndDecimals) {
  open_view();
  e(kBuyCode)->set_text("10000001");
  pump();
  EXPECT_EQ(view->price_edit(1)->price().decimals, 4);
  const struct {
    double tick;
    int decimals;
  } cases[] = {{0.001, 3}, {0.01, 2}, {0.005, 3}, {0.0001, 3}};
  for (const auto& c : cases) {
    CKIRVQvexJQSecurityField sec = contract("10000001", '1', 1, 10000);
    sec.PriceTick = c.tick;
    view->contract_arrived(sec);
    pump();
    EXPECT_EQ(view->price_edit(1)->price().decimals, c.decimals) << c.tick;
    EXPECT_DOUBLE_EQ(view->price_edit(1)->price().tick, c.tick);
  }
  // Another code's contract leaves the panel as it is.
  CKIRVQvexJQSecurityField other = contract("10000002", '1', 1, 10000);
  other.PriceTick = 0.01;
  view->contract_arrived(other);
  pump();
  EXPECT_EQ(view->price_edit(1)->price().decimals, 3);
}

// A parameter save logs the self-trade flag it leaves (one line, the time
// stamp, the text and the value); a dialog closed without a save logs nothing.
TEST_F(ViewTest, AParameterSaveLogsTheSelfTradeFlag) {
  open_view();
  {
    testing::MessageRecorder save([](wnd::WinDialog& d) {
      static_cast<CCspzDlg&>(d).check(1073)->setChecked(false);
      d.press(IDOK);
    });
    view->on_message(WM_OPEN_PARAMS, 0, 0);
  }
  {
    testing::ModalScript cancel([](wnd::WinDialog& d) { d.press(IDCANCEL); });
    view->on_message(WM_OPEN_PARAMS, 0, 0);
  }
  EXPECT_EQ(ctx->config.SelfDealCheck, 0);
  ctx->state->m_bLoggedIn = 0;  // no logout to wait for
  view->OnClose();
  const std::string mlog = from_gbk(slurp(dir / "log/mlog.txt"));
  std::vector<std::string> lines;
  for (size_t p = 0, nl; (nl = mlog.find("\r\n", p)) != std::string::npos; p = nl + 2) {
    const std::string line = mlog.substr(p, nl - p);
    if (line.find("自成交") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << mlog;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{8} \d\d:\d\d:\d\d 当前自成交检查标志：0)"))) << lines[0];
}

TEST_F(ViewTest, PanelFaultsRefuseWithAMessageAndSendNothing) {
  open_view();
  // An unknown code.
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "10009999");
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("无此期权"));

  // A zero trading unit: no suggestion, no crash, the send refused. Why
  // there is no suggestion shows in the message pane.
  frame.clear();
  e(kBuyCode)->set_text("10000009");
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kBuyPrice)->set_text("0.0500");
  EXPECT_TRUE(text(kMaxBuy).isEmpty() || text(kMaxBuy) == "0");
  EXPECT_TRUE(std::regex_match(from_gbk(ctx->last_message()),
                               std::regex(R"(\d{8} \d\d:\d\d:\d\d 合约交易单位或合约乘数为0, 无法计算可委托数量!\r\n)")))
      << from_gbk(ctx->last_message());
  pump();
  EXPECT_TRUE(frame.has(WM_SHOW_STATUS, 1));
  e(kBuyQty)->set_text("5");
  view->m_nActiveSide = 1;
  view->on_message(WM_SEND_ORDER, 0, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], QString::fromUtf8("买入委托, 合约交易单位为0, 无法委托!"));
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());

  // Children the API refuses are reported; the typing stays.
  messages.clear();
  api->rate_limited = true;
  e(kBuyCode)->set_text("10000001");
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kBuyPrice)->set_text("0.0500");
  e(kBuyQty)->set_text("5");
  view->on_message(WM_SEND_ORDER, 0, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].indexOf(QString::fromUtf8("拒绝")), -1) << messages[0].toStdString();
  EXPECT_EQ(text(kBuyQty), "5");

  // A stock's code in the sell panel, to open: the panel names no option
  // for it, and the send says why it refuses in words the trader can act on.
  api->rate_limited = false;
  const std::size_t sent = api->requests("ReqInputOrder").size();
  CKIRVQvexJQSecurityField stock = contract("510050", '1', 100, 1);
  set_field(stock.SecurityName, to_gbk("50ETF"));
  stock.PriceTick = 0.001;
  ctx->securities.insert_first(stock);
  messages.clear();
  e(kSellCode)->set_text("510050");
  e(kSellOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kSellPrice)->set_text("2.750");
  e(kSellQty)->set_text("100");
  view->m_nActiveSide = 2;
  view->on_message(WM_SEND_ORDER, 0, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].toStdString(), "委托代码[510050]不是期权代码(期权代码为8位),未发出");
  EXPECT_EQ(api->requests("ReqInputOrder").size(), sent);

  // Not logged in: the communication failure, nothing sent, nothing looked up.
  ctx->state->m_bLoggedIn = 0;
  ctx->td_disconnect_reason = -4;
  e(kSellCode)->set_text("10000001");
  EXPECT_EQ(text(kSellName), QString::fromUtf8("通信故障"));
  EXPECT_EQ(from_gbk(ctx->last_message()), "9999,9999,9999,  网络读失败");
  view->on_message(WM_SEND_ORDER, 0, 0);
  EXPECT_EQ(api->requests("ReqInputOrder").size(), sent);
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("通信故障"));
}

// A refusal, then the trading link is lost and an order is typed: the
// message pane tells the link's state and never brings the old refusal back
// as if it answered the order (the pane's texts are what the activity log
// keeps). Without a reason to tell (logged out) the pane is emptied.
TEST_F(ViewTest, AnOrderTypedWhileTheLinkIsDownShowsTheLinkNotAnOldRefusal) {
  FrameSource src;
  src.inputs = [] {
    FrameInputs in;
    in.time = "10:00:00";
    in.trading_day = "20261214";
    return in;
  };
  src.last_message = [this] { return ctx->last_message(); };
  std::vector<std::string> pane4;
  src.pane_shown = [&](int pane, const std::string& text) {
    if (pane == 4) pane4.push_back(text);
  };
  CMainFrame main(src, 1920, 1080);
  main.show_box = [](const QString&) {};
  frame_hwnd = main.port().hwnd();
  const auto view_goes_first = qScopeGuard([this] { view.reset(); });
  open_view();
  const std::string refusal =
      ctx->stamp() + " " + to_gbk("被拒绝17笔共1700张: ZORVI:资金不足, 拆单20笔, 已受理3笔共300张 [10000005]\r\n");
  auto shown_since = [&](std::size_t mark, const char* what) {
    for (std::size_t i = mark; i < pane4.size(); ++i)
      if (pane4[i].find(what) != std::string::npos) return true;
    return false;
  };
  // The refusal is told, then the pane moves on (as the trading day takes it).
  auto refused_and_moved_on = [&] {
    ctx->set_last_message(refusal);
    view->on_message(WM_SHOW_STATUS, 1, 0);
    ASSERT_TRUE(pump_until([&] { return !pane4.empty() && pane4.back().find("资金不足") != std::string::npos; }));
    wnd::post_message(frame_hwnd, WM_SHOW_STATUS, 0, 0);
    ASSERT_TRUE(pump_until([&] { return pane4.back() == "其他信息:"; }));
  };
  // code, open, quantity, Enter
  auto type_order = [&] {
    e(kBuyCode)->setFocus();
    pump();
    type(kBuyCode, "10000001");
    e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
    e(kBuyPrice)->set_text("0.0500");
    e(kBuyQty)->setFocus();
    pump();
    type(kBuyQty, "1");
    key(kBuyQty, Qt::Key_Return);
  };

  ASSERT_NO_FATAL_FAILURE(refused_and_moved_on());
  std::size_t mark = pane4.size();
  ctx->state->m_bLoggedIn = 0;
  ctx->td_disconnect_reason = -15;  // the peer closed the connection
  type_order();
  ASSERT_TRUE(pump_until([&] { return shown_since(mark, "连接已断开"); }))
      << "pane 4 showed: " << (pane4.empty() ? "" : pane4.back());
  pump();
  EXPECT_FALSE(shown_since(mark, "资金不足")) << "the old refusal came back as the order's answer";
  EXPECT_NE(pane4.back().find("连接已断开"), std::string::npos) << pane4.back();
  EXPECT_EQ(from_gbk(ctx->last_message()), "9999,9999,9999,  连接已断开");
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("通信故障"));
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());

  // Not logged in, and no lost link to tell of.
  ASSERT_NO_FATAL_FAILURE(refused_and_moved_on());
  mark = pane4.size();
  ctx->td_disconnect_reason = 0;
  type_order();
  pump_until([&] { return false; }, 300);
  EXPECT_FALSE(shown_since(mark, "资金不足")) << "the old refusal came back as the order's answer";
  EXPECT_EQ(main.panes()->pane_text(4).toStdString(), "其他信息:");
  EXPECT_EQ(ctx->last_message(), refusal);  // kept for F4
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());
}

TEST_F(ViewTest, LayoutGrowsWithTheWindowAndNeverShrinksBelowItsFirstSize) {
  open_view();
  ASSERT_TRUE(view->layout_done());
  const QSize design = view->design_size();
  const Edges code = view->stored_rect(kBuyCode);
  const Edges list = view->stored_rect(kCancelList);
  EXPECT_GT(code.right, code.left);

  view->resize(design.width() / 2, design.height() / 2);
  pump();
  EXPECT_EQ(view->control(kBuyCode)->geometry().left(), code.left);
  EXPECT_EQ(view->control(kCancelList)->geometry().right() + 1, list.right);

  view->resize(design.width() * 2, design.height());
  pump();
  EXPECT_EQ(view->control(kCancelList)->geometry().left(), list.left * 2);
  EXPECT_EQ(view->control(kCancelList)->geometry().right() + 1, list.right * 2);
  EXPECT_EQ(view->control(kBuyCode)->geometry().top(), code.top);
  // The option-name edits run 2 points below their neighbours after a resize.
  EXPECT_EQ(view->current_font(kBuyCode) - view->current_font(kBuyName), 20);
}

// The route a quote takes from the market-data callback to the open quote
// panel: every stored quote reaches it, and it keeps only its own contract.
TEST_F(ViewTest, TheOpenQuotePanelFollowsTheMarketDataStream) {
  open_view();
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "10000001");
  auto q = md_quote("10000001", '1');
  q.Volume = 100;
  std::strcpy(q.UpdateTime, "09:30:00");
  sim->push_quote(q);
  sim->wait_delivered(2000);
  ASSERT_TRUE(pump_until([&] { return !text(kBuyPrice).isEmpty(); }));
  e(kBuyPrice)->setFocus();
  pump();
  key(kBuyPrice, Qt::Key_F9);
  ASSERT_TRUE(pump_until([&] { return view->quote_dialog() != nullptr; }));
  CHqxxDlg* panel = view->quote_dialog();
  ASSERT_TRUE(pump_until([&] { return panel->text(1080) == "09:30:00"; }));
  EXPECT_EQ(panel->tick_list()->item_count(), 0);

  struct Step {
    const char* code;
    const char* time;
    double last;
    std::int64_t volume;
    const char* shown_time;  // what the panel shows afterwards
    const char* last_line;   // its last-price line starts so
    int ticks;
  } steps[] = {
      {"10000001", "09:30:03", 0.0520, 130, "09:30:03", "0.0520", 1},
      {"10000002", "09:30:04", 0.0100, 999, "09:30:03", "0.0520", 1},  // another contract
      {"10000001", "09:30:05", 0.0530, 130, "09:30:05", "0.0530", 1},  // no volume: no tick
      {"10000001", "09:30:06", 0.0450, 175, "09:30:06", "0.0450", 2},
  };
  for (const Step& st : steps) {
    auto next = md_quote(st.code, '1');
    std::strcpy(next.UpdateTime, st.time);
    next.LastPrice = st.last;
    next.Volume = st.volume;
    sim->push_quote(next);
    sim->wait_delivered(2000);
    pump_until([&] { return panel->text(1080) == st.time; }, 1000);
    EXPECT_EQ(panel->text(1080), st.shown_time) << st.time;
    EXPECT_TRUE(panel->text(1099).startsWith(st.last_line)) << st.time << " " << panel->text(1099).toStdString();
    EXPECT_EQ(panel->tick_list()->item_count(), st.ticks) << st.time;
  }
  EXPECT_EQ(panel->tick_list()->item_text(0, 2), "30");
  EXPECT_EQ(panel->tick_list()->item_text(1, 2), "45");

  // 切换证券 to a contract without a quote yet: subscribed, and its quotes
  // then come through the same stream.
  panel->code_edit()->set_text("10000009");
  panel->press(IDOK);
  pump();
  const auto subs = sim->subscriptions();
  EXPECT_NE(std::find(subs.begin(), subs.end(), "10000009_1"), subs.end());
  auto other = md_quote("10000009", '1');
  std::strcpy(other.UpdateTime, "09:31:00");
  other.Volume = 40;
  sim->push_quote(other);
  sim->wait_delivered(2000);
  ASSERT_TRUE(pump_until([&] { return panel->text(1080) == "09:31:00"; }));
  EXPECT_EQ(panel->text(1093), QString::fromUtf8("期权10000009"));
  ASSERT_EQ(panel->tick_list()->item_count(), 1);
  EXPECT_EQ(panel->tick_list()->item_text(0, 2), "40");
}

// At the desk's smallest size a long option name is shown whole in its field,
// the list columns hold their cells, and a relayout (the lock hides and shows
// the frame) leaves the column widths as they were.
TEST_F(ViewTest, NamesAndListCellsAreWholeAtTheSmallestSize) {
  auto long_named = contract("10000003", '1', 1, 10000);
  set_field(long_named.SecurityName, to_gbk("50ETF购3月2500"));
  ctx->securities.insert_first(long_named);
  open_view(QSize(1017, 528));
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "10000003");
  ASSERT_EQ(text(kBuyName), QString::fromUtf8("50ETF购3月2500"));
  wnd::WinEdit* name = e(kBuyName);
  const int frame = name->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, name);
  EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(name->text()), name->width() - 2 * frame - 4);
  EXPECT_GE(name->font().pointSizeF(), 7.0);

  CKIRVQvexJQOrderField o{};
  set_field(o.InvestorID, "U77");
  o.ExchangeID = '1';
  set_field(o.SecurityID, "10000003");
  set_field(o.OrderSysID, "SH0000000123");
  o.Direction = '0';
  o.OrderStatus = '3';
  o.VolumeTotalOriginal = 100000;
  o.VolumeTraded = 100000;
  ctx->orders.apply_report(o);
  view->lists().UpdateTradeRow(o, 1);
  pump();
  wnd::WinList* list = view->trade_list();
  ASSERT_EQ(list->item_count(), 1);
  auto widths = [&] {
    std::vector<int> w;
    for (int c = 0; c < list->column_count(); ++c) w.push_back(list->columnWidth(c));
    return w;
  };
  const QFontMetrics fm(list->font());
  for (int c = 0; c < list->column_count(); ++c)
    EXPECT_LE(fm.horizontalAdvance(list->item_text(0, c)) + 8, list->columnWidth(c))
        << c << " " << list->item_text(0, c).toStdString();
  const std::vector<int> before = widths();
  view->resize(1018, 528);
  pump();
  view->resize(1017, 528);
  pump();
  EXPECT_EQ(widths(), before);
}

// The cancel list scrolled to its end, nothing selected, the focus in an
// entry field. A click that gives the list the focus leaves its rows under
// the pointer; the focus by a key shows the row that Enter would cancel.
TEST_F(ViewTest, TheCancelListMovesNoRowOnAClickAndShowsTheSelectedRowOnAKey) {
  open_view(QSize(1017, 528));
  for (int n = 1; n <= 20; ++n) {
    CKIRVQvexJQOrderField o{};
    o.ExchangeID = '1';
    set_field(o.SecurityID, "10000001");
    set_field(o.OrderSysID, strf("000100%06d", n));
    o.Direction = '0';
    o.OrderStatus = '1';
    o.VolumeTotalOriginal = 1;
    view->lists().RefreshOrderRow(ctx->orders.apply_report(o), 1);
  }
  pump();
  wnd::WinList* list = view->cancel_list();
  ASSERT_EQ(list->item_count(), 10);  // the list's row limit (cdxssl)
  QScrollBar* bar = list->verticalScrollBar();
  const struct {
    Qt::FocusReason reason;
    bool rows_stay;
  } cases[] = {{Qt::MouseFocusReason, true}, {Qt::TabFocusReason, false}, {Qt::ShortcutFocusReason, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    list->clearSelection();
    e(kBuyCode)->setFocus();
    bar->setValue(bar->maximum());
    pump();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    list->setFocus(c.reason);
    pump();
    EXPECT_EQ(list->selected_row(), 0);
    if (c.rows_stay) {
      EXPECT_EQ(bar->value(), scrolled);
    } else {
      EXPECT_GE(list->visualItemRect(list->item(0, 0)).top(), 0);
    }
  }
}

TEST_F(ViewTest, TheQuoteOfAPanelIsKeptWhileItsCodeStays) {
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());
  // The person changes the price; later quotes do not refill it.
  e(kBuyPrice)->set_text("0.0600");
  auto q = md_quote("10000001", '1');
  q.AskPrice1 = 0.07;
  sim->push_quote(q);
  sim->wait_delivered(2000);
  pump();
  EXPECT_EQ(text(kBuyPrice), "0.0600");
  // A code of another length drops the quote and empties the panel.
  e(kBuyCode)->set_text("1000000");
  EXPECT_FALSE(view->has_quote(1));
  EXPECT_TRUE(text(kBuyPrice).isEmpty());
  EXPECT_TRUE(text(kBuyName).isEmpty());
}

// A code written over another full code (a paste, the panel selection's
// carry-over) drops the old contract's quote: no price, band or name of it
// stays on the panel, and the new code's own quote is taken when it comes.
TEST_F(ViewTest, ACodeWrittenOverAnotherDropsTheOldQuote) {
  ctx->securities.insert_first(contract("10000003", '1', 1, 10000));
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());

  e(kBuyCode)->set_text("10000003");  // its quote has not come yet
  pump();
  EXPECT_FALSE(view->has_quote(1));
  EXPECT_TRUE(text(kBuyPrice).isEmpty());
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权10000003"));
  auto q = md_quote("10000003", '1');
  q.AskPrice1 = 0.0800;
  sim->push_quote(q);
  sim->wait_delivered(2000);
  ASSERT_TRUE(pump_until([&] { return text(kBuyPrice) == "0.0800"; }));
  EXPECT_TRUE(view->has_quote(1));
}

// A code typed over another while the trading link is down: the old quote,
// name and price go at once; the other panel does not take them over when it
// takes the code; the login again looks the code up, and an order goes out
// at the new code's own price.
TEST_F(ViewTest, ACodeTypedWhileTheLinkIsDownGoesOutAtItsOwnPrice) {
  ctx->securities.insert_first(contract("10000003", '1', 1, 10000));
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());

  ctx->state->m_bLoggedIn = 0;
  ctx->td_disconnect_reason = -4;
  e(kBuyCode)->set_text("10000003");
  EXPECT_FALSE(view->has_quote(1));
  EXPECT_TRUE(text(kBuyPrice).isEmpty());
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("通信故障"));

  // The link is back; the sell panel takes the code before the login's
  // answer is handled, and has no quote of it to take: it looks the code up
  // as typing does.
  ctx->state->m_bLoggedIn = 1;
  view->on_message(WM_SELECT_SIDE, kSelectSellPanel, 2);
  EXPECT_EQ(text(kSellCode), "10000003");
  EXPECT_FALSE(view->has_quote(2));
  EXPECT_EQ(text(kSellName), QString::fromUtf8("期权10000003"));
  EXPECT_TRUE(text(kSellPrice).isEmpty());

  view->on_message(WM_LOGIN_DONE, kLoginAgain, 0);
  EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权10000003"));
  auto q = md_quote("10000003", '1');
  q.AskPrice1 = 0.2300;
  q.BidPrice1 = 0.2200;
  q.UpperLimitPrice = 0.45;
  sim->push_quote(q);
  sim->wait_delivered(2000);
  ASSERT_TRUE(pump_until([&] { return text(kBuyPrice) == "0.2300" && text(kSellPrice) == "0.2200"; }));
  EXPECT_EQ(text(kSellName), QString::fromUtf8("期权10000003"));

  view->m_nActiveSide = 1;
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kBuyQty)->set_text("1");
  view->on_message(WM_SEND_ORDER, 0, 0);
  auto reqs = api->requests("ReqInputOrder");
  ASSERT_EQ(reqs.size(), 1u) << (messages.empty() ? "" : messages.back().toStdString());
  auto r = reqs[0].as<CKIRVQvexJQInputOrderField>();
  EXPECT_STREQ(r.SecurityID, "10000003");
  EXPECT_DOUBLE_EQ(r.LimitPrice, 0.23);
}

// What the trader typed while the trading link was down is what Enter sends
// once the link is back. A quote of the code that comes meanwhile leaves the
// panel on "通信故障" and the price as it was; the login again brings the
// name and the quote back and writes a price only where none was typed (the
// hint of the quote as it is now), and a panel that kept its quote keeps
// its price.
TEST_F(ViewTest, TheLoginAgainKeepsWhatTheTraderTypedWhileTheLinkWasDown) {
  const struct {
    const char* code;
    bool typed_again;   // the code typed again while down (its quote dropped)
    const char* price;  // typed while down; nullptr: none typed
    QString price_after;
  } cases[] = {
      {"10000003", true, "0.0400", "0.0400"},   // price and quantity typed
      {"10000004", true, nullptr, "0.0600"},    // the quantity alone: the hint as the quote is now
      {"10000005", false, nullptr, "0.0500"},   // the panel kept its quote, and so its price
  };
  for (const auto& c : cases) ctx->securities.insert_first(contract(c.code, '1', 1, 10000));
  open_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ctx->state->m_bLoggedIn = 1;
    e(kBuyCode)->setFocus();
    pump();
    e(kBuyCode)->set_text(QString());
    type(kBuyCode, c.code);
    sim->push_quote(md_quote(c.code, '1'));
    ASSERT_TRUE(sim->wait_delivered(60000));
    ASSERT_TRUE(pump_until([&] { return text(kBuyPrice) == "0.0500"; }, 60000));

    ctx->state->m_bLoggedIn = 0;
    ctx->td_disconnect_reason = -4;
    if (c.typed_again) {
      e(kBuyCode)->set_text(QString());
      type(kBuyCode, c.code);
      EXPECT_FALSE(view->has_quote(1));
    }
    e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
    if (c.price) {
      e(kBuyPrice)->setFocus();
      pump();
      type(kBuyPrice, c.price);
    }
    e(kBuyQty)->setFocus();
    pump();
    type(kBuyQty, "2");
    const QString price_typed = text(kBuyPrice);
    const std::size_t sent = api->requests("ReqInputOrder").size();
    view->m_nActiveSide = 1;
    view->on_message(WM_SEND_ORDER, 0, 0);  // refused: the link is down
    EXPECT_EQ(api->requests("ReqInputOrder").size(), sent);
    EXPECT_EQ(text(kBuyName), QString::fromUtf8("通信故障"));

    // The quote moves and comes to the view while the link is down.
    auto q = md_quote(c.code, '1');
    q.AskPrice1 = 0.0600;
    hub.clear();
    sim->push_quote(q);
    ASSERT_TRUE(sim->wait_delivered(60000));
    ASSERT_TRUE(pump_until([&] { return hub_got(WM_MARKET_DATA); }, 60000));
    EXPECT_EQ(text(kBuyName), QString::fromUtf8("通信故障"));
    EXPECT_EQ(text(kBuyPrice), price_typed);
    EXPECT_EQ(text(kBuyQty), "2");

    ctx->state->m_bLoggedIn = 1;
    view->on_message(WM_LOGIN_DONE, kLoginAgain, 0);
    pump();
    EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权") + c.code);
    EXPECT_TRUE(view->has_quote(1));
    EXPECT_EQ(text(kBuyPrice), c.price_after);
    EXPECT_EQ(text(kBuyQty), "2");
    view->on_message(WM_SEND_ORDER, 0, 0);
    auto reqs = api->requests("ReqInputOrder");
    ASSERT_EQ(reqs.size(), sent + 1) << (messages.empty() ? "" : messages.back().toStdString());
    auto r = reqs.back().as<CKIRVQvexJQInputOrderField>();
    EXPECT_STREQ(r.SecurityID, c.code);
    EXPECT_DOUBLE_EQ(r.LimitPrice, c.price_after.toDouble());
    EXPECT_EQ(r.VolumeTotalOriginal, 2);
  }
}

// The message pane (WM_SHOW_STATUS 0 to the frame empties it) is emptied by
// the trader's typing in a quantity field, never by a quantity the desk
// writes: a fill's refresh, a suggestion, the send's reset.
TEST_F(ViewTest, OnlyTheTradersTypingEmptiesTheMessagePane) {
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());
  pump();
  frame.clear();
  view->set_quantity(1, 300);        // as the hub writes it after a fill
  view->set_max_quantity(2, 5);
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));  // the suggestion writes the quantity
  e(kSellOpenClose)->set_text(QString::fromUtf8("平仓"));
  pump();
  EXPECT_FALSE(frame.has(WM_SHOW_STATUS, 0));
  e(kBuyQty)->setFocus();
  pump();
  type(kBuyQty, "7");
  EXPECT_TRUE(frame.has(WM_SHOW_STATUS, 0));
}

// A buy of 250 goes out as 100, 100 and 50; the front takes the first and
// refuses the others. The message pane then tells the whole order, and a
// quantity the desk writes afterwards (the fill's refresh) leaves it there;
// F4 shows it uncut, as the pane words it.
TEST_F(ViewTest, ASplitOrderWithRefusedChildrenIsToldWhole) {
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kBuyQty)->set_text("250");
  view->m_nActiveSide = 1;
  view->on_message(WM_SEND_ORDER, 0, 0);
  const auto reqs = api->requests("ReqInputOrder");
  ASSERT_EQ(reqs.size(), 3u);
  const std::string refusal = to_gbk("ZORVI:资金不足");
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    auto rec = reqs[i].as<CKIRVQvexJQInputOrderField>();
    auto info = CKIRVQvexJQRspInfoField{};
    if (i > 0) {
      info.ErrorID = 20496;
      set_field(info.ErrorMsg, refusal);
    }
    api->deliver([rec, info](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspInputOrder(&rec, &info, rec.OrderRef); });
  }
  ASSERT_TRUE(api->wait_idle());
  frame.clear();
  pump();
  EXPECT_TRUE(std::regex_match(
      from_gbk(ctx->last_message()),
      std::regex(R"(\d{8} \d\d:\d\d:\d\d \[10000001\]被拒绝2笔共150张: ZORVI:资金不足, 拆单3笔, 已受理1笔共100张 \r\n)")))
      << from_gbk(ctx->last_message());
  EXPECT_TRUE(frame.has(WM_SHOW_STATUS, 1));
  EXPECT_EQ(ctx->splits.open_splits(), 0u);
  frame.clear();
  view->set_quantity(1, 10);
  pump();
  EXPECT_FALSE(frame.has(WM_SHOW_STATUS, 0));
  messages.clear();
  view->activateWindow();
  e(kBuyQty)->setFocus();
  pump();
  key(kBuyQty, Qt::Key_F4);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      messages[0].toStdString(),
      std::regex(R"(其他信息:被拒绝2笔共150张: 资金不足, 拆单3笔, 已受理1笔共100张 \[10000001\] \d\d:\d\d:\d\d)")))
      << messages[0].toStdString();
}

// Quotes stalled: a contract the trader holds has no quote yet. F2 carries
// its code into the sell panel, which finds it as typing does (its name, a
// request for its quote) and stands on the open/close field, closing what
// the last order opened; '-', a typed price and the quantity send the close
// for that contract. Whatever the sell panel held before.
TEST_F(ViewTest, F2CarriesAContractWithoutAQuoteAndItsCloseGoesOut) {
  hold_position(*ctx, "10000001", '2', 1);
  open_view();
  struct Case {
    const char* what;
    const char* sell_code;  // the sell panel's code before F2
    const char* price;      // the sell price after F2: the one typed for 10000001 before stays
  } cases[] = {{"an empty sell panel", "", ""}, {"the sell panel on the same code", "10000001", "0.0450"},
               {"the sell panel on another code", "10000009", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e(kSellCode)->set_text(QString::fromUtf8(c.sell_code));
    if (*c.sell_code) e(kSellName)->set_text(QString::fromUtf8("无此期权"));
    e(kBuyCode)->setFocus();
    pump();
    e(kBuyCode)->set_text("");
    type(kBuyCode, "10000001");
    EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权10000001"));
    ASSERT_FALSE(view->has_quote(1));
    view->m_nLastOffset = 0;  // the buy went out to open
    e(kBuyQty)->setFocus();
    pump();
    key(kBuyQty, Qt::Key_F2);
    EXPECT_EQ(text(kSellCode), "10000001");
    EXPECT_EQ(text(kSellName), QString::fromUtf8("期权10000001"));
    EXPECT_EQ(text(kSellOpenClose), QString::fromUtf8("平仓"));
    EXPECT_EQ(text(kMaxSell), "1");
    EXPECT_EQ(text(kSellPrice).toStdString(), c.price);
    EXPECT_EQ(focused(), e(kSellOpenClose));

    const std::size_t sent = api->requests("ReqInputOrder").size();
    key(kSellOpenClose, Qt::Key_Minus);
    key(kSellOpenClose, Qt::Key_Return);
    ASSERT_EQ(focused(), e(kSellPrice));
    e(kSellPrice)->selectAll();
    type(kSellPrice, "0.0450");
    key(kSellPrice, Qt::Key_Return);
    ASSERT_EQ(focused(), e(kSellQty));
    type(kSellQty, "1");
    key(kSellQty, Qt::Key_Return);
    auto reqs = api->requests("ReqInputOrder");
    ASSERT_EQ(reqs.size(), sent + 1) << (messages.empty() ? "" : messages.back().toStdString());
    auto r = reqs.back().as<CKIRVQvexJQInputOrderField>();
    EXPECT_STREQ(r.SecurityID, "10000001");
    EXPECT_EQ(r.ExchangeID, '1');
    EXPECT_EQ(r.Direction, '1');
    EXPECT_STREQ(r.CombOffsetFlag, "1");
    EXPECT_DOUBLE_EQ(r.LimitPrice, 0.045);
    EXPECT_EQ(r.VolumeTotalOriginal, 1);
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  }
  // The contract's quote was asked for, and is asked for again after a
  // market-data login (a request while that link is down is lost).
  auto asked = [&] {
    auto s = sim->subscriptions();
    return std::count(s.begin(), s.end(), "10000001_1");
  };
  const auto before = asked();
  EXPECT_GT(before, 0);
  view->on_message(WM_RECONNECTED, kReconnectedMdLogin, 0);
  EXPECT_GT(asked(), before);

  // While the trading link is down the carry-over says so, as typing does,
  // and stands on the code field; nothing is carried but the code.
  e(kSellCode)->set_text("");
  e(kSellOpenClose)->set_text("");
  ctx->state->m_bLoggedIn = 0;
  ctx->td_disconnect_reason = -4;
  e(kBuyQty)->setFocus();
  pump();
  key(kBuyQty, Qt::Key_F2);
  EXPECT_EQ(text(kSellCode), "10000001");
  EXPECT_EQ(text(kSellName), QString::fromUtf8("通信故障"));
  EXPECT_TRUE(text(kSellOpenClose).isEmpty());
  EXPECT_EQ(focused(), e(kSellCode));
}

// A price typed for one contract never goes out for another. The panel
// holds a typed price while it has no quote of its code: an unknown code
// (无此期权), a code typed while the trading link is down, or a contract
// whose quote has not come. Another contract then comes onto the panel: F1
// or F2 carries the other panel's code, a code is pasted over it, or a code
// is typed over it while the link is down and the login again looks it up.
// The price field then holds the new contract's hint, and Enter sends that;
// the typed price goes nowhere.
TEST_F(ViewTest, APriceTypedForOneContractNeverGoesOutForAnother) {
  ctx->securities.insert_first(contract("10000002", '1', 1, 10000));
  ctx->securities.insert_first(contract("10000003", '1', 1, 10000));  // never quoted here
  open_view();
  sim->push_quote(md_quote("10000001", '1'));  // the contract that comes
  ASSERT_TRUE(sim->wait_delivered(60000));
  ASSERT_TRUE(pump_until([&] { return hub_got(WM_MARKET_DATA); }, 60000));
  const char* const typed = "0.0612";

  enum class Held { unknown, logged_out, no_quote };
  enum class Path { f1, f2, paste, relogin };
  const struct {
    Held held;
    const char* code;
    QString name;  // the panel's name field once the code is in
  } rows[] = {{Held::unknown, "10009999", QString::fromUtf8("无此期权")},
              {Held::logged_out, "10000002", QString::fromUtf8("通信故障")},
              {Held::no_quote, "10000003", QString::fromUtf8("期权10000003")}};
  const struct {
    Path path;
    const char* what;
  } paths[] = {{Path::f1, "F1"}, {Path::f2, "F2"}, {Path::paste, "paste"}, {Path::relogin, "typed over, re-login"}};

  auto link = [&](bool up) {
    ctx->state->m_bLoggedIn = up ? 1 : 0;
    ctx->td_disconnect_reason = up ? 0 : -4;
  };
  for (const auto& row : rows) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(row.code) + ", " + path.what);
      // F2 carries into the sell panel; every other path acts on the buy panel.
      const int side = path.path == Path::f2 ? 2 : 1;
      const bool buy = side == 1;
      const int code = buy ? kBuyCode : kSellCode, price = buy ? kBuyPrice : kSellPrice;
      const int qty = buy ? kBuyQty : kSellQty, oc = buy ? kBuyOpenClose : kSellOpenClose;
      const QString hint = buy ? "0.0500" : "0.0470";  // mcp1 / mrp1 of 10000001's quote
      link(true);
      for (int id : {kBuyCode, kSellCode, kBuyOpenClose, kSellOpenClose, kBuyQty, kSellQty}) e(id)->set_text("");
      messages.clear();
      if (path.path == Path::f1 || path.path == Path::f2) {
        e(buy ? kSellCode : kBuyCode)->set_text("10000001");
        ASSERT_TRUE(view->has_quote(3 - side));
      }

      if (row.held == Held::logged_out) link(false);
      e(code)->setFocus();
      pump();
      type(code, row.code);
      ASSERT_EQ(text(buy ? kBuyName : kSellName), row.name);
      ASSERT_FALSE(view->has_quote(side));
      e(price)->setFocus();
      pump();
      type(price, typed);
      ASSERT_EQ(text(price), typed);

      switch (path.path) {
        case Path::f1:
        case Path::f2:
          e(qty)->setFocus();
          pump();
          key(qty, buy ? Qt::Key_F1 : Qt::Key_F2);
          break;
        case Path::paste:
          QApplication::clipboard()->setText("10000001");
          e(code)->setFocus();
          pump();
          e(code)->selectAll();
          view->make_edit_menu()->actions()[2]->trigger();  // 粘贴
          pump();
          break;
        case Path::relogin:
          link(false);
          e(code)->setFocus();
          pump();
          for (int i = 0; i < 8; ++i) key(code, Qt::Key_Backspace);
          type(code, "10000001");
          break;
      }
      ASSERT_EQ(text(code), "10000001");
      if (!ctx->state->m_bLoggedIn) {
        link(true);
        view->on_message(WM_LOGIN_DONE, kLoginAgain, 0);
        pump();
      }
      EXPECT_EQ(text(price).toStdString(), hint.toStdString());

      e(oc)->set_text(QString::fromUtf8("开仓"));
      e(qty)->set_text("1");
      view->m_nActiveSide = side;
      const std::size_t sent = api->requests("ReqInputOrder").size();
      view->on_message(WM_SEND_ORDER, 0, 0);
      const auto reqs = api->requests("ReqInputOrder");
      ASSERT_EQ(reqs.size(), sent + 1) << (messages.empty() ? "" : messages.back().toStdString());
      const auto r = reqs.back().as<CKIRVQvexJQInputOrderField>();
      EXPECT_STREQ(r.SecurityID, "10000001");
      EXPECT_DOUBLE_EQ(r.LimitPrice, hint.toDouble());
    }
  }
}

// The fields of one panel.
struct PanelIds {
  int code, name, oc, price, qty, max;
};
PanelIds panel_ids(int side) {
  if (side == 1) return {kBuyCode, kBuyName, kBuyOpenClose, kBuyPrice, kBuyQty, kMaxBuy};
  return {kSellCode, kSellName, kSellOpenClose, kSellPrice, kSellQty, kMaxSell};
}

// A panel holding what the trader typed for 10000002 (no quote of it here):
// open, 0.0400, 2 lots, and the maximum the desk worked out for 10000002 at
// 0.0400 (10000 / (10000 x 0.04)). Both panels start empty, logged in; the
// panel `other` holds `other_code` first (10000001 takes its quote).
struct HeldPanelTest : ViewTest {
  void SetUp() override {
    ViewTest::SetUp();
    ctx->securities.insert_first(contract("10000002", '1', 1, 10000));
    ctx->securities.insert_first(contract("10000003", '1', 1, 10000));  // never quoted here
    open_view();
    sim->push_quote(md_quote("10000001", '1'));
    ASSERT_TRUE(sim->wait_delivered(60000));
    ASSERT_TRUE(pump_until([&] { return hub_got(WM_MARKET_DATA); }, 60000));
  }
  void link(bool up) {
    ctx->state->m_bLoggedIn = up ? 1 : 0;
    ctx->td_disconnect_reason = up ? 0 : -4;
  }
  void start(int side, const char* other_code, bool logged_in) {
    link(true);
    for (int id : {kBuyCode, kSellCode, kBuyOpenClose, kSellOpenClose, kBuyPrice, kSellPrice, kBuyQty, kSellQty})
      e(id)->set_text("");
    e(panel_ids(3 - side).code)->set_text(other_code);
    link(logged_in);
    const PanelIds p = panel_ids(side);
    e(p.code)->setFocus();
    pump();
    type(p.code, "10000002");
    ASSERT_FALSE(view->has_quote(side));
    e(p.oc)->set_text(QString::fromUtf8("开仓"));
    e(p.price)->setFocus();
    pump();
    type(p.price, "0.0400");
    e(p.qty)->setFocus();
    pump();
    e(p.qty)->selectAll();
    type(p.qty, "2");
    ASSERT_EQ(text(p.price).toStdString(), "0.0400");
    ASSERT_EQ(text(p.qty).toStdString(), "2");
    ASSERT_EQ(text(p.max).toStdString(), "25");
  }
};

// What the trader typed is the trader's for the contract it was typed for:
// another contract on the panel drops the quantity and the maximum with the
// price, by every path (F1, F2, a code typed over it, a paste), logged in or
// out, whether or not the new code has a quote. Before, the carry-over and
// a code typed while the trading link was down left them standing under the
// new code (2 lots and the maximum worked out for 10000002 beside 10000001
// and 通信故障), and so did a paste logged in while neither code had a quote.
TEST_F(HeldPanelTest, AnotherContractDropsTheQuantityAndMaximum) {
  enum class Path { f1, f2, typed, paste };
  const QString down = QString::fromUtf8("通信故障");
  const struct {
    const char* what;
    Path path;
    bool logged_in;
    const char* code;  // the contract that comes onto the panel
    QString name;      // what its name field then says
  } rows[] = {
      {"F1, logged out", Path::f1, false, "10000001", down},
      {"F1, logged out, a code without a quote", Path::f1, false, "10000003", down},
      {"F2, logged out", Path::f2, false, "10000001", down},
      {"typed over, logged out", Path::typed, false, "10000001", down},
      {"paste, logged out", Path::paste, false, "10000001", down},
      {"paste, a contract without a quote", Path::paste, true, "10000003", QString::fromUtf8("期权10000003")},
      {"paste, an unknown code", Path::paste, true, "10009999", QString::fromUtf8("无此期权")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int side = row.path == Path::f2 ? 2 : 1;
    const PanelIds p = panel_ids(side);
    const bool carried = row.path == Path::f1 || row.path == Path::f2;
    ASSERT_NO_FATAL_FAILURE(start(side, carried ? row.code : "", row.logged_in));
    switch (row.path) {
      case Path::f1:
      case Path::f2:
        key(p.qty, side == 1 ? Qt::Key_F1 : Qt::Key_F2);
        break;
      case Path::typed:
        e(p.code)->setFocus();
        pump();
        for (int i = 0; i < 8; ++i) key(p.code, Qt::Key_Backspace);
        type(p.code, row.code);
        break;
      case Path::paste:
        QApplication::clipboard()->setText(row.code);
        e(p.code)->setFocus();
        pump();
        e(p.code)->selectAll();
        view->make_edit_menu()->actions()[2]->trigger();  // 粘贴
        pump();
        break;
    }
    ASSERT_EQ(text(p.code).toStdString(), row.code);
    EXPECT_EQ(text(p.name).toStdString(), row.name.toStdString());
    EXPECT_EQ(text(p.price).toStdString(), "");
    EXPECT_EQ(text(p.qty).toStdString(), "");
    EXPECT_EQ(text(p.max).toStdString(), "");
  }
}

// The same contract stays: the same code carried over (logged out, or
// logged in without a quote, where the open/close the carry-over writes
// works the maximum out again at the typed price), a quote of the contract,
// the login again. The typed price and, but where the carry-over's
// open/close writes them, the quantity and maximum stay.
TEST_F(HeldPanelTest, TheSameContractKeepsWhatWasTypedForIt) {
  enum class Path { f1, relogin, quote };
  const struct {
    const char* what;
    Path path;
    bool logged_in;
    const char* qty;  // afterwards; the maximum is 25 (10000002 at 0.0400)
  } rows[] = {
      {"F1 onto the same code, logged out", Path::f1, false, "2"},
      // F1 forgets the typed quantity; 开仓 suggests the maximum.
      {"F1 onto the same code, logged in", Path::f1, true, "25"},
      {"the login again", Path::relogin, false, "2"},
      // Last: 10000002 has a quote from here on.
      {"a quote of the contract", Path::quote, true, "2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(start(1, row.path == Path::f1 ? "10000002" : "", row.logged_in));
    switch (row.path) {
      case Path::f1:
        view->m_nLastOffset = 1;  // the last order closed: the carry-over opens
        key(kBuyQty, Qt::Key_F1);
        EXPECT_EQ(text(kBuyName).toStdString(), row.logged_in ? "期权10000002" : "通信故障");
        break;
      case Path::relogin:
        link(true);
        view->on_message(WM_LOGIN_DONE, kLoginAgain, 0);
        pump();
        EXPECT_EQ(text(kBuyName).toStdString(), "期权10000002");
        break;
      case Path::quote:
        sim->push_quote(md_quote("10000002", '1'));
        ASSERT_TRUE(sim->wait_delivered(60000));
        ASSERT_TRUE(pump_until([&] { return view->has_quote(1); }, 60000));
        break;
    }
    EXPECT_EQ(text(kBuyCode).toStdString(), "10000002");
    EXPECT_EQ(text(kBuyPrice).toStdString(), "0.0400");
    EXPECT_EQ(text(kBuyQty).toStdString(), row.qty);
    EXPECT_EQ(text(kMaxBuy).toStdString(), "25");
  }
}

// Whatever puts another contract's name on a panel, Enter sends nothing: the
// send gate says why in the message, the status pane and the log.
TEST_F(ViewTest, ThePanelOrderGoesOnlyWhenThePanelShowsItsContract) {
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());
  e(kBuyName)->set_text(QString::fromUtf8("期权10000003"));
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  e(kBuyQty)->set_text("2");
  frame.got.clear();
  view->m_nActiveSide = 1;
  view->on_message(WM_SEND_ORDER, 0, 0);
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());
  const std::string reason = "界面上的期权名称[期权10000003]不是[10000001]的名称[期权10000001],未发出";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].toStdString(), reason);
  EXPECT_NE(from_gbk(ctx->last_message()).find(reason), std::string::npos);
  EXPECT_TRUE(pump_until([&] { return frame.has(WM_SHOW_STATUS); }));
  EXPECT_EQ(text(kBuyQty), "2");  // nothing went out: the typing stays
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

TEST_F(ViewTest, CloseLogsOutAndWritesTheActivityLogLast) {
  open_view();
  view->OnClose();
  EXPECT_EQ(api->requests("ReqUserLogout").size(), 1u);
  EXPECT_EQ(api->released.load(), 1);
  std::string mlog = from_gbk(slurp(dir / "log/mlog.txt"));
  const auto start = mlog.find(" 程序启动[");
  const auto end = mlog.find(" 程序退出[");
  ASSERT_NE(start, std::string::npos) << mlog;
  ASSERT_NE(end, std::string::npos) << mlog;
  EXPECT_LT(start, end);
  EXPECT_EQ(mlog.substr(mlog.size() - 2), "\r\n");

  // Closing while logged out sends no logout and waits for none.
  TearDown();
  ctx.reset();
  SetUp();
  open_view();
  ctx->state->m_bLoggedIn = 0;
  const auto t0 = std::chrono::steady_clock::now();
  view->OnClose();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(api->requests("ReqUserLogout").empty());
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

// The query link is down at the login: the first query is refused, its box
// shows, and the start goes on (the refresh threads). Once the link takes
// queries again the view's timer makes the refused ones, the first query of
// the chain and the contract list, each once, without another box.
TEST_F(ViewTest, AShareholderQueryRefusedAtTheStartIsMadeOnceTheLinkIsBack) {
  api->connected = false;  // no query goes out
  open_view();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].indexOf(QString::fromUtf8("登录失败[查询股东账号出错]")), -1);
  EXPECT_EQ(view->worker_threads(), 3u);  // log writer, funds and order-row refresh
  ASSERT_TRUE(pump_until([&] {
    const auto owed = view->hub()->chain().owed();
    return owed == std::vector<unsigned>{WM_SHAREHOLDERS_READY, WM_SECURITIES_READY};
  }));
  EXPECT_TRUE(api->requests("ReqQryShareholderAccount").empty());
  api->connected = true;
  ASSERT_TRUE(pump_until(
      [&] {
        return api->requests("ReqQryShareholderAccount").size() == 1 && api->requests("ReqQrySecurity").size() == 1;
      },
      60000));
  EXPECT_EQ(field(api->requests("ReqQrySecurity")[0].as<CKIRVQvexJQQrySecurityField>().SecurityID), "");
  EXPECT_TRUE(view->hub()->chain().owed().empty());
  pump_until([] { return false; }, 2500);  // two more ticks: nothing twice
  EXPECT_EQ(api->requests("ReqQryShareholderAccount").size(), 1u);
  EXPECT_EQ(api->requests("ReqQrySecurity").size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ViewTest, RefreshRequestEndsWithTheFundsAnswerAndAlarmsNeverStick) {
  AlarmGate gate;
  open_view();
  // F7 requests a refresh; while it is pending the after-report selection of
  // the sell panel stops before its carry-over.
  e(kBuyCode)->set_text("10000001");
  e(kBuyPrice)->setFocus();
  pump();
  key(kBuyPrice, Qt::Key_F7);
  EXPECT_EQ(view->m_bRefreshRequested.load(), 1);
  view->on_message(WM_SELECT_SIDE, kSelectSellPanel, 1);
  EXPECT_TRUE(text(kSellCode).isEmpty());
  view->on_message(WM_FUNDS_READY, 0, 0);
  EXPECT_EQ(view->m_bRefreshRequested.load(), 0);
  view->on_message(WM_SELECT_SIDE, kSelectSellPanel, 1);
  EXPECT_EQ(text(kSellCode), "10000001");

  // The alarm gate is released whether the alarm is said or dropped.
  ctx->state->m_bLoggedIn = 0;  // the fake answers no logout
  view.reset();
  ctx->state->m_bLoggedIn = 1;
  ViewOptions opt;
  opt.alarms = &gate;
  opt.message = [](const QString&) {};
  view = std::make_unique<CqjDeskToolView>(*ctx, opt);
  for (int kind : {2, 3, 1}) {
    ASSERT_TRUE(gate.try_raise());
    view->on_message(WM_SPEAK_ALARM, kind, 4);  // link up: 2 and 3 say nothing
    EXPECT_EQ(gate.pending(), 0) << kind;
  }
  ctx->state->m_bLoggedIn = 0;
  ASSERT_TRUE(gate.try_raise());
  view->on_message(WM_SPEAK_ALARM, 2, 0);
  EXPECT_EQ(gate.pending(), 0);
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

TEST_F(ViewTest, TheTradeListComesBackAfterARestart) {
  ctx->set_trading_day("20261214");
  TradeRecord t{};
  set_field(t.InvestorID, "U77");
  t.ExchangeID = '1';
  set_field(t.SecurityID, "10000001");
  t.Direction = '0';
  set_field(t.OrderSysID, "SH0000000123");
  set_field(t.TradeID, "T1");
  t.Price = 0.05;
  t.Volume = 5;
  set_field(t.TradeDate, "20261214");
  ctx->trades.append(t, true);
  CKIRVQvexJQOrderField o{};
  set_field(o.InvestorID, "U77");
  o.ExchangeID = '1';
  set_field(o.SecurityID, "10000001");
  set_field(o.OrderSysID, "SH0000000123");
  o.Direction = '0';
  o.OrderStatus = '3';
  o.VolumeTotalOriginal = 5;
  o.VolumeTraded = 5;
  ctx->orders.apply_report(o);
  open_view();
  view->lists().UpdateTradeRow(o, 1);
  ASSERT_EQ(view->trade_list()->item_count(), 1);
  view->OnClose();
  EXPECT_EQ(slurp(dir / "cj.dat").size(), sizeof(TradeRecord));
  EXPECT_EQ(slurp(dir / "cjwt.dat").size(), sizeof(CKIRVQvexJQOrderField));

  // A new desk in the same folder, logged in again: the row is back.
  TearDown();
  ctx.reset();
  SetUp();
  ctx->set_trading_day("20261214");
  open_view();
  EXPECT_EQ(ctx->trades.size(), 1u);
  EXPECT_EQ(ctx->orders.size(), 1u);
  EXPECT_EQ(view->trade_list()->item_count(), 1);
}

// Closed while logged out: no logout answer to wait for.
void close_logged_out(DeskContext& ctx, CqjDeskToolView& view) {
  ctx.state->m_bLoggedIn = 0;
  view.OnClose();
}

// The trade and order of a fill as the desk keeps them, on a trading day.
std::pair<TradeRecord, CKIRVQvexJQOrderField> fill_of(const char* sys_id, const char* day) {
  TradeRecord t{};
  set_field(t.InvestorID, "U77");
  t.ExchangeID = '1';
  set_field(t.SecurityID, "10000001");
  t.Direction = '0';
  set_field(t.OrderSysID, sys_id);
  set_field(t.TradeID, "T1");
  t.Price = 0.05;
  t.Volume = 5;
  set_field(t.TradeDate, day);
  CKIRVQvexJQOrderField o{};
  set_field(o.TradingDay, day);
  set_field(o.InvestorID, "U77");
  o.ExchangeID = '1';
  set_field(o.SecurityID, "10000001");
  set_field(o.OrderSysID, sys_id);
  o.Direction = '0';
  o.OrderStatus = '3';
  o.VolumeTotalOriginal = 5;
  o.VolumeTraded = 5;
  return {t, o};
}

template <class T>
std::string bytes_of(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A restart on a new trading day lists none of the day before: its orders
// have no trades of the day to price them. The files stay as they are until
// a close has something of the new day to write, which replaces them.
TEST_F(ViewTest, ARestartOnANewTradingDayListsNothingOfTheDayBefore) {
  auto [old_trade, old_order] = fill_of("SH0000000123", "20261211");
  spit(dir / "cj.dat", bytes_of(old_trade));
  spit(dir / "cjwt.dat", bytes_of(old_order));
  ctx->set_trading_day("20261214");
  open_view();
  EXPECT_EQ(view->trade_list()->item_count(), 0);
  EXPECT_EQ(ctx->orders.size(), 0u);
  EXPECT_EQ(ctx->trades.size(), 0u);
  close_logged_out(*ctx, *view);
  EXPECT_TRUE(slurp(dir / "cjwt.dat") == bytes_of(old_order)) << "cjwt.dat";
  EXPECT_TRUE(slurp(dir / "cj.dat") == bytes_of(old_trade)) << "cj.dat";

  TearDown();
  ctx.reset();
  SetUp();
  ctx->set_trading_day("20261214");
  open_view();
  EXPECT_EQ(view->trade_list()->item_count(), 0);
  auto [trade, order] = fill_of("SH0000000124", "20261214");
  ctx->trades.append(trade, true);
  view->lists().UpdateTradeRow(ctx->orders.apply_report(order), 1);
  close_logged_out(*ctx, *view);
  EXPECT_TRUE(slurp(dir / "cjwt.dat") == bytes_of(order)) << "cjwt.dat";
  EXPECT_TRUE(slurp(dir / "cj.dat") == bytes_of(trade)) << "cj.dat";
}

// A data file the start refused (here: larger than its cap) is never
// written over at the close: the run's records go to its sibling, which the
// next start reads while the file is still refused. The batch records
// refused, no basket runs: it would send again the lines done today.
TEST_F(ViewTest, ADataFileRefusedAtTheStartIsNeverWrittenOver) {
  const struct {
    const char* name;
    std::uintmax_t size;
  } files[] = {{"cj.dat", kMaxTradeFileBytes + 1}, {"cjwt.dat", kMaxOrderFileBytes + 1}, {"plxd.dat", kMaxBatchFileBytes + 1}};
  for (const auto& f : files) {
    ASSERT_TRUE(orv::files::create_truncated(dir / f.name, 0644).is_open());
    std::filesystem::resize_file(dir / f.name, f.size);
  }
  auto unchanged = [&] {
    for (const auto& f : files) EXPECT_EQ(std::filesystem::file_size(dir / f.name), f.size) << f.name;
  };
  spit(dir / "orders.log", "1,10001,1,10000001,0,0,0,0.1,5,0,#\r\n");
  auto basket_sends_nothing = [&] {
    BatchBasket basket(*ctx, nullptr);
    EXPECT_FALSE(basket.open(".\\orders.log", {}));
    EXPECT_NE(ctx->plxd_files.baskets_blocked(), "");
    pump_until([] { return false; }, 100);
    EXPECT_TRUE(api->requests("ReqInputOrder").empty());
  };
  ctx->config.plxd = 1;
  profile_write(ctx->config.config_ini, "TRADE", "plxdfile", ".\\orders.log");
  ctx->set_trading_day("20261214");
  open_view();
  basket_sends_nothing();
  {
    // The batch dialog says why its basket does not open.
    wnd::ScopedScriptedBoxes boxes;
    view->open_window(orv::desk::ui::DeskWindow::Batch);
    QPointer<CPlxdDlg> dlg = view->batch_dialog();
    ASSERT_NE(dlg, nullptr);
    dlg->press(CPlxdDlg::kBasket);
    EXPECT_FALSE(dlg->basket_open());
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QString::fromUtf8("本次不能打开篮子"))) << boxes->boxes()[0].text.toStdString();
    dlg->close();
    pump_until([&] { return dlg.isNull(); });
  }
  auto [trade, order] = fill_of("SH0000000124", "20261214");
  ctx->trades.append(trade, true);
  view->lists().UpdateTradeRow(ctx->orders.apply_report(order), 1);
  close_logged_out(*ctx, *view);
  unchanged();
  EXPECT_TRUE(slurp(dir / "cj.dat.new") == bytes_of(trade)) << "cj.dat.new";
  EXPECT_TRUE(slurp(dir / "cjwt.dat.new") == bytes_of(order)) << "cjwt.dat.new";
  EXPECT_FALSE(std::filesystem::exists(dir / "plxd.dat.new"));
  const std::string mlog = slurp(dir / "log/mlog.txt");
  EXPECT_NE(mlog.find("larger than " + std::to_string(kMaxTradeFileBytes) + " bytes: " + dir / "cj.dat" +
                      "; kept as it is, this run reads and writes " + dir / "cj.dat.new"),
            std::string::npos)
      << mlog;
  EXPECT_NE(mlog.find("no basket can be opened"), std::string::npos) << mlog;
  EXPECT_NE(from_gbk(mlog).find("文件单记录" + dir / "plxd.dat大于上限"), std::string::npos) << mlog;

  TearDown();
  ctx.reset();
  SetUp();
  ctx->set_trading_day("20261214");
  open_view();
  EXPECT_EQ(view->trade_list()->item_count(), 1);
  EXPECT_EQ(ctx->trades.size(), 1u);
  basket_sends_nothing();
  close_logged_out(*ctx, *view);
  unchanged();
}

// A data file refused at the start is told to the trader once, in the
// status pane and the log: which file, and what to do. Once the trader has
// moved it aside, the next start lists what the runs in between kept beside
// it, and its close puts that back into the file and removes the sibling.
TEST_F(ViewTest, ARefusedDataFileIsToldOnceAndWhatWasKeptBesideComesBackOnceItIsMovedAside) {
  ASSERT_TRUE(orv::files::create_truncated(dir / "cj.dat", 0644).is_open());
  std::filesystem::resize_file(dir / "cj.dat", kMaxTradeFileBytes + 1);
  const std::string told = dir / "cj.dat大于上限" + std::to_string(kMaxTradeFileBytes) + "字节";
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto restart = [&] {
    TearDown();
    ctx.reset();
    frame.got.clear();
    SetUp();
    ctx->set_trading_day("20261214");
    open_view();
  };
  ctx->set_trading_day("20261214");
  open_view();
  ASSERT_TRUE(pump_until([&] { return frame.has(WM_SHOW_STATUS); }));
  const std::string shown = from_gbk(ctx->last_message());
  EXPECT_NE(shown.find(told), std::string::npos) << shown;
  EXPECT_NE(shown.find("请退出程序后移走" + dir / "cj.dat"), std::string::npos) << shown;
  auto [first, first_order] = fill_of("SH0000000124", "20261214");
  ctx->trades.append(first, true);
  close_logged_out(*ctx, *view);
  EXPECT_EQ(std::filesystem::file_size(dir / "cj.dat"), kMaxTradeFileBytes + 1);
  EXPECT_TRUE(slurp(dir / "cj.dat.new") == bytes_of(first));
  EXPECT_EQ(count(from_gbk(slurp(dir / "log/mlog.txt")), told), 1u);

  // The trader moves the file aside; the sibling's trade comes back.
  ASSERT_TRUE(orv::files::rename_path(dir / "cj.dat", dir / "cj.dat.big"));
  restart();
  EXPECT_EQ(ctx->trades.size(), 1u);
  pump();
  EXPECT_EQ(from_gbk(ctx->last_message()).find("cj.dat"), std::string::npos);
  TradeRecord second = first;
  set_field(second.TradeID, "T2");
  ctx->trades.append(second, true);
  close_logged_out(*ctx, *view);
  EXPECT_TRUE(slurp(dir / "cj.dat") == bytes_of(first) + bytes_of(second));
  EXPECT_FALSE(orv::files::link_status(dir / "cj.dat.new").exists());
  const std::string mlog = from_gbk(slurp(dir / "log/mlog.txt"));
  EXPECT_EQ(count(mlog, told), 1u);
  EXPECT_NE(mlog.find(dir / "cj.dat.new的1条记录已并入" + dir / "cj.dat"), std::string::npos) << mlog;

  restart();
  EXPECT_EQ(ctx->trades.size(), 2u);
}

// A restart shows list 1017 as it was, newest on top: the reloaded orders
// go to the head of the order list and into no map, the next fill pushes out
// the oldest row, and a report of the new run for a reloaded order gets a
// record of its own. The file written at the next close holds the same rows.
TEST_F(ViewTest, ARestartKeepsTheTradeListsRowsInTheirOrder) {
  auto three_rows = [&] {
    spit(dir / "config.ini",
         "[COMM]\r\nTD=tcp://127.0.0.1:9\r\nMD=tcp://127.0.0.1:9\r\nWTCX=0\r\n"
         "[TRADE]\r\nplxd=0\r\ncdxssl=3\r\ncjxssl=3\r\n");
  };
  three_rows();
  auto order = [](const char* sys, int volume) {
    CKIRVQvexJQOrderField o{};
    set_field(o.InvestorID, "U77");
    o.ExchangeID = '1';
    set_field(o.SecurityID, "10000001");
    set_field(o.OrderSysID, sys);
    o.Direction = '0';
    o.CombOffsetFlag[0] = '0';
    o.OrderStatus = '3';
    o.VolumeTotalOriginal = volume;
    o.VolumeTraded = volume;
    return o;
  };
  // A report as the trader callbacks and the order-row refresh hand it on.
  auto report = [&](const CKIRVQvexJQOrderField& o) {
    view->refresh_order_row(ctx->orders.apply_report(o), 1);
    pump();
  };
  auto numbers = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < view->trade_list()->item_count(); ++r)
      out.push_back(view->trade_list()->item_text(r, orv::desk::ui::kTcNumber).toStdString());
    return out;
  };
  auto restart = [&] {
    TearDown();  // the close writes the files
    ctx.reset();
    SetUp();
    three_rows();
    open_view();
  };
  using Numbers = std::vector<std::string>;
  open_view();
  report(order("000000000001", 1));
  report(order("000000000002", 2));
  report(order("000000000003", 3));
  ASSERT_EQ(numbers(), (Numbers{"3", "2", "1"}));

  restart();
  EXPECT_EQ(numbers(), (Numbers{"3", "2", "1"}));
  std::vector<std::string> stored;
  for (const auto& o : ctx->orders.snapshot()) stored.push_back(field(o.OrderSysID));
  EXPECT_EQ(stored, (Numbers{"000000000001", "000000000002", "000000000003"}));  // oldest first, as ever
  EXPECT_FALSE(ctx->orders.find(OrderStore::key_of(order("000000000002", 2))));

  report(order("000000000004", 4));
  EXPECT_EQ(numbers(), (Numbers{"4", "3", "2"}));  // the oldest row made room
  // This run's report of order 3 is a record of its own; the reloaded one stays.
  CKIRVQvexJQOrderField again = order("000000000003", 3);
  set_field(again.StatusMsg, "again");
  report(again);
  EXPECT_EQ(ctx->orders.size(), 5u);
  EXPECT_EQ(field(ctx->orders.snapshot()[2].StatusMsg), "");

  restart();
  EXPECT_EQ(numbers(), (Numbers{"4", "3", "2"}));
}

// The batch records of the day come back after a restart, so a basket on a
// file already run resumes after the lines it has done: none is sent twice.
// A record file of another day is emptied and gives nothing.
TEST_F(ViewTest, BatchRecordsOfTheDaySurviveARestartAndNoLineIsSentTwice) {
  const std::string line1 = "1,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  const std::string line2 = "2,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  spit(dir / "orders.log", line1 + line2);
  auto run_basket = [&](size_t orders) {
    BatchBasket basket(*ctx, nullptr);
    EXPECT_TRUE(basket.open(".\\orders.log", {}));
    EXPECT_TRUE(pump_until([&] { return api->requests("ReqInputOrder").size() == orders; }));
    basket.finish();
  };
  open_view();
  run_basket(2);
  view->OnClose();
  ASSERT_EQ(slurp(dir / "plxd.dat").size(), sizeof(PlxdFileRecord));

  TearDown();
  ctx.reset();
  SetUp();
  open_view();
  auto records = ctx->plxd_files.snapshot();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(field(records[0].FileName), ".\\orders.log");
  EXPECT_EQ(records[0].LinesDone, 2);
  {
    std::ofstream out(dir / "orders.log", std::ios::binary | std::ios::app);
    out << "3,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  }
  run_basket(1);
  auto sent = api->requests("ReqInputOrder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].as<CKIRVQvexJQInputOrderField>().IInfo, 3);
  view->OnClose();
  EXPECT_EQ(slurp(dir / "plxd.dat").size(), 2 * sizeof(PlxdFileRecord));

  // Written yesterday: emptied at the start, nothing listed.
  const time_t yesterday = time(nullptr) - 36 * 3600;
  std::filesystem::last_write_time(
      dir / "plxd.dat", std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(yesterday)));
  TearDown();
  ctx.reset();
  SetUp();
  open_view();
  EXPECT_TRUE(ctx->plxd_files.snapshot().empty());
  EXPECT_EQ(slurp(dir / "plxd.dat").size(), 0u);
}

// F6 in batch mode opens the batch dialog; a basket on a small file sends its
// order, rejects its bad line and shows both on the dialog's row. While the
// basket is open neither a second dialog nor closing the dialog is allowed;
// once finished the dialog closes, and an idle dialog is replaced by F6.
TEST_F(ViewTest, BatchDialogRunsABasketAndShowsItsProgress) {
  ctx->config.plxd = 1;  // a start setting: read once at start
  profile_write(ctx->config.config_ini, "TRADE", "plxdfile", ".\\orders.log");
  spit(dir / "orders.log",
       "1,10001,1,10000001,0,0,0,0.1,5,0,#\r\n"
       "2,10001,1,10000001,0,0,Z,0.1,5,0,#\r\n");
  open_view();
  wnd::ScopedScriptedBoxes boxes;  // answers Yes
  desk::testing::MessageRecorder desk_boxes;  // the hub's warnings
  auto f6 = [&] {
    view->activateWindow();
    e(kBuyPrice)->setFocus();
    pump();
    key(kBuyPrice, Qt::Key_F6);
  };
  const size_t queries = api->requests("ReqQrySecurity").size();
  f6();
  EXPECT_TRUE(hub_got(WM_BATCH_ORDERS));
  QPointer<CPlxdDlg> dlg = view->batch_dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->path_edit()->text(), ".\\orders.log");
  EXPECT_EQ(api->requests("ReqQrySecurity").size(), queries + 3);  // no answer: three bounded tries
  ASSERT_EQ(dlg->file_list()->columnCount(), 7);
  EXPECT_EQ(dlg->file_list()->item_count(), 0);

  dlg->press(CPlxdDlg::kBasket);
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8("委托文件：.\\orders.log，是否继续？"));
  ASSERT_TRUE(dlg->basket_open());
  EXPECT_EQ(dlg->button(CPlxdDlg::kBasket)->text(), QString::fromUtf8(" 完  成"));
  EXPECT_FALSE(dlg->button(CPlxdDlg::kFull)->isEnabled());
  EXPECT_FALSE(dlg->path_edit()->isEnabled());
  wnd::WinList* list = dlg->file_list();
  ASSERT_TRUE(pump_until([&] { return list->item_count() == 1 && list->item_text(0, 3) == "2"; }));
  EXPECT_EQ(list->item_text(0, 0), "1");
  EXPECT_EQ(list->item_text(0, 1), ".\\orders.log");
  EXPECT_EQ(list->item_text(0, 2), "1");
  EXPECT_EQ(list->item_text(0, 4), "1");
  EXPECT_EQ(list->item_text(0, 5), "1");
  EXPECT_EQ(list->item_text(0, 6), QString::fromUtf8("价格类型错误"));
  EXPECT_EQ(api->requests("ReqInputOrder").size(), 1u);

  // A line the outside program appends later is sent too.
  {
    std::ofstream out(dir / "orders.log", std::ios::binary | std::ios::app);
    out << "3,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  }
  ASSERT_TRUE(pump_until([&] { return list->item_text(0, 3) == "3"; }));
  EXPECT_EQ(list->item_text(0, 4), "2");
  EXPECT_EQ(list->item_count(), 1);

  // Running: F6 warns and keeps the dialog; closing it is refused.
  desk_boxes.texts.clear();
  f6();
  EXPECT_TRUE(pump_until([&] {
    const auto& t = desk_boxes.texts;
    return std::find(t.begin(), t.end(), QString::fromUtf8("正在执行文件单处理!")) != t.end();
  }));
  EXPECT_EQ(view->batch_dialog(), dlg.data());
  boxes->clear();
  dlg->close();
  pump();
  ASSERT_EQ(boxes->boxes().size(), 1u);
  EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8("文件单执行未停止！请先停止！"));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->basket_open());

  // Finished: the controls come back, the dialog closes and the view drops it.
  dlg->press(CPlxdDlg::kBasket);
  EXPECT_FALSE(dlg->basket_open());
  EXPECT_EQ(ctx->plxd_running.load(), 0);
  EXPECT_EQ(dlg->button(CPlxdDlg::kBasket)->text(), QString::fromUtf8("打开篮子"));
  EXPECT_TRUE(dlg->path_edit()->isEnabled());
  dlg->close();
  ASSERT_TRUE(pump_until([&] { return dlg.isNull(); }));
  EXPECT_EQ(view->batch_dialog(), nullptr);

  // Reopened, it lists the record; an idle dialog is replaced by the next F6.
  f6();
  QPointer<CPlxdDlg> again = view->batch_dialog();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->file_list()->item_count(), 1);
  EXPECT_EQ(again->file_list()->item_text(0, 3), "3");
  f6();
  ASSERT_TRUE(pump_until([&] { return again.isNull(); }));
  ASSERT_NE(view->batch_dialog(), nullptr);
  EXPECT_EQ(view->batch_dialog()->file_list()->item_count(), 1);

  // "...": a path with the date placeholder is kept with it and shown dated.
  CPlxdDlg* last = view->batch_dialog();
  last->path_edit()->setText(".\\in\\P_YYYYMMDD.log");
  last->press(CPlxdDlg::kChooseFile);
  const QString dated = QString::fromStdString(".\\in\\P_" + ctx->clock().now().ymd() + ".log");
  EXPECT_EQ(last->path_edit()->text(), dated);
  EXPECT_EQ(ctx->config.plxdfile, dated.toStdString());
  EXPECT_EQ(profile_string(ctx->config.config_ini, "TRADE", "plxdfile", ""), ".\\in\\P_YYYYMMDD.log");
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

// Closing the desk with a basket open: the basket is finished and its runner
// ended before the trader API goes, and .\plxd.dat holds the run's last
// counts. A line the outside program appends afterwards is never read.
TEST_F(ViewTest, CloseFinishesAnOpenBasketBeforeTheTraderApiGoes) {
  ctx->config.plxd = 1;
  profile_write(ctx->config.config_ini, "TRADE", "plxdfile", ".\\orders.log");
  spit(dir / "orders.log",
       "1,10001,1,10000001,0,0,0,0.1,5,0,#\r\n"
       "2,10001,1,10000001,0,0,Z,0.1,5,0,#\r\n");
  open_view();
  wnd::ScopedScriptedBoxes boxes;  // answers Yes
  view->open_window(orv::desk::ui::DeskWindow::Batch);
  QPointer<CPlxdDlg> dlg = view->batch_dialog();
  ASSERT_NE(dlg, nullptr);
  dlg->press(CPlxdDlg::kBasket);
  ASSERT_TRUE(dlg->basket_open());
  {
    std::ofstream out(dir / "orders.log", std::ios::binary | std::ios::app);
    out << "3,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  }
  ASSERT_TRUE(pump_until([&] { return api->requests("ReqInputOrder").size() == 2; }));
  ASSERT_TRUE(pump_until([&] {
    auto r = ctx->plxd_files.snapshot();
    return r.size() == 1 && r[0].LinesDone == 3;
  }));
  // Logged out meanwhile (no logout to wait for): the runner waits for the
  // login before its next line.
  ctx->state->m_bLoggedIn = 0;
  view->OnClose();
  EXPECT_TRUE(dlg.isNull());
  EXPECT_EQ(ctx->plxd_running.load(), 0);
  EXPECT_EQ(api->released.load(), 1);
  const std::string dat = slurp(dir / "plxd.dat");
  ASSERT_EQ(dat.size(), sizeof(PlxdFileRecord));
  PlxdFileRecord rec;
  std::memcpy(&rec, dat.data(), sizeof rec);
  EXPECT_EQ(rec.LinesDone, 3);
  EXPECT_EQ(rec.ValidCount, 2);
  EXPECT_EQ(rec.InvalidCount, 1);
  EXPECT_EQ(rec.ErrorCode, -13);

  const size_t sent = api->request_count();
  ctx->state->m_bLoggedIn = 1;
  {
    std::ofstream out(dir / "orders.log", std::ios::binary | std::ios::app);
    out << "4,10001,1,10000001,0,0,0,0.1,5,0,#\r\n";
  }
  pump_until([] { return false; }, 200);
  EXPECT_EQ(api->request_count(), sent);
  EXPECT_EQ(ctx->plxd_files.snapshot()[0].LinesDone, 3);
}

TEST_F(ViewTest, EditMenuActsOnTheFocusedFieldAndActivationGivesTheFocusBack) {
  open_view();
  e(kBuyCode)->setFocus();
  pump();
  type(kBuyCode, "10000001");
  e(kBuyCode)->selectAll();
  auto menu = view->make_edit_menu();
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(menu->title(), QString::fromUtf8("编辑"));
  EXPECT_TRUE(items[0]->isEnabled() && items[1]->isEnabled());
  items[1]->trigger();  // 复制
  EXPECT_EQ(QApplication::clipboard()->text(), "10000001");

  // An empty field: nothing to cut or copy, but the clipboard can go in.
  e(kSellCode)->setFocus();
  pump();
  menu = view->make_edit_menu();
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  EXPECT_FALSE(menu->actions()[1]->isEnabled());
  ASSERT_TRUE(menu->actions()[2]->isEnabled());
  menu->actions()[2]->trigger();  // 粘贴
  pump();
  EXPECT_EQ(text(kSellCode), "10000001");

  // Activation: the field that last had the focus gets it back; a saved
  // focus whose widget is gone is simply dropped.
  view->m_pLastFocus = e(kBuyPrice);
  e(kSellCode)->setFocus();
  QEvent activated(QEvent::ActivationChange);
  QApplication::sendEvent(view.get(), &activated);
  ASSERT_TRUE(view->isActiveWindow());
  EXPECT_EQ(focused(), e(kBuyPrice));
  {
    auto gone = std::make_unique<QLineEdit>(view.get());
    view->m_pLastFocus = gone.get();
  }
  EXPECT_TRUE(view->m_pLastFocus.isNull());
  QApplication::sendEvent(view.get(), &activated);
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

// The account's money as a funds answer leaves it.
void set_funds(DeskContext& ctx, double money) {
  std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
  ctx.state->m_tradingAccount.UsefulMoney = money;
}

// Exchange 1's option fee rows of class A (the buy panel's): 0.25 of the
// premium each, so that each row moves the maximum.
CKIRVQvexJQInvestorTradingFeeField investor_fee_row() {
  CKIRVQvexJQInvestorTradingFeeField r{};
  r.ExchangeID = '1';
  r.SecurityType = '7';
  r.BusinessClass = 'A';
  r.BrokerageType = '0';
  r.RatioByAmt = 0.25;
  return r;
}
CKIRVQvexJQTradingFeeField trading_fee_row() {
  CKIRVQvexJQTradingFeeField r{};
  r.ExchangeID = '1';
  r.SecurityType = '7';
  r.BusinessClass = 'A';
  r.TransferRatioByPar = 0.25;
  return r;
}

// A code typed while the contract list has not come (the query front is
// down: the desk knows no contract, no funds, no fee rows) says "无此期权";
// the trader opens, and may type a price and a quantity. The list comes: the
// panel finds the code as typing does (its name, a request for its quote),
// the quote gives the hint where no price was typed, and the maximum and
// the suggestion follow at the panel's price; the funds and fee rows
// answered after that work them out again, with nothing said in the message
// pane. What the trader typed stays. Before, the panel showed the name
// alone: no quote, and a maximum of 0 ever after.
TEST_F(ViewTest, ACodeTypedBeforeTheContractListCameIsCompletedByItAndByTheFundsAndFees) {
  // Funds 10000 yuan, multiple 10000: a lot costs 500 at 0.0500 (the
  // quote's ask, the hint) and 400 at 0.0400, times 1.25 with the investor
  // row and 1.5 with both rows.
  const struct {
    const char* code;
    const char* price;  // typed before the list came; nullptr: none
    const char* qty;    // typed before the list came; nullptr: none
    const char* price_after;
    // Once the quote came (no funds yet), after the funds, after the
    // investor fee row, after the trading fee row.
    std::array<const char*, 4> max, qty_after;
  } cases[] = {
      {"10000002", nullptr, nullptr, "0.0500", {"0", "20", "16", "13"}, {"0", "20", "16", "13"}},
      {"10000003", "0.0400", nullptr, "0.0400", {"0", "25", "20", "16"}, {"0", "25", "20", "16"}},
      {"10000004", "0.0400", "2", "0.0400", {"0", "25", "20", "16"}, {"2", "2", "2", "2"}},
      {"10000005", nullptr, "2", "0.0500", {"0", "20", "16", "13"}, {"2", "2", "2", "2"}},
  };
  open_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    set_funds(*ctx, 0);
    ctx->investor_fees.clear();
    ctx->trading_fees.clear();
    e(kBuyCode)->setFocus();
    pump();
    e(kBuyCode)->set_text(QString());
    type(kBuyCode, c.code);
    ASSERT_EQ(text(kBuyName), QString::fromUtf8("无此期权"));
    e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
    if (c.price) {
      e(kBuyPrice)->setFocus();
      pump();
      type(kBuyPrice, c.price);
    }
    if (c.qty) {
      e(kBuyQty)->setFocus();
      pump();
      e(kBuyQty)->selectAll();
      type(kBuyQty, c.qty);
    }
    frame.clear();

    const CKIRVQvexJQSecurityField sec = contract(c.code, '1', 1, 10000);
    ASSERT_TRUE(ctx->securities.insert_first(sec));
    view->contract_arrived(sec);  // from the trader API's thread
    ASSERT_TRUE(pump_until([&] { return text(kBuyName) == QString::fromUtf8("期权") + c.code; }));
    const auto subs = sim->subscriptions();
    EXPECT_EQ(std::count(subs.begin(), subs.end(), std::string(c.code) + "_1"), 1);
    sim->push_quote(md_quote(c.code, '1'));
    ASSERT_TRUE(sim->wait_delivered(60000));
    ASSERT_TRUE(pump_until([&] { return view->has_quote(1); }));

    auto expect_step = [&](int i, const char* after) {
      EXPECT_EQ(text(kBuyPrice).toStdString(), c.price_after) << after;
      EXPECT_EQ(text(kMaxBuy).toStdString(), c.max[i]) << after;
      EXPECT_EQ(text(kBuyQty).toStdString(), c.qty_after[i]) << after;
    };
    expect_step(0, "the quote");
    set_funds(*ctx, 10000);
    view->on_message(WM_FUNDS_READY, 0, 0);
    expect_step(1, "the funds");
    ctx->investor_fees.push(investor_fee_row());
    view->on_message(WM_INVESTOR_FEES_READY, 0, 0);
    expect_step(2, "the investor fee row");
    ctx->trading_fees.push(trading_fee_row());
    view->on_message(WM_TRADING_FEES_READY, 1, 0);
    expect_step(3, "the trading fee row");
    EXPECT_EQ(text(kBuyName), QString::fromUtf8("期权") + c.code);
    EXPECT_FALSE(frame.has(WM_SHOW_STATUS));
  }
}

// The funds and fee answers work out again only what the opening
// computation wrote: a quantity the trader typed, the send's reset and a
// closing maximum stay as they are.
TEST_F(ViewTest, FundsAndFeeAnswersReworkOnlyTheOpeningFigures) {
  hold_position(*ctx, "10000001", '3', 5);
  open_view();
  ASSERT_NO_FATAL_FAILURE(type_buy_code_with_quote());  // 0.0500
  e(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
  ASSERT_EQ(text(kMaxBuy).toStdString(), "20");
  ASSERT_EQ(text(kBuyQty).toStdString(), "20");
  auto funds_answer = [&](double money) {
    set_funds(*ctx, money);
    view->on_message(WM_FUNDS_READY, 0, 0);
  };
  funds_answer(5000);
  EXPECT_EQ(text(kMaxBuy).toStdString(), "10");
  EXPECT_EQ(text(kBuyQty).toStdString(), "10");

  e(kBuyQty)->setFocus();
  pump();
  e(kBuyQty)->selectAll();
  type(kBuyQty, "3");
  funds_answer(4000);
  EXPECT_EQ(text(kMaxBuy).toStdString(), "8");
  EXPECT_EQ(text(kBuyQty).toStdString(), "3");

  const std::size_t sent = api->requests("ReqInputOrder").size();
  view->m_nActiveSide = 1;
  view->on_message(WM_SEND_ORDER, 0, 0);
  ASSERT_EQ(api->requests("ReqInputOrder").size(), sent + 1) << (messages.empty() ? "" : messages.back().toStdString());
  ASSERT_EQ(text(kMaxBuy).toStdString(), "0");
  funds_answer(3000);
  EXPECT_EQ(text(kMaxBuy).toStdString(), "0");
  EXPECT_EQ(text(kBuyQty).toStdString(), "0");

  e(kBuyOpenClose)->set_text(QString::fromUtf8("平仓"));
  ASSERT_EQ(text(kMaxBuy).toStdString(), "5");
  funds_answer(2000);
  ctx->investor_fees.push(investor_fee_row());
  view->on_message(WM_INVESTOR_FEES_READY, 0, 0);
  EXPECT_EQ(text(kMaxBuy).toStdString(), "5");
  EXPECT_EQ(text(kBuyQty).toStdString(), "5");
}

}  // namespace
}  // namespace desk
