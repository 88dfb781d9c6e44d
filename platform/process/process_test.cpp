// Running other programs: exit status, a program that can't start, one that
// outlives its limit, and a detached start from an open file.
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace orv::process {
namespace {

TEST(Process, RunAndWaitGivesTheExitStatusOrMinusOne) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int want;
  };
  const Case cases[] = {
      {"/bin/sh", {"-c", "exit 3"}, 3},
      {"/bin/sh", {"-c", "exit 0"}, 0},
      {"/bin/sh", {"-c", "kill -9 $$"}, -1},  // ended by a signal
      {"/nonexistent/program", {}, -1},
  };
  for (const Case& c : cases) {
    // The args are either empty or "-c" and a script, so args[1] exists whenever the list isn't
    // empty.
    EXPECT_EQ(run_and_wait(c.program, c.args), c.want) << c.program << " " << (c.args.empty() ? "" : c.args[1]);
    // The limit is far longer than these commands need, so both ways of running must give the same
    // answer.
    EXPECT_EQ(run_and_wait_for(c.program, c.args, 10s), c.want) << c.program;
  }
}

TEST(Process, AProgramPastItsLimitIsEndedAndReaped) {
  auto start = std::chrono::steady_clock::now();
  // With exec the shell becomes the sleep itself, so the signal reaches the sleeping process and
  // not a shell that would leave it behind.
  EXPECT_EQ(run_and_wait_for("/bin/sh", {"-c", "exec sleep 30"}, 100ms), kTimedOut);
  // Leaves ample room for the 100 ms limit and the 2 s grace period, yet stays well below the 30 s
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() / ("orv_process_" + std::to_string(current_process_id()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

bool wait_for_file(const std::filesystem::path& p) {
  // Looks up to 500 times, 10 ms apart, so about 5 s at most; the check after the loop decides the
  // answer.
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(p);
}

TEST(Process, ADetachedStartRunsTheOpenFileAndReportsAFailedFork) {
  TempDir dir;
  const std::string script = (dir.path / "run.sh").string();
  const std::string out = (dir.path / "out.txt").string();
  {
    std::ofstream f(script);
    f << "#!/bin/sh\necho \"$0 $1\" > '" << out << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  files::File program = files::open_read_nofollow(script);
  ASSERT_TRUE(program.is_open());
  // The name now stands for something else: the open file still runs.
  std::filesystem::remove(script);
  std::string why;
  ASSERT_TRUE(start_detached(program, "setup", {"/quiet"}, why)) << why;
  // The start returns once the program is handed on, not when the script is done, so its output
  // has to be waited for.
  ASSERT_TRUE(wait_for_file(out));

  // Fails only the second fork: this runs in the middle child, which sends EAGAIN through the pipe
  // and exits.
  g_detach_fork = [] {
    errno = EAGAIN;
    return -1;
  };
  const bool started = start_detached(program, "setup", {}, why);
  // Put back before the checks, so later starts in this process fork for real.
  g_detach_fork = system_fork;
  EXPECT_FALSE(started);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace orv::process
