// What the offline exchange's fronts refuse, as a trading system does,
// seen by a client of the trader library: the program `fronts` runs as the
// exchange runs it (the repository's accounts and quote book), and each
// refused order or query comes back with the trading system's error id and
// its text from the error table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "contracts.h"
#include "error_message_table.h"
#include "recording_spi.h"
#include "trader_api.h"

namespace {

using namespace std::chrono_literals;
using KIRVJQAPI::CKIRVQvexJQTraderApi;
using KirvTest::Callback;
using KirvTest::RecordingSpi;

std::string table_text(int id) {
  return KIRVJQAPI::GetErrorMessage(*KIRVJQAPI::GetErrorMessageTable(), id, '0');
}

// The fronts program with the exchange's book and accounts, and a client
// logged in as 10001 (investor INV001) unless a fixture names another
// account, its private flow from the start.
class FrontsRefuse : public ::testing::Test {
 protected:
  virtual std::string account() const { return "10001"; }

  void SetUp() override {
    std::string line;
    while (m_fronts.read_line(line, 20s)) {
      if (line.rfind("listening on 127.0.0.1:", 0) == 0) {
        m_port = std::atoi(line.c_str() + 23);
        break;
      }
    }
    ASSERT_GT(m_port, 0) << "fronts did not start";
    char pattern[] = "/tmp/fronts-refuse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_dir += "/";
    m_api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(m_dir.c_str(), false);
    m_spi.hook = [this](const Callback& c) {
      if (c.name != "OnFrontConnected") return;
      CKIRVQvexJQReqUserLoginField req{};
      std::snprintf(req.LogInAccount, sizeof req.LogInAccount, "%s", account().c_str());
      std::snprintf(req.Password, sizeof req.Password, "pass%s", account().c_str());
      m_api->ReqUserLogin(&req, 1);
    };
    m_api->RegisterSpi(&m_spi);
    m_api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(m_port)).c_str());
    m_api->SubscribePrivateFlow(KIRVJQAPI::Restart);
    m_api->Init();
    ASSERT_TRUE(m_spi.wait_for("OnRspUserLogin", 1, 30s));
    ASSERT_EQ(m_spi.named("OnRspUserLogin").back().error_id, 0);
  }
  void TearDown() override {
    if (m_api) m_api->Release();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  // The calls of one request id under a name, once the last of them came.
  std::vector<Callback> answer(const std::string& name, int request_id, bool until_last) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<Callback> out;
      bool done = false;
      for (const Callback& c : m_spi.named(name)) {
        if (c.request_id != request_id) continue;
        out.push_back(c);
        done = !until_last || c.is_last;
      }
      if (done || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(5ms);
    }
  }

  // Sends the order as request (and order ref) id: its one answer carries
  // error and the table's text for it.
  void expect_order_answer(CKIRVQvexJQInputOrderField o, int id, int error) {
    o.OrderRef = id;
    ASSERT_EQ(m_api->ReqInputOrder(&o, id), 0);
    const std::vector<Callback> got = answer("OnRspInputOrder", id, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error_id, error);
    EXPECT_EQ(got[0].error_msg, table_text(error));
  }

  // An order as the desk fills one: price type '1' market (price 0) or '2'
  // limit, direction '0' buy or '1' sell, offset '0' open or '1' close.
  static CKIRVQvexJQInputOrderField order(const char* investor, char exchange, const char* code, char type,
                                          char direction, char offset, double price, int volume) {
    CKIRVQvexJQInputOrderField o{};
    std::snprintf(o.SecurityID, sizeof o.SecurityID, "%s", code);
    std::snprintf(o.InvestorID, sizeof o.InvestorID, "%s", investor);
    o.ExchangeID = exchange;
    o.OrderPriceType = type;
    o.Direction = direction;
    o.CombOffsetFlag[0] = offset;
    std::strcpy(o.CombHedgeFlag, "1");
    o.LimitPrice = price;
    o.VolumeTotalOriginal = volume;
    o.TimeCondition = '3';
    o.VolumeCondition = '1';
    o.MinVolume = 1;
    return o;
  }

  // The account's funds row, as the trading-account query answers it.
  CKIRVQvexJQTradingAccountField funds(int request_id) {
    CKIRVQvexJQQryTradingAccountField q{};
    EXPECT_EQ(m_api->ReqQryTradingAccount(&q, request_id), 0);
    const std::vector<Callback> got = answer("OnRspQryTradingAccount", request_id, true);
    EXPECT_EQ(got.size(), 2u);
    return got.empty() ? CKIRVQvexJQTradingAccountField{} : got.front().as<CKIRVQvexJQTradingAccountField>();
  }

  KirvTest::ChildProcess m_fronts{{FRONTS_PROGRAM, "--investors", INVESTORS_FILE, "--port", "0", "--book", QUOTE_BOOK,
                                   "--rule", "10000002=accept", "--quiet"}};
  int m_port = 0;
  std::string m_dir;
  RecordingSpi m_spi;
  CKIRVQvexJQTraderApi* m_api = nullptr;
};

