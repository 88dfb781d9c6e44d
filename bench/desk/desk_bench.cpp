// Figures of the desk core, each beside a baseline measured in the same run,
// in interleaved rounds (median and spread of the rounds):
// 1. one log append on a callback thread while 3 more threads append and the
//    writer drains (p50/p99), against a bare mutex-guarded deque of strings;
// 2. order reports per second through OnRtnOrder with 10k and 100k orders
//    stored, against a bare ordered-map update of the same five fields;
// 3. batch lines per second through checking into a fake API with pacing
//    off, against reading and splitting the same lines only; and the rate per
//    1 s window with pacing on (goal: at most 100, at least 95 saturated);
// 4. latency from a line appended to the batch file to its request sent,
//    against a reader that polls the file's size without sleeping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "desk_context.h"
#include "desk_util.h"
#include "fake_trader_api.h"
#include "recording_port.h"
#include "trader_adapter.h"
#include "trader_spi.h"

using namespace orv::desk;
using namespace orv::desk::testkit;
using Clock = std::chrono::steady_clock;

namespace {

// Times the log queue, the order report callback and the batch runner, and prints the figures to
// stdout. Apart from the pacing run, a bench builds fresh objects for each round, times the
// subject, then the baseline, and stores one number per side. report then condenses the rounds to
// a median and a range. The batch benches share BatchRig, which runs run_batch on its own thread,
// and they follow its progress only through the fake API's request count. Goals are printed as
// text and not compared, so the exit code does not depend on them.
constexpr int kRounds = 5;

double ns_since(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper middle
// value: 60 samples give index 30. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Sorts the caller's vector in place and picks by rank: 20000 samples at p = 0.99 give index
// 19800. The min keeps p = 1 inside the vector, which must not be empty.
double pct(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The ratio is subject over baseline, so below 1 is better for times and above 1 is better for
// rates. Both vectors need at least one round.
void report(const char* what, const char* unit, std::vector<double> subject, std::vector<double> base,
            const char* goal) {
  auto [smin, smax] = std::minmax_element(subject.begin(), subject.end());
  auto [bmin, bmax] = std::minmax_element(base.begin(), base.end());
  std::printf("%-44s %10.2f %s [%.2f..%.2f]   baseline %10.2f [%.2f..%.2f]   ratio %.2f   goal %s\n", what,
              median(subject), unit, *smin, *smax, median(base), *bmin, *bmax, median(subject) / median(base), goal);
}

// 1. Log append.
struct PlainQueue {
  std::mutex m;
  std::deque<std::string> q;
  void push(std::string s) {
    std::lock_guard<std::mutex> l(m);
    q.push_back(std::move(s));
  }
  void drain() {
    // Declared before the lock, so it is destroyed after the lock is released: the strings are
    // freed without holding up the appenders.
    std::deque<std::string> out;
    std::lock_guard<std::mutex> l(m);
    out.swap(q);
  }
};

// Returns the p50 and p99 in ns of the calling thread's own pushes. Four threads call push while
// the writer thread calls drain, so both must tolerate concurrent use.
template <typename Push, typename Drain>
std::pair<double, double> append_round(Push push, Drain drain) {
  constexpr int kPerThread = 20000;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<double> samples;
  std::vector<std::thread> others;
  // Holds the three appenders back until all are created, so their pushes start together with the
  // measured ones.
  std::atomic<int> go{0};
  for (int t = 0; t < 3; ++t)
    others.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) push(std::string("20230908 10:00:00 [10005678]some error text of a line \r\n"));
    });
  go = 1;
  samples.reserve(kPerThread);
  for (int i = 0; i < kPerThread; ++i) {
    // Built before the clock starts, so a sample covers handing the line over and not composing
    // it.
    std::string line = "20230908 10:00:00 [10005678]some error text of a line \r\n";
    auto t0 = Clock::now();
    push(std::move(line));
    samples.push_back(ns_since(t0));
  }
  // The appenders are joined before stop is set, so the writer keeps draining as long as lines
  // come in. The last drain takes what arrived after the writer's final pass.
  for (auto& t : others) t.join();
  stop = true;
  writer.join();
  drain();
  return {pct(samples, 0.5), pct(samples, 0.99)};
}

void bench_log_append() {
  std::vector<double> p50, p99, b50, b99;
  for (int r = 0; r < kRounds; ++r) {
    LogQueue q;
    auto s = append_round([&](std::string l) { q.push(std::move(l)); },
                          [&] {
                            std::deque<std::string> out;
                            q.take_all(out);
                          });
    PlainQueue pq;
    auto b = append_round([&](std::string l) { pq.push(std::move(l)); }, [&] { pq.drain(); });
    p50.push_back(s.first);
    p99.push_back(s.second);
    b50.push_back(b.first);
    b99.push_back(b.second);
  }
  report("log append p50, 4 appending threads", "ns", p50, b50, "a few us");
  report("log append p99, 4 appending threads", "ns", p99, b99, "p99 < 5000 ns");
}

