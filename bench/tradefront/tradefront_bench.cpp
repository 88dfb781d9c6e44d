// The loopback trading front as the order peer, in another process with the
// plain TCP baseline servers, each figure beside its baseline measured in
// the same rounds (interleaved, alternating which goes first; median and
// spread over the rounds, the ratio taken within each round; unpinned, and
// with --pinned also pinned: this process on CPUs 0-1, the other on 2-3):
// - an order (608 bytes) to its answer (RspInputOrder) and to its last report
//   (the trade, the second RtnOrderTrade on the private flow; 704 + 936 + 936 bytes
//   back), from a bare socket speaking just enough Qvex (the front's own
//   cost) and from a framework client session (the path an API takes),
//   against a TCP ping-pong of the same sizes. Back to back, every end
//   busy-polls yielding between empty polls (the framework's reactor does
//   so in its busy window; its caller polls the flows the same way); one
//   order every 200, 500 and 2000 us, every end blocks (the framework's
//   caller sleeps on a futex the flows' commits wake);
// - orders per second pipelined, an order done once its answer and both
//   reports came, against the same traffic through a batching TCP server;
// - the CPU both processes spend per order, beside the baseline's;
// - the front's allocations per resting order once warm;
// - a long pipelined session whose slowest block and longest wait must hold
//   while the front's book grows.
// "tradefront_bench --long N [RULE]" runs only the long session.
// Unpinned with the default rounds it takes about a minute.
#include <dirent.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

#include "../common/compare.h"
#include "../common/load_average.h"
#include "../common/tcp_baseline.h"
#include "qvex_packages.h"
#include "qvexwire.h"
#include "recordcopy.h"
#include "tcpqvexsession.h"
#include "testclient.h"
#include "tradefront.h"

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
using orv::bench::Goal;
using orv::bench::now_us;
using orv::bench::print_figure;

constexpr std::size_t kOrderPackage = 8 + 8 + 8 + sizeof(QvexInputOrderField);                                 // 608
constexpr std::size_t kAnswerPackage = 8 + 8 + 8 + sizeof(QvexInputOrderField) + 8 + sizeof(QvexRspInfoField);  // 704
constexpr std::size_t kReportPackage = 8 + 8 + 8 + sizeof(QvexOrderTradeField);                                 // 936
const orv::bench::Exchange kOrder{kOrderPackage, {kAnswerPackage, kReportPackage, kReportPackage}};
constexpr const char* kFilled = "10000001";   // fills in one trade: answer, accepted, traded
constexpr const char* kResting = "10000002";  // rests: answer, accepted
constexpr int kRounds = 5;
constexpr int kPipelined = 20000;
constexpr int kPeerCpu = 2;  // pinned: the other process on CPUs 2-3, this one on 0-1

// ---- pinning ----------------------------------------------------------------

void set_affinity(pid_t tid, int first_cpu, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (first_cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    for (int i = 0; i < count; ++i) CPU_SET(first_cpu + i, &set);
  }
  ::sched_setaffinity(tid, sizeof set, &set);
}

// Every thread of this process (-1: any CPU); new threads inherit it from
// their creator.
void pin_process(int first_cpu, int count) {
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      if (tid > 0) set_affinity(tid, first_cpu, count);
    }
    ::closedir(dir);
  }
}