TEST_F(FrontsRefuse, OrdersATradingSystemRefusesWithItsErrorIds) {
  struct Case {
    const char* what;
    char exchange;
    const char* code;
    char type;  // OrderPriceType: '1' market, '2' limit
    double price;
    int volume;
    const char* investor;
    int error;  // 0: the order is taken
    char direction = '0';  // '0' buy, '1' sell
    char offset = '0';     // '0' open, '1' close
  };
  // 10000001 (exchange '1') closed at 0.3120, 10000002 at 0.0415: their
  // limits are 0.6240 and 0.0830 up, one tick (0.0001) down; an option
  // trades 1 to 100 an order. 510050 is a stock: lots of 100, sold only
  // from what is held (there is no short stock).
  const Case cases[] = {
      {"an order the contract allows", '1', "10000001", '2', 0.3120, 1, "INV001", 0},
      {"at the upper limit", '1', "10000001", '2', 0.6240, 1, "INV001", 0},
      {"at the lower limit, the largest size", '1', "10000002", '2', 0.0001, 100, "INV001", 0},
      {"a market order (no price)", '1', "10000001", '1', 0, 1, "INV001", 0},
      {"a limit order at no price", '1', "10000001", '2', 0, 1, "INV001", 37102},
      {"a best-price order", '1', "10000001", '3', 0, 1, "INV001", 0},
      {"the batch files' further market kinds", '1', "10000001", 'G', 0, 1, "INV001", 0},
      {"a price type the exchange does not take", '1', "10000001", 'Z', 0.3120, 1, "INV001", 12320},
      {"no price type", '1', "10000001", '\0', 0.3120, 1, "INV001", 12320},
      {"an unknown code", '1', "99999999", '2', 0.3120, 1, "INV001", 4208},
      {"a market order for an unknown code", '1', "99999999", '1', 0, 1, "INV001", 4208},
      {"exchange '9'", '9', "10000001", '2', 0.3120, 1, "INV001", 16608},
      {"no exchange", '\0', "10000001", '2', 0.3120, 1, "INV001", 16608},
      {"the code on the other exchange", '2', "10000001", '2', 0.3120, 1, "INV001", 4208},
      {"a price off the tick", '1', "10000001", '2', 0.31205, 1, "INV001", 12449},
      {"a tick above the upper limit", '1', "10000001", '2', 0.6241, 1, "INV001", 37102},
      {"over the largest size", '1', "10000002", '2', 0.0415, 101, "INV001", 12466},
      {"far over it", '1', "10000002", '2', 0.0415, 2000, "INV001", 12466},
      {"a market order over the largest size", '1', "10000002", '1', 0, 101, "INV001", 12466},
      {"a stock in half a lot", '1', "510050", '2', 2.75, 150, "INV001", 12465},
      {"a stock at market in half a lot", '1', "510050", '1', 0, 150, "INV001", 12465},
      {"no volume", '1', "10000001", '2', 0.3120, 0, "INV001", 12464},
      {"another investor", '1', "10000001", '2', 0.3120, 1, "INV002", 16480},
      {"neither buy nor sell", '1', "10000001", '2', 0.3120, 1, "INV001", 12352, '2'},
      {"a market order of no direction", '1', "10000001", '1', 0, 1, "INV001", 12352, '\0'},
      {"the stock sold open", '1', "510050", '2', 2.75, 100, "INV001", 20512, '1', '0'},
      {"the stock sold open at market", '1', "510050", '1', 0, 100, "INV001", 20512, '1', '0'},
  };
  std::vector<int> refused;
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(expect_order_answer(
        order(c.investor, c.exchange, c.code, c.type, c.direction, c.offset, c.price, c.volume), ++id, c.error));
    if (c.error != 0) refused.push_back(c.error);
  }
  // Each refusal also comes back on the private flow, in order.
  ASSERT_TRUE(m_spi.wait_for("OnErrRtnInputOrder", refused.size(), 30s));
  std::vector<int> returned;
  for (const Callback& c : m_spi.named("OnErrRtnInputOrder")) returned.push_back(c.error_id);
  EXPECT_EQ(returned, refused);

  // The book holds what was taken alone: no position of an unknown code,
  // none on an exchange the contract is not of, no short stock.
  CKIRVQvexJQQryPositionField q{};
  ASSERT_EQ(m_api->ReqQryPosition(&q, 900), 0);
  const std::vector<Callback> rows = answer("OnRspQryPosition", 900, true);
  ASSERT_FALSE(rows.empty());
  int held = 0;
  for (const Callback& c : rows) {
    if (c.is_last) continue;
    const auto p = c.as<CKIRVQvexJQPositionField>();
    EXPECT_EQ(p.ExchangeID, '1') << p.SecurityID;
    EXPECT_TRUE(std::strcmp(p.SecurityID, "10000001") == 0 || std::strcmp(p.SecurityID, "10000002") == 0)
        << p.SecurityID;
    ++held;
  }
  EXPECT_GT(held, 0);
}

