// A loopback market-data front a person can start:
//   mdfront [--port N] [--book FILE] [--rate N] [--shape whole|parts|mixed] [--password TEXT]
// It listens on 127.0.0.1 until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mdfront.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  KirvTest::MdFront::Options options;
  options.port = 0;
  options.rate = 10;
  std::string book = KirvTest::default_quote_book();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--port") {
      options.port = static_cast<std::uint16_t>(std::atoi(value));
    } else if (flag == "--book") {
      book = value;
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
  if (!KirvTest::load_quote_book(book, options.book, error)) {
    std::fprintf(stderr, "mdfront: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  KirvTest::MdFront front(options);
  std::printf("mdfront: tcp://127.0.0.1:%u, %zu codes, %d quotes/s\n", unsigned(front.port()), options.book.size(),
              options.rate);
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
