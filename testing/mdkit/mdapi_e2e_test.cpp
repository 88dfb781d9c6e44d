// The market-data API end to end: TCP mode against the loopback front,
// multicast mode against the feeder on the loopback interface.
#include <gtest/gtest.h>
#include <stdlib.h>


#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kirv_clock.h"
#include "loopback_group.h"
#include "md_records_compare.h"
#include "md_api_impl.h"
#include "md_log_lines.h"
#include "mdfeeder.h"
#include "mdfront.h"
#include "thread_switches.h"
#include "umulticastsocket.h"

namespace {

using namespace std::chrono_literals;
using namespace KIRVJQAPI;
using KirvTest::eventually;

// Records every callback; may subscribe from OnRspUserLogin.
class Spi : public CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override {
    callback_tid = KirvBase::platform::current_thread_id();
    ++connected;
    if (on_connected) on_connected();
  }
  void OnFrontDisconnected(int reason) override {
    std::lock_guard<std::mutex> lock(mu);
    disconnects.push_back(reason);
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int request_id) override {
    std::lock_guard<std::mutex> lock(mu);
    login_answers.push_back(std::to_string(info->ErrorID) + "/" + login->UserID + "/" + std::to_string(request_id));
    if (on_login) on_login();
  }
  void OnRspUserLogout(CKIRVQvexJQUserLogoutField*, CKIRVQvexJQRspInfoField*, int) override { ++logouts; }
  void OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) override {
    std::lock_guard<std::mutex> lock(mu);
    error_texts.push_back(info->ErrorMsg);
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mu);
    return error_texts;
  }
  std::vector<std::string> error_texts;
  void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField*, CKIRVQvexJQRspInfoField* info, int request_id,
                          bool is_last) override {
    if (info->ErrorID == 0 && request_id == 0 && is_last) ++sub_answers;
  }
  void OnRspUnSubMarketData(CKIRVQvexJQSpecificSecurityField*, CKIRVQvexJQRspInfoField*, int, bool) override {
    ++unsub_answers;
  }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override {
    std::lock_guard<std::mutex> lock(mu);
    last[std::string(1, r->ExchangeID) + "_" + r->SecurityID] = *r;
    counters.push_back(r->TradingCount);
    ++records;
  }

  std::vector<int> disconnect_list() {
    std::lock_guard<std::mutex> lock(mu);
    return disconnects;
  }
  std::vector<std::string> logins() {
    std::lock_guard<std::mutex> lock(mu);
    return login_answers;
  }
  std::map<std::string, CKIRVQvexJQMarketDataField> last_records() {
    std::lock_guard<std::mutex> lock(mu);
    return last;
  }
  std::vector<std::int64_t> counter_list() {
    std::lock_guard<std::mutex> lock(mu);
    return counters;
  }

  std::atomic<KirvBase::platform::ThreadId> callback_tid{0};
  std::atomic<int> connected{0}, logouts{0}, sub_answers{0}, unsub_answers{0}, records{0};
  std::function<void()> on_login;
  std::function<void()> on_connected;
  std::mutex mu;
  std::vector<int> disconnects;
  std::vector<std::string> login_answers;
  std::map<std::string, CKIRVQvexJQMarketDataField> last;
  std::vector<std::int64_t> counters;
};

struct Api {
  explicit Api(char mode, MdApiOptions options = {}) : impl(new CKIRVQvexJQMdApiImpl(mode, std::move(options))) {}
  ~Api() { impl->Release(); }
  CKIRVQvexJQMdApiImpl* operator->() { return impl; }
  CKIRVQvexJQMdApiImpl* impl;
};

CKIRVQvexJQReqUserLoginField login_request(const char* account, const char* password) {
  CKIRVQvexJQReqUserLoginField req{};
  std::snprintf(req.LogInAccount, sizeof req.LogInAccount, "%s", account);
  std::snprintf(req.Password, sizeof req.Password, "%s", password);
  return req;
}

std::vector<KirvTest::Quote> exchange_one_book(int n) {
  std::vector<KirvTest::Quote> book = KirvTest::generated_book(2 * n);
  std::vector<KirvTest::Quote> ones;
  for (const auto& q : book) {
    if (q.exchange == '1') ones.push_back(q);
  }
  return ones;
}

