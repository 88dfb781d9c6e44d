// A client program for the cross-process tests: logs in as 10001 whenever the
// front connects, optionally sends orders after its first login, and appends
// one line per notice ("N <content>") and trade ("T <exchange> <id>") to a
// log file, written through at once. With --block-at K it stops inside the
// K-th notice callback before logging it, for a test to kill it there.
// SIGTERM ends it in order: the object released, exit 0.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console.h"
#include "trader_api.h"

namespace {

class Client : public KIRVJQAPI::CKIRVQvexJQTraderSpi {
 public:
  KIRVJQAPI::CKIRVQvexJQTraderApi* api = nullptr;
  std::FILE* log_file = nullptr;
  int block_at = 0;
  int orders = 0;
  int notices = 0;
  bool ordered = false;

  void OnFrontConnected() override {
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, "10001");
    std::strcpy(req.Password, "pass10001");
    api->ReqUserLogin(&req, 1);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    if (info->ErrorID != 0 || ordered) return;
    ordered = true;
    for (int i = 1; i <= orders; ++i) {
      CKIRVQvexJQInputOrderField o{};
      std::strcpy(o.SecurityID, "S1");
      std::strcpy(o.InvestorID, "INV001");
      o.ExchangeID = '1';
      o.OrderRef = i;
      o.OrderPriceType = '2';  // limit
      o.Direction = '0';       // buy
      o.LimitPrice = 1;
      o.VolumeTotalOriginal = 2;
      api->ReqInputOrder(&o, 100 + i);
    }
    log("L");
  }
  void OnRtnTradingNotice(CKIRVQvexJQTradingNoticeField* notice) override {
    if (++notices == block_at) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    log(std::string("N ") + notice->Content);
  }
  void OnRtnTrade(CKIRVQvexJQTradeField* trade) override {
    log(std::string("T ") + trade->ExchangeID + " " + trade->TradeID);
  }
  void log(const std::string& line) {
    const std::string text = line + "\n";
    // Flushed line by line: a kill right after a callback loses none of it.
    if (std::fputs(text.c_str(), log_file) < 0 || std::fflush(log_file) != 0) std::perror("log");
  }
};

}  // namespace

int main(int argc, char** argv) {
  KirvTest::EndSignals end_signals;
  std::string front, dir, log_path;
  Client client;
  int resume = KIRVJQAPI::Resume;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--front") front = value;
    else if (key == "--dir") dir = value;
    else if (key == "--log") log_path = value;
    else if (key == "--block-at") client.block_at = std::atoi(value);
    else if (key == "--orders") client.orders = std::atoi(value);
    else if (key == "--resume") resume = std::atoi(value);
  }
  client.log_file = std::fopen(log_path.c_str(), "a");
  if (client.log_file == nullptr || front.empty()) return 2;
  client.api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), false);
  client.api->RegisterSpi(&client);
  client.api->RegisterFront(front.c_str());
  client.api->SubscribePrivateFlow(static_cast<KIRVJQAPI::ResumeType>(resume));
  client.api->SubscribePublicFlow(static_cast<KIRVJQAPI::ResumeType>(resume));
  client.api->Init();
  std::printf("started\n");
  std::fflush(stdout);
  while (!end_signals.wait(KirvTest::EndSignals::kForever)) {
  }
  client.api->Release();
  std::fclose(client.log_file);
  return 0;
}
