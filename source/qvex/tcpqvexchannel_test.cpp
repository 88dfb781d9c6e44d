#include "tcpqvexchannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "kirv_clock.h"
#include "kirv_fake_clock.h"
#include "long_sleep.h"
#include "os_socket.h"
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
  explicit Connected(QvexPeer::Options options = {}, int segment_size = TestClient::kSegment)
      : peer(options), client(segment_size) {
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

// The framework clock stands still but where the test steps it, so the
// quiet second is the channel's own and not the machine's pace. The
// session's timer is due a second after the connection; a request sent just
// before makes that tick find the channel busy.
TEST(TcpQvexClientChannel, SendsAHeartbeatAfterAQuietSecond) {
  FakeClock clock(1'000'000'000'000);
  Connected c;
  auto step = [&](std::uint64_t us) {
    KirvTest::run_on(c.client.reactor(), [&] { clock.advance(us); });
    // Two turns of the reactor: the pass between them ran its due timers.
    KirvTest::run_on(c.client.reactor(), [] {});
    KirvTest::run_on(c.client.reactor(), [] {});
  };
  step(900'000);
  c.client.write_request(20, 'a');
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 1; }));
  step(200'000);  // the tick is due, the last send 0.2 s old
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.peer.heartbeats_received(), 0);
  step(1'000'000);
  EXPECT_TRUE(eventually([&] { return c.peer.heartbeats_received() >= 1; }, 60s));
}

// The peer stops reading and its buffers are tiny, so the client's sends
// would block and go out in part; every request must still arrive once,
// whole and in order. With segments too small for a second package, every
// batch the socket refuses waits in a segment the reader has left, while the
// writer goes on and recycles segments.
class BackPressure : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(BackPressure, BlockedAndPartialSendsResumeExactly) {
  const bool scramble = std::get<0>(GetParam());
  QvexPeer::Options options;
  options.receive_buffer = 8192;
  options.scramble = scramble;
  Connected c(options, std::get<1>(GetParam()));
  if (scramble) {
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
  // What was written; a recycling flow no longer holds the first of them.
  std::vector<std::string> sent;
  for (int i = 0; i < kRequests; ++i) {
    // In waves, so that the writer goes on while the socket is blocked.
    if (i % 50 == 0) std::this_thread::sleep_for(50ms);
    const auto payload = static_cast<std::uint16_t>(100 + (i * 37) % 1900);
    const char fill = static_cast<char>('a' + i % 26);
    c.client.write_request(payload, fill);
    sent.push_back(KirvTest::data_package(kQvexDialogFlow, static_cast<std::uint32_t>(i + 1), 0x4000,
                                          {{0x1234, std::string(payload, fill)}}));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(c.peer.requests().size(), static_cast<std::size_t>(kRequests));
  c.peer.set_reading(true);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() >= kRequests; }, 30000ms));
  std::this_thread::sleep_for(50ms);

  const std::vector<KirvTest::ReceivedPackage> got = c.peer.requests();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].bytes, sent[i]) << "request " << i + 1;
    EXPECT_EQ(got[i].scrambled, scramble);
  }
  EXPECT_EQ(c.peer.sequence_errors(), 0);
  EXPECT_TRUE(c.client.events().dropped().empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndScrambled, BackPressure,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(TestClient::kSegment, 4096)));

// Keeps the client's reactor inside one event until released, so that only
// the test's thread sends (as an API's writing thread does) and the test
// says what the reactor's thread does meanwhile.
class HeldReactor {
 public:
  explicit HeldReactor(Reactor& reactor)
      : m_thread([this, &reactor] { KirvTest::run_on(reactor, [this] { serve(); }); }) {
    run([] {});
  }
  ~HeldReactor() { release(); }

  // Runs fn on the held reactor's thread and waits for it.
  void run(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(m_mu);
    m_task = &fn;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_task == nullptr; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_released = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      m_cv.wait(lock, [&] { return m_task != nullptr || m_released; });
      if (m_task == nullptr) return;
      (*m_task)();
      m_task = nullptr;
      m_cv.notify_all();
    }
  }

  std::mutex m_mu;
  std::condition_variable m_cv;
  const std::function<void()>* m_task = nullptr;
  bool m_released = false;
  std::thread m_thread;
};

// Lets the client's socket take only so many more bytes (then every send
// would block) until the budget is lifted.
class SendBudget {
 public:
  explicit SendBudget(int fd) : m_fd(fd) {}
  ~SendBudget() { lift(); }
  void set(long bytes) { platform::set_send_budget(m_fd, bytes); }
  void lift() { platform::set_send_budget(m_fd, -1); }

