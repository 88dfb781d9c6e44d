// The API object over a loopback front: connection events, requests caught
// by a lost connection, front rotation, flow files and resume, Release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api_common.h"
#include "dialog_session.h"
#include "client_fixture.h"
#include "files.h"
#include "flow_file.h"
#include "heldport.h"
#include "kirv_clock.h"
#include "kirv_fake_clock.h"
#include "qvex_packages.h"
#include "qvexpeer.h"
#include "sockopts.h"
#include "testclient.h"

namespace pkg = KirvBase::pkg;

namespace {

using KirvTest::Client;
using KirvTest::MiniFront;
using KirvTest::TempDir;
using namespace std::chrono_literals;

// A port nothing listens on, held (bound, never listening) until the test
// program ends: one found free and closed again could be taken by another
// test before it is used.
int refusing_port() {
  static std::vector<KirvTest::HeldPort> held;
  held.emplace_back();
  EXPECT_TRUE(held.back().held());
  return held.back().port();
}

std::vector<int> order_refs(const KirvTest::RecordingSpi& spi) {
  std::vector<int> refs;
  for (const auto& c : spi.named("OnRtnOrder")) refs.push_back(c.as<CKIRVQvexJQOrderField>().OrderRef);
  return refs;
}

void write_flow_file(const std::string& path, const char* day, int sequence) {
  KIRVJQAPI::FlowFile file;
  std::string error;
  ASSERT_EQ(file.open(path, error), KIRVJQAPI::FlowFile::Opened::kYes) << error;
  ASSERT_TRUE(file.write(day, sequence));
}

int stored_sequence(const std::string& path, std::string* day = nullptr) {
  std::ifstream in(path, std::ios::binary);
  char record[13] = {};
  in.read(record, 13);
  if (day) *day = std::string(record, strnlen(record, 9));
  int value;
  std::memcpy(&value, record + 9, 4);
  return value;
}

// The library's log lines while one lives (the sink is a plain function).
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    KIRVJQAPI::set_api_log_sink([](const char* line) {
      std::lock_guard<std::mutex> guard(mutex());
      lines().push_back(line);
    });
  }
  ~LogCapture() { KIRVJQAPI::set_api_log_sink(nullptr); }
  std::size_t count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<std::size_t>(
        std::count_if(lines().begin(), lines().end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// A directory in which no file can be created, whoever runs the test: a
// read-only one where permissions bind, else sysfs, which refuses new files
// even to root. Empty when neither is at hand.
std::string read_only_dir(const std::string& parent) {
  const auto refuses_files = [](const std::string& dir) {
    const std::string probe = dir + "/probe.flow";
    if (!orv::files::open_read_write(probe, 0644).is_open()) return true;
    orv::files::remove_file(probe);
    return false;
  };
  const std::string dir = parent + "/read-only";
  if (orv::files::make_directory(dir, 0555) && refuses_files(dir)) return dir;
  if (refuses_files("/sys")) return "/sys";
  return "";
}

// A request written on the caller's thread tells the reactors that carry its
// answer (the user I/O thread that reads it, the callback thread that calls
// it back) to expect it, so neither sleeps through its arrival. The front
// keeps quiet: nothing read clears the expectation before it is looked at.
TEST(Session, ARequestArmsTheReactorsThatCarryItsAnswer) {
  MiniFront front;
  TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  front.set_answering(false);
  CKIRVQvexJQInputOrderField order{};
  std::strcpy(order.InvestorID, "INV");
  CKIRVQvexJQInputOrderActionField action{};
  std::strcpy(action.InvestorID, "INV");
  const struct {
    const char* name;
    std::function<int(int)> send;
  } requests[] = {
      {"ReqInputOrder", [&](int id) { return client.api->ReqInputOrder(&order, id); }},
      {"ReqInputOrderAction", [&](int id) { return client.api->ReqInputOrderAction(&action, id); }},
  };
  int id = 100;
  for (const auto& request : requests) {
    // Later than any mark an earlier request or the login left.
    std::this_thread::sleep_for(5ms);
    const std::uint64_t before = KirvBase::now_us();
    ASSERT_EQ(request.send(++id), 0) << request.name;
    EXPECT_GT(client.api->user_reactor()->answer_until_us(), before) << request.name;
    EXPECT_GT(client.api->callback_reactor()->answer_until_us(), before) << request.name;
  }
}

// A thousand orders (600 KB) to a front that does not read outgrow the
// client's send buffer, made small, and the front's receive window, which
// does not grow while nothing is read (the two took about 300 here): the
// rest pile up unsent at the client. (A receive buffer made small at the
// front too cost it its heartbeats on a loaded machine: the client, hearing
// nothing for 6 s, left it as idle.)
constexpr int kSmallBuffer = 16 * 1024;
constexpr int kPiledOrders = 1000;

// On the connection that stands; true when the socket took the size.
bool shrink_send_buffer(Client& client) {
  bool sized = false;
  KirvBase::TcpQvexClientChannel* channel = client.api->user_session()->get_channel();
  KirvTest::run_on(const_cast<KirvBase::ChannelReactor&>(*client.api->user_reactor()), [&] {
    sized = KirvBase::platform::set_send_buffer(channel->socket().handle(), kSmallBuffer);
  });
  return sized;
}

// The request ids of the OnRspError callbacks, each once, all with ErrorID 3.
std::set<int> reported_lost(const KirvTest::RecordingSpi& spi) {
  std::set<int> lost;
  for (const auto& c : spi.named("OnRspError")) {
    EXPECT_EQ(c.error_id, 3);
    EXPECT_TRUE(lost.insert(c.request_id).second) << c.request_id;
  }
  return lost;
}

// The orders pile up behind the small buffer: with the twenty thousand
// this test once sent, a loop slowed by a loaded machine outlasted the user
// time-out (see the next test) and had its connection cut under it.
TEST(Session, RequestsCaughtByALostConnectionAreAnsweredNeverSentLater) {
  constexpr int kOrders = kPiledOrders;
  MiniFront front;
  TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  KirvBase::TcpQvexClientChannel* channel = client.api->user_session()->get_channel();
  ASSERT_TRUE(shrink_send_buffer(client));
  front.peer.set_reading(false);
  CKIRVQvexJQInputOrderField order{};
  std::strcpy(order.InvestorID, "INV");
  int accepted = 0;
  for (int id = 1000; id < 1000 + kOrders; ++id) accepted += client.api->ReqInputOrder(&order, id) == 0;
  ASSERT_EQ(accepted, kOrders);
  // More than the two buffers hold: some orders wait unsent at the client.
  ASSERT_TRUE(channel->has_pending_output());
  // The front goes down, so that the client cannot connect again (and be
  // told so) before the requests below, however late they come.
  front.peer.stop();
  front.peer.set_reading(true);
  ASSERT_TRUE(client.spi.wait_for("OnFrontDisconnected", 1, 60s));
  // Between the loss and the next connection nothing is accepted, and a
  // request that needs a login not before a new login.
  EXPECT_EQ(client.api->ReqInputOrder(&order, 1), -1);
  EXPECT_EQ(client.api->ReqConnectionInfo(1), -1);
  front.peer.restart();
  ASSERT_TRUE(client.spi.wait_for("OnFrontConnected", 2, 60s));
  EXPECT_EQ(client.api->ReqInputOrder(&order, 1), -1);
  ASSERT_TRUE(client.login("pw", 2));
  // An order on the new connection, answered: the front has read whatever
  // went out before it there, and the callbacks of the loss, made before,
  // have all been made.
  constexpr int kMarker = 1000 + kOrders;
  ASSERT_EQ(client.api->ReqInputOrder(&order, kMarker), 0);
  ASSERT_TRUE(KirvTest::eventually(
      [&] {
        for (const auto& c : client.spi.named("OnRspInputOrder"))
          if (c.request_id == kMarker) return true;
        return false;
      },
      60s));
  // No order was answered or reported twice, and none reported lost ever
  // reached the front; the rest sat in the front's unread socket buffer when
  // it closed (sent, then lost by the front). The lost are the last ones
  // accepted: those behind the ones the sockets took.
  std::set<int> answered, received;
  for (const auto& c : client.spi.named("OnRspInputOrder")) EXPECT_TRUE(answered.insert(c.request_id).second);
  const std::set<int> lost = reported_lost(client.spi);
  for (const auto& r : front.requests_with(pkg::kReqInputOrder)) {
    QvexInputOrderField w;
    std::memcpy(&w, KirvTest::leaf_payload(r).data(), sizeof w);
    received.insert(w.RequestID);
  }
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(*lost.rbegin(), 1000 + kOrders - 1);
  EXPECT_EQ(*lost.begin(), 1000 + kOrders - static_cast<int>(lost.size()));
  EXPECT_LE(received.size() + lost.size(), static_cast<std::size_t>(kOrders) + 1);
  for (int id : lost) EXPECT_EQ(received.count(id), 0u) << id;
  EXPECT_EQ(answered, std::set<int>{kMarker});
  for (int id : answered) EXPECT_EQ(received.count(id), 1u) << id;
  // After the second login the front saw the login first on that connection.
  const auto logins = front.requests_with(pkg::kReqUserLogin);
  EXPECT_EQ(logins.size(), 2u);
}

// A front that stops reading: once it has taken nothing for the user
// time-out the client ends the connection itself. The orders piled up
// unsent are answered, and from the loss on an order is refused (-1) until
// a login on a new connection.
TEST(Session, AFrontThatStopsReadingIsLeftAfterTheUserTimeOut) {
  MiniFront front;
  TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  ASSERT_TRUE(shrink_send_buffer(client));
  front.peer.set_reading(false);
  const auto stopped = std::chrono::steady_clock::now();
  CKIRVQvexJQInputOrderField order{};
  std::strcpy(order.InvestorID, "INV");
  for (int id = 1000; id < 1000 + kPiledOrders; ++id) ASSERT_EQ(client.api->ReqInputOrder(&order, id), 0) << id;
  // The front's heartbeats keep the idle check quiet: only the time-out ends it.
  ASSERT_TRUE(client.spi.wait_for("OnFrontDisconnected", 1, 120s));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped,
            std::chrono::milliseconds(KirvBase::platform::DeadPeerLimits{}.user_timeout_ms));
  const int reason = client.spi.named("OnFrontDisconnected").front().reason;
  EXPECT_TRUE(reason == KirvBase::kDisconnectRecvFailed || reason == KirvBase::kDisconnectSendFailed) << reason;
  EXPECT_EQ(client.api->ReqInputOrder(&order, 1), -1);
  // The lost orders are told before the next connection is: both events
  // are queued by the connection's thread, in that order.
  ASSERT_TRUE(client.spi.wait_for("OnFrontConnected", 2, 60s));
  const std::set<int> lost = reported_lost(client.spi);
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(*lost.rbegin(), 1000 + kPiledOrders - 1);
  EXPECT_EQ(*lost.begin(), 1000 + kPiledOrders - static_cast<int>(lost.size()));
  EXPECT_EQ(client.api->ReqInputOrder(&order, 1), -1);
}

TEST(Session, FailedConnectionsRotateTheFronts) {
  MiniFront front;
  TempDir dir;
  const std::string fronts = "tcp://127.0.0.1:" + std::to_string(refusing_port()) + ",tcp://127.0.0.1:" +
                             std::to_string(refusing_port());
  Client client(fronts, dir.path);
  client.api->Init();
  // A front registered after Init joins the rotation (the callback thread
  // reads the list while this thread adds to it).
  client.api->RegisterFront(front.address().c_str());
  // Front 0 at once and a retry, then front 1 twice, then front 2.
  ASSERT_TRUE(client.spi.wait_for("OnFrontConnected", 1, 60s));
  EXPECT_EQ(client.api->next_front(), 3);
  ASSERT_TRUE(client.login());

  // A single front is never rotated.
  Client single("tcp://127.0.0.1:" + std::to_string(refusing_port()), dir.path + "/single");
  single.api->Init();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(single.api->next_front(), 1);
  EXPECT_TRUE(single.spi.calls().empty());
}

// Environment variables set while it lives.
struct Environment {
  Environment(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~Environment() { ::unsetenv(name); }
  const char* name;
};

// A front that takes connections but never answers a login, registered
// before a live one: each kind of such front costs a bounded wait, counted
// as a failed attempt, and the object logs in on the live one. The bound is
// shown by what ended the first connection, whatever pace a busy machine
// gives the test: the login's wait of 1 s (never the idle limit, nor the
// default wait of 10 s), or the front's own close.
TEST(Session, HalfDeadFrontsBeforeALiveOneCostABoundedWait) {
  const Environment wait(KIRVJQAPI::kLoginAnswerWaitVariable, "1000");
  const std::set<int> no_answer{-18};
  struct Case {
    const char* what;
    KirvTest::QvexPeer::AcceptMode mode;
    bool heartbeats;
    std::set<int> first_end;  // the reasons the first connection may end with
  } cases[] = {
      {"silent", KirvTest::QvexPeer::AcceptMode::silent, false, no_answer},
      // Its close may meet the login on its way: a reset then.
      {"closes at once", KirvTest::QvexPeer::AcceptMode::close, false,
       {KirvBase::kDisconnectPeerClosed, KirvBase::kDisconnectRecvFailed, KirvBase::kDisconnectSendFailed}},
      {"heartbeats, never answers the login", KirvTest::QvexPeer::AcceptMode::serve, true, no_answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    KirvTest::QvexPeer::Options options;
    options.heartbeats = c.heartbeats;
    KirvTest::QvexPeer half_dead(options);
    half_dead.set_accept_mode(c.mode);
    MiniFront live;
    TempDir dir;
    const std::string half_dead_front = "127.0.0.1:" + std::to_string(half_dead.port());
    Client client("tcp://" + half_dead_front + "," + live.address(), dir.path);
    client.spi.hook = [&](const KirvTest::Callback& cb) {
      if (cb.name != "OnFrontConnected") return;
      CKIRVQvexJQReqUserLoginField req{};
      std::strcpy(req.LogInAccount, "u1");
      std::strcpy(req.Password, "pw");
      client.api->ReqUserLogin(&req, 1);
    };
    client.api->Init();
    ASSERT_TRUE(client.spi.wait_for("OnRspUserLogin", 1, 60s));
    EXPECT_EQ(client.spi.named("OnRspUserLogin").back().error_id, 0);
    EXPECT_TRUE(client.api->logged_in());
    EXPECT_GE(half_dead.connections_accepted(), 1);
    const auto ends = client.spi.named("OnFrontDisconnected");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(c.first_end.count(ends[0].reason), 1u) << ends[0].reason;
    EXPECT_EQ(log.count("front " + half_dead_front + ": no answer to the login within 1000 ms") > 0,
              c.first_end == no_answer);
  }
}

// The wait ends when it says, counted from the login written, not at some
// later turn: the clock is stepped, and the I/O thread serves its timers at
// each step.
TEST(Session, AnUnansweredLoginEndsTheConnectionWhenTheWaitRunsOut) {
  constexpr std::uint64_t kWaitMs = 1500;
  const Environment wait(KIRVJQAPI::kLoginAnswerWaitVariable, std::to_string(kWaitMs).c_str());
  constexpr std::uint64_t kStart = 1'000'000'000'000;
  KirvBase::FakeClock clock(kStart);
  LogCapture log;
  KirvTest::QvexPeer silent;  // heartbeats, never answers the login
  TempDir dir;
  Client client("tcp://127.0.0.1:" + std::to_string(silent.port()) + ",tcp://127.0.0.1:" +
                    std::to_string(refusing_port()),
                dir.path);
  client.init_and_wait_connected();
  auto& io = const_cast<KirvBase::ChannelReactor&>(*client.api->user_reactor());
  const auto timers_run_at = [&](std::uint64_t now_us) {
    ASSERT_TRUE(KirvTest::run_timers_at(clock, io, now_us)) << "the reactor served no timers";
  };
  // Time connected before the login does not count (within the idle limit).
  const std::uint64_t written = kStart + 2'000'000;
  timers_run_at(written);
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "u1");
  ASSERT_EQ(client.api->ReqUserLogin(&req, 1), 0);
  ASSERT_TRUE(KirvTest::eventually([&] { return silent.requests().size() == 1; }));

  timers_run_at(written + kWaitMs * 1000 - 1000);
  EXPECT_EQ(log.count("no answer to the login"), 0u);
  timers_run_at(written + kWaitMs * 1000);
  EXPECT_EQ(log.count("no answer to the login within 1500 ms"), 1u);
  ASSERT_TRUE(client.spi.wait_for("OnFrontDisconnected", 1, 60s));
  EXPECT_EQ(client.spi.named("OnFrontDisconnected")[0].reason, -18);
  EXPECT_EQ(client.spi.count("OnRspUserLogin"), 0u);
}

// The wait runs on the I/O thread's timer, before the pass that reads the
// socket: a thread held up past the wait finds what the front sent waiting
// unread. It is read before the login counts as unanswered, as far as the
// answer: an answer that came is taken (the connection stays and the login
// succeeds), anything else leaves the login unanswered, and a close found
// there ends the connection for what it is. The I/O thread is held inside a
// call until the front's bytes have reached its socket, and the framework
// clock is stepped past the wait there; the pass that follows serves the
// timer first.
TEST(Session, WhatWaitsUnreadIsReadBeforeTheLoginCountsAsUnanswered) {
  constexpr std::uint64_t kWaitMs = 1500;
  const Environment wait(KIRVJQAPI::kLoginAnswerWaitVariable, std::to_string(kWaitMs).c_str());
  const auto answer = [](MiniFront& front) {
    QvexRspUserLoginField rsp{};
    std::strcpy(rsp.TradingDay, "20261214");
    std::strcpy(rsp.UserID, "u1");
    rsp.FrontID = 1;
    rsp.SessionID = 101;
    rsp.RequestID = 7;
    front.peer.publish(1, pkg::kRspUserLogin, {KirvTest::as_leaf(rsp), KirvTest::rsp_info(0)});
  };
  const auto heartbeats = [](MiniFront& front, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += KirvTest::control_package(0, 0);
    front.peer.send_raw({bytes});
  };
  // Sends, and returns once the bytes wait in the client's socket.
  using Send = std::function<bool(MiniFront&, KirvBase::TcpSocket&)>;
  const auto delivered = [](MiniFront& front) {
    return KirvTest::eventually([&] { return front.peer.delivered(); }, 60s);
  };
  struct Case {
    const char* what;
    Send send;
    bool logged_in;
    std::vector<int> disconnects;
  } cases[] = {
      {"the login's answer",
       [&](MiniFront& front, KirvBase::TcpSocket&) {
         answer(front);
         return delivered(front);
       },
       true, {}},
      // 40,000 bytes: more than one read of the socket takes.
      {"the answer behind 5,000 heartbeats",
       [&](MiniFront& front, KirvBase::TcpSocket&) {
         heartbeats(front, 5000);
         answer(front);
         return delivered(front);
       },
       true, {}},
      {"a heartbeat",
       [&](MiniFront& front, KirvBase::TcpSocket&) {
         heartbeats(front, 1);
         return delivered(front);
       },
       false, {-18}},
      {"the front's close",
       [](MiniFront& front, KirvBase::TcpSocket& socket) {
         front.peer.close_connection();
         return socket.wait_readable(60, 0) == 1;
       },
       false, {KirvBase::kDisconnectPeerClosed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KirvBase::FakeClock clock(1'000'000'000'000);
    LogCapture log;
    MiniFront front;
    front.set_answering(false);
    TempDir dir;
    Client client(front.address() + ",tcp://127.0.0.1:" + std::to_string(refusing_port()), dir.path);
    client.init_and_wait_connected();
    CKIRVQvexJQReqUserLoginField req{};
    std::strcpy(req.LogInAccount, "u1");
    std::strcpy(req.Password, "pw");
    ASSERT_EQ(client.api->ReqUserLogin(&req, 7), 0);
    ASSERT_TRUE(KirvTest::eventually([&] { return front.requests_with(pkg::kReqUserLogin).size() == 1; }, 60s));

    auto& io = const_cast<KirvBase::ChannelReactor&>(*client.api->user_reactor());
    KirvBase::TcpSocket& socket = client.api->user_session()->get_channel()->socket();
    bool arrived = false;
    // Queued after the wait's timer, which the login's write added.
    KirvTest::run_on(io, [&] {
      arrived = c.send(front, socket);
      clock.advance(2 * kWaitMs * 1000);
    });
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(KirvTest::eventually(
        [&] { return client.spi.count("OnRspUserLogin") + client.spi.count("OnFrontDisconnected") > 0; }, 60s));
    std::vector<int> reasons;
    for (const auto& d : client.spi.named("OnFrontDisconnected")) reasons.push_back(d.reason);
    EXPECT_EQ(reasons, c.disconnects);
    // One connection, told of once; an answer never arrives for it ended.
    EXPECT_EQ(client.spi.count("OnFrontConnected"), 1u);
    const auto answers = client.spi.named("OnRspUserLogin");
    EXPECT_EQ(answers.size(), c.logged_in ? 1u : 0u);
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].error_id, 0);
    }
    EXPECT_EQ(client.api->logged_in(), c.logged_in);
    EXPECT_EQ(log.count("no answer to the login"), c.disconnects == std::vector<int>{-18} ? 1u : 0u);
  }
}

// With one front nothing of that applies: a front that heartbeats and
// leaves the login unanswered keeps its connection, as before.
TEST(Session, ASingleFrontIsKeptThoughItLeavesTheLoginUnanswered) {
  const Environment wait(KIRVJQAPI::kLoginAnswerWaitVariable, "1000");
  KirvTest::QvexPeer front;
  TempDir dir;
  Client client("tcp://127.0.0.1:" + std::to_string(front.port()), dir.path);
  client.init_and_wait_connected();
  // The front's accept may come after the client has seen its connection.
  ASSERT_TRUE(KirvTest::eventually([&] { return front.connections_accepted() == 1; }));
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "u1");
  ASSERT_EQ(client.api->ReqUserLogin(&req, 1), 0);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(client.spi.count("OnFrontDisconnected"), 0u);
  EXPECT_EQ(front.connections_accepted(), 1);
  EXPECT_EQ(client.api->next_front(), 1);
}