// Every subscribed code's last delivered record equals what the front sent
// on the connection (0: the latest).
bool all_match(KirvTest::MdFront& front, Spi& spi, const std::vector<KirvTest::Quote>& book, std::string& diff,
               int connection = 0) {
  auto last = spi.last_records();
  for (const auto& q : book) {
    QvexMarketDataField truth;
    if (!(connection == 0 ? front.truth(q.exchange, q.code, truth)
                          : front.truth(connection, q.exchange, q.code, truth))) {
      diff = "front sent nothing for " + q.code;
      return false;
    }
    auto it = last.find(std::string(1, q.exchange) + "_" + q.code);
    if (it == last.end()) {
      diff = "nothing received for " + q.code;
      return false;
    }
    diff = mdtest::differences(it->second, truth);
    if (!diff.empty()) {
      diff = q.code + ": " + diff;
      return false;
    }
  }
  return true;
}

TEST(MdApiTcp, LoginSubscribeMergeRestartRelogin) {
  const auto book = exchange_one_book(120);
  KirvTest::MdFront::Options fo;
  fo.book = book;
  fo.shape = KirvTest::MdFront::Shape::mixed;
  KirvTest::MdFront front(fo);
  Spi spi;
  Api api('1');
  std::vector<std::string> ids;
  for (const auto& q : book) ids.push_back(q.code);
  std::vector<char*> ptrs;
  for (auto& s : ids) ptrs.push_back(s.data());
  std::atomic<int> subscribe_result{99};
  spi.on_login = [&] { subscribe_result = api->SubscribeMarketData(ptrs.data(), int(ptrs.size()), '1'); };

  api->RegisterSpi(&spi);
  const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
  api->RegisterFront(address.c_str());
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }));

  // Right after ReqUserLogin the answer has not been handled: refused. The
  // front holds its reading so the answer cannot overtake the call.
  auto req = login_request("acct01", "pw");
  front.peer().set_reading(false);
  EXPECT_EQ(api->SubscribeMarketData(ptrs.data(), 1, '1'), -1);
  EXPECT_EQ(api->ReqUserLogin(&req, 11), 0);
  EXPECT_EQ(api->SubscribeMarketData(ptrs.data(), 1, '1'), -1);
  front.peer().set_reading(true);
  ASSERT_TRUE(eventually([&] { return spi.logins().size() == 1; }));
  EXPECT_EQ(spi.logins()[0], "0/acct01/11");
  EXPECT_EQ(subscribe_result.load(), 0);
  ASSERT_TRUE(eventually([&] { return front.subscribed().size() == 120; }));
  EXPECT_EQ(front.subscribe_packages(), 3);
  ASSERT_TRUE(eventually([&] { return spi.sub_answers.load() == 120; }));

  // What the front saw of the login.
  auto logins = front.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_STREQ(logins[0].ProtocolInfo, "zv1.3.3");
  EXPECT_STREQ(logins[0].GWInnerIPAddress, "127.0.0.1");
  EXPECT_STREQ(logins[0].InnerIPAddress, "127.0.0.1");
  EXPECT_STREQ(logins[0].MacAddress, logins[0].GWMacAddress);
  EXPECT_EQ(logins[0].Lang, '0');
  EXPECT_EQ(logins[0].RequestID, 11);

  // Whole records, bases with every part kind, repeated parts: the merged
  // records must equal the front's, member by member.
  for (int round = 0; round < 9; ++round) EXPECT_EQ(front.push_all(), 120);
  std::string diff;
  EXPECT_TRUE(eventually([&] { return all_match(front, spi, book, diff); })) << diff;

  // The front goes down: the caller hears it and is logged out.
  const int connects = front.peer().connections_accepted();
  front.peer().stop();
  ASSERT_TRUE(eventually([&] { return !spi.disconnect_list().empty(); }));
  EXPECT_NE(spi.disconnect_list()[0], 0);
  EXPECT_EQ(api->SubscribeMarketData(ptrs.data(), 1, '1'), -1);
  // It comes back on the same port: reconnect, log in again, subscribe again.
  front.peer().restart();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 2; }, 60s));
  // The client hears its connect before the front's reactor has counted the accept.
  EXPECT_TRUE(eventually([&] { return front.peer().connections_accepted() > connects; }));
  auto again = login_request("acct01", "pw");
  EXPECT_EQ(api->ReqUserLogin(&again, 12), 0);
  ASSERT_TRUE(eventually([&] { return spi.logins().size() == 2 && front.subscribed().size() == 120; }));
  EXPECT_EQ(spi.logins()[1], "0/acct01/12");
  for (int round = 0; round < 3; ++round) front.push_all();
  EXPECT_TRUE(eventually([&] { return all_match(front, spi, book, diff); })) << diff;

  CKIRVQvexJQUserLogoutField out{};
  std::strcpy(out.UserID, "acct01");
  EXPECT_EQ(api->ReqUserLogout(&out, 13), 0);
  EXPECT_TRUE(eventually([&] { return spi.logouts.load() == 1; }));
  EXPECT_TRUE(front.subscribed().empty());
}

