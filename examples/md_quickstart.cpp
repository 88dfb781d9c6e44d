// The smallest market-data client: connect, log in, subscribe one code,
// print its first quotes, end.
//   md_quickstart tcp://HOST:PORT EXCHANGE CODE      (EXCHANGE: 1 or 2)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <jqmdapi/md_api.h>

using namespace KIRVJQAPI;

// Callbacks run on the library's one callback thread. They may send the
// next request; they copy what they keep and never block.
class Client : public CKIRVQvexJQMdSpi {
 public:
  CKIRVQvexJQMdApi* api = nullptr;
  char exchange = '1';
  char* code = nullptr;
  std::atomic<int> quotes{0};

  // After every (re)connection: log in, then subscribe again.
  void OnFrontConnected() override {
    CKIRVQvexJQReqUserLoginField login{};
    login.LogInAccountType = '0';
    api->ReqUserLogin(&login, 1);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    if (info->ErrorID != 0) return;
    char* codes[] = {code};
    api->SubscribeMarketData(codes, 1, exchange);  // accepted from here on
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* q) override {
    std::printf("%c %s last %.4f bid %.4f ask %.4f at %s\n", q->ExchangeID, q->SecurityID, q->LastPrice,
                q->BidPrice1, q->AskPrice1, q->UpdateTime);
    ++quotes;
  }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    std::printf("error %d: %s\n", info->ErrorID, info->ErrorMsg);
  }
};

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s tcp://HOST:PORT EXCHANGE CODE\n", argv[0]);
    return 2;
  }
  Client client;
  client.exchange = argv[2][0];
  client.code = argv[3];
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi('1');  // TCP; '2' is multicast
  client.api = api;
  api->RegisterSpi(&client);
  api->RegisterFront(argv[1]);
  api->Init();
  for (int i = 0; i < 100 && client.quotes.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool ok = client.quotes.load() >= 3;
  // Once: after it no callback comes and the object is gone.
  api->Release();
  return ok ? 0 : 1;
}
