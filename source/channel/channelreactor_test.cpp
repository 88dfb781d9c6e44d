#include "channelreactor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kirv_clock.h"
#include "os_clock.h"

namespace KirvBase {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct RunningReactor {
  ChannelReactor reactor{nullptr, 150};
  RunningReactor() { reactor.start(); }
  ~RunningReactor() {
    reactor.stop();
    reactor.join();
  }
};

// Runs fn on the reactor's thread and waits for it.
class Call : public Handler {
 public:
  explicit Call(std::function<void()> fn) : m_fn(std::move(fn)) {}
  int handle_event(const int&, void*) override {
    m_fn();
    return 0;
  }
  void on(Reactor& r) {
    Semaphore done(0);
    r.post_event(EVENT_USER_BASE, nullptr, &done, this);
    done.wait();
  }

 private:
  std::function<void()> m_fn;
};

double thread_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
}

TEST(ChannelReactor, IdleLoopWaitsInsteadOfSpinningAndStillAnswersEvents) {
  RunningReactor r;
  double before = 0;
  double after = 0;
  Call sample_before([&] { before = thread_cpu_ms(); });
  Call sample_after([&] { after = thread_cpu_ms(); });
  sample_before.on(r.reactor);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(400ms);
  // An event posted to the idle loop is taken within its 1 ms waits.
  sample_after.on(r.reactor);
  const auto wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // A spinning loop burns about as much CPU as wall time.
  EXPECT_LT(after - before, wall_ms * 0.5) << "cpu " << (after - before) << " ms of " << wall_ms;

  // On its own thread a wake request only extends the busy window.
  std::uint64_t wakes = 0;
  bool extended = false;
  Call own([&] {
    wakes = r.reactor.wakeup_channel().wakes_sent();
    const std::uint64_t now = now_us();
    r.reactor.inform(true);
    extended = r.reactor.busy_until_us() >= now + 150;
    wakes = r.reactor.wakeup_channel().wakes_sent() - wakes;
  });
  own.on(r.reactor);
  EXPECT_EQ(wakes, 0u);
  EXPECT_TRUE(extended);
}

std::atomic<std::uint64_t> g_fake_now{0};
std::uint64_t fake_clock() { return g_fake_now.load(); }