// A front stopped while it quotes at a rate: the client hears the loss,
// nothing is published for the codes of the ended connection, and once the
// front listens again on its port the client logs in, subscribes and gets
// quotes anew.
TEST(MdApiTcp, AFrontStoppedAtARatePublishesNothingUntilItListensAgain) {
  const auto book = exchange_one_book(4);
  KirvTest::MdFront::Options fo;
  fo.book = book;
  fo.rate = 200;
  KirvTest::MdFront front(fo);
  Spi spi;
  Api api('1');
  std::vector<std::string> ids;
  for (const auto& q : book) ids.push_back(q.code);
  std::vector<char*> ptrs;
  for (auto& s : ids) ptrs.push_back(s.data());
  spi.on_connected = [&] {
    auto req = login_request("acct01", "pw");
    api->ReqUserLogin(&req, 1);
  };
  spi.on_login = [&] { api->SubscribeMarketData(ptrs.data(), int(ptrs.size()), '1'); };
  api->RegisterSpi(&spi);
  api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(front.port())).c_str());
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.records.load() >= 10; }, 60s));

  front.stop();
  const std::uint64_t sent = front.quotes_sent();
  EXPECT_TRUE(front.subscribed().empty());
  ASSERT_TRUE(eventually([&] { return !spi.disconnect_list().empty(); }));
  std::this_thread::sleep_for(300ms);  // the rate's turns while down
  EXPECT_EQ(front.quotes_sent(), sent);

  front.restart();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 2; }, 60s));
  ASSERT_TRUE(eventually([&] { return spi.logins().size() == 2 && front.subscribed().size() == book.size(); }));
  const int before = spi.records.load();
  EXPECT_TRUE(eventually([&] { return spi.records.load() >= before + 10; }, 60s));
}

