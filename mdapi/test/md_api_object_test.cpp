#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "md_api_impl.h"
#include "md_log.h"
#include "os_socket.h"
#include "udp_multicast.h"
#include "md_packages.h"
#include "package_builder.h"

namespace KIRVJQAPI {
namespace {

using namespace std::chrono_literals;

// Releases the object at the end of a test.
struct ApiHolder {
  explicit ApiHolder(char mode, MdApiOptions options = {}) : api(new CKIRVQvexJQMdApiImpl(mode, std::move(options))) {}
  ~ApiHolder() { api->Release(); }
  CKIRVQvexJQMdApiImpl* operator->() { return api; }
  CKIRVQvexJQMdApiImpl* api;
};

TEST(MdApiObject, VersionAndModes) {
  EXPECT_STREQ(CKIRVQvexJQMdApi::GetApiVersion(), "1.3.3_20220908.17:00:00");
  for (char mode : {'0', '1', '3', 'x', '\0', '2'}) {
    CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi(mode);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(static_cast<CKIRVQvexJQMdApiImpl*>(api)->mode() == '2', mode == '2');
    api->Release();
  }
}

// The account the name-server lookup logs in with is set through the
// library's free function, from the public class alone.
TEST(MdApiObject, DovrUserInfoReachesTheObjectWithoutADowncast) {
  CKIRVQvexJQMdApi* api = CKIRVQvexJQMdApi::CreateQvexJQMdApi('1');
  EXPECT_EQ(RegisterDovrUserInfo(api, "acct-0123456789abcdefXYZ", '1'), 0);
  const QvexDovrUserInfoField& info = static_cast<CKIRVQvexJQMdApiImpl*>(api)->dovr_user_info();
  EXPECT_STREQ(info.LogInAccount, "acct-0123456789abcde");
  EXPECT_EQ(info.LogInAccountType, '1');
  EXPECT_EQ(RegisterDovrUserInfo(api, nullptr, '2'), 0);
  EXPECT_STREQ(info.LogInAccount, "");
  EXPECT_EQ(info.LogInAccountType, '2');
  EXPECT_EQ(RegisterDovrUserInfo(nullptr, "x", '1'), -3);
  api->Release();
}

// The fronts' book keeps only addresses that name a front: an address the
// 1,023-character limit cuts through would name another one (port 9 here),
// and the connection would dial a host over 63 characters cut.
TEST(MdApiObject, RegisterFrontKeepsWholeUsableAddresses) {
  // Cut at character 1,023, the last address would read "tcp://127.0.0.1:9".
  const std::string straddling = std::string(988, ',') + "tcp://127.0.0.1:1,tcp://127.0.0.1:9999";
  const std::string long_host = "tcp://" + std::string(64, 'h') + ":80";
  struct Case {
    std::vector<const char*> calls;
    std::vector<std::string> fronts;
  } cases[] = {
      {{"tcp://10.0.0.1:1,tcp://10.0.0.2:2"}, {"tcp://10.0.0.1:1", "tcp://10.0.0.2:2"}},
      {{",,tcp://10.0.0.1:1,,tcp://10.0.0.2:2,"}, {"tcp://10.0.0.1:1", "tcp://10.0.0.2:2"}},
      {{"tcp://10.0.0.1:1", "tcp://10.0.0.1:1"}, {"tcp://10.0.0.1:1", "tcp://10.0.0.1:1"}},  // no dedup, call order
      {{"tcp://localhost:1", "tcp://10.0.0.1:1"}, {"tcp://10.0.0.1:1"}},  // names are never dialled
      {{""}, {}},
      {{nullptr}, {}},
      {{straddling.c_str()}, {"tcp://127.0.0.1:1"}},
      {{long_host.c_str(), "tcp://:80,ssl://127.0.0.1:1"}, {}},
  };
  for (const Case& c : cases) {
    ApiHolder api('1');
    for (const char* text : c.calls) api->RegisterFront(text);
    EXPECT_EQ(api->fronts(), c.fronts);
  }
  ApiHolder api('1');
  api->RegisterNameServer("tcp://10.0.0.1:1,,tcp://ns.example:2,tcp://10.0.0.2:2");
  EXPECT_EQ(api->name_servers(), (std::vector<std::string>{"tcp://10.0.0.1:1", "tcp://10.0.0.2:2"}));
}

TEST(MdApiObject, InitWithNothingToDoStartsNoThread) {
  {
    ApiHolder api('1');
    EXPECT_EQ(api->Join(), 0);  // before Init: at once
    api->RegisterFront(",");
    api->Init();
    EXPECT_FALSE(api->threads_started());
    EXPECT_EQ(api->Join(), 0);
    CKIRVQvexJQReqUserLoginField login{};
    EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);
    EXPECT_EQ(api->SubscribeMarketData(nullptr, 0, '1'), -1);
  }
  {
    // Multicast mode ignores fronts; without a group nothing starts.
    ApiHolder api('2');
    api->RegisterFront("tcp://127.0.0.1:1");
    api->Init();
    EXPECT_FALSE(api->threads_started());
    CKIRVQvexJQReqUserLoginField login{};
    EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);
  }
}

