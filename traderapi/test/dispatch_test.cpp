// The answer and return dispatch, fed root nodes directly: records, leaves
// that are short or missing, trades, passwords.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_common.h"
#include "qvex_records.h"
#include "qvexpackets.h"
#include "recording_spi.h"
#include "qvex_packages.h"

namespace pkg = KirvBase::pkg;

namespace {

using KirvTest::Leaf;
using KirvTest::RecordingSpi;

// A leaf holding one record.
template <class T>
Leaf leaf(const T& record) {
  // Copies the record's raw bytes, so T must be a plain struct laid out as on the wire; its kTid
  // becomes the leaf's id.
  return Leaf{T::kTid, std::string(reinterpret_cast<const char*>(&record), sizeof record)};
}

Leaf info_leaf(int id, const char* msg) {
  QvexRspInfoField e{};
  e.ErrorID = id;
  // The struct starts zeroed and the last byte is never written, so a message that is too long is
  // cut but stays terminated.
  std::strncpy(e.ErrorMsg, msg, sizeof e.ErrorMsg - 1);
  return leaf(e);
}

// Stands in for the session side of the dispatch: it counts the side effects and can turn a good
// login into a refused one.
struct Hooks : KIRVJQAPI::DispatchHooks {
  int logins = 0, logouts = 0, rates = 0;
  int last_insert_rate = 0;
  bool refuse_login = false;
  void on_login_answer(const QvexRspUserLoginField&, const void*, CKIRVQvexJQRspInfoField& info) override {
    ++logins;
    // info is a reference, so this change shows in what the callback receives, provided the hook
    // runs before it.
    if (refuse_login) info.ErrorID = -1;
  }
  void on_logout() override { ++logouts; }
  void on_comm_flux(const QvexNtfCommFluxChangedField& r) override {
    ++rates;
    last_insert_rate = r.OrderInsertCommFlux;
  }
};

// Global because the sink is a plain function pointer, and a lambda converts to one only if it
// captures nothing.
std::vector<std::string> g_log;

// Builds a package from leaves, passes its root straight to the dispatch, and lets the tests
// compare what reached the recording callback object, the hooks and the log.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    KIRVJQAPI::set_api_log_sink([](const char* line) { g_log.push_back(line); });
    dispatch.set_spi(&spi);
  }
  // Takes the sink away again so that later log lines do not land in this fixture's list.
  void TearDown() override { KIRVJQAPI::set_api_log_sink(nullptr); }

  // Keeps the package alive and hands out its root.
  KirvBase::QvexNode* root(std::uint16_t tid, std::vector<Leaf> leaves) {
    packages.push_back(KirvTest::data_package(1, 1, tid, leaves));
    // The root node starts 8 bytes into the package. The pointer looks into the stored string, and
    // each test dispatches it before building the next package.
    return reinterpret_cast<KirvBase::QvexNode*>(packages.back().data() + 8);
  }

  // Declared before dispatch, which keeps its address, so that it is destroyed after dispatch.
  Hooks hooks;
  KIRVJQAPI::TraderDispatch dispatch{&hooks};
  RecordingSpi spi;
  std::vector<std::string> packages;
};

TEST_F(Dispatch, OrderAnswerEchoesTheRequestWithoutBusinessUnit) {
  QvexInputOrderField w{};
  std::strcpy(w.InvestorID, "INV001");
  std::strcpy(w.SecurityID, "10000001");
  // Filled on purpose: the callback must see this field empty while the other fields arrive
  // unchanged.
  std::strcpy(w.BusinessUnitID, "INV001");
  w.LimitPrice = 0.25;
  w.VolumeTotalOriginal = 3;
  w.ExchangeID = '1';
  w.RequestID = 77;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspInputOrder, {leaf(w), info_leaf(0, "ok")}), nullptr));
  ASSERT_EQ(spi.count("OnRspInputOrder"), 1u);
  const auto c = spi.named("OnRspInputOrder")[0];
  const auto p = c.as<CKIRVQvexJQInputOrderField>();
  EXPECT_EQ(c.request_id, 77);
  EXPECT_EQ(c.error_msg, "ok");
  EXPECT_STREQ(p.InvestorID, "INV001");
  EXPECT_STREQ(p.SecurityID, "10000001");
  EXPECT_STREQ(p.BusinessUnitID, "");
  // Exact comparison works because 0.25 has an exact binary representation; a price such as 0.1
  // would make a narrower copy differ.
  EXPECT_EQ(p.LimitPrice, 0.25);
  EXPECT_EQ(p.VolumeTotalOriginal, 3);
  EXPECT_EQ(p.ExchangeID, '1');
}

