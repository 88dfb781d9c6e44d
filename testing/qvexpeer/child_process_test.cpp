// ChildProcess judges the programs a test starts: a stand-in front ends in
// each way a front can, and the failures the kit adds to the running test
// are caught and compared. Where the build has a sanitizer, the stand-in
// makes a real fault of its kind at its exit.
#include "child_process.h"
#include "sanitizers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using KirvTest::ChildProcess;
using namespace std::chrono_literals;

// The messages of the failures fn adds to the running test, caught.
std::vector<std::string> failures_of(const std::function<void()>& fn) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    fn();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.emplace_back(results.GetTestPartResult(i).message());
  return messages;
}

enum class Ending {
  left,        // to the destructor: SIGTERM, judged
  end_in_1s,   // end() with a limit of 1 s
  killed,      // kill_now(): on purpose
  waited,      // wait_exit(): it ends by itself, with 4
};

struct Case {
  const char* what;
  std::vector<std::string> args;
  Ending ending;
  std::vector<std::string> failures;  // a piece of each failure, in order
  bool says_ready = true;             // otherwise it ends at once, saying nothing
};

TEST(ChildProcess, FailsTheTestForAFrontThatDoesNotEndInOrder) {
  std::vector<Case> cases = {
      {"ends in order on SIGTERM", {}, Ending::left, {}},
      {"exits 3 on SIGTERM", {"--code", "3"}, Ending::left, {"asked to end (SIGTERM) exited with 3"}},
      {"prints a sanitizer report at its exit, then exits 0",
       {"--on-term", "report"},
       Ending::left,
       {"printed a sanitizer report: =="}},
      {"runs on after SIGTERM", {"--on-term", "ignore"}, Ending::end_in_1s, {"still running 1000 ms after SIGTERM"}},
      {"its replies wait on a full stdout that the test never reads",
       {"--flood-stdout", std::to_string(4 << 20)},
       Ending::left,
       {}},
      {"killed on purpose (it would exit 3 on SIGTERM)", {"--code", "3"}, Ending::killed, {}},
      {"killed on purpose once it had printed a sanitizer report",
       {"--report-first", "1"},
       Ending::killed,
       {"printed a sanitizer report"}},
      {"ended by itself with 4 before it was killed",
       {"--exit-now", "4"},
       Ending::killed,
       {"had ended by itself before it was killed: exited with 4"},
       false},
      {"ends by itself with 4, the test waiting for it", {"--exit-now", "4"}, Ending::waited, {}, false},
  };
#if defined(KIRV_TEST_ASAN)
  cases.push_back({"a heap-buffer-overflow at its exit", {"--on-term", "overflow"}, Ending::left,
                   {"exited with", "AddressSanitizer: heap-buffer-overflow"}});
  cases.push_back({"a leak at its exit", {"--on-term", "leak"}, Ending::left,
                   {"exited with", "LeakSanitizer: detected memory leaks"}});
  cases.push_back({"a signed overflow at its exit", {"--on-term", "ub"}, Ending::left,
                   {"exited with", "runtime error: signed integer overflow"}});
#endif
#if defined(KIRV_TEST_TSAN)
  cases.push_back({"a data race at its exit", {"--on-term", "race"}, Ending::left,
                   {"exited with 66", "ThreadSanitizer: data race"}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), CHILD_STANDIN_PROGRAM);
    int exit_code = -2;
    const std::vector<std::string> failures = failures_of([&] {
      ChildProcess child(argv);
      std::string line;
      if (c.says_ready) {
        ASSERT_TRUE(child.read_line(line, 60s));
        ASSERT_EQ(line, "ready");
      } else {
        // Its stdout ends as it exits.
        ASSERT_FALSE(child.read_line(line, 60s)) << line;
      }
      switch (c.ending) {
        case Ending::left: break;
        case Ending::end_in_1s: child.end(1s); break;
        case Ending::killed: child.kill_now(); break;
        case Ending::waited: exit_code = child.wait_exit(); break;
      }
    });
    EXPECT_EQ(failures.size(), c.failures.size()) << ::testing::PrintToString(failures);
    for (size_t i = 0; i < failures.size() && i < c.failures.size(); ++i) {
      EXPECT_NE(failures[i].find(c.failures[i]), std::string::npos) << failures[i];
      // Each names the program and its process.
      EXPECT_NE(failures[i].find("child_standin (pid "), std::string::npos) << failures[i];
    }
    if (c.ending == Ending::waited) {
      EXPECT_EQ(exit_code, 4);
    }
  }
}

