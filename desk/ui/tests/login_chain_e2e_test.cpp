// The desk's login chain against the real trader API library and the
// loopback trading, query and market-data fronts, read from what the query
// front received: after the login each query of the chain goes out once, in
// order, through the fees of both exchanges to the position contracts; a
// chain the trading front's drop cut goes on after the login again, each
// query it still owes once. The fee rows come from the exchange's fee table,
// and a panel's opening maximum counts them. Prints how long the chain took
// from the login to its last answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "desk_bind.h"
#include "desk_util.h"
#include "dialog_script.h"
#include "event_pump.h"
#include "gbk.h"
#include "mdfront.h"
#include "order_desk_view.h"
#include "qvex_records.h"
#include "queryfront.h"
#include "recording_port.h"
#include "tradefront.h"
#include "trader_adapter.h"
#include "trader_requests.h"

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;
using Clock = std::chrono::steady_clock;

bool pump_until(const std::function<bool()>& f, int ms = 60000) { return testing::pump_events_until(f, ms); }

// A query the query front received, as the chain names it: the kind, with
// the exchange of a trading-fee query ("TradingFee1") and the code of a
// contract query ("Security 10000001"; "Security" for all contracts).
std::string query_name(const KirvTest::ReceivedQuery& q) {
  switch (q.query_id) {
    case QrySearchShareholderAccountParam::kTid: return "ShareholderAccount";
    case QrySearchTradingAccountParam::kTid: return "TradingAccount";
    case QrySearchPositionParam::kTid: return "Position";
    case QrySearchCombPosDetailParam::kTid: return "CombPosDetail";
    case QrySearchOrderParam::kTid: return "Order";
    case QrySearchTradeParam::kTid: return "Trade";
    case QrySearchInvestorTradingFeeParam::kTid: return "InvestorTradingFee";
    case QrySearchTradingFeeParam::kTid: return "TradingFee" + std::string(1, q.param.empty() ? '?' : q.param[0]);
    case QrySearchSecurityParam::kTid: {
      const std::string code(q.param.c_str(), strnlen(q.param.c_str(), std::min<std::size_t>(q.param.size(), 31)));
      return code.empty() ? "Security" : "Security " + code;
    }
    default: return "QueryID " + std::to_string(q.query_id);
  }
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The loopback fronts with the repository's accounts (10001 is INV001, a
// million yuan) and fee table, and the desk's folder pointing at them; the
// query front answers `securities` (none: its own few).
struct Fronts {
  explicit Fronts(std::vector<KirvTest::SeedSecurity> securities = {})
      : options(front_options()), front(options), query(front, 0, std::move(securities)),
        md_front(KirvTest::MdFront::Options{}) {}
  static KirvTest::TradeFrontOptions front_options() {
    KirvTest::TradeFrontOptions o;
    std::string error;
    EXPECT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
    o.accounts[0].user_id = o.accounts[0].investor;  // the desk sends the user id as the investor
    o.port = 0;
    return o;
  }
  std::vector<std::string> queries_from(std::size_t first) const {
    std::vector<std::string> out;
    const auto all = query.queries();
    for (std::size_t i = first; i < all.size(); ++i) out.push_back(query_name(all[i]));
    return out;
  }
  bool received(std::size_t first, const std::string& name) const {
    const auto v = queries_from(first);
    return std::find(v.begin(), v.end(), name) != v.end();
  }

  KirvTest::TradeFrontOptions options;
  KirvTest::TradeFront front;
  KirvTest::QueryFront query;
  KirvTest::MdFront md_front;
};

// The desk's clock, `scale` times as fast as the system's for its waits and
// paces (the counter); the time of day and sleeps are the system's.
struct FastClock : SystemClock {
  explicit FastClock(int s) : scale(s) {}
  std::int64_t counter() override { return SystemClock::counter() * scale; }
  const int scale;
};

struct Desk {
  explicit Desk(Fronts& f, int clock_scale = 1) : clock(clock_scale), ctx(dir.path, clock) {
    ctx.trader_factory = [](const char* flow, bool scramble) {
      return CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble);
    };
    ctx.disk_serial_reader = [] { return std::string("E2E-SERIAL"); };
    spit(dir / "config.ini", "[COMM]\r\nTD=tcp://127.0.0.1:" + std::to_string(f.front.port()) +
                                 "\r\nMD=tcp://127.0.0.1:" + std::to_string(f.md_front.port()) + "\r\n");
    load_start_settings(ctx.config);
    ctx.state = std::make_unique<CGlocalVarManager>(ctx);
    ctx.state->m_strTdFront = ctx.config.TD;
  }
  void connect() {
    TdCreateApi(ctx);
    ctx.md.create_api();
    ASSERT_TRUE(pump_until([&] { return ctx.state->m_bConnected.load() == 1 && ctx.md.m_connected.load() == 1; }));
    ASSERT_EQ(ctx.md.login("10001", "pass10001"), 0);
  }
  void log_in() {
    ASSERT_EQ(TdLogin(ctx, "10001", "pass10001"), 0);
    ASSERT_TRUE(pump_until([&] { return ctx.state->m_bLoggedIn.load() == 1; })) << ctx.last_message();
    ctx.account = "10001";
    ctx.password = "pass10001";
  }
  void show_view() {
    ViewOptions opt;
    opt.message = [](const QString&) {};
    view = std::make_unique<CqjDeskToolView>(ctx, opt);
    view->show();
    view->OnInitialUpdate();
  }
  ~Desk() {
    if (view) view->OnClose();
    view.reset();
    ctx.md.release();
  }

  TempDir dir;
  FastClock clock;
  DeskContext ctx;
  std::unique_ptr<CqjDeskToolView> view;
};

