// The loopback trading front with its query front on port + 1, and
// optionally a name server pointing at them, as one program: see README.md.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frontoptions.h"
#include "nameserver.h"
#include "queryfront.h"

namespace {
const char kUsage[] =
    "orv_fronts_main: the trading front's options (see orv_tradefront_main --help), and\n"
    "  --name-server      also start a name server naming the trading front\n"
    "The trading front's console commands work as there.\n";
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  bool with_name_server = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(KirvTest::front_usage(), stdout);
      return 0;
    }
    if (a == "--name-server") {
      with_name_server = true;
    } else {
      args.push_back(a);
    }
  }
  KirvTest::TradeFrontOptions options;
  bool quiet = false;
  std::string error;
  if (!KirvTest::parse_front_args(args, options, quiet, error)) {
    std::fprintf(stderr, "orv_fronts_main: %s\n%s", error.c_str(), kUsage);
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
    KirvTest::QueryFront query(front);
    std::unique_ptr<KirvTest::LoopbackNameServer> ns;
    if (with_name_server) {
      ns = std::make_unique<KirvTest::LoopbackNameServer>(
          std::vector<KirvTest::NameServerEntry>{{2, "127.0.0.1", front.port()}});
    }
    std::printf("listening on 127.0.0.1:%u\nquery front on 127.0.0.1:%u\n", static_cast<unsigned>(front.port()),
                static_cast<unsigned>(query.port()));
    if (ns) std::printf("name server on 127.0.0.1:%u\n", static_cast<unsigned>(ns->port()));
    std::fflush(stdout);
    std::string line, reply;
    while (std::getline(std::cin, line)) {
      if (!KirvTest::run_front_command(front, line, reply)) return 0;
      std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
    }
    for (;;) pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orv_fronts_main: %s\n", e.what());
    return 1;
  }
  return 0;
}
