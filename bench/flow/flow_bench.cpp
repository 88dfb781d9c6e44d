// One writer thread appends packages (a root with one record) and one reader
// thread reads them in place and copies the record out, through a recycling
// flow as the API sessions use it (the reader registered for wake-ups), and
// through a competent single-producer single-consumer ring: power-of-two
// capacity, indexes on their own cache lines, each side caching the other's
// index, packages written and read in place. Rounds interleave both, unpinned
// and pinned; each figure is the median over rounds with its spread, and the
// ratio is taken within each round. Allocations per package are counted by a
// replaced operator new.
//
// Pinned runs use two CPU pairs chosen by measuring how long a cache line
// takes to pass between each pair: on a virtual machine the CPU numbers say
// nothing about which CPUs share a cache, and one handoff between "far" CPUs
// can cost several times one between "near" ones. Both pairs are printed.
//
// Each run first moves a warm-up of packages untimed, so that both the flow's
// segments and the ring's buffer are in memory when the clock starts: the
// figures are steady-state rates, not first-touch page faults.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "../common/load_average.h"
#include "qvexflow.h"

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
using KirvBase::CachedFlow;
using KirvBase::QvexFlow;
using KirvBase::QvexFlowWriter;
using KirvBase::QvexNode;

constexpr int kRounds = 7;
constexpr int kFirstSegment = 5 << 20;  // the trader API's request flow
constexpr int kLaterSegment = 10 << 20;
constexpr std::uint16_t kTid = 0x4000;
constexpr std::uint16_t kRecordTid = 0x0101;
constexpr std::uint64_t kWarmBytes = 48u << 20;  // beyond the flow's recycled working set

struct CpuPair {
  int writer = -1, reader = -1;
  double handoff_ns = 0;  // one-way cache line handoff, measured
};

// The CPUs the process may use, as it started.
cpu_set_t g_allowed;