TEST_F(Dispatch, ShortOrMissingLeavesDropThePackageWithALogLine) {
  QvexInputOrderField order{};
  // Used only for its size: the order report case sends one byte less than this, the closest a
  // leaf can come to being long enough.
  QvexOrderTradeField report{};
  QvexRspUserLoginField login{};
  // A leaf that is present but too short must be refused just like one that is missing.
  const std::string eight(8, 'x');
  struct Case {
    const char* what;
    std::uint16_t tid;
    std::vector<Leaf> leaves;
    bool is_private;
  };
  std::vector<Case> cases = {
      {"answer without error leaf", pkg::kRspInputOrder, {leaf(order)}, false},
      {"answer without any leaf", pkg::kRspInputOrder, {}, false},
      {"error answer with an 8-byte leaf", pkg::kRspError, {Leaf{QvexGwRspInfoField::kTid, eight}}, false},
      {"short record leaf", pkg::kRspInputOrder,
       {Leaf{QvexInputOrderField::kTid, std::string(100, 'a')}, info_leaf(0, "")}, false},
      {"short error leaf", pkg::kRspInputOrder, {leaf(order), Leaf{QvexRspInfoField::kTid, eight}}, false},
      {"login answer without error leaf", pkg::kRspUserLogin, {leaf(login)}, false},
      {"rate change with a short leaf", pkg::kNtfCommFluxChanged, {Leaf{QvexNtfCommFluxChangedField::kTid, eight}},
       false},
      {"order report with a short leaf", pkg::kRtnOrderTrade,
       {Leaf{QvexOrderTradeField::kTid, std::string(sizeof report - 1, 'a')}}, true},
      {"error return without error leaf", pkg::kErrRtnInputOrder, {leaf(order)}, true},
      {"return without leaf", pkg::kRtnExercise, {}, true},
  };
  for (const Case& c : cases) {
    // Log and calls are cleared for each case, so the single expected line belongs to that case
    // alone.
    g_log.clear();
    spi.clear();
    KirvBase::QvexNode* r = root(c.tid, c.leaves);
    const bool handled = c.is_private ? dispatch.private_flow(r) : dispatch.dialog(r, nullptr);
    EXPECT_FALSE(handled) << c.what;
    EXPECT_TRUE(spi.calls().empty()) << c.what;
    EXPECT_EQ(g_log.size(), 1u) << c.what;
  }
  // The list holds a login answer and a rate change, so zero here shows that leaves are checked
  // before a hook runs.
  EXPECT_EQ(hooks.logins + hooks.rates, 0);
}

TEST_F(Dispatch, ErrorAnswerAndRateChange) {
  // An error answer carries its error and request id in this one record, with no separate error
  // leaf.
  QvexGwRspInfoField gw{};
  gw.ErrorID = 16416;
  std::strcpy(gw.ErrorMsg, "not logged in");
  gw.RequestID = 9;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspError, {leaf(gw)}), nullptr));
  const auto e = spi.named("OnRspError");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].error_id, 16416);
  EXPECT_EQ(e[0].request_id, 9);
  EXPECT_TRUE(e[0].is_last);

  QvexNtfCommFluxChangedField rates{};
  rates.OrderInsertCommFlux = 5;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kNtfCommFluxChanged, {leaf(rates)}), nullptr));
  EXPECT_EQ(hooks.last_insert_rate, 5);
  // Still only the error answer from above: a rate change goes to the hook and makes no callback.
  EXPECT_EQ(spi.calls().size(), 1u);
}