// The fixture's accounts with money for every order the bench sends: its
// orders are buys, which the front checks against the account's money.
KirvTest::TradeFrontOptions bench_front_options() {
  KirvTest::TradeFrontOptions options;
  std::string error;
  if (!KirvTest::load_accounts(TRADEFRONT_FIXTURE, options.accounts, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  for (KirvTest::FrontAccount& a : options.accounts) a.funds = 1e12;
  return options;
}

// ---- the other process ------------------------------------------------------

struct Ports {
  std::uint16_t front, busy, blocking;
};

// The front (orders of kResting rest, any other fills in one trade) and the
// baseline servers. Commands on cmd_fd: 'a' answers the allocations so far,
// 'p' pins the process to its CPUs, 'u' unpins it; end of file ends it.
[[noreturn]] void run_peer_process(int cmd_fd, int reply_fd) {
  KirvTest::TradeFrontOptions options = bench_front_options();
  KirvTest::OrderRule resting;
  KirvTest::parse_order_rule(std::string(kResting) + "=accept", resting);
  options.rules.push_back(resting);
  KirvTest::parse_order_rule("*=fill", options.default_rule);
  KirvTest::TradeFront front(options);
  const orv::bench::BaselinePorts base = orv::bench::start_baseline_servers(kOrder);
  const Ports ports{front.port(), base.busy, base.blocking};
  if (::write(reply_fd, &ports, sizeof ports) != sizeof ports) std::_Exit(1);
  char cmd;
  while (::read(cmd_fd, &cmd, 1) == 1) {
    if (cmd == 'a') {
      const std::uint64_t n = g_allocations.load();
      if (::write(reply_fd, &n, sizeof n) != sizeof n) break;
      continue;
    }
    pin_process(cmd == 'p' ? kPeerCpu : -1, 2);
    if (::write(reply_fd, &cmd, 1) != 1) break;
  }
  std::_Exit(0);
}

struct Peer {
  pid_t pid = -1;
  int cmd = -1, reply = -1;
  Ports ports{};
  void tell(char c) {
    char ack;
    if (::write(cmd, &c, 1) != 1 || ::read(reply, &ack, 1) != 1) std::abort();
  }
  std::uint64_t allocations() {
    std::uint64_t n = 0;
    if (::write(cmd, "a", 1) != 1 || ::read(reply, &n, sizeof n) != sizeof n) std::abort();
    return n;
  }
};

// Waits until the next commit; commits touch the futex only for a sleeper.
class Waiter : public Inform {
 public:
  void inform(const bool&) override {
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
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_seq), op, value, nullptr, nullptr, 0);
  }
  std::atomic<std::uint32_t> m_seq{0};
  std::atomic<bool> m_sleeping{false};
};

QvexInputOrderField order_record(const char* investor, const char* security) {
  QvexInputOrderField o;
  std::memset(&o, 0, sizeof o);
  KirvTest::put_text(o.SecurityID, security);
  KirvTest::put_text(o.InvestorID, investor);
  o.OrderPriceType = '2';  // limit
  o.Direction = '0';       // a buy (an order of neither direction is refused)
  o.LimitPrice = 1.5;
  o.VolumeTotalOriginal = 1;
  o.ExchangeID = '1';
  return o;
}

// A socket that speaks just enough Qvex to log in and send orders: the
// front's own cost, without a client framework in the way. Waits busy
// (polling, yielding) or blocked, as asked.
class RawOrderClient {
 public:
  RawOrderClient(std::uint16_t port, const char* account, const char* investor) {
    m_fd = orv::bench::connect_loopback(port);
    control(kQvexDialogFlow, 0);
    QvexReqUserLoginField login{};
    KirvTest::put_text(login.LogInAccount, account);
    KirvTest::put_text(login.Password, (std::string("pass") + account).c_str());
    send(pkg::kReqUserLogin, QvexReqUserLoginField::kTid, &login, sizeof login);
    wait_for(pkg::kRspUserLogin, 1, false);
    control(kQvexPrivateFlow, 0);
    m_filled = order_record(investor, kFilled);
    m_resting = order_record(investor, kResting);
  }
  ~RawOrderClient() { ::close(m_fd); }

  // Filled orders one at a time: time to the answer and to the trade.
  void round_trips(int n, int spacing_us, std::vector<double>& answer_us, std::vector<double>& last_us) {
    const bool busy = spacing_us == 0;
    orv::bench::Pacer pacer(spacing_us);
    for (int i = 0; i < n; ++i) {
      pacer.wait();
      const double t0 = now_us();
      send_order(m_filled);
      wait_for(pkg::kRspInputOrder, 1, busy);
      const double t1 = now_us();
      wait_for(pkg::kRtnOrderTrade, 2, busy);
      answer_us.push_back(t1 - t0);
      last_us.push_back(now_us() - t0);
    }
  }
  void resting(int n) {
    for (int i = 0; i < n; ++i) {
      send_order(m_resting);
      wait_for(pkg::kRtnOrderTrade, 1, false);
    }
  }

