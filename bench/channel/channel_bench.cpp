// Request/response round trip through the client session and a loopback peer
// in another process, beside the raw TCP ping-pong a competent engineer would
// write for the same pattern, measured in the same rounds:
// - back to back: the framework's caller spins for the answer, against a TCP
//   ping-pong whose two threads busy-poll;
// - one request every 200, 500 and 2000 us with the caller blocking, against
//   a blocking TCP ping-pong at the same spacing.
// Rounds interleave the cases and both implementations, unpinned and pinned;
// each figure is the median over rounds with its spread, and each ratio is
// taken within a round. Also the CPU both processes spend per request, the
// idle CPU of a connected session and the client's allocations per request.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../common/load_average.h"
#include "qvexpeer.h"
#include "testclient.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kPayload = 200;  // leaf bytes: a 224-byte package each way
constexpr std::size_t kMessage = 224;
constexpr int kRounds = 5;
// CPUs of the pinned runs: the caller, the client's reactor, the peer process.
constexpr int kCallerCpu = 1;
constexpr int kReactorCpu = 2;
constexpr int kPeerCpu = 3;

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// ---- pinning --------------------------------------------------------------

void set_affinity(pid_t tid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  ::sched_setaffinity(tid, sizeof set, &set);
}

// Every thread of this process but the calling one to cpu (-1: any CPU).
void pin_other_threads(int cpu) {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid > 0 && tid != self) set_affinity(tid, cpu);
  }
  ::closedir(dir);
}

double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
}

// ---- the peer process -----------------------------------------------------

bool full_io(int fd, char* buf, std::size_t n, bool write, bool spin) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = write ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL)
                            : ::recv(fd, buf + done, n - done, spin ? MSG_DONTWAIT : 0);
    if (r < 0 && spin && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

int listen_local(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 4);
  port = ntohs(addr.sin_port);
  return fd;
}

// Echoes kMessage-byte messages, one connection after another; the busy
// one spins on its socket while a connection lasts.
void echo_server(int listener, bool spin) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[kMessage];
    while (full_io(fd, buf, kMessage, false, spin) && full_io(fd, buf, kMessage, true, false)) {
    }
    ::close(fd);
  }
}

struct Ports {
  std::uint16_t qvex, busy, blocking;
};

// The child: the loopback peer answering every request with a response of
// the same size, and the two echo servers. Commands on cmd_fd: 'p' pins the
// whole process to kPeerCpu, 'u' unpins it; end of file ends it.
[[noreturn]] void run_peer_process(int cmd_fd, int reply_fd) {
  KirvTest::QvexPeer::Options options;
  options.keep_requests = false;
  KirvTest::QvexPeer peer(options);
  peer.set_raw_request_handler([](KirvTest::QvexPeer& p, std::string_view) {
    p.publish_sized(KirvBase::kQvexDialogFlow, kPayload);
  });
  Ports ports{peer.port(), 0, 0};
  const int busy = listen_local(ports.busy);
  const int blocking = listen_local(ports.blocking);
  std::thread(echo_server, busy, true).detach();
  std::thread(echo_server, blocking, false).detach();
  if (::write(reply_fd, &ports, sizeof ports) != sizeof ports) std::_Exit(1);
  char cmd;
  while (::read(cmd_fd, &cmd, 1) == 1) {
    if (cmd == 'c') {  // this process's CPU time so far, in ms
      const double ms = process_cpu_ms();
      if (::write(reply_fd, &ms, sizeof ms) != sizeof ms) break;
      continue;
    }
    pin_other_threads(cmd == 'p' ? kPeerCpu : -1);
    set_affinity(0, cmd == 'p' ? kPeerCpu : -1);
    if (::write(reply_fd, &cmd, 1) != 1) break;
  }
  std::_Exit(0);
}

// ---- measurements ---------------------------------------------------------

struct Sample {
  double p50, p99;
};

Sample percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  return {at(0.50), at(0.99)};
}

// Waits until the next slot of a request every spacing_us (none when 0).
class Pacer {
 public:
  explicit Pacer(int spacing_us) : m_spacing(spacing_us), m_next(Clock::now()) {}
  void wait() {
    if (m_spacing == 0) return;
    m_next += std::chrono::microseconds(m_spacing);
    std::this_thread::sleep_until(m_next);
    if (Clock::now() > m_next + 10ms) m_next = Clock::now();  // fell behind: no burst
  }