// 2. Order reports.
CKIRVQvexJQOrderField make_order(int i) {
  CKIRVQvexJQOrderField o{};
  o.ExchangeID = i % 2 ? '1' : '2';
  set_field(o.OrderSysID, std::to_string(100000000 + i));
  set_field(o.SecurityID, "10005678");
  o.OrderStatus = '1';
  o.OrderOperateStatus = '2';
  o.IInfo = i + 1;
  return o;
}

void bench_order_reports(int stored) {
  constexpr int kReports = 100000;
  std::vector<double> subject, base;
  // The fixed seed gives the same picks in every run, and both sides replay the same list. stored
  // must be positive, as it is the modulus.
  std::mt19937 rng(7);
  std::vector<int> picks(kReports);
  for (int& p : picks) p = static_cast<int>(rng() % static_cast<unsigned>(stored));
  std::vector<CKIRVQvexJQOrderField> orders;
  orders.reserve(stored);
  for (int i = 0; i < stored; ++i) orders.push_back(make_order(i));
  for (int r = 0; r < kRounds; ++r) {
    {
      TempDir dir;
      SystemClock clock;
      DeskContext ctx(dir.path, clock);
      JQTradeSpi spi(ctx);
      for (auto& o : orders) spi.OnRtnOrder(&o);
      ctx.order_keys.take(0);
      auto t0 = Clock::now();
      for (int i = 0; i < kReports; ++i) {
        // Works on a copy, so the stored orders keep status '1' and the next round starts from the
        // same state. The baseline makes the same copy, so both sides pay for it.
        CKIRVQvexJQOrderField o = orders[picks[i]];
        o.OrderStatus = '2';
        spi.OnRtnOrder(&o);
        // True for i = 0, 1024, 2048 and so on, 98 times in 100000 reports.
        if ((i & 1023) == 0) ctx.order_keys.take(0);  // the refresh thread's share
      }
      subject.push_back(kReports / (ns_since(t0) / 1e9));
    }
    {
      std::map<std::string, CKIRVQvexJQOrderField> map;
      // Filled before the clock starts, with the same key format as the timed loop, so the lookups
      // there find existing entries and insert nothing.
      for (auto& o : orders) map[strf("%c_%s", o.ExchangeID, o.OrderSysID)] = o;
      std::mutex m;
      auto t0 = Clock::now();
      for (int i = 0; i < kReports; ++i) {
        CKIRVQvexJQOrderField o = orders[picks[i]];
        std::string key = strf("%c_%s", o.ExchangeID, o.OrderSysID);
        std::lock_guard<std::mutex> l(m);
        auto& s = map[key];
        s.OrderStatus = '2';
        s.VolumeTraded = o.VolumeTraded;
        std::memcpy(s.StatusMsg, o.StatusMsg, sizeof s.StatusMsg);
        std::memcpy(s.CancelTime, o.CancelTime, sizeof s.CancelTime);
        s.OrderOperateStatus = o.OrderOperateStatus;
      }
      base.push_back(kReports / (ns_since(t0) / 1e9));
    }
  }
  char what[64];
  std::snprintf(what, sizeof what, "OnRtnOrder, %dk orders stored", stored / 1000);
  report(what, "reports/s", subject, base, ">= 100000 reports/s");
}

// 3 and 4. Batch runner into the fake API.
struct BatchRig {
  // dir and clock stand before ctx because its initializer uses them. The runner thread holds
  // this, so a rig must stay in place while it runs.
  TempDir dir;
  SystemClock clock;
  FakeTraderFactory factory;
  DeskContext ctx{dir.path, clock};
  FakeTraderApi* api = nullptr;
  BatchControl ctl;
  std::thread runner;

  BatchRig() {
    // Must be set before TdCreateApi, so that the API comes from this factory and last() can
    // return it.
    ctx.trader_factory = factory.fn();
    ctx.disk_serial_reader = [] { return std::string("X"); };
    ctx.state = std::make_unique<CGlocalVarManager>(ctx);
    TdCreateApi(ctx);
    api = factory.last();
    api->logged_in = true;
    ctx.state->m_bLoggedIn = 1;
    // The account and the shareholder's exchange '1' match the second and third fields of
    // batch_line.
    ctx.account = "ACC1";
    CKIRVQvexJQShareholderAccountField sh{};
    sh.ExchangeID = '1';
    ctx.state->m_shareholderList.push_back(sh);
    // The benches write dir / "batch.txt"; this path has to lead to the same file, or the runner
    // sees no lines.
    ctl.path = ".\\batch.txt";
  }
  ~BatchRig() { stop(); }
  void start() {
    // Set before the thread exists, so run_batch finds it on at its first look.
    ctl.running = 1;
    runner = std::thread([this] { run_batch(ctx, ctl); });
  }
  void stop() {
    ctl.running = 0;
    // The check allows stop to be called twice, as in the pacing bench, where the destructor calls
    // it again. Destroying a thread that is still joinable would end the program.
    if (runner.joinable()) runner.join();
  }
};

