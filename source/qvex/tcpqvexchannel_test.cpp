#include "tcpqvexchannel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qvexpackets.h"
#include "qvexpeer.h"
#include "sockopts.h"
#include "testclient.h"

namespace KirvBase {
namespace {

using namespace std::chrono_literals;
using KirvTest::eventually;
using KirvTest::QvexPeer;
using KirvTest::TestClient;

// A client connected to the peer, with its subscriptions arrived there.
struct Connected {
  QvexPeer peer;
  TestClient client;
  explicit Connected(QvexPeer::Options options = {}) : peer(options) {
    EXPECT_TRUE(client.connect(peer.port()));
    EXPECT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
  }
};

TEST(TcpQvexClientChannel, CommitsCoalescedAndSplitPackagesOnceEach) {
  Connected c;
  const std::string p1 = KirvTest::sized_package(kQvexPrivateFlow, 1, 100);
  const std::string p2 = KirvTest::sized_package(kQvexPrivateFlow, 2, 3000);
  const std::string p3 = KirvTest::sized_package(kQvexPrivateFlow, 3, 4080);  // body 4096
  c.peer.send_raw({p1 + p2});
  c.peer.send_raw({p3.substr(0, 5), p3.substr(5, 2000), p3.substr(2005)}, 30ms);
  ASSERT_TRUE(eventually([&] { return c.client.private_flow().count() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(TestClient::packages(c.client.private_flow()), (std::vector<std::string>{p1, p2, p3}));
  EXPECT_TRUE(c.client.events().disconnects().empty());
}

TEST(TcpQvexClientChannel, MalformedPackageDisconnectsWithItsReasonAndCommitsNothing) {
  QvexPeer peer;
  struct Case {
    const char* what;
    std::string bytes;
    int reason;
  };
  std::string oversize = KirvTest::sized_package(kQvexPrivateFlow, 1, 16);
  wire::store16(oversize.data(), 4097);
  std::string oversize_unknown = oversize;
  wire::store16(oversize_unknown.data() + 2, 55);
  const Case cases[] = {
      {"unsubscribed flow", KirvTest::malformed_package(kDisconnectUnknownFlow, kQvexPrivateFlow, 1),
       kDisconnectUnknownFlow},
      {"sequence gap", KirvTest::malformed_package(kDisconnectSequenceGap, kQvexPrivateFlow, 1),
       kDisconnectSequenceGap},
      {"control with sequence", KirvTest::malformed_package(kDisconnectBadControl, kQvexPrivateFlow, 1),
       kDisconnectBadControl},
      {"leaf overruns root", KirvTest::malformed_package(kDisconnectBadLength, kQvexPrivateFlow, 1),
       kDisconnectBadLength},
      {"pointer node", KirvTest::malformed_package(kDisconnectPointerNode, kQvexPrivateFlow, 1),
       kDisconnectPointerNode},
      {"body over 4096", oversize, kDisconnectBadLength},
      {"body over 4096, unknown flow", oversize_unknown, kDisconnectUnknownFlow},
      // Scrambled on the wire: checked after unscrambling, like any other.
      {"scrambled pointer node",
       KirvTest::scrambled(KirvTest::malformed_package(kDisconnectPointerNode, kQvexPrivateFlow, 1)),
       kDisconnectPointerNode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client;
    const std::size_t before = peer.subscriptions().size();
    ASSERT_TRUE(client.connect(peer.port()));
    ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= before + 3; }));
    // A good package first, so a fault must not take it back.
    peer.send_raw({KirvTest::sized_package(kQvexPublicFlow, 1, 10) + c.bytes});
    ASSERT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }));
    EXPECT_EQ(client.events().disconnects().front(), c.reason);
    EXPECT_EQ(client.private_flow().count(), 0);
    EXPECT_EQ(client.public_flow().count(), 1);
    client.session().disconnect(0);
  }
}

TEST(TcpQvexClientChannel, FirstScrambledPackageTurnsScramblingOnForWhatItSends) {
  Connected c;
  c.client.write_request(20, 'a');
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 1; }));
  EXPECT_FALSE(c.peer.requests()[0].scrambled);
  EXPECT_FALSE(c.client.channel().scramble());

  c.peer.set_scramble(true);
  const std::uint32_t seq = c.peer.publish_sized(kQvexPrivateFlow, 33);
  ASSERT_TRUE(eventually([&] { return c.client.private_flow().count() == 1; }));
  // Held plain, as its writer sent it.
  EXPECT_EQ(TestClient::packages(c.client.private_flow())[0], KirvTest::sized_package(kQvexPrivateFlow, seq, 33));
  EXPECT_TRUE(c.client.channel().scramble());

  c.client.write_request(21, 'b');
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 2; }));
  const KirvTest::ReceivedPackage got = c.peer.requests()[1];
  EXPECT_TRUE(got.scrambled);
  EXPECT_EQ(got.bytes, TestClient::packages(c.client.requests())[1]);
}

TEST(TcpQvexClientChannel, SendsAHeartbeatAfterAQuietSecond) {
  Connected c;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return c.peer.heartbeats_received() >= 1; }, 5000ms));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 500ms);  // not while the connection is fresh
}

// The peer stops reading and its buffers are tiny, so the client's sends
// would block and go out in part; every request must still arrive once,
// whole and in order.
class BackPressure : public ::testing::TestWithParam<bool> {};

