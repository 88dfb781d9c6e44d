// A trader client of the installed jqtraderapi, from the login to the
// logout: the funds and the positions, a limit order and its fill, an order
// that rests and its cancel, the positions once more.
//
//   trader_client tcp://HOST:PORT ACCOUNT PASSWORD [FILLING_CODE RESTING_CODE]
//
// The codes are options of exchange '1' (default 10000001, which the
// offline exchange fills at once, and 10000002, which rests there until
// cancelled), bought at 0.1 and 0.04, prices within their day's limits
// there (a price beyond them is refused, 37102). Each step waits at most
// 5 s for its callbacks; the program ends with 1 naming the step that did
// not come, with 0 when all came.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jqtraderapi/trader_api.h>

#include "steps.h"

using namespace KIRVJQAPI;

namespace {

// What the callbacks saw; read and written under the Steps lock.
struct Seen {
  bool connected = false;
  bool login_answered = false;
  int login_error = 0;
  std::string login_text;
  CKIRVQvexJQRspUserLoginField login{};
  bool funds_done = false;
  std::string account_id;
  double available = 0;
  bool holders_done = false;
  std::string shareholder;  // of exchange '1'
  bool positions_done = false;
  std::vector<CKIRVQvexJQPositionField> positions;
  int query_error = 0;
  // By request id: the ErrorID of the answer (OnRspInputOrder,
  // OnRspInputOrderAction), -9999 until it came.
  std::vector<std::pair<int, int>> answers;
  std::vector<CKIRVQvexJQOrderField> reports;  // every OnRtnOrder
  std::vector<CKIRVQvexJQTradeField> trades;
  bool logged_out = false;

  int answer_to(int request_id) const {
    for (const auto& a : answers)
      if (a.first == request_id) return a.second;
    return -9999;
  }
  // The last report of our order OrderRef, with that status.
  const CKIRVQvexJQOrderField* report(int order_ref, char status) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
      // An order is known by the login's FrontID and SessionID and its OrderRef.
      if (it->OrderRef == order_ref && it->FrontID == login.FrontID && it->SessionID == login.SessionID)
        return it->OrderStatus == status ? &*it : nullptr;
    }
    return nullptr;
  }
};

class Client : public CKIRVQvexJQTraderSpi {
 public:
  Client(const char* account, const char* password) : m_account(account), m_password(password) {}
  CKIRVQvexJQTraderApi* api = nullptr;
  Steps steps;
  Seen seen;

  void OnFrontConnected() override {
    steps.record([&] { seen.connected = true; });
    // Each connection needs its own login, and the login needs a connection.
    CKIRVQvexJQReqUserLoginField login{};
    set_text(login.LogInAccount, m_account);
    login.LogInAccountType = '0';
    set_text(login.Password, m_password);
    api->ReqUserLogin(&login, 1);
  }
  void OnFrontDisconnected(int reason) override {
    std::printf("     disconnected (%d); the library reconnects\n", reason);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int) override {
    steps.record([&] {
      seen.login_answered = true;
      seen.login_error = info->ErrorID;
      seen.login_text = info->ErrorMsg;
      if (login != nullptr) seen.login = *login;
    });
  }
  void OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* row, CKIRVQvexJQRspInfoField* info, int,
                              bool last) override {
    steps.record([&] {
      if (row != nullptr) {
        seen.account_id = row->AccountID;
        seen.available = row->UsefulMoney;
      }
      if (last) seen.funds_done = true, seen.query_error = info->ErrorID;
    });
  }
  void OnRspQryShareholderAccount(CKIRVQvexJQShareholderAccountField* row, CKIRVQvexJQRspInfoField* info, int,
                                  bool last) override {
    steps.record([&] {
      if (row != nullptr && row->ExchangeID == '1') seen.shareholder = row->ShareholderID;
      if (last) seen.holders_done = true, seen.query_error = info->ErrorID;
    });
  }
  void OnRspQryPosition(CKIRVQvexJQPositionField* row, CKIRVQvexJQRspInfoField* info, int, bool last) override {
    steps.record([&] {
      if (row != nullptr) seen.positions.push_back(*row);
      if (last) seen.positions_done = true, seen.query_error = info->ErrorID;
    });
  }
  void OnRspInputOrder(CKIRVQvexJQInputOrderField*, CKIRVQvexJQRspInfoField* info, int request_id) override {
    steps.record([&] { seen.answers.push_back({request_id, info->ErrorID}); });
  }
  void OnRspInputOrderAction(CKIRVQvexJQInputOrderActionField*, CKIRVQvexJQRspInfoField* info,
                             int request_id) override {
    steps.record([&] { seen.answers.push_back({request_id, info->ErrorID}); });
  }
  // Reports come on another flow than the answers: either may come first.
  void OnRtnOrder(CKIRVQvexJQOrderField* order) override {
    steps.record([&] { seen.reports.push_back(*order); });
  }
  void OnRtnTrade(CKIRVQvexJQTradeField* trade) override {
    steps.record([&] { seen.trades.push_back(*trade); });
  }
  void OnErrRtnInputOrder(CKIRVQvexJQInputOrderField* order, CKIRVQvexJQRspInfoField* info, int) override {
    std::printf("     order %d refused: %d\n", order->OrderRef, info->ErrorID);
  }
  void OnRspUserLogout(CKIRVQvexJQUserLogoutField*, CKIRVQvexJQRspInfoField* info, int) override {
    steps.record([&] { seen.logged_out = info->ErrorID == 0; });
  }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int request_id, bool) override {
    std::printf("     request %d: error %d\n", request_id, info->ErrorID);
  }

 private:
  const char* m_account;
  const char* m_password;
};

