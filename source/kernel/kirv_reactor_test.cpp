#include "kirv_reactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kirv_clock.h"
#include "kirv_fake_clock.h"
#include "os_sync.h"

namespace KirvBase {
namespace {

constexpr int kUserCode = EVENT_USER_BASE + 1;

// A reactor whose loop steps the test can take itself, on the test thread,
// while the reactor is not started.
class SteppedReactor : public Reactor {
 public:
  using Reactor::process_events;
  using Reactor::process_timers;
  using Reactor::poll_handlers;
};

// Runs a reactor thread for the test's scope.
class RunningReactor {
 public:
  RunningReactor() { EXPECT_TRUE(reactor.start()); }
  ~RunningReactor() {
    reactor.stop();
    reactor.join();
  }
  // Runs fn on the reactor's thread and waits for it.
  template <typename Fn>
  void on_thread(Fn fn) {
    struct Call : Handler {
      Fn* fn;
      int handle_event(const int&, void*) override {
        (*fn)();
        return 0;
      }
    } call;
    call.fn = &fn;
    Semaphore done(0);
    reactor.post_event(kUserCode, nullptr, &done, &call);
    done.wait();
  }
  Reactor reactor;
};

struct Recorder : Handler {
  int handle_event(const int& code, void* arg) override {
    codes.push_back(code);
    args.push_back(arg);
    return 0;
  }
  std::vector<int> codes;
  std::vector<void*> args;
};

TEST(ReactorEvents, KeepEachPostersOrderAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  struct Sequencer : Handler {
    int handle_event(const int& code, void* arg) override {
      const auto value = reinterpret_cast<std::uintptr_t>(arg);
      const int thread = code - kUserCode;
      if (value != next[thread]) ++out_of_order;
      next[thread] = value + 1;
      ++total;
      return 0;
    }
    std::uintptr_t next[kThreads] = {};
    int out_of_order = 0;
    int total = 0;
  } sequencer;

  RunningReactor running;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (std::uintptr_t i = 0; i < kPerThread; ++i)
        running.reactor.post_event(kUserCode + t, reinterpret_cast<void*>(i), nullptr, &sequencer);
    });
  }
  for (auto& poster : posters) poster.join();
  // A synchronous post sits behind everything posted before it.
  Recorder flush;
  Semaphore done(0);
  running.reactor.post_event(kUserCode, nullptr, &done, &flush);
  done.wait();
  EXPECT_EQ(sequencer.out_of_order, 0);
  EXPECT_EQ(sequencer.total, kThreads * kPerThread);
}

TEST(ReactorEvents, SynchronousPostReturnsAfterHandlingOnReactorThread) {
  struct Probe : Handler {
    int handle_event(const int& code, void*) override {
      thread = platform::current_thread_id();
      seen_code = code;
      return 0;
    }
    std::uint32_t thread = 0;
    int seen_code = 0;
  } probe;
  RunningReactor running;
  Semaphore done(0);
  running.reactor.post_event(kUserCode, nullptr, &done, &probe);
  done.wait();
  EXPECT_EQ(probe.seen_code, kUserCode);
  EXPECT_EQ(probe.thread, running.reactor.thread_id());
  EXPECT_NE(probe.thread, platform::current_thread_id());
}

TEST(ReactorEvents, UnknownUntargetedCodesAnswerMinusOneAndStillReleaseWaiter) {
  SteppedReactor reactor;
  for (int code : {0, 5, 6, 7, 8, 9, 10000, -3}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(reactor.handle_event(code, nullptr), -1);
  }
  RunningReactor running;
  Semaphore done(0);
  running.reactor.post_event(12345, nullptr, &done, nullptr);
  done.wait();  // hangs (and the test times out) when the release is skipped
}

TEST(ReactorEvents, PostsMadeWhileDrainingAreDeliveredInTheSameDrain) {
  SteppedReactor reactor;
  struct Chain : Recorder {
    int handle_event(const int& code, void* arg) override {
      Recorder::handle_event(code, arg);
      if (code == kUserCode) {
        reactor->post_event(kUserCode + 1, nullptr, nullptr, this);
        reactor->post_event(kUserCode + 2, nullptr, nullptr, this);
      }
      return 0;
    }
    Reactor* reactor = nullptr;
  } chain;
  chain.reactor = &reactor;
  reactor.post_event(kUserCode, nullptr, nullptr, &chain);
  reactor.post_event(kUserCode + 3, nullptr, nullptr, &chain);
  EXPECT_TRUE(reactor.process_events());
  EXPECT_EQ(chain.codes, (std::vector<int>{kUserCode, kUserCode + 3, kUserCode + 1, kUserCode + 2}));
  EXPECT_FALSE(reactor.process_events());
}

// Timers under a clock the test steps. Each step sets the clock, runs one
// timer pass and states how many calls the handler has seen in total.
struct TimerStep {
  std::uint64_t now;
  bool activate;  // switch the timer on before the pass
  int calls;
  bool due;  // what the pass reports
};