 private:
  int m_fd;
};

// A package cut short by one sending thread must be finished before anything
// else goes on the socket, whichever thread sends next and whatever waits on
// the control flow meanwhile: a heartbeat or a subscription inside a request
// desynchronises the peer for good.
TEST(TcpQvexClientChannel, APackageCutShortIsFinishedBeforeAnyControlPackage) {
  enum class Cut { by_writer, by_reactor };
  enum class Control { heartbeat, subscription };
  struct Case {
    const char* what;
    Cut cut;
    Control control;
    bool scramble;
  };
  const Case cases[] = {
      {"writer cut, heartbeat", Cut::by_writer, Control::heartbeat, false},
      {"writer cut, subscription", Cut::by_writer, Control::subscription, false},
      {"writer cut, heartbeat, scrambled", Cut::by_writer, Control::heartbeat, true},
      {"reactor cut, heartbeat", Cut::by_reactor, Control::heartbeat, false},
      {"reactor cut, subscription, scrambled", Cut::by_reactor, Control::subscription, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    QvexPeer::Options options;
    options.heartbeats = false;
    options.scramble = t.scramble;
    Connected c(options);
    if (t.scramble) {
      c.peer.publish_sized(kQvexPrivateFlow, 8);  // turns the client's scrambling on
      ASSERT_TRUE(eventually([&] { return c.client.private_flow().count() == 1; }));
    }
    TcpQvexClientChannel& channel = c.client.channel();
    SendBudget budget(channel.socket().handle());
    const std::size_t subscriptions = c.peer.subscriptions().size();
    HeldReactor held(c.client.reactor());

    auto queue_control = [&] {
      if (t.control == Control::heartbeat) {
        held.run([&] {
          FakeClock two_quiet_seconds_later(now_us() + 2'000'000);
          channel.send_heartbeat();
        });
      } else {
        channel.resubscribe(&c.client.private_flow());
        held.run([&] { channel.send_subscriptions(); });
      }
    };

    if (t.cut == Cut::by_writer) {
      budget.set(100);
      c.client.write_request(1000);  // 1024 bytes; the writing thread sends 100
      queue_control();
      budget.lift();
      held.release();  // the reactor's write finishes
    } else {
      budget.set(0);
      c.client.write_request(1000);  // the writing thread sends nothing
      budget.set(100);
      held.run([&] { channel.write(); });  // the reactor sends 100
      queue_control();
      budget.lift();
      c.client.write_request(700);  // the writing thread finishes
      held.release();
    }

    const std::vector<std::string> written = TestClient::packages(c.client.requests());
    const bool arrived = eventually(
        [&] {
          return c.peer.requests().size() >= written.size() &&
                 (t.control == Control::heartbeat ? c.peer.heartbeats_received() >= 1
                                                  : c.peer.subscriptions().size() > subscriptions);
        },
        60s);
    EXPECT_TRUE(arrived);
    std::vector<std::string> got;
    for (const KirvTest::ReceivedPackage& r : c.peer.requests()) got.push_back(r.bytes);
    EXPECT_EQ(got, written);
    EXPECT_EQ(c.peer.framing_errors(), 0);
    EXPECT_EQ(c.peer.sequence_errors(), 0);
    EXPECT_TRUE(c.client.events().disconnects().empty());
  }
}

// Whether the channel's last pass found the backlog full and left its
// socket unread; asked on the reactor's thread.
bool holding(TestClient& client, const ReceiveBacklog& backlog) {
  bool held = false;
  KirvTest::run_on(client.reactor(), [&] { held = backlog.holding(); });
  return held;
}

// Steps the framework clock by step_us on the reactor's thread and runs the
// idle check there; its result.
int check_idle_after(TestClient& client, FakeClock& clock, std::uint64_t step_us) {
  int result = -1;
  KirvTest::run_on(client.reactor(), [&] {
    clock.advance(step_us);
    result = client.channel().check_idle();
  });
  return result;
}

// Past the backlog's limit the channel reads nothing more: the peer's
// packages wait in TCP, and the silence is not taken for a hung peer however
// long it lasts. Once a reader takes what the flow holds, reading resumes
// and every package arrives once, in order. The framework clock stands
// still but where the test steps it: a busy machine's pace is no silence.
TEST(TcpQvexClientChannel, AFullBacklogStopsReadingUntilTheReaderCatchesUp) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  constexpr int kPackages = 2000;
  constexpr std::uint16_t kPayload = 1000;
  constexpr std::uint64_t kIdleUs = 300'000;
  FakeClock clock(1'000'000'000'000);
  ReceiveBacklog backlog(kLimit);
  QvexPeer peer;
  TestClient client;
  client.channel().set_backlog(&backlog);
  client.session().set_idle_limit_us(kIdleUs);
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
  for (int i = 0; i < kPackages; ++i) peer.publish_sized(kQvexPrivateFlow, kPayload);

  ASSERT_TRUE(eventually([&] { return holding(client, backlog); }, 30s));
  std::this_thread::sleep_for(1500ms);
  // Held for far longer than the idle limit: the reactor's own check (its
  // heartbeat timer is due) and this one find no hung peer.
  int idle = -1;
  KirvTest::run_on(client.reactor(), [&] {
    clock.advance(20 * kIdleUs);
    idle = client.channel().check_idle();
  });
  EXPECT_EQ(idle, 0);
  // One read's passes may overshoot the limit, never more.
  const std::uint64_t package_size = KirvTest::sized_package(kQvexPrivateFlow, 1, kPayload).size();
  EXPECT_LE(backlog.unread(), kLimit + TcpQvexClientChannel::kPasses * wire::kMaxPackage);
  EXPECT_EQ(backlog.unread(), static_cast<std::uint64_t>(client.private_flow().count()) * package_size);
  EXPECT_TRUE(client.events().disconnects().empty());

  CachedFlow::Iterator reader(&client.private_flow(), nullptr, nullptr);
  int next = 1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (next <= kPackages && std::chrono::steady_clock::now() < deadline) {
    if (next_package(reader) == nullptr) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const FlowItem& item = reader.item();
    ASSERT_EQ(wire::sequence(item.data), static_cast<std::uint32_t>(next));
    ASSERT_EQ(item.length, package_size);
    backlog.taken(item.length);
    ++next;
  }
  EXPECT_TRUE(client.events().disconnects().empty());
  EXPECT_EQ(next, kPackages + 1);
  EXPECT_EQ(backlog.unread(), 0u);
}