// A connect that fails says why in the log, once (not at every retry a
// second), so a client left waiting is not left in silence. (A host name
// never gets this far: the address is refused when it is registered.)
TEST(Session, AFailedConnectIsLoggedOncePerFront) {
  const std::string refused = "127.0.0.1:" + std::to_string(refusing_port());
  struct Case {
    const char* what;
    std::string front;  // host:port
    const char* why;
  } cases[] = {
      {"refused", refused, "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    TempDir dir;
    Client client("tcp://" + c.front, dir.path);
    client.api->Init();
    // The first attempt and two retries.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(log.count("front " + c.front + ": "), 1u);
    EXPECT_EQ(log.count("front " + c.front + ": " + c.why), 1u);
    EXPECT_TRUE(client.spi.calls().empty());
  }
}

// The flow subscriptions count from the next successful login answer
// whenever they are made: after Init and before the first login, or after a
// login that had none (the next login then opens the flow's file and applies
// its resume type). The name-server account is kept for the next lookup's
// login. Nothing of it is refused.
TEST(Session, SubscriptionsAfterInitCountFromTheNextLogin) {
  LogCapture log;
  MiniFront front;
  front.add_private_reports(2);
  TempDir dir;
  const std::string file = dir.path + "/private.flow";
  Client::Options options;
  options.subscribe_private = false;
  {
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    client.api->SubscribePrivateFlow(KIRVJQAPI::Restart);
    EXPECT_EQ(KIRVJQAPI::RegisterDovrUserInfo(client.api, "10001", '1'), 0);
    ASSERT_TRUE(client.login());
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 2));
    EXPECT_EQ(order_refs(client.spi), (std::vector<int>{1, 2}));
    EXPECT_TRUE(KirvTest::eventually([&] { return stored_sequence(file) == 2; }));
    EXPECT_STREQ(client.api->dovr_user_info().LogInAccount, "10001");
  }
  std::filesystem::remove(file);
  {
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    ASSERT_TRUE(client.login());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(order_refs(client.spi).empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    client.api->SubscribePrivateFlow(KIRVJQAPI::Resume);
    CKIRVQvexJQUserLogoutField logout{};
    std::strcpy(logout.UserID, "u1");
    ASSERT_EQ(client.api->ReqUserLogout(&logout, 2), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRspUserLogout"));
    ASSERT_TRUE(client.login("pw", 3));
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 2));
    EXPECT_EQ(order_refs(client.spi), (std::vector<int>{1, 2}));
    EXPECT_TRUE(KirvTest::eventually([&] { return stored_sequence(file) == 2; }));
  }
  EXPECT_EQ(log.count("after Init"), 0u);
}

