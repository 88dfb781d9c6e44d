#include "tcpqvexsession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kirv_fake_clock.h"
#include "qvexpackets.h"
#include "qvexpeer.h"
#include "testclient.h"
#include "url.h"

namespace KirvBase {
namespace {

using namespace std::chrono_literals;
using KirvTest::eventually;
using KirvTest::QvexPeer;
using KirvTest::Subscription;
using KirvTest::TestClient;

TEST(TcpQvexClientSession, RefusesAddressesItCouldNeverReach) {
  for (const char* address : {"tcp:127.0.0.1:17001", "127.0.0.1", "tcp://127.0.0.1", "tcp://127.0.0.1:70000",
                              "ssl://127.0.0.1:17001", ""}) {
    SCOPED_TRACE(address);
    Url url(address);
    EXPECT_FALSE(url.valid());
    TestClient client;
    EXPECT_FALSE(client.session().connect(url));
    // What a caller that hands the parts over unchecked gets: no crash, no
    // endless retries, and never a plain connection for an ssl:// address.
    EXPECT_FALSE(client.session().connect(url.host(), url.port()));
    EXPECT_EQ(client.session().port(), 0);
  }
}

// While the front is down the session makes one attempt at each tick of its
// reconnect timer, a second apart, and none between; each failure is
// reported; the tick after the front is back connects. The clock is stepped
// (the timers run at each step), so what is counted is when the attempts
// come, whatever pace a busy machine gives the test.
TEST(TcpQvexClientSession, ReconnectsOncePerSecondUntilTheFrontIsBack) {
  constexpr std::uint64_t kStart = 1'000'000'000'000;
  constexpr std::uint64_t kTick = TcpQvexClientSession::kTimerPeriodUs;
  FakeClock clock(kStart);
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }, 60s));
  // The client's connect completes in the kernel's backlog; a front that
  // closes before accepting would reset it rather than hang up.
  ASSERT_TRUE(eventually([&] { return peer.connections_accepted() == 1; }, 60s));

  peer.stop();
  ASSERT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }, 60s));
  EXPECT_EQ(client.events().disconnects().front(), kDisconnectPeerClosed);
  const auto timers_run_at = [&](std::uint64_t now_us) {
    ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), now_us)) << "the reactor served no timers";
  };
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    timers_run_at(kStart + tick * kTick - kTick / 2);
    EXPECT_EQ(client.events().connect_failed(), tick - 1);
    timers_run_at(kStart + tick * kTick);
    EXPECT_EQ(client.events().connect_failed(), tick);
  }

  peer.restart();
  timers_run_at(kStart + 4 * kTick - kTick / 2);
  EXPECT_EQ(client.events().connected(), 1);
  timers_run_at(kStart + 4 * kTick);
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 2; }, 60s));
  EXPECT_EQ(client.events().connect_failed(), 3);
  EXPECT_TRUE(eventually([&] { return peer.connections_accepted() == 2; }, 60s));
}

TEST(TcpQvexClientSession, AFrontThatHangsUpIsReportedWithItsReason) {
  struct Case {
    const char* what;
    QvexPeer::AcceptMode mode;
    bool reset_later;
    std::set<int> reasons;  // a reset surfaces in whichever call meets it first
  };
  const Case cases[] = {
      {"closes at accept", QvexPeer::AcceptMode::close, false, {kDisconnectPeerClosed}},
      {"resets at accept", QvexPeer::AcceptMode::reset, false, {kDisconnectRecvFailed, kDisconnectSendFailed}},
      {"resets a live connection", QvexPeer::AcceptMode::serve, true, {kDisconnectRecvFailed, kDisconnectSendFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvexPeer peer;
    peer.set_accept_mode(c.mode);
    TestClient client;
    ASSERT_TRUE(client.connect(peer.port()));
    if (c.reset_later) {
      ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
      peer.reset_connection();
    }
    ASSERT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }));
    EXPECT_EQ(c.reasons.count(client.events().disconnects().front()), 1u) << client.events().disconnects().front();
    EXPECT_EQ(client.events().connected(), 1);  // the TCP connect itself succeeded
  }
}

TEST(TcpQvexClientSession, ASilentFrontKeepsTheConnectionAndHearsHeartbeats) {
  QvexPeer peer;
  peer.set_accept_mode(QvexPeer::AcceptMode::silent);
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(client.events().disconnects().empty());
  EXPECT_TRUE(peer.subscriptions().empty());  // it never reads
}