  // n filled orders written by another thread while this one counts what
  // comes back; orders done per second from the first send.
  orv::bench::PipelinedRun pipelined(int n) {
    orv::bench::PipelinedRun run;
    const double t0 = now_us();
    double sent_at = t0;
    std::thread writer([&] {
      for (int i = 0; i < n; ++i) send_order(m_filled);
      sent_at = now_us();
    });
    const long wanted = 3L * n;
    long answers = 0, reports = 0;
    for (;;) {
      while (const char* p = next_package()) {
        if (wire::body_length(p) < 8) continue;
        // Copied out, as the baseline's reader copies each message.
        std::memcpy(m_record, p, 8u + wire::body_length(p));
        asm volatile("" : : "r"(m_record) : "memory");
        const std::uint16_t tid = wire::load16(p + 10);
        answers += tid == pkg::kRspInputOrder;
        reports += tid == pkg::kRtnOrderTrade;
      }
      if (answers + reports >= wanted) break;
      if (!fill()) std::abort();
    }
    const double last = now_us();
    writer.join();
    run.requests = n;
    run.messages = answers + reports;
    run.completed_per_s = std::min(answers, reports / 2) / ((last - t0) / 1e6);
    run.sent_per_s = n / ((sent_at - t0) / 1e6);
    return run;
  }

  // Orders sent `window` ahead of their reports. Returns the longest wait
  // for a report, in microseconds.
  double run_window(int n, int window) {
    int sent = 0, reported = 0;
    double longest = 0;
    double last = now_us();
    while (reported < n) {
      while (sent < n && sent - reported < window) {
        send_order(m_resting);
        ++sent;
      }
      wait_for(pkg::kRtnOrderTrade, 1, false);
      const double now = now_us();
      longest = std::max(longest, now - last);
      last = now;
      ++reported;
    }
    return longest;
  }

 private:
  void send_order(QvexInputOrderField& o) {
    o.OrderRef = ++m_ref;
    o.RequestID = m_ref;
    send(pkg::kReqInputOrder, QvexInputOrderField::kTid, &o, sizeof o);
  }
  void control(std::uint16_t flow, std::uint32_t seq) {
    char h[8];
    wire::write_header(h, 0, flow, seq);
    orv::bench::send_all(m_fd, h, 8);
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
    orv::bench::send_all(m_fd, p, 8u + body);
  }
  // The next whole package already read, or null.
  const char* next_package() {
    if (m_len - m_at < 8 || m_len - m_at < 8u + wire::body_length(m_in + m_at)) return nullptr;
    const char* p = m_in + m_at;
    m_at += 8u + wire::body_length(p);
    return p;
  }
  // Reads more, waiting busy or blocked.
  bool fill(bool busy = false) {
    std::memmove(m_in, m_in + m_at, m_len - m_at);
    m_len -= m_at;
    m_at = 0;
    const ssize_t r = orv::bench::recv_some(m_fd, m_in + m_len, sizeof m_in - m_len, busy);
    if (r <= 0) return false;
    m_len += static_cast<std::size_t>(r);
    return true;
  }
  // Reads packages until `count` with this root TID (others pass).
  void wait_for(std::uint16_t tid, int count, bool busy) {
    for (;;) {
      while (const char* p = next_package()) {
        if (wire::body_length(p) >= 8 && wire::load16(p + 10) == tid && --count == 0) return;
      }
      if (!fill(busy)) std::abort();
    }
  }