int g_request_id = 1;  // the login took 1

bool sent(const char* what, int result) {
  if (result == 0) return true;
  std::fprintf(stderr, "FAIL %s returned %d (%s)\n", what, result, request_result(result));
  return false;
}

// A limit order to buy one to open, as the desk sends it. Returns its
// OrderRef (the request id), 0 when it was not sent.
int buy(Client& c, const char* code, double price) {
  CKIRVQvexJQInputOrderField o{};
  const int id = ++g_request_id;
  c.steps.record([&] {
    set_text(o.InvestorID, c.seen.login.UserID);
    set_text(o.ShareholderID, c.seen.shareholder.c_str());
    set_text(o.AccountID, c.seen.account_id.c_str());
  });
  set_text(o.SecurityID, code);
  o.ExchangeID = '1';
  o.OrderRef = id;  // ours: the reports carry it back
  o.OrderPriceType = '2';  // limit
  o.Direction = '0';       // buy
  o.CombOffsetFlag[0] = '0';  // open
  o.CombHedgeFlag[0] = '1';   // speculation
  o.LimitPrice = price;
  o.VolumeTotalOriginal = 1;
  o.TimeCondition = '3';    // for the day
  o.VolumeCondition = '1';  // any volume
  o.MinVolume = 1;
  o.ForceCloseReason = '0';
  return sent("ReqInputOrder", c.api->ReqInputOrder(&o, id)) ? id : 0;
}

// A query's closing call carries its error: a refused query fails the step.
bool query_answered_ok(Client& c, const char* query) {
  int error = 0;
  c.steps.record([&] { error = c.seen.query_error; });
  if (error != 0) std::fprintf(stderr, "FAIL %s was refused: ErrorID %d\n", query, error);
  return error == 0;
}

bool query_positions(Client& c) {
  CKIRVQvexJQQryPositionField q{};
  c.steps.record([&] {
    set_text(q.InvestorID, c.seen.login.UserID);
    c.seen.positions.clear();
    c.seen.positions_done = false;
  });
  if (!sent("ReqQryPosition", c.api->ReqQryPosition(&q, ++g_request_id))) return false;
  if (!c.steps.wait("OnRspQryPosition (rows, then the closing call)", [&] { return c.seen.positions_done; }) ||
      !query_answered_ok(c, "ReqQryPosition"))
    return false;
  c.steps.record([&] {
    for (const auto& p : c.seen.positions)
      std::printf("     position %c %s %s: %d today, %d earlier\n", p.ExchangeID, p.SecurityID,
                  p.PosiDirection == '2' ? "long" : "short", p.TodayPos, p.HistoryPos);
  });
  return true;
}

