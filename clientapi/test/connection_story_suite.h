// Test suite: the story of connections that an API object tells its caller,
// run through the library's public class against two scripted loopback
// fronts, one row of a table of front behaviours per test. Each library's
// tests instantiate it, in namespace story_suite, with traits:
//
//   struct Traits {
//     using Api = ...;                         // the public API class
//     // The library's callback class: forwards OnFrontConnected,
//     // OnFrontDisconnected and OnRspUserLogin to `listener`.
//     struct Spi { story_suite::Listener* listener = nullptr; ... };
//     static Api* create();                    // a TCP object
//     static int login(Api* api, int request_id);  // account "u1", password "pw"
//     static int gated(Api* api);              // a request that needs a login: -1 without one
//   };
//
// The client logs in from OnFrontConnected, once per connection, with the
// connection's number as the request id, as the READMEs teach. Whatever the
// front does, the callbacks must tell one story per connection: connected,
// at most one login answer of that connection, disconnected; never two
// connected without a disconnected between, never a disconnected without a
// connection; no success of an ended connection, and no request accepted
// on the strength of one. Each row runs several objects at once, round after
// round, so that a race that shows once in three runs shows here.
//
// Thread contract: one test thread; the client's callbacks run on each
// object's callback thread; the fronts' scripts on their peers' reactors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "heldport.h"
#include "qvex_packages.h"
#include "qvex_records.h"
#include "qvexpackets.h"
#include "qvexpeer.h"

namespace story_suite {

using namespace std::chrono_literals;

// What the library's callback class reports.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void connected() = 0;
  virtual void disconnected(int reason) = 0;
  virtual void login_answer(int error_id, int request_id) = 0;
};

// The wait for a login answer of the rows that lean on it: a silent front,
// and those that answer around it.
inline constexpr int kLoginWaitMs = 1000;
// The wait of every other row: past the goal's limit, so that it never ends
// a connection there. A front slow to answer on a busy machine is not taken
// for a silent one, and each row shows its own story.
inline constexpr int kLoginWaitPastTheGoalMs = 120'000;
inline constexpr int kNoProbe = INT32_MIN;

// One callback as the client saw it. probe: what the request that needs a
// login returned at that moment (kNoProbe: not asked).
struct Event {
  enum Kind { kConnected, kDisconnected, kLogin } kind;
  int value = 0;       // the reason, or the login answer's ErrorID
  int request_id = 0;  // login answers
  int probe = kNoProbe;
};

inline std::string describe(const std::vector<Event>& events) {
  std::ostringstream out;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::kConnected: out << " connected"; break;
      case Event::kDisconnected: out << " disconnected(" << e.value << ")"; break;
      case Event::kLogin: out << " login(error " << e.value << ", request " << e.request_id << ")"; break;
    }
    if (e.probe != kNoProbe) out << "[request " << e.probe << "]";
  }
  return out.str();
}

// What breaks the story, one line each; empty when it holds.
inline std::vector<std::string> story_faults(const std::vector<Event>& events) {
  std::vector<std::string> faults;
  bool open = false;
  int connection = 0;    // the connection open now (or last ended)
  int answers = 0;       // login answers delivered in it
  bool logged_in = false;  // its own login succeeded
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const std::string at = "event " + std::to_string(i + 1) + ": ";
    switch (e.kind) {
      case Event::kConnected:
        if (open) faults.push_back(at + "connected again without a disconnected");
        open = true;
        ++connection;
        answers = 0;
        logged_in = false;
        break;
      case Event::kDisconnected:
        if (!open) faults.push_back(at + "disconnected with no connection open");
        open = false;
        logged_in = false;
        break;
      case Event::kLogin:
        if (!open) {
          if (e.value == 0) faults.push_back(at + "a login success after its connection ended");
          break;
        }
        if (++answers > 1) faults.push_back(at + "a second login answer on one connection");
        if (e.value == 0 && e.request_id != connection) {
          faults.push_back(at + "a success of login " + std::to_string(e.request_id) + " on connection " +
                           std::to_string(connection));
        }
        if (e.value == 0 && e.request_id == connection) logged_in = true;
        break;
    }
    if (e.probe != kNoProbe && !logged_in && e.probe != -1) {
      faults.push_back(at + "a request that needs a login returned " + std::to_string(e.probe) +
                       " before this connection's login succeeded");
    }
  }
  return faults;
}

// The client of the READMEs: logs in from OnFrontConnected, once per
// connection, and records every callback with the probe.
template <class Traits>
class Client : public Listener {
 public:
  using Api = typename Traits::Api;

  void start(Api* api) { m_api = api; }