// To one CPU, or (cpu < 0) back to all: a thread inherits its creator's
// mask, so an unpinned run must undo the last pinned one on both threads.
void pin(int cpu) {
  if (cpu < 0) {
    ::sched_setaffinity(0, sizeof g_allowed, &g_allowed);
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Readers of the API's flows are registered for wake-ups, so every commit
// informs one; this one only raises a flag, as an awake reactor's does.
class FlagInform : public KirvBase::Inform {
 public:
  void inform(const bool&) override { m_woken.store(true, std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<bool> m_woken{false};
};

// What a reader does with a package: copy its record out.
struct Sink {
  char record[4096];
  std::uint64_t bytes = 0;
  void take(const char* data, std::uint16_t length) {
    std::memcpy(record, data, length);
    bytes += length;
    asm volatile("" : : "r"(record) : "memory");
  }
};

int warm_packages(int record_size) { return int(kWarmBytes / std::uint64_t(24 + record_size)); }

// Packages per second of one writer and one reader moving `packages` after
// the warm-up.
double flow_rate(int record_size, int packages, const CpuPair& cpus, double& allocs_per_package) {
  QvexFlow flow(KirvBase::kQvexDialogFlow, kFirstSegment, kLaterSegment, nullptr, nullptr, 0, true, nullptr);
  std::vector<char> record(std::size_t(record_size), 'r');
  const int warm = warm_packages(record_size);
  std::atomic<bool> go{false}, warmed{false};
  std::thread reader([&] {
    pin(cpus.reader);
    FlagInform inform;
    CachedFlow::Iterator it(&flow, &inform, nullptr);
    Sink sink;
    go.store(true);
    for (int count = 0; count < warm + packages;) {
      QvexNode* root = KirvBase::next_package(it);
      if (root == nullptr) continue;
      QvexNode::Iterator leaves(root);
      while (QvexNode* leaf = leaves.next()) sink.take(leaf->payload(), leaf->length);
      if (++count == warm) warmed.store(true, std::memory_order_release);
    }
  });
  pin(cpus.writer);
  while (!go.load()) {
  }
  QvexFlowWriter writer(&flow, false);
  auto write = [&](int n) {
    for (int i = 0; i < n; ++i) {
      char* at = writer.begin_package(kTid)->add_node(kRecordTid, std::uint16_t(record_size));
      std::memcpy(at, record.data(), std::size_t(record_size));
      writer.end_package();
    }
  };
  write(warm);
  while (!warmed.load(std::memory_order_acquire)) {
  }
  const std::uint64_t allocs = g_allocations.load();
  const auto t0 = Clock::now();
  write(packages);
  reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  allocs_per_package = double(g_allocations.load() - allocs) / packages;
  return packages / seconds;
}

// The baseline: records [u32 length][package bytes] back to back, padded to
// 8 bytes, never split at the end of the buffer (a record that would be
// gets a skip mark and goes to the start). The buffer starts on a page, so
// records whose padded size is a multiple of 64 bytes never share a line.
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity_pow2)
      : m_bytes(static_cast<char*>(std::aligned_alloc(4096, capacity_pow2))), m_mask(capacity_pow2 - 1) {
    if (m_bytes == nullptr) throw std::bad_alloc();
  }

  // Space for n bytes of package, written in place, then publish(n).
  char* reserve(std::uint32_t n) {
    const std::uint64_t need = round_up(4 + n);
    std::uint64_t pos = m_head & m_mask;
    std::uint64_t extra = 0;
    if (pos + need > m_mask + 1) extra = m_mask + 1 - pos;  // skip to the start
    while (m_head + extra + need - m_tail_cache > m_mask + 1) m_tail_cache = m_tail.load(std::memory_order_acquire);
    if (extra != 0) {
      std::uint32_t skip = 0xFFFFFFFF;
      std::memcpy(m_bytes.get() + pos, &skip, 4);
      m_head += extra;
      pos = 0;
    }
    std::memcpy(m_bytes.get() + pos, &n, 4);
    return m_bytes.get() + pos + 4;
  }
  void publish(std::uint32_t n) {
    m_head += round_up(4 + n);
    m_head_shared.store(m_head, std::memory_order_release);
  }

  // The next package in place (length in n), or null; then release(n).
  const char* peek(std::uint32_t& n) {
    for (;;) {
      if (m_tail_local == m_head_cache) {
        m_head_cache = m_head_shared.load(std::memory_order_acquire);
        if (m_tail_local == m_head_cache) return nullptr;
      }
      const std::uint64_t pos = m_tail_local & m_mask;
      std::memcpy(&n, m_bytes.get() + pos, 4);
      if (n != 0xFFFFFFFF) return m_bytes.get() + pos + 4;
      m_tail_local += m_mask + 1 - pos;
    }
  }
  void release(std::uint32_t n) {
    m_tail_local += round_up(4 + n);
    m_tail.store(m_tail_local, std::memory_order_release);
  }

 private:
  static std::uint64_t round_up(std::uint64_t n) { return (n + 7) & ~std::uint64_t(7); }

  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> m_bytes;
  const std::uint64_t m_mask;
  // Producer's line.
  alignas(64) std::uint64_t m_head = 0;
  std::uint64_t m_tail_cache = 0;
  alignas(64) std::atomic<std::uint64_t> m_head_shared{0};
  alignas(64) std::atomic<std::uint64_t> m_tail{0};
  // Consumer's line.
  alignas(64) std::uint64_t m_tail_local = 0;
  std::uint64_t m_head_cache = 0;
};

double ring_rate(int record_size, int packages, const CpuPair& cpus) {
  SpscRing ring(std::size_t(1) << 22);
  const std::uint32_t size = 24u + std::uint32_t(record_size);
  std::vector<char> record(std::size_t(record_size), 'r');
  const int warm = warm_packages(record_size);
  std::atomic<bool> go{false}, warmed{false};
  std::thread reader([&] {
    pin(cpus.reader);
    Sink sink;
    go.store(true);
    for (int count = 0; count < warm + packages;) {
      std::uint32_t n = 0;
      const char* p = ring.peek(n);
      if (p == nullptr) continue;
      // The same walk as the flow's reader: root, then its one leaf.
      const auto* root = reinterpret_cast<const QvexNode*>(p + 8);
      const auto* leaf = reinterpret_cast<const QvexNode*>(p + 16);
      if (root->length != 0) sink.take(reinterpret_cast<const char*>(leaf) + 8, leaf->length);
      ring.release(n);
      if (++count == warm) warmed.store(true, std::memory_order_release);
    }
  });
  pin(cpus.writer);
  while (!go.load()) {
  }
  auto write = [&](int from, int n) {
  for (int i = from; i < from + n; ++i) {
    char* p = ring.reserve(size);
    // The same bytes the flow writer puts down: header, root, leaf, record.
    KirvBase::QvexPackage::Header header{std::uint16_t(size - 8), KirvBase::kQvexDialogFlow, std::uint32_t(i + 1)};
    std::memcpy(p, &header, 8);
    auto* root = reinterpret_cast<QvexNode*>(p + 8);
    root->pointer = 0;
    root->leaf = 0;
    root->tid = kTid;
    root->length = root->mem_length = std::uint16_t(size - 16);
    auto* leaf = reinterpret_cast<QvexNode*>(p + 16);
    leaf->pointer = 0;
    leaf->leaf = 1;
    leaf->tid = kRecordTid;
    leaf->length = leaf->mem_length = std::uint16_t(record_size);
    std::memcpy(p + 24, record.data(), std::size_t(record_size));
    ring.publish(size);
  }
  };
  write(0, warm);
  while (!warmed.load(std::memory_order_acquire)) {
  }
  const auto t0 = Clock::now();
  write(warm, packages);
  reader.join();
  return packages / std::chrono::duration<double>(Clock::now() - t0).count();
}

// One-way time for a cache line written on one CPU to be seen on the other:
// the best of a few ping-pong runs (on a busy machine a run can lose a time
// slice to another process, never gain one).
double handoff_ns(int a, int b) {
  constexpr int kTrips = 5000;
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    alignas(64) std::atomic<int> line{0};
    std::thread other([&] {
      pin(b);
      for (int k = 0; k < kTrips; ++k) {
        while (line.load(std::memory_order_acquire) != 2 * k + 1) {
        }
        line.store(2 * k + 2, std::memory_order_release);
      }
    });
    pin(a);
    const auto t0 = Clock::now();
    for (int k = 0; k < kTrips; ++k) {
      line.store(2 * k + 1, std::memory_order_release);
      while (line.load(std::memory_order_acquire) != 2 * k + 2) {
      }
    }
    runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (2.0 * kTrips));
    other.join();
  }
  return *std::min_element(runs.begin(), runs.end());
}

