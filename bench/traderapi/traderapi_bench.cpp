// The trader API's costs, each beside a baseline measured in the same run:
// - order round trip ReqInputOrder -> OnRspInputOrder and -> OnRtnOrder
//   through the shared library and the loopback trading front in another
//   process, against a plain TCP ping-pong (another process) of the same
//   sizes: 616 bytes out, 704 and 936 bytes back; scrambling off and on;
//   interleaved rounds, unpinned and pinned;
// - sustained orders per second from 1 and 4 calling threads, against the
//   same traffic pipelined over plain TCP;
// - allocations per request in steady state (goal 0);
// - CPU of an idle connected API object (goal under 3% of one core), with
//   the query front up (the query session connected);
// - a 10k-row query (orders): rows per second and the latency of its
//   closing callback, against the same rows streamed over plain TCP;
// - connect-to-OnRspUserLogin time with the query front up and down,
//   against a plain TCP connect and one login-sized round trip.
// TRADERAPI_BENCH_SECTIONS (latency,pinned,rate,alloc,query,login) picks sections.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;
using KIRVJQAPI::CKIRVQvexJQTraderApi;

constexpr std::size_t kRequestBytes = 8 + 8 + 8 + 584;             // package with one leaf
constexpr std::size_t kAnswerBytes = 8 + 8 + 8 + 584 + 8 + 88;     // echo and error leaf
constexpr std::size_t kReturnBytes = 8 + 8 + 8 + 912;              // order report
constexpr std::size_t kRowBytes = 8 + 8 + 8 + 16 + 8 + 904;        // one order row with its envelope
constexpr int kQueryRows = 10000;
constexpr int kRounds = 5;
// 20000 per round, 100k per figure; TRADERAPI_BENCH_ORDERS sets the round
// size for a quick look.
int g_per_round = 20000;

double now_us() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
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

void spawn(Child& child, std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  child.pid = fork();
  if (child.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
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

// ------------------------------------------------------------ plain TCP baseline
bool full_io(int fd, char* buf, std::size_t n, bool write) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = write ? send(fd, buf + done, n - done, MSG_NOSIGNAL) : recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// A baseline server on an ephemeral loopback port (printed for the parent):
// each connection gets a thread of its own running `serve`.
[[noreturn]] void serve_on_loopback(void (*serve)(int fd)) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(listener, 4);
  std::printf("listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd, serve] {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(fd);
      close(fd);
    }).detach();
  }
}

// The order baseline: every request of kRequestBytes gets an answer and a
// return, as the front sends them.
int echo_server() {
  serve_on_loopback([](int fd) {
    char request[kRequestBytes];
    char reply[kAnswerBytes + kReturnBytes] = {};
    while (full_io(fd, request, sizeof request, false)) {
      if (!full_io(fd, reply, kAnswerBytes, true) || !full_io(fd, reply + kAnswerBytes, kReturnBytes, true)) break;
    }
  });
}

// The query baseline: a 4-byte count in, that many rows back to back out.
int row_server() {
  serve_on_loopback([](int fd) {
    std::vector<char> rows(kRowBytes * 64, 'r');
    std::int32_t count = 0;
    while (full_io(fd, reinterpret_cast<char*>(&count), sizeof count, false)) {
      // Rows go out as a front's writer sends them: many per send.
      for (int sent = 0; sent < count;) {
        const int n = std::min(64, count - sent);
        if (!full_io(fd, rows.data(), kRowBytes * static_cast<std::size_t>(n), true)) break;
        sent += n;
      }
    }
  });
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  return fd;
}

struct Latencies {
  std::vector<double> answer, report;
};

void ping_pong_round(int fd, int n, Latencies& out) {
  char request[kRequestBytes] = {};
  char reply[kAnswerBytes + kReturnBytes];
  for (int i = 0; i < n; ++i) {
    const double t0 = now_us();
    full_io(fd, request, sizeof request, true);
    full_io(fd, reply, kAnswerBytes, false);
    const double t1 = now_us();
    full_io(fd, reply + kAnswerBytes, kReturnBytes, false);
    const double t2 = now_us();
    out.answer.push_back(t1 - t0);
    out.report.push_back(t2 - t0);
  }
}

