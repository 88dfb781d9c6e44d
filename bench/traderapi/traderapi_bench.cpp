// The trader API's costs, each beside a plain TCP baseline measured in the
// same run (the loopback fronts and the baseline servers in other
// processes; interleaved rounds; median and spread over the rounds, the
// ratio taken within each round; unpinned):
// - an order's round trip, ReqInputOrder -> OnRspInputOrder and -> its last
//   report (OnRtnTrade; the front fills it in one trade: an answer and two
//   reports, 704 + 936 + 936 bytes back for 608 out), the caller waiting the
//   same way on both sides:
//   back to back, the caller polls (yielding between looks) for the
//   callback, against a TCP ping-pong whose two ends busy-poll the same way;
//   one order every 200, 500 and 2000 us, the caller sleeps on a futex its
//   callback wakes, against a ping-pong whose two ends block in recv;
// - orders per second pipelined from one calling thread, counting an order
//   done once its answer and all its reports were called back, against the
//   same traffic pipelined through a batching TCP server;
// - the CPU both processes spend per order (this one and the front, or this
//   one and the baseline server), beside each other;
// - allocations per order in steady state; CPU of an idle connected object;
// - a 10k-row query against the same bytes streamed over TCP; connect to
//   OnRspUserLogin with the query front up and down;
// - the first report after a login: fresh clients, each a process of its
//   own with a fresh flow folder, send an order from their own thread as
//   soon as OnRspUserLogin has come; the time to its first OnRtnOrder beside
//   the same order's answer (OnRspInputOrder), which the front sends just
//   before the report, the median and the worst of them.
// - many objects in one process: resident memory per object connected and
//   logged in, and the slowest of their logins made at once, beside as many
//   bare clients of the same shape (threads and a TCP connection each);
// TRADERAPI_BENCH_SECTIONS (latency,rate,alloc,query,login,objects,first;
// "pinned" adds the round trips pinned) picks sections;
// TRADERAPI_BENCH_ROUNDS the rounds; TRADERAPI_BENCH_OTHER_LIBRARY a folder
// with another build of libjqtraderapi.so.1 that the sections objects and
// first measure too, in the same rounds (before and after a change).
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/compare.h"
#include "../common/load_average.h"
#include "../common/tcp_baseline.h"
#include "trader_api.h"

// ------------------------------------------------------------ allocation count
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace
extern "C" void* malloc(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

using KIRVJQAPI::CKIRVQvexJQTraderApi;
using orv::bench::Goal;
using orv::bench::now_us;
using orv::bench::print_alone;
using orv::bench::print_figure;

// An order on the wire and what the front sends back for one filled in one
// trade: the answer (echo and error leaf) and two reports (accepted, traded).
const orv::bench::Exchange kOrder{8 + 8 + 8 + 584, {8 + 8 + 8 + 584 + 8 + 88, 8 + 8 + 8 + 912, 8 + 8 + 8 + 912}};
// Orders of this security fill in one trade; of the other, rest accepted
// (one report: the allocation and query figures).
constexpr const char* kFilled = "10000001";
constexpr const char* kResting = "10000002";
constexpr std::size_t kRowBytes = 8 + 8 + 8 + 16 + 8 + 904;  // one order row with its envelope
constexpr int kQueryRows = 10000;
int g_rounds = 5;

// The fixture's accounts with money for every order the bench sends (its
// orders are buys, which the front checks against the account's money),
// written into dir.
std::string bench_investors_file(const std::string& dir) {
  std::ifstream in(TRADEFRONT_FIXTURE);
  const std::string path = dir + "/investors.txt";
  std::ofstream out(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') out << line << '\n';
    else out << line.substr(0, line.find_last_of(" \t") + 1) << "1000000000000\n";
  }
  out.close();
  if (!in.eof() || !out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// ------------------------------------------------------------ child processes
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string read_line() {
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// library_dir, when given, is searched first for the trader API library:
// the child runs another build of it.
void spawn(Child& child, std::vector<std::string> argv, const std::string& library_dir = "") {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  // Made before fork: the child only executes.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::string library_path = "LD_LIBRARY_PATH=" + library_dir;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (library_dir.empty() || std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
  if (!library_dir.empty()) env.push_back(library_path.data());
  env.push_back(nullptr);
  child.pid = fork();
  if (child.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  close(out[1]);
  child.out = out[0];
}

void pin_process(pid_t pid, int first_cpu, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count; ++i) CPU_SET(first_cpu + i, &set);
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
    }
    closedir(d);
  }
}

void unpin_process(pid_t pid) { pin_process(pid, 0, static_cast<int>(std::thread::hardware_concurrency())); }

// ------------------------------------------------------------ baseline process
// The ping-pong servers (busy-poll and blocking; the blocking one batches
// when the client pipelines) and the query's row server, on ports printed
// as "ports BUSY BLOCKING ROWS".
int baseline_server() {
  const orv::bench::BaselinePorts ports = orv::bench::start_baseline_servers(kOrder);
  std::uint16_t rows_port = 0;
  const int rows_listener = orv::bench::listen_loopback(rows_port);
  std::printf("ports %u %u %u\n", ports.busy, ports.blocking, rows_port);
  std::fflush(stdout);
  // The query baseline: a 4-byte count in, that many rows back to back out,
  // many per send as a front's writer sends them.
  for (;;) {
    const int fd = accept(rows_listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd] {
      std::vector<char> rows(kRowBytes * 64, 'r');
      std::int32_t count = 0;
      while (orv::bench::recv_exact(fd, reinterpret_cast<char*>(&count), sizeof count, false)) {
        for (int sent = 0; sent < count;) {
          const int n = std::min(64, count - sent);
          if (!orv::bench::send_all(fd, rows.data(), kRowBytes * static_cast<std::size_t>(n))) break;
          sent += n;
        }
      }
      close(fd);
    }).detach();
  }
}

// ------------------------------------------------------------ the API
// Wakes a caller asleep until the next callback; the callback touches the
// futex only when someone sleeps.
class Signal {
 public:
  void notify() {
    m_seq.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleeping.load(std::memory_order_seq_cst)) futex(FUTEX_WAKE_PRIVATE, 1);
  }
  std::uint32_t seq() const { return m_seq.load(std::memory_order_acquire); }
  void wait_past(std::uint32_t seen) {
    m_sleeping.store(true, std::memory_order_seq_cst);
    if (m_seq.load(std::memory_order_seq_cst) == seen) futex(FUTEX_WAIT_PRIVATE, seen);
    m_sleeping.store(false, std::memory_order_relaxed);
  }

 private:
  void futex(int op, std::uint32_t value) {
    static_assert(sizeof m_seq == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_seq), op, value, nullptr, nullptr, 0);
  }
  std::atomic<std::uint32_t> m_seq{0};
  std::atomic<bool> m_sleeping{false};
};