// One lot of 10000001 bought at 0.2000 by a desk session of its own, so
// that the account holds a position, whose contract ends the chain: the
// account keeps 1,000,000 - 0.2000 x 10000 = 998,000.00.
void hold_one_lot(Fronts& f) {
  Desk d(f);
  ASSERT_NO_FATAL_FAILURE(d.connect());
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  OrderTicket t;
  t.code = "10000001";
  t.exchange = '1';
  t.direction = '0';
  t.offset = '0';
  t.price = 0.2000;
  t.volume = 1;
  t.shareholder = f.options.accounts[0].shareholder;
  t.sequence = 1;  // sent as a basket line is
  CKIRVQvexJQInputOrderField rec = d.ctx.requests.order_record(t);
  std::string why;
  ASSERT_EQ(d.ctx.requests.send(rec, LineSight{1, '1', "10000001", 1}, &why), 0) << why;
  ASSERT_TRUE(pump_until([&] { return f.front.state().position("INV001", "10000001") == 1; }));
  ASSERT_DOUBLE_EQ(f.front.state().funds("INV001"), 998000.0);
  d.ctx.requests.logout(d.ctx.state->user_id());
  pump_until([&] { return d.ctx.state->m_bLoggedIn.load() == 0; }, 3000);
  TdReleaseApi(d.ctx);
}

const std::vector<std::string> kChain = {
    "ShareholderAccount", "TradingAccount", "Position",    "CombPosDetail",    "Order",
    "InvestorTradingFee", "TradingFee1",    "TradingFee2", "Security 10000001"};

// The queries of the chain among what the front received: the contract
// query of all contracts, which the funds refresh sends at its start beside
// the chain, left out (and counted).
std::vector<std::string> chain_queries(const std::vector<std::string>& received, int& all_contracts) {
  std::vector<std::string> out;
  all_contracts = 0;
  for (const auto& q : received) {
    if (q == "Security") {
      ++all_contracts;
      continue;
    }
    out.push_back(q);
  }
  return out;
}

