// End to end through the shared library and its public header, against the
// loopback trading front in this process: login, orders filled, accepted and
// cancelled, rejected, the callbacks' records, front rotation, and a front
// that goes down mid-stream and comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "heldport.h"
#include "queryfront.h"
#include "qvexpeer.h"
#include "recording_spi.h"
#include "tradefront.h"
#include "trader_api.h"

namespace {

using namespace std::chrono_literals;
using KIRVJQAPI::CKIRVQvexJQTraderApi;
using KirvTest::RecordingSpi;

std::string temp_dir() {
  char pattern[] = "/tmp/jqtraderapi-e2e-XXXXXX";
  return mkdtemp(pattern);
}

KirvTest::TradeFrontOptions front_options(const std::string& state_dir = "") {
  KirvTest::TradeFrontOptions o;
  std::string error;
  EXPECT_TRUE(KirvTest::load_accounts(TRADEFRONT_FIXTURE, o.accounts, error)) << error;
  o.trading_day = "20261214";
  o.state_dir = state_dir;
  return o;
}

// A client that logs in (10001 unless told) from OnFrontConnected, as a
// program would, and subscribes the flows before Init (or there, before the
// login, when `subscribe_when_connected`).
struct Client {
  explicit Client(const std::string& fronts, const std::string& dir, KIRVJQAPI::ResumeType resume = KIRVJQAPI::Restart,
                  const std::string& account = "10001", bool subscribe_when_connected = false)
      : api(CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false)) {
    spi.hook = [this, account, resume, subscribe_when_connected](const KirvTest::Callback& c) {
      if (c.name != "OnFrontConnected") return;
      if (subscribe_when_connected) subscribe(resume);
      login(account);
    };
    api->RegisterSpi(&spi);
    api->RegisterFront(fronts.c_str());
    if (!subscribe_when_connected) subscribe(resume);
    api->Init();
  }
  void subscribe(KIRVJQAPI::ResumeType resume) {
    api->SubscribePrivateFlow(resume);
    api->SubscribePublicFlow(resume);
  }
  ~Client() { api->Release(); }
  void login(const std::string& account) {
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, account.c_str());
    std::strcpy(req.Password, ("pass" + account).c_str());
    EXPECT_EQ(api->ReqUserLogin(&req, ++login_id), 0);
  }
  bool logged_in(size_t n = 1) {
    if (!spi.wait_for("OnRspUserLogin", n)) return false;
    return spi.named("OnRspUserLogin").back().error_id == 0;
  }
  std::vector<int> notice_serials() {
    std::vector<int> out;
    for (const auto& c : spi.named("OnRtnTradingNotice"))
      out.push_back(std::atoi(c.as<CKIRVQvexJQTradingNoticeField>().NoticeSerial));
    return out;
  }
  RecordingSpi spi;
  CKIRVQvexJQTraderApi* api;
  int login_id = 0;
};

CKIRVQvexJQInputOrderField order(const char* security, int ref, int volume, double price) {
  CKIRVQvexJQInputOrderField o{};
  std::strcpy(o.SecurityID, security);
  std::strcpy(o.InvestorID, "INV001");
  o.ExchangeID = '1';
  o.OrderRef = ref;
  o.Direction = '0';
  o.OrderPriceType = '2';
  std::strcpy(o.CombOffsetFlag, "0");
  std::strcpy(o.CombHedgeFlag, "1");
  o.LimitPrice = price;
  o.VolumeTotalOriginal = volume;
  return o;
}

std::vector<KirvTest::Callback> for_ref(const RecordingSpi& spi, const char* name, int ref) {
  std::vector<KirvTest::Callback> out;
  for (const auto& c : spi.named(name)) {
    if (c.as<CKIRVQvexJQOrderField>().OrderRef == ref) out.push_back(c);
  }
  return out;
}