class BenchSpi : public KIRVJQAPI::CKIRVQvexJQTraderSpi {
 public:
  std::atomic<int> connected{0}, logged_in{0};
  std::atomic<double> login_at{0};
  // The query under way: rows seen, first and last row, the closing call.
  std::atomic<long> rows{0};
  std::atomic<double> first_row_at{0}, last_row_at{0}, closed_at{0};
  CKIRVQvexJQOrderField last_row{};
  void OnRspQryOrder(CKIRVQvexJQOrderField* row, CKIRVQvexJQRspInfoField*, int, bool last) override {
    const double t = now_us();
    if (row != nullptr) {
      std::memcpy(&last_row, row, sizeof last_row);
      if (rows.fetch_add(1, std::memory_order_relaxed) == 0) first_row_at.store(t, std::memory_order_relaxed);
      last_row_at.store(t, std::memory_order_relaxed);
    }
    if (last) closed_at.store(t, std::memory_order_release);
  }
  // Orders: every callback counted, the time of the latest, and the caller
  // woken when it sleeps.
  std::atomic<long> answers{0}, order_reports{0}, trades{0};
  std::atomic<double> last_callback_at{0};
  Signal signal;
  CKIRVQvexJQOrderField order_copy{};
  CKIRVQvexJQTradeField trade_copy{};
  void OnFrontConnected() override { connected = 1; }
  std::atomic<int> disconnect_reason{0};
  void OnFrontDisconnected(int reason) override {
    disconnect_reason = reason;
    std::fprintf(stderr, "traderapi_bench: connection lost, reason 0x%x\n", static_cast<unsigned>(reason));
    signal.notify();
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    login_at.store(now_us());
    logged_in = info->ErrorID == 0 ? 1 : -1;
  }
  void OnRspInputOrder(CKIRVQvexJQInputOrderField*, CKIRVQvexJQRspInfoField*, int) override {
    last_callback_at.store(now_us(), std::memory_order_relaxed);
    answers.fetch_add(1, std::memory_order_release);
    signal.notify();
  }
  void OnRtnOrder(CKIRVQvexJQOrderField* order) override {
    std::memcpy(&order_copy, order, sizeof order_copy);  // what a client keeps of it
    last_callback_at.store(now_us(), std::memory_order_relaxed);
    order_reports.fetch_add(1, std::memory_order_release);
    signal.notify();
  }
  void OnRtnTrade(CKIRVQvexJQTradeField* trade) override {
    std::memcpy(&trade_copy, trade, sizeof trade_copy);
    last_callback_at.store(now_us(), std::memory_order_relaxed);
    trades.fetch_add(1, std::memory_order_release);
    signal.notify();
  }
};

// How the caller waits for a callback: polling the counter and yielding
// between looks (back to back), or asleep until a callback wakes it.
void wait_for(BenchSpi& spi, const std::atomic<long>& counter, long past, bool poll) {
  while (counter.load(std::memory_order_acquire) == past) {
    if (spi.disconnect_reason != 0) {
      std::fprintf(stderr, "traderapi_bench: connection lost while waiting\n");
      std::exit(1);
    }
    if (poll) {
      sched_yield();
      continue;
    }
    const std::uint32_t seen = spi.signal.seq();
    if (counter.load(std::memory_order_acquire) != past) break;
    spi.signal.wait_past(seen);
  }
}

