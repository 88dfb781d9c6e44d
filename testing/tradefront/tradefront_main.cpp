// The loopback trading front as a program: see README.md.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "frontoptions.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  KirvTest::EndSignals end_signals;
  KirvTest::ConsoleLines console;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(KirvTest::front_usage().c_str(), stdout);
      return 0;
    }
  }
  KirvTest::TradeFrontOptions options;
  bool quiet = false;
  std::string error;
  if (!KirvTest::parse_front_args(args, options, quiet, error)) {
    std::fprintf(stderr, "tradefront: %s\n%s", error.c_str(), KirvTest::front_usage().c_str());
    return 2;
  }
  static std::mutex log_mu;
  if (!quiet) {
    options.log = [](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu);
      std::fprintf(stderr, "%s\n", line.c_str());
    };
  }
  try {
    KirvTest::TradeFront front(options);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(front.port()));
    std::fflush(stdout);
    std::string line, reply;
    // The console; at the end of its input the front runs on until a
    // signal. Flows are written through per package: a kill loses nothing.
    do {
      while (console.next(line)) {
        if (!KirvTest::run_front_command(front, line, reply)) return 0;
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
      }
    } while (!console.wait(end_signals, KirvTest::EndSignals::kForever));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tradefront: %s\n", e.what());
    return 1;
  }
  return 0;
}