TEST(EndToEnd, OrdersFillCancelAndReject) {
  auto options = front_options();
  for (const char* rule : {"S1=fill:2", "S2=accept", "S3=reject:12448", "S4=partial:1"}) {
    KirvTest::OrderRule r;
    ASSERT_TRUE(KirvTest::parse_order_rule(rule, r));
    options.rules.push_back(r);
  }
  options.faults.keep_last_trade_id = true;  // a cancel after a fill still names the fill
  KirvTest::TradeFront front(options);
  const std::string dir = temp_dir();
  Client client("tcp://127.0.0.1:" + std::to_string(front.port()), dir);
  ASSERT_TRUE(client.logged_in());
  const auto login = client.spi.named("OnRspUserLogin")[0].as<CKIRVQvexJQRspUserLoginField>();
  EXPECT_STREQ(login.TradingDay, "20261214");
  EXPECT_STREQ(login.UserID, "INV001");
  EXPECT_EQ(login.RequestID, 0);

  // Filled in two trades.
  auto o1 = order("S1", 1, 4, 1.5);
  ASSERT_EQ(client.api->ReqInputOrder(&o1, 101), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRtnTrade", 2));
  const auto rsp = client.spi.named("OnRspInputOrder")[0];
  EXPECT_EQ(rsp.request_id, 101);
  EXPECT_EQ(rsp.error_id, 0);
  const auto echo = rsp.as<CKIRVQvexJQInputOrderField>();
  EXPECT_STREQ(echo.SecurityID, "S1");
  EXPECT_STREQ(echo.InvestorID, "INV001");
  EXPECT_EQ(echo.VolumeTotalOriginal, 4);
  EXPECT_STREQ(echo.BusinessUnitID, "");
  int volume = 0;
  std::set<std::string> trade_ids;
  for (const auto& c : client.spi.named("OnRtnTrade")) {
    const auto t = c.as<CKIRVQvexJQTradeField>();
    EXPECT_STREQ(t.SecurityID, "S1");
    EXPECT_STREQ(t.InvestorID, "INV001");
    EXPECT_EQ(t.OrderRef, 1);
    EXPECT_EQ(t.Price, 1.5);
    EXPECT_STREQ(t.TradingDay, "20261214");
    EXPECT_STREQ(t.TradeDate, "20261214");
    volume += t.Volume;
    trade_ids.insert(t.TradeID);
  }
  EXPECT_EQ(volume, 4);
  EXPECT_EQ(trade_ids.size(), 2u);
  ASSERT_TRUE(KirvTest::eventually([&] {
    const auto reports = for_ref(client.spi, "OnRtnOrder", 1);
    return !reports.empty() && reports.back().as<CKIRVQvexJQOrderField>().VolumeTraded == 4;
  }));

  // Accepted, then cancelled by FrontID, SessionID and OrderRef.
  auto o2 = order("S2", 2, 3, 2.0);
  ASSERT_EQ(client.api->ReqInputOrder(&o2, 102), 0);
  ASSERT_TRUE(KirvTest::eventually([&] { return !for_ref(client.spi, "OnRtnOrder", 2).empty(); }));
  CKIRVQvexJQInputOrderActionField cancel{};
  std::strcpy(cancel.InvestorID, "INV001");
  std::strcpy(cancel.SecurityID, "S2");
  cancel.ExchangeID = '1';
  cancel.FrontID = login.FrontID;
  cancel.SessionID = login.SessionID;
  cancel.OrderRef = 2;
  cancel.OrderActionFlag = '0';
  ASSERT_EQ(client.api->ReqInputOrderAction(&cancel, 103), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRspInputOrderAction"));
  EXPECT_EQ(client.spi.named("OnRspInputOrderAction")[0].request_id, 103);
  EXPECT_EQ(client.spi.named("OnRspInputOrderAction")[0].error_id, 0);
  ASSERT_TRUE(KirvTest::eventually([&] {
    const auto reports = for_ref(client.spi, "OnRtnOrder", 2);
    return reports.size() >= 2 && reports.back().as<CKIRVQvexJQOrderField>().OrderStatus == '5';
  }));

  // Rejected: an answer with the error and an error return.
  auto o3 = order("S3", 3, 1, 1.0);
  ASSERT_EQ(client.api->ReqInputOrder(&o3, 104), 0);
  ASSERT_TRUE(client.spi.wait_for("OnErrRtnInputOrder"));
  const auto err = client.spi.named("OnErrRtnInputOrder")[0];
  EXPECT_EQ(err.error_id, 12448);
  EXPECT_EQ(err.request_id, 104);
  EXPECT_STREQ(err.as<CKIRVQvexJQInputOrderField>().SecurityID, "S3");

  // Partly filled, then cancelled: the cancel report still names the trade,
  // which is reported once.
  const size_t trades_before = client.spi.count("OnRtnTrade");
  auto o4 = order("S4", 4, 3, 1.0);
  ASSERT_EQ(client.api->ReqInputOrder(&o4, 105), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRtnTrade", trades_before + 1));
  cancel.OrderRef = 4;
  std::strcpy(cancel.SecurityID, "S4");
  ASSERT_EQ(client.api->ReqInputOrderAction(&cancel, 106), 0);
  ASSERT_TRUE(KirvTest::eventually([&] {
    const auto reports = for_ref(client.spi, "OnRtnOrder", 4);
    return !reports.empty() && reports.back().as<CKIRVQvexJQOrderField>().OrderStatus == '5';
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.spi.count("OnRtnTrade"), trades_before + 1);
  std::filesystem::remove_all(dir);
}

// Flows subscribed in OnFrontConnected, after Init and before the login,
// count from that login: the order's reports come.
TEST(EndToEnd, FlowsSubscribedWhenConnectedBringTheOrdersReports) {
  auto options = front_options();
  KirvTest::OrderRule rule;
  ASSERT_TRUE(KirvTest::parse_order_rule("S1=fill:1", rule));
  options.rules.push_back(rule);
  KirvTest::TradeFront front(options);
  const std::string dir = temp_dir();
  {
    Client client("tcp://127.0.0.1:" + std::to_string(front.port()), dir, KIRVJQAPI::Restart, "10001", true);
    ASSERT_TRUE(client.logged_in());
    auto o1 = order("S1", 1, 2, 1.5);
    ASSERT_EQ(client.api->ReqInputOrder(&o1, 101), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRspInputOrder"));
    EXPECT_TRUE(KirvTest::eventually([&] {
      const auto reports = for_ref(client.spi, "OnRtnOrder", 1);
      return !reports.empty() && reports.back().as<CKIRVQvexJQOrderField>().OrderStatus == '3';
    })) << "no OnRtnOrder all traded";
    EXPECT_TRUE(client.spi.wait_for("OnRtnTrade"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/private.flow"));
  }
  std::filesystem::remove_all(dir);
}

// A port nothing listens on, held (bound, never listening) until the test
// program ends: one found free and closed again could be taken by another
// test before it is used.
int refusing_port() {
  static std::vector<KirvTest::HeldPort> held;
  held.emplace_back();
  EXPECT_TRUE(held.back().held());
  return held.back().port();
}

TEST(EndToEnd, RotatesPastFrontsThatRefuse) {
  KirvTest::TradeFront front(front_options());
  const std::string dir = temp_dir();
  Client client("tcp://127.0.0.1:" + std::to_string(refusing_port()) + ",tcp://127.0.0.1:" +
                    std::to_string(front.port()),
                dir);
  ASSERT_TRUE(client.spi.wait_for("OnFrontConnected", 1, 60s));
  EXPECT_TRUE(client.logged_in());
  std::filesystem::remove_all(dir);
}

// The front keeps a private flow per investor. Another investor logging in
// on the same object the same day gets that investor's flow by the resume
// type, not the first one's count continued (which would skip its returns,
// replay them, or break the numbering); every report after the switch is
// the new investor's.
TEST(EndToEnd, AnotherInvestorOnTheSameObjectGetsItsOwnFlow) {
  struct Case {
    KIRVJQAPI::ResumeType resume;
    std::vector<int> refs;  // OrderRefs of the reports after the switch
  } cases[] = {
      {KIRVJQAPI::Latest, {203, 203}},
      {KIRVJQAPI::Restart, {201, 201, 202, 202, 203, 203}},
      // The flow file holds the first investor's record: no place to resume from.
      {KIRVJQAPI::Resume, {201, 201, 202, 202, 203, 203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resume);
    KirvTest::TradeFront front(front_options());
    KirvTest::QueryFront query(front);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
    const std::string other_dir = temp_dir(), dir = temp_dir();
    {
      // INV002's flow holds two filled orders (four reports) of another object.
      Client other(address, other_dir, KIRVJQAPI::Restart, "10002");
      ASSERT_TRUE(other.logged_in());
      for (int ref : {201, 202}) {
        CKIRVQvexJQInputOrderField o = order("S1", ref, 1, 0.5);
        std::strcpy(o.InvestorID, "INV002");
        ASSERT_EQ(other.api->ReqInputOrder(&o, ref), 0);
      }
      ASSERT_TRUE(other.spi.wait_for("OnRtnTrade", 2));
    }
    Client client(address, dir, c.resume);
    ASSERT_TRUE(client.logged_in());
    for (int ref : {101, 102, 103}) {
      CKIRVQvexJQInputOrderField o = order("S1", ref, 1, 0.5);
      ASSERT_EQ(client.api->ReqInputOrder(&o, ref), 0);
    }
    ASSERT_TRUE(client.spi.wait_for("OnRtnTrade", 3));
    CKIRVQvexJQUserLogoutField logout{};
    std::strcpy(logout.UserID, "INV001");
    ASSERT_EQ(client.api->ReqUserLogout(&logout, 50), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRspUserLogout"));
    const std::size_t before = client.spi.count("OnRtnOrder");
    client.login("10002");
    ASSERT_TRUE(client.logged_in(2));
    CKIRVQvexJQInputOrderField o = order("S1", 203, 1, 0.5);
    std::strcpy(o.InvestorID, "INV002");
    ASSERT_EQ(client.api->ReqInputOrder(&o, 203), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", before + c.refs.size()));
    std::this_thread::sleep_for(200ms);
    const auto reports = client.spi.named("OnRtnOrder");
    std::vector<int> refs;
    for (std::size_t i = before; i < reports.size(); ++i) {
      const auto r = reports[i].as<CKIRVQvexJQOrderField>();
      EXPECT_STREQ(r.InvestorID, "INV002");
      refs.push_back(r.OrderRef);
    }
    EXPECT_EQ(refs, c.refs);
    EXPECT_EQ(client.spi.count("OnFrontDisconnected"), 0u);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(other_dir);
  }
}

// The front goes down in the middle of a private stream and comes back with
// its book: every notice arrives once, in order; also from a front that
// streams the flows before the login (and stops at the login answer until
// the client subscribes again).
TEST(EndToEnd, FrontDownMidStreamEveryReturnOnceInOrder) {
  for (bool stream_before_login : {false, true}) {
    SCOPED_TRACE(stream_before_login ? "front streams before login" : "front streams after login");
    const std::string state = temp_dir();
    const std::string dir = temp_dir();
    auto options = front_options(state);
    options.faults.stream_before_login = stream_before_login;
    KirvTest::TradeFront front(options);
    Client client("tcp://127.0.0.1:" + std::to_string(front.port()), dir);
    ASSERT_TRUE(client.logged_in());
    front.flood_private("INV001", 3000);
    ASSERT_TRUE(client.spi.wait_for("OnRtnTradingNotice", 100));
    front.stop();
    ASSERT_TRUE(client.spi.wait_for("OnFrontDisconnected"));
    front.flood_private("INV001", 500);  // while the client is away
    front.restart();
    ASSERT_TRUE(client.logged_in(2));
    front.flood_private("INV001", 500);
    ASSERT_TRUE(client.spi.wait_for("OnRtnTradingNotice", 4000, 60s));
    std::this_thread::sleep_for(200ms);
    const auto serials = client.notice_serials();
    EXPECT_EQ(serials.size(), 4000u);
    for (size_t i = 1; i < serials.size(); ++i) ASSERT_LT(serials[i - 1], serials[i]) << i;
    // One disconnection: no reconnect loop.
    EXPECT_EQ(client.spi.count("OnFrontDisconnected"), 1u);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(state);
  }
}

}  // namespace