// When reading resumes the idle limit starts afresh: the time the channel
// spent held, up to the pass that resumed, was its own silence, not the
// peer's, however long it slept meanwhile. The peer has sent exactly what
// fills the backlog, so nothing arrives after the resume to hide a limit
// counted from earlier. Stepped on the framework clock.
TEST(TcpQvexClientChannel, TheIdleLimitCountsFromWhenReadingResumes) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  constexpr std::uint16_t kPayload = 1000;
  constexpr std::uint64_t kIdleUs = 300'000;
  FakeClock clock(1'000'000'000'000);
  ReceiveBacklog backlog(kLimit);
  QvexPeer::Options options;
  options.heartbeats = false;
  QvexPeer peer(options);
  TestClient client;
  client.channel().set_backlog(&backlog);
  client.session().set_idle_limit_us(kIdleUs);
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
  const std::uint64_t package_size = KirvTest::sized_package(kQvexPrivateFlow, 1, kPayload).size();
  const int packages = static_cast<int>((kLimit + package_size - 1) / package_size);
  for (int i = 0; i < packages; ++i) peer.publish_sized(kQvexPrivateFlow, kPayload);
  ASSERT_TRUE(eventually([&] { return holding(client, backlog); }, 30s));
  ASSERT_EQ(client.private_flow().count(), packages);

  // Long after the last pass that found the backlog full, the reader takes
  // it all; the reactor resumes reading in its next pass.
  KirvTest::run_on(client.reactor(), [&] {
    clock.advance(20 * kIdleUs);
    backlog.taken(backlog.unread());
  });
  ASSERT_TRUE(eventually([&] { return !holding(client, backlog); }, 30s));
  EXPECT_EQ(check_idle_after(client, clock, 0), 0);
  EXPECT_EQ(check_idle_after(client, clock, kIdleUs - 1), 0);
  EXPECT_TRUE(client.events().disconnects().empty());
  // The limit still holds from there: a peer silent that long is hung.
  EXPECT_EQ(check_idle_after(client, clock, 1), kDisconnectIdle);
  EXPECT_EQ(client.events().disconnects(), std::vector<int>{kDisconnectIdle});
}