double pipelined_rate(int port, int n) {
  const int fd = connect_to(port);
  const double t0 = now_us();
  std::thread writer([&] {
    char request[kRequestBytes] = {};
    for (int i = 0; i < n; ++i) full_io(fd, request, sizeof request, true);
  });
  char reply[kAnswerBytes + kReturnBytes];
  for (int i = 0; i < n; ++i) full_io(fd, reply, sizeof reply, false);
  const double t1 = now_us();
  writer.join();
  close(fd);
  return n / ((t1 - t0) / 1e6);
}

// ------------------------------------------------------------ the API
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
  std::atomic<long> answers{0}, reports{0};
  std::atomic<double> answer_at{0}, report_at{0};
  void OnFrontConnected() override { connected = 1; }
  std::atomic<int> disconnect_reason{0};
  void OnFrontDisconnected(int reason) override {
    disconnect_reason = reason;
    std::fprintf(stderr, "traderapi_bench: connection lost, reason 0x%x\n", static_cast<unsigned>(reason));
  }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField* info, int) override {
    login_at.store(now_us());
    logged_in = info->ErrorID == 0 ? 1 : -1;
  }
  void OnRspInputOrder(CKIRVQvexJQInputOrderField*, CKIRVQvexJQRspInfoField*, int) override {
    answer_at.store(now_us(), std::memory_order_relaxed);
    answers.fetch_add(1, std::memory_order_release);
  }
  void OnRtnOrder(CKIRVQvexJQOrderField*) override {
    report_at.store(now_us(), std::memory_order_relaxed);
    reports.fetch_add(1, std::memory_order_release);
  }
};

struct ApiClient {
  BenchSpi spi;
  CKIRVQvexJQTraderApi* api = nullptr;
  std::string dir;
  std::string investor;
  double init_at = 0;
  double login_sent_at = 0;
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
  CKIRVQvexJQInputOrderField order() const {
    CKIRVQvexJQInputOrderField o{};
    std::strcpy(o.SecurityID, "10000001");
    std::strcpy(o.InvestorID, investor.c_str());
    o.ExchangeID = '1';
    o.LimitPrice = 1;
    o.VolumeTotalOriginal = 1;
    return o;
  }
  void round(int n, Latencies& out) {
    CKIRVQvexJQInputOrderField o = order();
    for (int i = 0; i < n; ++i) {
      const long answers = spi.answers.load(std::memory_order_acquire);
      const long reports = spi.reports.load(std::memory_order_acquire);
      o.OrderRef = i;
      const double t0 = now_us();
      api->ReqInputOrder(&o, i);
      // The caller waits giving way, as a blocked reader would: a bare spin
      // would take the CPU from the threads it waits for when pinned.
      while (spi.answers.load(std::memory_order_acquire) == answers) sched_yield();
      while (spi.reports.load(std::memory_order_acquire) == reports) sched_yield();
      out.answer.push_back(spi.answer_at.load() - t0);
      out.report.push_back(spi.report_at.load() - t0);
    }
  }
  double rate(int threads, int n) {
    const long start = spi.answers.load();
    const double t0 = now_us();
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
      senders.emplace_back([&, t] {
        CKIRVQvexJQInputOrderField o = order();
        for (int i = t; i < n; i += threads) {
          o.OrderRef = i;
          while (api->ReqInputOrder(&o, i) != 0) {
            if (spi.disconnect_reason != 0) return;
            std::this_thread::yield();
          }
        }
      });
    }
    for (auto& s : senders) s.join();
    while (spi.answers.load() - start < n) {
      if (spi.disconnect_reason != 0) return 0;  // no figure
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return n / ((now_us() - t0) / 1e6);
  }
};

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
  if (!full_io(fd, reinterpret_cast<char*>(&count), sizeof count, true)) return false;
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

