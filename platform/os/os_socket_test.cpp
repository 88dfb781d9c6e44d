// Waiting on several descriptors at once: each reports what it was asked
// for, end of stream and errors count as ready, a skipped entry never does,
// and a descriptor that is gone fails the wait instead of passing unseen.
#include "os_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "os_poll.h"
#include "wakeup.h"

namespace KirvBase::platform {
namespace {

// Both ends of a TCP connection on 127.0.0.1.
struct Pair {
  int client = no_socket, server = no_socket;
  Pair() {
    const int listener = tcp_socket();
    char text[16];
    int port = 0;
    EXPECT_EQ(bind_ipv4(listener, "127.0.0.1", 0), 0);
    EXPECT_EQ(listen_socket(listener, 1), 0);
    EXPECT_TRUE(local_endpoint(listener, text, sizeof text, port));
    client = tcp_socket();
    EXPECT_EQ(connect_ipv4(client, "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    server = accept_socket(listener);
    close_socket(listener);
  }
  ~Pair() {
    close_socket(client);
    close_socket(server);
  }
};

TEST(WaitAny, EachItemReportsWhatItWasAskedFor) {
  Pair pair;
  WakeupFd wake;
  ASSERT_TRUE(wake.valid());
  WaitItem items[4] = {{pair.server, true}, {wake.fd(), true}, {no_socket, true, true}, {pair.client, false, true}};

  EXPECT_EQ(wait_any(items, 3, 0), 0) << "nothing was sent and nobody woke";
  EXPECT_FALSE(items[0].ready || items[1].ready || items[2].ready);

  EXPECT_EQ(wait_any(items, 4, 0), 1) << "a fresh connection can be written";
  EXPECT_TRUE(items[3].ready);
  EXPECT_FALSE(items[0].ready);

  wake.signal();
  EXPECT_EQ(wait_any(items, 3, 1000000), 1);
  EXPECT_TRUE(items[1].ready);
  EXPECT_FALSE(items[0].ready);
  wake.drain();

  ASSERT_EQ(send_bytes(pair.client, "x", 1), 1);
  EXPECT_EQ(wait_any(items, 3, 1000000), 1);
  EXPECT_TRUE(items[0].ready);
  EXPECT_FALSE(items[1].ready);
  EXPECT_FALSE(items[2].ready) << "a skipped entry";
}

TEST(WaitAny, EndOfStreamIsReadyAndAClosedDescriptorFails) {
  Pair pair;
  ASSERT_TRUE(shutdown_send(pair.client));
  WaitItem item{pair.server, true};
  EXPECT_EQ(wait_any(&item, 1, 1000000), 1);
  char byte;
  EXPECT_EQ(recv_bytes(pair.server, &byte, 1), 0);

  const int gone = tcp_socket();
  close_socket(gone);
  WaitItem stale{gone, true};
  errno = 0;
  EXPECT_EQ(wait_any(&stale, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(WaitAny, WithNothingToWatchItSleepsForTheTimeOut) {
  WaitItem none{no_socket, true};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_any(&none, 1, 30000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

// The reactor's set: a descriptor watched both ways is one entry, each
// direction reports only what it was asked for, a hang-up reaches the
// direction that is watched, and a cleared set forgets the last answers.
TEST(PollSet, EachDirectionReportsWhatItWasAskedFor) {
  Pair pair;
  PollSet set;
  EXPECT_TRUE(set.watch(pair.server, false));
  EXPECT_FALSE(set.watch(pair.server, false)) << "already watched for reading";
  EXPECT_TRUE(set.watch(pair.client, true));
  EXPECT_TRUE(set.watch(pair.client, false));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.fd_at(0), pair.server);

  EXPECT_EQ(set.wait(0), 1) << "only the fresh connection's sending side";
  EXPECT_TRUE(set.ready(pair.client, true));
  EXPECT_FALSE(set.ready(pair.client, false));
  EXPECT_FALSE(set.ready(pair.server, false));
  EXPECT_FALSE(set.ready(pair.server, true)) << "never asked to write";

  ASSERT_EQ(send_bytes(pair.client, "x", 1), 1);
  ASSERT_TRUE(shutdown_send(pair.server));
  EXPECT_EQ(set.wait(1000), 2);
  EXPECT_TRUE(set.ready(pair.server, false));
  EXPECT_TRUE(set.ready(pair.client, false)) << "the peer's end of stream";

  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.ready(pair.server, false));
  EXPECT_EQ(set.wait(0), 0);
}

}  // namespace
}  // namespace KirvBase::platform
