// The loopback trading front as a benchmark peer: an order (0x4000) from a
// framework client session to its answer (0x4001) and to its report (0x4016
// on the private flow), against a plain blocking TCP ping-pong of the same
// sizes, in interleaved rounds, unpinned and with the process pinned to three
// CPUs. Also the allocations per order of the whole process once warm, and
// a long session whose rate must hold while the book grows.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "qvexwire.h"
#include "recordcopy.h"
#include "tradefront.h"
#include "tcpqvexsession.h"
#include "testclient.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace KirvBase;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOrderPackage = 8 + 8 + 8 + sizeof(QvexInputOrderField);                       // 608
constexpr std::size_t kAnswerPackage = 8 + 8 + 8 + sizeof(QvexInputOrderField) + 8 + sizeof(QvexRspInfoField);  // 704
constexpr int kRounds = 5;
constexpr int kPerRound = 20000;
constexpr int kWarmup = 20000;
constexpr int kFrameworkRound = 1000;

struct Figures {
  double p50, p99, p999;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  return {at(0.50), at(0.99), at(0.999)};
}

bool full_io(int fd, char* buf, std::size_t n, bool write) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = write ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL) : ::recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// The baseline: a request of the order's size answered by a message of the
// answer's size, over one loopback TCP connection with no framing.
class PingPong {
 public:
  PingPong() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(m_listener, 1);
    m_echo = std::thread([this] {
      const int fd = ::accept(m_listener, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char in[kOrderPackage], out[kAnswerPackage] = {};
      while (full_io(fd, in, sizeof in, false) && full_io(fd, out, sizeof out, true)) {
      }
      ::close(fd);
    });
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~PingPong() {
    ::close(m_fd);
    m_echo.join();
    ::close(m_listener);
  }
  std::vector<double> run(int n) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    char out[kOrderPackage] = {}, in[kAnswerPackage];
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      full_io(m_fd, out, sizeof out, true);
      full_io(m_fd, in, sizeof in, false);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
  }

 private:
  int m_listener = -1;
  int m_fd = -1;
  std::thread m_echo;
};

// A blocking socket that speaks just enough Qvex to log in and send orders:
// the front's own cost, without a client framework in the way.
class RawOrderClient {
 public:
  explicit RawOrderClient(std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    control(kQvexDialogFlow, 0);
    QvexReqUserLoginField login{};
    KirvTest::put_text(login.LogInAccount, "10001");
    KirvTest::put_text(login.Password, "pass10001");
    send(0x3100, 0x0107, &login, sizeof login);
    wait_for(0x3101);
    control(kQvexPrivateFlow, 0);
    std::memset(&m_order, 0, sizeof m_order);
    KirvTest::put_text(m_order.SecurityID, "10000001");
    KirvTest::put_text(m_order.InvestorID, "INV001");
    m_order.LimitPrice = 1.5;
    m_order.VolumeTotalOriginal = 1;
    m_order.ExchangeID = '1';
  }
  ~RawOrderClient() { ::close(m_fd); }

  void run(int n, std::vector<double>* answer_us, std::vector<double>* report_us) {
    for (int i = 0; i < n; ++i) {
      m_order.OrderRef = ++m_ref;
      m_order.RequestID = m_ref;
      const auto t0 = Clock::now();
      send(0x4000, 0x0148, &m_order, sizeof m_order);
      wait_for(0x4001);
      const auto t1 = Clock::now();
      wait_for(0x4016);
      const auto t2 = Clock::now();
      if (answer_us) answer_us->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (report_us) report_us->push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
  }

  // Orders sent `window` ahead of their reports, as a client that does not
  // wait for each answer sends them. Returns the longest wait for a report,
  // in microseconds.
  double run_pipelined(int n, int window) {
    int sent = 0, reported = 0;
    double longest = 0;
    auto last = Clock::now();
    while (reported < n) {
      while (sent < n && sent - reported < window) {
        m_order.OrderRef = ++m_ref;
        m_order.RequestID = m_ref;
        send(0x4000, 0x0148, &m_order, sizeof m_order);
        ++sent;
      }
      wait_for(0x4016);
      const auto now = Clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::micro>(now - last).count());
      last = now;
      ++reported;
    }
    return longest;
  }