struct ApiClient {
  BenchSpi spi;
  CKIRVQvexJQTraderApi* api = nullptr;
  std::string dir;
  std::string investor;
  double init_at = 0;
  double login_sent_at = 0;
  int next_ref = 0;
  ApiClient(int port, bool scramble, int account = 10001) : investor("INV00" + std::to_string(account - 10000)) {
    char pattern[] = "/tmp/jqtraderapi-bench-XXXXXX";
    dir = mkdtemp(pattern);
    api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(dir.c_str(), scramble);
    api->RegisterSpi(&spi);
    api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
    api->SubscribePrivateFlow(KIRVJQAPI::Latest);
    init_at = now_us();
    api->Init();
    while (!spi.connected) std::this_thread::sleep_for(std::chrono::microseconds(100));
    CKIRVQvexJQReqUserLoginField req{};
    std::snprintf(req.LogInAccount, sizeof req.LogInAccount, "%d", account);
    std::snprintf(req.Password, sizeof req.Password, "pass%d", account);
    login_sent_at = now_us();
    api->ReqUserLogin(&req, 1);
    while (spi.logged_in == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (spi.logged_in < 0) {
      std::fprintf(stderr, "login refused\n");
      std::exit(1);
    }
  }
  ~ApiClient() {
    api->Release();
    std::string cmd = "rm -rf " + dir;
    if (std::system(cmd.c_str()) != 0) std::perror("cleanup");
  }
  CKIRVQvexJQInputOrderField order(const char* security) const {
    CKIRVQvexJQInputOrderField o{};
    std::strcpy(o.SecurityID, security);
    std::strcpy(o.InvestorID, investor.c_str());
    o.ExchangeID = '1';
    o.OrderPriceType = '2';  // limit
    o.Direction = '0';       // a buy (an order of neither direction is refused)
    o.LimitPrice = 1;
    o.VolumeTotalOriginal = 1;
    return o;
  }
  // Filled orders one at a time: the caller's time to the answer and to the
  // order's last report (the trade).
  void round_trips(int n, int spacing_us, std::vector<double>& answer_us, std::vector<double>& last_us) {
    CKIRVQvexJQInputOrderField o = order(kFilled);
    const bool poll = spacing_us == 0;
    orv::bench::Pacer pacer(spacing_us);
    for (int i = 0; i < n; ++i) {
      pacer.wait();
      const long answers = spi.answers.load(std::memory_order_acquire);
      const long trades = spi.trades.load(std::memory_order_acquire);
      o.OrderRef = ++next_ref;
      const double t0 = now_us();
      if (api->ReqInputOrder(&o, next_ref) != 0) {
        std::fprintf(stderr, "traderapi_bench: ReqInputOrder refused\n");
        std::exit(1);
      }
      wait_for(spi, spi.answers, answers, poll);
      const double t1 = now_us();
      wait_for(spi, spi.trades, trades, poll);
      const double t2 = now_us();
      answer_us.push_back(t1 - t0);
      last_us.push_back(t2 - t0);
    }
  }
  // Resting orders back to back (answer and one report each), untimed.
  void resting(int n) {
    CKIRVQvexJQInputOrderField o = order(kResting);
    for (int i = 0; i < n; ++i) {
      const long reports = spi.order_reports.load(std::memory_order_acquire);
      o.OrderRef = ++next_ref;
      while (api->ReqInputOrder(&o, next_ref) != 0) sched_yield();
      wait_for(spi, spi.order_reports, reports, true);
    }
  }
};

// n filled orders as fast as ReqInputOrder takes them from one thread. An
// order is done when its answer, both reports and its trade came back.
struct ApiPipelined {
  double completed_per_s = 0, sent_per_s = 0;
  long refused = 0, answers = 0, order_reports = 0, trades = 0;
  bool complete = false;
};
ApiPipelined api_pipelined(ApiClient& c, int n) {
  BenchSpi& spi = c.spi;
  const long a0 = spi.answers, r0 = spi.order_reports, t0_trades = spi.trades;
  CKIRVQvexJQInputOrderField o = c.order(kFilled);
  ApiPipelined run;
  const double t0 = now_us();
  for (int i = 0; i < n; ++i) {
    o.OrderRef = ++c.next_ref;
    while (c.api->ReqInputOrder(&o, c.next_ref) != 0) {
      if (spi.disconnect_reason != 0) return run;
      ++run.refused;
      sched_yield();
    }
  }
  const double sent_at = now_us();
  const double give_up = sent_at + 30e6;
  auto done = [&] {
    return spi.answers - a0 >= n && spi.order_reports - r0 >= 2L * n && spi.trades - t0_trades >= n;
  };
  while (!done() && now_us() < give_up && spi.disconnect_reason == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  run.answers = spi.answers - a0;
  run.order_reports = spi.order_reports - r0;
  run.trades = spi.trades - t0_trades;
  run.complete = done();
  const long completed = std::min({run.answers, run.order_reports / 2, run.trades});
  run.completed_per_s = static_cast<double>(completed) / ((spi.last_callback_at.load() - t0) / 1e6);
  run.sent_per_s = n / ((sent_at - t0) / 1e6);
  return run;
}

// ------------------------------------------------------------ round trips
struct Case {
  const char* name;
  int spacing_us;
  int orders;
};
const Case kCases[] = {
    {"back to back", 0, 4000},
    {"one every 200 us", 200, 800},
    {"one every 500 us", 500, 500},
    {"one every 2000 us", 2000, 300},
};

struct CaseFigures {
  std::vector<double> api_a50, api_a99, api_l50, api_l99, api_cpu;
  std::vector<double> scr_a50, scr_a99;
  std::vector<double> tcp_a50, tcp_a99, tcp_l50, tcp_l99, tcp_cpu;
};

void round_trip_section(const char* title, int front_port, const orv::bench::BaselinePorts& ports, pid_t front_pid,
                        pid_t base_pid, bool pinned) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  pinned = pinned && cpus >= 4;
  if (pinned) {
    // Client on CPUs 0-1, the front and the baseline server on CPUs 2-3.
    pin_process(front_pid, 2, 2);
    pin_process(base_pid, 2, 2);
  }
  // Another investor each: a private flow goes to every session of its
  // investor, and the idle one's reports would be work beside the measured.
  ApiClient plain(front_port, false, 10001);
  ApiClient scrambled(front_port, true, 10003);
  if (pinned) pin_process(getpid(), 0, 2);
  {
    std::vector<double> a, b;
    plain.round_trips(1000, 0, a, b);
    scrambled.round_trips(1000, 0, a, b);
    orv::bench::ping_pong(ports.busy, kOrder, true, 0, 1000, a, b);
  }
  std::vector<CaseFigures> figures(std::size(kCases));
  for (int round = 0; round < g_rounds; ++round) {
    for (std::size_t ci = 0; ci < std::size(kCases); ++ci) {
      const Case& c = kCases[ci];
      CaseFigures& f = figures[ci];
      const bool busy = c.spacing_us == 0;
      auto ours = [&] {
        std::vector<double> a, l;
        const double cpu0 = orv::bench::both_cpu_us(front_pid);
        plain.round_trips(c.orders, c.spacing_us, a, l);
        f.api_cpu.push_back((orv::bench::both_cpu_us(front_pid) - cpu0) / c.orders);
        f.api_a50.push_back(orv::bench::quantile(a, 0.5));
        f.api_a99.push_back(orv::bench::quantile(a, 0.99));
        f.api_l50.push_back(orv::bench::quantile(l, 0.5));
        f.api_l99.push_back(orv::bench::quantile(l, 0.99));
        if (busy) {
          a.clear();
          l.clear();
          scrambled.round_trips(c.orders, c.spacing_us, a, l);
          f.scr_a50.push_back(orv::bench::quantile(a, 0.5));
          f.scr_a99.push_back(orv::bench::quantile(a, 0.99));
        }
      };
      auto base = [&] {
        std::vector<double> a, l;
        const double cpu0 = orv::bench::both_cpu_us(base_pid);
        orv::bench::ping_pong(busy ? ports.busy : ports.blocking, kOrder, busy, c.spacing_us, c.orders, a, l);
        f.tcp_cpu.push_back((orv::bench::both_cpu_us(base_pid) - cpu0) / c.orders);
        f.tcp_a50.push_back(orv::bench::quantile(a, 0.5));
        f.tcp_a99.push_back(orv::bench::quantile(a, 0.99));
        f.tcp_l50.push_back(orv::bench::quantile(l, 0.5));
        f.tcp_l99.push_back(orv::bench::quantile(l, 0.99));
      };
      // Alternate which goes first, so neither always meets a warmer machine.
      if ((round + static_cast<int>(ci)) % 2 == 0) {
        ours();
        base();
      } else {
        base();
        ours();
      }
    }
  }
  if (pinned) {
    unpin_process(getpid());
    unpin_process(front_pid);
    unpin_process(base_pid);
  }
  std::printf("\n%s: order round trip, %d interleaved rounds; us (CPU: us per order, both processes)\n", title,
              g_rounds);
  for (std::size_t ci = 0; ci < std::size(kCases); ++ci) {
    const Case& c = kCases[ci];
    const CaseFigures& f = figures[ci];
    std::printf(" %s, %d orders a round; baseline: %s\n", c.name, c.orders,
                c.spacing_us == 0 ? "TCP ping-pong, both ends busy-poll yielding; the API's caller polls yielding"
                                  : "TCP ping-pong, both ends block; the API's caller sleeps until its callback");
    print_figure("ReqInputOrder -> OnRspInputOrder p50", "us", f.api_a50, f.tcp_a50, Goal::ratio_at_most(2));
    print_figure("ReqInputOrder -> OnRspInputOrder p99", "us", f.api_a99, f.tcp_a99, Goal::ratio_at_most(3));
    print_figure("ReqInputOrder -> OnRtnTrade p50", "us", f.api_l50, f.tcp_l50, Goal::ratio_at_most(2));
    print_figure("ReqInputOrder -> OnRtnTrade p99", "us", f.api_l99, f.tcp_l99, Goal::ratio_at_most(3));
    if (!f.scr_a50.empty()) {
      print_figure("scrambled -> OnRspInputOrder p50", "us", f.scr_a50, f.tcp_a50, Goal::ratio_at_most(2));
      print_figure("scrambled -> OnRspInputOrder p99", "us", f.scr_a99, f.tcp_a99, Goal::ratio_at_most(3));
    }
    print_figure("CPU per order, both processes", "us", f.api_cpu, f.tcp_cpu, Goal{});
  }
}

// ------------------------------------------------------------ query
// One query of the investor's orders: rows per second, first row, and the
// closing call after the last row. False when the rows did not all come.
struct QueryTimes {
  double rows_per_s, first_row_us, close_after_last_us, total_us;
  double dispatch_rows_per_s;  // from the first row to the closing call: the library's share
};
bool query_orders(ApiClient& c, long expected, QueryTimes& out) {
  c.spi.rows = 0;
  c.spi.closed_at = 0;
  CKIRVQvexJQQryOrderField q{};
  std::strcpy(q.InvestorID, c.investor.c_str());
  const double t0 = now_us();
  int tries = 0;
  while (c.api->ReqQryOrder(&q, 1000) != 0) {
    if (++tries > 5000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (c.spi.closed_at.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  const long rows = c.spi.rows.load();
  if (rows != expected) {
    std::fprintf(stderr, "query: %ld rows, %ld expected\n", rows, expected);
    return false;
  }
  const double closed = c.spi.closed_at.load();
  const double first = c.spi.first_row_at.load();
  out = {rows / ((closed - t0) / 1e6), first - t0, closed - c.spi.last_row_at.load(), closed - t0,
         (rows - 1) / ((closed - first) / 1e6)};
  return true;
}

// The same rows over plain TCP: the count out, the rows read and each copied
// into a record as a dispatch would.
bool stream_rows(int fd, int rows, QueryTimes& out) {
  static std::vector<char> buf(1 << 16);
  CKIRVQvexJQOrderField record{};
  const double t0 = now_us();
  std::int32_t count = rows;
  if (!orv::bench::send_all(fd, reinterpret_cast<char*>(&count), sizeof count)) return false;
  std::size_t have = 0, total = 0;
  double first = 0;
  const std::size_t want = kRowBytes * static_cast<std::size_t>(rows);
  while (total < want) {
    const ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
    total += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (; have - at >= kRowBytes; at += kRowBytes) {
      std::memcpy(&record, buf.data() + at + kRowBytes - 904, sizeof record);
      if (first == 0) first = now_us();
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  const double t1 = now_us();
  out = {rows / ((t1 - t0) / 1e6), first - t0, 0, t1 - t0, (rows - 1) / ((t1 - first) / 1e6)};
  return true;
}

// ------------------------------------------------------------ first report
// The pause before each fresh client of section first.
constexpr std::chrono::seconds kPauseBetweenLogins{3};

// One client's first order after its login, as an independent client sends
// it: from its own thread once OnRspUserLogin has come. Prints "first ANSWER
// REPORT LOGIN": from ReqInputOrder to OnRspInputOrder and to the first
// OnRtnOrder, and from Init to OnRspUserLogin, in ms.
int first_login(int port) {
  ApiClient c(port, false);
  CKIRVQvexJQInputOrderField o = c.order(kFilled);
  o.OrderRef = ++c.next_ref;
  const double t0 = now_us();
  if (c.api->ReqInputOrder(&o, c.next_ref) != 0) {
    std::fprintf(stderr, "traderapi_bench: ReqInputOrder refused after the login\n");
    return 1;
  }
  wait_for(c.spi, c.spi.answers, 0, false);
  const double answered = now_us();
  wait_for(c.spi, c.spi.order_reports, 0, false);
  const double reported = now_us();
  std::printf("first %.4f %.4f %.4f\n", (answered - t0) / 1000, (reported - t0) / 1000,
              (c.spi.login_at.load() - c.init_at) / 1000);
  return 0;
}

// ------------------------------------------------------------ many objects
// What an object costs a process that holds many: resident memory per object
// connected and not logged in, and logged in; and, all of them logging in at
// once, the wait of the slowest for its answer.
constexpr int kObjects = 50;

// This process's resident memory, MB.
double resident_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The resident memory once it no longer grows: what a helper of the library
// makes after Init or the login counts too. Stable: the last 5 samples, 100
// ms apart, within 1 MB; at most 30 s.
double settled_resident_mb() {
  std::vector<double> samples;
  const double give_up = now_us() + 30e6;
  for (;;) {
    samples.push_back(resident_mb());
    if (samples.size() >= 5) {
      const auto last = samples.end() - 5;
      const auto [low, high] = std::minmax_element(last, samples.end());
      if (*high - *low < 1 || now_us() > give_up) return samples.back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Waits until pred holds, at most 60 s; false when it did not.
template <typename Pred>
bool wait_until(Pred pred) {
  const double give_up = now_us() + 60e6;
  while (!pred()) {
    if (now_us() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The library logs each object's refused query front: the child keeps its
// own lines and drops the library's.
std::FILE* quiet_library_log() {
  std::FILE* own = fdopen(dup(2), "w");
  const int null = open("/dev/null", O_WRONLY);
  if (own == nullptr || null < 0 || dup2(null, 2) < 0) std::exit(1);
  close(null);
  return own != nullptr ? own : stderr;
}

// One of many objects: a flow folder of its own, private and public flows
// Latest; logs in as one of the fixture's three accounts, from
// OnFrontConnected when told to (as a client does) or when asked.
class ManyObject : public BenchSpi {
 public:
  ManyObject(int port, int account, bool login_when_connected)
      : m_account(account), m_login_when_connected(login_when_connected) {
    char pattern[] = "/tmp/jqtraderapi-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    m_api = CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(m_dir.c_str(), false);
    m_api->RegisterSpi(this);
    m_api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(port)).c_str());
    m_api->SubscribePrivateFlow(KIRVJQAPI::Latest);
    m_api->SubscribePublicFlow(KIRVJQAPI::Latest);
  }
  ~ManyObject() {
    m_api->Release();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  void init() { m_api->Init(); }
  void OnFrontConnected() override {
    BenchSpi::OnFrontConnected();
    if (m_login_when_connected) login();
  }
  void login() {
    CKIRVQvexJQReqUserLoginField req{};
    std::snprintf(req.LogInAccount, sizeof req.LogInAccount, "%d", m_account);
    std::snprintf(req.Password, sizeof req.Password, "pass%d", m_account);
    login_sent_at.store(now_us());
    if (m_api->ReqUserLogin(&req, 1) != 0) logged_in = -1;
  }
  // ReqUserLogin to OnRspUserLogin, ms.
  double login_wait_ms() const { return (login_at.load() - login_sent_at.load()) / 1000; }
  std::atomic<double> login_sent_at{0};

 private:
  const int m_account;
  const bool m_login_when_connected;
  std::string m_dir;
  CKIRVQvexJQTraderApi* m_api = nullptr;
};

// kObjects API objects in this fresh process. "memory": each connected to
// the front at port, then all logged in; prints "memory CONNECTED LOGGED",
// MB per object. "logins": all made and started at once, each logging in
// from its OnFrontConnected; prints "logins LAST", the longest of their
// waits (ReqUserLogin to OnRspUserLogin), ms.
int many_objects(const char* mode, int port) {
  std::FILE* log = quiet_library_log();
  const bool logins = std::strcmp(mode, "logins") == 0;
  const double before = resident_mb();
  std::vector<std::unique_ptr<ManyObject>> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(std::make_unique<ManyObject>(port, 10001 + i % 3, logins));
  for (const auto& o : objects) o->init();
  auto all = [&](auto of) {
    return wait_until(
        [&] { return std::all_of(objects.begin(), objects.end(), [&](const auto& o) { return of(*o); }); });
  };
  auto all_logged_in = [&] {
    return all([](ManyObject& o) { return o.logged_in != 0; }) &&
           std::all_of(objects.begin(), objects.end(), [](const auto& o) { return o->logged_in > 0; });
  };
  if (logins) {
    if (!all_logged_in()) {
      std::fprintf(log, "traderapi_bench: not every object logged in\n");
      return 1;
    }
    double last = 0;
    for (const auto& o : objects) last = std::max(last, o->login_wait_ms());
    std::printf("logins %.4f\n", last);
    return 0;
  }
  if (!all([](ManyObject& o) { return o.connected != 0; })) {
    std::fprintf(log, "traderapi_bench: not every object connected\n");
    return 1;
  }
  const double connected = (settled_resident_mb() - before) / kObjects;
  for (const auto& o : objects) o->login();
  if (!all_logged_in()) {
    std::fprintf(log, "traderapi_bench: not every object logged in\n");
    return 1;
  }
  const double logged = (settled_resident_mb() - before) / kObjects;
  std::printf("memory %.4f %.4f\n", connected, logged);
  return 0;
}

// The baseline of many_objects: kObjects bare clients of the same shape, each
// three threads (as an object's I/O, query and callback threads) and a TCP
// connection to the blocking server at port, with one exchange of an order's
// sizes. "memory": all connected, then the exchanges; "logins": each client's
// thread connects and makes its exchange at once, all started together.
int bare_objects(const char* mode, int port) {
  struct Bare {
    int fd = -1;
    std::atomic<double> sent_at{0}, answered_at{0};
    std::atomic<bool> go{false};
    std::thread io, query, callback;
  };
  const bool logins = std::strcmp(mode, "logins") == 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  auto idle = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return stop; });
  };
  const double before = resident_mb();
  std::vector<std::unique_ptr<Bare>> clients;
  for (int i = 0; i < kObjects; ++i) clients.push_back(std::make_unique<Bare>());
  for (const auto& b : clients) {
    Bare* me = b.get();
    me->io = std::thread([me, port, logins] {
      me->fd = orv::bench::connect_loopback(static_cast<std::uint16_t>(port));
      if (!logins) {
        while (!me->go.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const std::vector<char> request(kOrder.request, 'q');
      std::vector<char> replies(kOrder.reply_bytes());
      me->sent_at.store(now_us());
      if (orv::bench::send_all(me->fd, request.data(), request.size()) &&
          orv::bench::recv_exact(me->fd, replies.data(), replies.size(), false))
        me->answered_at.store(now_us());
    });
    me->query = std::thread(idle);
    me->callback = std::thread(idle);
  }
  auto all_answered = [&] {
    return wait_until([&] {
      return std::all_of(clients.begin(), clients.end(), [](const auto& b) { return b->answered_at.load() > 0; });
    });
  };
  double connected = 0;
  if (!logins) {
    if (!wait_until([&] {
          return std::all_of(clients.begin(), clients.end(), [](const auto& b) { return b->fd >= 0; });
        }))
      std::_Exit(1);
    connected = (settled_resident_mb() - before) / kObjects;
    for (const auto& b : clients) b->go.store(true);
  }
  if (!all_answered()) {
    std::fprintf(stderr, "traderapi_bench: a bare client had no answer\n");
    std::_Exit(1);  // its threads are not joined
  }
  if (logins) {
    double last = 0;
    for (const auto& b : clients) last = std::max(last, b->answered_at.load() - b->sent_at.load());
    std::printf("logins %.4f\n", last / 1000);
  } else {
    std::printf("memory %.4f %.4f\n", connected, (settled_resident_mb() - before) / kObjects);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_all();
  for (const auto& b : clients) {
    b->io.join();
    b->query.join();
    b->callback.join();
    close(b->fd);
  }
  return 0;
}

// Runs one process of many_objects (program "--objects") or bare_objects
// ("--bare-objects") and reads its figures; false when it gave none.
bool run_objects(const char* program, const char* mode, int port, const std::string& library_dir,
                 std::vector<double>& figures) {
  Child child;
  spawn(child, {"/proc/self/exe", program, mode, std::to_string(port)}, library_dir);
  const std::string prefix = std::string(mode) + " ";
  std::string got;
  do got = child.read_line();
  while (!got.empty() && got.rfind(prefix, 0) != 0);
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
  double a = 0, b = 0;
  const int n = std::sscanf(got.c_str() + std::min(got.size(), prefix.size()), "%lf %lf", &a, &b);
  if (got.empty() || n < 1) {
    std::fprintf(stderr, "traderapi_bench: %s %s gave no figures\n", program, mode);
    return false;
  }
  figures = {a, b};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--baseline-server") == 0) return baseline_server();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 2 && std::strcmp(argv[1], "--first-login") == 0) return first_login(std::atoi(argv[2]));
  if (argc > 3 && std::strcmp(argv[1], "--objects") == 0) return many_objects(argv[2], std::atoi(argv[3]));
  if (argc > 3 && std::strcmp(argv[1], "--bare-objects") == 0) return bare_objects(argv[2], std::atoi(argv[3]));
  // Another build of the library (a folder holding its libjqtraderapi.so.1):
  // the sections that run fresh processes run them against it too, in the
  // same rounds, and print ours beside it.
  const std::string other = std::getenv("TRADERAPI_BENCH_OTHER_LIBRARY") ? std::getenv("TRADERAPI_BENCH_OTHER_LIBRARY")
                                                                         : "";
  if (const char* n = std::getenv("TRADERAPI_BENCH_ROUNDS")) g_rounds = std::max(1, std::atoi(n));
  const std::string sections = std::getenv("TRADERAPI_BENCH_SECTIONS") ? std::getenv("TRADERAPI_BENCH_SECTIONS")
                                                                       : "latency,rate,alloc,query,login,objects,first";
  auto wanted = [&](const char* s) { return sections.find(s) != std::string::npos; };

  // The trading front with its query front on port + 1; a second trading
  // front alone shows the login with the query front down.
  char pattern[] = "/tmp/jqtraderapi-bench-accounts-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string accounts_dir = pattern;
  const std::string investors = bench_investors_file(accounts_dir);
  Child front, lone_front, baseline;
  const std::string resting_rule = std::string(kResting) + "=accept";
  spawn(front, {FRONTS_PROGRAM, "--investors", investors, "--port", "0", "--trading-day", "20261214", "--default",
                "fill", "--rule", resting_rule, "--quiet"});
  spawn(lone_front, {TRADEFRONT_PROGRAM, "--investors", investors, "--port", "0", "--trading-day", "20261214",
                     "--default", "fill", "--quiet"});
  spawn(baseline, {"/proc/self/exe", "--baseline-server"});
  auto port_of = [](Child& c) {
    return std::atoi(c.read_line().c_str() + std::strlen("listening on 127.0.0.1:"));
  };
  const int front_port = port_of(front);
  const int lone_port = port_of(lone_front);
  // Both fronts read their accounts before they listen.
  std::remove(investors.c_str());
  rmdir(accounts_dir.c_str());
  orv::bench::BaselinePorts ports;
  unsigned busy = 0, blocking = 0, rows_port = 0;
  const std::string line = baseline.read_line();
  if (std::sscanf(line.c_str(), "ports %u %u %u", &busy, &blocking, &rows_port) != 3 || front_port <= 0 ||
      lone_port <= 0) {
    std::fprintf(stderr, "cannot start the fronts or the baseline servers\n");
    return 1;
  }
  ports.busy = static_cast<std::uint16_t>(busy);
  ports.blocking = static_cast<std::uint16_t>(blocking);
  std::printf("traderapi_bench: fronts and baseline servers in other processes; ours = this process + the front,\n"
              "baseline = this process + the TCP server; figures: median [min-max] over rounds\n");
  orv::bench::print_load("at start");

  if (wanted("latency")) round_trip_section("Unpinned", front_port, ports, front.pid, baseline.pid, false);
  if (wanted("pinned")) {
    round_trip_section("Pinned (client CPUs 0-1, servers 2-3)", front_port, ports, front.pid, baseline.pid, true);
  }

  if (wanted("rate")) {
    constexpr int kPipelined = 20000;
    ApiClient client(front_port, false);
    api_pipelined(client, 2000);
    orv::bench::pipelined(ports.blocking, kOrder, 2000);
    std::vector<double> ours, base, ours_sent, base_sent, ours_cpu, base_cpu;
    long refused = 0;
    bool complete = true;
    for (int round = 0; round < g_rounds; ++round) {
      auto run_ours = [&] {
        const double cpu0 = orv::bench::both_cpu_us(front.pid);
        const ApiPipelined r = api_pipelined(client, kPipelined);
        ours_cpu.push_back((orv::bench::both_cpu_us(front.pid) - cpu0) / kPipelined);
        ours.push_back(r.completed_per_s);
        ours_sent.push_back(r.sent_per_s);
        refused += r.refused;
        if (!r.complete) {
          complete = false;
          std::printf("  round %d: of %d orders, %ld answers, %ld order reports, %ld trades came back in 30 s\n",
                      round, kPipelined, r.answers, r.order_reports, r.trades);
        }
      };
      auto run_base = [&] {
        const double cpu0 = orv::bench::both_cpu_us(baseline.pid);
        const orv::bench::PipelinedRun r = orv::bench::pipelined(ports.blocking, kOrder, kPipelined);
        base_cpu.push_back((orv::bench::both_cpu_us(baseline.pid) - cpu0) / kPipelined);
        base.push_back(r.completed_per_s);
        base_sent.push_back(r.sent_per_s);
      };
      if (round % 2 == 0) {
        run_ours();
        run_base();
      } else {
        run_base();
        run_ours();
      }
    }
    std::printf("\nPipelined orders, %d a round from one calling thread, %d interleaved rounds; an order counts once\n"
                "its answer and all its reports came back (API: OnRspInputOrder, OnRtnOrder x2, OnRtnTrade; TCP: the\n"
                "three messages); baseline: a batching TCP server\n",
                kPipelined, g_rounds);
    print_figure("orders done per second", "/s", ours, base, Goal::ratio_at_least(0.8));
    print_figure("orders sent per second", "/s", ours_sent, base_sent, Goal{});
    print_figure("CPU per order, both processes", "us", ours_cpu, base_cpu, Goal{});
    std::printf("  ReqInputOrder refused (retried) %ld times%s\n", refused,
                complete ? "; every order's four callbacks came" : "; SOME CALLBACKS MISSING");
  }
  if (wanted("alloc")) {
    ApiClient client(front_port, false);
    client.resting(5000);
    g_allocations = 0;
    g_counting = true;
    client.resting(20000);
    g_counting = false;
    std::printf("\nSteady state\n");
    print_alone("allocations per resting order", "", {g_allocations.load() / 20000.0}, Goal::ours_at_most(0));

    std::vector<double> idle;
    for (int r = 0; r < 3; ++r) {
      const double cpu0 = orv::bench::process_cpu_us();
      const double t0 = now_us();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      idle.push_back(100.0 * (orv::bench::process_cpu_us() - cpu0) / (now_us() - t0));
    }
    print_alone("idle connected object, % of a core", "%", idle, Goal::ours_at_most(3));
  }

  if (wanted("query")) {
    // 10k orders of their own investor in the front's book, then the query.
    ApiClient client(front_port, false, 10002);
    client.resting(kQueryRows);
    const int fd = orv::bench::connect_loopback(static_cast<std::uint16_t>(rows_port));
    QueryTimes warm{};
    if (!query_orders(client, kQueryRows, warm) || !stream_rows(fd, kQueryRows, warm)) return 1;
    std::vector<double> api_rate, api_first, api_close, api_total, tcp_rate, tcp_first, tcp_total, api_flow, tcp_flow;
    for (int r = 0; r < g_rounds; ++r) {
      QueryTimes a{}, t{};
      if (!query_orders(client, kQueryRows, a) || !stream_rows(fd, kQueryRows, t)) return 1;
      api_rate.push_back(a.rows_per_s);
      api_first.push_back(a.first_row_us / 1000);
      api_close.push_back(a.close_after_last_us);
      api_total.push_back(a.total_us / 1000);
      tcp_rate.push_back(t.rows_per_s);
      tcp_first.push_back(t.first_row_us / 1000);
      tcp_total.push_back(t.total_us / 1000);
      api_flow.push_back(a.dispatch_rows_per_s);
      tcp_flow.push_back(t.dispatch_rows_per_s);
    }
    close(fd);
    std::printf("\nQuery of %d order rows, %d interleaved rounds; baseline: the same bytes streamed over TCP\n",
                kQueryRows, g_rounds);
    print_figure("ReqQryOrder -> closing call", "ms", api_total, tcp_total, Goal{});
    print_figure("request -> first row", "ms", api_first, tcp_first, Goal{});
    print_figure("first row -> closing call, rows/s", "/s", api_flow, tcp_flow, Goal{});
    print_alone("last row -> closing call", "us", api_close, Goal{});
  }

  if (wanted("login")) {
    // Init and login, with the query front up (the login answer waits for
    // the query login to settle) and down (no query front on port + 1).
    std::vector<double> up_login, up_init, down_login, down_init, tcp;
    for (int r = 0; r < g_rounds; ++r) {
      {
        ApiClient c(front_port, false);
        up_login.push_back((c.spi.login_at.load() - c.login_sent_at) / 1000);
        up_init.push_back((c.spi.login_at.load() - c.init_at) / 1000);
      }
      {
        ApiClient c(lone_port, false);
        down_login.push_back((c.spi.login_at.load() - c.login_sent_at) / 1000);
        down_init.push_back((c.spi.login_at.load() - c.init_at) / 1000);
      }
      const double t0 = now_us();
      std::vector<double> a, l;
      orv::bench::ping_pong(ports.blocking, kOrder, false, 0, 1, a, l);
      tcp.push_back((now_us() - t0) / 1000);
    }
    std::printf("\nConnect to OnRspUserLogin, %d interleaved rounds; baseline: TCP connect and one round trip\n",
                g_rounds);
    print_figure("query front down: Init -> login", "ms", down_init, tcp, Goal{});
    print_figure("query front down: ReqUserLogin ->", "ms", down_login, tcp, Goal{});
    print_figure("query front up: Init -> login", "ms", up_init, tcp, Goal{});
    print_figure("query front up: ReqUserLogin ->", "ms", up_login, tcp, Goal{});
  }
  if (wanted("objects")) {
    // Memory with the query front up, as a client meets it; the logins with
    // it down, so that each answer is the front's and the library's alone
    // (with it up every login waits 150 ms for its query login to count).
    struct Figures {
      std::vector<double> connected, logged, last;
    };
    Figures ours, base, beside;
    auto objects = [&](const std::string& library, Figures& f) {
      std::vector<double> memory, logins;
      if (!run_objects("--objects", "memory", front_port, library, memory) ||
          !run_objects("--objects", "logins", lone_port, library, logins))
        std::exit(1);
      f.connected.push_back(memory[0]);
      f.logged.push_back(memory[1]);
      f.last.push_back(logins[0]);
    };
    for (int round = 0; round < g_rounds; ++round) {
      std::vector<std::function<void()>> runs{
          [&] { objects("", ours); },
          [&] {
            std::vector<double> memory, logins;
            if (!run_objects("--bare-objects", "memory", ports.blocking, "", memory) ||
                !run_objects("--bare-objects", "logins", ports.blocking, "", logins))
              std::exit(1);
            base.connected.push_back(memory[0]);
            base.logged.push_back(memory[1]);
            base.last.push_back(logins[0]);
          }};
      if (!other.empty()) runs.push_back([&] { objects(other, beside); });
      // Each first in turn.
      std::rotate(runs.begin(), runs.begin() + round % static_cast<int>(runs.size()), runs.end());
      for (auto& run : runs) run();
    }
    std::printf("\n%d API objects in a fresh process (a flow folder each, private and public flows Latest), %d\n"
                "interleaved rounds; resident memory per object connected, then all logged in (query front up);\n"
                "then, in another process, all started at once, each logging in from OnFrontConnected (query\n"
                "front down): the longest ReqUserLogin -> OnRspUserLogin; baseline: %d bare clients, each three\n"
                "threads and a TCP connection, with one exchange of an order's sizes\n",
                kObjects, g_rounds, kObjects);
    print_figure("resident per object, connected", "MB", ours.connected, base.connected, Goal::ours_at_most(6.2));
    print_figure("resident per object, logged in", "MB", ours.logged, base.logged, Goal::ours_at_most(16.3));
    print_figure("logins at once: the last's wait", "ms", ours.last, base.last, Goal::ours_at_most(50));
    if (!other.empty()) {
      std::printf(" beside the other library (%s), in the same rounds\n", other.c_str());
      print_figure("resident per object, connected", "MB", ours.connected, beside.connected, Goal{});
      print_figure("resident per object, logged in", "MB", ours.logged, beside.logged, Goal{});
      print_figure("logins at once: the last's wait", "ms", ours.last, beside.last, Goal{});
    }
  }
  if (wanted("first")) {
    // Each login in a process of its own, started afresh as a client is:
    // what the library maps for it has not been touched by an earlier login.
    // The pause gives the system time to take back what an ended client
    // freed, as between two runs of a client. The first client is not
    // counted: it may meet a front that has just started, whose own first
    // session's memory cost that answer up to 10 ms.
    constexpr int kLogins = 5;
    struct Firsts {
      std::string library;
      std::vector<double> report, answer, login;
    };
    std::vector<Firsts> builds(other.empty() ? 1 : 2);
    if (!other.empty()) builds[1].library = other;
    for (int i = -1; i < kLogins; ++i) {
      for (std::size_t k = 0; k < builds.size(); ++k) {
        // Each build first in turn.
        Firsts& b = builds[(k + static_cast<std::size_t>(i + 1)) % builds.size()];
        std::this_thread::sleep_for(kPauseBetweenLogins);
        Child client;
        spawn(client, {"/proc/self/exe", "--first-login", std::to_string(front_port)}, b.library);
        double answer_ms = 0, report_ms = 0, login_ms = 0;
        std::string got;
        do got = client.read_line();
        while (!got.empty() && got.rfind("first ", 0) != 0);
        // It removes its flow folder as it ends.
        waitpid(client.pid, nullptr, 0);
        client.pid = -1;
        if (std::sscanf(got.c_str(), "first %lf %lf %lf", &answer_ms, &report_ms, &login_ms) != 3) {
          std::fprintf(stderr, "traderapi_bench: a fresh login gave no figures (%s)\n", got.c_str());
          return 1;
        }
        if (i < 0) continue;
        b.answer.push_back(answer_ms);
        b.report.push_back(report_ms);
        b.login.push_back(login_ms);
      }
    }
    std::printf("\nFirst report after a login, %d fresh clients (a process each, fresh flow folder, private flow\n"
                "Latest, query front up); the order sent from the client's own thread once OnRspUserLogin has come;\n"
                "baseline: the same order's answer, which the front sends just before the report\n",
                kLogins);
    for (const Firsts& b : builds) {
      if (!b.library.empty()) std::printf(" the other library (%s), in the same rounds\n", b.library.c_str());
      print_figure("ReqInputOrder -> first OnRtnOrder", "ms", b.report, b.answer, Goal::ours_at_most(2));
      print_figure("the worst of them", "ms", {*std::max_element(b.report.begin(), b.report.end())},
                   {*std::max_element(b.answer.begin(), b.answer.end())}, Goal::ours_at_most(5));
      print_alone("their Init -> OnRspUserLogin", "ms", b.login, Goal{});
    }
  }
  orv::bench::print_load("at end");
  return 0;
}