 private:
  int m_spacing;
  Clock::time_point m_next;
};

int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Raw TCP: spin (busy-poll on both ends) or block.
Sample tcp_ping_pong(std::uint16_t port, bool spin, int spacing_us, int requests) {
  const int fd = connect_local(port);
  char buf[kMessage] = {};
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(requests));
  Pacer pacer(spacing_us);
  for (int i = 0; i < requests + 20; ++i) {
    pacer.wait();
    const auto t0 = Clock::now();
    if (!full_io(fd, buf, kMessage, true, false) || !full_io(fd, buf, kMessage, false, spin)) std::abort();
    if (i >= 20) us.push_back(us_since(t0));  // the first ones warm up
  }
  ::close(fd);
  return percentiles(us);
}

// Wakes a caller that sleeps until a response is committed; the reactor
// calls it on every commit, and it touches the futex only for a sleeper.
// The futex is called directly: the library's wait spins and yields first,
// which only takes the CPU from the threads that bring the answer.
class Waiter : public KirvBase::Inform {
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

struct Framework {
  KirvTest::TestClient client;
  Waiter waiter;
  KirvBase::CachedFlow::Iterator responses;
  explicit Framework(std::uint16_t port) : responses(&client.responses(), &waiter, nullptr) {
    client.connect(port);
    KirvTest::eventually([&] { return client.events().connected() == 1; });
  }
};

double g_allocs_per_request = -1;

// Through the session: spin for the answer back to back, block when spaced.
Sample framework_round_trip(Framework& fw, int spacing_us, int requests) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(requests));
  Pacer pacer(spacing_us);
  const std::uint64_t allocs_before = g_allocations.load();
  for (int i = 0; i < requests + 20; ++i) {
    pacer.wait();
    const auto t0 = Clock::now();
    fw.client.write_request(kPayload);
    for (;;) {
      const std::uint32_t seen = fw.waiter.seq();
      if (fw.responses.next() != nullptr) break;
      if (spacing_us != 0) fw.waiter.wait_past(seen);
    }
    if (i >= 20) us.push_back(us_since(t0));
  }
  const double allocs = double(g_allocations.load() - allocs_before) / (requests + 20);
  g_allocs_per_request = std::max(g_allocs_per_request, allocs);
  return percentiles(us);
}

struct Case {
  const char* name;
  int spacing_us;
  int requests;
  double goal_p50, goal_p99;
};

const Case kCases[] = {
    {"back to back", 0, 5000, 2.0, 3.0},
    {"every 200 us", 200, 1000, 2.0, 3.0},
    {"every 500 us", 500, 800, 2.0, 3.0},
    {"every 2000 us", 2000, 300, 2.0, 3.0},
};

struct Figures {
  std::vector<double> base_p50, base_p99, fw_p50, fw_p99, ratio_p50, ratio_p99;
  std::vector<double> base_cpu, fw_cpu;  // us of CPU per request, both processes
};

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print_row(const char* mode, const Case& c, const Figures& f) {
  const Spread bp50 = spread(f.base_p50), fp50 = spread(f.fw_p50), rp50 = spread(f.ratio_p50);
  const Spread bp99 = spread(f.base_p99), fp99 = spread(f.fw_p99), rp99 = spread(f.ratio_p99);
  const Spread bcpu = spread(f.base_cpu), fcpu = spread(f.fw_cpu);
  std::printf("%-9s %-14s %-9s p50 %7.1f %7.1f  ratio %5.2f [%5.2f-%5.2f] goal <=%.0f %-4s | p99 %7.1f %7.1f  ratio %5.2f [%5.2f-%5.2f] goal <=%.0f %s\n",
              mode, c.name, c.spacing_us == 0 ? "busy-tcp" : "block-tcp", bp50.median, fp50.median, rp50.median, rp50.low,
              rp50.high, c.goal_p50, rp50.median <= c.goal_p50 ? "ok" : "MISS", bp99.median, fp99.median, rp99.median,
              rp99.low, rp99.high, c.goal_p99, rp99.median <= c.goal_p99 ? "ok" : "MISS");
  std::printf("%-9s %-14s CPU per request, both processes: base %.1f us, framework %.1f us\n", "", "", bcpu.median,
              fcpu.median);
}

using orv::bench::print_load;

}  // namespace