// The pairs with the shortest and the longest handoff among the CPUs this
// process may use.
std::pair<CpuPair, CpuPair> near_and_far_pairs() {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 16; ++c)
    if (CPU_ISSET(c, &g_allowed)) cpus.push_back(c);
  CpuPair near{-1, -1, 1e300}, far{-1, -1, -1};
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    for (std::size_t j = i + 1; j < cpus.size(); ++j) {
      const double ns = handoff_ns(cpus[i], cpus[j]);
      if (ns < near.handoff_ns) near = {cpus[i], cpus[j], ns};
      if (ns > far.handoff_ns) far = {cpus[i], cpus[j], ns};
    }
  }
  pin(-1);
  return {near, far};
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

using orv::bench::print_load;

}  // namespace

int main() {
  CPU_ZERO(&g_allowed);
  ::sched_getaffinity(0, sizeof g_allowed, &g_allowed);
  print_load("at start");
  const auto [near, far] = near_and_far_pairs();
  if (near.writer < 0) {
    std::printf("fewer than two CPUs: nothing to pin\n");
    return 0;
  }
  std::printf("cache line handoff: nearest CPUs %d,%d %.0f ns; farthest %d,%d %.0f ns\n", near.writer, near.reader,
              near.handoff_ns, far.writer, far.reader, far.handoff_ns);
  struct Mode {
    const char* name;
    CpuPair cpus;
  };
  const Mode modes[] = {{"unpinned", CpuPair{}}, {"near", near}, {"far", far}};
  const int sizes[] = {32, 256, 1024};
  struct Figures {
    std::vector<double> flow, ring, ratio;
  };
  std::map<std::pair<int, int>, Figures> figures;  // (mode, size)
  double allocs = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int size : sizes) {
        const int packages = size == 32 ? 2'000'000 : size == 256 ? 1'000'000 : 400'000;
        double flow = 0, ring = 0, a = 0;
        if (round % 2 == 0) {
          flow = flow_rate(size, packages, modes[mode].cpus, a);
          ring = ring_rate(size, packages, modes[mode].cpus);
        } else {
          ring = ring_rate(size, packages, modes[mode].cpus);
          flow = flow_rate(size, packages, modes[mode].cpus, a);
        }
        allocs = std::max(allocs, a);
        Figures& f = figures[{mode, size}];
        f.flow.push_back(flow);
        f.ring.push_back(ring);
        f.ratio.push_back(flow / ring);
      }
    }
  }
  std::printf("flow append+read vs SPSC ring, one writer and one reader thread, steady state; packages/s in\n"
              "millions, median over %d interleaved rounds [min-max]; ratio flow/ring taken per round\n",
              kRounds);
  std::printf("%-9s %-7s %22s %22s %24s\n", "mode", "record", "flow M pkg/s", "ring M pkg/s", "ratio");
  for (int mode = 0; mode < 3; ++mode) {
    for (int size : sizes) {
      const Figures& f = figures[{mode, size}];
      const Spread fl = spread(f.flow), ri = spread(f.ring), ra = spread(f.ratio);
      std::printf("%-9s %-7d %7.2f [%5.2f-%6.2f] %7.2f [%5.2f-%6.2f] %6.2f [%4.2f-%4.2f]", modes[mode].name, size,
                  fl.median / 1e6, fl.low / 1e6, fl.high / 1e6, ri.median / 1e6, ri.low / 1e6, ri.high / 1e6,
                  ra.median, ra.low, ra.high);
      if (size == 32 && mode != 0)
        std::printf("  goal >=10 M/s %s, ratio >=0.33 %s", fl.median >= 10e6 ? "ok" : "MISS",
                    ra.median >= 1.0 / 3 ? "ok" : "MISS");
      std::printf("\n");
    }
  }
  std::printf("allocations per package (worst round, steady state): %.6f\n", allocs);
  std::printf("pinned pairs: near = CPUs %d,%d, far = CPUs %d,%d\n", near.writer, near.reader, far.writer,
              far.reader);
  print_load("at end");
  return 0;
}
