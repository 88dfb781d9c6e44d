// Speed of qjDBF beside baselines measured in the same run:
// - full scan of 100,000 records x 10 fields, every field decoded, beside
//   python3-dbfread and libshp's DBFRead: every side gets the same number of
//   rounds, interleaved (the order turns each round); medians with their
//   spread, the ratios beside their goals (50x dbfread, 1x DBFRead), and the
//   allocations per record of our scan;
// - CreateIndex at 10,000 and 50,000 records beside the insertion-ordered
//   build (one linear search for the insertion point per record);
// - Pack at 100,000 records beside moving one record at a time.
// Every comparison runs both sides in the same number of interleaved rounds
// and prints medians with their spread, by wall clock and by CPU time.
//
//     dbf_bench [--rounds=N] [--scan-only]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbf_file.h"
#include "message_box.h"
#include "process.h"
#ifdef QJDBF_BENCH_LIBSHP
#include <shapefil.h>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qjdbf_bench_" + std::to_string(orv::process::current_process_id()));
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

// ---- full scan, interleaved rounds

std::atomic<std::uint64_t> g_allocations{0};

// Wall-clock and CPU seconds of one scan. The machine may be shared: the CPU
// time of the scanning thread (user and system) is what the load of others
// disturbs least, the wall clock what a user waits.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

class Stopwatch {
 public:
  Stopwatch() : m_wall(std::chrono::steady_clock::now()), m_cpu(cpu_now()) {}
  Timing elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(), cpu_now() - m_cpu};
  }

 private:
  static double cpu_now() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }
  std::chrono::steady_clock::time_point m_wall;
  double m_cpu;
};

double consume(const _variant_t& v) {
  return v.vt == VT_BSTR ? static_cast<double>(v.text().size()) : v.vt == VT_BOOL ? v.bool_value() : v.double_value();
}

// Every field of every record through the public API, one value kept per
// field so that its text buffer is reused. *allocations gets what the scan
// allocated.
Timing scan_qjdbf(std::uint64_t* allocations, double* checksum) {
  CDbfFile t;
  if (!t.Open(scan_table().c_str(), CFile::modeRead | CFile::shareDenyNone)) std::abort();
  const unsigned long count = t.GetTotalRecordNum(FALSE);
  const long fields = t.GetFieldNum();
  std::vector<_variant_t> values(static_cast<std::size_t>(fields));
  double sum = 0;
  const std::uint64_t before = g_allocations.load();
  const Stopwatch watch;
  t.GoTop();
  for (unsigned long r = 0; r < count; ++r) {
    for (long f = 0; f < fields; ++f) {
      _variant_t& v = values[static_cast<std::size_t>(f)];
      t.GetFieldValue(f, v);
      sum += consume(v);
    }
    t.Skip(1);
  }
  const Timing timing = watch.elapsed();
  *allocations = g_allocations.load() - before;
  *checksum = sum;
  return timing;
}

// The same walk with the value returned by value: a text longer than the
// string's own buffer allocates.
Timing scan_qjdbf_by_value(double* checksum) {
  CDbfFile t;
  if (!t.Open(scan_table().c_str(), CFile::modeRead | CFile::shareDenyNone)) std::abort();
  const unsigned long count = t.GetTotalRecordNum(FALSE);
  const long fields = t.GetFieldNum();
  double sum = 0;
  const Stopwatch watch;
  t.GoTop();
  for (unsigned long r = 0; r < count; ++r) {
    for (long f = 0; f < fields; ++f) sum += consume(t.GetFieldValue(f));
    t.Skip(1);
  }
  *checksum = sum;
  return watch.elapsed();
}

// python3-dbfread times its own scan (interpreter start not counted).
Timing scan_dbfread() {
  const std::string command = "/usr/bin/python3 " + std::string(QJDBF_BENCH_DIR) + "/read_with_dbfread_timed.py " +
                              scan_table() + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  Timing timing;
  long values = 0;
  if (!pipe || std::fscanf(pipe.get(), "%lf %lf %ld", &timing.wall, &timing.cpu, &values) != 3 || values != 1000000)
    return {};
  return timing;
}

#ifdef QJDBF_BENCH_LIBSHP
// libshp: each field by the call for its type, as its users read a table.
Timing scan_libshp(double* checksum) {
  DBFHandle dbf = DBFOpen(scan_table().c_str(), "rb");
  if (!dbf) return {};
  const int count = DBFGetRecordCount(dbf);
  const int fields = DBFGetFieldCount(dbf);
  double sum = 0;
  const Stopwatch watch;
  for (int r = 0; r < count; ++r) {
    for (int f = 0; f < fields; ++f) {
      const char type = scan_fields()[static_cast<size_t>(f)].type;
      if (type == 'N' || type == 'F') {
        sum += DBFReadDoubleAttribute(dbf, r, f);
      } else if (type == 'L') {
        const char* logical = DBFReadLogicalAttribute(dbf, r, f);
        sum += logical && *logical == 'T';
      } else {
        const char* text = DBFReadStringAttribute(dbf, r, f);
        sum += text ? static_cast<double>(std::strlen(text)) : 0;
      }
    }
  }
  const Timing timing = watch.elapsed();
  DBFClose(dbf);
  *checksum = sum;
  return timing;
}
#endif