// A null record (or a null list with a count) is the caller's mistake: -3 in
// every state, never the -1 that says "not now".
TEST(MdApiObject, NullArgumentsAreRefusedInEveryState) {
  char code[] = "10000001";
  char* one[] = {code};
  char* with_null[] = {code, nullptr};
  // tcp and multicast: what each call returns before any login. A null code
  // is every code of the exchange to the multicast session; a front has no
  // such code.
  struct Call {
    const char* what;
    std::function<int(CKIRVQvexJQMdApi*)> call;
    int tcp, multicast;
  } calls[] = {
      {"login, null record", [](CKIRVQvexJQMdApi* a) { return a->ReqUserLogin(nullptr, 1); }, -3, -3},
      {"logout, null record", [](CKIRVQvexJQMdApi* a) { return a->ReqUserLogout(nullptr, 1); }, -3, -3},
      {"subscribe, null list", [](CKIRVQvexJQMdApi* a) { return a->SubscribeMarketData(nullptr, 1, '1'); }, -3, -3},
      {"unsubscribe, null list", [](CKIRVQvexJQMdApi* a) { return a->UnSubscribeMarketData(nullptr, 2, '1'); }, -3,
       -3},
      {"subscribe, negative count", [&](CKIRVQvexJQMdApi* a) { return a->SubscribeMarketData(one, -1, '1'); }, -3,
       -3},
      {"unsubscribe, negative count", [&](CKIRVQvexJQMdApi* a) { return a->UnSubscribeMarketData(one, -5, '1'); },
       -3, -3},
      {"subscribe, a null code", [&](CKIRVQvexJQMdApi* a) { return a->SubscribeMarketData(with_null, 2, '1'); }, -3,
       -1},
      {"unsubscribe, a null code", [&](CKIRVQvexJQMdApi* a) { return a->UnSubscribeMarketData(with_null, 2, '1'); },
       -3, -1},
      // Not logged in: the arguments are sound, the state is not.
      {"subscribe, one code", [&](CKIRVQvexJQMdApi* a) { return a->SubscribeMarketData(one, 1, '1'); }, -1, -1},
      {"subscribe, no code", [](CKIRVQvexJQMdApi* a) { return a->SubscribeMarketData(nullptr, 0, '1'); }, -1, -1},
  };
  for (char mode : {'1', '2'}) {
    for (bool started : {false, true}) {
      ApiHolder api(mode);
      api->RegisterFront("tcp://127.0.0.1:1");
      api->RegisterMulticast("udp://239.255.0.1:1", "127.0.0.1", nullptr);
      if (started) api->Init();
      for (const Call& c : calls) {
        EXPECT_EQ(c.call(api.api), mode == '2' ? c.multicast : c.tcp)
            << c.what << ", mode " << mode << (started ? ", started" : ", idle");
      }
    }
  }
}

class Recorder : public CKIRVQvexJQMdSpi {
 public:
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool is_last) override {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(std::to_string(info->ErrorID) + ":" + info->ErrorMsg + (is_last ? "" : "?"));
  }
  void OnFrontConnected() override { ++connected; }
  std::vector<std::string> error_list() {
    std::lock_guard<std::mutex> lock(mu);
    return errors;
  }
  std::atomic<int> connected{0};
  std::mutex mu;
  std::vector<std::string> errors;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The multicast texts and the name-server account count from their next
