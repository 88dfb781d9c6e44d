#include "channelreactor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kirv_clock.h"
#include "long_sleep.h"
#include "os_clock.h"

namespace KirvBase {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until the reactor sleeps, hands it work (hand also waits, with a
// limit, until the work is done) and returns the signals sent for it. The
// reactor sleeps an hour at a time (LongSleep): nothing but a signal can end
// that sleep, so work left undone is a wake missed, however slowly this test
// runs. Every signal sent must then be taken in by the reactor. Nothing
// when the reactor never slept or a signal was lost (the failure is added).
template <typename Hand>
std::optional<std::uint64_t> signals_to_a_sleeper(ChannelReactor& reactor, Hand hand) {
  const InformChannel& wakeup = reactor.wakeup_channel();
  if (!eventually([&] { return reactor.sleeping(); }, 30000ms)) {
    ADD_FAILURE() << "the reactor was never seen asleep";
    return std::nullopt;
  }
  const std::uint64_t before = wakeup.wakes_sent();
  hand();
  if (!eventually([&] { return wakeup.wakes_received() == wakeup.wakes_sent(); }, 30000ms)) {
    ADD_FAILURE() << wakeup.wakes_received() << " of " << wakeup.wakes_sent() << " signals taken in";
    return std::nullopt;
  }
  return wakeup.wakes_sent() - before;
}

// Counts the events posted to it, without making the poster wait: a reactor
// that is never woken leaves the count short instead of hanging the test.
class CountsPosts : public Handler {
 public:
  int handle_event(const int&, void*) override {
    m_handled.fetch_add(1);
    return 0;
  }
  int handled() const { return m_handled.load(); }

 private:
  std::atomic<int> m_handled{0};
};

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
    m_posted.store(false);
    r.post_event(EVENT_USER_BASE, nullptr, &done, this);
    m_posted.store(true);
    done.wait();
  }
  // On the reactor's thread, in the call: the wake that brought the call is
  // counted by the posting thread just after its signal, possibly while the
  // call already runs. Waits until it is.
  void wait_until_posted() const {
    eventually([&] { return m_posted.load(); }, 30000ms);
  }

 private:
  std::function<void()> m_fn;
  std::atomic<bool> m_posted{false};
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
    own.wait_until_posted();
    wakes = r.reactor.wakeup_channel().wakes_sent();
    const std::uint64_t now = now_us();
    r.reactor.inform(true);
    extended = r.reactor.busy_until_us() >= now + static_cast<std::uint64_t>(r.reactor.busy_window_us());
    wakes = r.reactor.wakeup_channel().wakes_sent() - wakes;
  });
  own.on(r.reactor);
  EXPECT_EQ(wakes, 0u);
  EXPECT_TRUE(extended);
}

// The wake rule: a reactor that is awake sees new work on its next pass, so
// it is signalled only while it sleeps (or is about to), and then always.
TEST(ChannelReactor, SignalsOnlyASleepingReactorAndNeverMissesOne) {
  {
    ChannelReactor idle(nullptr, 150);  // never started: never asleep
    idle.inform(true);
    EXPECT_EQ(idle.wakeup_channel().wakes_sent(), 0u);
  }
  ChannelReactor reactor(nullptr, 0);
  CountsPosts posts;
  LongSleep sleep(reactor);
  reactor.start();
  for (int round = 0; round < 100; ++round) {
    const std::optional<std::uint64_t> sent = signals_to_a_sleeper(reactor, [&] {
      if (round % 2 == 0) {
        for (int i = 0; i < 3; ++i) reactor.inform(true);
      } else {
        // A post wakes it too, and is served.
        const int handled = posts.handled();
        ASSERT_TRUE(reactor.post_event(EVENT_USER_BASE, nullptr, nullptr, &posts));
        ASSERT_TRUE(eventually([&] { return posts.handled() == handled + 1; }, 30000ms)) << round;
      }
    });
    // Each signal took the sleeping mark; the reactor may have slept again
    // between two informs, never more often than it was informed.
    ASSERT_TRUE(sent && !HasFailure()) << round;
    ASSERT_GE(*sent, 1u) << round;
    EXPECT_LE(*sent, 3u) << round;
  }
}