// The idle check runs on the reactor's timer, before the pass that reads
// the socket: a reactor held up past the limit finds the peer's bytes
// waiting unread. They arrived, so the peer was not silent: they are read,
// the connection stays, and the limit counts afresh from them. The reactor
// is held inside a call until the peer's end has seen the package
// acknowledged (readable bytes alone may be the peer's greeting, with the
// package still on its way); the framework clock is stepped there.
TEST(TcpQvexClientChannel, BytesWaitingUnreadAreNoSilence) {
  constexpr std::uint64_t kIdleUs = 200'000;
  FakeClock clock(1'000'000'000'000);
  QvexPeer::Options options;
  options.heartbeats = false;
  QvexPeer peer(options);
  TestClient client;
  client.session().set_idle_limit_us(kIdleUs);
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));

  int idle = -1;
  bool arrived = false;
  int waiting = -1;
  KirvTest::run_on(client.reactor(), [&] {
    peer.publish_sized(kQvexPrivateFlow, 100);
    arrived = eventually([&] { return peer.delivered(); });
    waiting = client.channel().socket().wait_readable(0, 0);
    clock.advance(2 * kIdleUs);
    idle = client.channel().check_idle();
  });
  ASSERT_TRUE(arrived);
  ASSERT_EQ(waiting, 1);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(client.private_flow().count(), 1);
  EXPECT_TRUE(client.events().disconnects().empty());

  EXPECT_EQ(check_idle_after(client, clock, kIdleUs - 1), 0);
  // Silent that long after its last bytes, the peer is hung.
  EXPECT_EQ(check_idle_after(client, clock, 1), kDisconnectIdle);
  EXPECT_EQ(client.events().disconnects(), std::vector<int>{kDisconnectIdle});
}

// A flow replaced under its id and then forgotten gets nothing more, even
// the rest of a package begun in it, and may be freed at once.
TEST(TcpQvexClientChannel, AForgottenFlowGetsNothingMoreAndMayBeFreed) {
  // No heartbeats: one sent between the two halves of a package (a quiet
  // second, on a starved machine) would cut it.
  QvexPeer::Options options;
  options.heartbeats = false;
  QvexPeer peer(options);
  // The flows outlive the client, whose thread may still read into them.
  auto old_flow = std::make_unique<QvexFlow>(kQvexPrivateFlow, 1 << 16, 1 << 16, nullptr, nullptr, 0, true, nullptr);
  QvexFlow fresh(kQvexPrivateFlow, 1 << 16, 1 << 16, nullptr, nullptr, 1, true, nullptr);
  TestClient client;
  client.channel().subscribe(old_flow.get());
  ASSERT_TRUE(client.connect(peer.port()));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));

  const std::string p1 = KirvTest::sized_package(kQvexPrivateFlow, 1, 300);
  const std::string p2 = KirvTest::sized_package(kQvexPrivateFlow, 2, 300);
  peer.send_raw({p1 + p2.substr(0, 20)});
  ASSERT_TRUE(eventually([&] { return old_flow->count() == 1; }));
  std::this_thread::sleep_for(50ms);
  client.channel().subscribe(&fresh);
  KirvTest::run_on(client.reactor(), [&] { client.channel().forget(old_flow.get()); });
  old_flow.reset();
  // Whatever takes the freed memory next writes over it.
  std::vector<std::vector<char>> reuse;
  for (int i = 0; i < 8; ++i) reuse.emplace_back(1 << 16, '\x7f');

  peer.send_raw({p2.substr(20)});
  ASSERT_TRUE(eventually([&] { return fresh.count() == 2; }));
  std::vector<std::string> got;
  CachedFlow::Iterator reader(&fresh, nullptr, nullptr);
  while (next_package(reader) != nullptr) got.emplace_back(reader.item().data, reader.item().length);
  EXPECT_EQ(got, std::vector<std::string>{p2});
  EXPECT_TRUE(client.events().disconnects().empty());
}

// The same on the flow alone: a batch the socket did not take is handed out
// again later, while the writer goes on recycling segments, or after the
// batch's flow got a successor that holds the next item.
TEST(BatchReader, ABatchTakenBackSurvivesRecyclingAndASuccessor) {
  for (const bool successor : {false, true}) {
    SCOPED_TRACE(successor ? "successor" : "recycling");
    QvexFlow flow(kQvexDialogFlow, 256, 256, nullptr, nullptr, 0, true, nullptr);  // 5 packages a segment
    std::vector<std::string> written;
    QvexFlow* writing = &flow;
    auto write = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const std::string p = KirvTest::sized_package(kQvexDialogFlow, static_cast<std::uint32_t>(writing->count() + 1), 16);
        std::memcpy(writing->reserve(static_cast<std::uint16_t>(p.size())), p.data(), p.size());
        writing->commit(static_cast<std::uint16_t>(p.size()));
        written.push_back(p);
      }
    };
    BatchReader reader(&flow, nullptr, nullptr);
    if (successor) {
      write(3);
      writing = flow.create_successor();
      write(1);
    } else {
      write(7);  // 1-5 in the first segment, 6 and 7 in the second
    }
    std::uint16_t length = wire::kMaxPackage;
    ASSERT_NE(reader.next_batch(length), nullptr);
    EXPECT_EQ(length, (successor ? 3 : 5) * 40);  // the next package is held
    reader.take_back(length);                     // the socket would block
    write(20);                                    // the writer carries on

    std::string sent;
    while (const char* batch = reader.next_batch(length = wire::kMaxPackage)) sent.append(batch, length);
    std::string expected;
    for (const std::string& p : written) expected += p;
    EXPECT_EQ(sent, expected);
  }
}