TEST(LoginChainEndToEnd, EachQueryGoesOutOnceInOrderAndTheOpeningMaximumCountsTheFeeRows) {
  Fronts f;
  ASSERT_NO_FATAL_FAILURE(hold_one_lot(f));
  const std::size_t before = f.query.queries().size();
  Desk d(f);
  ASSERT_NO_FATAL_FAILURE(d.connect());
  const auto login = Clock::now();
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  d.show_view();
  DeskContext& ctx = d.ctx;
  // The last answer: the position contract's.
  ASSERT_TRUE(pump_until([&] { return f.received(before, "Security 10000001") && ctx.security_busy.load() == 0; }))
      << "the chain stopped after: " << joined(f.queries_from(before));
  const double took = std::chrono::duration<double>(Clock::now() - login).count();
  std::printf("the login chain, from the login to the last answer (the position contract's): %.3f s (goal: 2 s)\n",
              took);

  // The fees the panels read, as the front answered them: each row names
  // the exchange its query asked. The exchange's fee table gives each
  // exchange and class ratios of their own in both lists.
  const struct {
    char exchange, business;
    double investor, transfer;
  } rows[] = {{'1', 'A', 0.0003, 0.00002},
              {'1', 'C', 0.0002, 0.00001},
              {'2', 'A', 0.00025, 0.00004},
              {'2', 'C', 0.00015, 0.00003}};
  const auto trading = ctx.trading_fees.snapshot();
  ASSERT_EQ(trading.size(), 4u);
  for (std::size_t i = 0; i < trading.size(); ++i) {
    EXPECT_EQ(trading[i].ExchangeID, rows[i].exchange);
    EXPECT_EQ(trading[i].BusinessClass, rows[i].business);
    EXPECT_EQ(trading[i].SecurityType, '7');
    EXPECT_DOUBLE_EQ(trading[i].StampTaxRatioByAmt, 0);
    EXPECT_DOUBLE_EQ(trading[i].TransferRatioByPar, rows[i].transfer) << i;
  }
  const auto investor = ctx.investor_fees.snapshot();
  ASSERT_EQ(investor.size(), 4u);
  for (std::size_t i = 0; i < investor.size(); ++i) {
    const auto& r = investor[i];
    EXPECT_EQ(field(r.InvestorID), "INV001");
    EXPECT_EQ(r.BrokerageType, '0');
    EXPECT_EQ(r.ExchangeID, rows[i].exchange);
    EXPECT_EQ(r.BusinessClass, rows[i].business);
    EXPECT_DOUBLE_EQ(r.RatioByAmt, rows[i].investor) << i;
  }

  // The opening maximum of both panels (the buy panel reads class A, the
  // sell panel class C) for a contract of each exchange at 0.0005, worked
  // out by hand: funds 998,000.00, multiple 10000, trading unit 1, so a lot
  // costs 5 x (1 + r), r the investor's RatioByAmt + the exchange's
  // StampTaxRatioByAmt (0) + TransferRatioByPar, and n = 998,000 / (5 x (1 +
  // r)) truncated. Beside each: what the wrong rows would give (the other
  // exchange's, the other class's, no investor row, no trading row; no fee
  // at all 199,600).
  ASSERT_TRUE(pump_until([&] { return ctx.securities_loaded.load() != 0; }));
  ASSERT_TRUE(pump_until([&] {
    return std::abs(ctx.state->copy_trading_account().UsefulMoney - 998000.0) < 0.005;
  }));
  CqjDeskToolView& view = *d.view;
  struct Panel {
    int code, oc, price, max;
  };
  const Panel buy{kBuyCode, kBuyOpenClose, kBuyPrice, kMaxBuy}, sell{kSellCode, kSellOpenClose, kSellPrice, kMaxSell};
  const struct {
    const char* code;
    Panel panel;
    const char* maximum;
  } cases[] = {
      // 1 A: r = 0.0003 + 0.00002 = 0.00032; 998,000 / 5.0016 = 199,536.15.
      // Wrong rows: 199,542; 199,558; 199,596; 199,540.
      {"10000001", buy, "199536"},
      // 1 C: r = 0.0002 + 0.00001 = 0.00021; 998,000 / 5.00105 = 199,558.09.
      // Wrong rows: 199,564; 199,536; 199,598; 199,560.
      {"10000001", sell, "199558"},
      // 2 A: r = 0.00025 + 0.00004 = 0.00029; 998,000 / 5.00145 = 199,542.13.
      // Wrong rows: 199,536; 199,564; 199,592; 199,550.
      {"90000001", buy, "199542"},
      // 2 C: r = 0.00015 + 0.00003 = 0.00018; 998,000 / 5.0009 = 199,564.08.
      // Wrong rows: 199,558; 199,542; 199,594; 199,570.
      {"90000001", sell, "199564"},
  };
  for (const auto& c : cases) {
    const auto& p = c.panel;
    view.edit(p.code)->set_text(QString());
    view.edit(p.code)->setFocus();
    pump_until([] { return false; }, 30);
    QTest::keyClicks(view.control(p.code), c.code);
    view.edit(p.oc)->set_text(QString::fromUtf8("开仓"));
    view.edit(p.price)->setFocus();
    view.edit(p.price)->selectAll();
    QTest::keyClicks(view.control(p.price), "0.0005");
    EXPECT_TRUE(pump_until([&] { return view.edit(p.max)->text() == c.maximum; }, 5000))
        << c.code << " in the panel of " << p.code << ": maximum " << view.edit(p.max)->text().toStdString()
        << " at " << view.edit(p.price)->text().toStdString() << ", not " << c.maximum;
  }

  // Nothing went out twice, nor after the position contract.
  int all_contracts = 0;
  EXPECT_EQ(joined(chain_queries(f.queries_from(before), all_contracts)), joined(kChain));
  EXPECT_EQ(all_contracts, 1);
}

TEST(LoginChainEndToEnd, AChainTheTradingFrontsDropCutGoesOnAfterTheLoginAgainEachQueryOnce) {
  Fronts f;
  ASSERT_NO_FATAL_FAILURE(hold_one_lot(f));
  // The query of exchange 1's fees stays unanswered: the drop cuts the chain
  // there.
  KirvTest::QueryFrontFaults held;
  held.hold_kind = QrySearchTradingFeeParam::kTid;
  f.query.set_faults(held);
  const std::size_t before = f.query.queries().size();
  Desk d(f);
  DeskContext& ctx = d.ctx;
  // A chain query the API refused while the link was down has its box;
  // closed at once, it must not hold the test in its modal loop.
  testing::MessageRecorder boxes;
  ASSERT_NO_FATAL_FAILURE(d.connect());
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  d.show_view();
  ASSERT_TRUE(pump_until([&] { return f.received(before, "TradingFee1"); }))
      << "the chain stopped after: " << joined(f.queries_from(before));
  int all_contracts = 0;
  const std::vector<std::string> first(kChain.begin(), kChain.begin() + 7);
  ASSERT_EQ(joined(chain_queries(f.queries_from(before), all_contracts)), joined(first));

  // The funds refresh's query of all contracts is answered: the drop cuts
  // the chain's query alone.
  ASSERT_TRUE(pump_until([&] { return ctx.securities_loaded.load() != 0; }));
  f.front.stop();
  ASSERT_TRUE(pump_until([&] { return ctx.state->m_bConnected.load() == 0; }));
  f.query.set_faults({});
  const std::size_t at_drop = f.query.queries().size();
  const auto back = Clock::now();
  f.front.restart();
  ASSERT_TRUE(pump_until([&] { return ctx.state->m_bLoggedIn.load() == 1; }, 30000)) << from_gbk(ctx.last_message());
  ASSERT_TRUE(pump_until([&] { return f.received(at_drop, "Security 10000001") && ctx.security_busy.load() == 0; },
                         30000))
      << "after the login again the chain stopped after: " << joined(f.queries_from(at_drop));
  std::printf("the rest of the chain, from the front's return to the last answer: %.3f s\n",
              std::chrono::duration<double>(Clock::now() - back).count());
  // Exchange 2's fees only once exchange 1's came; the owed query once.
  EXPECT_EQ(joined(chain_queries(f.queries_from(at_drop), all_contracts)),
            joined({"TradingFee1", "TradingFee2", "Security 10000001"}));
  EXPECT_EQ(all_contracts, 0);
  EXPECT_EQ(ctx.trading_fees.snapshot().size(), 4u);
  for (const QString& text : boxes.texts) ADD_FAILURE() << "a box: " << text.toStdString();
}