// Clients of one front at once, at a rate, each on codes of its own and one
// code they share: none knocks another off, each gets only its codes and
// holds what was sent to it (a code's first quote on each connection whole),
// one that leaves disturbs no other and frees its state, and stop ends
// every connection until the front listens again.
TEST(MdApiTcp, SeveralClientsAreServedAtOnceEachWithItsOwnCodes) {
  const auto book = exchange_one_book(7);
  KirvTest::MdFront::Options fo;
  fo.book = book;
  fo.rate = 300;
  fo.shape = KirvTest::MdFront::Shape::mixed;
  fo.several_clients = true;
  KirvTest::MdFront front(fo);
  const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());

  struct Client {
    std::vector<KirvTest::Quote> codes;
    std::vector<std::string> ids;
    std::vector<char*> ptrs;
    Spi spi;
    std::unique_ptr<Api> api = std::make_unique<Api>('1');
    std::set<std::string> keys() const {
      std::set<std::string> k;
      for (const auto& q : codes) k.insert(std::string(1, q.exchange) + "_" + q.code);
      return k;
    }
    void start(const std::string& front_address) {
      for (const auto& q : codes) ids.push_back(q.code);
      for (auto& id : ids) ptrs.push_back(id.data());
      spi.on_connected = [this] {
        auto req = login_request("acct01", "pw");
        (*api)->ReqUserLogin(&req, 1);
      };
      spi.on_login = [this] { (*api)->SubscribeMarketData(ptrs.data(), int(ptrs.size()), '1'); };
      (*api)->RegisterSpi(&spi);
      (*api)->RegisterFront(front_address.c_str());
      (*api)->Init();
    }
  };
  // Codes 0-2 and 3-5 are each one's own, 6 both take; the third comes after
  // the first has left.
  std::vector<std::unique_ptr<Client>> clients;
  for (auto codes : {std::vector<KirvTest::Quote>{book[0], book[1], book[2], book[6]},
                     std::vector<KirvTest::Quote>{book[3], book[4], book[5], book[6]},
                     std::vector<KirvTest::Quote>{book[0], book[6]}}) {
    clients.push_back(std::make_unique<Client>());
    clients.back()->codes = codes;
  }
  Client& first = *clients[0];
  Client& second = *clients[1];
  Client& third = *clients[2];
  // The connection serving a client: the one subscribed to its codes.
  auto connection_of = [&](const Client& c) {
    for (const auto& [connection, keys] : front.clients())
      if (keys == c.keys()) return connection;
    return 0;
  };
  // The front's rate held, what a client holds equals what was sent to it.
  auto holds_what_was_sent = [&](Client& c) {
    front.stop_rate();
    std::string diff;
    const int connection = connection_of(c);
    EXPECT_NE(connection, 0);
    EXPECT_TRUE(eventually([&] { return all_match(front, c.spi, c.codes, diff, connection); })) << diff;
    const auto last = c.spi.last_records();
    std::set<std::string> got;
    for (const auto& [key, record] : last) got.insert(key);
    EXPECT_EQ(got, c.keys());
    front.start_rate();
  };

  first.start(address);
  ASSERT_TRUE(eventually([&] { return first.spi.records.load() >= 20; }, 60s));
  second.start(address);
  ASSERT_TRUE(eventually([&] { return second.spi.records.load() >= 40; }, 60s));
  const int first_before = first.spi.records.load();
  ASSERT_TRUE(eventually([&] { return first.spi.records.load() >= first_before + 40; }, 60s));
  for (Client* c : {&first, &second}) {
    EXPECT_EQ(c->spi.connected.load(), 1);
    EXPECT_TRUE(c->spi.disconnect_list().empty());
    holds_what_was_sent(*c);
  }

  // The first leaves: its state goes, the second goes on.
  first.api.reset();
  ASSERT_TRUE(eventually([&] { return front.clients().size() == 1u; }));
  EXPECT_TRUE(eventually([&] { return front.peer().connections_kept() == 1; }));
  const int second_before = second.spi.records.load();
  ASSERT_TRUE(eventually([&] { return second.spi.records.load() >= second_before + 40; }, 60s));
  EXPECT_TRUE(second.spi.disconnect_list().empty());
  holds_what_was_sent(second);
  // A later client, on a code the second holds too, changes nothing for it.
  third.start(address);
  ASSERT_TRUE(eventually([&] { return third.spi.records.load() >= 20; }, 60s));
  holds_what_was_sent(third);
  holds_what_was_sent(second);

  // Stop ends every connection once, and no client gets in meanwhile.
  front.stop();
  EXPECT_TRUE(front.clients().empty());
  for (Client* c : {&second, &third}) ASSERT_TRUE(eventually([&] { return c->spi.disconnect_list().size() == 1u; }));
  // The clients have closed their ends: the peer lets the connections go.
  EXPECT_TRUE(eventually([&] { return front.peer().connections_kept() == 0; }));
  std::this_thread::sleep_for(300ms);
  for (Client* c : {&second, &third}) {
    EXPECT_EQ(c->spi.connected.load(), 1);
    EXPECT_EQ(c->spi.disconnect_list().size(), 1u);
  }
  front.restart();
  for (Client* c : {&second, &third}) {
    ASSERT_TRUE(eventually([&] { return c->spi.connected.load() == 2; }, 60s));
    const int before = c->spi.records.load();
    ASSERT_TRUE(eventually([&] { return c->spi.records.load() >= before + 10; }, 60s));
    EXPECT_EQ(c->spi.disconnect_list().size(), 1u);
  }
  holds_what_was_sent(second);
  holds_what_was_sent(third);
}

