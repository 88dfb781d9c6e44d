// A loopback market-data front a person can start:
//   mdfront [--port N] [--book FILE | --codes N] [--rate N] [--shape whole|parts|mixed] [--password TEXT]
//           [--burst ROUNDS]
// It listens on 127.0.0.1 until interrupted. --codes makes a book of N
// generated codes; --burst sends ROUNDS quotes of every code at once as
// soon as a client has subscribed the whole book, and says so on stdout.
// Standard input is its console: `stop` takes the front down (its clients'
// connections end, the port refuses), `restart` listens again on the same
// port with the same book; each gets one line in reply on stdout.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console.h"
#include "mdfront.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::string console_reply(KirvTest::MdFront& front, const std::string& command) {
  const std::string where = "127.0.0.1:" + std::to_string(front.port());
  if (command == "stop") {
    front.stop();
    return "md front stopped on " + where;
  }
  if (command == "restart") {
    front.restart();
    return "md front listening again on " + where;
  }
  return "unknown command " + command + " (stop, restart)";
}
}  // namespace

int main(int argc, char** argv) {
  KirvTest::ConsoleLines console;
  KirvTest::MdFront::Options options;
  options.port = 0;
  options.rate = 10;
  std::string book = KirvTest::default_quote_book();
  int codes = 0;
  int burst = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (flag == "--book") {
      book = value;
    } else if (flag == "--codes") {
      codes = std::atoi(value);
    } else if (flag == "--burst") {
      burst = std::atoi(value);
    } else if (flag == "--rate") {
      options.rate = std::atoi(value);
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--shape") {
      const std::string s = value;
      options.shape = s == "whole" ? KirvTest::MdFront::Shape::whole
                                   : (s == "parts" ? KirvTest::MdFront::Shape::parts : KirvTest::MdFront::Shape::mixed);
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  std::string error;
  if (codes > 0) {
    options.book = KirvTest::generated_book(codes);
  } else if (!KirvTest::load_quote_book(book, options.book, error)) {
    std::fprintf(stderr, "mdfront: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  KirvTest::MdFront front(options);
  std::printf("mdfront: tcp://127.0.0.1:%u, %zu codes, %d quotes/s\n", unsigned(front.port()), options.book.size(),
              options.rate);
  std::fflush(stdout);
  bool burst_sent = burst <= 0;
  std::string command;
  while (!g_stop) {
    while (console.next(command)) {
      if (command.empty()) continue;
      std::printf("%s\n", console_reply(front, command).c_str());
      std::fflush(stdout);
    }
    if (!burst_sent && front.subscribed().size() == options.book.size()) {
      long quotes = 0;
      for (int round = 0; round < burst; ++round) quotes += front.push_all();
      std::printf("mdfront: burst of %ld quotes sent\n", quotes);
      std::fflush(stdout);
      burst_sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(burst_sent ? 100 : 5));
  }
  return 0;
}