// The query front is down when the desk logs in (stopped before the login,
// or dropped between the login answer and the chain's first query), and
// comes back 0.5 s or 3 s after the view's start. The first query, refused,
// shows its box once (cut, none); the start goes on; once the front is back each query
// of the chain goes out once, in order, to the position contract, and the
// desk holds what the front has: its money, its position, both shareholder
// accounts, the fee rows. Prints how long the chain took from the front's
// return to its last answer.
TEST(LoginChainEndToEnd, AQueryFrontDownAtTheLoginFillsTheDeskOnceItIsBack) {
  const struct {
    bool drop_after_login;  // else stopped before it
    int back_after_ms;
  } cases[] = {{false, 500}, {false, 3000}, {true, 500}, {true, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strf("the query front %s, back %d ms after the view's start",
                      c.drop_after_login ? "dropped after the login answer" : "stopped before the login",
                      c.back_after_ms));
    Fronts f;
    ASSERT_NO_FATAL_FAILURE(hold_one_lot(f));
    Desk d(f);
    DeskContext& ctx = d.ctx;
    ASSERT_NO_FATAL_FAILURE(d.connect());
    if (!c.drop_after_login) f.query.stop();
    ASSERT_NO_FATAL_FAILURE(d.log_in());
    if (c.drop_after_login) f.query.stop();
    std::vector<QString> boxes;
    ViewOptions opt;
    opt.message = [&boxes](const QString& t) { boxes.push_back(t); };
    d.view = std::make_unique<CqjDeskToolView>(ctx, opt);
    d.view->show();
    d.view->OnInitialUpdate();
    pump_until([] { return false; }, c.back_after_ms);
    const std::size_t before = f.query.queries().size();
    const auto back = Clock::now();
    f.query.restart();
    const QueryChain& chain = d.view->hub()->chain();
    ASSERT_TRUE(pump_until(
        [&] {
          return f.received(before, "Security 10000001") && ctx.security_busy.load() == 0 &&
                 ctx.securities_loaded.load() != 0 && chain.owed().empty() && chain.awaited().empty();
        },
        60000))
        << "the chain stopped after: " << joined(f.queries_from(before)) << "; last message "
        << from_gbk(ctx.last_message());
    std::printf("query front back %d ms after the start (%s): the chain answered %.3f s after its return\n",
                c.back_after_ms, c.drop_after_login ? "dropped after the login" : "down at the login",
                std::chrono::duration<double>(Clock::now() - back).count());
    int all_contracts = 0;
    EXPECT_EQ(joined(chain_queries(f.queries_from(before), all_contracts)), joined(kChain));
    EXPECT_EQ(all_contracts, 1);
    // What the desk holds is the front's.
    EXPECT_NEAR(ctx.state->copy_trading_account().UsefulMoney, f.front.state().funds("INV001"), 0.005);
    const auto positions = ctx.state->copy_positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(field(positions[0].SecurityID), "10000001");
    EXPECT_EQ(positions[0].TodayPos + positions[0].HistoryPos, f.front.state().position("INV001", "10000001"));
    {
      std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
      EXPECT_EQ(ctx.state->m_shareholderList.size(), 2u);
    }
    EXPECT_EQ(ctx.investor_fees.snapshot().size(), 4u);
    EXPECT_EQ(ctx.trading_fees.snapshot().size(), 4u);
    // Refused, the first query shows its box. Dropped after the login, the
    // trader API may not have seen the query link go yet: the query goes
    // out, is cut, and opens none.
    ASSERT_EQ(boxes.size(), c.drop_after_login ? boxes.size() : 1u);
    ASSERT_LE(boxes.size(), 1u);
    if (!boxes.empty()) {
      EXPECT_NE(boxes[0].indexOf(QString::fromUtf8("登录失败[查询股东账号出错]")), -1);
    }
    // The owed queries go out at the query timer's next tick: a quarter
    // second.
    EXPECT_EQ(d.view->query_tick_ms(), 250);
    EXPECT_GT(d.view->query_ticks(), 0);
  }
}

