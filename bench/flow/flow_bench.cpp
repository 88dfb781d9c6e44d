// One writer thread appends packages (a root with one record) and one reader
// thread reads them and copies the record out, through a recycling flow as
// the API sessions use it, and through a plain single-producer ring that
// memcpys the same package bytes in and out. The ratio of the two rates is
// the figure; allocations per package are counted by a replaced operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

constexpr int kBatch = 20000;            // packages per timed iteration
constexpr int kFirstSegment = 5 << 20;   // the trader API's request flow
constexpr int kLaterSegment = 10 << 20;
constexpr std::uint16_t kTid = 0x4000;
constexpr std::uint16_t kRecordTid = 0x0101;

// Readers of the API's flows are registered for wake-ups, so every commit
// informs one; this one only raises a flag, as a reactor's inform does.
class alignas(64) FlagInform : public KirvBase::Inform {
 public:
  void inform(const bool&) override { m_woken.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_woken{false};
};

// What a reader does with a package: copy its record out, as an API callback
// copies a record into its public form.
struct Sink {
  char record[4096];
  std::uint64_t bytes = 0;
  void take(const char* data, std::uint16_t length) {
    std::memcpy(record, data, length);
    bytes += length;
    benchmark::DoNotOptimize(record);
  }
};

void flow_append_read(benchmark::State& state) {
  const auto record_size = std::uint16_t(state.range(0));
  QvexFlow flow(KirvBase::kQvexDialogFlow, kFirstSegment, kLaterSegment, nullptr, nullptr, 0,
                true, nullptr);
  QvexFlowWriter writer(&flow, false);
  std::vector<char> record(record_size, 'r');
  alignas(64) std::atomic<int> read{0};
  std::atomic<bool> stop{false};
  FlagInform inform;
  std::thread reader([&] {
    CachedFlow::Iterator it(&flow, &inform, nullptr);
    Sink sink;
    int count = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      QvexNode* root = KirvBase::next_package(it);
      if (root == nullptr) continue;
      QvexNode::Iterator leaves(root);
      while (QvexNode* leaf = leaves.next()) sink.take(leaf->payload(), leaf->length);
      read.store(++count, std::memory_order_release);
    }
  });

  int written = 0;
  auto write_batch = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      char* at = writer.begin_package(kTid)->add_node(kRecordTid, record_size);
      std::memcpy(at, record.data(), record_size);
      writer.end_package();
    }
    written += kBatch;
    while (read.load(std::memory_order_acquire) < written) {
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  write_batch();  // warm-up: the flow reaches its steady set of segments
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) state.SetIterationTime(write_batch());
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  stop.store(true);
  reader.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs_per_pkg"] =
      double(allocations) / double(state.iterations() * kBatch);
}

// Single-producer single-consumer byte ring: [2-byte length][package] records.
class MemcpyRing {
 public:
  explicit MemcpyRing(std::size_t capacity) : m_bytes(new char[capacity]), m_capacity(capacity) {}

  void push(const char* data, std::uint16_t length) {
    const std::uint64_t need = sizeof length + length;
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    while (head + need - m_tail.load(std::memory_order_acquire) > m_capacity) {
    }
    copy_in(head, &length, sizeof length);
    copy_in(head + sizeof length, data, length);
    m_head.store(head + need, std::memory_order_release);
  }

  // Copies the next package into out; its length, or 0 when empty.
  std::uint16_t pop(char* out) {
    const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_head.load(std::memory_order_acquire)) return 0;
    std::uint16_t length;
    copy_out(tail, &length, sizeof length);
    copy_out(tail + sizeof length, out, length);
    m_tail.store(tail + sizeof length + length, std::memory_order_release);
    return length;
  }

 private:
  void copy_in(std::uint64_t at, const void* src, std::size_t n) {
    const std::size_t pos = at % m_capacity;
    const std::size_t first = std::min(n, m_capacity - pos);
    std::memcpy(m_bytes.get() + pos, src, first);
    std::memcpy(m_bytes.get(), static_cast<const char*>(src) + first, n - first);
  }
  void copy_out(std::uint64_t at, void* dst, std::size_t n) {
    const std::size_t pos = at % m_capacity;
    const std::size_t first = std::min(n, m_capacity - pos);
    std::memcpy(dst, m_bytes.get() + pos, first);
    std::memcpy(static_cast<char*>(dst) + first, m_bytes.get(), n - first);
  }

  std::unique_ptr<char[]> m_bytes;
  std::size_t m_capacity;
  alignas(64) std::atomic<std::uint64_t> m_head{0};
  alignas(64) std::atomic<std::uint64_t> m_tail{0};
};

void memcpy_ring(benchmark::State& state) {
  const auto record_size = std::uint16_t(state.range(0));
  // The same bytes the flow holds per package: header, root, leaf, record.
  std::vector<char> package(8 + 8 + 8 + record_size, 'r');
  std::memset(package.data(), 0, 24);
  MemcpyRing ring{std::size_t(kFirstSegment)};
  alignas(64) std::atomic<int> read{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    Sink sink;
    std::vector<char> buffer(8 + 8 + 8 + 4096);
    int count = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const std::uint16_t length = ring.pop(buffer.data());
      if (length == 0) continue;
      sink.take(buffer.data() + 24, std::uint16_t(length - 24));
      read.store(++count, std::memory_order_release);
    }
  });

  int written = 0;
  auto write_batch = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) ring.push(package.data(), std::uint16_t(package.size()));
    written += kBatch;
    while (read.load(std::memory_order_acquire) < written) {
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  write_batch();
  for (auto _ : state) state.SetIterationTime(write_batch());
  stop.store(true);
  reader.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(flow_append_read)->Arg(32)->Arg(256)->Arg(1024)->UseManualTime()->MinTime(0.5);
BENCHMARK(memcpy_ring)->Arg(32)->Arg(256)->Arg(1024)->UseManualTime()->MinTime(0.5);

// Keeps each run's rate so the ratio can be printed beside the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      if (it != run.counters.end()) m_rates[key] = it->second.value;
      auto allocs = run.counters.find("allocs_per_pkg");
      if (allocs != run.counters.end()) m_allocs[key] = allocs->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nflow append+read vs memcpy ring (one writer, one reader thread)\n");
    std::printf("%-8s %16s %16s %8s %16s\n", "record", "flow pkg/s", "ring pkg/s", "ratio",
                "allocs/pkg");
    for (const char* size : {"32", "256", "1024"}) {
      const std::string flow = std::string("flow_append_read/") + size;
      const std::string ring = std::string("memcpy_ring/") + size;
      if (!m_rates.count(flow) || !m_rates.count(ring)) continue;
      std::printf("%-8s %16.0f %16.0f %8.2f %16.6f\n", size, m_rates.at(flow), m_rates.at(ring),
                  m_rates.at(flow) / m_rates.at(ring), m_allocs.count(flow) ? m_allocs.at(flow) : -1.0);
    }
  }

 private:
  std::map<std::string, double> m_rates;
  std::map<std::string, double> m_allocs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