  void connected() override {
    const int probe = Traits::gated(m_api);
    const int request_id = ++m_connections;
    record({Event::kConnected, 0, 0, probe});
    Traits::login(m_api, request_id);
  }
  void disconnected(int reason) override { record({Event::kDisconnected, reason, 0, kNoProbe}); }
  void login_answer(int error_id, int request_id) override {
    const bool own_success = error_id == 0 && request_id == m_connections;
    record({Event::kLogin, error_id, request_id, own_success ? kNoProbe : Traits::gated(m_api)});
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  int connections() const { return m_seen_connections.load(); }
  bool logged_in() const { return m_logged_in.load(); }
  bool refused() const { return m_refused.load(); }

 private:
  void record(const Event& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(e);
    if (e.kind == Event::kConnected) ++m_seen_connections;
    if (e.kind == Event::kLogin && e.value == 0) m_logged_in = true;
    if (e.kind == Event::kLogin && e.value != 0) m_refused = true;
  }

  Api* m_api = nullptr;
  int m_connections = 0;  // callback thread
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::atomic<int> m_seen_connections{0};
  std::atomic<bool> m_logged_in{false};
  std::atomic<bool> m_refused{false};
};

// What a front does with a connection.
enum class Behaviour {
  kServe,             // answers the login at once
  kSilent,            // takes the connection and never says anything
  kCloseAtOnce,       // takes the connection and closes it
  kAnswerThenClose,   // answers the login, then closes
  kError,             // answers the login with an error
  kAnswerBeforeWait,  // answers the login a while before the wait ends
  kAnswerAfterWait,   // answers the login a while after the wait ended
  kFlapping,          // by turns: closes before the answer, answers and closes, answers and stays a little
  kRefused,           // nobody listens
};

// A loopback front that answers logins (both libraries' login is the same
// package) by its behaviour. The login answer's SessionID is the front's
// connection number.
class StoryFront {
 public:
  explicit StoryFront(Behaviour behaviour) : m_behaviour(behaviour) {
    if (behaviour == Behaviour::kRefused) {
      // The port after it too: the trader API looks for its query front there.
      m_held = KirvTest::HeldPort::consecutive(2);
      return;
    }
    m_peer = std::make_unique<KirvTest::QvexPeer>(KirvTest::QvexPeer::Options{});
    if (behaviour == Behaviour::kSilent) m_peer->set_accept_mode(KirvTest::QvexPeer::AcceptMode::silent);
    if (behaviour == Behaviour::kCloseAtOnce) m_peer->set_accept_mode(KirvTest::QvexPeer::AcceptMode::close);
    m_peer->set_request_handler([this](KirvTest::QvexPeer& peer, const KirvTest::ReceivedPackage& request) {
      answer(peer, request);
    });
  }
  ~StoryFront() {
    // No close is scheduled from here on, and those scheduled end before
    // the peer goes.
    std::vector<std::thread> closers;
    {
      std::lock_guard<std::mutex> lock(m_closers_mutex);
      m_closing = true;
      closers.swap(m_closers);
    }
    for (auto& t : closers) t.join();
    m_peer.reset();
  }

  bool ready() const { return m_peer != nullptr || (!m_held.empty() && m_held.front().held()); }
  std::string address() const {
    const int port = m_peer != nullptr ? m_peer->port() : m_held.empty() ? 0 : m_held.front().port();
    return "tcp://127.0.0.1:" + std::to_string(port);
  }

 private:
  static std::uint16_t package_tid(const std::string& bytes) {
    std::uint16_t tid = 0;
    if (bytes.size() >= 12) std::memcpy(&tid, bytes.data() + 8 + 2, 2);
    return tid;
  }
  static QvexReqUserLoginField login_of(const std::string& bytes) {
    QvexReqUserLoginField req{};
    if (bytes.size() > 24) std::memcpy(&req, bytes.data() + 24, std::min(bytes.size() - 24, sizeof req));
    return req;
  }
  template <class T>
  static KirvTest::Leaf leaf(const T& record) {
    return KirvTest::Leaf{T::kTid, std::string(reinterpret_cast<const char*>(&record), sizeof record)};
  }

