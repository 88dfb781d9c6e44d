#include "kirv_socket.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace KirvBase {
namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A listening socket on 127.0.0.1 at a port the system chooses.
struct Listener {
  explicit Listener(int backlog = 5) {
    socket.create();
    EXPECT_TRUE(socket.bind("127.0.0.1", 0));
    EXPECT_EQ(socket.listen(backlog), 0);
    port = static_cast<std::uint16_t>(socket.local_port());
    EXPECT_NE(port, 0);
  }
  // Waits (boundedly) for a pending connection and accepts it.
  SOCKET accept_one() {
    if (socket.wait_readable(5, 0) != 1) return NO_SOCKET;
    return socket.accept();
  }
  TcpSocket socket;
  std::uint16_t port = 0;
};

// A port on 127.0.0.1 on which nothing listens, bound all along (a bound
// socket that does not listen refuses connects): once closed, another test
// could take it before it is used.
struct RefusingPort {
  RefusingPort() {
    socket.create();
    EXPECT_TRUE(socket.bind("127.0.0.1", 0));
    socket.read_addresses();  // fills the local half only
    port = static_cast<std::uint16_t>(socket.local_port());
  }
  TcpSocket socket;
  std::uint16_t port = 0;
};

bool is_blocking(SOCKET fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

TEST(TcpSocketConnect, SucceedsBlockingWithBothAddresses) {
  Listener listener;
  TcpSocket client;
  client.create();
  ASSERT_TRUE(client.connect("127.0.0.1", listener.port));
  EXPECT_TRUE(is_blocking(client.handle()));
  EXPECT_STREQ(client.local_address(), "127.0.0.1");
  EXPECT_STREQ(client.peer_address(), "127.0.0.1");
  EXPECT_EQ(client.peer_port(), listener.port);

  TcpSocket server;
  server.attach(listener.accept_one());
  ASSERT_NE(server.handle(), NO_SOCKET);
  EXPECT_EQ(server.peer_port(), client.local_port());
  EXPECT_EQ(server.local_port(), listener.port);

  ASSERT_EQ(client.send("ping", 4), 4);
  char buffer[8] = {};
  ASSERT_EQ(server.recv(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
}

TEST(TcpSocketConnect, RefusedPortFailsWithinTheLimitAndClosesTheSocket) {
  const RefusingPort refusing;
  const std::uint16_t port = refusing.port;
  TcpSocket client;
  client.create();
  const auto start = Clock::now();
  EXPECT_FALSE(client.connect("127.0.0.1", port));
  EXPECT_LT(elapsed_ms(start), 3000);
  EXPECT_EQ(client.handle(), NO_SOCKET);
  // The next attempt starts afresh.
  Listener listener;
  client.create();
  EXPECT_TRUE(client.connect("127.0.0.1", listener.port));
}

TEST(TcpSocketConnect, GivesUpAfterHalfASecondWhenTheBacklogIsFull) {
  Listener listener(0);  // never accepts: the queue fills and later SYNs are dropped
  std::vector<std::unique_ptr<TcpSocket>> queued;
  long failed_after_ms = -1;
  for (int attempt = 0; attempt < 64 && failed_after_ms < 0; ++attempt) {
    auto client = std::make_unique<TcpSocket>();
    client->create();
    const auto start = Clock::now();
    if (client->connect("127.0.0.1", listener.port)) {
      queued.push_back(std::move(client));
    } else {
      failed_after_ms = elapsed_ms(start);
      EXPECT_EQ(client->handle(), NO_SOCKET);
    }
  }
  ASSERT_GE(failed_after_ms, 0) << "the backlog never filled";
  EXPECT_GE(failed_after_ms, 450);
  EXPECT_LT(failed_after_ms, 5000);
}

TEST(TcpSocketConnect, RefusesBadAddressText) {
  const RefusingPort refusing;
  const std::uint16_t port = refusing.port;
  for (const char* ip : {static_cast<const char*>(nullptr), "", "localhost", "127.1", "256.0.0.1",
                         "127.0.0.1 ", "1.2.3.4.5"}) {
    SCOPED_TRACE(ip == nullptr ? "(null)" : ip);
    TcpSocket client;
    client.create();
    EXPECT_FALSE(client.connect(ip, port));
    EXPECT_EQ(client.handle(), NO_SOCKET);
  }
}

TEST(TcpSocketConnect, ASocketThatMeetsItselfIsNoConnection) {
  // Bound to the very port it connects to, a socket opens a connection to
  // itself on Linux; a reconnect loop towards a dead local peer can hit this.
  TcpSocket client;
  client.create();
  ASSERT_TRUE(client.bind("127.0.0.1", 0));
  client.read_addresses();
  const auto port = static_cast<std::uint16_t>(client.local_port());
  EXPECT_FALSE(client.connect("127.0.0.1", port));
  EXPECT_EQ(client.handle(), NO_SOCKET);
}

TEST(TcpSocketAccept, ReturnsNoSocketAtOnceWhenNothingIsPending) {
  Listener listener;
  const auto start = Clock::now();
  EXPECT_EQ(listener.socket.accept(), NO_SOCKET);
  EXPECT_LT(elapsed_ms(start), 1000);
  EXPECT_NE(listener.socket.handle(), NO_SOCKET);  // still listening

  TcpSocket client;
  client.create();
  ASSERT_TRUE(client.connect("127.0.0.1", listener.port));
  TcpSocket server;
  server.attach(listener.accept_one());
  EXPECT_NE(server.handle(), NO_SOCKET);
}

TEST(TcpSocketAccept, AFailingLookClosesTheListeningSocket) {
  Listener listener;
  ::close(listener.socket.handle());  // the handle goes bad behind its back
  EXPECT_EQ(listener.socket.accept(), NO_SOCKET);
  EXPECT_EQ(listener.socket.handle(), NO_SOCKET);
}

// A connected pair on loopback.
struct Pair {
  Pair() {
    client.create();
    EXPECT_TRUE(client.connect("127.0.0.1", listener.port));
    server.attach(listener.accept_one());
    EXPECT_NE(server.handle(), NO_SOCKET);
  }
  Listener listener;
  TcpSocket client;
  TcpSocket server;
};

TEST(TcpSocketWait, ReportsReadinessTimeoutAndEndOfStream) {
  Pair pair;
  EXPECT_EQ(pair.server.wait_readable(0, 0), 0);
  const auto start = Clock::now();
  EXPECT_EQ(pair.server.wait_readable(0, 30), 0);
  EXPECT_GE(elapsed_ms(start), 25);
  EXPECT_EQ(pair.server.wait_writable(0, 0), 1);

  ASSERT_EQ(pair.client.send("x", 1), 1);
  EXPECT_EQ(pair.server.wait_readable(5, 0), 1);
  char byte = 0;
  EXPECT_EQ(pair.server.recv(&byte, 1), 1);

  pair.client.close();
  EXPECT_EQ(pair.server.wait_readable(5, 0), 1);  // end of stream is news too
  EXPECT_EQ(pair.server.recv(&byte, 1), 0);
}

TEST(TcpSocketSend, ToAClosedPeerFailsWithoutSigpipe) {
  Pair pair;
  pair.server.close();
  char block[4096] = {};
  int result = 0;
  // The first sends may still be accepted locally; the reset then fails one.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = pair.client.send(block, sizeof(block));
    if (result >= 0) pair.client.wait_readable(0, 10);
  }
  EXPECT_LT(result, 0);  // and the process is still alive
  EXPECT_FALSE(BaseSocket::would_block());
}

TEST(TcpSocketSend, WouldBlockIsToldApartFromFailure) {
  Pair pair;
  pair.client.set_blocking(false);
  std::vector<char> block(1 << 16);
  int result = 0;
  for (int i = 0; i < 10000 && result >= 0; ++i) result = pair.client.send(block.data(), 65536);
  EXPECT_LT(result, 0);
  EXPECT_TRUE(BaseSocket::would_block());
  // A refused call after it must not read as "would block" still.
  EXPECT_LT(pair.client.send(nullptr, 1), 0);
  EXPECT_FALSE(BaseSocket::would_block());
}

TEST(TcpSocketClose, IsIdempotentAndAClosedSocketRefusesWork) {
  TcpSocket socket;
  socket.close();
  socket.create();
  socket.close();
  socket.close();
  EXPECT_EQ(socket.handle(), NO_SOCKET);
  char byte = 0;
  EXPECT_LT(socket.send(&byte, 1), 0);
  EXPECT_LT(socket.recv(&byte, 1), 0);
  EXPECT_LT(socket.wait_readable(0, 0), 0);
}

TEST(TcpSocketHandles, DescriptorZeroIsAValidSocket) {
  Listener listener;
  ::close(0);  // this test process has no use for stdin
  TcpSocket client;
  client.create();
  ASSERT_EQ(client.handle(), 0);
  ASSERT_TRUE(client.connect("127.0.0.1", listener.port));
  TcpSocket server;
  server.attach(listener.accept_one());
  ASSERT_EQ(client.send("z", 1), 1);
  char byte = 0;
  EXPECT_EQ(server.recv(&byte, 1), 1);
  client.close();
  EXPECT_EQ(fcntl(0, F_GETFD), -1);  // closed, not leaked as "no socket"
}

TEST(TcpSocketHandles, DescriptorsAbove1024AreWaitedOn) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr rlim_t kWanted = 2100;
  if (limit.rlim_cur < kWanted) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kWanted) GTEST_SKIP() << "fd limit too low";
    limit.rlim_cur = kWanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  Pair pair;
  const int high = ::dup2(pair.server.handle(), 2000);
  ASSERT_EQ(high, 2000);
  TcpSocket server;
  server.attach(high);
  EXPECT_EQ(server.wait_readable(0, 0), 0);
  ASSERT_EQ(pair.client.send("h", 1), 1);
  EXPECT_EQ(server.wait_readable(5, 0), 1);
}

}  // namespace
}  // namespace KirvBase