// A request reserved before the connection drops and committed after the
// channel has moved on: it is in the drop report, never silently lost.
TEST(TcpQvexClientChannel, ARequestWrittenAcrossADisconnectIsReported) {
  QvexPeer::Options options;
  options.subscribe_requests = false;  // nothing of the request flow goes out
  Connected c(options);
  c.client.write_request(40);
  QvexFlowWriter writer(&c.client.requests(), false);
  QvexNodeWriter* root = writer.begin_package(0x4000);
  std::memset(root->add_node(0x1234, 40), 'g', 40);
  c.peer.close_connection();
  ASSERT_TRUE(eventually([&] { return !c.client.events().disconnects().empty(); }));
  std::this_thread::sleep_for(30ms);
  const int sequence = writer.end_package() + 1;
  ASSERT_TRUE(eventually([&] { return !c.client.events().dropped().empty(); }));
  const DroppedPackages d = c.client.events().dropped().front();
  EXPECT_EQ(d.first_sequence, 1);
  EXPECT_EQ(d.last_sequence, sequence);
  EXPECT_EQ(sequence, 2);
}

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

// A writer's send that meets a failure before the reactor does takes the
// socket's error with it: the reactor then reads only the closed end, which
// is no close by the peer. The reason is the send's.
TEST(TcpQvexClientChannel, AFailureAWritersSendMeetsFirstIsReportedAsItsOwn) {
  Connected c;
  // The client sends its requests once the peer's subscription to them has
  // come: a request that reaches the peer shows it has, so the writer's
  // send below meets the reset rather than leaving it to the reactor.
  c.client.write_request(40);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 1; }));
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  int fd = -1;
  std::thread holder([&] {
    KirvTest::run_on(c.client.reactor(), [&] {
      std::unique_lock<std::mutex> lock(mu);
      fd = c.client.channel().socket().handle();
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  c.peer.reset_connection();
  // The reset has arrived (a poll takes nothing from the socket).
  EXPECT_TRUE(eventually([&] {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }));
  c.client.write_request(40);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  holder.join();
  ASSERT_TRUE(eventually([&] { return !c.client.events().disconnects().empty(); }));
  EXPECT_EQ(c.client.events().disconnects(), std::vector<int>{kDisconnectSendFailed});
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
  ASSERT_TRUE(eventually([&] { return c.peer.subscriptions().size() >= before + 3; }, 60s));
  std::vector<std::pair<int, int>> again;
  for (std::size_t i = before; i < c.peer.subscriptions().size(); ++i)
    again.emplace_back(c.peer.subscriptions()[i].flow_id, c.peer.subscriptions()[i].sequence);
  EXPECT_EQ(again, (std::vector<std::pair<int, int>>{{kQvexDialogFlow, 0}, {kQvexPrivateFlow, 2}, {kQvexPublicFlow, 0}}));

  // The request flow starts again at 1 on the new connection.
  c.client.write_request(30);
  ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 2; }));
  EXPECT_EQ(c.peer.requests()[1].sequence, 1u);
}