// A connected object with nothing to do lets its callback thread sleep
// (polling every millisecond would wake it a few hundred times here, and
// spinning would use a CPU); a request wakes it for the answer. The thread
// sleeps an hour at a time (a test seam) instead of ChannelReactor's
// kIdleWaitUs: an idle one then barely wakes however long the machine takes
// over the test, and the answer reaches it only if something woke it. The
// front holds its reading so that no answer clears the expectation before
// it is looked at. Waits are hang bounds.
TEST(MdApiTcp, TheCallbackThreadSleepsWhenIdleAndWaitsAwakeForAnAnswer) {
  constexpr std::uint64_t kHourUs = 3'600'000'000;
  constexpr auto kHang = 60s;
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  Spi spi;
  Api api('1');
  api->RegisterSpi(&spi);
  const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
  api->RegisterFront(address.c_str());
  api->Init();
  api->callback_reactor()->set_idle_wait_us(kHourUs);
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }, kHang));
  const KirvBase::platform::ThreadId tid = spi.callback_tid.load();
  ASSERT_NE(tid, 0);
  // Measured from its first sleep on, so that the end of the connection's
  // work, slow on a crowded machine, is not counted as idle.
  ASSERT_TRUE(eventually([&] { return api->callback_reactor()->sleeping(); }, kHang)) << "never asleep";
  const auto idle_from = std::chrono::steady_clock::now();
  const std::optional<std::uint64_t> before_idle = KirvTest::thread_sleeps(tid);
  const std::optional<KirvTest::ThreadTimes> times_before = KirvTest::thread_times(tid);
  ASSERT_TRUE(before_idle) << "no context-switch counts in /proc";
  ASSERT_TRUE(times_before) << "no scheduler times in /proc";
  std::this_thread::sleep_for(400ms);
  const std::optional<std::uint64_t> after_idle = KirvTest::thread_sleeps(tid);
  const std::optional<KirvTest::ThreadTimes> times_after = KirvTest::thread_times(tid);
  const std::uint64_t idle_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - idle_from).count());
  ASSERT_TRUE(after_idle && times_after);
  EXPECT_LT(*after_idle - *before_idle, 10u);
  const std::uint64_t running_ns = times_after->running_ns - times_before->running_ns;
  const std::uint64_t wanting_ns = running_ns + times_after->waiting_ns - times_before->waiting_ns;
  // Asleep, it neither runs nor waits for a CPU. Spinning, it runs whenever
  // it is given a CPU and waits for one the rest of the time; on a crowded
  // machine, yielding at every turn, it may get little CPU but is never done
  // wanting it.
  EXPECT_LT(running_ns, idle_ns / 20) << "ran " << running_ns / 1000 << " us of " << idle_ns / 1000;
  EXPECT_LT(wanting_ns, idle_ns / 2) << "ran or waited to run " << wanting_ns / 1000 << " us of " << idle_ns / 1000;

  front.peer().set_reading(false);
  const std::uint64_t before = KirvBase::now_us();
  auto req = login_request("acct01", "pw");
  ASSERT_EQ(api->ReqUserLogin(&req, 3), 0);
  EXPECT_GT(api->callback_reactor()->answer_until_us(), before);
  front.peer().set_reading(true);
  EXPECT_TRUE(eventually([&] { return spi.logins().size() == 1; }, kHang));
}

TEST(MdApiTcp, RefusedLoginLeavesSubscriptionsClosed) {
  KirvTest::MdFront::Options fo;
  fo.password = "right";
  KirvTest::MdFront front(fo);
  Spi spi;
  Api api('1');
  std::atomic<int> subscribe_result{99};
  char code[] = "10000001";
  char* ids[] = {code};
  spi.on_login = [&] { subscribe_result = api->SubscribeMarketData(ids, 1, '1'); };
  api->RegisterSpi(&spi);
  // A dead front first: the rotation moves on to the live one.
  const std::string address = "tcp://127.0.0.1:1,tcp://127.0.0.1:" + std::to_string(front.port());
  api->RegisterFront(address.c_str());
  api->Init();
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }, 60s));
  auto req = login_request("acct", "wrong");
  EXPECT_EQ(api->ReqUserLogin(&req, 1), 0);
  ASSERT_TRUE(eventually([&] { return spi.logins().size() == 1; }));
  // The trading front's id for a wrong password: no id the library gives
  // a request a lost connection cut off.
  EXPECT_EQ(spi.logins()[0], "12400/acct/1");
  EXPECT_EQ(subscribe_result.load(), -1);
  EXPECT_FALSE(api->logged_in());
}

