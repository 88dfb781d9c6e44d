// The loopback trading front with its query front on port + 1, and
// optionally a name server pointing at them, as one program: see README.md.
#include <iconv.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "feetable.h"
#include "frontoptions.h"
#include "nameserver.h"
#include "queryfront.h"
#include "quotebook.h"

namespace {
const char kUsage[] =
    "fronts: the trading and query fronts of the offline exchange. The trading\n"
    "front's options (as tradefront takes them), and\n"
    "  --name-server      also start a name server naming the trading front\n"
    "  --book FILE        the contracts: a quote book (exchange,code,name,pre_close;\n"
    "                     UTF-8 names sent as GBK) the query front answers and the\n"
    "                     trading front checks orders against\n"
    "  --fees FILE        the fee table the query front answers the trading-fee and\n"
    "                     investor-fee queries from (default: the repository's\n"
    "                     testing/mdkit/feetable.txt)\n"
    "The trading front's console commands work as there; `stop NAME` and\n"
    "`restart NAME` act on one front by name: trading or query; `pause query`\n"
    "and `resume query` stop and start the query front's answers while its\n"
    "clients keep their connections.\n";

std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size(), out_left = out.size();
  char* o = out.data();
  const std::size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return utf8;
  out.resize(out.size() - out_left);
  return out;
}

// The contracts of a quote book (quotebook.h: a row whose previous close
// is no price stops the program with its line), names in GBK.
bool load_book(const std::string& path, std::vector<KirvTest::SeedSecurity>& out, std::string& error) {
  std::vector<KirvTest::Quote> book;
  if (!KirvTest::load_quote_book(path, book, error)) return false;
  if (book.empty()) return error = path + ": no contracts", false;
  for (const KirvTest::Quote& q : book) out.push_back({q.exchange, q.code, to_gbk(q.name), q.pre_close});
  return true;
}
// "stop NAME" / "restart NAME": one front by name, on the same port;
// "pause query" / "resume query": the query front leaves every query
// unanswered, then answers again. False for any other line (the trading
// front's console takes it).
bool front_by_name(const std::string& line, KirvTest::TradeFront& trading, KirvTest::QueryFront& query,
                   std::string& reply) {
  std::istringstream in(line);
  std::string cmd, name;
  in >> cmd >> name;
  if ((cmd == "pause" || cmd == "resume") && name == "query") {
    KirvTest::QueryFrontFaults f = query.faults();
    f.hold_queries = cmd == "pause";
    query.set_faults(f);
    reply = std::string("query front ") + (f.hold_queries ? "paused" : "answering again") + " on 127.0.0.1:" +
            std::to_string(query.port());
    return true;
  }
  if ((cmd != "stop" && cmd != "restart") || name.empty()) return false;
  const bool stop = cmd == "stop";
  std::uint16_t port = 0;
  if (name == "trading") {
    stop ? trading.stop() : trading.restart();
    port = trading.port();
  } else if (name == "query") {
    stop ? query.stop() : query.restart();
    port = query.port();
  } else {
    reply = "unknown front " + name + " (trading, query)";
    return true;
  }
  reply = name + " front " + (stop ? "stopped" : "listening again") + " on 127.0.0.1:" + std::to_string(port);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  KirvTest::EndSignals end_signals;
  KirvTest::ConsoleLines console;
  std::vector<std::string> args;
  bool with_name_server = false;
  std::string book;
  std::string fees_file = KirvTest::default_fee_table();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(KirvTest::front_usage("fronts").c_str(), stdout);
      return 0;
    }
    if (a == "--name-server") {
      with_name_server = true;
    } else if (a == "--book") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fronts: --book needs a value\n%s%s", kUsage, KirvTest::front_usage("fronts").c_str());
        return 2;
      }
      book = argv[++i];
    } else if (a == "--fees") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fronts: --fees needs a value\n%s%s", kUsage, KirvTest::front_usage("fronts").c_str());
        return 2;
      }
      fees_file = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  KirvTest::TradeFrontOptions options;
  bool quiet = false;
  std::string error;
  if (!KirvTest::parse_front_args(args, options, quiet, error)) {
    std::fprintf(stderr, "fronts: %s\n%s%s", error.c_str(), kUsage, KirvTest::front_usage("fronts").c_str());
    return 2;
  }
  std::vector<KirvTest::SeedSecurity> securities;
  if (!book.empty() && !load_book(book, securities, error)) {
    std::fprintf(stderr, "fronts: %s\n", error.c_str());
    return 2;
  }
  KirvTest::FeeTable fees;
  if (!KirvTest::load_fee_table(fees_file, fees, error)) {
    std::fprintf(stderr, "fronts: %s\n", error.c_str());
    return 2;
  }
  // The trading front refuses what a trading system refuses of the book's
  // contracts (an unknown code, another exchange, a price off the tick or
  // the limits, a size out of bounds). The book has no bid or ask: a market
  // order trades at the last price, the one the market-data query answers.
  for (const KirvTest::SeedSecurity& s : securities)
    options.contracts.push_back(
        {.exchange = s.exchange, .security = s.security, .pre_close = s.last_price, .last = s.last_price});
  static std::mutex log_mu;
  if (!quiet) {
    options.log = [](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu);
      std::fprintf(stderr, "%s\n", line.c_str());
    };
  }
  try {
    KirvTest::TradeFront front(options);
    KirvTest::QueryFront query(front, 0, securities, std::move(fees));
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
    do {
      while (console.next(line)) {
        if (!front_by_name(line, front, query, reply) && !KirvTest::run_front_command(front, line, reply)) return 0;
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
      }
    } while (!console.wait(end_signals, KirvTest::EndSignals::kForever));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fronts: %s\n", e.what());
    return 1;
  }
  return 0;
}