// Eleven comma-separated fields, the number the splitting baseline loops over.
std::string batch_line(int i) { return std::to_string(i) + ",ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n"; }

void bench_batch_throughput() {
  constexpr int kLines = 10000;
  std::vector<double> subject, base;
  for (int r = 0; r < kRounds; ++r) {
    {
      BatchRig rig;
      rig.ctl.pacing = false;
      std::string file;
      for (int i = 1; i <= kLines; ++i) file += batch_line(i);
      spit(rig.dir / "batch.txt", file);
      auto t0 = Clock::now();
      rig.start();
      // Waits for 10001 requests for 10000 lines, one more than the orders; the pacing bench
      // leaves out the same one with last = 1. There is no timeout, so each line must lead to a
      // request.
      while (rig.api->request_count() < static_cast<size_t>(kLines) + 1)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      subject.push_back(kLines / (ns_since(t0) / 1e9));
    }
    {
      TempDir dir;
      std::string file;
      for (int i = 1; i <= kLines; ++i) file += batch_line(i);
      spit(dir / "batch.txt", file);
      auto t0 = Clock::now();
      std::ifstream in(dir / "batch.txt");
      std::string line;
      size_t fields = 0;
      while (std::getline(in, line)) {
        size_t pos = 0;
        for (int f = 0; f < 11; ++f) {
          // For the eleventh field no comma is found, c is npos, and substr takes the rest of the
          // line. pos then wraps to 0, but the loop is over.
          size_t c = line.find(',', pos);
          fields += trim(line.substr(pos, c - pos)).size();
          pos = c + 1;
        }
      }
      // Uses the sum, so the compiler cannot drop the splitting work as unused.
      if (fields == 0) std::puts("");
      base.push_back(kLines / (ns_since(t0) / 1e9));
    }
  }
  report("batch lines checked and sent, pacing off", "lines/s", subject, base, ">= 20000 lines/s");
}

void bench_batch_pacing() {
  BatchRig rig;
  std::string file;
  // At 100 a second, three windows use 300 lines, so 400 keep the runner supplied to the end.
  for (int i = 1; i <= 400; ++i) file += batch_line(i);
  spit(rig.dir / "batch.txt", file);
  rig.start();
  auto t0 = Clock::now();
  std::vector<double> windows;
  size_t last = 1;
  for (int w = 0; w < 3; ++w) {
    // Deadlines count from t0, so a late wake-up does not shift the later windows. Counts of 101,
    // 201 and 300 would give 100, 100 and 99.
    std::this_thread::sleep_until(t0 + std::chrono::seconds(w + 1));
    size_t now = rig.api->request_count();
    windows.push_back(static_cast<double>(now - last));
    last = now;
  }
  rig.stop();
  std::printf("%-44s %6.0f %6.0f %6.0f requests in 1 s windows   goal <= 100 and >= 95 saturated\n",
              "batch pacing on", windows[0], windows[1], windows[2]);
}

void bench_batch_latency() {
  constexpr int kSamples = 60;
  std::vector<double> subject, base;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> s, b;
    {
      BatchRig rig;
      spit(rig.dir / "batch.txt", "");
      rig.start();
      for (int i = 1; i <= kSamples; ++i) {
        size_t before = rig.api->request_count();
        auto t0 = Clock::now();
        // The temporary stream closes at the end of the statement, which flushes the line before
        // the wait begins. The sample therefore includes opening, writing and closing the file, as
        // the baseline's does.
        std::ofstream(rig.dir / "batch.txt", std::ios::app) << batch_line(i);
        while (rig.api->request_count() == before) std::this_thread::yield();
        s.push_back(ns_since(t0) / 1e6);
      }
    }
    {
      TempDir dir;
      spit(dir / "batch.txt", "");
      // Starts at 0, the size of the empty file, so the first sample is right even if the poller
      // has not looked yet.
      std::atomic<long long> seen{0};
      std::atomic<bool> stop{false};
      std::thread poller([&] {
        while (!stop) seen = file_size(dir / "batch.txt");
      });
      for (int i = 1; i <= kSamples; ++i) {
        long long before = seen;
        auto t0 = Clock::now();
        std::ofstream(dir / "batch.txt", std::ios::app) << batch_line(i);
        while (seen == before) std::this_thread::yield();
        b.push_back(ns_since(t0) / 1e6);
      }
      stop = true;
      poller.join();
    }
    // One median per round, so the printed range shows the spread between rounds, not between
    // single lines.
    subject.push_back(median(s));
    base.push_back(median(b));
  }
  report("batch line appended to request sent (median)", "ms", subject, base, "<= 15 ms");
}

}  // namespace

int main() {
  std::printf("desk_bench: %d interleaved rounds each; median [min..max] of the rounds\n", kRounds);
  bench_log_append();
  bench_order_reports(10000);
  bench_order_reports(100000);
  bench_batch_throughput();
  bench_batch_pacing();
  bench_batch_latency();
  return 0;
}
