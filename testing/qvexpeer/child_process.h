// Test kit, public to tests. A child program with its stdin and stdout on
// pipes and its stderr passed on to the test's: a front or a client in a
// process of its own. The child is judged, failing the running test:
// - a sanitizer report on its stderr fails, however the child ends;
// - end() (and the destructor, for a child still running) asks it to end
//   with SIGTERM: anything but exit 0 fails, and so does a child still
//   running kEndLimit later (then killed); a sanitized child checks its heap
//   for leaks at that exit;
// - wait_exit() waits for a child that ends by itself and gives its exit
//   status to the test to judge;
// - kill_now() kills it on purpose (SIGKILL): that end is not judged, but a
//   child that had already ended by itself with a failure fails.
// Each end waits for the child's exit, then reads what is left on its stderr
// for kDrainLimit at most: a process of the child's own that holds it open,
// quiet or writing without end, does not hold the test.
//
// Thread contract: one test thread uses an object. Its own thread passes the
// child's stderr on and reads it for reports; it shares only what it found,
// under a lock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KirvTest {

class ChildProcess {
 public:
  // How long a child may take to end after SIGTERM, a bound for a hang: a
  // sanitized front on a busy machine stops its threads and checks its heap
  // for leaks first, and a starved one took over 30 s to drain its stdout.
  static constexpr std::chrono::milliseconds kEndLimit{std::chrono::seconds(60)};
  // How long the child's stderr is read after its exit: what it wrote is in
  // the pipe by then; only a process of its own can write more.
  static constexpr std::chrono::milliseconds kDrainLimit{std::chrono::seconds(2)};

  explicit ChildProcess(std::vector<std::string> argv) : m_name(argv.empty() ? "" : argv[0]) {
    m_name = m_name.substr(m_name.rfind('/') + 1);
    // Made before fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Close-on-exec, so that no other child holds this one's pipes open
    // (its stderr would never end).
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot make the pipes of " << m_name << ": " << std::strerror(errno);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      // Out of the way first: a pipe may have been given 0, 1 or 2.
      const int ends[3] = {fcntl(in[0], F_DUPFD_CLOEXEC, 3), fcntl(out[1], F_DUPFD_CLOEXEC, 3),
                           fcntl(err[1], F_DUPFD_CLOEXEC, 3)};
      for (int fd = 0; fd < 3; ++fd) dup2(ends[fd], fd);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
    if (m_pid < 0) {
      ADD_FAILURE() << "cannot start " << m_name << ": " << std::strerror(errno);
      return;
    }
    m_relay = std::thread([this] { relay(); });
  }
  ~ChildProcess() {
    if (m_pid > 0) end();
    finish_relay();
    for (int fd : {m_stdin, m_stdout, m_stderr}) {
      if (fd >= 0) close(fd);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    return write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line of stdout, or false after the limit or at its end. The
  // default is a bound for hangs: a sanitized child on a busy machine can
  // take many seconds to start or to answer a console command.
  bool read_line(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      read_stdout(static_cast<int>(left.count()));
      if (m_stdout_ended && m_buffer.find('\n') == std::string::npos) return false;
    }
  }

  // Asks the child to end (SIGTERM) and judges how it ended; true when it
  // exited 0 within limit and printed no sanitizer report.
  bool end(std::chrono::milliseconds limit = kEndLimit) {
    if (m_pid <= 0) return true;
    kill(m_pid, SIGTERM);
    int status = 0;
    bool ok = true;
    if (!reap_within(limit, status)) {
      ADD_FAILURE() << who() << " was still running " << limit.count() << " ms after SIGTERM: killed";
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      ok = false;
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << who() << " asked to end (SIGTERM) " << how(status);
      ok = false;
    }
    return after_end() && ok;
  }

  // Waits for a child that ends by itself: its exit status, or -1 when a
  // signal ended it or it was still running after limit (then killed; that
  // fails). A sanitizer report fails as always.
  int wait_exit(std::chrono::milliseconds limit = kEndLimit) {
    if (m_pid <= 0) return -1;
    int status = 0;
    if (!reap_within(limit, status)) {
      ADD_FAILURE() << who() << " had not ended " << limit.count() << " ms later: killed";
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      after_end();
      return -1;
    }
    after_end();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Killed on purpose, as a crash or a power cut would end it.
  void kill_now() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << who() << " had ended by itself before it was killed: " << how(status);
    }
    after_end();
  }