// What an API does after every login: it subscribes its flows again, the
// dialog flow by the chain's first flow. Nothing is asked for twice on one
// connection, and the dialog flow's packages go to the newest flow.
TEST(TcpQvexClientChannel, SubscribingAgainAfterALoginSendsNothingTwice) {
  Connected c;
  c.peer.publish_sized(kQvexDialogFlow, 10);
  ASSERT_TRUE(eventually([&] { return c.client.responses().count() == 1; }));
  const std::size_t before = c.peer.subscriptions().size();
  c.peer.close_connection();
  ASSERT_TRUE(eventually([&] { return c.peer.subscriptions().size() >= before + 3; }, 60s));

  for (QvexFlow* flow : {&c.client.responses(), &c.client.private_flow(), &c.client.public_flow()})
    c.client.session().subscribe(flow);
  KirvTest::run_on(c.client.reactor(), [&] { c.client.channel().send_subscriptions(); });
  c.peer.publish_sized(kQvexDialogFlow, 10);  // numbered from 1 on this connection
  c.peer.publish_sized(kQvexPrivateFlow, 10);
  ASSERT_TRUE(eventually([&] {
    return c.client.private_flow().count() == 1 && c.client.responses().last_in_chain()->count() == 1;
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c.peer.subscriptions().size(), before + 3);
  EXPECT_EQ(c.client.events().disconnects(), std::vector<int>{kDisconnectPeerClosed});
}

// A front ignores flows 2 and 3 asked for before the login, so what the API
// asks for after it must go out again on the same connection, with the
// count the flow holds then.
TEST(TcpQvexClientChannel, ResubscribeSendsAgainOnTheSameConnection) {
  Connected c;
  c.peer.publish_sized(kQvexPrivateFlow, 10);
  ASSERT_TRUE(eventually([&] { return c.client.private_flow().count() == 1; }));
  const std::size_t before = c.peer.subscriptions().size();
  c.client.session().resubscribe(&c.client.private_flow());
  ASSERT_TRUE(eventually([&] { return c.peer.subscriptions().size() == before + 1; }));
  const KirvTest::Subscription again = c.peer.subscriptions().back();
  EXPECT_EQ(again.flow_id, kQvexPrivateFlow);
  EXPECT_EQ(again.sequence, 1u);
  EXPECT_TRUE(c.client.events().disconnects().empty());
}

// A connect whose channel no reactor will ever serve has failed.
TEST(TcpQvexClientChannel, ConnectFailsWhenTheReactorHasEnded) {
  QvexPeer peer;
  ChannelReactor reactor(nullptr, 150);
  reactor.start();
  reactor.stop();
  reactor.join();
  KirvTest::EventRecorder owner;
  TcpQvexClientChannel channel(&reactor, &owner);
  EXPECT_FALSE(channel.connect("127.0.0.1", peer.port()));
  EXPECT_FALSE(channel.is_connected());
  EXPECT_EQ(owner.connect_failed(), 1);
}

// The test kit's peer keeps the port it is given and scrambles every package
// it sends when told to, control packages too.
TEST(QvexPeer, TakesItsPortAndScramblesControlPackages) {
  const KirvTest::HeldPort held;  // kept until the peer has it
  ASSERT_TRUE(held.held());
  const std::uint16_t port = held.port();
  QvexPeer::Options options;
  options.port = port;
  options.scramble = true;
  QvexPeer peer(options);
  EXPECT_EQ(peer.port(), port);
  TestClient client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(eventually([&] { return peer.subscriptions().size() >= 3; }));
  // Only a subscription has come from the peer: scrambled, it turns the
  // client's scrambling on.
  EXPECT_TRUE(eventually([&] { return client.channel().scramble(); }));
  client.write_request(16);
  ASSERT_TRUE(eventually([&] { return peer.requests().size() == 1; }));
  EXPECT_TRUE(peer.requests()[0].scrambled);
}

// A port that a test relies on to refuse, or to come back on, is bound all
// along: connects are refused, nobody else can bind it, and only our own
// listeners take it. A peer holds its port so while stopped, and a port the
// system picked with the one after it (where a trader API finds its query
// front).
TEST(QvexPeer, HoldsItsPortWhileStopped) {
  const auto refused = [](std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool result = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return result;
  };
  const auto taken = [](std::uint16_t port) { return !KirvTest::HeldPort(port).held(); };

  QvexPeer peer;
  const std::uint16_t port = peer.port();
  EXPECT_TRUE(taken(port + 1));
  EXPECT_TRUE(refused(port + 1));
  peer.stop();
  EXPECT_TRUE(refused(port));
  EXPECT_TRUE(taken(port));
  peer.restart();
  TestClient client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1 && peer.connections_accepted() == 1; }));

  // A test's own holder: refused, not for others, and a peer listens there.
  const KirvTest::HeldPort held;
  ASSERT_TRUE(held.held());
  EXPECT_TRUE(refused(held.port()));
  EXPECT_TRUE(taken(held.port()));
  QvexPeer::Options options;
  options.port = held.port();
  QvexPeer second(options);
  TestClient client2;
  ASSERT_TRUE(client2.connect(held.port()));
  EXPECT_TRUE(eventually([&] { return second.connections_accepted() == 1; }));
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

// What a library's callback thread does: reads a flow when its commits
// mark it ready.
class FlowDrain : public ReadySource {
 public:
  explicit FlowDrain(QvexFlow* flow) : m_reader(flow, this, nullptr) {}
  bool on_ready() override {
    while (m_reader.next() != nullptr) m_read.fetch_add(1);
    return false;
  }
  int read() const { return m_read.load(); }

 private:
  CachedFlow::Iterator m_reader;
  std::atomic<int> m_read{0};
};