// The private flow is asked for on the login's connection as soon as the
// login is answered, not at the subscribe timer's next tick, so the first
// report after a login does not wait up to a second. The clock stands still
// from before Init: no timer of the object ever falls due, and only that ask
// can bring the report the front sends after the login. (How soon it comes
// is traderapi_bench's "first" figure.)
TEST(Session, TheFlowIsAskedForWhenTheLoginIsAnsweredNotAtATimersTick) {
  const KirvBase::FakeClock stopped(1'000'000'000'000);
  MiniFront front;
  TempDir dir;
  Client::Options options;
  options.private_resume = KIRVJQAPI::Latest;
  Client client(front.address(), dir.path, options);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  front.add_private_report(7);
  ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 1, 60s)) << "the flow was never asked for";
  EXPECT_EQ(order_refs(client.spi), std::vector<int>{7});
  const auto subscriptions = front.peer.subscriptions();
  ASSERT_FALSE(subscriptions.empty());
  EXPECT_EQ(subscriptions.back().flow_id, KirvBase::kQvexPrivateFlow);
  EXPECT_EQ(subscriptions.back().sequence, 0u);
}

TEST(Session, FlowStartsByResumeTypeAndFlowFile) {
  struct Case {
    const char* what;
    KIRVJQAPI::ResumeType resume;
    const char* stored_day;  // null: no file
    int stored;
    std::vector<int> expected;  // OrderRefs delivered of 1..5
  } cases[] = {
      {"resume same day", KIRVJQAPI::Resume, "20261214", 2, {3, 4, 5}},
      {"resume beyond the front's count", KIRVJQAPI::Resume, "20261214", 9, {}},
      {"resume from another day", KIRVJQAPI::Resume, "20261213", 3, {1, 2, 3, 4, 5}},
      {"resume without a file", KIRVJQAPI::Resume, nullptr, 0, {1, 2, 3, 4, 5}},
      {"restart", KIRVJQAPI::Restart, "20261214", 4, {1, 2, 3, 4, 5}},
      {"an unknown type restarts", static_cast<KIRVJQAPI::ResumeType>(7), "20261214", 4, {1, 2, 3, 4, 5}},
      {"latest", KIRVJQAPI::Latest, "20261214", 1, {}},
  };
  for (const Case& c : cases) {
    MiniFront front;
    front.add_private_reports(5);
    TempDir dir;
    const std::string file = dir.path + "/private.flow";
    if (c.stored_day != nullptr) write_flow_file(file, c.stored_day, c.stored);
    Client::Options options;
    options.private_resume = c.resume;
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    ASSERT_TRUE(client.login()) << c.what;
    // One more report after the login reaches everyone.
    front.add_private_report(6);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", c.expected.size() + 1)) << c.what;
    std::vector<int> expected = c.expected;
    expected.push_back(6);
    EXPECT_EQ(order_refs(client.spi), expected) << c.what;
    std::string day;
    EXPECT_TRUE(KirvTest::eventually([&] { return stored_sequence(file, &day) == 6; })) << c.what;
    EXPECT_EQ(day, "20261214") << c.what;
  }
}