// Records per second of one side, one entry per round, by either clock.
struct Figures {
  std::vector<double> wall, cpu;

  static double median(std::vector<double> r) {
    std::sort(r.begin(), r.end());
    const std::size_t n = r.size();
    return n == 0 ? 0 : n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  }
  static double low(const std::vector<double>& r) { return r.empty() ? 0 : *std::min_element(r.begin(), r.end()); }
  static double high(const std::vector<double>& r) { return r.empty() ? 0 : *std::max_element(r.begin(), r.end()); }
};

void print_side(const char* name, const Figures& f) {
  if (f.wall.empty()) {
    std::printf("  %-34s not measured\n", name);
    return;
  }
  std::printf("  %-34s %10.0f (%.0f .. %.0f)   %10.0f (%.0f .. %.0f)\n", name, Figures::median(f.wall),
              Figures::low(f.wall), Figures::high(f.wall), Figures::median(f.cpu), Figures::low(f.cpu),
              Figures::high(f.cpu));
}

// Ratio of the medians, and the spread of the ratios of the same rounds.
void print_ratio(const char* what, const Figures& ours, const Figures& base, double goal) {
  if (ours.wall.empty() || base.wall.size() != ours.wall.size()) {
    std::printf("  %-34s n/a (baseline not measured)\n", what);
    return;
  }
  auto line = [&](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> per_round;
    for (std::size_t i = 0; i < a.size(); ++i) per_round.push_back(a[i] / b[i]);
    const double ratio = Figures::median(a) / Figures::median(b);
    std::printf(" %7.2fx (%.2f .. %.2f)", ratio, Figures::low(per_round), Figures::high(per_round));
    return ratio;
  };
  std::printf("  %-34s", what);
  const double wall = line(ours.wall, base.wall);
  std::printf("  ");
  const double cpu = line(ours.cpu, base.cpu);
  std::printf("   goal >= %gx: %s\n", goal, wall >= goal && cpu >= goal ? "met" : "NOT met");
}

// One side's figure for a round: its scan repeated for at least 0.4 s of
// wall clock (a scan of ours lasts tens of milliseconds, one of dbfread's more
// than a second), as records per second over all of them.
template <typename Scan>
bool measure(Scan scan, Figures& into) {
  constexpr double kRecords = 100000;
  Timing total;
  int scans = 0;
  while (total.wall < 0.4) {
    const Timing t = scan();
    if (t.wall <= 0 || t.cpu <= 0) return false;
    total.wall += t.wall;
    total.cpu += t.cpu;
    ++scans;
  }
  into.wall.push_back(kRecords * scans / total.wall);
  into.cpu.push_back(kRecords * scans / total.cpu);
  return true;
}

void run_scan_rounds(int rounds) {
  scan_table();
  double checksum = 0, reference = 0;
  std::uint64_t allocations = 0, most_allocations = 0;
  scan_qjdbf(&allocations, &reference);  // warm the page cache and the value buffers
  Figures ours, by_value, dbfread, libshp;
  bool have_dbfread = true, have_libshp = true;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 4; ++k) {
      switch ((round + k) % 4) {  // a different side starts each round
        case 0:
          measure(
              [&] {
                const Timing t = scan_qjdbf(&allocations, &checksum);
                most_allocations = std::max(most_allocations, allocations);
                if (checksum != reference) std::abort();
                return t;
              },
              ours);
          break;
        case 1: measure([&] { return scan_qjdbf_by_value(&checksum); }, by_value); break;
        case 2:
          if (have_dbfread && !measure(scan_dbfread, dbfread)) have_dbfread = false, dbfread = {};
          break;
        case 3:
#ifdef QJDBF_BENCH_LIBSHP
          if (have_libshp && !measure([&] { return scan_libshp(&checksum); }, libshp)) have_libshp = false, libshp = {};
#else
          have_libshp = false;
#endif
          break;
      }
    }
  }
  std::printf("Full scan, 100,000 records x 10 fields (C, N, F, L, D), every field decoded; %d interleaved rounds\n"
              "per side, each at least 0.4 s of scanning. Records per second, median (spread over the rounds):\n",
              rounds);
  std::printf("  %-34s %-35s %s\n", "", "wall clock", "CPU time of the scanning thread");
  print_side("qjDBF GetFieldValue(field, value)", ours);
  print_side("qjDBF GetFieldValue(field)", by_value);
  print_side("python3-dbfread", dbfread);
  print_side("libshp DBFRead*Attribute", libshp);
  std::printf("  allocations of our scan: at most %llu in a scan of 100,000 records (the read block and a text\n"
              "  buffer at the first record; none per record)\n",
              static_cast<unsigned long long>(most_allocations));
  std::printf("  Ratios of the medians (spread of the same rounds' ratios):\n");
  print_ratio("qjDBF / python3-dbfread", ours, dbfread, 50);
  print_ratio("qjDBF / libshp DBFRead", ours, libshp, 1);
  print_ratio("qjDBF by value / libshp DBFRead", by_value, libshp, 1);
  std::printf("\n");
  std::fflush(stdout);
}