// The query link alone drops as the front gets the combination-position
// query or the position contract's (queries beside the chain that no step
// waits for), and the window thread is busy 0.5 s or 3 s from the 3 with
// which the trader API closes it. Each is made again until answered: every
// query of the chain goes out once, the dropped one twice, and nothing is
// left owed or awaited.
TEST(LoginChainEndToEnd, AQueryBesideTheChainThatTheQueryLinkCutIsMadeAgain) {
  const struct {
    const char* query;  // as query_name names it
    int hold_ms;
  } cases[] = {{"CombPosDetail", 500}, {"CombPosDetail", 3000}, {"Security 10000001", 500},
               {"Security 10000001", 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strf("the query link dropped at %s, the window thread held %d ms", c.query, c.hold_ms));
    Fronts f;
    ASSERT_NO_FATAL_FAILURE(hold_one_lot(f));
    const std::string dropped = c.query;
    KirvTest::QueryFrontFaults faults;
    faults.close_at = [dropped](std::uint16_t id, const std::string& param) {
      return query_name({0, id, param}) == dropped;
    };
    f.query.set_faults(faults);
    const std::size_t before = f.query.queries().size();
    Desk d(f);
    DeskContext& ctx = d.ctx;
    ASSERT_NO_FATAL_FAILURE(d.connect());
    ASSERT_NO_FATAL_FAILURE(d.log_in());
    int held = 0;
    ViewOptions opt;
    opt.message = [](const QString&) {};
    opt.hub = [&](UINT msg, WPARAM, LPARAM l) {
      const bool beside = msg == WM_COMB_POSITIONS_READY || msg == WM_SECURITIES_READY;
      if (beside && (l == kAnswerThree || l == kAnswerCut) && held++ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      return false;
    };
    d.view = std::make_unique<CqjDeskToolView>(ctx, opt);
    d.view->show();
    d.view->OnInitialUpdate();
    const QueryChain& chain = d.view->hub()->chain();
    auto times = [&](const std::string& name) {
      const auto v = f.queries_from(before);
      return std::count(v.begin(), v.end(), name);
    };
    ASSERT_TRUE(pump_until(
        [&] {
          return times(dropped) == 2 && f.received(before, "Security 10000001") && ctx.security_busy.load() == 0 &&
                 chain.owed().empty() && chain.awaited().empty();
        },
        60000))
        << "received: " << joined(f.queries_from(before)) << "; last message " << from_gbk(ctx.last_message());
    EXPECT_EQ(held, 1);
    EXPECT_EQ(ctx.position_keys.at(0)->ContractQueryError, 0);
    d.view->OnClose();
    d.view.reset();
    // Each query went out once, and at most once more for a line of the
    // desk's that made it again (the dropped one; one the drop cut beside it,
    // or one refused while the link was down, which went out then only).
    std::map<std::string, int> remade;
    const std::string mlog = from_gbk(slurp(d.dir / "log/mlog.txt"));
    for (std::size_t p = 0, nl; (nl = mlog.find("\r\n", p)) != std::string::npos; p = nl + 2) {
      const std::string line = mlog.substr(p, nl - p);
      const std::size_t at = line.find("重新查询[");
      if (at == std::string::npos) continue;
      const std::size_t from = at + std::strlen("重新查询[");
      ++remade[line.substr(from, line.find(']', from) - from)];
    }
    const std::map<std::string, std::string> logged_as = {
        {"ShareholderAccount", "117"}, {"TradingAccount", "102"}, {"Position", "103"},
        {"CombPosDetail", "145"},      {"Order", "113"},          {"InvestorTradingFee", "120"},
        {"TradingFee1", "121 1"},      {"TradingFee2", "121 2"},  {"Security 10000001", "122 10000001"}};
    EXPECT_EQ(remade[logged_as.at(dropped)], 1);
    for (const std::string& q : kChain) {
      EXPECT_LE(remade[logged_as.at(q)], 1) << q;
      EXPECT_GE(times(q), 1) << q;
      EXPECT_LE(times(q), 1 + remade[logged_as.at(q)]) << q;
    }
  }
}


using Act = KirvTest::QueryFrontFaults::Act;

// What the desk holds and what the fronts have, when they differ (empty when
// they agree): the money, each position, both shareholder accounts, the fee
// rows of both lists, each position's contract; no position contract marked
// refused but `refused`; nothing owed, awaited or busy.
std::string differs(Fronts& f, Desk& d, const std::string& refused = {}) {
  DeskContext& ctx = d.ctx;
  std::string out;
  auto say = [&out](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
  const double funds = ctx.state->copy_trading_account().UsefulMoney;
  if (std::abs(funds - f.front.state().funds("INV001")) >= 0.005) say(strf("funds %.2f", funds));
  const auto positions = ctx.state->copy_positions();
  const auto front_positions = f.front.state().positions_of("INV001");
  if (positions.size() != front_positions.size())
    say(strf("%zu positions of %zu", positions.size(), front_positions.size()));
  for (const auto& p : positions)
    if (p.TodayPos + p.HistoryPos != f.front.state().position("INV001", field(p.SecurityID)))
      say("position " + field(p.SecurityID));
  {
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    if (ctx.state->m_shareholderList.size() != 2) say(strf("%zu shareholder accounts", ctx.state->m_shareholderList.size()));
  }
  if (ctx.investor_fees.snapshot().size() != 4) say(strf("%zu investor fee rows", ctx.investor_fees.snapshot().size()));
  if (ctx.trading_fees.snapshot().size() != 4) say(strf("%zu trading fee rows", ctx.trading_fees.snapshot().size()));
  if (!ctx.securities_loaded.load()) say("no contract list");
  for (const auto& p : positions)
    if (!ctx.securities.find(field(p.SecurityID) + "_" + std::string(1, p.ExchangeID)))
      say("no contract " + field(p.SecurityID));
  for (std::size_t i = 0;; ++i) {
    const auto key = ctx.position_keys.at(i);
    if (!key) break;
    if ((key->ContractQueryError != 0) != (field(key->SecurityID) == refused))
      say(strf("position contract %s marked %d", field(key->SecurityID).c_str(), key->ContractQueryError));
  }
  const QueryChain& chain = d.view->hub()->chain();
  if (!chain.owed().empty()) say(strf("%zu owed", chain.owed().size()));
  if (!chain.awaited().empty()) say(strf("%zu awaited", chain.awaited().size()));
  if (ctx.query_busy.load() || ctx.security_busy.load()) say("busy");
  return out;
}

// One query of the login chain or beside it that the query link or the
// front fails again and again, with the real trader API and the loopback
// fronts, the desk's clock 20 times as fast (its pace: quick tries 50, 100
// and 150 ms apart, then every 1.5 s; a silence is 0.5 s): cut by the query
// link (the connection closed in its place) 4 or 6 times in a row, answered
// 3 by the front 4 or 6 times, unanswered for 12 or 25 s of the desk's
// time, or rounds of a 3 and two silences. The desk asks it until the front
// answers; at the end what it holds equals the fronts'. Prints how long
// after the front's first answer of it the desk agreed with the fronts.
struct Outage {
  const char* name;
  const char* query;  // as query_name names it
  // What the front does with the n-th query of it (from 0), `seconds` of
  // the desk's time after the login.
  std::function<Act(int n, double seconds)> act;
  double silent_s = 0;  // for a silence: when it ends
};

Act closed_for(int n, int times) { return n < times ? Act{Act::kClose} : Act{}; }
Act three_for(int n, int times) { return n < times ? Act{Act::kError, 3} : Act{}; }
Act silent_for(double seconds, double for_seconds) { return seconds < for_seconds ? Act{Act::kSilent} : Act{}; }
Act rounds_of_three_and_two_silences(int n, int rounds) {
  return n >= 3 * rounds ? Act{} : n % 3 == 0 ? Act{Act::kError, 3} : Act{Act::kSilent};
}

struct QueryOutage : ::testing::TestWithParam<Outage> {};

TEST_P(QueryOutage, TheDeskAsksUntilTheFrontAnswersAndHoldsWhatTheFrontsHave) {
  const Outage& c = GetParam();
  constexpr int kScale = 20;
  Fronts f;
  ASSERT_NO_FATAL_FAILURE(hold_one_lot(f));
  Desk d(f, kScale);
  DeskContext& ctx = d.ctx;
  // A step's query the trader API refused while the query link was down
  // shows its box: closed at once, it must not hold the test.
  testing::MessageRecorder boxes;
  ASSERT_NO_FATAL_FAILURE(d.connect());
  // Counted on the front's reactor thread; read once the desk agrees.
  std::mutex mu;
  int asked = 0;
  std::optional<Clock::time_point> answered;
  const auto start = Clock::now();
  KirvTest::QueryFrontFaults faults;
  faults.act = [&](std::uint16_t id, const std::string& param) {
    if (query_name({0, id, param}) != c.query) return Act{};
    std::lock_guard<std::mutex> lock(mu);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() * kScale;
    const Act a = c.act(asked++, seconds);
    if (a.kind == Act::kAnswer && !answered) answered = Clock::now();
    return a;
  };
  f.query.set_faults(faults);
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  ViewOptions opt;
  opt.message = [](const QString&) {};
  d.view = std::make_unique<CqjDeskToolView>(ctx, opt);
  d.view->show();
  d.view->OnInitialUpdate();
  std::string last;
  const bool agreed = pump_until(
      [&] {
        last = differs(f, d);
        return last.empty() && f.received(0, "Security 10000001");
      },
      120000);
  f.query.set_faults({});
  ASSERT_TRUE(agreed) << "the desk differs from the fronts: " << last << "; asked " << c.query << " " << asked
                      << " times; last message " << from_gbk(ctx.last_message());
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_TRUE(answered.has_value());
  // The front answers again at its first answer of the query, or for a
  // silence when the silence ends (the desk asks at its pace).
  const auto back = c.silent_s > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(c.silent_s / kScale))
                                   : *answered;
  std::printf("%s: the desk agreed with the fronts %.1f s of its time after the front answered again (%d queries of "
              "it, %zu boxes; the pace's cap is %d s)\n",
              c.name, std::chrono::duration<double>(Clock::now() - back).count() * kScale, asked, boxes.texts.size(),
              QueryLedger::kSpacedMs / 1000);
  for (const QString& t : boxes.texts) std::printf("  box: %s", t.toStdString().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    LoginChainEndToEnd, QueryOutage,
    ::testing::Values(
        Outage{"ShareholdersCut4Times", "ShareholderAccount", [](int n, double) { return closed_for(n, 4); }},
        Outage{"FundsAnswered3FourTimes", "TradingAccount", [](int n, double) { return three_for(n, 4); }},
        Outage{"PositionsCut6Times", "Position", [](int n, double) { return closed_for(n, 6); }},
        Outage{"CombPositionsCut4Times", "CombPosDetail", [](int n, double) { return closed_for(n, 4); }},
        Outage{"OrdersSilent12s", "Order", [](int, double t) { return silent_for(t, 12); }, 12},
        Outage{"InvestorFeesSilent25s", "InvestorTradingFee", [](int, double t) { return silent_for(t, 25); }, 25},
        Outage{"TradingFees1Cut6Times", "TradingFee1", [](int n, double) { return closed_for(n, 6); }},
        Outage{"TradingFees2Answered3SixTimes", "TradingFee2", [](int n, double) { return three_for(n, 6); }},
        Outage{"AllContractsRoundsOfAThreeAndTwoSilences", "Security",
               [](int n, double) { return rounds_of_three_and_two_silences(n, 2); }},
        Outage{"PositionContractCut6Times", "Security 10000001", [](int n, double) { return closed_for(n, 6); }},
        Outage{"PositionContractSilent12s", "Security 10000001", [](int, double t) { return silent_for(t, 12); }, 12},
        Outage{"PositionContractSilent25s", "Security 10000001", [](int, double t) { return silent_for(t, 25); }, 25},
        Outage{"AllContractsSilent12s", "Security", [](int, double t) { return silent_for(t, 12); }, 12}),
    [](const ::testing::TestParamInfo<Outage>& i) { return std::string(i.param.name); });

// The query link drops every 50 to 1000 ms for a minute while the desk
// loads an account of 300 positions, one of whose contracts the front
// refuses with its own error (the desk's clock 10 times as fast). Once the
// link stands, what the desk holds equals the fronts': every position and
// its contract, no contract marked refused but the one the front refused.
// Prints the desk's queries a minute while the link flaps and after.
TEST(LoginChainEndToEnd, AQueryLinkFlappingForAMinuteLosesNothingOf300Positions) {
  constexpr int kScale = 10, kPositions = 300;
  const std::string refused = "10001150";
  constexpr int kRefusal = 16466;
  std::vector<KirvTest::SeedSecurity> securities = {{'1', "10000001", "OPT-A 2606C", 0.2150},
                                                    {'2', "90000001", "OPT-B 2606P", 0.0875}};
  for (int i = 0; i < kPositions; ++i) securities.push_back({'1', strf("%08d", 10001000 + i), strf("OPT-F %d", i), 0.1});
  Fronts f(securities);
  for (int i = 0; i < kPositions; ++i) f.front.push_transfer_position("INV001", securities[2 + i].security, 1);
  ASSERT_TRUE(pump_until([&] { return f.front.state().positions_of("INV001").size() == kPositions; }));
  // A slow front: each contract query takes 50 ms, so that the position
  // contracts take most of the minute.
  KirvTest::QueryFrontFaults faults;
  faults.act = [refused](std::uint16_t id, const std::string& param) {
    const std::string name = query_name({0, id, param});
    if (name.rfind("Security ", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return name == "Security " + refused ? Act{Act::kError, kRefusal} : Act{};
  };
  f.query.set_faults(faults);
  Desk d(f, kScale);
  testing::MessageRecorder boxes;
  ASSERT_NO_FATAL_FAILURE(d.connect());
  // The flapping, from its own thread, from the login on; the window thread
  // pumps meanwhile.
  std::atomic<bool> flapping{true};
  std::atomic<int> drops{0};
  std::thread flapper([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(50, 1000);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      f.query.close_connection();
      ++drops;
    }
    flapping = false;
  });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{flapper};
  ASSERT_NO_FATAL_FAILURE(d.log_in());
  ViewOptions opt;
  opt.message = [](const QString&) {};
  d.view = std::make_unique<CqjDeskToolView>(d.ctx, opt);
  d.view->show();
  d.view->OnInitialUpdate();
  pump_until([&] { return !flapping.load(); }, 120000);
  const std::size_t during = f.query.queries().size();
  const auto calm = Clock::now();
  std::string last;
  auto all_asked = [&] {
    std::set<std::string> codes;
    for (const auto& q : f.query.queries()) codes.insert(query_name(q));
    for (int i = 0; i < kPositions; ++i)
      if (!codes.count("Security " + securities[2 + i].security)) return false;
    return true;
  };
  const bool agreed = pump_until(
      [&] {
        last = differs(f, d, refused);
        return last.empty() && all_asked();
      },
      120000);
  ASSERT_TRUE(agreed) << "the desk differs from the fronts: " << last << "; last message "
                      << from_gbk(d.ctx.last_message());
  const double after = std::chrono::duration<double>(Clock::now() - calm).count();
  std::printf("a query link dropped %d times in 60 s: the desk made %zu queries in it (%zu boxes), then %zu more in the "
              "%.1f s (%.0f s of its time) until it agreed with the fronts\n",
              drops.load(), during, boxes.texts.size(), f.query.queries().size() - during, after, after * kScale);
}

// The query front is down at the login, so the desk has no contract list,
// no funds and no fee rows: 10000001 typed into the buy panel says
// "无此期权", and the trader opens (and may type a price and a quantity).
// Once the query front is back the panel names the contract, asks for its
// quote and, unasked, shows the quote's price (or the typed one), the
// suggested quantity (or the typed one) and the maximum that the front's
// money and the fee rows of exchange 1, class A (0.0003 + 0.00002) give at
// that price. Also when the funds come after the quote: the funds query
// held until the panel shows the quote's price (a maximum of 0 then), and
// answered after the query link drops. Prints how long after the front's
// return the panel was whole.
TEST(LoginChainEndToEnd, ACodeTypedWhileTheQueryFrontIsDownIsWholeOnceItIsBack) {
  const struct {
    const char* what;
    const char* price;  // typed while the front is down; nullptr: none
    const char* qty;
    bool funds_late;  // the funds answer held until the quote came
  } cases[] = {{"nothing typed but the code", nullptr, nullptr, false},
               {"a price and a quantity typed", "0.0400", "2", false},
               {"the funds after the quote", nullptr, nullptr, true},
               {"a price typed, the funds after the contract", "0.0400", nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fronts f;
    Desk d(f);
    DeskContext& ctx = d.ctx;
    ASSERT_NO_FATAL_FAILURE(d.connect());
    f.query.stop();
    ASSERT_NO_FATAL_FAILURE(d.log_in());
    d.show_view();
    CqjDeskToolView& view = *d.view;
    pump_until([] { return false; }, 50);

    auto type_into = [&](int id, const char* keys) {
      view.edit(id)->setFocus();
      pump_until([] { return false; }, 30);
      view.edit(id)->selectAll();
      QTest::keyClicks(view.control(id), keys);
    };
    type_into(kBuyCode, "10000001");
    ASSERT_EQ(view.edit(kBuyName)->text(), QString::fromUtf8("无此期权"));
    view.edit(kBuyOpenClose)->set_text(QString::fromUtf8("开仓"));
    if (c.price) {
      type_into(kBuyPrice, c.price);
      ASSERT_EQ(view.edit(kBuyPrice)->text(), c.price);
    }
    if (c.qty) {
      type_into(kBuyQty, c.qty);
      ASSERT_EQ(view.edit(kBuyQty)->text(), c.qty);
    }

    if (c.funds_late) {
      KirvTest::QueryFrontFaults held;
      held.hold_kind = QrySearchTradingAccountParam::kTid;
      f.query.set_faults(held);
    }
    const auto back = Clock::now();
    f.query.restart();
    // The market-data front quotes on request: once the panel asked.
    ASSERT_TRUE(pump_until([&] { return f.md_front.push('1', "10000001"); }))
        << "the panel never asked for the quote; its name field: "
        << view.edit(kBuyName)->text().toStdString();
    if (c.funds_late) {
      ASSERT_TRUE(pump_until([&] { return view.has_quote(1); }));
      ASSERT_EQ(view.edit(kMaxBuy)->text(), "0");  // no funds yet
      f.query.set_faults({});
      f.query.close_connection();
    }
    const double funds = f.front.state().funds("INV001");
    auto maximum_at = [&](const QString& price) {
      return QString::number(static_cast<int>(std::floor(funds / ((1 + 0.0003 + 0.00002) * 10000 * price.toDouble()))));
    };
    auto whole = [&] {
      const QString price = view.edit(kBuyPrice)->text();
      if (price.isEmpty() || (c.price && price != c.price)) return false;
      const QString max = maximum_at(price);
      return view.edit(kMaxBuy)->text() == max && view.edit(kBuyQty)->text() == (c.qty ? QString(c.qty) : max);
    };
    const bool came = pump_until(whole);
    const double took = std::chrono::duration<double>(Clock::now() - back).count();
    ASSERT_TRUE(came) << "price " << view.edit(kBuyPrice)->text().toStdString() << ", quantity "
                      << view.edit(kBuyQty)->text().toStdString() << ", maximum "
                      << view.edit(kMaxBuy)->text().toStdString() << " (funds " << funds << ")";
    std::printf("a code typed while the query front was down (%s): its panel whole %.3f s after the front's return\n",
                c.what, took);
    EXPECT_EQ(view.edit(kBuyName)->text(), QString("OPT-A 2606C"));
    // The chain's end: the panel is as it was, the fee rows all counted.
    ASSERT_TRUE(pump_until([&] {
      const QueryChain& chain = view.hub()->chain();
      return chain.owed().empty() && chain.awaited().empty() && ctx.trading_fees.snapshot().size() == 4u;
    }));
    pump_until([] { return false; }, 300);
    EXPECT_TRUE(whole()) << "price " << view.edit(kBuyPrice)->text().toStdString() << ", quantity "
                         << view.edit(kBuyQty)->text().toStdString() << ", maximum "
                         << view.edit(kMaxBuy)->text().toStdString();
  }
}

}  // namespace
}  // namespace desk
