// One writer thread appends packages (a root with one record) and one reader
// thread reads them in place and copies the record out, through a recycling
// flow as the API sessions use it (the reader registered for wake-ups), and
// through a competent single-producer single-consumer ring: power-of-two
// capacity, indexes on their own cache lines, each side caching the other's
// index, packages written and read in place. Rounds interleave both, unpinned
// and pinned; each figure is the median over rounds with its spread, and the
// ratio is taken within each round. Allocations per package are counted by a
// replaced operator new.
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
constexpr int kWriterCpu = 1;
constexpr int kReaderCpu = 2;

void pin(int cpu) {
  if (cpu < 0) return;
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

// Packages per second of one writer and one reader moving `packages`.
double flow_rate(int record_size, int packages, bool pinned, double& allocs_per_package) {
  QvexFlow flow(KirvBase::kQvexDialogFlow, kFirstSegment, kLaterSegment, nullptr, nullptr, 0, true, nullptr);
  std::vector<char> record(std::size_t(record_size), 'r');
  std::atomic<bool> go{false};
  std::thread reader([&] {
    pin(pinned ? kReaderCpu : -1);
    FlagInform inform;
    CachedFlow::Iterator it(&flow, &inform, nullptr);
    Sink sink;
    go.store(true);
    for (int count = 0; count < packages;) {
      QvexNode* root = KirvBase::next_package(it);
      if (root == nullptr) continue;
      QvexNode::Iterator leaves(root);
      while (QvexNode* leaf = leaves.next()) sink.take(leaf->payload(), leaf->length);
      ++count;
    }
  });
  pin(pinned ? kWriterCpu : -1);
  while (!go.load()) {
  }
  QvexFlowWriter writer(&flow, false);
  const std::uint64_t allocs = g_allocations.load();
  const auto t0 = Clock::now();
  for (int i = 0; i < packages; ++i) {
    char* at = writer.begin_package(kTid)->add_node(kRecordTid, std::uint16_t(record_size));
    std::memcpy(at, record.data(), std::size_t(record_size));
    writer.end_package();
  }
  reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Segments are made while the flow grows to its working set; count the
  // steady state only roughly: everything over the packages.
  allocs_per_package = double(g_allocations.load() - allocs) / packages;
  return packages / seconds;
}

// The baseline: records [u32 length][package bytes] back to back, padded to
// 8 bytes, never split at the end of the buffer (a record that would be
// gets a skip mark and goes to the start).
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity_pow2) : m_bytes(new char[capacity_pow2]), m_mask(capacity_pow2 - 1) {}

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

  std::unique_ptr<char[]> m_bytes;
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

double ring_rate(int record_size, int packages, bool pinned) {
  SpscRing ring(std::size_t(1) << 22);
  const std::uint32_t size = 24u + std::uint32_t(record_size);
  std::vector<char> record(std::size_t(record_size), 'r');
  std::atomic<bool> go{false};
  std::thread reader([&] {
    pin(pinned ? kReaderCpu : -1);
    Sink sink;
    go.store(true);
    for (int count = 0; count < packages;) {
      std::uint32_t n = 0;
      const char* p = ring.peek(n);
      if (p == nullptr) continue;
      // The same walk as the flow's reader: root, then its one leaf.
      const auto* root = reinterpret_cast<const QvexNode*>(p + 8);
      const auto* leaf = reinterpret_cast<const QvexNode*>(p + 16);
      if (root->length != 0) sink.take(reinterpret_cast<const char*>(leaf) + 8, leaf->length);
      ring.release(n);
      ++count;
    }
  });
  pin(pinned ? kWriterCpu : -1);
  while (!go.load()) {
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < packages; ++i) {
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
  reader.join();
  return packages / std::chrono::duration<double>(Clock::now() - t0).count();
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
  print_load("at start");
  const int sizes[] = {32, 256, 1024};
  struct Figures {
    std::vector<double> flow, ring, ratio;
  };
  std::map<std::pair<int, int>, Figures> figures;  // (pinned, size)
  double allocs = 0;
  flow_rate(32, 200000, false, allocs);  // warm-up
  for (int round = 0; round < kRounds; ++round) {
    for (int pinned = 0; pinned < 2; ++pinned) {
      for (int size : sizes) {
        const int packages = size == 32 ? 2'000'000 : size == 256 ? 1'000'000 : 400'000;
        double flow = 0, ring = 0, a = 0;
        if (round % 2 == 0) {
          flow = flow_rate(size, packages, pinned, a);
          ring = ring_rate(size, packages, pinned);
        } else {
          ring = ring_rate(size, packages, pinned);
          flow = flow_rate(size, packages, pinned, a);
        }
        allocs = std::max(allocs, a);
        Figures& f = figures[{pinned, size}];
        f.flow.push_back(flow);
        f.ring.push_back(ring);
        f.ratio.push_back(flow / ring);
      }
    }
  }
  std::printf("flow append+read vs SPSC ring, one writer and one reader thread; packages/s in millions,\n"
              "median over %d interleaved rounds [min-max]; ratio flow/ring taken per round\n",
              kRounds);
  std::printf("%-9s %-7s %22s %22s %24s\n", "mode", "record", "flow M pkg/s", "ring M pkg/s", "ratio");
  for (int pinned = 0; pinned < 2; ++pinned) {
    for (int size : sizes) {
      const Figures& f = figures[{pinned, size}];
      const Spread fl = spread(f.flow), ri = spread(f.ring), ra = spread(f.ratio);
      std::printf("%-9s %-7d %7.2f [%5.2f-%6.2f] %7.2f [%5.2f-%6.2f] %6.2f [%4.2f-%4.2f]", pinned ? "pinned" : "unpinned",
                  size, fl.median / 1e6, fl.low / 1e6, fl.high / 1e6, ri.median / 1e6, ri.low / 1e6, ri.high / 1e6,
                  ra.median, ra.low, ra.high);
      if (size == 32 && pinned)
        std::printf("  goal >=10 M/s %s, ratio >=0.33 %s", fl.median >= 10e6 ? "ok" : "MISS", ra.median >= 1.0 / 3 ? "ok" : "MISS");
      std::printf("\n");
    }
  }
  std::printf("allocations per package (worst round, segments included): %.6f\n", allocs);
  print_load("at end");
  return 0;
}