  int m_fd = -1;
  std::uint32_t m_seq = 0;
  char m_in[256 * 1024];
  char m_record[wire::kMaxPackage];
  std::size_t m_len = 0, m_at = 0;
  QvexInputOrderField m_filled, m_resting;
  int m_ref = 0;
};

// A framework client session with the request, dialog and private flows;
// its caller polls the flows yielding (back to back) or sleeps until their
// next commit.
class OrderClient {
 public:
  OrderClient(std::uint16_t port, const char* account, const char* investor)
      : m_reactor(nullptr, 150),
        m_requests(kQvexDialogFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_responses(kQvexDialogFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_private(kQvexPrivateFlow, 64 << 20, 64 << 20, nullptr, nullptr, 0, true, nullptr),
        m_session(std::make_unique<TcpQvexClientSession>(&m_reactor, &m_events)),
        m_writer(&m_requests, false),
        m_dialog_it(&m_responses, &m_waiter, nullptr),
        m_private_it(&m_private, &m_waiter, nullptr) {
    m_session->publish(&m_requests, nullptr);
    m_session->subscribe(&m_responses);
    m_session->connect("127.0.0.1", port);
    m_reactor.start();
    QvexReqUserLoginField login{};
    KirvTest::put_text(login.LogInAccount, account);
    KirvTest::put_text(login.Password, (std::string("pass") + account).c_str());
    send(pkg::kReqUserLogin, QvexReqUserLoginField::kTid, &login, sizeof login);
    wait(m_dialog_it, 1, false);
    m_session->subscribe(&m_private);
    m_order = order_record(investor, kFilled);
  }
  ~OrderClient() {
    m_session.reset();
    m_reactor.stop();
    m_reactor.join();
  }
  void round_trips(int n, int spacing_us, std::vector<double>& answer_us, std::vector<double>& last_us) {
    const bool poll = spacing_us == 0;
    orv::bench::Pacer pacer(spacing_us);
    for (int i = 0; i < n; ++i) {
      pacer.wait();
      const double t0 = now_us();
      send_order();
      wait(m_dialog_it, 1, poll);
      const double t1 = now_us();
      wait(m_private_it, 2, poll);
      answer_us.push_back(t1 - t0);
      last_us.push_back(now_us() - t0);
    }
  }
  // n orders written by this thread while another counts what comes back.
  orv::bench::PipelinedRun pipelined(int n) {
    orv::bench::PipelinedRun run;
    const double t0 = now_us();
    std::atomic<double> last{t0};
    std::thread reader([&] {
      long answers = 0, reports = 0;
      while (answers < n || reports < 2L * n) {
        bool any = false;
        while (answers < n && m_dialog_it.next() != nullptr) ++answers, any = true;
        while (reports < 2L * n && m_private_it.next() != nullptr) ++reports, any = true;
        if (!any) sched_yield();
      }
      last = now_us();
      run.messages = answers + reports;
    });
    for (int i = 0; i < n; ++i) send_order();
    const double sent_at = now_us();
    reader.join();
    run.requests = n;
    run.completed_per_s = n / ((last - t0) / 1e6);
    run.sent_per_s = n / ((sent_at - t0) / 1e6);
    return run;
  }

 private:
  void send_order() {
    m_order.OrderRef = ++m_ref;
    m_order.RequestID = m_ref;
    send(pkg::kReqInputOrder, QvexInputOrderField::kTid, &m_order, sizeof m_order);
  }
  void send(std::uint16_t tid, std::uint16_t leaf, const void* rec, std::uint16_t size) {
    QvexNodeWriter* root = m_writer.begin_package(tid);
    std::memcpy(root->add_node(leaf, size), rec, size);
    m_writer.end_package();
  }
  void wait(CachedFlow::Iterator& it, int count, bool poll) {
    while (count > 0) {
      const std::uint32_t seen = m_waiter.seq();
      if (it.next() != nullptr) {
        --count;
        continue;
      }
      if (poll) {
        sched_yield();
      } else {
        m_waiter.wait_past(seen);
      }
    }
  }

  ChannelReactor m_reactor;
  KirvTest::EventRecorder m_events;
  QvexFlow m_requests, m_responses, m_private;
  std::unique_ptr<TcpQvexClientSession> m_session;
  QvexFlowWriter m_writer;
  Waiter m_waiter;
  CachedFlow::Iterator m_dialog_it, m_private_it;
  QvexInputOrderField m_order;
  int m_ref = 0;
};

// ---- round trips ------------------------------------------------------------

struct Case {
  const char* name;
  int spacing_us;
  int orders;
};
const Case kCases[] = {
    {"back to back", 0, 3000},
    {"one every 200 us", 200, 600},
    {"one every 500 us", 500, 400},
    {"one every 2000 us", 2000, 200},
};

struct Series {
  std::vector<double> a50, a99, l50, l99, cpu;
  void add(const std::vector<double>& answer, const std::vector<double>& last, double cpu_per_order) {
    a50.push_back(orv::bench::quantile(answer, 0.5));
    a99.push_back(orv::bench::quantile(answer, 0.99));
    l50.push_back(orv::bench::quantile(last, 0.5));
    l99.push_back(orv::bench::quantile(last, 0.99));
    cpu.push_back(cpu_per_order);
  }
};

void print_series(const char* who, const Series& s, const Series& base) {
  char name[64];
  std::snprintf(name, sizeof name, "%s -> answer p50", who);
  print_figure(name, "us", s.a50, base.a50, Goal::ratio_at_most(2));
  std::snprintf(name, sizeof name, "%s -> answer p99", who);
  print_figure(name, "us", s.a99, base.a99, Goal::ratio_at_most(3));
  std::snprintf(name, sizeof name, "%s -> trade p50", who);
  print_figure(name, "us", s.l50, base.l50, Goal::ratio_at_most(2));
  std::snprintf(name, sizeof name, "%s -> trade p99", who);
  print_figure(name, "us", s.l99, base.l99, Goal::ratio_at_most(3));
  std::snprintf(name, sizeof name, "%s CPU per order", who);
  print_figure(name, "us", s.cpu, base.cpu, Goal{});
}

void measure(const char* mode, Peer& peer, bool pinned) {
  if (pinned) {
    peer.tell('p');
    pin_process(0, 2);
  }
  RawOrderClient raw(peer.ports.front, "10001", "INV001");
  OrderClient framework(peer.ports.front, "10002", "INV002");
  {
    std::vector<double> a, l;
    raw.round_trips(2000, 0, a, l);
    framework.round_trips(2000, 0, a, l);
    orv::bench::ping_pong(peer.ports.busy, kOrder, true, 0, 1000, a, l);
  }
  std::vector<Series> raw_s(std::size(kCases)), fw_s(std::size(kCases)), base_s(std::size(kCases));
  std::vector<double> p_raw, p_fw, p_base, p_raw_sent, p_fw_sent, p_base_sent, p_raw_cpu, p_fw_cpu, p_base_cpu;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t ci = 0; ci < std::size(kCases); ++ci) {
      const Case& c = kCases[ci];
      const bool busy = c.spacing_us == 0;
      auto run_raw = [&] {
        std::vector<double> a, l;
        const double cpu0 = orv::bench::both_cpu_us(peer.pid);
        raw.round_trips(c.orders, c.spacing_us, a, l);
        raw_s[ci].add(a, l, (orv::bench::both_cpu_us(peer.pid) - cpu0) / c.orders);
      };
      auto run_fw = [&] {
        std::vector<double> a, l;
        const double cpu0 = orv::bench::both_cpu_us(peer.pid);
        framework.round_trips(c.orders, c.spacing_us, a, l);
        fw_s[ci].add(a, l, (orv::bench::both_cpu_us(peer.pid) - cpu0) / c.orders);
      };
      auto run_base = [&] {
        std::vector<double> a, l;
        const double cpu0 = orv::bench::both_cpu_us(peer.pid);
        orv::bench::ping_pong(busy ? peer.ports.busy : peer.ports.blocking, kOrder, busy, c.spacing_us, c.orders, a,
                              l);
        base_s[ci].add(a, l, (orv::bench::both_cpu_us(peer.pid) - cpu0) / c.orders);
      };
      if ((round + static_cast<int>(ci)) % 2 == 0) {
        run_raw();
        run_fw();
        run_base();
      } else {
        run_base();
        run_fw();
        run_raw();
      }
    }
    auto pipe_raw = [&] {
      const double cpu0 = orv::bench::both_cpu_us(peer.pid);
      const orv::bench::PipelinedRun r = raw.pipelined(kPipelined);
      p_raw_cpu.push_back((orv::bench::both_cpu_us(peer.pid) - cpu0) / kPipelined);
      p_raw.push_back(r.completed_per_s);
      p_raw_sent.push_back(r.sent_per_s);
    };
    auto pipe_fw = [&] {
      const double cpu0 = orv::bench::both_cpu_us(peer.pid);
      const orv::bench::PipelinedRun r = framework.pipelined(kPipelined);
      p_fw_cpu.push_back((orv::bench::both_cpu_us(peer.pid) - cpu0) / kPipelined);
      p_fw.push_back(r.completed_per_s);
      p_fw_sent.push_back(r.sent_per_s);
    };
    auto pipe_base = [&] {
      const double cpu0 = orv::bench::both_cpu_us(peer.pid);
      const orv::bench::PipelinedRun r = orv::bench::pipelined(peer.ports.blocking, kOrder, kPipelined);
      p_base_cpu.push_back((orv::bench::both_cpu_us(peer.pid) - cpu0) / kPipelined);
      p_base.push_back(r.completed_per_s);
      p_base_sent.push_back(r.sent_per_s);
    };
    if (round % 2 == 0) {
      pipe_raw();
      pipe_fw();
      pipe_base();
    } else {
      pipe_base();
      pipe_fw();
      pipe_raw();
    }
  }
  std::printf("\n%s: order round trip, %d interleaved rounds; us (CPU: us per order, both processes);\n"
              "raw = a bare socket client, framework = a framework client session\n",
              mode, kRounds);
  for (std::size_t ci = 0; ci < std::size(kCases); ++ci) {
    const Case& c = kCases[ci];
    std::printf(" %s, %d orders a round; baseline: %s\n", c.name, c.orders,
                c.spacing_us == 0 ? "TCP ping-pong, both ends busy-poll yielding (so do ours)"
                                  : "TCP ping-pong, both ends block (so do ours)");
    print_series("raw", raw_s[ci], base_s[ci]);
    print_series("framework", fw_s[ci], base_s[ci]);
  }
  std::printf(" pipelined, %d orders a round, done once the answer and both reports came; baseline: a batching\n"
              " TCP server sending the same three messages\n",
              kPipelined);
  print_figure("raw orders done per second", "/s", p_raw, p_base, Goal::ratio_at_least(0.8));
  print_figure("framework orders done per second", "/s", p_fw, p_base, Goal::ratio_at_least(0.8));
  print_figure("raw orders sent per second", "/s", p_raw_sent, p_base_sent, Goal{});
  print_figure("framework orders sent per second", "/s", p_fw_sent, p_base_sent, Goal{});
  print_figure("raw CPU per order", "us", p_raw_cpu, p_base_cpu, Goal{});
  print_figure("framework CPU per order", "us", p_fw_cpu, p_base_cpu, Goal{});