 private:
  void control(std::uint16_t flow, std::uint32_t seq) {
    char h[8];
    wire::write_header(h, 0, flow, seq);
    full_io(m_fd, h, 8, true);
  }
  void send(std::uint16_t tid, std::uint16_t leaf, const void* rec, std::uint16_t size) {
    char p[wire::kMaxPackage];
    const std::uint16_t body = static_cast<std::uint16_t>(16 + size);
    wire::write_header(p, body, kQvexDialogFlow, ++m_seq);
    const std::uint16_t root[4] = {0, tid, static_cast<std::uint16_t>(8 + size), static_cast<std::uint16_t>(8 + size)};
    std::memcpy(p + 8, root, 8);
    const std::uint16_t node[4] = {0x0100, leaf, size, size};
    std::memcpy(p + 16, node, 8);
    std::memcpy(p + 24, rec, size);
    full_io(m_fd, p, 8u + body, true);
  }
  // Reads packages until one with this root TID (heartbeats and others pass).
  void wait_for(std::uint16_t tid) {
    for (;;) {
      while (m_len - m_at >= 8 && m_len - m_at >= 8u + wire::body_length(m_in + m_at)) {
        const char* p = m_in + m_at;
        m_at += 8u + wire::body_length(p);
        if (wire::body_length(p) >= 8 && wire::load16(p + 10) == tid) return;
      }
      std::memmove(m_in, m_in + m_at, m_len - m_at);
      m_len -= m_at;
      m_at = 0;
      const ssize_t r = ::recv(m_fd, m_in + m_len, sizeof m_in - m_len, 0);
      if (r <= 0) std::abort();
      m_len += static_cast<std::size_t>(r);
    }
  }

  int m_fd = -1;
  std::uint32_t m_seq = 0;
  char m_in[64 * 1024];
  std::size_t m_len = 0, m_at = 0;
  QvexInputOrderField m_order;
  int m_ref = 0;
};