// ---- index builds and Pack, interleaved rounds beside the forms they replace

// CreateIndex on the key table of `records` records.
Timing index_ours(CDbfFile& t) {
  const Stopwatch watch;
  if (!t.CreateIndex(0)) std::abort();
  return watch.elapsed();
}

// The build the index replaced: read each record's key through the file and
// insert it before the first key not smaller, found by a linear pass.
Timing index_insertion(CDbfFile& t) {
  const Stopwatch watch;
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
  const Timing timing = watch.elapsed();
  if (index.size() != count) std::abort();
  return timing;
}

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
  if (!t->Open(p.c_str(), CFile::modeReadWrite | CFile::shareExclusive)) std::abort();
  return t;
}

Timing pack_ours() {
  auto t = pack_copy();
  const Stopwatch watch;
  if (t->Pack() <= 1) std::abort();
  return watch.elapsed();
}

// One record read and one written at a time.
Timing pack_record_by_record() {
  auto t = pack_copy();
  const Stopwatch watch;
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
  return watch.elapsed();
}

// Ours and the baseline in turn (the first of the pair alternating), the
// same number of rounds each; records per second by both clocks.
template <typename Ours, typename Base>
void compare_rounds(const char* title, int rounds, double records, Ours ours, Base base) {
  Figures a, b;
  auto once = [records](auto scan, Figures& into) {
    Timing total;
    int runs = 0;
    while (total.wall < 0.4) {
      const Timing t = scan();
      total.wall += t.wall;
      total.cpu += t.cpu;
      ++runs;
    }
    into.wall.push_back(records * runs / total.wall);
    into.cpu.push_back(records * runs / total.cpu);
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2) {
      once(base, b);
      once(ours, a);
    } else {
      once(ours, a);
      once(base, b);
    }
  }
  std::printf("%s; %d interleaved rounds per side, records per second, median (spread):\n", title, rounds);
  std::printf("  %-34s %-35s %s\n", "", "wall clock", "CPU time");
  print_side("qjDBF", a);
  print_side("baseline", b);
  std::printf("  %-34s", "ratio");
  auto ratio = [](const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> per_round;
    for (std::size_t i = 0; i < x.size(); ++i) per_round.push_back(x[i] / y[i]);
    std::printf(" %7.2fx (%.2f .. %.2f)", Figures::median(x) / Figures::median(y), Figures::low(per_round),
                Figures::high(per_round));
  };
  ratio(a.wall, b.wall);
  std::printf("  ");
  ratio(a.cpu, b.cpu);
  std::printf("\n\n");
  std::fflush(stdout);
}

void run_index_and_pack_rounds(int rounds) {
  for (std::uint32_t records : {10000u, 50000u}) {
    CDbfFile t;
    if (!t.Open(key_table(records).c_str(), CFile::modeRead | CFile::shareDenyNone)) std::abort();
    const std::string title = "CreateIndex on " + std::to_string(records) +
                              " records beside the insertion build (a linear search for each insertion point)";
    compare_rounds(title.c_str(), rounds, records, [&] { return index_ours(t); }, [&] { return index_insertion(t); });
  }
  compare_rounds("Pack of 100,000 records, every third deleted, beside moving one record at a time", rounds, 100000,
                 pack_ours, pack_record_by_record);
}

}  // namespace

// Counts every allocation of the program (ours through libqjDBF too); the
// scan reads the count before and after.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  int rounds = 7;
  bool scan_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--scan-only") == 0) {
      scan_only = true;
    } else {
      std::fprintf(stderr, "usage: dbf_bench [--rounds=N] [--scan-only]\n");
      return 2;
    }
  }
  quiet();
  run_scan_rounds(rounds);
  if (!scan_only) run_index_and_pack_rounds(rounds);
  fs::remove_all(scratch());
  return 0;
}