// A market order trades at the book's price (its bid and ask are not in the
// book: the last price, the one the market-data query answers) and moves
// the money by it, its trade, and the cash a resting one holds.
TEST_F(FrontsRefuse, AMarketOrderTradesAtTheBookPriceAndPaysForIt) {
  const CKIRVQvexJQTradingAccountField before = funds(401);
  CKIRVQvexJQInputOrderField filled = order("INV001", '1', "10000001", '1', '0', '0', 0, 2);
  filled.OrderRef = 402;
  ASSERT_EQ(m_api->ReqInputOrder(&filled, 402), 0);
  ASSERT_TRUE(m_spi.wait_for("OnRtnTrade", 1, 30s));
  const auto trade = m_spi.named("OnRtnTrade").front().as<CKIRVQvexJQTradeField>();
  EXPECT_EQ(trade.OrderRef, 402);
  EXPECT_DOUBLE_EQ(trade.Price, 0.3120);
  EXPECT_EQ(trade.Volume, 2);
  const CKIRVQvexJQTradingAccountField paid = funds(403);
  EXPECT_NEAR(paid.RoyaltyOut - before.RoyaltyOut, 0.3120 * 2 * 10000, 1e-6);
  EXPECT_NEAR(before.UsefulMoney - paid.UsefulMoney, 0.3120 * 2 * 10000, 1e-6);

  // 10000002 rests (the exchange's script): what it may cost is held.
  CKIRVQvexJQInputOrderField resting = order("INV001", '1', "10000002", '1', '0', '0', 0, 3);
  resting.OrderRef = 404;
  ASSERT_EQ(m_api->ReqInputOrder(&resting, 404), 0);
  // The reports, each sent once the book holds it: 402 accepted and
  // traded, 404 accepted.
  ASSERT_TRUE(m_spi.wait_for("OnRtnOrder", 3, 30s));
  const CKIRVQvexJQTradingAccountField held = funds(405);
  EXPECT_NEAR(held.FrozenCash - paid.FrozenCash, 0.0415 * 3 * 10000, 1e-6);
  EXPECT_NEAR(paid.UsefulMoney - held.UsefulMoney, 0.0415 * 3 * 10000, 1e-6);
  for (const Callback& c : m_spi.named("OnRtnOrder")) {
    const auto report = c.as<CKIRVQvexJQOrderField>();
    SCOPED_TRACE(report.OrderRef);
    EXPECT_EQ(report.OrderPriceType, '1');
    EXPECT_DOUBLE_EQ(report.Price, report.OrderRef == 402 ? 0.3120 : 0.0415);
  }
}

// An account without money (10003) buys nothing, at market as at a limit:
// the market order is checked at the price it would trade at. An order
// neither buy nor sell is no way around it.
class FrontsRefuseWithoutMoney : public FrontsRefuse {
 protected:
  std::string account() const override { return "10003"; }
};