// The flow files protect the flows from a second reader: a directory that
// another object holds refuses the login the front accepted. A file that
// cannot be opened at all only costs the record to resume from: the login
// stands (logged once) and the flow starts where the front's count and the
// resume type put it, without a file.
TEST(Session, FlowFilesThatCannotBeOpenedDoNotStopTheLogin) {
  enum class Dir { held, missing, read_only };
  struct Case {
    const char* what;
    Dir dir;
    KIRVJQAPI::ResumeType resume;
    bool logs_in;
    std::vector<int> expected;  // OrderRefs delivered of 1..3 and 4 after the login
  } cases[] = {
      {"held by another object", Dir::held, KIRVJQAPI::Resume, false, {}},
      {"missing, resume", Dir::missing, KIRVJQAPI::Resume, true, {1, 2, 3, 4}},
      {"missing, latest", Dir::missing, KIRVJQAPI::Latest, true, {4}},
      {"read-only, resume", Dir::read_only, KIRVJQAPI::Resume, true, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    TempDir dir;
    MiniFront holder_front, front;
    std::unique_ptr<Client> holder;
    std::string flow_dir = dir.path;
    switch (c.dir) {
      case Dir::held:
        holder = std::make_unique<Client>(holder_front.address(), dir.path);
        holder->init_and_wait_connected();
        ASSERT_TRUE(holder->login());
        break;
      case Dir::missing:
        flow_dir = dir.path + "/missing/flows";
        break;
      case Dir::read_only:
        flow_dir = read_only_dir(dir.path);
        if (flow_dir.empty()) GTEST_SKIP() << "no directory that refuses new files";
        break;
    }
    front.add_private_reports(3);
    Client::Options options;
    options.private_resume = c.resume;
    Client client(front.address(), flow_dir, options);
    client.init_and_wait_connected();
    EXPECT_EQ(client.login(), c.logs_in);
    const auto answers = client.spi.named("OnRspUserLogin");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().error_id, c.logs_in ? 0 : -1);
    CKIRVQvexJQInputOrderField order{};
    EXPECT_EQ(client.api->ReqInputOrder(&order, 7) == 0, c.logs_in);
    front.add_private_report(4);
    if (!c.expected.empty()) {
      ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", c.expected.size()));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(order_refs(client.spi), c.expected);
    if (c.logs_in) {
      EXPECT_FALSE(std::filesystem::exists(flow_dir + "/private.flow"));
      EXPECT_EQ(log.count("private.flow"), 1u);
    }
  }
}

// After a successful logout no return reaches the caller and the flow file
// stays at the last one that did, though the front goes on sending; the
// next login delivers what came meanwhile, once, and goes on.
TEST(Session, AfterALogoutReturnsWaitForTheNextLogin) {
  MiniFront front;
  TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  front.add_private_report(1);
  ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 1));
  const std::string file = dir.path + "/private.flow";
  ASSERT_TRUE(KirvTest::eventually([&] { return stored_sequence(file) == 1; }));

  CKIRVQvexJQUserLogoutField logout{};
  std::strcpy(logout.UserID, "u1");
  ASSERT_EQ(client.api->ReqUserLogout(&logout, 2), 0);
  ASSERT_TRUE(client.spi.wait_for("OnRspUserLogout"));
  EXPECT_FALSE(client.api->logged_in());
  front.add_private_report(2);
  front.add_private_report(3);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(order_refs(client.spi), std::vector<int>{1});
  EXPECT_EQ(stored_sequence(file), 1);

  KirvTest::LoginScript script;
  script.private_count = 3;
  front.set_login(script);
  ASSERT_TRUE(client.login("pw", 3));
  front.add_private_report(4);
  ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 4));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(order_refs(client.spi), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(KirvTest::eventually([&] { return stored_sequence(file) == 4; }));
}

