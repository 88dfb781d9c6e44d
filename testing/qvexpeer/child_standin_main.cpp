// A stand-in for a front in the kit's own tests of ChildProcess: says
// "ready" once SIGTERM is held for it (as the kit's programs hold it,
// console.h), then waits for it, and ends as told:
//   --code N             exits N (0)
//   --on-term ignore     SIGTERM is never taken: it runs on
//   --on-term report     prints a sanitizer's headline on stderr first
//   --on-term overflow   a heap-buffer-overflow first
//   --on-term leak       leaks a block first
//   --on-term ub         a signed overflow first
//   --on-term race       two threads write one int first
//   --report-first 1     prints a sanitizer's headline on stderr at its start
//   --exit-now N         exits N at once, saying nothing
//   --flood-stdout N     then writes N bytes to stdout, which nobody reads
//   --stderr-grandchild 1  first starts a process that writes a line to its
//                        stderr every 50 ms until a write fails, and says
//                        "grandchild PID"
// Overflow, leak, ub and race are faults only a sanitized build reports.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console.h"

namespace {

volatile int g_shared = 0;

[[gnu::noinline]] void overflow() {
  char* block = static_cast<char*>(std::malloc(8));
  volatile int at = 8;
  block[at] = 1;
  std::free(block);
}

[[gnu::noinline]] void leak() {
  void* block = std::malloc(4096);
  asm volatile("" : : "r"(block) : "memory");
}

[[gnu::noinline]] void signed_overflow() {
  volatile int most = INT_MAX;
  volatile int past = most + 1;
  (void)past;
}

[[gnu::noinline]] void race() {
  std::thread other([] { g_shared = g_shared + 1; });
  g_shared = g_shared + 1;
  other.join();
}

}  // namespace

int main(int argc, char** argv) {
  KirvTest::EndSignals end_signals;
  std::string on_term;
  int code = 0;
  long flood = 0;
  bool report_first = false;
  bool grandchild = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--exit-now") return std::atoi(value);
    if (option == "--code") code = std::atoi(value);
    if (option == "--on-term") on_term = value;
    if (option == "--flood-stdout") flood = std::atol(value);
    if (option == "--report-first") report_first = true;
    if (option == "--stderr-grandchild") grandchild = true;
  }
  if (grandchild) {
    const pid_t pid = fork();
    if (pid < 0) return 8;
    if (pid == 0) {
      close(0);
      close(1);
      signal(SIGPIPE, SIG_DFL);
      static const char kLine[] = "grandchild: still writing\n";
      while (write(2, kLine, sizeof kLine - 1) > 0) usleep(50 * 1000);
      _exit(0);
    }
    std::printf("grandchild %d\n", static_cast<int>(pid));
  }
  if (report_first) std::fprintf(stderr, "==%d==ERROR: AddressSanitizer: stand-in report\n", getpid());
  std::printf("ready\n");
  std::fflush(stdout);
  const std::string block(4096, 'x');
  for (long sent = 0; sent < flood; sent += static_cast<long>(block.size())) {
    if (write(1, block.data(), block.size()) < 0) return 9;
  }
  if (on_term == "ignore") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  while (!end_signals.wait(KirvTest::EndSignals::kForever)) {
  }
  if (on_term == "report") std::fprintf(stderr, "==%d==ERROR: AddressSanitizer: stand-in report\n", getpid());
  if (on_term == "overflow") overflow();
  if (on_term == "leak") leak();
  if (on_term == "ub") signed_overflow();
  if (on_term == "race") race();
  return code;
}
