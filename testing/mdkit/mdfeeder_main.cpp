// A multicast feeder a person can start (kUsage below). Sends until
// interrupted (or --count quotes), then prints the counter. --port 0 takes
// a port of the feeder's own, and without --group a group made from it, so
// that feeders started at the same time never share them; --mark puts a
// run mark in every quote's PERatio1.
// Standard input is its console: `stop` ends the sending (nothing is sent
// after the reply), `restart` sends again to the same group and port, the
// counter going on; each gets one line in reply on stdout.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "mdfeeder.h"
#include "program_args.h"

namespace {
const char kUsage[] =
    "usage: mdfeeder [options]\n"
    "  --group A.B.C.D        the multicast group (239.255.10.10; with --port 0: one made from the port)\n"
    "  --port N               its UDP port (30010); 0: a port of the feeder's own, held while it runs\n"
    "  --interface A.B.C.D    the local interface it sends on (127.0.0.1)\n"
    "  --book FILE            the codes: a quote book (exchange,code,name,pre_close; the repository's)\n"
    "  --codes N              N generated codes instead\n"
    "  --rate N               quotes per second (1000); 0: as fast as possible\n"
    "  --heartbeat-every N    a heartbeat after every N quotes (0: none)\n"
    "  --count N              stop after N quotes (0: until interrupted)\n"
    "  --mark N               the run mark every quote carries in PERatio1 (0: none)\n"
    "  --help                 this text\n"
    "Prints \"mdfeeder: udp://GROUP:PORT on INTERFACE, ...\" once it sends.\n"
    "Console (stdin): stop | restart, each answered by a line on stdout:\n"
    "  \"feeder stopped\", \"feeder sending again to udp://GROUP:PORT\".\n";
}  // namespace

int main(int argc, char** argv) {
  KirvTest::EndSignals end_signals;
  KirvTest::ConsoleLines console;
  KirvTest::MulticastFeeder::Options options;
  std::string book = KirvTest::default_quote_book();
  int codes = 0;
  bool group_given = false;
  long number = 0;
  const auto end = KirvTest::parse_program_args(
      argc, argv, "mdfeeder", kUsage,
      {"--group", "--port", "--interface", "--book", "--codes", "--rate", "--heartbeat-every", "--count", "--mark"},
      [&](const std::string& option, const std::string& value) -> std::string {
        if (option == "--group") {
          options.group = value;
          group_given = true;
        } else if (option == "--interface") {
          options.interface = value;
        } else if (option == "--book") {
          book = value;
        } else if (!KirvTest::to_number(value, 0, option == "--port" ? 65535 : 2'000'000'000, number)) {
          return "bad " + option + " " + value;
        } else if (option == "--port") {
          options.port = static_cast<std::uint16_t>(number);
        } else if (option == "--codes") {
          codes = static_cast<int>(number);
        } else if (option == "--rate") {
          options.rate = static_cast<int>(number);
        } else if (option == "--heartbeat-every") {
          options.heartbeat_every = static_cast<int>(number);
        } else if (option == "--count") {
          options.limit = static_cast<std::uint64_t>(number);
        } else if (option == "--mark") {
          options.mark = static_cast<std::uint32_t>(number);
        }
        return {};
      });
  if (end) return *end;
  std::string error;
  if (codes > 0) {
    options.book = KirvTest::generated_book(codes);
  } else if (!KirvTest::load_quote_book(book, options.book, error)) {
    std::fprintf(stderr, "mdfeeder: %s\n", error.c_str());
    return 1;
  } else if (options.book.empty()) {
    // Given no codes, the feeder would take the repository's book while
    // saying "0 codes": refused, as the fronts refuse it.
    std::fprintf(stderr, "mdfeeder: %s: no contracts\n", book.c_str());
    return 1;
  }
  if (options.port == 0 && !group_given) options.group.clear();
  KirvTest::MulticastFeeder feeder(options);
  if (!feeder.ok()) {
    std::fprintf(stderr, "mdfeeder: cannot send multicast on %s: %s\n", options.interface.c_str(),
                 feeder.failure().c_str());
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
  // The feeder's thread stops at the count itself: this loop only notices.
  do {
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
  } while (!feeder.done() && !console.wait(end_signals, std::chrono::milliseconds(10)));
  feeder.stop();
  std::printf("mdfeeder: %llu quotes, %llu heartbeats\n", static_cast<unsigned long long>(feeder.counter()),
              static_cast<unsigned long long>(feeder.heartbeats()));
  return 0;
}
