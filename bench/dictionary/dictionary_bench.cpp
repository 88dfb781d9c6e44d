// The cost of the protocol dictionary inside a library that holds it: each
// build is loaded (which registers its records) and unloaded again, and the
// run reports its size on disk, the size of its loaded segments, the resident
// memory that loading adds and the load time. The baseline is the same
// dictionary without the table-maintenance and exchange records, measured in
// the same run; the closing lines give the complete build's ratios to it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <elf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

struct Figures {
  double file_kib = 0;
  double loaded_kib = 0;   // PT_LOAD file bytes: code and data, no debug info
  double mapped_kib = 0;   // PT_LOAD memory: adds the zero-filled descriptors
  double resident_kib = 0;
  double load_us = 0;
};

std::map<std::string, Figures> g_figures;

double resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);  // in kB
  return 0;
}

void read_elf_sizes(const char* path, Figures& figures) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return;
  file.seekg(0, std::ios::end);
  figures.file_kib = static_cast<double>(file.tellg()) / 1024.0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return;
    if (segment.p_type != PT_LOAD) continue;
    figures.loaded_kib += static_cast<double>(segment.p_filesz) / 1024.0;
    figures.mapped_kib += static_cast<double>(segment.p_memsz) / 1024.0;
  }
}

void load_dictionary(benchmark::State& state, const char* label, const char* path) {
  Figures figures;
  read_elf_sizes(path, figures);
  double resident_total = 0;
  double load_total_us = 0;
  for (auto _ : state) {
    const double before = resident_kib();
    const auto start = std::chrono::steady_clock::now();
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const auto stop = std::chrono::steady_clock::now();
    if (handle == nullptr) {
      state.SkipWithError(dlerror());
      return;
    }
    resident_total += resident_kib() - before;
    load_total_us += std::chrono::duration<double, std::micro>(stop - start).count();
    dlclose(handle);
  }
  const auto runs = static_cast<double>(state.iterations());
  figures.resident_kib = resident_total / runs;
  figures.load_us = load_total_us / runs;
  state.counters["file_KiB"] = figures.file_kib;
  state.counters["loaded_KiB"] = figures.loaded_kib;
  state.counters["mapped_KiB"] = figures.mapped_kib;
  state.counters["resident_KiB"] = figures.resident_kib;
  g_figures[label] = figures;
}

BENCHMARK_CAPTURE(load_dictionary, core_query, "core_query", DICTIONARY_CORE_QUERY)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_dictionary, complete, "complete", DICTIONARY_COMPLETE)
    ->Unit(benchmark::kMillisecond);

void print_ratio(const char* what, double complete, double baseline) {
  std::printf("  %-12s %10.1f vs %10.1f  = %.2fx\n", what, complete, baseline,
              baseline > 0 ? complete / baseline : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_figures.count("complete") == 0 || g_figures.count("core_query") == 0) return 0;
  const Figures& c = g_figures["complete"];
  const Figures& b = g_figures["core_query"];
  std::printf("complete (981 records) vs core and query-search only (488 records):\n");
  print_ratio("file KiB", c.file_kib, b.file_kib);
  print_ratio("loaded KiB", c.loaded_kib, b.loaded_kib);
  print_ratio("mapped KiB", c.mapped_kib, b.mapped_kib);
  print_ratio("resident KiB", c.resident_kib, b.resident_kib);
  print_ratio("load us", c.load_us, b.load_us);
  return 0;
}
