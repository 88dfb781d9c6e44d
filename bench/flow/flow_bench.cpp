// One writer thread appends packages (a root with one record) and one reader
// thread reads them in place and copies the record out, through a recycling
// flow as the API sessions use it (the reader registered for wake-ups), and
// through a competent single-producer single-consumer ring: power-of-two
// capacity, indexes on their own cache lines, each side caching the other's
// index, packages written and read in place. Rounds interleave both and
// alternate which goes first; each figure is the median over rounds with its
// spread, and the ratio is taken within each round. Allocations per package
// are counted by a replaced operator new.
//
// Unpinned first, then on fixed CPU pairs: the first two CPUs the process
// may use, and the pairs with the shortest and the longest measured
// cache-line handoff (on a virtual machine the CPU numbers say nothing about
// which CPUs share a cache, and one handoff between "far" CPUs can cost
// several times one between "near" ones). The headline is the median over
// those pairs; the goal (the flow at least a third of the ring, 10 M
// packages/s of 32 bytes) is judged on it.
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
#include <string>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "../common/compare.h"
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

constexpr int kRounds = 5;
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

using orv::bench::Goal;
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
  CpuPair first{-1, -1, 0};
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &g_allowed)) continue;
    if (first.writer < 0) {
      first.writer = c;
    } else {
      first.reader = c;
      break;
    }
  }
  first.handoff_ns = handoff_ns(first.writer, first.reader);
  pin(-1);
  struct Mode {
    std::string name;
    CpuPair cpus;
  };
  auto pair_name = [](const char* what, const CpuPair& p) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d,%d (%.0f ns)", what, p.writer, p.reader, p.handoff_ns);
    return std::string(text);
  };
  // Unpinned, then the three pairs (a pair that is also the nearest or the
  // farthest is measured once for each, so the median stays over three).
  const std::vector<Mode> modes{{"unpinned", CpuPair{}},
                                {pair_name("first CPUs", first), first},
                                {pair_name("nearest", near), near},
                                {pair_name("farthest", far), far}};
  std::printf("cache line handoff, one way: first CPUs %d,%d %.0f ns; nearest %d,%d %.0f ns; farthest %d,%d %.0f ns\n",
              first.writer, first.reader, first.handoff_ns, near.writer, near.reader, near.handoff_ns, far.writer,
              far.reader, far.handoff_ns);
  const int sizes[] = {32, 256, 1024};
  struct Figures {
    std::vector<double> flow, ring;
  };
  std::map<std::pair<std::size_t, int>, Figures> figures;  // (mode, size)
  double allocs = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t mode = 0; mode < modes.size(); ++mode) {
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
        f.flow.push_back(flow / 1e6);
        f.ring.push_back(ring / 1e6);
      }
    }
  }
  std::printf("\nflow append+read (ours) vs SPSC ring (base), one writer and one reader thread, steady state;\n"
              "M packages/s, median [min-max] over %d interleaved rounds, ratio flow/ring per round\n",
              kRounds);
  for (std::size_t mode = 0; mode < modes.size(); ++mode) {
    std::printf(" %s\n", modes[mode].name.c_str());
    for (int size : sizes) {
      const Figures& f = figures[{mode, size}];
      char name[48];
      std::snprintf(name, sizeof name, "%d-byte records", size);
      orv::bench::print_figure(name, "M/s", f.flow, f.ring, Goal{});
    }
  }
  // The headline: per pair the median over rounds, then the median over
  // the fixed pairs.
  std::printf(" fixed pairs, median over the three pairs of each pair's median (the headline)\n");
  for (int size : sizes) {
    std::vector<double> flow, ring;
    for (std::size_t mode = 1; mode < modes.size(); ++mode) {
      flow.push_back(orv::bench::spread(figures[{mode, size}].flow).median);
      ring.push_back(orv::bench::spread(figures[{mode, size}].ring).median);
    }
    char name[48];
    std::snprintf(name, sizeof name, "%d-byte records", size);
    orv::bench::print_figure(name, "M/s", flow, ring, size == 32 ? Goal::ratio_at_least(1.0 / 3) : Goal{});
    if (size == 32) {
      std::snprintf(name, sizeof name, "%d-byte records, rate", size);
      orv::bench::print_alone(name, "M/s", flow, Goal::ours_at_least(10));
    }
  }
  orv::bench::print_alone("allocations per package, worst", "", {allocs}, Goal::ours_at_most(0));
  print_load("at end");
  return 0;
}