// use whenever they are registered: a group refused at once, a source that
// the next join refuses, the account the next name-server login carries.
TEST(MdApiObject, RegistrationsAfterInitCountFromTheirNextUse) {
  MdApiOptions options;
  options.multicast.period_us = 20'000;
  options.multicast.silence_limit_us = 100'000;
  options.multicast.adapters = [](std::vector<std::string>& out) {
    out.clear();
    return true;
  };
  Recorder spi;
  auto has = [&](const LibraryError& error) {
    const auto got = spi.error_list();
    return std::find(got.begin(), got.end(), std::to_string(error.id) + ":" + error.text) != got.end();
  };
  {
    ApiHolder api('2', options);
    api->RegisterSpi(&spi);
    api->Init();  // no group: nothing started
    EXPECT_FALSE(api->threads_started());
    api->RegisterMulticast("udp://239.255.0.9:5000", "127.0.0.1", nullptr);
    ::testing::internal::CaptureStderr();
    api->Init();
    EXPECT_TRUE(api->threads_started());
    EXPECT_EQ(RegisterDovrUserInfo(api.api, "10002", '2'), 0);
    EXPECT_STREQ(api->dovr_user_info().LogInAccount, "10002");
    EXPECT_EQ(api->dovr_user_info().LogInAccountType, '2');
    api->RegisterMulticast(nullptr, nullptr, "sender");
    EXPECT_TRUE(eventually([&] { return has(kErrorBadSource); }));
    api->RegisterMulticast("udp://10.0.0.1:5000", nullptr, nullptr);
    EXPECT_TRUE(eventually([&] { return has(kErrorBadGroup); }));
  }
  ::testing::internal::GetCapturedStderr();
}

// A caller with no way to a front hears it instead of waiting for ever.
TEST(MdApiObject, NoFrontIsReported) {
  struct Case {
    char mode;
    const char* fronts;
    const char* name_servers;
    const char* error;
  } cases[] = {
      {'1', nullptr, "tcp://127.0.0.1:9", kErrorNoNameServer.text},
      {'1', "tcp://:80,nothing", nullptr, kErrorNoFront.text},
      {'1', "tcp://localhost:80", nullptr, kErrorNoFront.text},  // a name is never dialled
      {'1', nullptr, "tcp://ns.example:80", kErrorNoNameServer.text},
      {'2', "udp://239.255.0.1", nullptr, kErrorBadGroup.text},  // the group text, in this mode
  };
  for (const Case& c : cases) {
    Recorder spi;
    {
      ApiHolder api(c.mode);
      api->RegisterSpi(&spi);
      if (c.mode == '2') {
        api->RegisterMulticast(c.fronts, "127.0.0.1", nullptr);
      } else {
        api->RegisterFront(c.fronts);
      }
      api->RegisterNameServer(c.name_servers);
      api->Init();
      EXPECT_TRUE(eventually([&] { return !spi.error_list().empty(); }));
      CKIRVQvexJQReqUserLoginField login{};
      EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);
    }
    EXPECT_EQ(spi.error_list(), std::vector<std::string>{"-1:" + std::string(c.error)});
  }
}