// On a new trading day the front numbers its flows afresh and the resume
// type applies again: Latest starts at the front's count of the new day,
// Restart and Resume (whose file holds the day that ended) at its start.
TEST(Session, ANewTradingDayStartsTheFlowByItsResumeType) {
  struct Case {
    KIRVJQAPI::ResumeType resume;
    std::vector<int> second_day;  // OrderRefs delivered on the new day: 1..2 before the login, 3 after
  } cases[] = {
      {KIRVJQAPI::Latest, {3}},
      {KIRVJQAPI::Restart, {1, 2, 3}},
      {KIRVJQAPI::Resume, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resume);
    MiniFront front;
    TempDir dir;
    Client::Options options;
    options.private_resume = c.resume;
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    ASSERT_TRUE(client.login());
    front.add_private_report(100);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 1));

    // The day ends; the new day's flow has two returns before the login.
    CKIRVQvexJQUserLogoutField logout{};
    std::strcpy(logout.UserID, "u1");
    ASSERT_EQ(client.api->ReqUserLogout(&logout, 2), 0);
    ASSERT_TRUE(client.spi.wait_for("OnRspUserLogout"));
    front.peer.reset_flow(2);
    front.add_private_report(1);
    front.add_private_report(2);
    KirvTest::LoginScript script;
    std::strcpy(script.trading_day, "20261215");
    script.private_count = 2;
    front.set_login(script);
    ASSERT_TRUE(client.login("pw", 3));
    front.add_private_report(3);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", 1 + c.second_day.size()));
    std::this_thread::sleep_for(200ms);
    std::vector<int> expected{100};
    expected.insert(expected.end(), c.second_day.begin(), c.second_day.end());
    EXPECT_EQ(order_refs(client.spi), expected);
    std::string day;
    EXPECT_TRUE(KirvTest::eventually([&] { return stored_sequence(dir.path + "/private.flow", &day) == 3; }));
    EXPECT_EQ(day, "20261215");
  }
}