TEST_P(BackPressure, BlockedAndPartialSendsResumeExactly) {
  QvexPeer::Options options;
  options.receive_buffer = 8192;
  options.scramble = GetParam();
  Connected c(options);
  if (GetParam()) {
    c.peer.publish_sized(kQvexPrivateFlow, 8);  // turns the client's scrambling on
    // The commit publishes the flag the reactor set before it.
    ASSERT_TRUE(eventually([&] { return c.client.private_flow().count() == 1; }));
    ASSERT_TRUE(c.client.channel().scramble());
  }
  const int fd = c.client.channel().socket().handle();
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  c.peer.set_reading(false);

  constexpr int kRequests = 150;
  for (int i = 0; i < kRequests; ++i) c.client.write_request(static_cast<std::uint16_t>(100 + (i * 37) % 1900), static_cast<char>('a' + i % 26));
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(c.peer.requests().size(), static_cast<std::size_t>(kRequests));
  c.peer.set_reading(true);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() >= kRequests; }, 10000ms));
  std::this_thread::sleep_for(50ms);

  const std::vector<std::string> sent = TestClient::packages(c.client.requests());
  const std::vector<KirvTest::ReceivedPackage> got = c.peer.requests();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].bytes, sent[i]) << "request " << i + 1;
    EXPECT_EQ(got[i].scrambled, GetParam());
  }
  EXPECT_EQ(c.peer.sequence_errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndScrambled, BackPressure, ::testing::Bool());

TEST(TcpQvexClientChannel, RepeatedSubscriptionNeverSendsARequestTwice) {
  Connected c;
  for (int i = 0; i < 5; ++i) c.client.write_request(50);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 5; }));
  // The peer asks again from the start on the same connection.
  c.peer.send_raw({KirvTest::control_package(kQvexDialogFlow, 0)});
  c.client.write_request(50);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() >= 6; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c.peer.requests().size(), 6u);
  EXPECT_EQ(c.peer.sequence_errors(), 0);
}

TEST(TcpQvexClientChannel, UnsentRequestsAreReportedWhenTheConnectionDrops) {
  QvexPeer::Options options;
  options.subscribe_requests = false;  // nothing of the request flow goes out
  Connected c(options);
  for (int i = 0; i < 3; ++i) c.client.write_request(40);
  c.peer.close_connection();
  ASSERT_TRUE(eventually([&] { return !c.client.events().dropped().empty(); }));
  const DroppedPackages d = c.client.events().dropped().front();
  EXPECT_EQ(d.first_sequence, 1);
  EXPECT_EQ(d.last_sequence, 3);
  EXPECT_EQ(c.client.events().disconnects().front(), kDisconnectPeerClosed);
}

TEST(TcpQvexClientChannel, ResubscribesFromTheRightSequencesAfterReconnect) {
  Connected c;
  c.peer.publish_sized(kQvexPrivateFlow, 10);
  c.peer.publish_sized(kQvexPrivateFlow, 10);
  c.peer.publish_sized(kQvexDialogFlow, 10);
  c.client.write_request(30);
  ASSERT_TRUE(eventually([&] {
    return c.client.private_flow().count() == 2 && c.client.responses().count() == 1 && c.peer.requests().size() == 1;
  }));
  const std::size_t before = c.peer.subscriptions().size();
  c.peer.close_connection();
  ASSERT_TRUE(eventually([&] { return c.peer.subscriptions().size() >= before + 3; }, 5000ms));
  std::vector<std::pair<int, int>> again;
  for (std::size_t i = before; i < c.peer.subscriptions().size(); ++i)
    again.emplace_back(c.peer.subscriptions()[i].flow_id, c.peer.subscriptions()[i].sequence);
  EXPECT_EQ(again, (std::vector<std::pair<int, int>>{{kQvexDialogFlow, 0}, {kQvexPrivateFlow, 2}, {kQvexPublicFlow, 0}}));

  // The request flow starts again at 1 on the new connection.
  c.client.write_request(30);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 2; }));
  EXPECT_EQ(c.peer.requests()[1].sequence, 1u);
}

TEST(TcpQvexClientChannel, WithNothingToSendItAsksForNoWritability) {
  QvexPeer::Options options;
  options.subscribe_requests = false;  // nothing of the request flow may go
  Connected c(options);
  c.client.write_request(10);
  int result = 0;
  SOCKET r = NO_SOCKET;
  SOCKET w = NO_SOCKET;
  // Once the subscriptions have gone, only the unsubscribed request waits.
  KirvTest::run_on(c.client.reactor(), [&] {
    c.client.channel().get_fds(r, w);
    result = c.client.channel().write();
  });
  EXPECT_NE(r, NO_SOCKET);
  EXPECT_EQ(w, NO_SOCKET);
  EXPECT_EQ(result, -2);
}

TEST(TcpQvexClientChannel, ConnectedSocketDetectsADeadPeerInBoundedTime) {
  Connected c;
  const int fd = c.client.channel().socket().handle();
  const platform::DeadPeerLimits limits;
  struct Option {
    int level, name, expected;
  };
  for (const Option& o : {Option{SOL_SOCKET, SO_KEEPALIVE, 1}, Option{IPPROTO_TCP, TCP_KEEPIDLE, limits.idle_s},
                          Option{IPPROTO_TCP, TCP_KEEPINTVL, limits.interval_s},
                          Option{IPPROTO_TCP, TCP_KEEPCNT, limits.probes},
                          Option{IPPROTO_TCP, TCP_USER_TIMEOUT, limits.user_timeout_ms}}) {
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(fd, o.level, o.name, &value, &len), 0);
    EXPECT_EQ(value, o.expected) << o.name;
  }
  EXPECT_LE(platform::dead_peer_bound_s(limits), 15);
}

}  // namespace
}  // namespace KirvBase
