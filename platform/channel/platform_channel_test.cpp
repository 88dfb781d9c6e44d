/*
 * Checks the wake-up descriptor and the TCP dead-peer options against the real kernel. The wake-up
 * is observed through poll, as an event loop would see it, and the socket options are read back
 * with getsockopt after being set. No connection is made, so the time bounds are checked as
 * arithmetic only.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sockopts.h"
#include "wakeup.h"

namespace KirvBase::platform {
namespace {

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // poll also returns 1 for an error or hang-up, so POLLIN is tested separately.
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(WakeupFd, SignalsFromAnotherThreadAndDrainsToQuiet) {
  WakeupFd wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_FALSE(readable(wake.fd(), 0));

  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) wake.signal();
  });
  // Joining first means all 1000 writes are in the counter before the single drain.
  other.join();
  EXPECT_TRUE(readable(wake.fd(), 1000));
  EXPECT_EQ(wake.drain(), 1000u);  // each signal counted once
  // A drained wake-up must not stay readable: a poller would spin on it.
  EXPECT_FALSE(readable(wake.fd(), 0));
  EXPECT_EQ(wake.drain(), 0u);  // nothing pending: must not block
  EXPECT_FALSE(readable(wake.fd(), 0));
}

int get_int(int fd, int level, int name) {
  // Stays -1 if the call fails, a value no caller expects.
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
  return v;
}

TEST(DeadPeerDetection, SetsEveryOptionAndBoundsTheWait) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  DeadPeerLimits limits{4, 1, 3, 9000};
  ASSERT_TRUE(set_dead_peer_detection(fd, limits));
  EXPECT_EQ(get_int(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(get_int(fd, IPPROTO_TCP, TCP_KEEPIDLE), 4);
  EXPECT_EQ(get_int(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(get_int(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(get_int(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 9000);
  // Keepalive gives 4 + 1 * 3 = 7 s and the user time-out 9000 ms gives 9 s; the larger is the
  // bound.
  EXPECT_EQ(dead_peer_bound_s(limits), 9);
  EXPECT_LE(dead_peer_bound_s(DeadPeerLimits{}), 15);
  ::close(fd);

  EXPECT_FALSE(set_dead_peer_detection(-1));
}

}  // namespace
}  // namespace KirvBase::platform