  // Allocations once warm: the front's whole process (the baseline servers
  // sit idle meanwhile).
  raw.resting(2000);
  const std::uint64_t before = peer.allocations();
  raw.resting(10000);
  const double per_order = static_cast<double>(peer.allocations() - before) / 10000;
  orv::bench::print_alone("front allocations per resting order", "", {per_order}, Goal::ours_at_most(0));
  if (pinned) {
    peer.tell('u');
    pin_process(-1, 0);
  }
}

// ---- the long session -------------------------------------------------------

// One client keeps 64 orders ahead of their reports for kLongOrders orders.
// Each block's rate is set beside the median block (the front's own steady
// rate, measured in the same run): a front whose cost per order grows with
// its book, or that stops now and then to rebuild it, shows a slow block and
// a long wait for one report.
constexpr int kLongOrders = 400000;
constexpr int kLongBlock = 20000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void long_session(const KirvTest::TradeFrontOptions& options, int orders, bool every_block) {
  KirvTest::TradeFront front(options);
  RawOrderClient raw(front.port(), "10003", "INV003");
  std::vector<double> rates;
  double longest = 0;
  int longest_at = 0;
  for (int done = 0; done < orders; done += kLongBlock) {
    const auto t0 = Clock::now();
    const double gap = raw.run_window(kLongBlock, 64);
    rates.push_back(kLongBlock / std::chrono::duration<double>(Clock::now() - t0).count());
    if (gap > longest) {
      longest = gap;
      longest_at = done + kLongBlock;
    }
    if (every_block) std::printf("  after %7d orders: %9.0f /s\n", done + kLongBlock, rates.back());
  }
  const double mid = median(rates);
  const auto slowest = std::min_element(rates.begin(), rates.end());
  std::printf("\nlong session in this process, %d resting orders kept 64 ahead, blocks of %d; baseline: the median "
              "block\n",
              orders, kLongBlock);
  std::printf("  %-34s ours %9.0f /s   after %d orders  base %9.0f  ratio %5.2f", "slowest block", *slowest,
              static_cast<int>(slowest - rates.begin() + 1) * kLongBlock, mid, *slowest / mid);
  orv::bench::print_goal(Goal::ratio_at_least(0.5), *slowest / mid, *slowest);
  // A client gives the connection up after 6 s of silence; the goal keeps
  // a pause far from that on a busy machine.
  orv::bench::print_alone("longest wait for one report", "ms", {longest / 1000}, Goal::ours_at_most(500));
  std::printf("  (in the block ending at %d orders)\n", longest_at);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  KirvTest::TradeFrontOptions options = bench_front_options();
  KirvTest::parse_order_rule("*=accept", options.default_rule);
  // --long N [RULE]: only the long session, N orders, every block printed.
  if (argc >= 3 && std::strcmp(argv[1], "--long") == 0) {
    if (argc >= 4 && !KirvTest::parse_order_rule(argv[3], options.default_rule)) return 2;
    long_session(options, std::max(kLongBlock, std::atoi(argv[2])), true);
    return 0;
  }
  const bool pinned = argc >= 2 && std::strcmp(argv[1], "--pinned") == 0;
  // The other process first, while this one has no thread to lose in a fork.
  int cmd[2], reply[2];
  if (::pipe(cmd) != 0 || ::pipe(reply) != 0) return 1;
  Peer peer;
  peer.pid = ::fork();
  if (peer.pid == 0) {
    ::close(cmd[1]);
    ::close(reply[0]);
    run_peer_process(cmd[0], reply[1]);
  }
  ::close(cmd[0]);
  ::close(reply[1]);
  peer.cmd = cmd[1];
  peer.reply = reply[0];
  if (::read(peer.reply, &peer.ports, sizeof peer.ports) != sizeof peer.ports) return 1;

  std::printf("tradefront_bench: the loopback trading front and the TCP baseline servers in another process;\n"
              "ours = this process + the front, baseline = this process + the TCP server; median [min-max] over "
              "rounds\n");
  orv::bench::print_load("at start");
  measure("Unpinned", peer, false);
  if (pinned && std::thread::hardware_concurrency() >= 4) {
    measure("Pinned (this process CPUs 0-1, the other 2-3)", peer, true);
  }
  ::close(peer.cmd);
  ::waitpid(peer.pid, nullptr, 0);
  long_session(options, kLongOrders, false);
  orv::bench::print_load("at end");
  return 0;
}