// An API's writing thread runs far ahead of a front that stops reading for
// a few seconds, while the session's heartbeats pile up behind the blocked
// socket. The front, checking every byte, must find each request whole and
// in order and nothing else between them but whole heartbeats.
TEST(TcpQvexClientSession, RequestsAndHeartbeatsStayInStepThroughAStalledFront) {
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() == 3; }));

  constexpr int kRequests = 12000;
  constexpr int kHalf = kRequests / 2;
  auto payload = [](int i) { return static_cast<std::uint16_t>(40 + (i * 97) % 2000); };
  auto fill = [](int i) { return static_cast<char>('A' + i % 58); };
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (int i = 0; i < kRequests; ++i) {
      // A steady pace that runs into the stall, a quiet spell in which
      // heartbeats come due behind the blocked socket, then the same pace
      // again while the front comes back.
      if (i == kHalf) std::this_thread::sleep_until(start + 2800ms);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
      client.write_request(payload(i), fill(i));
    }
  });
  std::this_thread::sleep_until(start + 200ms);
  peer.set_reading(false);
  std::this_thread::sleep_until(start + 3000ms);
  const int heartbeats_before = peer.heartbeats_received();
  peer.set_reading(true);
  writer.join();

  // A framing error closes the connection, and what was not sent is lost.
  // The rest arrive at whatever pace a busy machine gives the two threads.
  eventually([&] { return peer.requests_received() >= kRequests || peer.framing_errors() != 0; }, 60s);
  ASSERT_EQ(peer.framing_errors(), 0);
  ASSERT_TRUE(eventually([&] { return peer.heartbeats_received() > heartbeats_before; }, 60s));
  const std::vector<KirvTest::ReceivedPackage> got = peer.requests();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kRequests));
  int mismatched = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string written = KirvTest::data_package(kQvexDialogFlow, static_cast<std::uint32_t>(i + 1), 0x4000,
                                                       {{0x1234, std::string(payload(i), fill(i))}});
    if (got[i].bytes != written && ++mismatched == 1) ADD_FAILURE() << "request " << i + 1 << " arrived altered";
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(peer.sequence_errors(), 0);
  EXPECT_EQ(peer.subscriptions().size(), 3u);
  EXPECT_TRUE(client.events().disconnects().empty());
  EXPECT_TRUE(client.events().dropped().empty());
}

// connect makes its first attempt and returns, its failure unreported; the
// retries a second apart are reported. The clock stands still until it is
// stepped: connect cannot have waited for a retry, none could come.
TEST(TcpQvexClientSession, FirstFailedAttemptIsSilentLaterOnesAreReported) {
  constexpr std::uint64_t kStart = 1'000'000'000'000;
  constexpr std::uint64_t kTick = TcpQvexClientSession::kTimerPeriodUs;
  FakeClock clock(kStart);
  QvexPeer peer;
  const std::uint16_t port = peer.port();
  peer.stop();
  TestClient client;
  EXPECT_TRUE(client.connect(port));
  EXPECT_EQ(client.events().connect_failed(), 0);
  ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), kStart + kTick));
  EXPECT_EQ(client.events().connect_failed(), 1);
  peer.restart();
  ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), kStart + 2 * kTick));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }, 60s));
  EXPECT_EQ(client.events().connect_failed(), 1);
}

TEST(TcpQvexClientSession, LocalDisconnectNeverReconnectsAndConnectStartsAfresh) {
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }));
  // The front's accept may come after the client has seen its connection.
  ASSERT_TRUE(eventually([&] { return peer.connections_accepted() == 1; }));
  EXPECT_EQ(client.session().disconnect(0), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(client.events().disconnects(), std::vector<int>{0});
  EXPECT_EQ(peer.connections_accepted(), 1);

  ASSERT_TRUE(client.session().connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 2; }));
  // New timers: heartbeats flow again on the new connection.
  ASSERT_TRUE(eventually([&] { return peer.heartbeats_received() >= 1; }, 60s));
}

TEST(TcpQvexClientSession, DestroyingAConnectedSessionReportsOneLocalDisconnect) {
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }));
  client.destroy_session();  // from this thread: carried over to the reactor
  EXPECT_EQ(client.events().disconnects(), std::vector<int>{0});
}

// retarget points the reconnect attempts at another front, on the reactor's
// thread; before a first connect there is nothing to point.
TEST(TcpQvexClientSession, RetargetSendsTheNextAttemptsElsewhere) {
  QvexPeer live;
  QvexPeer gone;
  const std::uint16_t refusing = gone.port();
  gone.stop();
  TestClient client;
  EXPECT_FALSE(client.session().retarget("127.0.0.1", live.port()));  // its reactor does not run yet
  ASSERT_TRUE(client.connect(refusing));
  ASSERT_TRUE(eventually([&] { return client.events().connect_failed() >= 1; }, 60s));
  bool moved = false;
  KirvTest::run_on(client.reactor(), [&] { moved = client.session().retarget("127.0.0.1", live.port()); });
  EXPECT_TRUE(moved);
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }, 60s));
  // The client may see its connection before the front has accepted it.
  EXPECT_TRUE(eventually([&] { return live.connections_accepted() == 1; }));
}