// One report can yield an order callback and a trade callback. The steps share one dispatch,
// because it must remember the trades it has already reported.
TEST_F(Dispatch, OrderReportsReportEachTradeOnce) {
  auto report = [](const char* trade_id, char exchange, const char* status_msg) {
    QvexOrderTradeField w{};
    std::strcpy(w.TradingDay, "20261214");
    std::strcpy(w.InvestorID, "INV001");
    std::strcpy(w.SecurityID, "10000001");
    // Two characters, so that the checks below show that the trade takes the first one: '1' from
    // "1x" and '3' from "3y".
    std::strcpy(w.CombOffsetFlag, "1x");
    std::strcpy(w.CombHedgeFlag, "3y");
    std::strcpy(w.StatusMsg, status_msg);
    std::strcpy(w.BusinessUnitID, "BU");
    std::strcpy(w.LastTradeID, trade_id);
    std::strcpy(w.LastTradeTime, "09:31:00");
    w.ExchangeID = exchange;
    w.OrderRef = 12;
    w.RequestID = 4;
    w.LastTradePrice = 0.125;
    w.LastTradeVolume = 2;
    w.RecordNumber = 99;
    return leaf(w);
  };
  struct Step {
    const char* trade_id;
    char exchange;
    bool trade_expected;
  } steps[] = {
      {"", '1', false},     // accepted, no trade
      {"T1", '1', true},    // first fill
      {"T1", '1', false},   // cancel of the rest still names T1
      {"T2", '1', true},
      {"T1", '2', true},    // the same id on another exchange is another trade
  };
  size_t trades = 0;
  for (const Step& s : steps) {
    // Clears only the recorder; the trades the dispatch has seen carry over to the next step.
    spi.clear();
    EXPECT_TRUE(dispatch.private_flow(root(pkg::kRtnOrderTrade, {report(s.trade_id, s.exchange, "msg")})));
    const auto calls = spi.calls();
    ASSERT_EQ(calls.size(), s.trade_expected ? 2u : 1u) << s.trade_id;
    // The order comes first, and its trade, if there is one, follows in the second call.
    EXPECT_EQ(calls[0].name, "OnRtnOrder");
    const auto order = calls[0].as<CKIRVQvexJQOrderField>();
    EXPECT_EQ(order.RequestID, 4);
    EXPECT_STREQ(order.BusinessUnitID, "");
    EXPECT_STREQ(order.StatusMsg, "msg");
    if (!s.trade_expected) continue;
    ++trades;
    EXPECT_EQ(calls[1].name, "OnRtnTrade");
    const auto t = calls[1].as<CKIRVQvexJQTradeField>();
    EXPECT_STREQ(t.TradeID, s.trade_id);
    EXPECT_EQ(t.OffsetFlag, '1');
    EXPECT_EQ(t.HedgeFlag, '3');
    EXPECT_EQ(t.Price, 0.125);
    EXPECT_EQ(t.Volume, 2);
    EXPECT_STREQ(t.TradeDate, "20261214");
    EXPECT_STREQ(t.TradeTime, "09:31:00");
    EXPECT_STREQ(t.TradingDay, "20261214");
    EXPECT_EQ(t.OrderRef, 12);
    EXPECT_STREQ(t.BusinessUnitID, "");
  }
  // Five reports give three trades: T1 and T2 on exchange '1', and T1 on exchange '2'.
  EXPECT_EQ(dispatch.trades_seen(), trades);
}

TEST_F(Dispatch, PasswordsEchoedByTheFrontAreBlanked) {
  QvexUserPasswordUpdateField pw{};
  std::strcpy(pw.UserID, "u1");
  std::strcpy(pw.OldPassword, "old-secret");
  std::strcpy(pw.NewPassword, "new-secret");
  QvexInputTransferFundField fund{};
  std::strcpy(fund.TradingAccountPassword, "ta-secret");
  std::strcpy(fund.BankAccountPassword, "bank-secret");
  fund.Amount = 10;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspUserPasswordUpdate, {leaf(pw), info_leaf(0, "")}), nullptr));
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspInputTransferFund, {leaf(fund), info_leaf(0, "")}), nullptr));
  EXPECT_TRUE(dispatch.private_flow(root(pkg::kErrRtnInputTransferFund, {leaf(fund), info_leaf(1, "")})));
  const auto calls = spi.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    // Searches the whole raw record, past any terminator, so a password left behind an emptied
    // first byte would be found too. Each password above contains this word.
    EXPECT_EQ(c.record.find("secret"), std::string::npos) << c.name;
  }
  // Blanking must leave the other fields alone, here the user id and, below, the amount.
  EXPECT_STREQ(calls[0].as<CKIRVQvexJQUserPasswordUpdateField>().UserID, "u1");
  EXPECT_EQ(calls[1].as<CKIRVQvexJQInputTransferFundField>().Amount, 10);
}