  pid_t pid() const { return m_pid; }
  // Everything the child wrote to stderr so far.
  std::string errors() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_errors;
  }
  // The first line of its first sanitizer report, or "".
  std::string report() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_report;
  }

  // Whether a line of stderr starts or sums up a sanitizer's report.
  static bool report_line(const std::string& line) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                             "ERROR: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer",
                             "SUMMARY: UndefinedBehaviorSanitizer", " runtime error: "}) {
      if (line.find(mark) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string who() const { return m_name + " (pid " + std::to_string(m_pid) + ")"; }
  static std::string how(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
  }

  // Reads what stdout has within wait_ms into the buffer; false when
  // nothing came (m_stdout_ended tells its end).
  bool read_stdout(int wait_ms) {
    if (m_stdout < 0) m_stdout_ended = true;
    if (m_stdout_ended) return false;
    pollfd p{m_stdout, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(m_stdout, chunk, sizeof chunk);
    if (n <= 0) {
      m_stdout_ended = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Waits for the child's end, reading its stdout meanwhile (a child whose
  // reply waits on a full pipe ends too); false when it runs past limit.
  bool reap_within(std::chrono::milliseconds limit, int& status) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) return true;
      if (r < 0 && errno != EINTR) {
        ADD_FAILURE() << "cannot wait for " << who() << ": " << std::strerror(errno);
        status = 0;
        return true;
      }
      if (std::chrono::steady_clock::now() >= give_up) return false;
      if (!read_stdout(10) && m_stdout_ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The child has been reaped: its stderr is read to the end and judged.
  bool after_end() {
    finish_relay();
    const std::string found = report();
    if (!found.empty()) ADD_FAILURE() << who() << " printed a sanitizer report: " << found;
    m_pid = -1;
    return found.empty();
  }

  void finish_relay() {
    m_reaped.store(true);
    if (m_relay.joinable()) m_relay.join();
  }

  // Passes stderr on as it comes, keeping it and its first report line;
  // ends at its end, or kDrainLimit after the child is gone, whatever still
  // comes (a process of the child's own could hold it open).
  void relay() {
    using Clock = std::chrono::steady_clock;
    std::string line;
    bool reaped = false;
    Clock::time_point stop_at;
    for (;;) {
      int wait_ms = 100;
      if (m_reaped.load()) {
        const auto now = Clock::now();
        if (!reaped) stop_at = now + kDrainLimit;
        reaped = true;
        if (now >= stop_at) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_at - now).count();
        wait_ms = static_cast<int>(std::min<decltype(left)>(left, wait_ms));
      }
      pollfd p{m_stderr, POLLIN, 0};
      const int ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(m_stderr, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      (void)!write(2, chunk, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(m_mu);
      m_errors.append(chunk, static_cast<size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] != '\n') {
          line += chunk[i];
          continue;
        }
        if (m_report.empty() && report_line(line)) m_report = line;
        line.clear();
      }
    }
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_report.empty() && report_line(line)) m_report = line;
  }

  std::string m_name;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
  int m_stderr = -1;
  bool m_stdout_ended = false;
  std::string m_buffer;
  std::thread m_relay;
  std::atomic<bool> m_reaped{false};
  mutable std::mutex m_mu;
  std::string m_errors;  // guarded by m_mu
  std::string m_report;  // guarded by m_mu
};

}  // namespace KirvTest