// A process of the child's own that writes to its stderr without end (a
// daemon it started, say) holds no end of the test: the child's exit is what
// counts, and what is left on its stderr is read for
// ChildProcess::kDrainLimit after it. The end runs on a thread of its own,
// so that an end that waits on the grandchild fails here, the grandchild
// then killed, instead of holding the test for good.
TEST(ChildProcess, EndsThoughAGrandchildNeverStopsWritingToItsStderr) {
  const std::vector<std::pair<const char*, Ending>> endings = {
      {"left to the destructor", Ending::left},
      {"killed on purpose", Ending::killed},
      {"ends by itself, the test waiting for it", Ending::waited},
  };
  for (const auto& [what, how] : endings) {
    SCOPED_TRACE(what);
    const Ending ending = how;  // a lambda may not capture a binding in every compiler
    std::mutex mu;
    std::condition_variable changed;
    int grandchild = -1;  // a pidfd, guarded by mu
    bool ended = false;   // guarded by mu
    std::string wrote;    // what it passed on, guarded by mu
    std::thread test_thread([&] {
      [&] {
        ChildProcess child({CHILD_STANDIN_PROGRAM, "--stderr-grandchild", "1"});
        std::string line;
        ASSERT_TRUE(child.read_line(line, 60s));
        ASSERT_EQ(line.rfind("grandchild ", 0), 0u) << line;
        {
          std::lock_guard<std::mutex> lock(mu);
          grandchild = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(line.substr(11)), 0));
        }
        ASSERT_GE(grandchild, 0) << std::strerror(errno);
        ASSERT_TRUE(child.read_line(line, 60s));
        ASSERT_EQ(line, "ready");
        switch (ending) {
          case Ending::killed: child.kill_now(); break;
          case Ending::waited:
            kill(child.pid(), SIGTERM);
            EXPECT_EQ(child.wait_exit(), 0);
            break;
          default: return;
        }
        // Bounded, not ended by the grandchild: it writes on.
        pollfd p{grandchild, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "the grandchild had ended";
        std::lock_guard<std::mutex> lock(mu);
        wrote = child.errors();
      }();
      std::lock_guard<std::mutex> lock(mu);
      ended = true;
      changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    // A bound for a hang, not a figure for a busy machine.
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return ended; }))
        << "the child's end still waited 60 s later on a grandchild writing to its stderr";
    if (grandchild >= 0) syscall(SYS_pidfd_send_signal, grandchild, SIGKILL, nullptr, 0);
    lock.unlock();
    test_thread.join();
    if (ending != Ending::left) {
      EXPECT_NE(wrote.find("grandchild: still writing"), std::string::npos) << wrote;
    }
    if (grandchild >= 0) {
      // Gone with the test (its pipe closed, or killed): nothing left running.
      pollfd p{grandchild, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 60000), 1);
      close(grandchild);
    }
  }
}

// The report lines of each sanitizer the builds use are told from the
// lines of a front's own log.
TEST(ChildProcess, TellsReportLinesFromAFrontsOwnLog) {
  for (const char* line : {"==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000018",
                           "==4242==ERROR: LeakSanitizer: detected memory leaks",
                           "WARNING: ThreadSanitizer: data race (pid=4242)",
                           "tradefront.cpp:12:5: runtime error: signed integer overflow",
                           "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior tradefront.cpp:12:5"}) {
    EXPECT_TRUE(ChildProcess::report_line(line)) << line;
  }
  for (const char* line : {"login account=10001 ok", "(RspError) ErrorID=16400 an error of the runtime",
                           "mdfront: tcp://127.0.0.1:4242, 10 codes, 10 quotes/s"}) {
    EXPECT_FALSE(ChildProcess::report_line(line)) << line;
  }
}

}  // namespace