TEST_F(FrontsRefuseWithoutMoney, OrdersTheMoneyCannotPayForAreRefusedAtMarketToo) {
  struct Case {
    const char* what;
    char type;
    char direction;
    char offset;
    double price;
    int error;
  };
  const Case cases[] = {
      {"a market buy", '1', '0', '0', 0, 20496},
      {"a limit buy", '2', '0', '0', 0.3120, 20496},
      {"a market sell-open, its margin", '1', '1', '0', 0, 20592},
      {"a market sell-close of nothing held", '1', '1', '1', 0, 20512},
      {"a limit order neither buy nor sell", '2', '2', '0', 0.3120, 12352},
      {"a market order with a close line's 'C' for a direction", '1', 'C', '1', 0, 12352},
  };
  int id = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(expect_order_answer(
        order("INV003", '1', "10000001", c.type, c.direction, c.offset, c.price, 1), ++id, c.error));
  }
  EXPECT_EQ(m_spi.count("OnRtnTrade"), 0u);
  const CKIRVQvexJQTradingAccountField after = funds(600);
  EXPECT_DOUBLE_EQ(after.RoyaltyOut, 0);
  EXPECT_DOUBLE_EQ(after.FrozenCash, 0);
}

// The API's quick start against the exchange's own accounts: the login
// answer's UserID, named as the investor of a funds query and of an order,
// is the logged-in investor, as in the trading system.
TEST_F(FrontsRefuse, TheLoginAnswersUserIdIsTheInvestorRequestsName) {
  const auto login = m_spi.named("OnRspUserLogin").back().as<CKIRVQvexJQRspUserLoginField>();
  CKIRVQvexJQQryTradingAccountField q{};
  std::snprintf(q.AccountOwner, sizeof q.AccountOwner, "%.12s", login.UserID);
  ASSERT_EQ(m_api->ReqQryTradingAccount(&q, 701), 0);
  const std::vector<Callback> got = answer("OnRspQryTradingAccount", 701, true);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().error_id, 0) << got.back().error_msg;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].as<CKIRVQvexJQTradingAccountField>().AccountOwner, login.UserID);
  const std::string investor = login.UserID;
  ASSERT_NO_FATAL_FAILURE(
      expect_order_answer(order(investor.c_str(), '1', "10000001", '2', '0', '0', 0.3120, 1), 702, 0));
}

TEST_F(FrontsRefuse, FundsPositionsAndFeesOfAnotherInvestorAreRefused) {
  struct Case {
    const char* what;
    const char* callback;
    const char* investor;
    int error;
  };
  const Case cases[] = {
      {"funds of another investor", "OnRspQryTradingAccount", "INV002", 16465},
      {"positions of another investor", "OnRspQryPosition", "INV002", 16465},
      {"stock positions of another investor", "OnRspQryStockPosition", "INV002", 16465},
      {"investor fees of another investor", "OnRspQryInvestorTradingFee", "INV002", 16465},
      {"funds of one's own", "OnRspQryTradingAccount", "INV001", 0},
      {"funds naming nobody", "OnRspQryTradingAccount", "", 0},
      {"positions of one's own", "OnRspQryPosition", "INV001", 0},
      {"stock positions of one's own", "OnRspQryStockPosition", "INV001", 0},
      {"investor fees of one's own", "OnRspQryInvestorTradingFee", "INV001", 0},
  };
  int id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    const std::string callback = c.callback;
    int sent = -1;
    if (callback == "OnRspQryTradingAccount") {
      CKIRVQvexJQQryTradingAccountField q{};
      std::snprintf(q.AccountOwner, sizeof q.AccountOwner, "%s", c.investor);
      sent = m_api->ReqQryTradingAccount(&q, id);
    } else if (callback == "OnRspQryPosition") {
      CKIRVQvexJQQryPositionField q{};
      std::snprintf(q.InvestorID, sizeof q.InvestorID, "%s", c.investor);
      sent = m_api->ReqQryPosition(&q, id);
    } else if (callback == "OnRspQryInvestorTradingFee") {
      CKIRVQvexJQQryInvestorTradingFeeField q{};
      std::snprintf(q.InvestorID, sizeof q.InvestorID, "%s", c.investor);
      sent = m_api->ReqQryInvestorTradingFee(&q, id);
    } else {
      CKIRVQvexJQQryStockPositionField q{};
      std::snprintf(q.InvestorID, sizeof q.InvestorID, "%s", c.investor);
      sent = m_api->ReqQryStockPosition(&q, id);
    }
    ASSERT_EQ(sent, 0);
    const std::vector<Callback> got = answer(callback, id, true);
    ASSERT_FALSE(got.empty());
    ASSERT_TRUE(got.back().is_last);
    EXPECT_EQ(got.back().error_id, c.error);
    if (c.error != 0) {
      EXPECT_EQ(got.size(), 1u) << "rows of another investor came";
      EXPECT_EQ(got.back().error_msg, table_text(c.error));
    } else if (callback == "OnRspQryTradingAccount") {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_STREQ(got[0].as<CKIRVQvexJQTradingAccountField>().AccountOwner, "INV001");
    }
  }
}