struct CountingHandler : Handler {
  bool handle_timer(Timer*) override {
    calls.fetch_add(1);
    return keep;
  }
  int count() const { return calls.load(); }
  std::atomic<int> calls{0};
  bool keep = true;
};

void run_steps(const std::vector<TimerStep>& steps, bool start_active) {
  FakeClock clock(0);
  SteppedReactor reactor;
  CountingHandler handler;
  Timer* timer = reactor.add_timer(1, 1000, start_active, &handler);
  reactor.process_events();
  ASSERT_EQ(reactor.timer_count(), 1);
  for (const TimerStep& step : steps) {
    SCOPED_TRACE(step.now);
    clock.set(step.now);
    if (step.activate) timer->set_active(true);
    EXPECT_EQ(reactor.process_timers(), step.due);
    EXPECT_EQ(handler.count(), step.calls);
  }
}

TEST(ReactorTimers, RescheduleFromThePassWithoutMakingUpMissedFirings) {
  run_steps({{999, false, 0, false},
             {1000, false, 1, true},
             {1999, false, 1, false},
             {2000, false, 2, true},
             // A pass ~3.5 periods late fires once and counts on from itself.
             {5500, false, 3, true},
             {6499, false, 3, false},
             {6500, false, 4, true}},
            true);
}

TEST(ReactorTimers, InactiveTimerKeepsItsScheduleSilently) {
  run_steps({{1200, false, 0, true},  // due: rescheduled to 2200 without a call
             {1300, true, 0, false},
             {2199, false, 0, false},
             {2200, false, 1, true}},
            false);
}

TEST(ReactorTimers, ClockGoingBackFiresAtOnceAndCountsFromTheNewReading) {
  run_steps({{5000, false, 1, true},  // fired: last 5000, next 6000
             {3000, false, 2, true},  // back before the last firing
             {3999, false, 2, false},
             {4000, false, 3, true}},
            true);
}

TEST(ReactorTimers, InactiveTimerIsRescheduledWhenTheClockGoesBack) {
  FakeClock clock(10000);
  SteppedReactor reactor;
  CountingHandler handler;
  Timer* timer = reactor.add_timer(1, 1000, false, &handler);
  reactor.process_events();
  clock.set(4000);
  EXPECT_TRUE(reactor.process_timers());
  EXPECT_EQ(handler.count(), 0);
  EXPECT_EQ(timer->last_fired_us(), 4000u);
  EXPECT_EQ(timer->next_due_us(), 5000u);
}

TEST(ReactorTimers, TimerEndsWhenItsHandlerSaysSoOrWhenItHasNoHandler) {
  FakeClock clock(0);
  SteppedReactor reactor;
  CountingHandler once;
  once.keep = false;
  reactor.add_timer(1, 100, true, &once);
  reactor.add_timer(2, 100, true, nullptr);  // the reactor's handle_timer says false
  reactor.process_events();
  EXPECT_EQ(reactor.timer_count(), 2);
  clock.set(100);
  EXPECT_TRUE(reactor.process_timers());
  EXPECT_EQ(reactor.timer_count(), 0);
  clock.set(1000);
  EXPECT_FALSE(reactor.process_timers());
  EXPECT_EQ(once.count(), 1);
}

TEST(ReactorTimers, HandlerMayRemoveTimersWhileTheListIsWalked) {
  FakeClock clock(0);
  SteppedReactor reactor;
  struct Remover : Handler {
    bool handle_timer(Timer* timer) override {
      ++calls;
      if (timer == first) {
        reactor->remove_timer(second);  // the next one in the walk
        reactor->remove_timer(first);   // itself, against the rules: must stay safe
      }
      return true;
    }
    Reactor* reactor = nullptr;
    Timer* first = nullptr;
    Timer* second = nullptr;
    int calls = 0;
  } remover;
  remover.reactor = &reactor;
  remover.first = reactor.add_timer(1, 10, true, &remover);
  remover.second = reactor.add_timer(2, 10, true, &remover);
  CountingHandler third;
  reactor.add_timer(3, 10, true, &third);
  reactor.process_events();
  clock.set(10);
  EXPECT_TRUE(reactor.process_timers());
  EXPECT_EQ(remover.calls, 1);
  EXPECT_EQ(third.count(), 1);
  EXPECT_EQ(reactor.timer_count(), 1);
}

TEST(ReactorTimers, RemovalFromAnotherThreadIsCompleteOnReturn) {
  RunningReactor running;
  for (int round = 0; round < 20; ++round) {
    auto busy = std::make_unique<CountingHandler>();
    Timer* timer = running.reactor.add_timer(round, 0, true, busy.get());
    while (busy->count() < 3) std::this_thread::yield();
    running.reactor.remove_timer(timer);
    const int fired = busy->count();
    busy.reset();  // the owner may go at once; TSan/ASan see any late firing
    sleep_ms(2);
    int count = -1;
    running.on_thread([&] { count = running.reactor.timer_count(); });
    EXPECT_EQ(count, 0);
    EXPECT_GE(fired, 3);
  }
}