struct Summary {
  double p50, p99, p999;
};

Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.5), at(0.99), at(0.999)};
}

// Median and spread (min..max) of the per-round p50s.
void print_round_spread(const char* what, const std::vector<double>& p50s) {
  std::vector<double> s = p50s;
  std::sort(s.begin(), s.end());
  std::printf("  %-28s per-round p50 median %.1f us, spread %.1f..%.1f\n", what, s[s.size() / 2], s.front(), s.back());
}

void latency_section(const char* title, int front_port, int echo_port, pid_t front_pid, pid_t echo_pid, bool pinned) {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  if (pinned && cpus >= 4) {
    // Client on CPUs 0-1, the front and the echo server on CPUs 2-3.
    pin_process(front_pid, 2, 2);
    pin_process(echo_pid, 2, 2);
  }
  ApiClient plain(front_port, false);
  ApiClient scrambled(front_port, true);
  const int fd = connect_to(echo_port);
  if (pinned && cpus >= 4) pin_process(getpid(), 0, 2);
  Latencies warm;
  plain.round(2000, warm);
  scrambled.round(2000, warm);
  ping_pong_round(fd, 2000, warm);
  Latencies api_plain, api_scrambled, tcp;
  std::vector<double> r_plain, r_scrambled, r_tcp;
  for (int r = 0; r < kRounds; ++r) {
    Latencies a, b, c;
    plain.round(g_per_round, a);
    scrambled.round(g_per_round, b);
    ping_pong_round(fd, g_per_round, c);
    r_plain.push_back(summarise(a.answer).p50);
    r_scrambled.push_back(summarise(b.answer).p50);
    r_tcp.push_back(summarise(c.answer).p50);
    for (auto [from, to] : {std::pair{&a, &api_plain}, {&b, &api_scrambled}, {&c, &tcp}}) {
      to->answer.insert(to->answer.end(), from->answer.begin(), from->answer.end());
      to->report.insert(to->report.end(), from->report.begin(), from->report.end());
    }
  }
  close(fd);
  if (pinned) {
    unpin_process(getpid());
    unpin_process(front_pid);
    unpin_process(echo_pid);
  }
  const Summary base_a = summarise(tcp.answer), base_r = summarise(tcp.report);
  std::printf("\n%s (%d orders each, %d interleaved rounds)\n", title, kRounds * g_per_round, kRounds);
  std::printf("  %-28s %9s %9s %9s   %s\n", "", "p50 us", "p99 us", "p99.9 us", "p50 / p99 ratio (goal <= 2 / <= 3)");
  auto line = [&](const char* what, const std::vector<double>& v, const Summary& base) {
    const Summary s = summarise(v);
    std::printf("  %-28s %9.1f %9.1f %9.1f   %.2f / %.2f\n", what, s.p50, s.p99, s.p999, s.p50 / base.p50,
                s.p99 / base.p99);
  };
  line("TCP ping-pong, answer", tcp.answer, base_a);
  line("API -> OnRspInputOrder", api_plain.answer, base_a);
  line("API scrambled -> OnRspInput", api_scrambled.answer, base_a);
  line("TCP ping-pong, report", tcp.report, base_r);
  line("API -> OnRtnOrder", api_plain.report, base_r);
  line("API scrambled -> OnRtnOrder", api_scrambled.report, base_r);
  print_round_spread("TCP ping-pong", r_tcp);
  print_round_spread("API", r_plain);
  print_round_spread("API scrambled", r_scrambled);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--echo-server") == 0) return echo_server();
  if (argc > 1 && std::strcmp(argv[1], "--row-server") == 0) return row_server();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (const char* n = std::getenv("TRADERAPI_BENCH_ORDERS")) g_per_round = std::max(100, std::atoi(n));
  const std::string sections = std::getenv("TRADERAPI_BENCH_SECTIONS") ? std::getenv("TRADERAPI_BENCH_SECTIONS")
                                                                       : "latency,pinned,rate,alloc,query,login";
  auto wanted = [&](const char* s) { return sections.find(s) != std::string::npos; };

  // The trading front with its query front on port + 1; a second trading
  // front alone shows the login with the query front down.
  Child front, lone_front, echo, rows;
  spawn(front, {FRONTS_PROGRAM, "--investors", TRADEFRONT_FIXTURE, "--port", "0", "--trading-day", "20261214",
                "--default", "accept", "--quiet"});
  spawn(lone_front, {TRADEFRONT_PROGRAM, "--investors", TRADEFRONT_FIXTURE, "--port", "0", "--trading-day",
                     "20261214", "--default", "accept", "--quiet"});
  spawn(echo, {"/proc/self/exe", "--echo-server"});
  spawn(rows, {"/proc/self/exe", "--row-server"});
  auto port_of = [](Child& c) {
    return std::atoi(c.read_line().c_str() + std::strlen("listening on 127.0.0.1:"));
  };
  const int front_port = port_of(front);
  const int lone_port = port_of(lone_front);
  const int echo_port = port_of(echo);
  const int rows_port = port_of(rows);
  if (front_port <= 0 || lone_port <= 0 || echo_port <= 0 || rows_port <= 0) {
    std::fprintf(stderr, "cannot start the fronts or the baseline servers\n");
    return 1;
  }
  std::printf("traderapi_bench: fronts and baseline servers in other processes, %u CPUs\n",
              std::thread::hardware_concurrency());

  if (wanted("latency")) {
    latency_section("Order round trip, unpinned", front_port, echo_port, front.pid, echo.pid, false);
  }
  if (wanted("pinned")) {
    latency_section("Order round trip, pinned (client CPUs 0-1, servers 2-3)", front_port, echo_port, front.pid,
                    echo.pid, true);
  }

  if (wanted("rate")) {
    std::printf("\nSustained orders per second (200000 orders)\n");
    const double base = pipelined_rate(echo_port, 200000);
    std::printf("  %-28s %10.0f /s\n", "plain TCP, pipelined", base);
    for (int threads : {1, 4}) {
      ApiClient client(front_port, false);
      const double r = client.rate(threads, 200000);
      std::printf("  API, %d calling thread%s        %10.0f /s   ratio %.2f\n", threads, threads > 1 ? "s" : " ",
                  r, r / base);
    }
  }
  if (wanted("alloc")) {
    ApiClient client(front_port, false);
    Latencies warm;
    client.round(5000, warm);
    g_allocations = 0;
    g_counting = true;
    client.round(20000, warm);
    g_counting = false;
    std::printf("\nAllocations per order in steady state (request, answer and report, all threads): %.3f"
                "   (baseline plain TCP: 0; goal 0)\n",
                g_allocations.load() / 20000.0);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double t0 = now_us();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    getrusage(RUSAGE_SELF, &after);
    const double wall = now_us() - t0;
    auto cpu = [](const rusage& r) {
      return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1e6 + r.ru_stime.tv_usec;
    };
    std::printf("Idle connected API object (query session connected): %.2f%% of one core over 5 s   (goal under 3%%)\n",
                100.0 * (cpu(after) - cpu(before)) / wall);
  }

  if (wanted("query")) {
    // 10k orders of their own investor in the front's book, then the query.
    ApiClient client(front_port, false, 10002);
    client.rate(1, kQueryRows);
    const int fd = connect_to(rows_port);
    QueryTimes warm{};
    if (!query_orders(client, kQueryRows, warm) || !stream_rows(fd, kQueryRows, warm)) return 1;
    std::vector<double> api_rate, api_first, api_close, api_total, tcp_rate, tcp_first, tcp_total, api_flow, tcp_flow;
    for (int r = 0; r < 7; ++r) {
      QueryTimes a{}, t{};
      if (!query_orders(client, kQueryRows, a) || !stream_rows(fd, kQueryRows, t)) return 1;
      api_rate.push_back(a.rows_per_s);
      api_first.push_back(a.first_row_us);
      api_close.push_back(a.close_after_last_us);
      api_total.push_back(a.total_us);
      tcp_rate.push_back(t.rows_per_s);
      tcp_first.push_back(t.first_row_us);
      tcp_total.push_back(t.total_us);
      api_flow.push_back(a.dispatch_rows_per_s);
      tcp_flow.push_back(t.dispatch_rows_per_s);
    }
    close(fd);
    auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return std::array<double, 3>{v[v.size() / 2], v.front(), v.back()};
    };
    const auto ar = med(api_rate), tr = med(tcp_rate);
    std::printf("\nQuery of %d order rows (7 interleaved rounds; median, spread)\n", kQueryRows);
    std::printf("  %-34s %10.0f rows/s (%.0f..%.0f)\n", "plain TCP, same bytes", tr[0], tr[1], tr[2]);
    std::printf("  %-34s %10.0f rows/s (%.0f..%.0f)   ratio %.2f\n", "API ReqQryOrder -> rows", ar[0], ar[1], ar[2],
                ar[0] / tr[0]);
    const auto af2 = med(api_flow), tf2 = med(tcp_flow);
    std::printf("  %-34s %10.0f rows/s (%.0f..%.0f)   plain TCP %.0f, ratio %.2f\n", "first row to closing callback",
                af2[0], af2[1], af2[2], tf2[0], af2[0] / tf2[0]);
    const auto af = med(api_first), tf = med(tcp_first), ac = med(api_close), at = med(api_total),
               tt = med(tcp_total);
    std::printf("  %-34s %10.1f us (plain TCP %.1f us)\n", "request to first row", af[0], tf[0]);
    std::printf("  %-34s %10.1f us (%.1f..%.1f)\n", "last row to closing callback", ac[0], ac[1], ac[2]);
    std::printf("  %-34s %10.1f ms (plain TCP %.1f ms)\n", "request to closing callback", at[0] / 1000, tt[0] / 1000);
  }

  if (wanted("login")) {
    // Init and login, with the query front up (the login answer waits for
    // the query login to settle) and down (no query front on port + 1).
    std::vector<double> up_login, up_init, down_login, down_init, tcp;
    for (int r = 0; r < 5; ++r) {
      {
        ApiClient c(front_port, false);
        up_login.push_back(c.spi.login_at.load() - c.login_sent_at);
        up_init.push_back(c.spi.login_at.load() - c.init_at);
      }
      {
        ApiClient c(lone_port, false);
        down_login.push_back(c.spi.login_at.load() - c.login_sent_at);
        down_init.push_back(c.spi.login_at.load() - c.init_at);
      }
      const double t0 = now_us();
      const int fd = connect_to(echo_port);
      char request[kRequestBytes] = {};
      char answer[kAnswerBytes];
      full_io(fd, request, sizeof request, true);
      full_io(fd, answer, sizeof answer, false);
      tcp.push_back(now_us() - t0);
      close(fd);
    }
    auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return std::array<double, 3>{v[v.size() / 2] / 1000, v.front() / 1000, v.back() / 1000};
    };
    std::printf("\nConnect to OnRspUserLogin (5 interleaved rounds; median, spread in ms)\n");
    const auto t = med(tcp);
    std::printf("  %-44s %8.2f (%.2f..%.2f)\n", "plain TCP connect + one login-sized round trip", t[0], t[1], t[2]);
    for (auto [what, v] : {std::pair<const char*, std::vector<double>*>{"query front up: Init -> login answer", &up_init},
                           {"query front up: ReqUserLogin -> answer", &up_login},
                           {"query front down: Init -> login answer", &down_init},
                           {"query front down: ReqUserLogin -> answer", &down_login}}) {
      const auto m = med(*v);
      std::printf("  %-44s %8.2f (%.2f..%.2f)\n", what, m[0], m[1], m[2]);
    }
  }
  return 0;
}
