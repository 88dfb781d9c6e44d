// The send and login ports over a real desk context with the fake trader
// API: the records carry the core's login, account and shareholder rows and
// take its request ids; the login goes through TdLogin.
#include "desk_bind.h"

#include <gtest/gtest.h>

#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "profile.h"
#include "updater_run.h"

#include <filesystem>

namespace desk {
namespace {

using namespace orv::desk;
using namespace orv::desk::testkit;

// An option of the exchange: trading unit 1, multiple 10000.
CKIRVQvexJQSecurityField option(const char* code, char exchange) {
  CKIRVQvexJQSecurityField s{};
  set_field(s.SecurityID, code);
  s.ExchangeID = exchange;
  s.SecurityType = '7';
  s.BuyTradingUnit = 1;
  s.SellTradingUnit = 1;
  s.UnderlyingMultiple = 10000;
  return s;
}

struct BindTest : ::testing::Test {
  TempDir dir;
  ManualClock clock{{2026, 12, 14, 10, 0, 0}};
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  FakeTraderApi* api = nullptr;

  void SetUp() override {
    api = attach_fake_trader(ctx, factory, "SER1");
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    {
      std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
      set_field(ctx.state->m_loginInfo.UserID, "U77");
      set_field(ctx.state->m_tradingAccount.AccountID, "ACC1");
      ctx.state->m_tradingAccount.UsefulMoney = 10000;
      CKIRVQvexJQShareholderAccountField h{};
      h.ExchangeID = '2';
      set_field(h.ShareholderID, "SZ99");
      ctx.state->m_shareholderList.push_back(h);
    }
    CKIRVQvexJQSecurityField s = option("90001234", '2');
    s.MaxLimitOrderBuyVolume = 10;
    ctx.securities.insert_first(s);
  }
};

TEST_F(BindTest, SendTakesTheCoreRecordsAndRequestIds) {
  ctx.state->m_nRequestID = 40;
  SendContext sc = desk_send_context(ctx, [](const ConfirmRequest&) { return false; },
                                     orv::desk::PanelSight{"90001234", std::nullopt, std::nullopt, ""});
  SendPanel panel{"90001234", "开仓", "0.05", "12", "", std::nullopt};
  SendOutcome out = send_order(SendSide::buy, panel, send_settings(ctx.config), sc);
  EXPECT_TRUE(out.message.empty()) << out.message;
  auto reqs = api->requests("ReqInputOrder");
  ASSERT_EQ(reqs.size(), 2u);
  auto r = reqs[0].as<CKIRVQvexJQInputOrderField>();
  EXPECT_EQ(reqs[0].request_id, 41);
  EXPECT_EQ(r.OrderRef, 41);
  EXPECT_STREQ(r.InvestorID, "U77");
  EXPECT_STREQ(r.AccountID, "ACC1");
  EXPECT_STREQ(r.ShareholderID, "SZ99");
  EXPECT_EQ(r.ExchangeID, '2');  // found on the second exchange
  EXPECT_EQ(ctx.state->m_nRequestID.load(), 42);
}

TEST_F(BindTest, SuggestionReadsFundsFeesAndSettings) {
  CKIRVQvexJQInvestorTradingFeeField inv{};
  inv.ExchangeID = '2';
  inv.SecurityType = '7';
  inv.BusinessClass = 'A';
  inv.BrokerageType = '0';
  inv.RatioByAmt = 0.25;
  ctx.investor_fees.push(inv);
  CKIRVQvexJQTradingFeeField other{};
  other.ExchangeID = '1';  // another exchange: not used
  other.SecurityType = '7';
  other.BusinessClass = 'A';
  other.StampTaxRatioByAmt = 5;
  ctx.trading_fees.push(other);
  ctx.config.mrgdje = 1500;
  auto sec = ctx.securities.find(security_key("90001234", '2'));
  ASSERT_TRUE(sec);
  OpenSuggestion s = suggest_open(open_suggest_input(ctx, *sec, true, 0.05));
  EXPECT_EQ(s.maximum, 16);   // 10000 / (1.25 * 10000 * 0.05)
  EXPECT_EQ(s.suggested, 3);  // 1500 / (10000 * 0.05)
}

// The opening maximum takes the investor row and the trading row of the
// contract's exchange and security type and of the panel's class (A buy, C
// sell), the investor row of BrokerageType '0' only. Every exchange and
// class has ratios of its own, and rows that must not be taken (a stock's,
// another BrokerageType's) come first, so that a wrong row, or a row left
// out, gives another maximum.
//
// Funds 1,000,000.00, price 0.0007, multiple 10000, trading unit 1: a lot
// costs 7 x (1 + r), so n = 1,000,000 / (7 x (1 + r)) truncated (the unit
// of 1 leaves it). The rows, r = investor RatioByAmt + trading
// StampTaxRatioByAmt + TransferRatioByPar:
//
//                      investor   stamp tax  transfer   r
//   exchange 1 A        0.0003     0.0001     0.00002    0.00042
//   exchange 1 C        0.0002     0.0002     0.00003    0.00043
//   exchange 2 A        0.0006     0.0004     0.00005    0.00105
//   exchange 2 C        0.0005     0.0003     0.00004    0.00084
//   BrokerageType '1'   0.0009 on every exchange and class
//   stock (type '1')    0.0010     0.0010     0.00002    on every exchange and class
//
// What the wrong rows give, beside each case's maximum: its other exchange's
// rows (both lists), its other class's rows (both lists), without the
// investor row, without the trading row, with the BrokerageType '1' row; the
// stock's rows give 142,569 in every case.
TEST_F(BindTest, OpeningMaximumCountsTheRowsOfTheContractsExchangeAndThePanelsClass) {
  {
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    ctx.state->m_tradingAccount.UsefulMoney = 1000000;
  }
  ctx.securities.insert_first(option("10001234", '1'));

  const struct {
    char exchange, business;
    double investor, stamp, transfer;
  } rows[] = {
      {'1', 'A', 0.0003, 0.0001, 0.00002},
      {'1', 'C', 0.0002, 0.0002, 0.00003},
      {'2', 'A', 0.0006, 0.0004, 0.00005},
      {'2', 'C', 0.0005, 0.0003, 0.00004},
  };
  // The stock's rows first, then each option row after one of
  // BrokerageType '1'.
  for (bool stock : {true, false})
    for (const auto& r : rows) {
      CKIRVQvexJQTradingFeeField t{};
      t.ExchangeID = r.exchange;
      t.SecurityType = stock ? '1' : '7';
      t.BusinessClass = r.business;
      t.StampTaxRatioByAmt = stock ? 0.0010 : r.stamp;
      t.TransferRatioByPar = stock ? 0.00002 : r.transfer;
      ctx.trading_fees.push(t);
      CKIRVQvexJQInvestorTradingFeeField i{};
      i.ExchangeID = r.exchange;
      i.SecurityType = t.SecurityType;
      i.BusinessClass = r.business;
      i.BrokerageType = '1';
      i.RatioByAmt = 0.0009;
      if (!stock) ctx.investor_fees.push(i);
      i.BrokerageType = '0';
      i.RatioByAmt = stock ? 0.0010 : r.investor;
      ctx.investor_fees.push(i);
    }

  const struct {
    const char* code;
    char exchange;
    bool buy;
    int maximum;
  } cases[] = {
      // 1,000,000 / (7 x 1.00042) = 1,000,000 / 7.00294 = 142,797.17.
      // Wrong rows: 142,707; 142,795; 142,840; 142,814; 142,711.
      {"10001234", '1', true, 142797},
      // 1,000,000 / (7 x 1.00043) = 1,000,000 / 7.00301 = 142,795.74.
      // Wrong rows: 142,737; 142,797; 142,824; 142,828; 142,695.
      {"10001234", '1', false, 142795},
      // 1,000,000 / (7 x 1.00105) = 1,000,000 / 7.00735 = 142,707.30.
      // Wrong rows: 142,797; 142,737; 142,792; 142,771; 142,664.
      {"90001234", '2', true, 142707},
      // 1,000,000 / (7 x 1.00084) = 1,000,000 / 7.00588 = 142,737.24.
      // Wrong rows: 142,795; 142,707; 142,808; 142,785; 142,680.
      {"90001234", '2', false, 142737},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.buy ? " buy" : " sell"));
    auto sec = ctx.securities.find(security_key(c.code, c.exchange));
    ASSERT_TRUE(sec);
    EXPECT_EQ(suggest_open(open_suggest_input(ctx, *sec, c.buy, 0.0007)).maximum, c.maximum);
  }
}