// Sequence numbers are counted in int: a front whose login answer puts a
// flow's count at the end of that range would overflow it with its next
// package, so such an answer is refused like a failed login.
TEST(Session, ALoginAnswerWithAFlowCountOutOfRangeIsRefused) {
  struct Case {
    const char* what;
    int private_count, public_count;
    bool logs_in;
  } cases[] = {
      {"private count at the end", INT_MAX, 0, false},
      {"public count at the end", 0, INT_MAX - 1, false},
      {"counts in range", 1 << 29, 1 << 29, true},
  };
  for (const Case& c : cases) {
    MiniFront front;
    KirvTest::LoginScript script;
    script.private_count = c.private_count;
    script.public_count = c.public_count;
    front.set_login(script);
    TempDir dir;
    Client::Options options;
    options.private_resume = KIRVJQAPI::Latest;
    options.public_resume = KIRVJQAPI::Latest;
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    EXPECT_EQ(client.login(), c.logs_in) << c.what;
    if (!c.logs_in) {
      EXPECT_EQ(client.spi.named("OnRspUserLogin").back().error_id, -2) << c.what;
    }
  }
}

TEST(Session, AReloginContinuesAfterTheLastPackageDispatched) {
  for (auto resume : {KIRVJQAPI::Latest, KIRVJQAPI::Restart}) {
    MiniFront front;
    KirvTest::LoginScript script = front.add_private_reports(3);
    TempDir dir;
    Client::Options options;
    options.private_resume = resume;
    Client client(front.address(), dir.path, options);
    client.init_and_wait_connected();
    ASSERT_TRUE(client.login());
    front.add_private_report(4);
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", resume == KIRVJQAPI::Latest ? 1 : 4));
    // The connection goes; returns keep coming on the front meanwhile.
    front.peer.stop();
    ASSERT_TRUE(client.spi.wait_for("OnFrontDisconnected"));
    front.add_private_report(5);
    front.add_private_report(6);
    script.private_count = 6;
    front.set_login(script);
    front.peer.restart();
    ASSERT_TRUE(client.spi.wait_for("OnFrontConnected", 2, 60s));
    ASSERT_TRUE(client.login());
    front.add_private_report(7);
    const std::vector<int> expected = resume == KIRVJQAPI::Latest ? std::vector<int>{4, 5, 6, 7}
                                                                   : std::vector<int>{1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(client.spi.wait_for("OnRtnOrder", expected.size()));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(order_refs(client.spi), expected) << resume;
  }
}

TEST(Session, ASecondObjectOnTheSameFlowDirectoryIsRefused) {
  // One front per object: the loopback peer serves one connection at a time,
  // so two live objects on one front would keep taking it from each other.
  MiniFront front_a, front_b, front_c;
  TempDir dir;
  Client first(front_a.address(), dir.path);
  first.init_and_wait_connected();
  ASSERT_TRUE(first.login());
  Client second(front_b.address(), dir.path);
  second.init_and_wait_connected();
  EXPECT_FALSE(second.login());
  EXPECT_EQ(second.spi.named("OnRspUserLogin").back().error_id, -1);
  CKIRVQvexJQInputOrderField order{};
  EXPECT_EQ(second.api->ReqInputOrder(&order, 1), -1);
  // Once the first is gone the directory is free; the refused second never
  // held it.
  first.release();
  Client third(front_c.address(), dir.path);
  third.init_and_wait_connected();
  EXPECT_TRUE(third.login());
}

TEST(Session, ReleaseEndsJoinAndANullSpiStillLogsIn) {
  MiniFront front;
  TempDir dir;
  auto* api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.path.c_str(), false);
  KirvTest::RecordingSpi spi;
  api->RegisterSpi(&spi);
  api->RegisterFront(front.address().c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Restart);
  api->Init();
  ASSERT_TRUE(spi.wait_for("OnFrontConnected"));
  api->RegisterSpi(nullptr);
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "u1");
  std::strcpy(req.Password, "pw");
  ASSERT_EQ(api->ReqUserLogin(&req, 1), 0);
  auto* impl = static_cast<KIRVJQAPI::CKIRVQvexJQTraderApiImpl*>(api);
  ASSERT_TRUE(KirvTest::eventually([&] { return impl->logged_in(); }));
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/private.flow"));
  EXPECT_EQ(spi.count("OnRspUserLogin"), 0u);

  std::atomic<int> joined{-1};
  std::thread waiter([&] { joined = api->Join(); });
  // Released only once the Join waits: a Join called after the object is
  // gone would be a use after free.
  EXPECT_TRUE(KirvTest::eventually([&] { return impl->joins_waiting() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(joined.load(), -1);
  api->Release();
  waiter.join();
  EXPECT_EQ(joined.load(), 0);
}

// A client that ends the object from inside a callback, and frees its
// callback object as soon as Release returns: no callback may follow, the
// object goes (its flow files are free again), and Join from a callback
// returns instead of waiting for ever.
TEST(Session, ReleaseFromACallbackEndsTheObjectAfterThatCallback) {
  MiniFront front;
  TempDir dir;
  auto* api = KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.path.c_str(), false);
  auto spi = std::make_unique<KirvTest::RecordingSpi>();
  std::atomic<bool> released{false};
  std::atomic<int> join_result{0};
  spi->hook = [&](const KirvTest::Callback& c) {
    if (c.name != "OnRtnOrder" || released) return;
    join_result = api->Join();
    api->Release();
    released = true;
  };
  api->RegisterSpi(spi.get());
  api->RegisterFront(front.address().c_str());
  api->SubscribePrivateFlow(KIRVJQAPI::Restart);
  api->Init();
  ASSERT_TRUE(spi->wait_for("OnFrontConnected"));
  CKIRVQvexJQReqUserLoginField req{};
  std::strcpy(req.LogInAccount, "u1");
  std::strcpy(req.Password, "pw");
  ASSERT_EQ(api->ReqUserLogin(&req, 1), 0);
  ASSERT_TRUE(spi->wait_for("OnRspUserLogin"));
  for (int ref = 1; ref <= 50; ++ref) front.add_private_report(ref, "");
  ASSERT_TRUE(KirvTest::eventually([&] { return released.load(); }));
  EXPECT_EQ(spi->count("OnRtnOrder"), 1u);
  spi.reset();  // a later callback would be a use after free
  EXPECT_EQ(join_result.load(), -1);
  front.add_private_report(51, "");

  // The object is gone once its flow files can be taken again.
  Client next(front.address(), dir.path);
  next.init_and_wait_connected();
  ASSERT_TRUE(KirvTest::eventually([&] { return next.login(); }));
}

// A Join that returned leaves nothing of the object behind, whichever thread
// released it: the flow files it held are free for the next object at once.
TEST(Session, AJoinThatReturnedLeavesTheFlowFilesFree) {
  for (const bool from_callback : {false, true}) {
    SCOPED_TRACE(from_callback ? "Release from a callback" : "Release from another thread");
    MiniFront front;
    TempDir dir;
    Client client(front.address(), dir.path);
    KIRVJQAPI::CKIRVQvexJQTraderApi* api = client.api;
    client.spi.hook = [api, from_callback](const KirvTest::Callback& c) {
      if (from_callback && c.name == "OnRspConnectionInfo") api->Release();
    };
    client.init_and_wait_connected();
    ASSERT_TRUE(client.login());
    client.api = nullptr;  // released below
    KIRVJQAPI::FlowFile::Opened after_join = KIRVJQAPI::FlowFile::Opened::kCannotOpen;
    std::string error;
    std::atomic<bool> joining{false};
    std::thread joiner([&] {
      joining = true;
      EXPECT_EQ(api->Join(), 0);
      KIRVJQAPI::FlowFile file;
      after_join = file.open(dir.path + "/private.flow", error);
    });
    // Join must wait before the object goes: once it has, a Join is a use
    // after free like any call.
    ASSERT_TRUE(KirvTest::eventually([&] { return joining.load(); }));
    std::this_thread::sleep_for(50ms);
    if (from_callback) {
      EXPECT_EQ(api->ReqConnectionInfo(9), 0);
    } else {
      api->Release();
    }
    joiner.join();
    EXPECT_EQ(after_join, KIRVJQAPI::FlowFile::Opened::kYes) << error;
  }
}

// Orders from several threads at once while the front changes the rate
// limits: each accepted order goes out once, whole (its OrderRef is its
// request id), and is answered once. The sanitizer builds watch the packers,
// the limiters and the flow writer meet.
TEST(Session, OrdersFromSeveralThreadsGoOutWholeAndOnce) {
  MiniFront front;
  TempDir dir;
  Client client(front.address(), dir.path);
  client.init_and_wait_connected();
  ASSERT_TRUE(client.login());
  constexpr int kThreads = 4;
  constexpr int kOrders = 150;
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kOrders; ++i) {
        CKIRVQvexJQInputOrderField order{};
        const int id = 1000 + t * kOrders + i;
        order.OrderRef = id;
        std::snprintf(order.SecurityID, sizeof order.SecurityID, "%08d", id);
        order.ExchangeID = t % 2 == 0 ? '1' : '2';
        if (client.api->ReqInputOrder(&order, id) == 0) ++accepted;
      }
    });
  }
  QvexNtfCommFluxChangedField rates{};
  for (int round = 0; round < 20; ++round) {
    rates.OrderInsertCommFlux = rates.SSEOrderInsertCommFlux = rates.SZSEOrderInsertCommFlux = 100000 - round;
    front.peer.publish(1, pkg::kNtfCommFluxChanged, {KirvTest::as_leaf(rates)});
    std::this_thread::sleep_for(1ms);
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(accepted.load(), kThreads * kOrders);
  ASSERT_TRUE(client.spi.wait_for("OnRspInputOrder", static_cast<size_t>(accepted.load()), 30s));
  std::set<int> answered;
  for (const auto& c : client.spi.named("OnRspInputOrder")) {
    const auto order = c.as<CKIRVQvexJQInputOrderField>();
    EXPECT_EQ(order.OrderRef, c.request_id);
    char security[31];
    std::snprintf(security, sizeof security, "%08d", c.request_id);
    EXPECT_STREQ(order.SecurityID, security);
    EXPECT_TRUE(answered.insert(c.request_id).second) << "answered twice: " << c.request_id;
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(kThreads * kOrders));
  EXPECT_EQ(front.requests_with(pkg::kReqInputOrder).size(), static_cast<size_t>(kThreads * kOrders));
}

}  // namespace
