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
// logged in as 10001 (investor INV001), its private flow from the start.
class FrontsRefuse : public ::testing::Test {
 protected:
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
      std::strcpy(req.LogInAccount, "10001");
      std::strcpy(req.Password, "pass10001");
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
    double price;
    int volume;
    const char* investor;
    int error;  // 0: the order is taken
  };
  // 10000001 (exchange '1') closed at 0.3120, 10000002 at 0.0415: their
  // limits are 0.6240 and 0.0830 up, one tick (0.0001) down; an option
  // trades 1 to 100 an order.
  const Case cases[] = {
      {"an order the contract allows", '1', "10000001", 0.3120, 1, "INV001", 0},
      {"at the upper limit", '1', "10000001", 0.6240, 1, "INV001", 0},
      {"at the lower limit, the largest size", '1', "10000002", 0.0001, 100, "INV001", 0},
      {"a market order (no price)", '1', "10000001", 0, 1, "INV001", 0},
      {"an unknown code", '1', "99999999", 0.3120, 1, "INV001", 4208},
      {"exchange '9'", '9', "10000001", 0.3120, 1, "INV001", 16608},
      {"no exchange", '\0', "10000001", 0.3120, 1, "INV001", 16608},
      {"the code on the other exchange", '2', "10000001", 0.3120, 1, "INV001", 4208},
      {"a price off the tick", '1', "10000001", 0.31205, 1, "INV001", 12449},
      {"a tick above the upper limit", '1', "10000001", 0.6241, 1, "INV001", 37102},
      {"over the largest size", '1', "10000002", 0.0415, 101, "INV001", 12466},
      {"far over it", '1', "10000002", 0.0415, 2000, "INV001", 12466},
      {"no volume", '1', "10000001", 0.3120, 0, "INV001", 12464},
      {"another investor", '1', "10000001", 0.3120, 1, "INV002", 16480},
  };
  std::vector<int> refused;
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKIRVQvexJQInputOrderField o{};
    std::snprintf(o.SecurityID, sizeof o.SecurityID, "%s", c.code);
    std::snprintf(o.InvestorID, sizeof o.InvestorID, "%s", c.investor);
    o.ExchangeID = c.exchange;
    o.OrderRef = ++id;
    o.OrderPriceType = c.price == 0 ? '1' : '2';
    o.Direction = '0';
    std::strcpy(o.CombOffsetFlag, "0");
    std::strcpy(o.CombHedgeFlag, "1");
    o.LimitPrice = c.price;
    o.VolumeTotalOriginal = c.volume;
    ASSERT_EQ(m_api->ReqInputOrder(&o, id), 0);
    const std::vector<Callback> got = answer("OnRspInputOrder", id, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error_id, c.error);
    EXPECT_EQ(got[0].error_msg, table_text(c.error));
    if (c.error != 0) refused.push_back(c.error);
  }
  // Each refusal also comes back on the private flow, in order.
  ASSERT_TRUE(m_spi.wait_for("OnErrRtnInputOrder", refused.size(), 30s));
  std::vector<int> returned;
  for (const Callback& c : m_spi.named("OnErrRtnInputOrder")) returned.push_back(c.error_id);
  EXPECT_EQ(returned, refused);

  // The book holds what was taken alone: no position of an unknown code,
  // none on an exchange the contract is not of.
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

TEST_F(FrontsRefuse, FundsAndPositionsOfAnotherInvestorAreRefused) {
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
      {"funds of one's own", "OnRspQryTradingAccount", "INV001", 0},
      {"funds naming nobody", "OnRspQryTradingAccount", "", 0},
      {"positions of one's own", "OnRspQryPosition", "INV001", 0},
      {"stock positions of one's own", "OnRspQryStockPosition", "INV001", 0},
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
  EXPECT_EQ(rows, 10);  // the book's contracts
  EXPECT_TRUE(seen);
}

// A stock's rules, which the exchange's book (options alone) does not reach.
TEST(ContractRules, AStockTradesInLotsOfAHundredAtACent) {
  const std::vector<KirvTest::FrontContract> book = {{'1', "600000", 10.05}};
  struct Case {
    const char* what;
    double price;
    int volume;
    int error;
  };
  const Case cases[] = {
      {"a round lot on the tick", 10.05, 300, 0},
      {"the upper limit", 20.10, 100, 0},
      {"the lower limit", 0.01, 100, 0},
      {"above the upper limit", 20.11, 100, 37102},
      {"off the cent", 10.055, 100, 12449},
      {"under a lot", 10.05, 50, 12466},
      {"over the largest size", 10.05, 1'000'100, 12466},
      {"not a whole number of lots", 10.05, 150, 12465},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KirvTest::check_order_against(book, '1', "600000", c.price, c.volume), c.error) << c.what;
}

}  // namespace