TEST_F(FrontsRefuse, SecurityRowsCarryTheLimitsTheBookImplies) {
  CKIRVQvexJQQrySecurityField q{};
  ASSERT_EQ(m_api->ReqQrySecurity(&q, 300), 0);
  const std::vector<Callback> got = answer("OnRspQrySecurity", 300, true);
  int rows = 0;
  bool seen = false;
  for (const Callback& c : got) {
    if (c.is_last) continue;
    const auto s = c.as<CKIRVQvexJQSecurityField>();
    SCOPED_TRACE(s.SecurityID);
    ++rows;
    // Within the day's band, on the tick, and a price an order may carry.
    EXPECT_GT(s.LowerLimitPrice, 0);
    EXPECT_GT(s.UpperLimitPrice, s.PreClosePrice);
    EXPECT_LT(s.LowerLimitPrice, s.PreClosePrice);
    EXPECT_NEAR(s.UpperLimitPrice / s.PriceTick, std::round(s.UpperLimitPrice / s.PriceTick), 1e-6);
    if (std::strcmp(s.SecurityID, "10000001") == 0) {
      seen = true;
      EXPECT_DOUBLE_EQ(s.UpperLimitPrice, 0.6240);
      EXPECT_DOUBLE_EQ(s.LowerLimitPrice, 0.0001);
      EXPECT_DOUBLE_EQ(s.PriceTick, 0.0001);
      EXPECT_EQ(s.MaxLimitOrderBuyVolume, 100);
    }
  }
  EXPECT_EQ(rows, 11);  // the book's contracts
  EXPECT_TRUE(seen);
}

// A stock's rules; a market order's price is not the contract's to judge,
// a limit order's is, even at 0.
TEST(ContractRules, AStockTradesInLotsOfAHundredAtACent) {
  const std::vector<KirvTest::FrontContract> book = {{'1', "600000", 10.05}};
  struct Case {
    const char* what;
    bool market;
    double price;
    int volume;
    int error;
  };
  const Case cases[] = {
      {"a round lot on the tick", false, 10.05, 300, 0},
      {"the upper limit", false, 20.10, 100, 0},
      {"the lower limit", false, 0.01, 100, 0},
      {"above the upper limit", false, 20.11, 100, 37102},
      {"a limit order at no price", false, 0, 100, 37102},
      {"off the cent", false, 10.055, 100, 12449},
      {"under a lot", false, 10.05, 50, 12466},
      {"over the largest size", false, 10.05, 1'000'100, 12466},
      {"not a whole number of lots", false, 10.05, 150, 12465},
      {"a market order", true, 0, 100, 0},
      {"a market order not a whole number of lots", true, 0, 150, 12465},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KirvTest::check_order_against(book, '1', "600000", c.market, c.price, c.volume), c.error) << c.what;
}

// A market order's price: the ask for a buy, the bid for a sell, the last
// price where the side has none, and none at all without a quote.
TEST(ContractRules, AMarketOrderTakesTheAskOrTheBidElseTheLastPrice) {
  const std::vector<KirvTest::FrontContract> book = {
      {.exchange = '1', .security = "10000001", .pre_close = 0.3, .bid = 0.31, .ask = 0.32, .last = 0.315},
      {.exchange = '1', .security = "10000002", .pre_close = 0.3, .ask = 0.05, .last = 0.045},
      {.exchange = '1', .security = "10000003", .pre_close = 0.3},
  };
  struct Case {
    const char* code;
    char exchange;
    char direction;
    double price;
  };
  const Case cases[] = {
      {"10000001", '1', '0', 0.32},  {"10000001", '1', '1', 0.31},  {"10000002", '1', '0', 0.05},
      {"10000002", '1', '1', 0.045}, {"10000001", '1', '\0', 0.315}, {"10000003", '1', '0', 0},
      {"10000001", '2', '0', 0},     {"99999999", '1', '0', 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(KirvTest::market_price(book, c.exchange, c.code, c.direction), c.price)
        << c.code << " on '" << c.exchange << "', direction '" << c.direction << "'";
}

}  // namespace
