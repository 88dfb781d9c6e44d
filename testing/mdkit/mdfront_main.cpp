// A loopback market-data front a person can start (kUsage below): it
// listens on 127.0.0.1 until interrupted. --codes makes a book of N
// generated codes; --burst sends ROUNDS quotes of every code at once as
// soon as a client has subscribed the whole book, and says so on stdout.
// It serves several clients at once, each with its own subscriptions.
// Standard input is its console: `stop` takes the front down (its clients'
// connections end, the port refuses), `restart` listens again on the same
// port with the same book; `pause` stops the quotes of the rate while the
// connections stay (heartbeats go on), `resume` sends them again; each gets
// one line in reply on stdout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "console.h"
#include "mdfront.h"
#include "program_args.h"

namespace {
const char kUsage[] =
    "usage: mdfront [options]\n"
    "  --port N              port on 127.0.0.1 (0: one the system picks; the default)\n"
    "  --book FILE           the codes: a quote book (exchange,code,name,pre_close; the repository's)\n"
    "  --codes N             N generated codes instead\n"
    "  --rate N              quotes per second to each client that subscribes (10); 0: none\n"
    "  --shape S             whole | parts | mixed (default): whole records, or a base with parts\n"
    "  --password TEXT       only logins with this password succeed, others get 12400 (default: any)\n"
    "  --burst ROUNDS        ROUNDS quotes of every code at once when a client has subscribed them all\n"
    "  --help                this text\n"
    "Prints \"mdfront: tcp://127.0.0.1:PORT, ...\" once it listens.\n"
    "Console (stdin): stop | restart | pause | resume, each answered by a line on stdout:\n"
    "  \"md front stopped on 127.0.0.1:PORT\", \"md front listening again on 127.0.0.1:PORT\",\n"
    "  \"md front paused on 127.0.0.1:PORT\" (connected, no quotes), \"md front quoting again on 127.0.0.1:PORT\".\n";

std::string console_reply(KirvTest::MdFront& front, int rate, const std::string& command) {
  const std::string where = "127.0.0.1:" + std::to_string(front.port());
  if (command == "stop") {
    front.stop();
    return "md front stopped on " + where;
  }
  if (command == "restart") {
    front.restart();
    return "md front listening again on " + where;
  }
  if (command == "pause") {
    front.stop_rate();
    return "md front paused on " + where;
  }
  if (command == "resume") {
    if (rate > 0) front.start_rate();
    return "md front quoting again on " + where;
  }
  return "unknown command " + command + " (stop, restart, pause, resume)";
}
}  // namespace

int main(int argc, char** argv) {
  KirvTest::EndSignals end_signals;
  KirvTest::ConsoleLines console;
  KirvTest::MdFront::Options options;
  options.port = 0;
  options.rate = 10;
  options.several_clients = true;
  std::string book = KirvTest::default_quote_book();
  int codes = 0;
  int burst = 0;
  long number = 0;
  const auto end = KirvTest::parse_program_args(
      argc, argv, "mdfront", kUsage, {"--port", "--book", "--codes", "--burst", "--rate", "--password", "--shape"},
      [&](const std::string& option, const std::string& value) -> std::string {
        if (option == "--book") {
          book = value;
        } else if (option == "--password") {
          options.password = value;
        } else if (option == "--shape") {
          if (value == "whole") options.shape = KirvTest::MdFront::Shape::whole;
          else if (value == "parts") options.shape = KirvTest::MdFront::Shape::parts;
          else if (value == "mixed") options.shape = KirvTest::MdFront::Shape::mixed;
          else return "bad --shape " + value + " (whole, parts, mixed)";
        } else if (!KirvTest::to_number(value, 0, option == "--port" ? 65535 : 1'000'000'000, number)) {
          return "bad " + option + " " + value;
        } else if (option == "--port") {
          options.port = static_cast<std::uint16_t>(number);
        } else if (option == "--codes") {
          codes = static_cast<int>(number);
        } else if (option == "--burst") {
          burst = static_cast<int>(number);
        } else if (option == "--rate") {
          options.rate = static_cast<int>(number);
        }
        return {};
      });
  if (end) return *end;
  std::string error;
  if (codes > 0) {
    options.book = KirvTest::generated_book(codes);
  } else if (!KirvTest::load_quote_book(book, options.book, error)) {
    std::fprintf(stderr, "mdfront: %s\n", error.c_str());
    return 1;
  } else if (options.book.empty()) {
    // Given no codes, the front would take the repository's book while
    // saying "0 codes": refused, as the fronts refuse it.
    std::fprintf(stderr, "mdfront: %s: no contracts\n", book.c_str());
    return 1;
  }
  // A port in use is said, with the system's reason, as the other
  // programs of the exchange say it.
  std::unique_ptr<KirvTest::MdFront> made;
  try {
    made = std::make_unique<KirvTest::MdFront>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mdfront: %s\n", e.what());
    return 1;
  }
  KirvTest::MdFront& front = *made;
  std::printf("mdfront: tcp://127.0.0.1:%u, %zu codes, %d quotes/s\n", unsigned(front.port()), options.book.size(),
              options.rate);
  std::fflush(stdout);
  bool burst_sent = burst <= 0;
  std::string command;
  do {
    while (console.next(command)) {
      if (command.empty()) continue;
      std::printf("%s\n", console_reply(front, options.rate, command).c_str());
      std::fflush(stdout);
    }
    if (!burst_sent && front.subscribed().size() == options.book.size()) {
      long quotes = 0;
      for (int round = 0; round < burst; ++round) quotes += front.push_all();
      std::printf("mdfront: burst of %ld quotes sent\n", quotes);
      std::fflush(stdout);
      burst_sent = true;
    }
  } while (!console.wait(end_signals, burst_sent ? KirvTest::EndSignals::kForever : std::chrono::milliseconds(5)));
  return 0;
}