int main(int argc, char** argv) {
  // "channel_bench 2" runs two rounds (a quick look); the default is kRounds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
  // "channel_bench 2 0" runs only case 0 (back to back), and so on.
  const int only_case = argc > 2 ? std::atoi(argv[2]) : -1;
  print_load("at start");
  int cmd[2], reply[2];
  if (::pipe(cmd) != 0 || ::pipe(reply) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(cmd[1]);
    ::close(reply[0]);
    run_peer_process(cmd[0], reply[1]);
  }
  ::close(cmd[0]);
  ::close(reply[1]);
  Ports ports{};
  if (::read(reply[0], &ports, sizeof ports) != sizeof ports) return 1;
  auto tell_peer = [&](char c) {
    char ack;
    if (::write(cmd[1], &c, 1) != 1 || ::read(reply[0], &ack, 1) != 1) std::abort();
  };
  auto both_cpu_ms = [&] {
    double peer_ms = 0;
    if (::write(cmd[1], "c", 1) != 1 || ::read(reply[0], &peer_ms, sizeof peer_ms) != sizeof peer_ms) std::abort();
    return process_cpu_ms() + peer_ms;
  };

  {
    Framework fw(ports.qvex);
    std::map<std::pair<int, int>, Figures> figures;  // (mode, case)
    std::vector<double> idle_cpu;
    for (int round = 0; round < rounds; ++round) {
      for (int mode = 0; mode < 2; ++mode) {
        const bool pinned = mode == 1;
        tell_peer(pinned ? 'p' : 'u');
        set_affinity(0, pinned ? kCallerCpu : -1);
        pin_other_threads(pinned ? kReactorCpu : -1);
        for (int ci = 0; ci < int(std::size(kCases)); ++ci) {
          if (only_case >= 0 && ci != only_case) continue;
          const Case& c = kCases[ci];
          Figures& f = figures[{mode, ci}];
          // Alternate which goes first, so neither always meets a warmer machine.
          Sample base{}, mine{};
          auto run_base = [&] {
            const double cpu0 = both_cpu_ms();
            base = tcp_ping_pong(c.spacing_us == 0 ? ports.busy : ports.blocking, c.spacing_us == 0, c.spacing_us, c.requests);
            f.base_cpu.push_back((both_cpu_ms() - cpu0) * 1000.0 / (c.requests + 20));
          };
          auto run_mine = [&] {
            const double cpu0 = both_cpu_ms();
            mine = framework_round_trip(fw, c.spacing_us, c.requests);
            f.fw_cpu.push_back((both_cpu_ms() - cpu0) * 1000.0 / (c.requests + 20));
          };
          if ((round + ci) % 2 == 0) {
            run_base();
            run_mine();
          } else {
            run_mine();
            run_base();
          }
          f.base_p50.push_back(base.p50);
          f.base_p99.push_back(base.p99);
          f.fw_p50.push_back(mine.p50);
          f.fw_p99.push_back(mine.p99);
          f.ratio_p50.push_back(mine.p50 / base.p50);
          f.ratio_p99.push_back(mine.p99 / base.p99);
        }
      }
      // A connected session with nothing to do.
      set_affinity(0, -1);
      pin_other_threads(-1);
      std::this_thread::sleep_for(50ms);
      const double c0 = process_cpu_ms();
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(500ms);
      idle_cpu.push_back((process_cpu_ms() - c0) / (us_since(t0) / 1000.0) * 100.0);
    }
    std::printf("round trip of a 224-byte request and answer, peer in another process; latency in us;\n"
                "median over %d interleaved rounds, ratio framework/baseline taken per round [min-max]\n",
                rounds);
    std::printf("%-9s %-14s %-9s     %7s %7s\n", "mode", "case", "baseline", "base", "frame");
    for (int mode = 0; mode < 2; ++mode)
      for (int ci = 0; ci < int(std::size(kCases)); ++ci)
        if (only_case < 0 || ci == only_case) print_row(mode ? "pinned" : "unpinned", kCases[ci], figures[{mode, ci}]);
    const Spread idle = spread(idle_cpu);
    std::printf("idle connected session: %.2f%% of a core [%.2f-%.2f]  goal <3%% %s\n", idle.median, idle.low, idle.high,
                idle.median < 3 ? "ok" : "MISS");
    std::printf("client allocations per request (worst case): %.3f  goal 0 %s\n", g_allocs_per_request,
                g_allocs_per_request < 0.01 ? "ok" : "MISS");
    print_load("at end");
  }
  ::close(cmd[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return 0;
}
