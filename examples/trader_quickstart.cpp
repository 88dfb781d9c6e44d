// The smallest trader client: connect, log in, ask for the funds, end.
//   trader_quickstart tcp://HOST:PORT ACCOUNT PASSWORD
#include <chrono>
#include <cstdio>
#include <future>

#include <jqtraderapi/trader_api.h>

using namespace KIRVJQAPI;

// Callbacks run on the library's one callback thread. They may send the
// next request; they copy what they keep and never block.
class Client : public CKIRVQvexJQTraderSpi {
 public:
  CKIRVQvexJQTraderApi* api = nullptr;
  const char* account = nullptr;
  const char* password = nullptr;
  std::promise<bool> done;

  // After every (re)connection: log in on this connection.
  void OnFrontConnected() override {
    CKIRVQvexJQReqUserLoginField login{};
    std::snprintf(login.LogInAccount, sizeof login.LogInAccount, "%s", account);
    login.LogInAccountType = '0';
    std::snprintf(login.Password, sizeof login.Password, "%s", password);
    api->ReqUserLogin(&login, 1);
  }
  void OnFrontDisconnected(int reason) override {
    std::printf("disconnected (%d): the library reconnects by itself\n", reason);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int) override {
    if (info->ErrorID != 0) return finish(false, info);
    // The investor every request names is the login answer's UserID.
    CKIRVQvexJQQryTradingAccountField funds{};
    std::snprintf(funds.AccountOwner, sizeof funds.AccountOwner, "%.12s", login->UserID);
    api->ReqQryTradingAccount(&funds, 2);
  }
  // A query answers with its rows, then one closing call without a row.
  void OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* row, CKIRVQvexJQRspInfoField* info, int,
                              bool last) override {
    if (row != nullptr) std::printf("account %s: %.2f available\n", row->AccountID, row->UsefulMoney);
    if (last) finish(info->ErrorID == 0, info);
  }

 private:
  void finish(bool ok, const CKIRVQvexJQRspInfoField* info) {
    if (!ok) std::printf("error %d: %s\n", info->ErrorID, info->ErrorMsg);  // the front's text, GBK
    if (!m_finished) done.set_value(ok);
    m_finished = true;
  }
  bool m_finished = false;  // callback thread only
};

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s tcp://HOST:PORT ACCOUNT PASSWORD\n", argv[0]);
    return 2;
  }
  Client client;
  client.account = argv[2];
  client.password = argv[3];
  // The flow files (how far the returns were read) go to this directory.
  CKIRVQvexJQTraderApi* api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi("./", false);
  client.api = api;
  api->RegisterSpi(&client);
  api->RegisterFront(argv[1]);
  api->SubscribePrivateFlow(Restart);
  api->SubscribePublicFlow(Restart);
  api->Init();
  std::future<bool> done = client.done.get_future();
  const bool ok = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
  // Once: after it no callback comes and the object is gone.
  api->Release();
  return ok ? 0 : 1;
}