// A request written on another thread is a reason for the reactors that
// carry its answer to stay awake until it is back: a sleeping one is
// signalled for it, and the first thing it reads or serves afterwards ends
// the expectation. With the answer window at 0 they are left asleep and the
// answer's socket wakes the channel's reactor.
//
// The callback reactor has no timers and sleeps an hour at a time, so it is
// asleep when each request goes out and nothing but a signal wakes it: the
// request's, or the commit of the answer. The channel's reactor also wakes
// by itself (for its session's timers, and every kIdleWaitUs), so a request
// may find it awake, and it then sees the mark on its next pass; every
// signal it is sent must reach it.
TEST(TcpQvexClientChannel, ARequestArmsTheReactorsThatCarryItsAnswerUntilItIsBack) {
  struct Case {
    const char* what;
    int window_us;
    bool answered;
  };
  for (const Case& k : {Case{"off", 0, true}, Case{"answered", 20'000, true}, Case{"unanswered", 20'000, false}}) {
    SCOPED_TRACE(k.what);
    QvexPeer::Options options;
    options.heartbeats = false;
    Connected c(options);
    if (k.answered) {
      c.peer.set_request_handler(
          [](QvexPeer& peer, const KirvTest::ReceivedPackage&) { peer.publish_sized(kQvexDialogFlow, 40); });
    }
    FlowDrain drain(&c.client.responses());
    ChannelReactor callbacks(nullptr, 0);
    ASSERT_TRUE(callbacks.add_ready_source(&drain));
    LongSleep sleep(callbacks);
    callbacks.start();
    ASSERT_TRUE(c.client.session().add_answer_reactor(&callbacks));
    c.client.session().set_answer_window_us(k.window_us);
    ChannelReactor& io = c.client.reactor();
    const InformChannel& io_wakeup = io.wakeup_channel();
    const InformChannel& cb_wakeup = callbacks.wakeup_channel();
    // A request written before the peer's subscription to the request flow
    // has reached the client goes out later, from the reactor, and arms
    // nothing: one request goes through first.
    c.client.write_request(100);
    ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == 1u; }));
    if (k.answered) {
      ASSERT_TRUE(eventually([&] { return drain.read() == 1; }, 30s));
    }
    for (int i = 2; i <= 4; ++i) {
      ASSERT_TRUE(eventually([&] { return io.sleeping() && callbacks.sleeping(); }, 30s));
      const std::uint64_t io_before = io_wakeup.wakes_sent();
      const std::uint64_t cb_before = cb_wakeup.wakes_sent();
      const std::uint64_t left_before = c.client.channel().sends_left_to_reactor();
      const std::uint64_t asked = now_us();
      c.client.write_request(100);
      ASSERT_TRUE(eventually([&] { return c.peer.requests().size() == static_cast<std::size_t>(i); }));
      if (k.window_us == 0) {
        // Nothing but the answer's socket wakes it, unless the request found
        // the reactor sending (announced asleep, it had not polled yet) and
        // left it the send.
        EXPECT_LE(io_wakeup.wakes_sent() - io_before, c.client.channel().sends_left_to_reactor() - left_before) << i;
        EXPECT_EQ(io.answer_until_us(), 0u);
        EXPECT_EQ(callbacks.answer_until_us(), 0u);
      }
      if (k.answered) {
        // Served: the callback reactor, if still asleep, was signalled for it
        // by the request or by the answer's commit. (A late signal of the
        // round before, sent from the channel's thread, may have woken it
        // already, so the signals are not counted here.)
        ASSERT_TRUE(eventually([&] { return drain.read() == i; }, 30s)) << i;
        // Ended by what was read, or (an answer quicker than the mark) run out.
        EXPECT_TRUE(eventually([&] {
          const std::uint64_t now = now_us();
          return io.answer_until_us() < now && callbacks.answer_until_us() < now;
        })) << i;
      } else {
        // Both armed by the request, and nothing read ends it. Only this
        // thread signals the callback reactor here: it was asleep, and the
        // request signalled it once.
        EXPECT_GE(io.answer_until_us(), asked + static_cast<std::uint64_t>(k.window_us)) << i;
        EXPECT_GE(callbacks.answer_until_us(), asked + static_cast<std::uint64_t>(k.window_us)) << i;
        EXPECT_EQ(cb_wakeup.wakes_sent() - cb_before, 1u) << i;
      }
      // Every signal reached its reactor: none slept through its wake.
      EXPECT_TRUE(eventually([&] {
        return io_wakeup.wakes_received() == io_wakeup.wakes_sent() &&
               cb_wakeup.wakes_received() == cb_wakeup.wakes_sent();
      }, 30s)) << i;
    }
    // Unanswered, the expectation runs out and both go back to sleep.
    EXPECT_TRUE(eventually([&] { return io.sleeping() && callbacks.sleeping(); }, 30s));
    if (!k.answered) {
      EXPECT_NE(io.answer_until_us(), 0u);
    }
    c.client.session().disconnect(kDisconnectLocal);
    callbacks.stop();
    callbacks.join();
    callbacks.remove_ready_source(&drain);
  }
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