// The owner connects while its reactor runs, to a front that refuses, and
// again as the reconnect timer's tick comes: its attempts and the timer's
// are made one at a time (the sanitizer build watches them meet), and only
// the timer's failures are told. Then a front that answers: its connection
// is announced once, a connect while it stands changes nothing, not even
// past a reconnect period, and its loss is told once before the timer
// connects again. The clock is stepped (the timers run at each step).
TEST(TcpQvexClientSession, ConnectingAgainWhileTheReconnectTimerIsArmedKeepsOneStory) {
  constexpr std::uint64_t kStart = 1'000'000'000'000;
  constexpr std::uint64_t kTick = TcpQvexClientSession::kTimerPeriodUs;
  FakeClock clock(kStart);
  QvexPeer live;
  QvexPeer gone;
  const std::uint16_t refusing = gone.port();
  gone.stop();
  TestClient client;
  client.reactor().start();
  const auto timers_run_at = [&](std::uint64_t now_us) {
    ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), now_us)) << "the reactor served no timers";
  };
  ASSERT_TRUE(client.session().connect("127.0.0.1", refusing));
  timers_run_at(kStart + kTick);
  EXPECT_EQ(client.events().connect_failed(), 1);
  std::thread tick([&] { timers_run_at(kStart + 2 * kTick); });
  ASSERT_TRUE(client.session().connect("127.0.0.1", refusing));
  tick.join();
  EXPECT_EQ(client.events().connect_failed(), 2);
  EXPECT_EQ(client.events().connected(), 0);

  ASSERT_TRUE(client.session().connect("127.0.0.1", live.port()));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1 && live.connections_accepted() == 1; }, 60s));
  EXPECT_TRUE(client.session().connect("127.0.0.1", live.port()));
  timers_run_at(kStart + 4 * kTick);
  KirvTest::run_on(client.reactor(), [] {});  // what the timers queued has been handled
  EXPECT_EQ(client.events().connected(), 1);
  EXPECT_TRUE(client.events().disconnects().empty());
  EXPECT_EQ(live.connections_accepted(), 1);

  live.close_connection();
  ASSERT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }, 60s));
  EXPECT_EQ(client.events().connected(), 1);
  timers_run_at(kStart + 5 * kTick);
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 2; }, 60s));
  EXPECT_EQ(client.events().disconnects(), std::vector<int>{kDisconnectPeerClosed});
}

// A connection closed before the reactor served it (its attach still
// queued) was never announced: the owner hears of neither end, then or once
// the reactor runs.
TEST(TcpQvexClientSession, AConnectionClosedBeforeItWasServedIsNotReported) {
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.session().connect("127.0.0.1", peer.port()));  // the reactor does not run yet
  EXPECT_EQ(client.session().disconnect(kDisconnectLocal), kDisconnectLocal);
  client.reactor().start();
  KirvTest::run_on(client.reactor(), [] {});  // what was queued has been handled
  EXPECT_EQ(client.events().connected(), 0);
  EXPECT_TRUE(client.events().disconnects().empty());
}