  void answer(KirvTest::QvexPeer& peer, const KirvTest::ReceivedPackage& request) {
    if (package_tid(request.bytes) != KirvBase::pkg::kReqUserLogin) return;
    const int connection = peer.handled_connection();
    Behaviour behaviour = m_behaviour;
    if (behaviour == Behaviour::kFlapping) {
      static constexpr Behaviour kTurns[] = {Behaviour::kCloseAtOnce, Behaviour::kAnswerThenClose, Behaviour::kServe};
      behaviour = kTurns[connection % 3];
    }
    if (behaviour == Behaviour::kCloseAtOnce) {
      peer.close_connection();
      return;
    }
    const QvexReqUserLoginField req = login_of(request.bytes);
    QvexRspUserLoginField rsp{};
    std::strcpy(rsp.TradingDay, "20261214");
    std::memcpy(rsp.UserID, req.LogInAccount, sizeof rsp.UserID - 1);
    rsp.FrontID = 1;
    rsp.SessionID = connection;
    rsp.RequestID = req.RequestID;
    QvexRspInfoField info{};
    if (behaviour == Behaviour::kError) {
      info.ErrorID = 12400;
      std::strcpy(info.ErrorMsg, "refused");
    }
    const std::vector<KirvTest::Leaf> leaves{leaf(rsp), leaf(info)};
    if (behaviour == Behaviour::kAnswerBeforeWait || behaviour == Behaviour::kAnswerAfterWait) {
      // Sent later on this connection only: one the client closed meanwhile
      // takes it with it.
      const int delay = behaviour == Behaviour::kAnswerBeforeWait ? kLoginWaitMs * 6 / 10 : kLoginWaitMs * 14 / 10;
      const std::string package =
          KirvTest::data_package(1, peer.next_sequence(1), KirvBase::pkg::kRspUserLogin, leaves);
      peer.send_raw({std::string(), package}, std::chrono::milliseconds(delay));
      return;
    }
    peer.publish(1, KirvBase::pkg::kRspUserLogin, leaves);
    // Closed from another thread: the answer leaves before the close, which
    // waits for the peer's reactor to be done with this request. A flapping
    // front stays up for a little while after answering.
    if (behaviour == Behaviour::kAnswerThenClose) close_later(connection, 0ms);
    if (behaviour == Behaviour::kServe && m_behaviour == Behaviour::kFlapping) {
      close_later(connection, std::chrono::milliseconds(30 + 20 * (connection % 4)));
    }
  }

  void close_later(int connection, std::chrono::milliseconds after) {
    KirvTest::QvexPeer* peer = m_peer.get();
    std::lock_guard<std::mutex> lock(m_closers_mutex);
    if (m_closing) return;
    m_closers.emplace_back([peer, connection, after] {
      std::this_thread::sleep_for(after);
      peer->close_connection(connection);
    });
  }

  const Behaviour m_behaviour;
  std::vector<KirvTest::HeldPort> m_held;
  std::unique_ptr<KirvTest::QvexPeer> m_peer;
  std::mutex m_closers_mutex;
  std::vector<std::thread> m_closers;
  bool m_closing = false;
};

// Where a run may stop: the story so far has reached the row's goal.
enum class Goal {
  kLoggedIn,       // a login succeeded
  kRefused,        // a login was refused
  kConnections3,   // three connections came (the later ones after losses)
  kConnections5,
};

struct Row {
  const char* name;
  Behaviour first;   // registered first: the object starts there
  Behaviour second;
  Goal goal;
  int login_wait_ms = kLoginWaitPastTheGoalMs;
};

// The table of front behaviours. Every row has two fronts, so that a
// connection that fails moves on to the other.
inline constexpr Row kSilentFront{"a silent front", Behaviour::kSilent, Behaviour::kServe, Goal::kLoggedIn,
                                  kLoginWaitMs};
// The login's wait outlasts the idle limit (6 s): the idle close ends it.
inline constexpr Row kSilentPastTheIdleLimit{"a silent front closed for idling", Behaviour::kSilent,
                                             Behaviour::kServe, Goal::kLoggedIn, 10'000};
inline constexpr Row kAnswerThenClose{"a front that answers the login and closes", Behaviour::kAnswerThenClose,
                                      Behaviour::kServe, Goal::kConnections3};
inline constexpr Row kCloseAtOnce{"a front that closes at once", Behaviour::kCloseAtOnce, Behaviour::kServe,
                                  Goal::kLoggedIn};
inline constexpr Row kErrorAnswer{"a front that refuses the login", Behaviour::kError, Behaviour::kServe,
                                  Goal::kRefused};
inline constexpr Row kJustBeforeTheWait{"a front that answers just before the wait ends",
                                        Behaviour::kAnswerBeforeWait, Behaviour::kServe, Goal::kLoggedIn,
                                        kLoginWaitMs};
inline constexpr Row kJustAfterTheWait{"a front that answers just after the wait ended",
                                       Behaviour::kAnswerAfterWait, Behaviour::kServe, Goal::kLoggedIn,
                                       kLoginWaitMs};
inline constexpr Row kTwoFlappingFronts{"two flapping fronts", Behaviour::kFlapping, Behaviour::kFlapping,
                                        Goal::kConnections5};
inline constexpr Row kRefusedPort{"a refused port", Behaviour::kRefused, Behaviour::kServe, Goal::kLoggedIn};

// Objects run at once in a round, and rounds in a row: 12 runs of a row.
inline constexpr int kObjectsAtOnce = 4;
inline constexpr int kRounds = 3;
inline constexpr auto kGoalLimit = 20s;

template <class Traits>
class ConnectionStory : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("JQAPI_LOGIN_ANSWER_WAIT_MS");
    if (old != nullptr) m_old_wait = old;
  }
  void TearDown() override {
    if (m_old_wait.empty()) {
      ::unsetenv("JQAPI_LOGIN_ANSWER_WAIT_MS");
    } else {
      ::setenv("JQAPI_LOGIN_ANSWER_WAIT_MS", m_old_wait.c_str(), 1);
    }
  }

