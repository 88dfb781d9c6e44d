/*
 * Starts other programs, either as children that are waited for or detached from the caller. The
 * waiting calls go through spawn() and collect the child with reap(), polling when there is a
 * limit. start_detached() forks twice and learns of a failure through a close-on-exec pipe: a
 * successful exec closes it with nothing written, while a failed fork or exec leaves an errno
 * value in it.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orv::process {

int system_fork() { return ::fork(); }
ForkFunction g_detach_fork = system_fork;

int current_process_id() { return ::getpid(); }

namespace {

// argv for a start: program, then args; the strings stay in copies.
std::vector<char*> argv_of(std::vector<std::string>& copies) {
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::vector<std::string> with_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Repeats the wait when a signal interrupts it. With WNOHANG the result is 0 while the child still
// runs, and status is meaningful only when pid itself comes back.
pid_t reap(pid_t pid, int options, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool spawn(const std::string& program, const std::vector<std::string>& args, pid_t& pid) {
  std::vector<std::string> copies = with_program(program, args);
  std::vector<char*> argv = argv_of(copies);
  return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid;
  if (!spawn(program, args, pid)) return -1;
  int status = 0;
  return reap(pid, 0, status) == pid ? exit_code(status) : -1;
}

int run_and_wait_for(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
  pid_t pid;
  if (!spawn(program, args, pid)) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = reap(pid, WNOHANG, status);
    if (r == pid) return exit_code(status);
    if (r < 0) return -1;
    // Tested after the reap, so even a zero timeout looks once for a program that has already
    // ended.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Out of time: ask it to end, then end it.
  ::kill(pid, SIGTERM);
  auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < grace) {
    // A program that ends within the grace period still counts as timed out, whatever its exit
    // status.
    if (reap(pid, WNOHANG, status) == pid) return kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // SIGKILL can't be caught or ignored, so this wait may block; without it the ended child would
  // stay a zombie.
  reap(pid, 0, status);
  return kTimedOut;
}

bool start_detached(const files::File& program, const std::string& argv0, const std::vector<std::string>& args,
                    std::string& why) {
  // Everything the child needs is prepared before fork.
  std::vector<std::string> strings = with_program(argv0, args);
  std::vector<char*> argv = argv_of(strings);
  const int fd = program.descriptor();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    why = std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = g_detach_fork();
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    // With the middle child gone the grandchild is orphaned and the system adopts it, so the
    // caller has only the middle child to reap.
    if (grandchild > 0) ::_exit(0);
    // A script's interpreter reads it through /dev/fd, so the descriptor
    // must survive the exec.
    ::fcntl(fd, F_SETFD, 0);
    ::fexecve(fd, argv.data(), environ);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  reap(child, 0, status);
  int error = 0;
  ssize_t n;
  // Blocks until a value arrives or the last write end closes, by exec or exit. The parent has
  // closed its own copy by now, or the end of the pipe would never be seen.
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A full int is the errno of a failed fork or exec; on a successful exec n is 0.
  if (n == static_cast<ssize_t>(sizeof error)) {
    why = std::strerror(error);
    return false;
  }
  // An empty pipe is success only when the middle child got as far as
  // handing the program on.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the program's launcher failed";
    return false;
  }
  return true;
}

}  // namespace orv::process