// For these records the request id reaches the callback as an argument, and the record's own
// RequestID is zero. It covers both dialog answers and an error return on the private flow.
TEST_F(Dispatch, AnswerOnlyRecordsCarryTheIdAsArgument) {
  QvexRspInquiryMaxLockVolumeField inquiry{};
  inquiry.RequestID = 31;
  QvexConnectionInfoField conn{};
  conn.RequestID = 32;
  std::strcpy(conn.InnerIPAddress, "10.1.2.3");
  conn.InnerPort = 4567;
  QvexInputTransferPositionField tp{};
  tp.RequestID = 33;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspInquiryMaxLockVolume, {leaf(inquiry), info_leaf(0, "")}), nullptr));
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspConnectionInfo, {leaf(conn), info_leaf(0, "")}), nullptr));
  EXPECT_TRUE(dispatch.private_flow(root(pkg::kErrRtnInputTransferPosition, {leaf(tp), info_leaf(0, "")})));
  const auto calls = spi.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request_id, 31);
  EXPECT_EQ(calls[0].as<CKIRVQvexJQRspInquiryMaxLockVolumeField>().RequestID, 0);
  EXPECT_EQ(calls[1].request_id, 32);
  EXPECT_EQ(std::string(calls[1].record.data()), "10.1.2.3");  // InnerIPAddress at offset 0
  EXPECT_EQ(calls[1].as<CKIRVQvexJQConnectionInfoField>().InnerPort, 4567);
  EXPECT_EQ(calls[2].request_id, 33);
  EXPECT_EQ(calls[2].as<CKIRVQvexJQInputTransferPositionField>().RequestID, 0);
}

TEST_F(Dispatch, LoginAndLogoutAnswersRunTheirSideEffectsFirst) {
  QvexRspUserLoginField login{};
  login.RequestID = 5;
  login.FrontID = 3;
  hooks.refuse_login = true;
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspUserLogin, {leaf(login), info_leaf(0, "")}), nullptr));
  auto c = spi.named("OnRspUserLogin");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].request_id, 5);
  // The wire said 0, so -1 proves that the hook ran before the callback was made.
  EXPECT_EQ(c[0].error_id, -1);  // the hook turned it into an error
  EXPECT_EQ(c[0].as<CKIRVQvexJQRspUserLoginField>().RequestID, 0);
  EXPECT_EQ(c[0].as<CKIRVQvexJQRspUserLoginField>().FrontID, 3);

  QvexUserLogoutField logout{};
  // A refused logout still reaches the callback but must not run the hook, since the user remains
  // logged in; only the answer with error 0 counts.
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspUserLogout, {leaf(logout), info_leaf(1, "no")}), nullptr));
  EXPECT_EQ(hooks.logouts, 0);
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspUserLogout, {leaf(logout), info_leaf(0, "")}), nullptr));
  EXPECT_EQ(hooks.logouts, 1);
  EXPECT_EQ(spi.count("OnRspUserLogout"), 2u);

  // Without a callback object the side effects still happen.
  dispatch.set_spi(nullptr);
  EXPECT_TRUE(dispatch.dialog(root(pkg::kRspUserLogout, {leaf(logout), info_leaf(0, "")}), nullptr));
  EXPECT_EQ(hooks.logouts, 2);
}

TEST_F(Dispatch, MarketStatusOnEitherFlowAndUnknownPackagesSkipped) {
  QvexMarketStatusField ms{};
  ms.MarketID = '1';
  ms.MarketStatus = 'O';
  EXPECT_TRUE(dispatch.public_flow(root(pkg::kRtnMarketStatus, {leaf(ms)})));
  EXPECT_TRUE(dispatch.private_flow(root(pkg::kRtnMarketStatus, {leaf(ms)})));
  EXPECT_EQ(spi.count("OnRtnMarketStatus"), 2u);
  QvexTradingNoticeField notice{};
  // The leaf is complete, so the refusal comes from the flow: a trading notice is not taken from
  // the public one.
  EXPECT_FALSE(dispatch.public_flow(root(pkg::kRtnTradingNotice, {leaf(notice)})));
  EXPECT_FALSE(dispatch.dialog(root(0x7777, {}), nullptr));
  // A dialog answer on the private flow. It also lacks its leaves, yet nothing is logged, so the
  // package id is judged before the leaves.
  EXPECT_FALSE(dispatch.private_flow(root(pkg::kRspInputOrder, {})));
  EXPECT_EQ(spi.calls().size(), 2u);
  // Packages a flow does not know are skipped silently, unlike known ones with bad leaves, which
  // log one line each.
  EXPECT_TRUE(g_log.empty());
}

}  // namespace