// A multicast registration that cannot bring data says so through
// OnRspError, once for each cause, however many joins meet it: a group that
// is none, an interface that is not this machine's, none to join on, a
// source that is no address, a system that refuses the socket the group
// needs (written once, with the real cause), and a join that hears nothing
// (the interface the group does not arrive on).
TEST(MdApiObject, MulticastRegistrationsThatCannotHearTheGroupAreReported) {
  // A group and port of this run for the case that sends, so that no other
  // run's silent join hears it.
  const std::uint16_t port = static_cast<std::uint16_t>(20000 + (std::random_device{}() % 30000));
  const std::string sent_group = "239.255.0.10";
  const std::string sent_to = "udp://" + sent_group + ":" + std::to_string(port);
  struct Case {
    const char* what;
    const char* group;
    const char* interface;
    const char* source;
    std::vector<std::string> adapters;
    std::vector<const LibraryError*> errors;
    const char* sender = nullptr;  // sends to the group all along, from this address
    bool multicast_all_refused = false;
    const char* logged_once = nullptr;  // on exactly one line of the log
  } cases[] = {
      {"a unicast group", "udp://10.0.0.1:5000", "127.0.0.1", nullptr, {}, {&kErrorBadGroup}},
      {"an interface of no local address, no adapter",
       "udp://239.255.0.9:5000",
       "10.255.255.254",
       nullptr,
       {},
       {&kErrorInterfaceNotUsable, &kErrorNoInterface}},
      {"no interface named, no adapter", "udp://239.255.0.9:5000", nullptr, nullptr, {}, {&kErrorNoInterface}},
      {"a source that is no address", "udp://239.255.0.9:5000", "127.0.0.1", "sender", {}, {&kErrorBadSource}},
      {"a system that refuses IP_MULTICAST_ALL", "udp://239.255.0.9:5000", "127.0.0.1", nullptr, {},
       {&kErrorSocketRefused}, nullptr, true, "IP_MULTICAST_ALL cannot be turned off"},
      {"nothing sent to the group joined", "udp://239.255.0.9:5000", "127.0.0.1", nullptr, {}, {&kErrorSilent}},
      {"every datagram from another sender than the source", sent_to.c_str(), "127.0.0.1", "127.0.0.1", {},
       {&kErrorFilteredOut}, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MdApiOptions options;
    options.multicast.period_us = 20'000;
    // With a sender, long enough that no join can miss its datagrams.
    options.multicast.silence_limit_us = c.sender != nullptr ? 400'000 : 100'000;
    options.multicast.adapters = [adapters = c.adapters](std::vector<std::string>& out) {
      out = adapters;
      return true;
    };
    Recorder spi;
    std::atomic<bool> sending{c.sender != nullptr};
    // The longest the sender went without sending (a busy machine may not
    // run it for a while): a group that really fell silent that long may be
    // told as silent too.
    std::atomic<std::int64_t> longest_gap_us{0};
    std::atomic<bool> first_sent{false};
    std::thread sender([&] {
      if (!sending) return;
      const int fd = ::platform::open_udp_socket();
      ::platform::bind_udp(fd, c.sender, 0);
      ::platform::set_multicast_sender(fd, "127.0.0.1", 1);
      const std::string datagram(410, 'x');
      auto last = std::chrono::steady_clock::now();
      while (sending) {
        ::platform::send_to(fd, datagram.data(), int(datagram.size()), sent_group.c_str(), port);
        const auto now = std::chrono::steady_clock::now();
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        if (first_sent && gap > longest_gap_us) longest_gap_us = gap;
        first_sent = true;
        last = now;
        std::this_thread::sleep_for(2ms);
      }
      KirvBase::platform::close_socket(fd);
    });
    // The group speaks before the first join: a sender thread the machine
    // had not run yet would leave that join silent.
    if (c.sender != nullptr && !eventually([&] { return first_sent.load(); })) {
      sending = false;
      sender.join();
      FAIL() << "the sender never sent";
    }
    {
      ApiHolder api('2', options);
      api->RegisterSpi(&spi);
      api->RegisterMulticast(c.group, c.interface, c.source);
      ::testing::internal::CaptureStderr();
      ::platform::set_multicast_all_refused(c.multicast_all_refused);
      api->Init();
      // Many ticks: joins and silences again and again.
      std::this_thread::sleep_for(std::chrono::microseconds(options.multicast.silence_limit_us * 6));
      const std::string log = ::testing::internal::GetCapturedStderr();
      if (c.logged_once != nullptr) {
        std::size_t lines = 0;
        for (std::size_t at = log.find(c.logged_once); at != std::string::npos; at = log.find(c.logged_once, at + 1))
          ++lines;
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_EQ(log.find("FIONBIO"), std::string::npos) << log;
      }
    }
    // Refused until the object is gone: a join the system let through
    // before its release would hear nothing and be told as silent.
    ::platform::set_multicast_all_refused(false);
    sending = false;
    sender.join();
    std::vector<std::string> expected;
    for (const LibraryError* e : c.errors) expected.push_back(std::to_string(e->id) + ":" + e->text);
    auto got = spi.error_list();
    const std::string silent = std::to_string(kErrorSilent.id) + ":" + kErrorSilent.text;
    // A sender the machine did not run for that long leaves a join silent,
    // before or after the filter's report.
    const auto silent_at = std::find(got.begin(), got.end(), silent);
    if (c.sender != nullptr && got.size() == expected.size() + 1 && silent_at != got.end() &&
        longest_gap_us.load() >= options.multicast.silence_limit_us / 2) {
      got.erase(silent_at);
    }
    if ((c.errors[0] == &kErrorSilent || c.errors[0] == &kErrorFilteredOut) && got.empty()) {
      GTEST_SKIP() << "loopback takes no membership here";
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(MdApiObject, JoinReturnsWhenAnotherThreadReleases) {
  Recorder spi;
  auto* api = new CKIRVQvexJQMdApiImpl('1');
  api->RegisterSpi(&spi);
  api->RegisterFront("tcp://127.0.0.1:1");  // refused: the session retries
  api->Init();
  EXPECT_TRUE(api->threads_started());
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    api->Join();
    joined = true;
  });
  // Released only once the Join waits: a Join called after the object is
  // gone would be a use after free.
  EXPECT_TRUE(eventually([&] { return api->joins_waiting() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(joined.load());
  api->Release();
  waiter.join();
  EXPECT_TRUE(joined.load());
  EXPECT_EQ(spi.connected.load(), 0);
}

// A client that ends the object from inside a callback: Join there returns
// at once, Release returns, and no callback follows (the name server that
// cannot be reached would report once a second).
TEST(MdApiObject, ReleaseFromACallbackEndsTheCallbacks) {
  struct Spi : Recorder {
    void OnRspError(CKIRVQvexJQRspInfoField* info, int id, bool is_last) override {
      Recorder::OnRspError(info, id, is_last);
      if (released.exchange(true)) return;
      join_result = api->Join();
      api->Release();
      returned = true;
    }
    CKIRVQvexJQMdApi* api = nullptr;
    std::atomic<bool> released{false}, returned{false};
    std::atomic<int> join_result{0};
  } spi;
  spi.api = new CKIRVQvexJQMdApiImpl('1');
  spi.api->RegisterSpi(&spi);
  spi.api->RegisterFront("tcp://:80");
  spi.api->RegisterNameServer("tcp://127.0.0.1:1,tcp://127.0.0.1:2");
  spi.api->Init();
  ASSERT_TRUE(eventually([&] { return spi.returned.load(); }));
  EXPECT_EQ(spi.join_result.load(), -1);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(spi.error_list().size(), 1u);
}

// The answer handlers take the first two leaves by position and check both
// against their records' sizes.
TEST(MdApiObject, AnswerHandlersCheckTheirLeaves) {
  struct Spi : CKIRVQvexJQMdSpi {
    void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* l, CKIRVQvexJQRspInfoField* i, int id) override {
      seen.push_back("login " + std::to_string(i->ErrorID) + " " + l->UserID + " " + l->TradingDay + " " +
                     std::to_string(l->FrontID) + " " + std::to_string(l->PrivateFlowCount) + " " + std::to_string(id));
    }
    void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField* s, CKIRVQvexJQRspInfoField* i, int id, bool last) override {
      seen.push_back(std::string("sub ") + s->ExchangeID + s->SecurityID + " " + i->ErrorMsg + " " +
                     std::to_string(id) + (last ? " last" : ""));
    }
    std::vector<std::string> seen;
  } spi;
  std::vector<std::string> log;
  set_md_log_sink([&](const std::string& line) { log.push_back(line); });
  ApiHolder api('1');
  api->RegisterSpi(&spi);
  QvexRspUserLoginField login{};
  std::strcpy(login.UserID, "u1");
  std::strcpy(login.TradingDay, "20261214");
  login.FrontID = 3;
  login.PrivateFlowCount = 9;  // not a member the market-data answer passes on
  login.RequestID = 17;
  QvexRspInfoField ok{}, refused{};
  std::strcpy(ok.ErrorMsg, "fine");
  refused.ErrorID = 5;
  QvexSpecificSecurityField security{};
  security.ExchangeID = '2';
  std::strcpy(security.SecurityID, "90000001");

  using mdtest::PackageBuilder;
  api->HandleRspUserLogin(PackageBuilder(pkg::kRspUserLogin).leaf(QvexRspUserLoginField::kTid, login, 100).leaf(QvexRspInfoField::kTid, ok).root());
  api->HandleRspUserLogin(PackageBuilder(pkg::kRspUserLogin).leaf(QvexRspUserLoginField::kTid, login).leaf(QvexRspInfoField::kTid, ok, 87).root());
  api->HandleRspUserLogin(PackageBuilder(pkg::kRspUserLogin).leaf(QvexRspUserLoginField::kTid, login).root());
  EXPECT_TRUE(spi.seen.empty());
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(api->logged_in());
  api->HandleRspUserLogin(PackageBuilder(pkg::kRspUserLogin).leaf(QvexRspUserLoginField::kTid, login).leaf(QvexRspInfoField::kTid, refused).root());
  EXPECT_FALSE(api->logged_in());
  // The leaves' TIDs are not looked at, only their order and sizes.
  api->HandleRspUserLogin(PackageBuilder(pkg::kRspUserLogin).leaf(0x999, login).leaf(0x998, ok).root());
  EXPECT_TRUE(api->logged_in());
  api->HandleRspSubMarketData(PackageBuilder(pkg::kRspSubMarketData).leaf(QvexSpecificSecurityField::kTid, security).leaf(QvexRspInfoField::kTid, ok).root());
  EXPECT_EQ(spi.seen, (std::vector<std::string>{"login 5 u1 20261214 3 0 17", "login 0 u1 20261214 3 0 17",
                                                "sub 290000001 fine 0 last"}));
  set_md_log_sink(nullptr);
}

}  // namespace
}  // namespace KIRVJQAPI
