// Speed of qjDBF beside baselines measured in the same run:
// - full scan of 100,000 records x 10 fields, every field read, beside
//   python3-dbfread and libshp's DBFRead (records per second);
// - CreateIndex at 10,000 and 50,000 records beside the insertion-ordered
//   build (one linear search for the insertion point per record);
// - Pack at 100,000 records beside moving one record at a time.
// The closing lines print each figure as a ratio to its baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbf_file.h"
#include "message_box.h"
#ifdef QJDBF_BENCH_LIBSHP
#include <shapefil.h>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qjdbf_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

FieldStruct field(const char* name, char type, int length, int decimals = 0) {
  FieldStruct f{};
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.type = type;
  f.length = static_cast<std::uint8_t>(length);
  f.decimals = static_cast<std::uint8_t>(decimals);
  return f;
}

// 10 fields of the types every reader here understands.
const std::vector<FieldStruct>& scan_fields() {
  static const std::vector<FieldStruct> fields = {
      field("CODE", 'C', 12),   field("NAME", 'C', 20),   field("SIDE", 'C', 1),    field("PRICE", 'N', 10, 4),
      field("QTY", 'N', 8),     field("AMOUNT", 'N', 14, 2), field("RATE", 'F', 10, 6), field("DONE", 'L', 1),
      field("DAY", 'D', 8),     field("SEQ", 'N', 9)};
  return fields;
}

// Makes `name` with `records` records through one AppendRecordFrom.
std::string make_table(const std::string& name, const std::vector<FieldStruct>& fields, std::uint32_t records,
                       const std::function<std::string(std::uint32_t)>& record_text) {
  const std::string p = (scratch() / name).string();
  if (fs::exists(p)) return p;
  CDbfFile t;
  if (!t.CreateDbfFile(p.c_str(), fields.data(), static_cast<UINT>(fields.size()), 0, kDbfDBase3, FALSE)) std::abort();
  std::string all;
  for (std::uint32_t r = 0; r < records; ++r) all += record_text(r);
  if (!t.AppendRecordFrom(CString(all))) std::abort();
  return p;
}

const std::string& scan_table() {
  static const std::string p = make_table("scan.dbf", scan_fields(), 100000, [](std::uint32_t r) {
    char record[128];
    std::snprintf(record, sizeof record, " %-12s%-20s%c%10.4f%8u%14.2f%10.6f%c%08u%9u", ("1000" + std::to_string(r)).c_str(),
                  "option contract", r % 2 ? 'B' : 'S', 0.0001 * (r % 50000), r % 1000, 12.5 * r, 1.0 / (r + 1),
                  r % 3 ? 'T' : 'F', 20240101 + r % 28, r);
    return std::string(record);
  });
  return p;
}

std::string key_table(std::uint32_t records) {
  return make_table("keys" + std::to_string(records) + ".dbf", {field("KEY", 'C', 12), field("N", 'N', 8)}, records,
                    [](std::uint32_t r) {
                      static std::mt19937 random(42);
                      char record[32];
                      std::snprintf(record, sizeof record, " K%011u%8u", static_cast<unsigned>(random() % 1000000000u), r);
                      return std::string(record);
                    });
}

void quiet() {
  static bool done = false;
  if (!done) SetMessageSink([](const char*, UINT) {});
  done = true;
}