int run(Client& c, const char* filling_code, const char* resting_code) {
  Seen& s = c.seen;
  if (!c.steps.wait("OnFrontConnected", [&] { return s.connected; })) return 1;
  if (!c.steps.wait("OnRspUserLogin", [&] { return s.login_answered; })) return 1;
  if (s.login_error != 0) {
    std::fprintf(stderr, "FAIL the login was refused: %d %s\n", s.login_error, s.login_text.c_str());
    return 1;
  }
  std::printf("     logged in as %s, front %d, session %d, trading day %s\n", s.login.UserID, s.login.FrontID,
              s.login.SessionID, s.login.TradingDay);

  CKIRVQvexJQQryTradingAccountField funds{};
  set_text(funds.AccountOwner, s.login.UserID);
  if (!sent("ReqQryTradingAccount", c.api->ReqQryTradingAccount(&funds, ++g_request_id))) return 1;
  if (!c.steps.wait("OnRspQryTradingAccount", [&] { return s.funds_done; }) ||
      !query_answered_ok(c, "ReqQryTradingAccount") ||
      !c.steps.wait("a funds row", [&] { return !s.account_id.empty(); }))
    return 1;
  std::printf("     account %s: %.2f available\n", s.account_id.c_str(), s.available);

  CKIRVQvexJQQryShareholderAccountField holders{};
  set_text(holders.InvestorID, s.login.UserID);
  if (!sent("ReqQryShareholderAccount", c.api->ReqQryShareholderAccount(&holders, ++g_request_id))) return 1;
  if (!c.steps.wait("OnRspQryShareholderAccount", [&] { return s.holders_done; }) ||
      !query_answered_ok(c, "ReqQryShareholderAccount") ||
      !c.steps.wait("a shareholder account of exchange 1", [&] { return !s.shareholder.empty(); }))
    return 1;
  if (!query_positions(c)) return 1;

  // A limit order that fills: the answer, the report of the fill and the trade.
  const int filled = buy(c, filling_code, 0.1);
  if (filled == 0) return 1;
  if (!c.steps.wait("OnRspInputOrder without error", [&] { return s.answer_to(filled) == 0; })) return 1;
  if (!c.steps.wait("OnRtnOrder all traded ('3')", [&] { return s.report(filled, '3') != nullptr; })) return 1;
  if (!c.steps.wait("OnRtnTrade", [&] {
        for (const auto& t : s.trades)
          if (t.OrderRef == filled) return true;
        return false;
      }))
    return 1;

  // An order that rests, and its cancel by the order's key the report gave.
  const int resting = buy(c, resting_code, 0.04);
  if (resting == 0) return 1;
  if (!c.steps.wait("OnRtnOrder reported, resting ('1')", [&] { return s.report(resting, '1') != nullptr; }))
    return 1;
  CKIRVQvexJQInputOrderActionField cancel{};
  const int cancel_id = ++g_request_id;
  c.steps.record([&] {
    const CKIRVQvexJQOrderField* order = s.report(resting, '1');
    std::memcpy(cancel.InvestorID, order->InvestorID, sizeof cancel.InvestorID);
    cancel.OrderRef = order->OrderRef;
    cancel.FrontID = order->FrontID;
    cancel.SessionID = order->SessionID;
    cancel.ExchangeID = order->ExchangeID;
    std::memcpy(cancel.OrderSysID, order->OrderSysID, sizeof cancel.OrderSysID);
    std::memcpy(cancel.SecurityID, order->SecurityID, sizeof cancel.SecurityID);
  });
  cancel.OrderActionRef = cancel_id;
  cancel.OrderActionFlag = '0';  // cancel
  if (!sent("ReqInputOrderAction", c.api->ReqInputOrderAction(&cancel, cancel_id))) return 1;
  if (!c.steps.wait("OnRspInputOrderAction without error", [&] { return s.answer_to(cancel_id) == 0; })) return 1;
  if (!c.steps.wait("OnRtnOrder cancelled ('5')", [&] { return s.report(resting, '5') != nullptr; })) return 1;

  if (!query_positions(c)) return 1;

  CKIRVQvexJQUserLogoutField logout{};
  set_text(logout.UserID, s.login.UserID);
  if (!sent("ReqUserLogout", c.api->ReqUserLogout(&logout, ++g_request_id))) return 1;
  if (!c.steps.wait("OnRspUserLogout", [&] { return s.logged_out; })) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s tcp://HOST:PORT ACCOUNT PASSWORD [FILLING_CODE RESTING_CODE]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with the library's lines on stderr
  Client client(argv[2], argv[3]);
  CKIRVQvexJQTraderApi* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("./", false);
  client.api = api;
  api->RegisterSpi(&client);
  api->RegisterFront(argv[1]);
  // The returns (reports, trades) come on the private flow; Restart: all of
  // today's, Latest: only those after the login.
  api->SubscribePrivateFlow(Latest);
  api->SubscribePublicFlow(Latest);
  api->Init();
  const int status = run(client, argc == 6 ? argv[4] : "10000001", argc == 6 ? argv[5] : "10000002");
  api->Release();  // once, and never again: the object is gone
  std::printf("%s\n", status == 0 ? "trader_client: every step came" : "trader_client: stopped");
  return status;
}
