// The query side end to end, through the shared library, against the
// loopback trading front and its query front on port + 1: the login bound to
// the trading session, every query kind once with its rows, errors, a front
// that refuses the query login, and a query connection lost mid-stream.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <string>

#include "queryfront.h"
#include "qvexflow.h"
#include "recording_spi.h"
#include "testclient.h"
#include "tradefront.h"
#include "trader_api.h"
#include "qvex_packages.h"

namespace pkg = KirvBase::pkg;

namespace {

using namespace std::chrono_literals;
using KIRVJQAPI::CKIRVQvexJQTraderApi;
using KirvTest::Callback;
using KirvTest::RecordingSpi;

const std::string kRight = "\xD5\xFD\xC8\xB7";
// How long a test waits for what must come: a bound for hangs, not a speed.
constexpr auto kHangLimit = 60s;

std::string temp_dir() {
  char pattern[] = "/tmp/jqtraderapi-query-XXXXXX";
  return mkdtemp(pattern);
}

KirvTest::TradeFrontOptions front_options() {
  KirvTest::TradeFrontOptions o;
  std::string error;
  EXPECT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  o.trading_day = "20261214";
  return o;
}

struct Client {
  explicit Client(const std::string& fronts, const std::string& account = "10001")
      : dir(temp_dir()), api(CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false)) {
    spi.hook = [this, account](const Callback& c) {
      if (c.name != "OnFrontConnected") return;
      CKIRVQvexJQReqUserLoginField req{};
      std::strcpy(req.LogInAccount, account.c_str());
      std::strcpy(req.Password, ("pass" + account).c_str());
      EXPECT_EQ(api->ReqUserLogin(&req, 1), 0);
    };
    api->RegisterSpi(&spi);
    api->RegisterFront(fronts.c_str());
    api->SubscribePrivateFlow(KIRVJQAPI::Restart);
    api->Init();
  }
  ~Client() {
    api->Release();
    std::filesystem::remove_all(dir);
  }
  bool logged_in() {
    return spi.wait_for("OnRspUserLogin", 1, kHangLimit) && spi.named("OnRspUserLogin").back().error_id == 0;
  }
  // The calls of one query, in order.
  std::vector<Callback> query_calls(const std::string& name, int request_id) {
    std::vector<Callback> out;
    for (const auto& c : spi.named(name))
      if (c.request_id == request_id) out.push_back(c);
    return out;
  }
  bool closed(const std::string& name, int request_id, std::chrono::milliseconds limit = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& c : query_calls(name, request_id))
        if (c.is_last) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string dir;
  RecordingSpi spi;
  CKIRVQvexJQTraderApi* api;
};

struct Fronts {
  Fronts() : Fronts(front_options()) {}
  explicit Fronts(KirvTest::TradeFrontOptions o) : trading(std::move(o)), query(trading) {}
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(trading.port()); }
  KirvTest::TradeFront trading;
  KirvTest::QueryFront query;
};

// Sends one query of every kind, each with InvestorID "INV001" where the
// record has one and a BusinessUnitID the library must replace.
template <class Record>
Record query_record() {
  Record r{};
  if constexpr (requires { r.InvestorID; }) std::strcpy(r.InvestorID, "INV001");
  if constexpr (requires { r.BusinessUnitID; }) std::strcpy(r.BusinessUnitID, "WRONG");
  return r;
}

// 1 when the record has a BusinessUnitID (checked to hold "INV001"), else 0.
template <class Record>
int business_unit_is_investor(const Record& p, const char* kind) {
  if constexpr (requires { p.BusinessUnitID; }) {
    EXPECT_STREQ(p.BusinessUnitID, "INV001") << kind;
    return 1;
  } else {
    (void)p, (void)kind;
    return 0;
  }
}

