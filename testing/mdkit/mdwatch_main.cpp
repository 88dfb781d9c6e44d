// A market-data client of jqmdapi for the offline exchange's tests: it logs
// in on every connection, subscribes its codes after each login, and prints
// one line per event on stdout until --seconds pass (or, without them,
// until its standard input ends), or until SIGTERM or SIGINT, which end it
// in order with status 0:
//   connected | disconnected REASON | login ERRORID | error ERRORID TEXT |
//   quote EXCHANGE CODE TRADINGCOUNT PERATIO1
// The multicast feeder carries its counter in TradingCount and, with
// --mark, its run mark in PERatio1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "md_api.h"

using namespace KIRVJQAPI;

namespace {

const char kUsage[] =
    "usage: mdwatch [options] tcp://HOST:PORT|udp://GROUP:PORT CODE...\n"
    "  --interface A   multicast: the local interface the group arrives on (127.0.0.1)\n"
    "  --exchange E    the codes' exchange ('1')\n"
    "  --seconds N     watch N seconds (default: until standard input ends)\n"
    "  --help          this text\n"
    "Prints: connected | disconnected REASON | login ERRORID | error ERRORID TEXT |\n"
    "        quote EXCHANGE CODE TRADINGCOUNT PERATIO1\n";

class Watcher : public CKIRVQvexJQMdSpi {
 public:
  CKIRVQvexJQMdApi* api = nullptr;
  std::vector<char*> codes;
  char exchange = '1';

  void OnFrontConnected() override {
    line("connected");
    CKIRVQvexJQReqUserLoginField login{};
    login.LogInAccountType = '0';
    api->ReqUserLogin(&login, 1);
  }
  void OnFrontDisconnected(int reason) override { line("disconnected " + std::to_string(reason)); }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    line("error " + std::to_string(info->ErrorID) + " " + info->ErrorMsg);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    line("login " + std::to_string(info->ErrorID));
    if (info->ErrorID == 0) api->SubscribeMarketData(codes.data(), static_cast<int>(codes.size()), exchange);
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* q) override {
    char text[160];
    std::snprintf(text, sizeof text, "quote %c %s %lld %.17g", q->ExchangeID, q->SecurityID,
                  static_cast<long long>(q->TradingCount), q->PERatio1);
    line(text);
  }

 private:
  static void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before the library's threads start: they inherit the held signals.
  KirvTest::EndSignals end_signals;
  KirvTest::ConsoleLines input;
  std::string interface = "127.0.0.1";
  std::string address;
  std::vector<std::string> codes;
  char exchange = '1';
  long seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool takes_value = a == "--interface" || a == "--exchange" || a == "--seconds";
    if (takes_value && i + 1 >= argc) {
      std::fprintf(stderr, "mdwatch: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (a == "--interface") {
      interface = argv[++i];
    } else if (a == "--exchange") {
      const std::string e = argv[++i];
      if (e.size() != 1) {
        std::fprintf(stderr, "mdwatch: bad --exchange %s\n%s", e.c_str(), kUsage);
        return 2;
      }
      exchange = e[0];
    } else if (a == "--seconds") {
      char* end = nullptr;
      seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds <= 0) {
        std::fprintf(stderr, "mdwatch: bad --seconds %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "mdwatch: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (address.empty()) {
      address = a;
    } else {
      codes.push_back(a);
    }
  }
  const bool multicast = address.rfind("udp://", 0) == 0;
  if ((!multicast && address.rfind("tcp://", 0) != 0) || codes.empty()) {
    std::fprintf(stderr, "mdwatch: an address and at least one code are needed\n%s", kUsage);
    return 2;
  }
  Watcher watcher;
  for (std::string& c : codes) watcher.codes.push_back(c.data());
  watcher.exchange = exchange;
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi(multicast ? '2' : '1');
  if (api == nullptr) return 1;
  watcher.api = api;
  api->RegisterSpi(&watcher);
  if (multicast) {
    api->RegisterMulticast(address.c_str(), interface.c_str(), nullptr);
  } else {
    api->RegisterFront(address.c_str());
  }
  api->Init();
  // Until the time is up, the input ends or an end signal comes: the
  // library is released in each case.
  if (seconds > 0) {
    end_signals.wait(std::chrono::seconds(seconds));
  } else {
    std::string ignored;
    while (!input.wait(end_signals, KirvTest::EndSignals::kForever) && !input.ended()) {
      while (input.next(ignored)) {
      }
    }
  }
  api->Release();
  return 0;
}