TEST(ReactorTimers, RemovalOnOwnThreadCancelsAnAddStillQueued) {
  // The owner adds and removes on the reactor's thread before the add event
  // has been delivered, then goes away: nothing may be linked or fired later.
  RunningReactor running;
  auto owner = std::make_unique<CountingHandler>();
  running.on_thread([&] {
    Timer* timer = running.reactor.add_timer(7, 0, true, owner.get());
    running.reactor.remove_timer(timer);
    running.reactor.add_handler(owner.get());
    running.reactor.remove_handler(owner.get());
  });
  int timers = -1, handlers = -1;
  running.on_thread([&] {
    timers = running.reactor.timer_count();
    handlers = running.reactor.handler_count();
  });
  EXPECT_EQ(timers, 0);
  EXPECT_EQ(handlers, 0);
  EXPECT_EQ(owner->count(), 0);
}

TEST(ReactorTimers, RemovalBeforeStartTakesEffectAtOnce) {
  SteppedReactor reactor;
  CountingHandler handler;
  Timer* timer = reactor.add_timer(1, 0, true, &handler);
  reactor.remove_timer(timer);
  reactor.process_events();
  EXPECT_EQ(reactor.timer_count(), 0);
}

TEST(ReactorHandlers, PolledFromHeadUntilRemoved) {
  struct Poller : Handler {
    explicit Poller(std::vector<int>* log, int id) : log(log), id(id) {}
    bool poll() override {
      log->push_back(id);
      return id == 2;
    }
    std::vector<int>* log;
    int id;
  };
  std::vector<int> log;
  Poller one(&log, 1), two(&log, 2), stranger(&log, 3);
  SteppedReactor reactor;
  reactor.add_handler(&one);
  reactor.add_handler(&two);
  reactor.add_handler(&two);  // a second add changes nothing
  reactor.process_events();
  EXPECT_EQ(reactor.handler_count(), 2);
  EXPECT_TRUE(reactor.poll_handlers());
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
  reactor.remove_handler(&stranger);
  EXPECT_EQ(reactor.handler_count(), 2);
  reactor.remove_handler(&two);
  log.clear();
  EXPECT_FALSE(reactor.poll_handlers());
  EXPECT_EQ(log, (std::vector<int>{1}));
}

TEST(ReactorStop, EveryWaiterIsReleased) {
  // One event holds the loop while a synchronous poster queues behind it and
  // the owner stops the reactor. The queued event is still handled on the
  // reactor's thread, and posts after the end return at once.
  Reactor reactor;
  struct Gate : Handler {
    int handle_event(const int& code, void*) override {
      if (code == kUserCode) {
        entered.release();
        open.wait();
      } else {
        handled_late.store(true);
      }
      return 0;
    }
    platform::Semaphore entered{0};
    platform::Semaphore open{0};
    std::atomic<bool> handled_late{false};
  } gate;
  ASSERT_TRUE(reactor.start());
  reactor.post_event(kUserCode, nullptr, nullptr, &gate);
  gate.entered.wait();
  Semaphore queued_done(0);
  reactor.post_event(kUserCode + 1, nullptr, &queued_done, &gate);
  std::thread waiter([&] { queued_done.wait(); });
  reactor.stop();
  gate.open.release();
  waiter.join();
  reactor.join();
  EXPECT_TRUE(gate.handled_late.load());

  CountingHandler handler;
  Timer* timer = reactor.add_timer(1, 0, true, &handler);
  reactor.remove_timer(timer);  // from another thread, after the end: no hang
  Semaphore done(0);
  EXPECT_FALSE(reactor.post_event(kUserCode, nullptr, &done, &gate));
  done.wait();
  EXPECT_EQ(handler.count(), 0);
}

TEST(ReactorStop, CallRunsOnTheReactorWhileItServesEventsAndOnTheCallerOtherwise) {
  // Once the loop has drained for the last time a posted call would be
  // dropped unhandled; it runs on the caller's thread instead.
  struct Where : Handler {
    int handle_event(const int&, void*) override {
      thread = platform::current_thread_id();
      return 0;
    }
    platform::ThreadId thread = 0;
  };
  const platform::ThreadId caller = platform::current_thread_id();
  Reactor reactor;
  Where before_start;
  reactor.call(kUserCode, nullptr, &before_start);
  EXPECT_EQ(before_start.thread, caller);

  ASSERT_TRUE(reactor.start());
  Where running;
  reactor.call(kUserCode, nullptr, &running);
  EXPECT_EQ(running.thread, reactor.thread_id());

  reactor.stop();
  reactor.join();
  Where ended;
  reactor.call(kUserCode, nullptr, &ended);
  EXPECT_EQ(ended.thread, caller);
}

TEST(ReactorStop, DestroyingAnUnstartedReactorReleasesQueuedWaiters) {
  Semaphore done(0);
  {
    Reactor reactor;
    reactor.add_timer(1, 0, true, nullptr);  // freed with the reactor
    reactor.post_event(kUserCode, nullptr, &done, nullptr);
  }
  done.wait();
}

}  // namespace
}  // namespace KirvBase