TEST(QueryEndToEnd, EveryKindAnswersRowsThenOneEnd) {
  Fronts f;
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());

  CKIRVQvexJQInputOrderField o{};
  std::strcpy(o.SecurityID, "10000001");
  std::strcpy(o.InvestorID, "INV001");
  o.ExchangeID = '1';
  o.OrderRef = 7;
  o.Direction = '0';
  o.OrderPriceType = '2';
  std::strcpy(o.CombOffsetFlag, "0");
  std::strcpy(o.CombHedgeFlag, "1");
  o.LimitPrice = 0.25;
  o.VolumeTotalOriginal = 3;
  ASSERT_EQ(client.api->ReqInputOrder(&o, 50), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRtnTrade", 1, kHangLimit));

  // The query login has no answer: it counts once written and the connection
  // stood 150 ms, and the login answer waits for that 2 s at most, which a
  // busy machine can outlast. Until then a query is refused (-1, nothing
  // sent), so the first is sent again until it is taken; every later one
  // must be taken at once.
  int id = 100;
  std::vector<std::pair<std::string, int>> sent;
#define JQ_QUERY_KIND(X, param_tid, row_tid)                                                               \
  {                                                                                                        \
    const auto r = query_record<CKIRVQvexJQQry##X##Field>();                                               \
    ++id;                                                                                                  \
    if (sent.empty()) {                                                                                    \
      ASSERT_TRUE(KirvTest::eventually([&] { return client.api->ReqQry##X(&r, id) == 0; }, kHangLimit)) << #X; \
    } else {                                                                                               \
      ASSERT_EQ(client.api->ReqQry##X(&r, id), 0) << #X;                                                   \
    }                                                                                                      \
    sent.push_back({"OnRspQry" #X, id});                                                                   \
  }
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
  ASSERT_EQ(sent.size(), 41u);
  EXPECT_EQ(client.api->ReqQryOrder(nullptr, 99), -3);
  for (const auto& [name, request_id] : sent) {
    ASSERT_TRUE(client.closed(name, request_id)) << name;
    const auto calls = client.query_calls(name, request_id);
    ASSERT_GE(calls.size(), 2u) << name;  // at least one row, then the end
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool last = i + 1 == calls.size();
      EXPECT_EQ(calls[i].is_last, last) << name;
      EXPECT_EQ(calls[i].record.empty(), last) << name;
      EXPECT_EQ(calls[i].error_id, 0) << name;
      EXPECT_EQ(calls[i].error_msg, kRight) << name;
    }
  }

  // One query login carried them all (the front counts it when its thread
  // reads it, which may come after the login answer: it is counted here,
  // once the queries it came before are answered). What the front received:
  // QueryIDs, and the InvestorID in place of the BusinessUnitID the caller set.
  EXPECT_EQ(f.query.logins_accepted(), 1);
  const auto queries = f.query.queries();
  ASSERT_EQ(queries.size(), 41u);
  EXPECT_EQ(queries[8].query_id, QrySearchOrderParam::kTid);
  EXPECT_EQ(queries[25].query_id, QrySearchTradingNoticeParam::kTid);
  EXPECT_EQ(queries[40].query_id, QrySearchCombExerciseActionParam::kTid);
  CKIRVQvexJQQryOrderField order_param;
  ASSERT_EQ(queries[8].param.size(), sizeof order_param);
  std::memcpy(&order_param, queries[8].param.data(), sizeof order_param);
  EXPECT_STREQ(order_param.InvestorID, "INV001");
  EXPECT_STREQ(order_param.BusinessUnitID, "INV001");

  // Every kind with a BusinessUnitID sends the InvestorID in its place.
  {
    std::size_t k = 0;
    int with_bu = 0;
#define JQ_QUERY_KIND(X, param_tid, row_tid)                                                         \
  {                                                                                                  \
    using Record = CKIRVQvexJQQry##X##Field;                                                         \
    ASSERT_EQ(queries[k].param.size(), sizeof(Record)) << #X;                                        \
    Record p;                                                                                        \
    std::memcpy(&p, queries[k].param.data(), sizeof p);                                              \
    with_bu += business_unit_is_investor(p, #X);                                                    \
    EXPECT_EQ(queries[k].query_id, param_tid) << #X;                                                 \
    ++k;                                                                                             \
  }
#include "qvex_query_kinds.inc"
#undef JQ_QUERY_KIND
    EXPECT_EQ(with_bu, 25);
  }

  // Rows member by member, against the front's book and seeded tables.
  const auto exchanges = client.query_calls("OnRspQryExchange", 101);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[0].as<CKIRVQvexJQExchangeField>().ExchangeID, '1');
  EXPECT_STREQ(exchanges[1].as<CKIRVQvexJQExchangeField>().ExchangeName, "SZSE");

  const auto securities = client.query_calls("OnRspQrySecurity", 103);
  ASSERT_EQ(securities.size(), f.query.securities().size() + 1);
  for (std::size_t i = 0; i < f.query.securities().size(); ++i) {
    const auto s = securities[i].as<CKIRVQvexJQSecurityField>();
    EXPECT_EQ(s.SecurityID, f.query.securities()[i].security);
    EXPECT_EQ(s.ExchangeID, f.query.securities()[i].exchange);
  }
  const auto md = client.query_calls("OnRspQryMarketData", 102)[0].as<CKIRVQvexJQMarketDataField>();
  EXPECT_STREQ(md.SecurityID, "10000001");
  EXPECT_DOUBLE_EQ(md.LastPrice, f.query.securities()[0].last_price);

  const auto orders = client.query_calls("OnRspQryOrder", 109);
  ASSERT_EQ(orders.size(), 2u);
  const auto book = f.trading.state().orders();
  ASSERT_EQ(book.size(), 1u);
  const auto row = orders[0].as<CKIRVQvexJQOrderField>();
  EXPECT_STREQ(row.OrderSysID, book[0].OrderSysID);
  EXPECT_STREQ(row.SecurityID, "10000001");
  EXPECT_STREQ(row.InvestorID, "INV001");
  EXPECT_EQ(row.OrderRef, 7);
  EXPECT_EQ(row.VolumeTotalOriginal, 3);
  EXPECT_EQ(row.VolumeTraded, book[0].VolumeTraded);
  EXPECT_EQ(row.OrderStatus, book[0].OrderStatus);
  EXPECT_STREQ(row.BusinessUnitID, "");

  const auto trades = client.query_calls("OnRspQryTrade", 110);
  ASSERT_EQ(trades.size(), 2u);
  const auto trade = trades[0].as<CKIRVQvexJQTradeField>();
  const auto book_trades = f.trading.state().trades();
  ASSERT_EQ(book_trades.size(), 1u);
  EXPECT_EQ(trade.TradeID, book_trades[0].trade_id);
  EXPECT_EQ(trade.Volume, 3);
  EXPECT_DOUBLE_EQ(trade.Price, book_trades[0].price);

  const auto funds = client.query_calls("OnRspQryTradingAccount", 108)[0].as<CKIRVQvexJQTradingAccountField>();
  EXPECT_DOUBLE_EQ(funds.UsefulMoney, f.trading.state().funds("INV001"));
  EXPECT_STREQ(funds.AccountOwner, "INV001");
  EXPECT_STREQ(funds.AccountID, "10001");
  EXPECT_EQ(funds.CurrencyID, '1');

  const auto position = client.query_calls("OnRspQryPosition", 111)[0].as<CKIRVQvexJQPositionField>();
  EXPECT_STREQ(position.SecurityID, "10000001");
  EXPECT_EQ(position.TodayPos, f.trading.state().position("INV001", "10000001"));
  EXPECT_STREQ(position.BusinessUnitID, "");
}

// The trading-account row as the book moves: the day's opening money, the
// premium a fill pays (price x volume x 10000 for an option), what a resting
// buy order holds back, and transfers in and out. The desk shows 资金余额 as
// UsefulMoney + FrozenCash, 可取资金 as FetchLimit, and adds 总资产 up from
// PreDeposit, Deposit, Withdraw and the premiums.
TEST(QueryEndToEnd, TradingAccountRowFollowsTheBook) {
  Fronts f;
  KirvTest::OrderRule rest;
  ASSERT_TRUE(KirvTest::parse_order_rule("10000002=accept", rest));
  f.trading.set_rules({rest}, KirvTest::OrderRule{});
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());

  struct Step {
    const char* what;
    std::function<void()> act;
    double royalty_out, frozen, deposit, withdraw;
  };
  int ref = 0;
  auto buy = [&](const char* security, double price, int volume) {
    CKIRVQvexJQInputOrderField o{};
    std::strcpy(o.SecurityID, security);
    std::strcpy(o.InvestorID, "INV001");
    o.ExchangeID = '1';
    o.OrderRef = ++ref;
    o.OrderPriceType = '2';  // limit
    o.Direction = '0';
    o.LimitPrice = price;
    o.VolumeTotalOriginal = volume;
    ASSERT_EQ(client.api->ReqInputOrder(&o, ref), 0);
  };
  auto transfer = [&](char direction, double amount) {
    CKIRVQvexJQInputTransferFundField t{};
    std::strcpy(t.AccountID, "10001");
    t.TransferDirection = direction;
    t.Amount = amount;
    ASSERT_EQ(client.api->ReqInputTransferFund(&t, ++ref), 0);
  };
  const Step steps[] = {
      {"opening", [] {}, 0, 0, 0, 0},
      {"a fill", [&] { buy("10000001", 0.25, 3); }, 7'500, 0, 0, 0},
      {"a resting buy", [&] { buy("10000002", 0.5, 2); }, 7'500, 10'000, 0, 0},
      {"in from the counter", [&] { transfer('2', 1'000); }, 7'500, 10'000, 1'000, 0},
      {"out to the bank", [&] { transfer('7', 300); }, 7'500, 10'000, 1'000, 300},
  };
  int request = 500;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // The query goes on another connection: ask once the book has the act.
    auto in_book = [&] {
      const KirvTest::AccountFunds b = f.trading.state().account_funds("INV001");
      return b.royalty_out == step.royalty_out && b.frozen_cash == step.frozen && b.deposit == step.deposit &&
             b.withdraw == step.withdraw;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!in_book() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(in_book());
    const auto r = query_record<CKIRVQvexJQQryTradingAccountField>();
    ASSERT_EQ(client.api->ReqQryTradingAccount(&r, ++request), 0);
    ASSERT_TRUE(client.closed("OnRspQryTradingAccount", request));
    const auto a = client.query_calls("OnRspQryTradingAccount", request)[0].as<CKIRVQvexJQTradingAccountField>();
    const double balance = 1'000'000 + step.deposit - step.withdraw - step.royalty_out;
    EXPECT_DOUBLE_EQ(a.PreDeposit, 1'000'000);
    EXPECT_DOUBLE_EQ(a.Deposit, step.deposit);
    EXPECT_DOUBLE_EQ(a.Withdraw, step.withdraw);
    EXPECT_DOUBLE_EQ(a.RoyaltyOut, step.royalty_out);
    EXPECT_DOUBLE_EQ(a.RoyaltyIn, 0);
    EXPECT_DOUBLE_EQ(a.FrozenCash, step.frozen);
    EXPECT_DOUBLE_EQ(a.UsefulMoney, balance - step.frozen);
    EXPECT_DOUBLE_EQ(a.FetchLimit, balance - step.frozen);
    EXPECT_DOUBLE_EQ(a.UsefulMoney + a.FrozenCash + a.FrozenCommission, balance);
    EXPECT_DOUBLE_EQ(a.PreDeposit + a.Deposit - a.Withdraw + a.RoyaltyIn - a.RoyaltyOut - a.Commission -
                         a.FrozenCommission + a.ExcerciseFrozen,
                     balance);
    EXPECT_STREQ(a.DepartmentID, "D01");
  }
}

// The position rows a trading system answers, which the desk's closable
// quantity is built on (TodayPos + HistoryPos less both frozen parts, on the
// row of PosiDirection '2' for a long, '3' for a short): a long opened today
// closes today, yesterday's volume and what resting closes freeze, a short
// with its margin. Orders the position or the money cannot cover come back
// refused with the trading system's error and text, and the fronts restarted
// on their state folder answer the same rows.
TEST(QueryEndToEnd, PositionRowsRefusalsAndARestart) {
  const std::string dir = temp_dir();
  KirvTest::TradeFrontOptions o = front_options();
  o.state_dir = dir + "/front";
  KirvTest::OrderRule rest;
  ASSERT_TRUE(KirvTest::parse_order_rule("*@0.9=accept", rest));
  o.rules = {rest};
  const std::string kVolumeShort = "ZORVI:\xCA\xFD\xC1\xBF\xB2\xBB\xD7\xE3";
  const std::string kFundsShort = "ZORVI:\xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3";

  auto positions = [](Client& client, int request) {
    const auto r = query_record<CKIRVQvexJQQryPositionField>();
    EXPECT_EQ(client.api->ReqQryPosition(&r, request), 0);
    EXPECT_TRUE(client.closed("OnRspQryPosition", request));
    std::vector<CKIRVQvexJQPositionField> rows;
    for (const auto& c : client.query_calls("OnRspQryPosition", request))
      if (!c.record.empty()) rows.push_back(c.as<CKIRVQvexJQPositionField>());
    return rows;
  };
  std::vector<CKIRVQvexJQPositionField> before;
  {
    Fronts f(o);
    f.trading.push_transfer_position("INV001", "10000003", 3, true);
    Client client(f.address());
    ASSERT_TRUE(client.logged_in());
    struct Order {
      const char* what;
      const char* security;
      char direction, offset;
      double price;
      int volume;
      int error;  // 0: accepted
    } orders[] = {
        {"a long opened today", "10000001", '0', '0', 0.2, 2, 0},
        {"a long beside yesterday's", "10000003", '0', '0', 0.2, 2, 0},
        {"a close that rests, yesterday's first", "10000003", '1', '1', 0.9, 4, 0},
        {"a close above what is left", "10000003", '1', '1', 0.5, 2, 20512},
        {"a short", "10000004", '1', '0', 0.1, 2, 0},
        {"today's long sold to close today", "10000001", '1', '1', 0.5, 1, 0},
        {"a buy above the money", "10000002", '0', '0', 0.5, 200, 20496},
    };
    int ref = 0;
    for (const Order& order : orders) {
      SCOPED_TRACE(order.what);
      CKIRVQvexJQInputOrderField in{};
      std::strcpy(in.SecurityID, order.security);
      std::strcpy(in.InvestorID, "INV001");
      in.ExchangeID = '1';
      in.OrderRef = ++ref;
      in.Direction = order.direction;
      in.OrderPriceType = '2';
      in.CombOffsetFlag[0] = order.offset;
      in.CombHedgeFlag[0] = '1';
      in.LimitPrice = order.price;
      in.VolumeTotalOriginal = order.volume;
      const std::size_t refused = client.spi.named("OnErrRtnInputOrder").size();
      const std::size_t reports = client.spi.named("OnRtnOrder").size();
      ASSERT_EQ(client.api->ReqInputOrder(&in, 200 + ref), 0);
      if (order.error == 0) {
        ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", reports + 1));
        continue;
      }
      ASSERT_TRUE(client.spi.wait_for("OnErrRtnInputOrder", refused + 1));
      // The answer (dialog flow) and the error return (private flow) come on
      // different flows: a pass of the callback thread may meet the return
      // first.
      EXPECT_TRUE(KirvTest::eventually([&] { return !client.query_calls("OnRspInputOrder", 200 + ref).empty(); }));
      const auto answer = client.query_calls("OnRspInputOrder", 200 + ref);
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0].error_id, order.error);
      EXPECT_EQ(answer[0].error_msg, order.error == 20512 ? kVolumeShort : kFundsShort);
      const auto back = client.spi.named("OnErrRtnInputOrder").back();
      EXPECT_EQ(back.error_id, order.error);
      EXPECT_EQ(back.error_msg, answer[0].error_msg);
    }
    ASSERT_TRUE(client.spi.wait_for("OnRtnTrade", 4));

    before = positions(client, 300);
    ASSERT_EQ(before.size(), 3u);
    struct Row {
      const char* security;
      char direction;
      int history, history_frozen, today, today_frozen, open_volume, close_volume;
      double cost, margin, last_price;
    } rows[] = {
        {"10000001", '2', 0, 0, 1, 0, 2, 1, 2'000, 0, 0.5},
        {"10000003", '2', 3, 3, 2, 1, 2, 0, 4'000, 0, 0.2},
        {"10000004", '3', 0, 0, 2, 0, 2, 0, 2'000, 8'000, 0.1},
    };
    for (std::size_t i = 0; i < before.size(); ++i) {
      const CKIRVQvexJQPositionField& p = before[i];
      const Row& want = rows[i];
      SCOPED_TRACE(want.security);
      EXPECT_STREQ(p.SecurityID, want.security);
      EXPECT_EQ(p.PosiDirection, want.direction);
      EXPECT_EQ(p.HedgeFlag, '1');
      EXPECT_EQ(p.ExchangeID, '1');
      EXPECT_STREQ(p.InvestorID, "INV001");
      EXPECT_STREQ(p.ShareholderID, "A000000001");
      EXPECT_STREQ(p.TradingDay, "20261214");
      EXPECT_EQ(p.HistoryPos, want.history);
      EXPECT_EQ(p.PrePosition, want.history);  // nothing of yesterday's was closed
      EXPECT_EQ(p.HistoryPosFrozen, want.history_frozen);
      EXPECT_EQ(p.TodayPos, want.today);
      EXPECT_EQ(p.TodayPosFrozen, want.today_frozen);
      EXPECT_EQ(p.OpenVolume, want.open_volume);
      EXPECT_EQ(p.CloseVolume, want.close_volume);
      EXPECT_NEAR(p.TotalPosCost, want.cost, 1e-6);
      EXPECT_NEAR(p.OpenPosCost, want.cost, 1e-6);
      EXPECT_NEAR(p.Margin, want.margin, 1e-6);
      EXPECT_DOUBLE_EQ(p.LastPrice, want.last_price);
      EXPECT_EQ(p.UnderlyingMultiple, 10000);
    }
    // The closable volume the desk computes is the book's.
    EXPECT_EQ(before[1].HistoryPos + before[1].TodayPos - before[1].HistoryPosFrozen - before[1].TodayPosFrozen,
              f.trading.state().position_of("INV001", "10000003", KirvTest::kPositionLong).closable());

    const auto r = query_record<CKIRVQvexJQQryTradingAccountField>();
    ASSERT_EQ(client.api->ReqQryTradingAccount(&r, 301), 0);
    ASSERT_TRUE(client.closed("OnRspQryTradingAccount", 301));
    const auto a = client.query_calls("OnRspQryTradingAccount", 301)[0].as<CKIRVQvexJQTradingAccountField>();
    EXPECT_NEAR(a.CurrMargin, 8'000, 1e-6);
    EXPECT_DOUBLE_EQ(a.UsefulMoney, f.trading.state().funds("INV001"));
    // 1,000,000 - 8,000 paid + 7,000 received - 8,000 margin.
    EXPECT_NEAR(a.UsefulMoney, 991'000, 1e-6);
  }
  Fronts again(o);
  Client client(again.address());
  ASSERT_TRUE(client.logged_in());
  const auto after = positions(client, 400);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(std::memcmp(&after[i], &before[i], sizeof after[i]), 0) << before[i].SecurityID;
  std::filesystem::remove_all(dir);
}

TEST(QueryEndToEnd, ErrorsAfterRowsAndTheTableText) {
  Fronts f;
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());
  KirvTest::QueryFrontFaults faults;
  faults.error_id = 1;
  faults.error_after_rows = 2;
  f.query.set_faults(faults);
  const auto r = query_record<CKIRVQvexJQQrySecurityField>();
  ASSERT_EQ(client.api->ReqQrySecurity(&r, 9), 0);
  ASSERT_TRUE(client.closed("OnRspQrySecurity", 9));
  const auto calls = client.query_calls("OnRspQrySecurity", 9);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[1].is_last);
  EXPECT_TRUE(calls[2].is_last);
  EXPECT_TRUE(calls[2].record.empty());
  EXPECT_EQ(calls[2].error_id, 1);
  EXPECT_EQ(calls[2].error_msg.rfind("ZORVI:", 0), 0u);
}

// Text filled to the last byte goes out cut to N-1 characters and a NUL; the
// BusinessUnitID member carries the first 12 characters of InvestorID; an
// all-zero record is still sent; two queries keep their order.
TEST(QueryEndToEnd, ParametersOnTheWire) {
  Fronts f;
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());
  CKIRVQvexJQQryTradeField full;
  std::memset(&full, 'A', sizeof full);
  const CKIRVQvexJQQryTradeField zero{};
  ASSERT_EQ(client.api->ReqQryTrade(&full, 1), 0);
  ASSERT_EQ(client.api->ReqQryTrade(&zero, 2), 0);
  ASSERT_TRUE(client.closed("OnRspQryTrade", 2));
  const auto queries = f.query.queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].request_id, 1);
  EXPECT_EQ(queries[1].request_id, 2);
  CKIRVQvexJQQryTradeField sent;
  std::memcpy(&sent, queries[0].param.data(), sizeof sent);
  EXPECT_EQ(std::string(sent.InvestorID), std::string(sizeof sent.InvestorID - 1, 'A'));
  EXPECT_EQ(std::string(sent.BusinessUnitID), std::string(12, 'A'));
  for (std::size_t i = 12; i < sizeof sent.BusinessUnitID; ++i) EXPECT_EQ(sent.BusinessUnitID[i], '\0');
  EXPECT_EQ(std::string(sent.SecurityID), std::string(sizeof sent.SecurityID - 1, 'A'));
  EXPECT_EQ(queries[1].param, std::string(sizeof zero, '\0'));
}

// The query front takes a login only for a live trading session: a wrong
// SessionID or UserID closes the connection; the right triple is accepted.
TEST(QueryEndToEnd, QueryLoginBoundToALiveTradingSession) {
  Fronts f;
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());
  const auto sessions = f.trading.connections();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& live = sessions[0];
  struct Case {
    const char* what;
    int session_delta;
    const char* user;
    bool accepted;
  };
  for (const Case& c : {Case{"another session", 1, nullptr, false}, Case{"another user", 0, "INV002", false},
                        Case{"the live session", 0, nullptr, true}}) {
    SCOPED_TRACE(c.what);
    const int accepted = f.query.logins_accepted();
    const int refused = f.query.logins_refused();
    KirvTest::TestClient raw;
    ASSERT_TRUE(raw.connect(f.query.port()));
    ASSERT_TRUE(KirvTest::eventually([&] { return raw.events().connected() >= 1; }));
    QvexQryUserLoginField login{};
    login.FrontID = live.front_id;
    login.SessionID = live.session_id + c.session_delta;
    std::strcpy(login.UserID, c.user != nullptr ? c.user : live.user_id.c_str());
    KirvBase::QvexFlowWriter writer(&raw.requests(), false);
    KirvBase::QvexNodeWriter* root = writer.begin_package(pkg::kQryUserLogin);
    std::memcpy(root->add_node(QvexQryUserLoginField::kTid, sizeof login), &login, sizeof login);
    writer.end_package();
    if (c.accepted) {
      ASSERT_TRUE(KirvTest::eventually([&] { return f.query.logins_accepted() == accepted + 1; }));
    } else {
      ASSERT_TRUE(KirvTest::eventually([&] { return f.query.logins_refused() == refused + 1; }));
      ASSERT_TRUE(KirvTest::eventually([&] { return !raw.events().disconnects().empty(); }));
    }
  }
}

// Several API objects query one front at once: each connection keeps its own
// login, and rows and ends go to the connection that asked. A connection
// that closes leaves the others standing.
TEST(QueryEndToEnd, SeveralObjectsQueryOneFrontAtOnce) {
  Fronts f;
  const char* accounts[] = {"10001", "10002", "10003"};
  std::vector<std::unique_ptr<Client>> clients;
  for (const char* a : accounts) clients.push_back(std::make_unique<Client>(f.address(), a));
  for (auto& c : clients) ASSERT_TRUE(c->logged_in());
  ASSERT_TRUE(KirvTest::eventually([&] { return f.query.logins_accepted() == 3; }));
  ASSERT_EQ(f.query.peer().connections_accepted(), 3);
  auto ask_and_check = [&](std::size_t first, int request_id) {
    const auto r = query_record<CKIRVQvexJQQryInvestorField>();
    for (std::size_t i = first; i < clients.size(); ++i) ASSERT_EQ(clients[i]->api->ReqQryInvestor(&r, request_id), 0);
    for (std::size_t i = first; i < clients.size(); ++i) {
      ASSERT_TRUE(clients[i]->closed("OnRspQryInvestor", request_id)) << accounts[i];
      const auto calls = clients[i]->query_calls("OnRspQryInvestor", request_id);
      ASSERT_EQ(calls.size(), 2u) << accounts[i];
      EXPECT_EQ(calls.back().error_id, 0);
      EXPECT_EQ(std::string(calls[0].as<CKIRVQvexJQInvestorField>().InvestorID), "INV00" + std::to_string(i + 1));
    }
  };
  ask_and_check(0, 5);
  clients.front().reset();
  ask_and_check(1, 6);
  EXPECT_EQ(f.query.peer().connections_accepted(), 3);
}

// A query front that closes on every login: the trading login still
// completes (after its bounded wait), the front takes no query login, and
// queries are refused with -1, never accepted and left unanswered. The
// protocol has no answer to the query login: the library takes one whose
// connection stood kAcceptSettle (150 ms) for accepted, so while a front
// starved past that has yet to close, a query is accepted and then closed
// with error 3 when the connection ends (never answered). Which query comes
// first is the machine's timing; the refusal comes once the close is seen.
TEST(QueryEndToEnd, RefusedQueryLoginRefusesQueries) {
  Fronts f;
  KirvTest::QueryFrontFaults faults;
  faults.refuse_logins = true;
  f.query.set_faults(faults);
  Client client(f.address());
  ASSERT_TRUE(client.logged_in());
  // The front refuses in its own time, maybe after the login answer.
  ASSERT_TRUE(KirvTest::eventually([&] { return f.query.logins_refused() >= 1; }, kHangLimit));
  const auto r = query_record<CKIRVQvexJQQryOrderField>();
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  int id = 3;
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    const int result = client.api->ReqQryOrder(&r, id);
    if (result == -1) {
      refused = true;
      break;
    }
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(client.closed("OnRspQryOrder", id)) << "an accepted query left unanswered";
    const auto calls = client.query_calls("OnRspQryOrder", id);
    ASSERT_EQ(calls.size(), 1u) << "an accepted query answered with rows";
    EXPECT_EQ(calls.back().error_id, 3);
    ++id;
  }
  EXPECT_TRUE(refused) << "no query refused in " << kHangLimit.count() << " s";
  EXPECT_EQ(f.query.logins_accepted(), 0);
  // No query was taken by the front.
  EXPECT_TRUE(f.query.queries().empty());
  EXPECT_EQ(client.api->ReqQryOrder(nullptr, 99), -3);
}

// A query front that is not there: the same.
TEST(QueryEndToEnd, NoQueryFrontRefusesQueries) {
  KirvTest::TradeFront trading(front_options());
  Client client("tcp://127.0.0.1:" + std::to_string(trading.port()));
  ASSERT_TRUE(client.logged_in());
  const auto r = query_record<CKIRVQvexJQQryExchangeField>();
  EXPECT_EQ(client.api->ReqQryExchange(&r, 3), -1);
}

// Queries whose connection ends before their end get a closing error (3)
// with their request id; a package the library cannot read (unknown FieldID,
// short row) is dropped, and its query is closed by the loss too.
TEST(QueryEndToEnd, QueriesLostMidStreamAreClosedWithAnError) {
  struct Case {
    const char* what;
    KirvTest::QueryFrontFaults faults;
    std::size_t rows;  // rows delivered to query 21
    int error;         // its closing error
  };
  KirvTest::QueryFrontFaults held, cut, unknown, short_rows;
  held.hold_queries = true;
  cut.close_before_end = true;
  unknown.unknown_field_id = true;  // rows and end dropped: only the loss closes it
  short_rows.short_rows = true;     // rows dropped, the end still closes it
  for (const Case& c : {Case{"held", held, 0, 3}, Case{"closed before the end", cut, 3, 3},
                        Case{"unknown FieldID", unknown, 0, 3}, Case{"short rows", short_rows, 0, 0}}) {
    SCOPED_TRACE(c.what);
    Fronts f;
    Client client(f.address());
    ASSERT_TRUE(client.logged_in());
    f.query.set_faults(c.faults);
    const auto r = query_record<CKIRVQvexJQQrySecurityField>();
    ASSERT_EQ(client.api->ReqQrySecurity(&r, 21), 0);
    if (c.error == 0) {
      ASSERT_TRUE(client.closed("OnRspQrySecurity", 21));
    } else {
      ASSERT_EQ(client.api->ReqQrySecurity(&r, 22), 0);
      ASSERT_TRUE(KirvTest::eventually([&] { return f.query.queries().size() >= 1; }));
      if (!c.faults.close_before_end) {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(client.query_calls("OnRspQrySecurity", 21).empty());
        f.query.close_connection();
      }
      ASSERT_TRUE(client.closed("OnRspQrySecurity", 21));
      ASSERT_TRUE(client.closed("OnRspQrySecurity", 22));
      EXPECT_EQ(client.query_calls("OnRspQrySecurity", 22).back().error_id, 3);
    }
    const auto calls = client.query_calls("OnRspQrySecurity", 21);
    ASSERT_EQ(calls.size(), c.rows + 1);
    EXPECT_TRUE(calls.back().is_last);
    EXPECT_TRUE(calls.back().record.empty());
    EXPECT_EQ(calls.back().error_id, c.error);
    // The session logs in again (or still stands) and serves new queries.
    f.query.set_faults({});
    ASSERT_TRUE(KirvTest::eventually([&] { return client.api->ReqQrySecurity(&r, 23) == 0; }, 60s));
    ASSERT_TRUE(client.closed("OnRspQrySecurity", 23));
    EXPECT_EQ(client.query_calls("OnRspQrySecurity", 23).back().error_id, 0);
    // Nothing of the lost connection went out again on the next one.
    std::map<int, int> seen;
    for (const auto& q : f.query.queries()) ++seen[q.request_id];
    for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << "request " << id;
  }
}

}  // namespace