// Walks every record of the scan table, calling read_fields(table) on each.
template <typename ReadFields>
void scan_every_record(benchmark::State& state, ReadFields read_fields) {
  quiet();
  CDbfFile t;
  t.Open(scan_table().c_str(), CFile::modeRead | CFile::shareDenyNone);
  const unsigned long count = t.GetTotalRecordNum(FALSE);
  for (auto _ : state) {
    t.GoTop();
    for (unsigned long r = 0; r < count; ++r) {
      read_fields(t);
      t.Skip(1);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_ScanGetFieldValue(benchmark::State& state) {
  scan_every_record(state, [](CDbfFile& t) {
    for (long f = 0; f < 10; ++f) benchmark::DoNotOptimize(t.GetFieldValue(f));
  });
}
BENCHMARK(BM_ScanGetFieldValue)->Unit(benchmark::kMillisecond);

void BM_ScanRecordBytes(benchmark::State& state) {
  scan_every_record(state, [](CDbfFile& t) {
    const unsigned char* bytes = t.GetCurrentRecValue();
    for (long f = 0; f < 10; ++f) benchmark::DoNotOptimize(t.GetFieldValueFromByte(f, bytes));
  });
}
BENCHMARK(BM_ScanRecordBytes)->Unit(benchmark::kMillisecond);

void BM_ScanDbfread(benchmark::State& state) {
  const std::string command = "/usr/bin/python3 " + std::string(QJDBF_BENCH_DIR) +
                              "/read_with_dbfread_timed.py " + scan_table() + " 2>/dev/null";
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    double seconds = 0;
    long values = 0;
    if (!pipe || std::fscanf(pipe.get(), "%lf %ld", &seconds, &values) != 2 || values != 1000000) {
      state.SkipWithError("python3-dbfread not installed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ScanDbfread)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

#ifdef QJDBF_BENCH_LIBSHP
void BM_ScanLibshp(benchmark::State& state) {
  DBFHandle dbf = DBFOpen(scan_table().c_str(), "rb");
  if (!dbf) {
    state.SkipWithError("libshp can't open the table");
    return;
  }
  const int count = DBFGetRecordCount(dbf);
  for (auto _ : state) {
    for (int r = 0; r < count; ++r) {
      for (int f = 0; f < 10; ++f) {
        const char type = scan_fields()[static_cast<size_t>(f)].type;
        if (type == 'N' || type == 'F') {
          benchmark::DoNotOptimize(DBFReadDoubleAttribute(dbf, r, f));
        } else if (type == 'L') {
          benchmark::DoNotOptimize(DBFReadLogicalAttribute(dbf, r, f));
        } else {
          benchmark::DoNotOptimize(DBFReadStringAttribute(dbf, r, f));
        }
      }
    }
  }
  DBFClose(dbf);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ScanLibshp)->Unit(benchmark::kMillisecond);
#endif

void BM_CreateIndex(benchmark::State& state) {
  quiet();
  CDbfFile t;
  t.Open(key_table(static_cast<std::uint32_t>(state.range(0))).c_str(), CFile::modeRead | CFile::shareDenyNone);
  for (auto _ : state) benchmark::DoNotOptimize(t.CreateIndex(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateIndex)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The build the index replaced: read each record's key through the file and
// insert it before the first key not smaller, found by a linear pass.
void BM_CreateIndexInsertionBaseline(benchmark::State& state) {
  quiet();
  CDbfFile t;
  t.Open(key_table(static_cast<std::uint32_t>(state.range(0))).c_str(), CFile::modeRead | CFile::shareDenyNone);
  for (auto _ : state) {
    std::vector<std::pair<std::string, unsigned long>> index;
    const unsigned long count = t.GetTotalRecordNum(FALSE);
    t.GoTop();
    for (unsigned long r = 1; r <= count; ++r) {
      std::string key = t.GetFieldValue(0L).text();
      size_t at = 0;
      while (at < index.size() && index[at].first < key) ++at;
      index.insert(index.begin() + static_cast<long>(at), {std::move(key), r});
      if (r < count) t.Skip(1);
    }
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateIndexInsertionBaseline)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string pack_source() {
  return make_table("pack_source.dbf", {field("CODE", 'C', 20), field("N", 'N', 10)}, 100000, [](std::uint32_t r) {
    char record[40];
    std::snprintf(record, sizeof record, "%c%-20u%10u", r % 3 == 1 ? '*' : ' ', r, r);
    return std::string(record);
  });
}

// A fresh copy of the table with every third record deleted, opened exclusively.
std::unique_ptr<CDbfFile> pack_copy() {
  const std::string p = (scratch() / "pack.dbf").string();
  fs::copy_file(pack_source(), p, fs::copy_options::overwrite_existing);
  auto t = std::make_unique<CDbfFile>();
  t->Open(p.c_str(), CFile::modeReadWrite | CFile::shareExclusive);
  return t;
}

void BM_Pack(benchmark::State& state) {
  quiet();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = pack_copy();
    state.ResumeTiming();
    benchmark::DoNotOptimize(t->Pack());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);

// One record read and one written at a time.
void BM_PackRecordByRecordBaseline(benchmark::State& state) {
  quiet();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = pack_copy();
    state.ResumeTiming();
    const unsigned long count = t->GetTotalRecordNum(FALSE);
    const unsigned long length = t->GetRecordLength();
    HeadOfDbf header{};
    t->GetStructure(header, nullptr);
    std::vector<unsigned char> record(length);
    ULONGLONG write_at = header.header_length;
    for (unsigned long r = 0; r < count; ++r) {
      t->Seek(static_cast<LONGLONG>(header.header_length + r * length), CFile::begin);
      t->Read(record.data(), static_cast<UINT>(length));
      if (record[0] == '*') continue;
      t->Seek(static_cast<LONGLONG>(write_at), CFile::begin);
      t->Write(record.data(), static_cast<UINT>(length));
      write_at += length;
    }
    t->SetLength(write_at);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PackRecordByRecordBaseline)->Unit(benchmark::kMillisecond);

// Keeps items per second by benchmark name for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (!run.error_occurred && it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
  }
  std::map<std::string, double> rates;
};

void print_ratio(const RatioReporter& r, const std::string& ours, const std::string& baseline, const char* what) {
  auto a = r.rates.find(ours), b = r.rates.find(baseline);
  if (a == r.rates.end() || b == r.rates.end() || b->second <= 0) {
    std::printf("%-58s n/a (baseline not measured)\n", what);
    return;
  }
  std::printf("%-58s %10.0f/s vs %10.0f/s  ratio %.2fx\n", what, a->second, b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (records per second, ours / baseline):\n");
  print_ratio(reporter, "BM_ScanGetFieldValue", "BM_ScanDbfread/iterations:2/manual_time",
              "scan 100k x 10, GetFieldValue / python3-dbfread");
  print_ratio(reporter, "BM_ScanRecordBytes", "BM_ScanDbfread/iterations:2/manual_time",
              "scan 100k x 10, record bytes / python3-dbfread");
  print_ratio(reporter, "BM_ScanGetFieldValue", "BM_ScanLibshp", "scan 100k x 10, GetFieldValue / libshp DBFRead");
  print_ratio(reporter, "BM_ScanRecordBytes", "BM_ScanLibshp", "scan 100k x 10, record bytes / libshp DBFRead");
  print_ratio(reporter, "BM_CreateIndex/10000", "BM_CreateIndexInsertionBaseline/10000/iterations:1",
              "CreateIndex 10k / insertion build");
  print_ratio(reporter, "BM_CreateIndex/50000", "BM_CreateIndexInsertionBaseline/50000/iterations:1",
              "CreateIndex 50k / insertion build");
  print_ratio(reporter, "BM_Pack", "BM_PackRecordByRecordBaseline", "Pack 100k / record by record");
  benchmark::Shutdown();
  fs::remove_all(scratch());
  return 0;
}