// Counts what other threads handed it: on_ready takes every mark made so
// far, and can ask to be called again while some is left.
class CountingSource : public ReadySource {
 public:
  void give(int n = 1) {
    m_given.fetch_add(n, std::memory_order_relaxed);
    inform(true);
  }
  bool on_ready() override {
    m_calls.fetch_add(1);
    if (m_leftover > 0) {
      --m_leftover;
      return true;
    }
    m_taken.store(m_given.load(std::memory_order_relaxed));
    return false;
  }
  int given() const { return m_given.load(); }
  int taken() const { return m_taken.load(); }
  int calls() const { return m_calls.load(); }
  int m_leftover = 0;  // reactor thread

 private:
  std::atomic<int> m_given{0}, m_taken{0}, m_calls{0};
};

// Ready sources: marked on other threads, served on the reactor's; a
// sleeping reactor is signalled once per mark it has not taken yet, and a
// reactor with nothing but sources sleeps instead of polling them.
TEST(ChannelReactor, ReadySourcesAreServedOnceMarkedAndNeverMissed) {
  CountingSource early, later;
  ChannelReactor reactor(nullptr, 0);
  LongSleep sleep(reactor);
  early.give();  // before it was added: served all the same
  ASSERT_TRUE(reactor.add_ready_source(&early));
  reactor.start();
  ASSERT_TRUE(eventually([&] { return early.taken() == 1; }));
  ASSERT_TRUE(reactor.add_ready_source(&later));
  for (int round = 0; round < 100; ++round) {
    const std::optional<std::uint64_t> sent = signals_to_a_sleeper(reactor, [&] {
      const int calls = later.calls();
      // A burst before the reactor looks costs one signal and is taken whole.
      for (int i = 0; i < 3; ++i) later.give();
      ASSERT_TRUE(eventually([&] { return later.taken() == later.given(); }, 30000ms)) << round;
      EXPECT_GE(later.calls(), calls + 1);
    });
    ASSERT_TRUE(sent && !HasFailure()) << round;
    ASSERT_GE(*sent, 1u) << round;
    EXPECT_LE(*sent, 3u) << round;
  }
  // Two threads marking at once: nothing is left untaken.
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) later.give();
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) early.give();
  });
  a.join();
  b.join();
  EXPECT_TRUE(eventually([&] { return later.taken() == later.given() && early.taken() == early.given(); }));
  // Work left over is served again without another mark. (Asleep first: a
  // mark the threads left after their last item is served before that.)
  ASSERT_TRUE(eventually([&] { return reactor.sleeping(); }, 30000ms));
  Call leave([&] { later.m_leftover = 2; });
  leave.on(reactor);
  const int calls = later.calls();
  later.give();
  EXPECT_TRUE(eventually([&] { return later.taken() == later.given() && later.calls() == calls + 3; }));
  // A removed source is not called any more; marks only set it.
  reactor.remove_ready_source(&later);
  const int calls_after = later.calls();
  later.give();
  Call flush([] {});
  flush.on(reactor);
  EXPECT_EQ(later.calls(), calls_after);
  EXPECT_TRUE(later.ready());
  EXPECT_TRUE(eventually([&] { return reactor.sleeping(); }));
  reactor.stop();
  reactor.join();
  reactor.remove_ready_source(&early);
}