// A front that takes connections but never answers a login, registered
// before a live one, costs a bounded wait and counts as a failed attempt:
// the object logs in on the live one. The bound is shown by what ended the
// first connection, whatever pace a busy machine gives the test: the
// login's wait of 1 s (never the idle limit, nor the default wait of 10 s),
// or the front's own close.
TEST(MdApiTcp, HalfDeadFrontsBeforeALiveOneCostABoundedWait) {
  struct Wait {
    Wait() { ::setenv(kLoginAnswerWaitVariable, "1000", 1); }
    ~Wait() { ::unsetenv(kLoginAnswerWaitVariable); }
  } wait;
  const std::set<int> no_answer{-18};
  struct Case {
    const char* what;
    KirvTest::QvexPeer::AcceptMode mode;
    std::set<int> first_end;  // the reasons the first connection may end with
  } cases[] = {
      {"silent", KirvTest::QvexPeer::AcceptMode::silent, no_answer},
      // Its close may meet the login on its way: a reset then.
      {"closes at once", KirvTest::QvexPeer::AcceptMode::close,
       {KirvBase::kDisconnectPeerClosed, KirvBase::kDisconnectRecvFailed, KirvBase::kDisconnectSendFailed}},
      {"heartbeats, never answers the login", KirvTest::QvexPeer::AcceptMode::serve, no_answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KirvTest::LogLines log;
    KirvTest::QvexPeer half_dead;
    half_dead.set_accept_mode(c.mode);
    KirvTest::MdFront live(KirvTest::MdFront::Options{});
    Spi spi;
    Api api('1');
    spi.on_connected = [&] {
      auto req = login_request("acct01", "pw");
      api->ReqUserLogin(&req, 1);
    };
    api->RegisterSpi(&spi);
    const std::string half_dead_front = "127.0.0.1:" + std::to_string(half_dead.port());
    const std::string fronts = "tcp://" + half_dead_front + ",tcp://127.0.0.1:" + std::to_string(live.port());
    api->RegisterFront(fronts.c_str());
    api->Init();
    ASSERT_TRUE(eventually([&] { return api->logged_in(); }, 60s));
    EXPECT_EQ(spi.logins().back(), "0/acct01/1");
    const std::vector<int> ends = spi.disconnect_list();
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(c.first_end.count(ends[0]), 1u) << ends[0];
    EXPECT_EQ(log.count("front " + half_dead_front + ": no answer to the login within 1000 ms") > 0,
              c.first_end == no_answer);
  }
}

// --- multicast ---

using KirvTest::GroupAddress;
using KirvTest::loopback_multicast_works;

// Keeps a group's feed alive while it lives: a heartbeat every 50 ms from a
// thread and a feeder of its own (a feeder serves one thread), so that the
// test thread's pace on a busy machine is no silence.
class KeptAlive {
 public:
  explicit KeptAlive(const GroupAddress& g)
      : m_thread([this, g] {
          KirvTest::MulticastFeeder::Options feed;
          feed.group = g.group;
          feed.port = g.port;
          feed.rate = 0;
          KirvTest::MulticastFeeder feeder(feed);
          while (!m_stop.load()) {
            feeder.send_heartbeat();
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~KeptAlive() {
    m_stop.store(true);
    m_thread.join();
  }
  KeptAlive(const KeptAlive&) = delete;
  KeptAlive& operator=(const KeptAlive&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(MdApiMulticast, SubscribeHeartbeatsSilenceAndRejoin) {
  GroupAddress g;
  if (!loopback_multicast_works(g)) {
    GTEST_SKIP() << "loopback does not accept a multicast membership here (needs root and a multicast-capable lo)";
  }
  KirvTest::MulticastFeeder::Options feed;
  feed.group = g.group;
  feed.port = g.port;
  feed.rate = 0;
  KirvTest::MulticastFeeder feeder(feed);
  ASSERT_TRUE(feeder.ok());

  MdApiOptions options;
  options.multicast.silence_limit_us = 2'000'000;
  options.multicast.period_us = 50'000;
  options.multicast.adapters = [](std::vector<std::string>&) { return true; };  // no Ethernet needed
  Spi spi;
  Api api('2', options);
  api->RegisterSpi(&spi);
  api->RegisterFront("tcp://127.0.0.1:1");  // no meaning in this mode
  const std::string group = "udp://" + g.group + ":" + std::to_string(g.port);
  api->RegisterMulticast(group.c_str(), "127.0.0.1", nullptr);
  auto req = login_request("anyone", "anything");
  EXPECT_EQ(api->ReqUserLogin(&req, 1), -1);  // before Init
  api->Init();
  EXPECT_EQ(api->ReqUserLogin(&req, 1), -1);  // no datagram yet

  // Heartbeats alone connect.
  std::optional<KeptAlive> alive(std::in_place, g);
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 1; }, 60s));
  EXPECT_EQ(spi.records.load(), 0);
  EXPECT_EQ(api->ReqUserLogin(&req, 2), 0);
  ASSERT_TRUE(eventually([&] { return spi.logins().size() == 1; }));
  EXPECT_EQ(spi.logins()[0], "0//2");

  // One code on exchange '1': only that code arrives, unchanged, counters in order.
  char code[] = "10000001";
  char* one[] = {code};
  EXPECT_EQ(api->SubscribeMarketData(one, 1, '1'), 0);
  ASSERT_TRUE(eventually([&] { return spi.sub_answers.load() == 1; }));
  ASSERT_EQ(feeder.book()[0].code, code);
  const int book_size = int(feeder.book().size());
  // Every quote of the book, the subscribed one last: datagrams of one
  // sender are filtered in the order sent, so once its record has arrived
  // the filter has seen the whole round (a record of the round still on
  // its way would meet the next subscription).
  const auto send_book = [&] {
    for (int i = 1; i < book_size; ++i) feeder.send_quote(i);
    feeder.send_quote(0);
    return std::int64_t(feeder.counter());
  };
  const auto arrived = [&](std::int64_t counter) {
    return eventually([&] {
      const auto counters = spi.counter_list();
      return !counters.empty() && counters.back() == counter;
    });
  };
  std::int64_t last_sent = send_book();
  ASSERT_TRUE(arrived(last_sent));
  EXPECT_EQ(spi.records.load(), 1);
  auto last = spi.last_records();
  ASSERT_EQ(last.size(), 1u);
  ASSERT_EQ(last.count("1_10000001"), 1u);
  auto expected = KirvTest::quote_record(feeder.book()[0], std::uint64_t(last_sent));
  expected.PERatio2 = last["1_10000001"].PERatio2;  // the send time
  EXPECT_EQ(mdtest::differences(last["1_10000001"], expected), "");

  // Odd sizes change nothing.
  for (std::size_t size : {1u, 3u, 409u, 5000u}) feeder.send_raw(size);
  // Exchange '2' with an empty id: every code of '2'.
  char empty[] = "";
  char* blank[] = {empty};
  EXPECT_EQ(api->SubscribeMarketData(blank, 1, '2'), 0);
  ASSERT_TRUE(eventually([&] { return spi.sub_answers.load() == 2; }));
  const int before = spi.records.load();
  last_sent = send_book();
  ASSERT_TRUE(arrived(last_sent));
  int twos = 0;
  for (const auto& q : feeder.book()) twos += q.exchange == '2';
  EXPECT_EQ(spi.records.load(), before + 1 + twos);
  const auto counters = spi.counter_list();
  for (std::size_t i = 1; i < counters.size(); ++i) EXPECT_LT(counters[i - 1], counters[i]);

  EXPECT_TRUE(spi.disconnect_list().empty());

  // Silence past the limit: reported once, logged out; heartbeats rejoin.
  alive.reset();
  ASSERT_TRUE(eventually([&] { return spi.disconnect_list().size() == 1; }, 60s));
  EXPECT_EQ(spi.disconnect_list()[0], -1);
  EXPECT_FALSE(api->logged_in());
  EXPECT_EQ(api->SubscribeMarketData(one, 1, '1'), -1);
  EXPECT_EQ(api->ReqUserLogin(&req, 3), -1);
  alive.emplace(g);
  ASSERT_TRUE(eventually([&] { return spi.connected.load() == 2; }, 60s));
  // The subscriptions survived the rejoin: data flow before a new login.
  const int after = spi.records.load();
  feeder.send_quote(0);
  EXPECT_TRUE(eventually([&] { return spi.records.load() == after + 1; }));
  EXPECT_EQ(spi.disconnect_list().size(), 1u);
}

}  // namespace
