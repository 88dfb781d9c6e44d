// A multicast feeder a person can start:
//   mdfeeder [--group A.B.C.D] [--port N] [--interface A.B.C.D] [--book FILE | --codes N]
//            [--rate N] [--heartbeat-every N] [--count N] [--mark N]
// Sends until interrupted (or --count quotes), then prints the counter.
// --port 0 takes a port of the feeder's own, and without --group a group
// made from it, so that feeders started at the same time never share them;
// --mark puts a run mark in every quote's PERatio1.
// Standard input is its console: `stop` ends the sending (nothing is sent
// after the reply), `restart` sends again to the same group and port, the
// counter going on; each gets one line in reply on stdout.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console.h"
#include "mdfeeder.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  KirvTest::ConsoleLines console;
  KirvTest::MulticastFeeder::Options options;
  std::string book = KirvTest::default_quote_book();
  int codes = 0;
  long count = 0;
  bool group_given = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--group") options.group = value, group_given = true;
    else if (flag == "--port") options.port = static_cast<std::uint16_t>(std::atoi(value));
    else if (flag == "--interface") options.interface = value;
    else if (flag == "--book") book = value;
    else if (flag == "--codes") codes = std::atoi(value);
    else if (flag == "--rate") options.rate = std::atoi(value);
    else if (flag == "--heartbeat-every") options.heartbeat_every = std::atoi(value);
    else if (flag == "--count") count = std::atol(value);
    else if (flag == "--mark") options.mark = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  std::string error;
  if (codes > 0) {
    options.book = KirvTest::generated_book(codes);
  } else if (!KirvTest::load_quote_book(book, options.book, error)) {
    std::fprintf(stderr, "mdfeeder: %s\n", error.c_str());
    return 1;
  }
  if (options.port == 0 && !group_given) options.group.clear();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  KirvTest::MulticastFeeder feeder(options);
  if (!feeder.ok()) {
    std::fprintf(stderr, "mdfeeder: cannot send multicast on %s%s\n", options.interface.c_str(),
                 feeder.port() == 0 ? " (no free port of its own found)" : "");
    return 1;
  }
  const std::string where = "udp://" + feeder.group() + ":" + std::to_string(feeder.port());
  std::printf("mdfeeder: %s on %s, %zu codes, %d quotes/s", where.c_str(), options.interface.c_str(),
              options.book.size(), options.rate);
  if (options.mark != 0) std::printf(", mark %u in PERatio1", unsigned(options.mark));
  std::printf("\n");
  std::fflush(stdout);
  feeder.run();
  std::string command;
  while (!g_stop && (count == 0 || feeder.counter() < std::uint64_t(count))) {
    while (console.next(command)) {
      if (command.empty()) continue;
      std::string reply;
      if (command == "stop") {
        feeder.stop();
        reply = "feeder stopped";
      } else if (command == "restart") {
        feeder.run();
        reply = "feeder sending again to " + where;
      } else {
        reply = "unknown command " + command + " (stop, restart)";
      }
      std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  feeder.stop();
  std::printf("mdfeeder: %llu quotes, %llu heartbeats\n", static_cast<unsigned long long>(feeder.counter()),
              static_cast<unsigned long long>(feeder.heartbeats()));
  return 0;
}
