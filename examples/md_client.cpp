// A market-data client of the installed jqmdapi: two codes over TCP from a
// front, then the same two over UDP multicast, each for a few seconds.
//
//   md_client tcp://HOST:PORT udp://GROUP:PORT INTERFACE [SECONDS [MARK]]
//
// INTERFACE is the IPv4 address of the local interface the group's
// datagrams arrive on (127.0.0.1 for a sender on this machine, as the
// offline exchange's). The codes are 10000001 and 10000002 of exchange '1'.
// Each step waits at most 5 s for its callbacks, and each code must quote
// in either mode; the program ends with 1 naming what did not come, with 0
// when all came. With MARK, every multicast quote must carry it in
// PERatio1, as the offline exchange's feeder marks its own
// (OFFLINE_MULTICAST_MARK): a quote without it came from another sender.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <jqmdapi/md_api.h>

#include "steps.h"

using namespace KIRVJQAPI;

namespace {

char g_code1[] = "10000001";
char g_code2[] = "10000002";
char* g_codes[] = {g_code1, g_code2};
constexpr char kExchange = '1';

class Client : public CKIRVQvexJQMdSpi {
 public:
  CKIRVQvexJQMdApi* api = nullptr;
  Steps steps;
  // Read and written under the Steps lock.
  bool connected = false;
  bool login_answered = false;
  int login_error = 0;
  int subscribe_answers = 0;
  bool logged_out = false;
  std::map<std::string, int> quotes;  // per code
  double mark = 0;                    // multicast: every quote's PERatio1; 0: not checked
  int foreign = 0;                    // quotes without the mark

  // TCP: the connection stands. Multicast: the first datagram came.
  void OnFrontConnected() override {
    steps.record([&] { connected = true; });
    CKIRVQvexJQReqUserLoginField login{};
    login.LogInAccountType = '0';
    api->ReqUserLogin(&login, 1);
  }
  void OnFrontDisconnected(int reason) override {
    std::printf("     disconnected (%d); the library reconnects or rejoins\n", reason);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    steps.record([&] {
      login_answered = true;
      login_error = info->ErrorID;
    });
    // Subscribing is accepted from the login answer on (-1 before it).
    if (info->ErrorID == 0) {
      const int r = api->SubscribeMarketData(g_codes, 2, kExchange);
      if (r != 0) std::printf("     SubscribeMarketData returned %d (%s)\n", r, request_result(r));
    }
  }
  void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField*, CKIRVQvexJQRspInfoField* info, int, bool) override {
    steps.record([&] { subscribe_answers += info->ErrorID == 0; });
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* q) override {
    steps.record([&] {
      ++quotes[q->SecurityID];
      if (mark != 0 && q->PERatio1 != mark) ++foreign;
    });
  }
  void OnRspUserLogout(CKIRVQvexJQUserLogoutField*, CKIRVQvexJQRspInfoField* info, int) override {
    steps.record([&] { logged_out = info->ErrorID == 0; });
  }
  // What the library cannot answer otherwise: no front, or a multicast
  // group that cannot be joined or stays silent on the interface joined.
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    std::printf("     OnRspError %d: %s\n", info->ErrorID, info->ErrorMsg);
  }
};

// One object of a mode, from Init to Release.
int run(const char* mode_name, char mode, const char* front, const char* group, const char* interface,
        int seconds, double mark) {
  std::printf("---- %s\n", mode_name);
  Client c;
  c.mark = mark;
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi(mode);
  c.api = api;
  api->RegisterSpi(&c);
  if (mode == '2') {
    api->RegisterMulticast(group, interface, nullptr);  // any sender
  } else {
    api->RegisterFront(front);
  }
  api->Init();
  int status = 0;
  // Multicast: the first join is a second after Init, and OnFrontConnected
  // waits for the first datagram.
  if (!c.steps.wait("OnFrontConnected", [&] { return c.connected; }) ||
      !c.steps.wait("OnRspUserLogin", [&] { return c.login_answered; })) {
    status = 1;
  } else if (c.login_error != 0) {
    std::fprintf(stderr, "FAIL the login was refused: %d\n", c.login_error);
    status = 1;
  } else if (!c.steps.wait("OnRspSubMarketData", [&] { return c.subscribe_answers > 0; })) {
    status = 1;
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!c.steps.wait("OnRtnMarketData of both codes", [&] {
          return c.quotes[g_code1] > 0 && c.quotes[g_code2] > 0;
        })) {
      status = 1;
    }
    c.steps.record([&] {
      for (const auto& q : c.quotes) std::printf("     %s: %d quotes in %d s\n", q.first.c_str(), q.second, seconds);
      if (c.foreign > 0) {
        std::fprintf(stderr, "FAIL %d quotes without the mark %.0f: another sender on the group\n", c.foreign, mark);
        status = 1;
      }
    });
    CKIRVQvexJQUserLogoutField logout{};
    const int r = api->ReqUserLogout(&logout, 2);
    if (r != 0 || !c.steps.wait("OnRspUserLogout", [&] { return c.logged_out; })) status = 1;
  }
  api->Release();  // once, and never again: the object is gone
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s tcp://HOST:PORT udp://GROUP:PORT INTERFACE [SECONDS [MARK]]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with the library's lines on stderr
  const int seconds = argc >= 5 ? std::atoi(argv[4]) : 3;
  const double mark = argc == 6 ? std::atof(argv[5]) : 0;
  const int tcp = run("TCP", '1', argv[1], nullptr, nullptr, seconds, 0);
  const int multicast = run("multicast", '2', nullptr, argv[2], argv[3], seconds, mark);
  std::printf("%s\n", tcp == 0 && multicast == 0 ? "md_client: every step came" : "md_client: stopped");
  return tcp == 0 && multicast == 0 ? 0 : 1;
}
