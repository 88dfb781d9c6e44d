/*
 * Checks the desk's file log in two parts: the rotation of an oversized log when it is opened, and
 * the writer loop that moves lines from a LogQueue to a sink. The writer runs either with its
 * running flag already 0, on the calling thread, or on a thread of its own that the test stops by
 * clearing the flag. A recording sink takes the place of the disk file there, so the order of
 * writes and flushes can be compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desk_log.h"
#include "recording_port.h"

using namespace orv::desk;
using orv::desk::testkit::slurp;
using orv::desk::testkit::spit;
using orv::desk::testkit::TempDir;

namespace {

struct RecordingSink : LineSink {
  std::vector<std::string> events;  // "w<bytes>" or "flush"
  std::string text;
  void write(const std::string& t) override {
    events.push_back("w" + std::to_string(t.size()));
    text += t;
  }
  void flush() override { events.push_back("flush"); }
};

// Notes each pause before handing it to ManualClock, so a test can compare the writer's waits.
struct SleepLog : ManualClock {
  std::vector<int> sleeps;
  void sleep_ms(int ms) override {
    sleeps.push_back(ms);
    ManualClock::sleep_ms(ms);
  }
};

}  // namespace

TEST(DeskLog, RotatesAtItsSizeBoundary) {
  TempDir dir;
  LocalTime now{2023, 9, 8, 9, 15, 2};
  // The limit itself, 512000 bytes, still fits; one byte more moves the old file aside. In the
  // first case the 5 new bytes are appended and leave 512005.
  struct {
    long long size;
    bool rotates;
  } cases[] = {{512000, false}, {512001, true}};
  for (auto c : cases) {
    std::string log = dir / "log.txt";
    spit(log, std::string(static_cast<size_t>(c.size), 'x'));
    AppendFile f;
    ASSERT_TRUE(open_rotating_log(f, log, "log", now));
    f.write_now("new\r\n");
    f.close();
    if (c.rotates) {
      EXPECT_EQ(slurp(log), "new\r\n");
      EXPECT_EQ(slurp(dir / "log20230908_09_15_02.txt").size(), 512001u);
    } else {
      EXPECT_EQ(slurp(log).size(), 512005u);
    }
  }
  // The rotated name is taken: the next gets a suffix and nothing is lost.
  spit(dir / "log.txt", std::string(600000, 'y'));
  AppendFile f;
  ASSERT_TRUE(open_rotating_log(f, dir / "log.txt", "log", now));
  EXPECT_EQ(slurp(dir / "log20230908_09_15_02_1.txt").size(), 600000u);
  EXPECT_EQ(slurp(dir / "log20230908_09_15_02.txt").size(), 512001u);
}

TEST(DeskLog, WriterFlushesEvery4096BytesThenPausesAndDrainsAtClose) {
  LogQueue queue;
  // 50 lines of 100 bytes = 5000 bytes: the 41st passes 4095.
  for (int i = 0; i < 50; ++i) queue.push(std::string(98, 'a' + i % 26) + "\r\n");
  RecordingSink sink;
  SleepLog clock;
  std::atomic<int> running{0};  // already closing: one pass, then the final drain
  EXPECT_EQ(run_log_writer(queue, sink, clock, running), 1111);
  std::vector<std::string> want;
  for (int i = 0; i < 41; ++i) want.push_back("w100");
  want.push_back("flush");
  // The 9 lines left, 900 bytes, do not reach the limit, so they need the closing flush.
  for (int i = 0; i < 9; ++i) want.push_back("w100");
  want.push_back("flush");
  EXPECT_EQ(sink.events, want);
  EXPECT_EQ(clock.sleeps, std::vector<int>{20});
  EXPECT_EQ(sink.text.size(), 5000u);
}

TEST(DeskLog, NoLineQueuedBeforeTheCloseIsLost) {
  for (int round = 0; round < 20; ++round) {
    LogQueue queue;
    RecordingSink sink;
    SystemClock clock;
    std::atomic<int> running{1};
    std::thread writer([&] { run_log_writer(queue, sink, clock, running); });
    std::thread appender([&] {
      for (int i = 0; i < 2000; ++i) queue.push("line\r\n");
    });
    appender.join();
    queue.push("closing\r\n");  // logged during the close
    // Cleared only after the last push, so the writer cannot see the stop before every line is
    // queued.
    running = 0;
    writer.join();
    EXPECT_EQ(sink.text.size(), 2000u * 6 + 9) << round;
  }
}

TEST(DeskLog, ABurstBeyondTheCapIsCountedNotGrown) {
  LogQueue queue;
  std::string big(1 << 20, 'x');
  for (int i = 0; i < 20; ++i) queue.push(big);
  EXPECT_LE(queue.queued_bytes(), LogQueue::kMaxQueuedBytes);
  RecordingSink sink;
  ManualClock clock;
  std::atomic<int> running{0};
  run_log_writer(queue, sink, clock, running);
  // Of 20 lines of 1 MiB, 16 fit and 4 are dropped. The notice holds no 'x', so the count below
  // measures kept lines alone.
  EXPECT_NE(sink.text.find("log queue full: 4 lines dropped\r\n"), std::string::npos);
  EXPECT_EQ(static_cast<size_t>(std::count(sink.text.begin(), sink.text.end(), 'x')), 16 * big.size());
}