// The owner disconnects while the front hangs up: the channel's own
// disconnect on the reactor arms the reconnect timer that the owner's
// disconnect removes. Both must meet on the reactor's thread.
TEST(TcpQvexClientSession, DisconnectRacingAHangUpIsSafe) {
  QvexPeer peer;
  TestClient client;
  for (int round = 1; round <= 150; ++round) {
    ASSERT_TRUE(round == 1 ? client.connect(peer.port()) : client.session().connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(eventually([&] { return client.events().connected() == round && peer.connections_accepted() == round; }));
    std::thread hang_up([&] { peer.close_connection(); });
    EXPECT_EQ(client.session().disconnect(kDisconnectLocal), kDisconnectLocal);
    hang_up.join();
    const std::vector<int> reasons = client.events().disconnects();
    ASSERT_EQ(reasons.size(), static_cast<std::size_t>(round));
    EXPECT_TRUE(reasons.back() == kDisconnectLocal || reasons.back() == kDisconnectPeerClosed) << reasons.back();
  }
}

// A front that stays connected but sends nothing, not even a heartbeat, is
// closed after the idle limit with its own reason; one that heartbeats is not.
// A front heartbeats after a quiet second, so two seconds apart at worst: the
// limit leaves it three more, for a busy machine that holds it up.
TEST(TcpQvexClientSession, AHungFrontIsClosedAfterTheIdleLimit) {
  constexpr auto kLimit = 5s;
  QvexPeer hung;
  hung.set_accept_mode(QvexPeer::AcceptMode::silent);
  QvexPeer alive;  // heartbeats after a quiet second
  TestClient to_hung;
  TestClient to_alive;
  for (TestClient* client : {&to_hung, &to_alive})
    client->session().set_idle_limit_us(std::chrono::duration_cast<std::chrono::microseconds>(kLimit).count());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(to_hung.connect(hung.port()));
  ASSERT_TRUE(to_alive.connect(alive.port()));
  ASSERT_TRUE(eventually([&] { return !to_hung.events().disconnects().empty(); }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, kLimit - 100ms);
  EXPECT_EQ(to_hung.events().disconnects().front(), kDisconnectIdle);
  // Not a local disconnect: the session tries again.
  EXPECT_TRUE(eventually([&] { return to_hung.events().connected() == 2; }, 60s));
  // Past the limit and the check after it.
  std::this_thread::sleep_until(t0 + kLimit + 1500ms);
  EXPECT_TRUE(to_alive.events().disconnects().empty());
  EXPECT_EQ(to_alive.events().connected(), 1);
}

TEST(TcpQvexClientSession, SubscribesFromAnotherThreadWhileConnected) {
  // Flows outlive the session that subscribes them.
  std::vector<std::unique_ptr<QvexFlow>> extra;
  for (std::uint16_t id = 10; id < 30; ++id)
    extra.push_back(std::make_unique<QvexFlow>(id, 1 << 16, 1 << 16, nullptr, nullptr, 0, false, nullptr));
  QvexPeer peer;
  TestClient client;
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
  std::thread subscriber([&] {
    for (auto& flow : extra) client.session().subscribe(flow.get());
  });
  // Meanwhile the reactor receives and looks subscriptions up.
  for (int i = 0; i < 50; ++i) peer.publish_sized(kQvexPrivateFlow, 64);
  subscriber.join();
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 23; }, 60s));
  ASSERT_TRUE(eventually([&] { return client.private_flow().count() == 50; }));
  peer.publish_sized(29, 16);
  ASSERT_TRUE(eventually([&] { return extra.back()->count() == 1; }));
  EXPECT_TRUE(client.events().disconnects().empty());
}

// A subscription made while connected (an API subscribes its return flows
// once the login is answered) goes out at once, the same control package
// the subscribe timer would send a second later, and only once. The clock
// stands still from before the connection: no timer falls due, so only the
// send made at the subscription can bring it. Then the timers run a period
// on, twice (the first pass's sends are out before the second pass), and a
// request sent behind them shows the timer found nothing left to send.
TEST(TcpQvexClientSession, ASubscriptionMadeWhileConnectedGoesOutAtOnce) {
  constexpr std::uint64_t kStart = 1'000'000'000'000;
  struct Case {
    const char* what;
    bool again;  // resubscribe the private flow, else subscribe a new flow
  } cases[] = {{"a new flow", false}, {"the private flow asked for again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(kStart);
    QvexFlow fresh(40, 1 << 16, 1 << 16, nullptr, nullptr, 7, false, nullptr);
    QvexPeer peer;
    for (int i = 0; i < 3; ++i) peer.publish_sized(kQvexPrivateFlow, 16);
    TestClient client;
    ASSERT_TRUE(client.connect(peer.port()));
    ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() == 3 && client.private_flow().count() == 3; },
                           60s));
    if (c.again) {
      client.session().resubscribe(&client.private_flow());
    } else {
      client.session().subscribe(&fresh);
    }
    ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() == 4; }, 60s)) << "it waited for a timer";
    const Subscription got = peer.subscriptions().back();
    EXPECT_EQ(got.flow_id, c.again ? kQvexPrivateFlow : 40);
    EXPECT_EQ(got.sequence, c.again ? 3u : 7u);
    // The timer goes on, and finds nothing left to send.
    const std::uint64_t later = kStart + 2 * TcpQvexClientSession::kTimerPeriodUs;
    ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), later));
    ASSERT_TRUE(KirvTest::run_timers_at(clock, client.reactor(), later));
    client.write_request(16);
    ASSERT_TRUE(eventually([&] { return peer.requests_received() == 1; }, 60s));
    EXPECT_EQ(peer.subscriptions().size(), 4u);
  }
}

}  // namespace
}  // namespace KirvBase
