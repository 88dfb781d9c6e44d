// Market-data API figures, each beside a baseline measured in the same run
// (rounds interleaved; median and spread over the rounds):
//  1. ns per merge (whole record; base + two parts) over 10k codes, against
//     a hash-map lookup and 408-byte copy keyed by a std::string;
//  2. the highest multicast rate merged with no loss (feeder counter and the
//     kernel's drop count) at 1k and 10k codes, against a plain UDP receiver
//     on the same group;
//  3. latency from the feeder's send to OnRtnMarketData, p50/p99, against a
//     plain UDP send-to-receive on the same loopback;
//  4. idle CPU of a connected, logged-in TCP API object.
// Threads are not pinned. Goals: merge < 200 ns, >= 500k datagrams/s without
// loss, latency within 2x of plain UDP.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kirv_clock.h"
#include "mdapiimpl.h"
#include "mdfeeder.h"
#include "mdfront.h"
#include "mdlog.h"
#include "mdpackages.h"
#include "udp_multicast.h"
#include "package_builder.h"

using namespace KIRVJQAPI;
using Clock = std::chrono::steady_clock;

namespace {

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

double pct(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// ---- 1. merge ----

void bench_merge() {
  constexpr int kCodes = 10000, kRounds = 7, kPasses = 20;
  auto book = KirvTest::generated_book(kCodes);
  std::vector<mdtest::PackageBuilder> whole, parts;
  whole.reserve(kCodes);
  parts.reserve(kCodes);
  for (int i = 0; i < kCodes; ++i) {
    QvexMarketDataField r = KirvTest::quote_record(book[i], 1);
    whole.emplace_back(kTidMarketDataPackage);
    whole.back().leaf(kRecMarketData, r);
    QvexMarketDataBaseField b{};
    b.ExchangeID = r.ExchangeID;
    std::memcpy(b.SecurityID, r.SecurityID, sizeof b.SecurityID);
    parts.emplace_back(kTidMarketDataPackage);
    parts.back()
        .leaf(kRecMarketDataBase, b)
        .leaf(kRecMarketDataBestPrice, QvexMarketDataBestPriceField{r.BidPrice1, 1, r.AskPrice1, 2})
        .leaf(kRecMarketDataLastMatch, QvexMarketDataLastMatchField{});
  }
  // Packages back to back, as a flow holds them (the builders keep a whole
  // 4 KB body each, which would measure cache misses instead).
  auto compact = [](std::vector<mdtest::PackageBuilder>& built, std::vector<char>& arena) {
    std::vector<std::size_t> offsets;
    for (auto& b : built) {
      const KirvBase::QvexNode* root = b.root();
      offsets.push_back(arena.size());
      arena.insert(arena.end(), reinterpret_cast<const char*>(root),
                   reinterpret_cast<const char*>(root) + 8 + root->mem_length);
    }
    std::vector<KirvBase::QvexNode*> roots;
    for (std::size_t o : offsets) roots.push_back(reinterpret_cast<KirvBase::QvexNode*>(arena.data() + o));
    return roots;
  };
  std::vector<char> whole_arena, parts_arena;
  whole_arena.reserve(std::size_t(kCodes) * 440);
  parts_arena.reserve(std::size_t(kCodes) * 440);
  const std::vector<KirvBase::QvexNode*> whole_roots = compact(whole, whole_arena);
  const std::vector<KirvBase::QvexNode*> parts_roots = compact(parts, parts_arena);
  MdCache cache;
  std::unordered_map<std::string, QvexMarketDataField> plain;
  std::vector<double> t_whole, t_parts, t_plain;
  volatile double sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        sink = sink + cache.merge(whole_roots[i])->LastPrice;
      }
    auto t1 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        sink = sink + cache.merge(parts_roots[i])->LastPrice;
      }
    auto t2 = Clock::now();
    for (int p = 0; p < kPasses; ++p)
      for (int i = 0; i < kCodes; ++i) {
        const KirvBase::QvexNode* leaf = reinterpret_cast<const KirvBase::QvexNode*>(whole_roots[i]->payload());
        QvexMarketDataField r;
        std::memcpy(&r, leaf->payload(), sizeof r);
        std::string key(1, r.ExchangeID);
        key += r.SecurityID;
        plain[key] = r;
        sink = sink + r.LastPrice;
      }
    auto t3 = Clock::now();
    const double n = double(kCodes) * kPasses;
    t_whole.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
    t_parts.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
    t_plain.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / n);
  }
  const Spread w = spread(t_whole), p = spread(t_parts), b = spread(t_plain);
  std::printf("merge, %d codes, %d rounds (median [min..max] ns per package):\n", kCodes, kRounds);
  std::printf("  whole record        %7.1f [%.1f..%.1f]   goal < 200: %s\n", w.median, w.low, w.high,
              w.median < 200 ? "met" : "missed");
  std::printf("  base + 2 parts      %7.1f [%.1f..%.1f]   goal < 200: %s\n", p.median, p.low, p.high,
              p.median < 200 ? "met" : "missed");
  std::printf("  baseline map+copy   %7.1f [%.1f..%.1f]   ratio whole/baseline %.2f\n", b.median, b.low, b.high,
              w.median / b.median);
}