// expect_answer: a sleeping reactor is signalled and spins until it reads
// or serves something, or the window (bounded) runs out; on its own thread
// it only marks.
TEST(ChannelReactor, AnExpectedAnswerKeepsTheReactorAwakeForABoundedTime) {
  CountingSource answers;
  ChannelReactor reactor(nullptr, 0);
  CountsPosts posts;
  LongSleep sleep(reactor);
  ASSERT_TRUE(reactor.add_ready_source(&answers));
  reactor.start();
  std::uint64_t asked = 0, until = 0, returned = 0;
  const std::optional<std::uint64_t> signals = signals_to_a_sleeper(reactor, [&] {
    asked = now_us();
    reactor.expect_answer(1'000'000'000);
    until = reactor.answer_until_us();
    returned = now_us();
  });
  ASSERT_TRUE(signals);
  EXPECT_EQ(*signals, 1u);
  EXPECT_GE(until, asked + ChannelReactor::kMaxAnswerWindowUs);
  EXPECT_LE(until, returned + ChannelReactor::kMaxAnswerWindowUs);
  // The answer served ends the expectation when the pass that served it
  // ends (a pass whose window ran out meanwhile sleeps first, here until the
  // post below); the reactor sleeps again.
  answers.give();
  ASSERT_TRUE(eventually([&] { return answers.taken() == 1; }, 30000ms));
  ASSERT_TRUE(reactor.post_event(EVENT_USER_BASE, nullptr, nullptr, &posts));
  ASSERT_TRUE(eventually([&] { return posts.handled() == 1; }, 30000ms));
  EXPECT_EQ(reactor.answer_until_us(), 0u);
  ASSERT_TRUE(eventually([&] { return reactor.sleeping(); }, 30000ms));
  // No answer: it runs out and the reactor sleeps.
  reactor.expect_answer(2'000);
  EXPECT_NE(reactor.answer_until_us(), 0u);
  ASSERT_TRUE(eventually([&] { return reactor.sleeping(); }, 30000ms));
  // A zero window is nothing to expect.
  const std::uint64_t before = reactor.wakeup_channel().wakes_sent();
  const std::uint64_t left = reactor.answer_until_us();
  reactor.expect_answer(0);
  EXPECT_EQ(reactor.answer_until_us(), left);
  EXPECT_EQ(reactor.wakeup_channel().wakes_sent(), before);
  // On its own thread: marked, never signalled.
  std::uint64_t own_wakes = 0;
  bool marked = false;
  Call own([&] {
    own.wait_until_posted();
    const std::uint64_t w = reactor.wakeup_channel().wakes_sent();
    const std::uint64_t t0 = now_us();
    reactor.expect_answer(5'000);
    marked = reactor.answer_until_us() >= t0 + 5'000;
    own_wakes = reactor.wakeup_channel().wakes_sent() - w;
  });
  own.on(reactor);
  EXPECT_TRUE(marked);
  EXPECT_EQ(own_wakes, 0u);
  reactor.stop();
  reactor.join();
  reactor.remove_ready_source(&answers);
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

// Numbers the reactor's turns (polled once in each, just before its pass
// over the sockets) and logs which channel each pass read.
class TurnLog : public Handler {
 public:
  struct Read {
    int turn;
    int channel;
  };
  bool poll() override {
    m_turn.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  int turn() const { return m_turn.load(std::memory_order_relaxed); }
  std::vector<Read> reads;  // reactor thread; the owner's after the join

 private:
  std::atomic<int> m_turn{0};
};

// A channel over one end of a socketpair whose peer either wrote a byte
// that is never taken (readable in every pass) or nothing (idle). It leaves
// its reactor, stopped by then, when destroyed.
class PairChannel : public Channel {
 public:
  PairChannel(ChannelReactor* r, int id, bool readable, TurnLog* log = nullptr) : Channel(r), m_id(id), m_log(log) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, m_fds);
    if (readable) ::write(m_fds[1], "x", 1);
  }
  ~PairChannel() override {
    reactor()->remove_channel(this);
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }
  int read() override {
    if (m_log != nullptr) m_log->reads.push_back({m_log->turn(), m_id});
    if (on_read) std::exchange(on_read, nullptr)();
    return 0;
  }
  int write() override { return 0; }
  SOCKET get_socket() override { return m_fds[0]; }
  void get_fds(SOCKET& r, SOCKET& w) override {
    r = m_fds[0];
    w = NO_SOCKET;
  }
  std::function<void()> on_read;  // once, in the next read

 private:
  int m_id;
  TurnLog* m_log;
  int m_fds[2];
};

// The wake-up is watched on top of the channels' sockets: a reactor asleep
// among 64 or more idle channels is woken by its signal for every post.
TEST(ChannelReactor, ManyIdleChannelsMissNoWake) {
  for (const int reading : {64, 65, 100}) {
    SCOPED_TRACE(std::to_string(reading) + " reading channels");
    ChannelReactor reactor(nullptr, 0);
    CountsPosts posts;
    std::vector<std::unique_ptr<PairChannel>> idle;
    for (int i = 0; i + 1 < reading; ++i) {
      idle.push_back(std::make_unique<PairChannel>(&reactor, i, false));
      reactor.add_channel(idle.back().get());
    }
    LongSleep sleep(reactor);  // the last reading channel, its own
    reactor.start();
    for (int round = 0; round < 20; ++round) {
      const std::optional<std::uint64_t> sent = signals_to_a_sleeper(reactor, [&] {
        const int handled = posts.handled();
        ASSERT_TRUE(reactor.post_event(EVENT_USER_BASE, nullptr, nullptr, &posts));
        ASSERT_TRUE(eventually([&] { return posts.handled() == handled + 1; }, 30000ms)) << round;
      });
      ASSERT_TRUE(sent && !HasFailure()) << round;
      EXPECT_EQ(*sent, 1u) << round;
    }
  }
}

// Past 64 readable channels each pass still watches 64 of them, beginning
// where the last pass ran out: with n channels every one is read at least
// once in every ceil(n / 64) passes, newest first within a pass, also when
// the channel next in turn is removed and freed meanwhile.
TEST(ChannelReactor, ChannelsPastTheLimitTakeTurns) {
  constexpr int kMax = ChannelReactor::kMaxWatched;
  struct Case {
    const char* what;
    int channels;
    bool free_next_in_turn;
  };
  const Case cases[] = {
      {"65 channels", 65, false},
      {"100 channels", 100, false},
      {"160 channels", 160, false},
      {"100 channels, the first one left out freed in the first pass", 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TurnLog log;
    ChannelReactor reactor(nullptr, 150);
    std::vector<std::unique_ptr<PairChannel>> channels;
    for (int i = 0; i < c.channels; ++i) {
      channels.push_back(std::make_unique<PairChannel>(&reactor, i, true, &log));
      reactor.add_channel(channels.back().get());
    }
    // Each is linked at the head: the first pass watches the 64 added last,
    // and the newest, served first, frees the next in turn.
    const int freed = c.free_next_in_turn ? c.channels - 1 - kMax : -1;
    if (freed >= 0) channels.back()->on_read = [&channels, freed] { channels[freed].reset(); };
    reactor.add_handler(&log);
    reactor.start();
    EXPECT_TRUE(eventually([&] { return log.turn() >= 12; }, 30000ms));
    reactor.stop();
    reactor.join();

    // Every turn ends in a pass where all that is watched is readable.
    const int turns = log.turn();
    const int live = c.channels - (freed >= 0 ? 1 : 0);
    const int bound = (live + kMax - 1) / kMax;
    std::vector<int> read_in_turn(turns + 1, 0);
    std::vector<int> last_read(c.channels, 0);
    std::vector<int> starved;
    int previous = c.channels;
    for (std::size_t i = 0; i < log.reads.size(); ++i) {
      const TurnLog::Read& r = log.reads[i];
      if (i > 0 && r.turn == log.reads[i - 1].turn) {
        EXPECT_LT(r.channel, previous) << "not in list order, turn " << r.turn;
      }
      previous = r.channel;
      ++read_in_turn[r.turn];
      if (r.turn - last_read[r.channel] > bound) starved.push_back(r.channel);
      last_read[r.channel] = r.turn;
    }
    for (int turn = 1; turn <= turns; ++turn) EXPECT_EQ(read_in_turn[turn], kMax) << "turn " << turn;
    for (int i = 0; i < c.channels; ++i) {
      if (i == freed) {
        EXPECT_EQ(last_read[i], 0) << "the freed channel was read";
      } else if (turns - last_read[i] >= bound) {
        starved.push_back(i);
      }
    }
    EXPECT_TRUE(starved.empty()) << starved.size() << " times a channel waited over " << bound
                                 << " passes, first channel " << (starved.empty() ? -1 : starved[0]) << " of "
                                 << c.channels << " in " << turns << " passes";
  }
}


// The window after a turn with work, from the pauses seen before it.
TEST(BusyWindow, SpinsAsLongAsRecentPausesBetweenWorkNeedAndNoLonger) {
  struct Step {
    std::int64_t after_us;  // since the last turn with work
    bool idle;              // an empty pass came between
    int times;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int window_us;
  };
  const Case cases[] = {
      {"fresh: the whole window", {}, 150},
      {"back to back, every pause short: the whole window", {{500, true, 8}, {20, true, 8}}, 150},
      {"answers 40 us after requests 460 us later", {{460, true, 1}, {40, true, 1}, {460, true, 1}, {40, true, 1},
        {460, true, 1}, {40, true, 1}, {460, true, 1}, {40, true, 1}}, 70},
      {"only pauses longer than the window: none", {{500, true, 8}}, 0},
      {"one short pause among long ones keeps one", {{500, true, 7}, {40, true, 1}}, 70},
      {"it is forgotten after eight more", {{40, true, 1}, {500, true, 8}}, 0},
      {"a pause near the cap gives the cap", {{140, true, 8}}, 150},
      {"a burst without empty passes changes nothing", {{500, true, 8}, {3, false, 50}}, 0},
      {"a clock going back counts as no pause", {{500, true, 8}, {-100, true, 1}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusyWindow w(150);
    std::uint64_t now = 1'000'000;
    w.on_work(now, false);
    for (const Step& s : c.steps) {
      for (int i = 0; i < s.times; ++i) {
        now = static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + s.after_us);
        w.on_work(now, s.idle);
      }
    }
    EXPECT_EQ(w.window_us(), c.window_us);
  }
}

// A heartbeat or another timer must not keep the CPU busy between firings:
// a turn that only fired timers opens no busy window, and every pass between
// firings sleeps until the next one is due, so the passes are about as many
// as the firings (a poll that does not wait makes thousands). Not a CPU
// share: each wake costs CPU of its own, the more so under a sanitizer and
// load.
TEST(ChannelReactor, TimersAloneOpenNoBusyWindow) {
  // Ticks 1 ms apart fit the 5 ms window: had they opened it, the reactor
  // would spin from one to the next.
  ChannelReactor reactor(nullptr, 5000);
  class Tick : public Handler {
   public:
    bool handle_timer(Timer*) override {
      fired.fetch_add(1);
      return true;
    }
    std::atomic<int> fired{0};
  } tick;
  const Timer* timer = reactor.add_timer(1, 1000, true, &tick);
  // Without sockets of its own: it looks at each pass as the reactor
  // gathers what to poll, after it has chosen whether to sleep.
  class PassProbe : public Channel {
   public:
    PassProbe(ChannelReactor* r, const Timer* timer) : Channel(r), m_timer(timer) {}
    int read() override { return 0; }
    int write() override { return 0; }
    SOCKET get_socket() override { return NO_SOCKET; }
    void get_fds(SOCKET& r, SOCKET& w) override {
      r = w = NO_SOCKET;
      if (!watching.load()) return;
      passes.fetch_add(1);
      if (reactor()->sleeping()) {
        slept.fetch_add(1);
      } else if (now_us() < m_timer->next_due_us()) {
        awake_in_vain.fetch_add(1);  // neither asleep nor with a timer due
      }
    }
    std::atomic<bool> watching{false};
    std::atomic<int> passes{0}, slept{0}, awake_in_vain{0};

   private:
    const Timer* m_timer;
  } probe(&reactor, timer);
  reactor.add_channel(&probe);
  reactor.start();
  // Two firings are two turns: the first turn's work (the adds) and the
  // window it opened are behind once the second has come and the window
  // has passed; only timers are left.
  EXPECT_TRUE(eventually([&] { return tick.fired.load() >= 2; }, 30000ms));
  const std::uint64_t window_end = reactor.busy_until_us();
  EXPECT_TRUE(eventually([&] { return now_us() > window_end; }, 30000ms));
  const int fired = tick.fired.load();
  probe.watching.store(true);
  EXPECT_TRUE(eventually([&] { return tick.fired.load() >= fired + 50; }, 30000ms));
  probe.watching.store(false);
  const int firings = tick.fired.load() - fired;
  EXPECT_EQ(reactor.busy_until_us(), window_end);
  reactor.stop();
  reactor.join();
  reactor.remove_channel(&probe);
  EXPECT_EQ(probe.awake_in_vain.load(), 0);
  EXPECT_GE(probe.slept.load(), 1);
  // One pass a firing; a second where a poll ended a hair before the timer
  // was due, as the clock rounds.
  EXPECT_LE(probe.passes.load(), 2 * firings + 2) << "passes for " << firings << " firings";
}

}  // namespace
}  // namespace KirvBase