// A framework client session with the request, dialog and private flows.
class OrderClient {
 public:
  explicit OrderClient(std::uint16_t port)
      : m_reactor(nullptr, 150),
        m_requests(kQvexDialogFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_responses(kQvexDialogFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_private(kQvexPrivateFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_session(std::make_unique<TcpQvexClientSession>(&m_reactor, &m_events)),
        m_writer(&m_requests, false),
        m_dialog_it(&m_responses, nullptr, nullptr),
        m_private_it(&m_private, nullptr, nullptr) {
    m_session->publish(&m_requests, nullptr);
    m_session->subscribe(&m_responses);
    m_session->connect("127.0.0.1", port);
    m_reactor.start();
    QvexReqUserLoginField login{};
    KirvTest::put_text(login.LogInAccount, "10001");
    KirvTest::put_text(login.Password, "pass10001");
    send(0x3100, 0x0107, &login, sizeof login);
    wait(m_dialog_it);
    m_session->subscribe(&m_private);
    std::memset(&m_order, 0, sizeof m_order);
    KirvTest::put_text(m_order.SecurityID, "10000001");
    KirvTest::put_text(m_order.InvestorID, "INV001");
    m_order.LimitPrice = 1.5;
    m_order.VolumeTotalOriginal = 1;
    m_order.ExchangeID = '1';
  }
  ~OrderClient() {
    m_session.reset();
    m_reactor.stop();
    m_reactor.join();
  }
  // Order -> answer and order -> report, in microseconds.
  void run(int n, std::vector<double>* answer_us, std::vector<double>* report_us) {
    for (int i = 0; i < n; ++i) {
      m_order.OrderRef = ++m_ref;
      m_order.RequestID = m_ref;
      const auto t0 = Clock::now();
      send(0x4000, 0x0148, &m_order, sizeof m_order);
      wait(m_dialog_it);
      const auto t1 = Clock::now();
      wait(m_private_it);
      const auto t2 = Clock::now();
      if (answer_us) answer_us->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (report_us) report_us->push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
  }

 private:
  void send(std::uint16_t tid, std::uint16_t leaf, const void* rec, std::uint16_t size) {
    QvexNodeWriter* root = m_writer.begin_package(tid);
    std::memcpy(root->add_node(leaf, size), rec, size);
    m_writer.end_package();
  }
  static void wait(CachedFlow::Iterator& it) {
    while (!it.next()) {
    }
  }

  ChannelReactor m_reactor;
  KirvTest::EventRecorder m_events;
  QvexFlow m_requests, m_responses, m_private;
  std::unique_ptr<TcpQvexClientSession> m_session;
  QvexFlowWriter m_writer;
  CachedFlow::Iterator m_dialog_it, m_private_it;
  QvexInputOrderField m_order;
  int m_ref = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print_row(const char* name, const std::vector<Figures>& rounds, double goal_ratio, const std::vector<Figures>* base) {
  std::vector<double> p50, p99, p999;
  for (const Figures& f : rounds) {
    p50.push_back(f.p50);
    p99.push_back(f.p99);
    p999.push_back(f.p999);
  }
  const auto [lo, hi] = std::minmax_element(p50.begin(), p50.end());
  std::printf("  %-34s p50 %7.1f us (rounds %.1f-%.1f)  p99 %7.1f  p99.9 %7.1f", name, median(p50), *lo, *hi,
              median(p99), median(p999));
  if (base) {
    std::vector<double> b50, b99;
    for (const Figures& f : *base) {
      b50.push_back(f.p50);
      b99.push_back(f.p99);
    }
    std::printf("  ratio p50 %.2f, p99 %.2f (goal <= %.0fx)", median(p50) / median(b50), median(p99) / median(b99),
                goal_ratio);
  }
  std::printf("\n");
}

void measure(const char* label, KirvTest::TradeFront& front) {
  PingPong ping;
  RawOrderClient raw(front.port());
  raw.run(kWarmup, nullptr, nullptr);
  ping.run(kWarmup / 10);
  std::vector<Figures> base, answer, report;
  for (int r = 0; r < kRounds; ++r) {
    base.push_back(figures(ping.run(kPerRound)));
    std::vector<double> a, b;
    a.reserve(kPerRound);
    b.reserve(kPerRound);
    raw.run(kPerRound, &a, &b);
    answer.push_back(figures(a));
    report.push_back(figures(b));
  }
  std::printf("%s (%d rounds of %d, interleaved)\n", label, kRounds, kPerRound);
  print_row("plain TCP ping-pong 608/704 bytes", base, 0, nullptr);
  print_row("order -> answer 0x4001", answer, 2, &base);
  print_row("order -> report 0x4016 (private)", report, 3, &base);
  // Allocations once warm: the whole process (the raw client makes none).
  const std::uint64_t before = g_allocations.load();
  raw.run(kPerRound, nullptr, nullptr);
  const std::uint64_t after = g_allocations.load();
  std::printf("  allocations per order, warm: %.4f (goal 0)\n", static_cast<double>(after - before) / kPerRound);
  // The same orders from a framework client session: the path an API takes.
  OrderClient client(front.port());
  client.run(kFrameworkRound / 4, nullptr, nullptr);
  std::vector<Figures> fw_base, fw;
  for (int r = 0; r < kRounds; ++r) {
    fw_base.push_back(figures(ping.run(kFrameworkRound)));
    std::vector<double> a;
    a.reserve(kFrameworkRound);
    client.run(kFrameworkRound, &a, nullptr);
    fw.push_back(figures(a));
  }
  print_row("framework client -> answer 0x4001", fw, 2, &fw_base);
}

// A long session: one client keeps 64 orders ahead of their reports for
// kLongOrders orders. Each block's rate is set beside the median block (the
// front's own steady rate, measured in the same run): a front whose cost per
// order grows with its book, or that stops now and then to rebuild it, shows
// a slow block and a long wait for one report.
constexpr int kLongOrders = 600000;
constexpr int kLongBlock = 20000;

void long_session(const KirvTest::TradeFrontOptions& options, int orders, bool every_block) {
  KirvTest::TradeFront front(options);
  RawOrderClient raw(front.port());
  std::vector<double> rates;
  double longest = 0;
  int longest_at = 0;
  for (int done = 0; done < orders; done += kLongBlock) {
    const auto t0 = Clock::now();
    const double gap = raw.run_pipelined(kLongBlock, 64);
    rates.push_back(kLongBlock / std::chrono::duration<double>(Clock::now() - t0).count());
    if (gap > longest) {
      longest = gap;
      longest_at = done + kLongBlock;
    }
    if (every_block) std::printf("  after %7d orders: %9.0f /s\n", done + kLongBlock, rates.back());
  }
  const double mid = median(rates);
  const auto slowest = std::min_element(rates.begin(), rates.end());
  std::printf("long session, %d orders pipelined 64 deep, blocks of %d\n", orders, kLongBlock);
  std::printf("  median block %9.0f orders/s (the baseline)\n", mid);
  std::printf("  slowest block %8.0f orders/s after %d orders  ratio %.2f (goal >= 0.5)\n", *slowest,
              static_cast<int>(slowest - rates.begin() + 1) * kLongBlock, *slowest / mid);
  // A client gives the connection up after 6 s of silence; the goal keeps
  // a pause far from that on a busy machine.
  std::printf("  longest wait for one report %.1f ms (in the block ending at %d orders; goal < 500 ms)\n",
              longest / 1000, longest_at);
}

}  // namespace

int main(int argc, char** argv) {
  KirvTest::TradeFrontOptions options;
  options.investors_file = TRADEFRONT_FIXTURE;
  KirvTest::OrderRule accept;
  KirvTest::parse_order_rule("*=accept", accept);
  options.default_rule = accept;
  // --long N [RULE]: only the long session, N orders, every block printed.
  if (argc >= 3 && std::strcmp(argv[1], "--long") == 0) {
    if (argc >= 4 && !KirvTest::parse_order_rule(argv[3], options.default_rule)) return 2;
    long_session(options, std::max(kLongBlock, std::atoi(argv[2])), true);
    return 0;
  }
  std::printf("tradefront_bench: the loopback trading front as the order peer\n");
  {
    KirvTest::TradeFront front(options);
    measure("unpinned", front);
  }
  long_session(options, kLongOrders, false);
  cpu_set_t set;
  CPU_ZERO(&set);
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (int c = 0; c < 3 && c < cpus; ++c) CPU_SET(static_cast<int>(cpus - 1 - c), &set);
  if (::sched_setaffinity(0, sizeof set, &set) == 0) {
    // Threads made from here on inherit the three CPUs.
    KirvTest::TradeFront front(options);
    measure("pinned to 3 CPUs", front);
  }
  return 0;
}