TEST(ChannelReactor, WakesOnlyWhenItMayBeBlockedAndNotInBursts) {
  ChannelReactor reactor(nullptr, 1000);  // not started: every caller is "another thread"
  auto previous = platform::set_clock_source(&fake_clock);
  struct Step {
    std::uint64_t at;
    bool extend_busy_window;  // a turn with work just before
    std::uint64_t wakes_after;
  };
  const Step steps[] = {
      {10'000, false, 1},  // idle: wakes
      {10'050, false, 1},  // 50 us after the last request: nothing
      {10'120, false, 1},  // the burst goes on (each request restarts the 100 us)
      {10'300, false, 2},  // quiet for 180 us: wakes again
      {20'000, true, 2},   // busy window ahead: the reactor is not blocked
      {21'000, false, 3},  // window ended at 21'000: wakes
  };
  for (const Step& s : steps) {
    g_fake_now = s.at;
    if (s.extend_busy_window) {
      reactor.inform(false);
      g_fake_now = s.at + 200;
    }
    reactor.inform(true);
    EXPECT_EQ(reactor.wakeup_channel().wakes_sent(), s.wakes_after) << "at " << s.at;
  }
  platform::set_clock_source(previous);
}

// A channel over one end of a socketpair that logs the reactor's calls.
class LoggingChannel : public Channel {
 public:
  LoggingChannel(ChannelReactor* r, std::string name, std::vector<std::string>* log, std::mutex* mu, bool close_in_read)
      : Channel(r), m_name(std::move(name)), m_log(log), m_mu(mu), m_close_in_read(close_in_read) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, m_fds);
    ::write(m_fds[1], "x", 1);
  }
  ~LoggingChannel() override {
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }
  int read() override {
    char c;
    ::recv(m_fds[0], &c, 1, 0);
    add("read");
    if (m_close_in_read) {
      m_open = false;
      reactor()->remove_channel(this);
      return -1;
    }
    return 0;
  }
  int write() override {
    add("write");
    m_want_write = false;
    return 0;
  }
  SOCKET get_socket() override { return m_open ? m_fds[0] : NO_SOCKET; }
  void get_fds(SOCKET& r, SOCKET& w) override {
    r = get_socket();
    w = m_open && m_want_write ? m_fds[0] : NO_SOCKET;
  }

 private:
  void add(const char* what) {
    std::lock_guard<std::mutex> lock(*m_mu);
    m_log->push_back(m_name + "." + what);
  }
  std::string m_name;
  std::vector<std::string>* m_log;
  std::mutex* m_mu;
  bool m_close_in_read;
  bool m_open = true;
  bool m_want_write = true;
  int m_fds[2];
};

TEST(ChannelReactor, NewestChannelFirstAndASelfClosedChannelIsNotWritten) {
  std::vector<std::string> log;
  std::mutex mu;
  ChannelReactor reactor(nullptr, 150);
  LoggingChannel older(&reactor, "older", &log, &mu, false);
  LoggingChannel newer(&reactor, "newer", &log, &mu, true);
  reactor.add_channel(&older);
  reactor.add_channel(&newer);
  reactor.start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return log.size() >= 3;
  }));
  std::this_thread::sleep_for(20ms);
  reactor.stop();
  reactor.join();
  EXPECT_EQ(log, (std::vector<std::string>{"newer.read", "older.read", "older.write"}));
  reactor.remove_channel(&older);
}

TEST(ChannelReactor, RemovalCancelsAnAddStillQueued) {
  // The owner lets go of a channel whose add has not been delivered yet: the
  // add must not link it afterwards, or the reactor serves and unlinks a
  // freed channel.
  for (const bool started_first : {false, true}) {
    SCOPED_TRACE(started_first ? "on the reactor's thread" : "before start");
    std::vector<std::string> log;
    std::mutex mu;
    ChannelReactor reactor(nullptr, 150);
    LoggingChannel channel(&reactor, "gone", &log, &mu, false);
    Call add_and_remove([&] {
      reactor.add_channel(&channel);
      reactor.remove_channel(&channel);
    });
    if (started_first) {
      reactor.start();
      add_and_remove.on(reactor);
    } else {
      add_and_remove.handle_event(0, nullptr);
      reactor.start();
    }
    int count = -1;
    Call([&] { count = reactor.channel_count(); }).on(reactor);
    std::this_thread::sleep_for(20ms);
    reactor.stop();
    reactor.join();
    EXPECT_EQ(count, 1);  // the wake-up channel alone
    EXPECT_TRUE(log.empty());
  }
}

TEST(ChannelReactor, AChannelRemovedByAnotherDuringThePassIsNotServed) {
  std::vector<std::string> log;
  std::mutex mu;
  ChannelReactor reactor(nullptr, 150);
  LoggingChannel victim(&reactor, "victim", &log, &mu, false);
  // Linked last, so served first; the victim comes next in the same pass.
  class Remover : public LoggingChannel {
   public:
    using LoggingChannel::LoggingChannel;
    int read() override {
      const int r = LoggingChannel::read();
      if (m_victim != nullptr) reactor()->remove_channel(m_victim);
      m_victim = nullptr;
      return r;
    }
    Channel* m_victim = nullptr;
  } remover(&reactor, "remover", &log, &mu, false);
  remover.m_victim = &victim;
  reactor.add_channel(&victim);
  reactor.add_channel(&remover);
  reactor.start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !log.empty();
  }));
  std::this_thread::sleep_for(20ms);
  reactor.stop();
  reactor.join();
  EXPECT_EQ(log, (std::vector<std::string>{"remover.read", "remover.write"}));
  reactor.remove_channel(&remover);
}

}  // namespace
}  // namespace KirvBase