// A network namespace joined to this one by a veth pair, gone with the object.
class NetNamespace {
 public:
  // Empty why: made. Otherwise why it could not be.
  NetNamespace() {
    const int pid = static_cast<int>(::getpid());
    m_name = "orvdp" + std::to_string(pid);
    m_outer = "ova" + std::to_string(pid);
    const std::string inner = "ovb" + std::to_string(pid);
    const std::string net = "10." + std::to_string(100 + pid % 100) + "." + std::to_string(pid / 100 % 250) + ".";
    m_outer_address = net + "1";
    m_inner_address = net + "2";
    if (::geteuid() != 0) {
      m_why = "needs root to create a network namespace";
      return;
    }
    if (!run("command -v ip")) {
      m_why = "needs ip from iproute2";
      return;
    }
    m_made = run("ip netns add " + m_name);
    const bool ok = m_made && run("ip link add " + m_outer + " type veth peer name " + inner) &&
                    run("ip link set " + inner + " netns " + m_name) &&
                    run("ip addr add " + m_outer_address + "/30 dev " + m_outer) && run("ip link set " + m_outer + " up") &&
                    run("ip -n " + m_name + " addr add " + m_inner_address + "/30 dev " + inner) &&
                    run("ip -n " + m_name + " link set " + inner + " up");
    if (!ok) m_why = "cannot make a network namespace and veth pair here (no CAP_NET_ADMIN?)";
    m_inner = inner;
  }
  ~NetNamespace() {
    if (m_made) run("ip netns del " + m_name);
    run("ip link del " + m_outer);  // normally gone with the namespace already
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& why() const { return m_why; }
  const std::string& inner_address() const { return m_inner_address; }

  // A listening socket inside the namespace; -1 on failure. The calling
  // thread stays where it is: a helper thread enters the namespace.
  int listen_inside(std::uint16_t& port) {
    int fd = -1;
    std::thread([&] {
      const int ns = ::open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
        if (ns >= 0) ::close(ns);
        return;
      }
      ::close(ns);
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      ::inet_pton(AF_INET, m_inner_address.c_str(), &address.sin_addr);
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fd = -1;
        return;
      }
      port = ntohs(address.sin_port);
    }).join();
    return fd;
  }
  // The far end drops off the network without a word: no FIN, no RST.
  bool vanish() { return run("ip -n " + m_name + " link set " + m_inner + " down"); }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  std::string m_name, m_outer, m_inner, m_outer_address, m_inner_address, m_why;
  bool m_made = false;
};

// A front whose host drops off the network mid-connection is reported within
// the bound the socket options promise (the idle limit is off here, so the
// TCP-level detection alone must catch it).
TEST(TcpQvexClientChannel, AFrontThatVanishesIsReportedInBoundedTime) {
  NetNamespace ns;
  if (!ns.why().empty()) GTEST_SKIP() << ns.why();
  std::uint16_t port = 0;
  const int listener = ns.listen_inside(port);
  ASSERT_GE(listener, 0);
  TestClient client;
  client.session().set_idle_limit_us(0);
  ASSERT_TRUE(client.connect(ns.inner_address().c_str(), port));
  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
  const int front = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(front, 0);
  ASSERT_TRUE(eventually([&] { return client.events().connected() == 1; }));
  ASSERT_TRUE(ns.vanish());
  const auto t0 = std::chrono::steady_clock::now();
  const int bound_s = platform::dead_peer_bound_s(platform::DeadPeerLimits{});
  // The client's heartbeats go unanswered from now on.
  EXPECT_TRUE(eventually([&] { return !client.events().disconnects().empty(); }, std::chrono::seconds(bound_s + 6)));
  const auto waited = std::chrono::steady_clock::now() - t0;
  if (!client.events().disconnects().empty()) {
    const int reason = client.events().disconnects().front();
    EXPECT_TRUE(reason == kDisconnectRecvFailed || reason == kDisconnectSendFailed) << reason;
  }
  EXPECT_LE(waited, std::chrono::seconds(bound_s + 4));
  client.destroy_session();
  ::close(front);
  ::close(listener);
}

}  // namespace
}  // namespace KirvBase
