// Request/response round trip: a client session and the loopback peer, each
// on its own channel reactor, against a plain blocking TCP ping-pong of the
// same message size in the same run. Also the idle CPU of a channel reactor.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "channelreactor.h"
#include "qvexpeer.h"
#include "testclient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPayload = 200;  // leaf bytes; the package is 224 bytes
constexpr std::size_t kMessage = 224;

double g_baseline_p50_us = 0;
double g_baseline_p99_us = 0;

struct Percentiles {
  double p50, p99, p999;
};

Percentiles percentiles(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  return {at(0.50), at(0.99), at(0.999)};
}

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  const Percentiles p = percentiles(us);
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  state.counters["p99.9_us"] = p.p999;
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

void BM_PlainTcpPingPong(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  std::thread echo([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[kMessage];
    while (full_io(fd, buf, kMessage, false) && full_io(fd, buf, kMessage, true)) {
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  char buf[kMessage] = {};
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    full_io(fd, buf, kMessage, true);
    full_io(fd, buf, kMessage, false);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  echo.join();
  ::close(listener);
  report(state, us);
  if (!us.empty()) {
    const Percentiles p = percentiles(us);
    g_baseline_p50_us = p.p50;
    g_baseline_p99_us = p.p99;
  }
}

void BM_FrameworkRoundTrip(benchmark::State& state) {
  KirvTest::QvexPeer peer;
  peer.set_request_handler([](KirvTest::QvexPeer& p, const KirvTest::ReceivedPackage&) {
    p.publish_sized(KirvBase::kQvexDialogFlow, kPayload);
  });
  KirvTest::TestClient client;
  client.connect(peer.port());
  KirvTest::eventually([&] { return peer.subscriptions().size() >= 3; });
  KirvBase::QvexFlow& responses = client.responses();
  std::vector<double> us;
  for (auto _ : state) {
    const int expected = responses.last_in_chain()->count() + 1;
    const auto t0 = Clock::now();
    client.write_request(kPayload);
    while (responses.last_in_chain()->count() < expected) {
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us);
  if (!us.empty() && g_baseline_p50_us > 0) {
    const Percentiles p = percentiles(us);
    state.counters["ratio_p50_vs_tcp"] = p.p50 / g_baseline_p50_us;
    state.counters["ratio_p99_vs_tcp"] = p.p99 / g_baseline_p99_us;
  }
}

double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3 + u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
}

// CPU share of one idle channel reactor (its wake-up channel only), beside
// the same wall time spent asleep by this thread alone.
void BM_IdleReactorCpu(benchmark::State& state) {
  double reactor_share = 0;
  double baseline_share = 0;
  for (auto _ : state) {
    const auto wall = std::chrono::milliseconds(500);
    double c0 = process_cpu_ms();
    std::this_thread::sleep_for(wall);
    baseline_share = (process_cpu_ms() - c0) / wall.count();

    KirvBase::ChannelReactor reactor(nullptr, 150);
    reactor.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c0 = process_cpu_ms();
    std::this_thread::sleep_for(wall);
    reactor_share = (process_cpu_ms() - c0) / wall.count();
    reactor.stop();
    reactor.join();
  }
  state.counters["idle_cpu_percent"] = reactor_share * 100;
  state.counters["baseline_cpu_percent"] = baseline_share * 100;
}

}  // namespace

// The baseline runs first: the round trip divides by its figures.
BENCHMARK(BM_PlainTcpPingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_FrameworkRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_IdleReactorCpu)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