// ---- multicast helpers ----

struct Group {
  std::string address;
  std::uint16_t port;
  Group() {
    std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
    address = "239.254." + std::to_string(rng() % 250 + 1) + "." + std::to_string(rng() % 250 + 1);
    port = static_cast<std::uint16_t>(20000 + rng() % 30000);
  }
};

class CountingSpi : public CKIRVQvexJQMdSpi {
 public:
  void OnFrontConnected() override { connected = true; }
  void OnRspUserLogin(CKIRVQvexJQRspUserLoginField*, CKIRVQvexJQRspInfoField*, int) override { logged_in = true; }
  void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override {
    if (sample_latency) {
      const double us = double(KirvBase::now_us()) - r->PERatio2;
      std::lock_guard<std::mutex> lock(mu);
      latencies.push_back(us);
    }
    last_counter.store(r->TradingCount, std::memory_order_relaxed);
    records.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<bool> connected{false}, logged_in{false}, sample_latency{false};
  std::atomic<std::int64_t> last_counter{0};
  std::atomic<std::uint64_t> records{0};
  std::mutex mu;
  std::vector<double> latencies;
};

// A multicast API object subscribed to everything, ready to receive.
struct MulticastClient {
  MulticastClient(const Group& g) : api(new CKIRVQvexJQMdApiImpl('2', options())) {
    api->RegisterSpi(&spi);
    const std::string url = "udp://" + g.address + ":" + std::to_string(g.port);
    api->RegisterMulticast(url.c_str(), "127.0.0.1", nullptr);
    api->Init();
  }
  static MdApiOptions options() {
    MdApiOptions o;
    o.multicast.period_us = 50'000;
    o.multicast.adapters = [](std::vector<std::string>&) { return true; };
    return o;
  }
  bool ready(KirvTest::MulticastFeeder& feeder) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!spi.connected && Clock::now() < until) {
      feeder.send_heartbeat();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CKIRVQvexJQReqUserLoginField req{};
    if (api->ReqUserLogin(&req, 1) != 0) return false;
    while (!spi.logged_in && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return api->SubscribeMarketData(nullptr, 0, '0') == 0;
  }
  ~MulticastClient() { api->Release(); }
  CountingSpi spi;
  CKIRVQvexJQMdApiImpl* api;
};

// Sends count quotes at rate per second, paced in 100-microsecond slices.
void paced(KirvTest::MulticastFeeder& feeder, std::uint64_t count, double rate) {
  const auto start = Clock::now();
  for (std::uint64_t sent = 0; sent < count;) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t due = std::min<std::uint64_t>(count, std::uint64_t(elapsed * rate) + 1);
    while (sent < due) feeder.send_quote(), ++sent;
    if (sent < count) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// A plain receiver: one thread, one blocking socket, counts datagrams.
struct PlainReceiver {
  explicit PlainReceiver(const Group& g) : fd(::platform::open_udp_socket()) {
    ::platform::set_receive_buffer(fd, 10'000'000);
    ::platform::bind_udp(fd, g.address.c_str(), g.port);
    ::platform::join_multicast(fd, g.address.c_str(), "127.0.0.1");
    thread = std::thread([this] {
      char buf[4096];
      while (running) {
        std::uint32_t a;
        std::uint16_t p;
        const int n = ::platform::receive_from(fd, buf, sizeof buf, a, p);
        if (n >= 410) {
          QvexMarketDataField r;
          std::memcpy(&r, buf + 2, sizeof r);
          if (sample_latency) {
            const double us = double(KirvBase::now_us()) - r.PERatio2;
            std::lock_guard<std::mutex> lock(mu);
            latencies.push_back(us);
          }
          records.fetch_add(1, std::memory_order_relaxed);
        } else if (n < 0) {
          std::this_thread::yield();
        }
      }
    });
  }
  ~PlainReceiver() {
    running = false;
    thread.join();
    ::close(fd);
  }
  int fd;
  std::atomic<bool> running{true}, sample_latency{false};
  std::atomic<std::uint64_t> records{0};
  std::mutex mu;
  std::vector<double> latencies;
  std::thread thread;
};

// One step: count datagrams at rate; true for each receiver that got all.
struct Step {
  bool ours, plain;
  long kernel_drops;
};
Step lossless(CountingSpi& ours, PlainReceiver& plain, KirvTest::MulticastFeeder& feeder, const Group& g, double rate) {
  const std::uint64_t count = std::uint64_t(rate * 0.3);
  const long drops0 = ::platform::udp_drops_on_port(g.port);
  const std::uint64_t o0 = ours.records.load(), p0 = plain.records.load();
  paced(feeder, count, rate);
  const auto until = Clock::now() + std::chrono::seconds(2);
  while ((ours.records.load() - o0 < count || plain.records.load() - p0 < count) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {ours.records.load() - o0 == count, plain.records.load() - p0 == count,
          ::platform::udp_drops_on_port(g.port) - drops0};
}

// ---- 2. throughput ----

void bench_throughput() {
  std::printf("multicast merged without loss (0.3 s per step; highest lossless rate, datagrams/s):\n");
  for (int codes : {1000, 10000}) {
    Group g;
    KirvTest::MulticastFeeder::Options fo;
    fo.group = g.address;
    fo.port = g.port;
    fo.book = KirvTest::generated_book(codes);
    KirvTest::MulticastFeeder feeder(fo);
    MulticastClient client(g);
    if (!feeder.ok() || !client.ready(feeder)) {
      std::printf("  %d codes: multicast on loopback not available here\n", codes);
      return;
    }
    PlainReceiver plain(g);  // same group: both see every datagram
    std::vector<double> ours_best, plain_best;
    long drops = 0;
    for (int round = 0; round < 3; ++round) {
      double ours = 0, base = 0;
      bool ours_lost = false, plain_lost = false;
      for (double rate : {50e3, 100e3, 200e3, 300e3, 400e3, 500e3, 700e3, 1000e3}) {
        const Step step = lossless(client.spi, plain, feeder, g, rate);
        drops += step.kernel_drops;
        if (step.ours && !ours_lost) ours = rate;
        if (step.plain && !plain_lost) base = rate;
        ours_lost = ours_lost || !step.ours;
        plain_lost = plain_lost || !step.plain;
        if (ours_lost && plain_lost) break;
      }
      ours_best.push_back(ours);
      plain_best.push_back(base);
    }
    const Spread o = spread(ours_best), p = spread(plain_best);
    std::printf("  %5d codes: API %7.0f [%.0f..%.0f]   plain UDP %7.0f [%.0f..%.0f]   ratio %.2f   goal >= 500000: %s\n",
                codes, o.median, o.low, o.high, p.median, p.low, p.high, p.median > 0 ? o.median / p.median : 0.0,
                o.median >= 500e3 ? "met" : "missed");
    std::printf("         kernel receive drops on the port over all steps: %ld\n", drops);
  }
}

// ---- 3. latency ----

void bench_latency() {
  Group g;
  KirvTest::MulticastFeeder::Options fo;
  fo.group = g.address;
  fo.port = g.port;
  KirvTest::MulticastFeeder feeder(fo);
  MulticastClient client(g);
  if (!feeder.ok() || !client.ready(feeder)) {
    std::printf("latency: multicast on loopback not available here\n");
    return;
  }
  PlainReceiver plain(g);
  std::vector<double> p50s, p99s, b50s, b99s;
  for (int round = 0; round < 5; ++round) {
    {
      std::lock_guard<std::mutex> a(client.spi.mu), b(plain.mu);
      client.spi.latencies.clear();
      plain.latencies.clear();
    }
    client.spi.sample_latency = true;
    plain.sample_latency = true;
    for (int i = 0; i < 2000; ++i) {
      feeder.send_quote();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.spi.sample_latency = false;
    plain.sample_latency = false;
    std::lock_guard<std::mutex> a(client.spi.mu), b(plain.mu);
    if (client.spi.latencies.empty() || plain.latencies.empty()) continue;
    p50s.push_back(pct(client.spi.latencies, 0.5));
    p99s.push_back(pct(client.spi.latencies, 0.99));
    b50s.push_back(pct(plain.latencies, 0.5));
    b99s.push_back(pct(plain.latencies, 0.99));
  }
  if (p50s.empty()) return;
  const Spread a = spread(p50s), b = spread(p99s), c = spread(b50s), d = spread(b99s);
  std::printf("latency feeder send -> callback, 5 rounds of 2000 at 5k/s (median [min..max] us):\n");
  std::printf("  API        p50 %6.1f [%.1f..%.1f]  p99 %6.1f [%.1f..%.1f]\n", a.median, a.low, a.high, b.median, b.low,
              b.high);
  std::printf("  plain UDP  p50 %6.1f [%.1f..%.1f]  p99 %6.1f [%.1f..%.1f]\n", c.median, c.low, c.high, d.median, d.low,
              d.high);
  std::printf("  ratio p50 %.2f, p99 %.2f   goal <= 2: %s\n", a.median / c.median, b.median / d.median,
              a.median / c.median <= 2 ? "met" : "missed");
}

// ---- 4. idle CPU ----

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void bench_idle() {
  KirvTest::MdFront front(KirvTest::MdFront::Options{});
  std::vector<double> with_api, front_only;
  for (int round = 0; round < 3; ++round) {
    double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    front_only.push_back((cpu_seconds() - c0) * 100);

    CountingSpi spi;
    auto* api = new CKIRVQvexJQMdApiImpl('1');
    api->RegisterSpi(&spi);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(front.port());
    api->RegisterFront(address.c_str());
    api->Init();
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!spi.connected && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CKIRVQvexJQReqUserLoginField req{};
    api->ReqUserLogin(&req, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    with_api.push_back((cpu_seconds() - c0) * 100);
    api->Release();
  }
  const Spread a = spread(with_api), b = spread(front_only);
  std::printf("idle CPU of the process over 1 s (median [min..max] %% of one core):\n");
  std::printf("  front + connected API object %5.2f [%.2f..%.2f]   front alone %5.2f [%.2f..%.2f]   API object ~%.2f\n",
              a.median, a.low, a.high, b.median, b.low, b.high, a.median - b.median);
}

}  // namespace

int main(int argc, char** argv) {
  set_md_log_sink([](const std::string&) {});
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "merge") bench_merge();
  if (only.empty() || only == "throughput") bench_throughput();
  if (only.empty() || only == "latency") bench_latency();
  if (only.empty() || only == "idle") bench_idle();
  return 0;
}
