// Test helpers: run_bounded runs a call in a child process watched for time
// and memory, so that a call that hangs or takes memory without bound is
// ended with its child instead of taking the test (or the machine) down. Call
// it while the test has no threads of its own; the call builds whatever it
// needs itself. ends_without_waiting tells whether a call returns at once
// instead of waiting on a FIFO, and frees it if it does wait.
// Thread contract: one call at a time per test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace orv::desk::testkit {

struct BoundedRun {
  bool ended = false;            // the call returned within the limits
  bool timed_out = false;        // ended by the watchdog: too slow
  bool memory_exceeded = false;  // ended by the watchdog: too much memory
  long rss_growth_kb = -1;       // peak resident memory the call added
  std::string result;            // what the call returned
};

namespace detail {
inline long resident_kb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const bool ok = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
  std::fclose(f);
  return ok ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}
}  // namespace detail

// The child is killed when it runs past limit_ms (generous: only a call that
// would never end should meet it, also on a loaded machine) or its resident
// memory grows by more than max_growth_kb.
inline BoundedRun run_bounded(const std::function<std::string()>& call, int limit_ms = 20000,
                              long max_growth_kb = 256 * 1024) {
  BoundedRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const std::string result = call();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const std::string out = std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + result;
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(2);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const long base_kb = detail::resident_kb(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::string out;
  bool eof = false;
  while (!eof) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      break;
    }
    const long now_kb = detail::resident_kb(pid);
    if (base_kb >= 0 && now_kb >= 0 && now_kb - base_kb > max_growth_kb) {
      run.memory_exceeded = true;
      break;
    }
    struct pollfd p {fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else eof = true;
  }
  if (!eof) ::kill(pid, SIGKILL);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.ended = eof && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (run.ended) {
    const std::size_t nl = out.find('\n');
    run.rss_growth_kb = std::stol(out.substr(0, nl));
    run.result = out.substr(nl + 1);
  }
  return run;
}

// Runs f on a thread; true when it ended within 3 s. Otherwise f is taken
// to wait on the FIFO at fifo, whose ends are then opened until f has ended
// and can be joined.
inline bool ends_without_waiting(const std::string& fifo, const std::function<void()>& f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done = true;
  });
  for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = done;
  while (!done) {
    for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
      const int fd = ::open(fifo.c_str(), flags);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  t.join();
  return ended;
}

}  // namespace orv::desk::testkit
