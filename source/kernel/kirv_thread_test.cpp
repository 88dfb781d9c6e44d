/*
 * Checks the thread wrapper, the re-entrant mutex with its guard, the semaphore and the clock,
 * using real OS threads. Counting serves the thread tests as a probe: it records the id seen on
 * its own thread and stops itself after a set number of turns.
 */
#include "kirv_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kirv_clock.h"
#include "kirv_fake_clock.h"
#include "kirv_sync.h"

namespace KirvBase {
namespace {

struct Counting : Thread {
  explicit Counting(const char* name = nullptr) : Thread(name) {}
  void before_run() override { seen_id.store(platform::current_thread_id()); }
  void run_once() override {
    // fetch_add() returns the old value, so + 1 is the number of this turn: with stop_after 50,
    // the turn that gets 49 stops the loop and turns ends at 50.
    if (turns.fetch_add(1) + 1 >= stop_after) stop();
  }
  void after_run() override { after = true; }
  std::atomic<std::uint32_t> seen_id{0};
  std::atomic<int> turns{0};
  int stop_after = 1;
  // A plain bool, written on the thread: read it only after join().
  bool after = false;
};

TEST(Thread, WritesOneStartLineOnlyWhenNamed) {
  const std::string long_name(200, 'n');
  struct Case {
    const char* name;
    std::string expected_name;  // empty: no line at all
  } cases[] = {{nullptr, ""}, {"", ""}, {"io", "io"}, {long_name.c_str(), long_name.substr(0, 127)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_name);
    // Capture begins before start() because the new thread writes the line; join() makes sure it
    // is written before the text is read.
    testing::internal::CaptureStdout();
    Counting thread(c.name);
    ASSERT_TRUE(thread.start());
    thread.join();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.expected_name.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out, "thread [" + c.expected_name + "] [" + std::to_string(thread.thread_id()) + "]\n");
    }
  }
}

TEST(Thread, IdIsKnownWhenStartReturnsAndStepsRunInOrder) {
  Counting thread;
  thread.stop_after = 50;
  EXPECT_EQ(thread.thread_id(), 0u);
  ASSERT_TRUE(thread.start());
  const std::uint32_t id = thread.thread_id();
  EXPECT_NE(id, 0u);
  EXPECT_FALSE(thread.start());  // once only
  thread.join();
  EXPECT_EQ(thread.seen_id.load(), id);
  EXPECT_EQ(thread.turns.load(), 50);
  EXPECT_TRUE(thread.after);
  EXPECT_FALSE(thread.is_running());
}

TEST(Thread, JoinFromManyThreadsAndAgainAfterTheEnd) {
  Counting never_started;
  never_started.join();  // returns at once

  Counting thread;
  // About a billion turns, so in practice it is stop() below that ends the thread and lets the
  // joiners go.
  thread.stop_after = 1 << 30;
  ASSERT_TRUE(thread.start());
  std::vector<std::thread> joiners;
  std::atomic<int> joined{0};
  for (int i = 0; i < 4; ++i)
    joiners.emplace_back([&] {
      thread.join();
      joined.fetch_add(1);
    });
  thread.stop();
  for (auto& joiner : joiners) joiner.join();
  EXPECT_EQ(joined.load(), 4);
  thread.join();
  thread.join();
}

TEST(Mutex, ReentersOnItsOwnerAndExcludesOthersUntilFullyUnlocked) {
  Mutex mutex;
  std::atomic<bool> other_has_it{false};
  mutex.lock();
  mutex.lock();
  std::thread other([&] {
    MutexGuard guard(&mutex);
    other_has_it.store(true);
  });
  mutex.unlock();
  // Gives the other thread time to get in if a single unlock wrongly freed the mutex. A slow
  // machine cannot make the check fail.
  sleep_ms(20);
  EXPECT_FALSE(other_has_it.load());  // still held once
  mutex.unlock();
  other.join();
  EXPECT_TRUE(other_has_it.load());
}

TEST(Mutex, GuardReleasesOnException) {
  Mutex mutex;
  try {
    MutexGuard guard(&mutex);
    // Unwinding must destroy the guard; if the mutex stayed locked, the second thread would block
    // and its join() would not return.
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  bool taken = false;
  std::thread other([&] {
    MutexGuard guard(&mutex);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(Semaphore, CountsReleasesAndWaitsAcrossThreads) {
  Semaphore semaphore(2);
  // These two waits use up the initial count, so the waiter's three passes can come only from the
  // three releases.
  semaphore.wait();
  semaphore.wait();
  std::atomic<int> passed{0};
  std::thread waiter([&] {
    for (int i = 0; i < 3; ++i) {
      semaphore.wait();
      passed.fetch_add(1);
    }
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.release());
  waiter.join();
  EXPECT_EQ(passed.load(), 3);

  platform::Semaphore full(platform::Semaphore::max_count);
  EXPECT_FALSE(full.release());  // the maximum is a ceiling, not a wrap
  // Takes one from the full count, which makes room for the next release.
  EXPECT_TRUE(full.wait_for_ms(0));
  EXPECT_TRUE(full.release());
}

TEST(Clock, MonotonicAndDrivableByTests) {
  const std::uint64_t first = now_us();
  sleep_ms(2);
  const std::uint64_t second = now_us();
  EXPECT_GE(second - first, 1500u);
  {
    FakeClock clock(42);
    EXPECT_EQ(now_us(), 42u);
    clock.set(7);
    EXPECT_EQ(now_us(), 7u);
  }
  // The fake clock's scope has ended: real time is back and must not lie before the earlier
  // reading.
  EXPECT_GE(now_us(), second);
}

}  // namespace
}  // namespace KirvBase