TEST_F(BindTest, LoginPortsGoThroughTdLogin) {
  ctx.state->m_bLoggedIn = 0;
  ctx.state->m_bConnected = 1;
  ctx.login_state = 3;  // a stale answer of an earlier try
  std::vector<std::string> statuses;
  LoginPorts p = desk_login_ports(
      ctx, "ACC1", "pw", [&](const std::string& s) { statuses.push_back(s); },
      [this] {
        // The answer arrives once the request is out.
        if (api->requests("ReqUserLogin").size() == 1 && ctx.login_state == 0) {
          ctx.state->m_bLoggedIn = 1;
          ctx.login_state = 1;
        }
      });
  LoginOutcome out = run_login(p, LoginWaits{std::chrono::milliseconds(500), std::chrono::milliseconds(20),
                                             std::chrono::milliseconds(500)});
  EXPECT_TRUE(out.accepted);
  EXPECT_FALSE(out.md_logged_in);  // no market-data library here: skipped, not waited for
  EXPECT_EQ(api->requests("ReqUserLogin").size(), 1u);
}

TEST_F(BindTest, UpdaterThatHangsIsEndedAndNamed) {
  ASSERT_TRUE(make_directory(dir / "update"));
  spit(dir / "update/Patchwell", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(dir / "update/Patchwell", std::filesystem::perms(0755));
  profile_write(dir / "update/updateconfig.ini", "Comm", "begin_load", "0");
  std::vector<std::string> timed_out;
  auto start = std::chrono::steady_clock::now();
  bool exit_now = RunUpdaterCheck(
      ctx, bounded_runner(std::chrono::milliseconds(200), [&](const std::string& p) { timed_out.push_back(p); }));
  EXPECT_FALSE(exit_now);
  EXPECT_EQ(timed_out, std::vector<std::string>{dir.path + "/update/Patchwell"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(BindTest, NetworkTestRecreatesOnlyWhatChanged) {
  ctx.config.config_ini = dir / "config.ini";
  ctx.config.address_ini = dir / "address.ini";
  spit(ctx.config.address_ini,
       "[NowUsing]\r\nAccountUsing=2\r\n[TD_List]\r\nTD_Address2=tcp://127.0.0.1:17001\r\n");
  std::vector<std::string> ran;
  auto runner = [&](const std::string& p, const std::vector<std::string>&) {
    ran.push_back(p);
    return 0;
  };
  // Same trading front, no market-data address: nothing made again or written.
  EXPECT_EQ(desk_network_test(ctx, runner), 0);
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_FALSE(path_exists(ctx.config.config_ini));
  EXPECT_EQ(ran, std::vector<std::string>{dir.path + "/qjMDTDtestMFC"});

  spit(ctx.config.address_ini,
       "[NowUsing]\r\nAccountUsing=2\r\n[TD_List]\r\nTD_Address2=tcp://127.0.0.1:17002\r\n");
  EXPECT_EQ(desk_network_test(ctx, runner), 1);
  EXPECT_EQ(factory.made.size(), 2u);
  EXPECT_EQ(profile_string(ctx.config.config_ini, "COMM", "TD", ""), "tcp://127.0.0.1:17002");
  EXPECT_EQ(factory.last()->front(), "tcp://127.0.0.1:17002");

  spit(ctx.config.address_ini, "[NowUsing]\r\nAccountUsing=5\r\n");
  EXPECT_EQ(desk_network_test(ctx, runner), 0);
  EXPECT_EQ(factory.made.size(), 2u);
}

}  // namespace
}  // namespace desk