  void run(const Row& row) {
    SCOPED_TRACE(row.name);
    ::setenv("JQAPI_LOGIN_ANSWER_WAIT_MS", std::to_string(row.login_wait_ms).c_str(), 1);
    for (int round = 0; round < kRounds; ++round) {
      struct Run {
        StoryFront first, second;
        Client<Traits> client;
        typename Traits::Spi spi;
        typename Traits::Api* api = nullptr;
        Run(Behaviour a, Behaviour b) : first(a), second(b) {}
      };
      std::vector<std::unique_ptr<Run>> runs;
      for (int i = 0; i < kObjectsAtOnce; ++i) {
        auto r = std::make_unique<Run>(row.first, row.second);
        ASSERT_TRUE(r->first.ready() && r->second.ready()) << "no loopback port";
        r->spi.listener = &r->client;
        r->api = Traits::create();
        r->client.start(r->api);
        r->api->RegisterSpi(&r->spi);
        r->api->RegisterFront((r->first.address() + "," + r->second.address()).c_str());
        runs.push_back(std::move(r));
      }
      for (auto& r : runs) r->api->Init();
      for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& r = *runs[i];
        const bool reached = KirvTest::eventually([&] { return reached_goal(row.goal, r.client); }, kGoalLimit);
        EXPECT_TRUE(reached) << "round " << round << ", object " << i << ": the goal was not reached:"
                             << describe(r.client.events());
      }
      for (auto& r : runs) {
        r->api->Release();
        const std::vector<Event> events = r->client.events();
        for (const std::string& fault : story_faults(events)) {
          ADD_FAILURE() << "round " << round << ": " << fault << "\n  the story:" << describe(events);
        }
      }
    }
  }

 private:
  static bool reached_goal(Goal goal, const Client<Traits>& client) {
    switch (goal) {
      case Goal::kLoggedIn: return client.logged_in();
      case Goal::kRefused: return client.refused();
      case Goal::kConnections3: return client.connections() >= 3;
      case Goal::kConnections5: return client.connections() >= 5;
    }
    return false;
  }

  std::string m_old_wait;
};

TYPED_TEST_SUITE_P(ConnectionStory);

TYPED_TEST_P(ConnectionStory, SilentFront) { this->run(kSilentFront); }
TYPED_TEST_P(ConnectionStory, SilentFrontClosedForIdling) { this->run(kSilentPastTheIdleLimit); }
TYPED_TEST_P(ConnectionStory, FrontThatAnswersTheLoginAndCloses) { this->run(kAnswerThenClose); }
TYPED_TEST_P(ConnectionStory, FrontThatClosesAtOnce) { this->run(kCloseAtOnce); }
TYPED_TEST_P(ConnectionStory, FrontThatRefusesTheLogin) { this->run(kErrorAnswer); }
TYPED_TEST_P(ConnectionStory, AnswerJustBeforeTheWaitEnds) { this->run(kJustBeforeTheWait); }
TYPED_TEST_P(ConnectionStory, AnswerJustAfterTheWaitEnded) { this->run(kJustAfterTheWait); }
TYPED_TEST_P(ConnectionStory, TwoFlappingFronts) { this->run(kTwoFlappingFronts); }
TYPED_TEST_P(ConnectionStory, RefusedPort) { this->run(kRefusedPort); }

REGISTER_TYPED_TEST_SUITE_P(ConnectionStory, SilentFront, SilentFrontClosedForIdling,
                            FrontThatAnswersTheLoginAndCloses, FrontThatClosesAtOnce, FrontThatRefusesTheLogin,
                            AnswerJustBeforeTheWaitEnds, AnswerJustAfterTheWaitEnded, TwoFlappingFronts, RefusedPort);

}  // namespace story_suite
