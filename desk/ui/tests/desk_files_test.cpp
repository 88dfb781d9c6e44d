#include "desk_files.h"

#include <gtest/gtest.h>
// FIFOs made on purpose, and their ends opened to free a blocked call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "desk_util.h"
#include "files.h"
#include "recording_port.h"
#include "testing/bounded_call.h"

namespace orv::desk::ui {
namespace {

using testkit::slurp;
using testkit::spit;
using testkit::TempDir;
using testkit::ends_without_waiting;

TradeRecord trade(const char* investor, const char* day, const char* sys_id, double price, int volume) {
  TradeRecord t{};
  set_field(t.InvestorID, investor);
  t.ExchangeID = '1';
  set_field(t.SecurityID, "10000001");
  t.Direction = '0';
  t.OffsetFlag = 'O';
  set_field(t.OrderSysID, sys_id);
  set_field(t.TradeID, "T1");
  t.OrderRef = -7;
  set_field(t.TradeTime, "09:30:01");
  t.Price = price;
  t.Volume = volume;
  set_field(t.TradeDate, day);
  return t;
}

Order order(const char* investor, char exchange, const char* sys_id) {
  Order o{};
  set_field(o.TradingDay, "20261214");
  set_field(o.InvestorID, investor);
  o.ExchangeID = exchange;
  set_field(o.OrderSysID, sys_id);
  o.Price = 0.215;
  o.VolumeTotalOriginal = 3;
  // GBK bytes ("已成交") must survive as they are.
  set_field(o.StatusMsg, "\xD2\xD1\xB3\xC9\xBD\xBB");
  o.TradeAmount = 6450.0;
  return o;
}

template <class T>
std::string bytes_of(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

void set_mtime(const std::string& path, time_t when) {
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

std::string local_day(time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

TEST(RecordBytes, ShortLastRecordIsZeroPaddedAndBadFilesGiveAnError) {
  TempDir dir;
  std::string data(250, 'x');
  spit(dir / "cj.dat", data);
  std::string bytes, error;
  ASSERT_TRUE(read_record_bytes(dir / "cj.dat", 120, kMaxTradeFileBytes, bytes, error));
  ASSERT_EQ(bytes.size(), 360u);
  EXPECT_EQ(bytes.substr(0, 250), data);
  EXPECT_EQ(bytes.substr(250), std::string(110, '\0'));

  EXPECT_TRUE(read_record_bytes(dir / "missing.dat", 120, kMaxTradeFileBytes, bytes, error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(error.empty());
  // A directory where the file should be: an error, no records, no crash.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "dir.dat"));
  EXPECT_FALSE(read_record_bytes(dir / "dir.dat", 120, kMaxTradeFileBytes, bytes, error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(error.empty());
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  spit(dir / "cj.dat", "old");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "cj.dat.tmp"));  // the temporary cannot be created
  std::string error;
  EXPECT_FALSE(replace_file(dir / "cj.dat", "new", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(dir / "cj.dat"), "old");
}

// A FIFO where a data file should be: an error at once, never a wait for a
// writer or reader, and nothing emptied.
TEST(DataFiles, AFifoInPlaceOfAFileGivesAnErrorWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir / "cj.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  TradeFile tf;
  EXPECT_TRUE(ends_without_waiting(fifo, [&] { tf = load_trade_file(fifo, "A1", "20261214"); }));
  EXPECT_TRUE(tf.trades.empty());
  EXPECT_FALSE(tf.error.empty());
  // Dated yesterday, the batch file would be emptied: opening it for that
  // must not wait either.
  const std::string plxd = dir / "plxd.dat";
  ASSERT_EQ(mkfifo(plxd.c_str(), 0644), 0);
  set_mtime(plxd, time(nullptr) - 36 * 3600);
  BatchFile bf;
  EXPECT_TRUE(ends_without_waiting(plxd, [&] { bf = load_batch_file(plxd, local_day(time(nullptr))); }));
  EXPECT_TRUE(bf.records.empty());
  EXPECT_FALSE(bf.error.empty());
}

void make_sparse(const std::string& path, std::uintmax_t size) {
  ASSERT_TRUE(orv::files::create_truncated(path, 0644).is_open());
  std::filesystem::resize_file(path, size);
}

// Each data file that is no file, or is far larger than any real one, gives
// no records and an error, in bounded time and memory, and is left as it is.
TEST(DataFiles, AFileThatIsNoDataFileGivesNothingAndIsLeftAlone) {
  const std::string today = local_day(time(nullptr));
  struct Loader {
    const char* name;
    size_t cap;
    std::function<std::string(const std::string&)> load;  // "<records>|<error>"
  } loaders[] = {
      {"cj.dat", kMaxTradeFileBytes,
       [](const std::string& p) {
         TradeFile f = load_trade_file(p, "A1", "");
         return std::to_string(f.trades.size() + f.aside.size()) + "|" + f.error;
       }},
      {"cjwt.dat", kMaxOrderFileBytes,
       [](const std::string& p) {
         OrderFile f = load_order_file(p, "A1", "U1", "");
         return std::to_string(f.orders.size() + f.others.size()) + "|" + f.error;
       }},
      {"plxd.dat", kMaxBatchFileBytes,
       [&](const std::string& p) {
         BatchFile f = load_batch_file(p, today);
         return std::to_string(f.records.size()) + "|" + f.error;
       }},
  };
  struct Kind {
    const char* name;
    std::function<void(const std::string&, size_t cap)> make;
    bool too_large;
  } kinds[] = {
      {"link to /dev/zero", [](const std::string& p, size_t) { std::filesystem::create_symlink("/dev/zero", p); },
       false},
      {"FIFO", [](const std::string& p, size_t) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
      {"sparse, one byte past the cap", [](const std::string& p, size_t cap) { make_sparse(p, std::uintmax_t{cap} + 1); },
       true},
      {"sparse, 6 GiB", [](const std::string& p, size_t) { make_sparse(p, std::uintmax_t{6} << 30); }, true},
  };
  for (const Loader& l : loaders)
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(l.name) + ", " + k.name);
      TempDir dir;
      const std::string path = dir / l.name;
      k.make(path, l.cap);
      const orv::files::Status before = orv::files::link_status(path);
      ASSERT_TRUE(before.exists());
      const testkit::BoundedRun run = testkit::run_bounded([&] { return l.load(path); });
      EXPECT_TRUE(run.ended) << (run.timed_out ? "timed out" : run.memory_exceeded ? "memory grew" : "crashed");
      const std::string error =
          k.too_large ? "larger than " + std::to_string(l.cap) + " bytes" : std::string("not a regular file");
      EXPECT_EQ(run.result.substr(0, run.result.find(':')), "0|" + error);
      EXPECT_NE(run.result.find(path), std::string::npos) << "the error names the file";
      EXPECT_LT(run.rss_growth_kb, 32 * 1024);
      const orv::files::Status after = orv::files::link_status(path);
      EXPECT_EQ(after.kind, before.kind);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(after.size, before.size);
    }

  // At its cap a file is still read.
  TempDir dir;
  make_sparse(dir / "plxd.dat", kMaxBatchFileBytes);
  EXPECT_EQ(load_batch_file(dir / "plxd.dat", today).records.size(), kMaxBatchFileBytes / sizeof(PlxdFileRecord));
}

// A data file refused at load may hold what the run could not read: it is
// never written over. The run goes to its sibling "<name>.new", reads it
// again at the next start while the file is still refused, and writes
// nowhere when the sibling is refused too and may hold records.
TEST(DataFiles, AFileRefusedAtLoadIsKeptAndTheRunUsesItsSibling) {
  struct Kind {
    const char* name;
    std::function<void(const std::string&, size_t cap)> make;
  } kinds[] = {
      {"sparse, one byte past the cap", [](const std::string& p, size_t cap) { make_sparse(p, std::uintmax_t{cap} + 1); }},
      {"FIFO", [](const std::string& p, size_t) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  const std::vector<TradeRecord> trades = {trade("A1", "20261214", "000123000001", 0.2, 1)};
  const std::vector<Order> orders = {order("A1", '1', "000123000001")};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string cj = dir / "cj.dat", cjwt = dir / "cjwt.dat";
    k.make(cj, kMaxTradeFileBytes);
    k.make(cjwt, kMaxOrderFileBytes);
    const orv::files::Status cj_before = orv::files::link_status(cj), cjwt_before = orv::files::link_status(cjwt);

    TradeFile tf = load_trade_file(cj, "A1", "20261214");
    OrderFile of = load_order_file(cjwt, "A1", "A1", "20261214");
    EXPECT_EQ(tf.save_path, cj + ".new");
    EXPECT_EQ(of.save_path, cjwt + ".new");
    EXPECT_NE(tf.error.find("kept as it is, this run reads and writes " + cj + ".new"), std::string::npos) << tf.error;
    EXPECT_NE(of.error.find(cjwt), std::string::npos) << of.error;
    std::string error;
    ASSERT_TRUE(save_trade_file(tf.save_path, trades, {}, error)) << error;
    ASSERT_TRUE(save_order_file(of.save_path, {{'1', 1, ""}}, orders, {}, "20261214", error)) << error;
    for (const auto& [path, before] : {std::pair{cj, cj_before}, std::pair{cjwt, cjwt_before}}) {
      const orv::files::Status after = orv::files::link_status(path);
      EXPECT_EQ(after.kind, before.kind) << path;
      EXPECT_EQ(after.size, before.size) << path;
    }

    // The next start, the file still refused: the sibling's records come back.
    tf = load_trade_file(cj, "A1", "20261214");
    of = load_order_file(cjwt, "A1", "A1", "20261214");
    EXPECT_EQ(bytes_of(tf.trades), bytes_of(trades));
    ASSERT_EQ(of.orders.size(), 1u);
    EXPECT_EQ(field(of.orders[0].OrderSysID), "000123000001");

    // The sibling refused as well, and too large to be read: nothing is
    // written anywhere.
    ASSERT_TRUE(orv::files::remove_file(cj + ".new"));
    make_sparse(cj + ".new", std::uintmax_t{kMaxTradeFileBytes} + 1);
    tf = load_trade_file(cj, "A1", "20261214");
    EXPECT_EQ(tf.save_path, "");
    EXPECT_NE(tf.error.find("this run saves neither"), std::string::npos) << tf.error;
  }
}

TradeRecord trade_id(const char* id) {
  TradeRecord t = trade("A1", "20261214", "000123000001", 0.2, 1);
  set_field(t.TradeID, id);
  return t;
}

std::string trade_ids(const std::vector<TradeRecord>& v) {
  std::string out;
  for (const TradeRecord& t : v) out += field(t.TradeID);
  return out;
}

// Whether text names path itself, not a longer name that begins with it.
bool names(const std::string& text, const std::string& path) {
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1))
    if (at + path.size() == text.size() || text[at + path.size()] != '.') return true;
  return false;
}

// What stands at a name before a start: nothing, a regular file of trades
// (their ids, one letter each), a link to such a file kept elsewhere, a
// FIFO, a directory, or a file one byte over the cap.
struct Plant {
  enum Kind { None, Trades, Link, Fifo, Directory, OverCap } kind = None;
  const char* ids = "";
};

void plant(const Plant& p, const std::string& path, const std::string& link_target) {
  std::vector<TradeRecord> trades;
  for (const char* c = p.ids; *c; ++c) trades.push_back(trade_id(std::string(1, *c).c_str()));
  switch (p.kind) {
    case Plant::None: break;
    case Plant::Trades: spit(path, bytes_of(trades)); break;
    case Plant::Link:
      spit(link_target, bytes_of(trades));
      std::filesystem::create_symlink(link_target, path);
      break;
    case Plant::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Plant::Directory: ASSERT_TRUE(std::filesystem::create_directory(path)); break;
    case Plant::OverCap: make_sparse(path, std::uintmax_t{kMaxTradeFileBytes} + 1); break;
  }
}

// cj.dat over several starts, by what stands at cj.dat and cj.dat.new. Each
// start lists the day's trades, the close adds trade X and writes them back;
// the next start must list them all. Whatever is refused is left as it is
// (a link's target too) and the trader is told which file and what to do; a
// sibling mended or left beside a readable file is taken in and goes once
// cj.dat holds its trades.
TEST(DataFiles, EveryKindOfFileAndSiblingKeepsTheDaysTradesAcrossStarts) {
  enum Writes { File, Sibling, Neither };
  enum After { Gone, Kept, Replaced };  // the sibling after the close
  const struct Case {
    const char* name;
    Plant file, sibling;
    const char* listed;
    Writes writes;
    std::vector<const char*> told;  // the names the notice gives ("" none)
    After after;
    const char* next;  // listed by the next start
  } cases[] = {
      {"regular", {Plant::Trades, "A"}, {}, "A", File, {}, Gone, "AX"},
      {"a link to a regular file", {Plant::Link, "A"}, {}, "A", File, {}, Gone, "AX"},
      {"FIFO", {Plant::Fifo}, {}, "", Sibling, {"cj.dat"}, Kept, "X"},
      {"directory", {Plant::Directory}, {}, "", Sibling, {"cj.dat"}, Kept, "X"},
      {"over the cap", {Plant::OverCap}, {}, "", Sibling, {"cj.dat"}, Kept, "X"},
      {"over the cap, .new beside", {Plant::OverCap}, {Plant::Trades, "B"}, "B", Sibling, {"cj.dat"}, Kept, "BX"},
      {"shrunk by hand, .new beside", {Plant::Trades, "A"}, {Plant::Trades, "B"}, "AB", File, {}, Gone, "ABX"},
      {"moved aside, .new beside", {}, {Plant::Trades, "B"}, "B", File, {}, Gone, "BX"},
      {"copied back by hand, .new beside", {Plant::Trades, "AB"}, {Plant::Trades, "B"}, "AB", File, {}, Gone, "ABX"},
      {"regular, link at .new", {Plant::Trades, "A"}, {Plant::Link, "C"}, "A", File, {"cj.dat.new"}, Kept, "AX"},
      {"regular, directory at .new", {Plant::Trades, "A"}, {Plant::Directory}, "A", File, {"cj.dat.new"}, Kept, "AX"},
      {"over the cap, link at .new", {Plant::OverCap}, {Plant::Link, "C"}, "", Sibling, {"cj.dat", "cj.dat.new"},
       Replaced, "X"},
      {"over the cap, FIFO at .new", {Plant::OverCap}, {Plant::Fifo}, "", Sibling, {"cj.dat", "cj.dat.new"}, Replaced,
       "X"},
      {"over the cap, .new over the cap", {Plant::OverCap}, {Plant::OverCap}, "", Neither, {"cj.dat", "cj.dat.new"},
       Kept, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cj = dir / "cj.dat", beside = cj + ".new";
    plant(c.file, cj, dir / "elsewhere-a");
    plant(c.sibling, beside, dir / "elsewhere-c");
    const orv::files::Status file_before = orv::files::link_status(cj);
    const orv::files::Status sibling_before = orv::files::link_status(beside);
    const std::string targets = slurp(dir / "elsewhere-a") + slurp(dir / "elsewhere-c");

    TradeFile f = load_trade_file(cj, "A1", "20261214");
    EXPECT_EQ(trade_ids(f.trades), c.listed);
    EXPECT_EQ(f.save_path, c.writes == File ? cj : c.writes == Sibling ? beside : "");
    if (c.told.empty()) {
      EXPECT_EQ(f.notice, "");
    }
    for (const char* name : c.told) EXPECT_TRUE(names(f.notice, dir / name)) << name << ": " << f.notice;
    EXPECT_EQ(f.notice.empty(), f.error.empty()) << f.error;

    std::vector<TradeRecord> trades = f.trades;
    trades.push_back(trade_id("X"));
    std::string error;
    if (!f.save_path.empty()) {
      EXPECT_TRUE(save_trade_file(f.save_path, trades, f.aside, error, f.merged)) << error;
    }

    if (c.writes != File) {
      const orv::files::Status now = orv::files::link_status(cj);
      EXPECT_EQ(now.kind, file_before.kind);
      EXPECT_EQ(now.size, file_before.size);
    }
    const orv::files::Status sibling_now = orv::files::link_status(beside);
    switch (c.after) {
      case Gone: EXPECT_FALSE(sibling_now.exists()); break;
      case Kept:
        if (c.writes != Sibling) {
          EXPECT_EQ(sibling_now.kind, sibling_before.kind);
          EXPECT_EQ(sibling_now.size, sibling_before.size);
        }
        break;
      case Replaced: EXPECT_TRUE(sibling_now.regular()); break;
    }
    EXPECT_EQ(slurp(dir / "elsewhere-a") + slurp(dir / "elsewhere-c"), targets) << "a link's target was written";

    EXPECT_EQ(trade_ids(load_trade_file(cj, "A1", "20261214").trades), c.next);
  }
}

// The orders of a sibling taken in are newer than the file's: they come
// first, and an order both hold comes back in the sibling's state. Other
// investors' orders of the day are written back even with no row of the
// login's; the sibling goes only once the file holds them.
TEST(OrderFile, ASiblingTakenInComesFirstAndGoesOnlyOnceTheFileHoldsItsOrders) {
  TempDir dir;
  const std::string cjwt = dir / "cjwt.dat", beside = cjwt + ".new";
  Order reported = order("U1", '1', "000123000001");
  reported.OrderStatus = '1';
  Order traded = reported;
  traded.OrderStatus = '3';
  const Order older = order("U1", '1', "000123000002"), newer = order("U1", '1', "000123000003");
  const Order other = order("X9", '1', "000123000009");
  spit(cjwt, bytes_of(std::vector<Order>{reported, older}));
  spit(beside, bytes_of(std::vector<Order>{newer, traded, other}));

  OrderFile f = load_order_file(cjwt, "ACC", "U1", "20261214");
  EXPECT_EQ(f.save_path, cjwt);
  EXPECT_EQ(f.merged, beside);
  EXPECT_NE(f.taken_in.find(beside), std::string::npos) << f.taken_in;
  ASSERT_EQ(f.orders.size(), 3u);
  EXPECT_EQ(bytes_of(f.orders), bytes_of(std::vector<Order>{newer, traded, older}));
  ASSERT_EQ(f.others.size(), 1u);

  // The file cannot be replaced: both stay as they are.
  ASSERT_TRUE(std::filesystem::create_directory(cjwt + ".tmp"));
  std::string error;
  EXPECT_FALSE(save_order_file(cjwt, {}, f.orders, f.others, "20261214", error, f.merged));
  EXPECT_TRUE(orv::files::link_status(beside).regular());
  ASSERT_TRUE(std::filesystem::remove(cjwt + ".tmp"));

  // No row of the login's: the other investor's order still reaches the file.
  ASSERT_TRUE(save_order_file(cjwt, {}, f.orders, f.others, "20261214", error, f.merged)) << error;
  EXPECT_FALSE(orv::files::link_status(beside).exists());
  EXPECT_EQ(slurp(cjwt), bytes_of(std::vector<Order>{other}));
}

// A batch record file refused at load is kept, and says that no basket may
// run; one of another day is emptied by a new file, never through a link.
TEST(BatchFile, ARefusedFileIsKeptAndBlocksBasketsAndAnOlderOneIsEmptiedWithoutFollowingALink) {
  const std::string today = local_day(time(nullptr));
  TempDir dir;
  const std::string plxd = dir / "plxd.dat";
  make_sparse(plxd, std::uintmax_t{kMaxBatchFileBytes} + 1);
  BatchFile f = load_batch_file(plxd, today);
  EXPECT_TRUE(f.refused);
  EXPECT_NE(f.error.find("no basket can be opened"), std::string::npos) << f.error;
  EXPECT_EQ(orv::files::status(plxd).size, kMaxBatchFileBytes + 1);

  spit(dir / "victim", "keep");
  ASSERT_TRUE(orv::files::remove_file(plxd));
  std::filesystem::create_symlink(dir / "victim", plxd);
  set_mtime(dir / "victim", time(nullptr) - 2 * 86400);
  f = load_batch_file(plxd, today);
  EXPECT_TRUE(f.emptied);
  EXPECT_FALSE(f.refused);
  EXPECT_EQ(slurp(dir / "victim"), "keep");
  EXPECT_TRUE(orv::files::link_status(plxd).regular());
  EXPECT_EQ(slurp(plxd), "");
}

// A link planted as the temporary file is replaced, never written through.
TEST(ReplaceFile, ALinkInPlaceOfTheTemporaryIsNotFollowed) {
  TempDir dir;
  spit(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "cj.dat.tmp");
  std::string error;
  ASSERT_TRUE(replace_file(dir / "cj.dat", "new", error)) << error;
  EXPECT_EQ(slurp(dir / "victim"), "keep");
  EXPECT_EQ(slurp(dir / "cj.dat"), "new");
  EXPECT_TRUE(orv::files::link_status(dir / "cj.dat").regular());
}

TEST(TradeFile, RoundTripIsByteExactAndOnlyTheDaysTradesOfTheInvestorAreListed) {
  TempDir dir;
  std::vector<TradeRecord> in = {trade("A1", "20261214", "000123000001", 0.2, 1),
                                 trade("B2", "20261214", "000123000002", 0.3, 2),
                                 trade("A1", "20261211", "000123000001", 9.9, 9),  // same number, older day
                                 trade("A1", "20261214", "000123000003", 0.4, 3)};
  std::string error;
  ASSERT_TRUE(save_trade_file(dir / "cj.dat", in, {}, error)) << error;
  std::string raw = slurp(dir / "cj.dat");
  EXPECT_EQ(raw, bytes_of(in));
  EXPECT_EQ(raw.substr(73, 3), std::string(3, '\0'));  // gaps stay zero
  EXPECT_EQ(raw.substr(117, 3), std::string(3, '\0'));

  TradeFile f = load_trade_file(dir / "cj.dat", "A1", "20261214");
  EXPECT_TRUE(f.error.empty());
  ASSERT_EQ(f.trades.size(), 2u);
  EXPECT_EQ(field(f.trades[0].OrderSysID), "000123000001");
  EXPECT_EQ(f.trades[0].Price, 0.2);  // not the older day's 9.9
  EXPECT_EQ(field(f.trades[1].OrderSysID), "000123000003");
  ASSERT_EQ(f.aside.size(), 1u);
  EXPECT_EQ(field(f.aside[0].InvestorID), "B2");

  // The other investor's trade goes back; the older day's does not.
  ASSERT_TRUE(save_trade_file(dir / "cj.dat", f.trades, f.aside, error));
  EXPECT_EQ(slurp(dir / "cj.dat"), bytes_of(std::vector<TradeRecord>{in[0], in[3], in[1]}));

  // No trading day known: nothing of the file is dropped.
  TradeFile any = load_trade_file(dir / "cj.dat", "A1", "");
  EXPECT_EQ(any.trades.size(), 2u);
  EXPECT_EQ(any.aside.size(), 1u);

  // An empty list leaves the file as it is.
  ASSERT_TRUE(save_trade_file(dir / "cj.dat", {}, f.aside, error));
  EXPECT_EQ(slurp(dir / "cj.dat").size(), 3 * sizeof(TradeRecord));
}

TEST(TradeFile, TruncatedFileLosesNoWholeRecordAndNeverOverReads) {
  TempDir dir;
  std::vector<TradeRecord> in = {trade("A1", "20261214", "1", 0.2, 1), trade("A1", "20261214", "2", 0.3, 2)};
  // One whole record, then 100 bytes of the second: its date is cut off.
  spit(dir / "cj.dat", bytes_of(in).substr(0, 220));
  TradeFile f = load_trade_file(dir / "cj.dat", "A1", "20261214");
  ASSERT_EQ(f.trades.size(), 1u);
  EXPECT_EQ(field(f.trades[0].OrderSysID), "1");
  // Texts without their NUL (a lying record) are compared within the field.
  TradeRecord full = trade("A1", "20261214", "1", 0.2, 1);
  std::memset(full.InvestorID, 'A', sizeof full.InvestorID);
  std::memset(full.TradeDate, '9', sizeof full.TradeDate);
  spit(dir / "cj.dat", bytes_of(std::vector<TradeRecord>{full}));
  f = load_trade_file(dir / "cj.dat", std::string(13, 'A'), std::string(9, '9'));
  EXPECT_EQ(f.trades.size(), 1u);
}

TEST(OrderFile, LoadKeepsTheLoginsOrdersInFileOrderAndSetsTheOthersAside) {
  TempDir dir;
  std::vector<Order> in = {order("U1", '1', "000123000001"), order("X9", '1', "000123000002"),
                           order("ACC", '2', "000456000003")};
  spit(dir / "cjwt.dat", bytes_of(in));
  // Orders carry the login answer's user id, which may differ from the account.
  OrderFile f = load_order_file(dir / "cjwt.dat", "ACC", "U1", "20261214");
  ASSERT_EQ(f.orders.size(), 2u);
  EXPECT_EQ(field(f.orders[0].OrderSysID), "000123000001");
  EXPECT_EQ(field(f.orders[1].OrderSysID), "000456000003");
  ASSERT_EQ(f.others.size(), 1u);
  EXPECT_EQ(field(f.others[0].InvestorID), "X9");
  // A part record at the end is read zero-padded and belongs to nobody.
  spit(dir / "cjwt.dat", bytes_of(in) + "U1");
  f = load_order_file(dir / "cjwt.dat", "ACC", "U1", "");
  EXPECT_EQ(f.orders.size(), 2u);
  EXPECT_EQ(f.others.size(), 2u);
}

// An order of another trading day has no trades to price it: only the
// login's day is read back, for the login and for the others set aside. A
// record without a TradingDay is dated by its InsertDate; the desk's own
// records (exercises, combination orders) get the day when they are written.
TEST(OrderFile, OnlyTheTradingDaysOrdersAreReadBack) {
  TempDir dir;
  auto dated = [](const char* investor, const char* sys_id, const char* trading_day, const char* insert_date) {
    Order o = order(investor, '1', sys_id);
    set_field(o.TradingDay, trading_day);
    set_field(o.InsertDate, insert_date);
    return o;
  };
  const std::vector<Order> in = {
      dated("U1", "000123000001", "20261214", "20261214"), dated("U1", "000123000002", "20261211", "20261211"),
      dated("X9", "000123000003", "20261211", "20261211"), dated("X9", "000123000004", "20261214", ""),
      dated("U1", "000123000005", "", "20261214"),         dated("U1", "000123000006", "", ""),
      dated("U1", "000123000007", "20261211", "20261214"),
  };
  spit(dir / "cjwt.dat", bytes_of(in));
  auto numbers = [](const std::vector<Order>& v) {
    std::vector<std::string> out;
    for (const Order& o : v) out.push_back(field(o.OrderSysID));
    return out;
  };
  using Numbers = std::vector<std::string>;
  OrderFile f = load_order_file(dir / "cjwt.dat", "ACC", "U1", "20261214");
  EXPECT_EQ(numbers(f.orders), (Numbers{"000123000001", "000123000005"}));
  EXPECT_EQ(numbers(f.others), (Numbers{"000123000004"}));
  // No trading day known: every day is kept.
  OrderFile all = load_order_file(dir / "cjwt.dat", "ACC", "U1", "");
  EXPECT_EQ(all.orders.size(), 5u);
  EXPECT_EQ(all.others.size(), 2u);

  // A record of the desk's own, without a date, comes back the next start.
  Order exercise = dated("U1", "000123000008", "", "");
  exercise.Direction = 'A';
  std::string error;
  ASSERT_TRUE(save_order_file(dir / "cjwt.dat", {{'1', 8, ""}, {'1', 1, ""}}, {exercise, f.orders[0]}, f.others,
                              "20261214", error))
      << error;
  OrderFile back = load_order_file(dir / "cjwt.dat", "ACC", "U1", "20261214");
  EXPECT_EQ(numbers(back.orders), (Numbers{"000123000008", "000123000001"}));
  EXPECT_EQ(numbers(back.others), (Numbers{"000123000004"}));
  EXPECT_EQ(field(back.orders[0].TradingDay), "20261214");
}

TEST(OrderFile, RowsWithoutALearnedPrefixAreStillWrittenByteExact) {
  TempDir dir;
  std::vector<Order> newest_first = {order("U1", '1', "000123000042"), order("U1", '2', "000456789012"),
                                     order("U1", '1', "000999000042"), order("U1", '3', "77"),
                                     order("U1", '2', "000456000100")};
  std::vector<Order> others = {order("X9", '1', "000123000050")};
  std::vector<TradeRow> rows = {
      {'1', 42, ""},            // after a restart: no prefix, found by exchange and number (newest first)
      {'2', 789012, "000456"},  // prefix known: the full number
      {'1', 42, "000999"},      // the older order with the same shown number
      {'3', 77, ""},            // short OrderSysID, used whole
      {'2', 5, "000456"},       // no such order: nothing written
      {'2', 100, "000777"},     // a reloaded row under a prefix learned since
  };
  std::string error;
  ASSERT_TRUE(save_order_file(dir / "cjwt.dat", rows, newest_first, others, "20261214", error)) << error;
  std::vector<Order> expect = newest_first;
  expect.push_back(others[0]);
  EXPECT_EQ(slurp(dir / "cjwt.dat"), bytes_of(expect));

  // Second restart: the reloaded rows still have no prefix and are kept.
  OrderFile f = load_order_file(dir / "cjwt.dat", "U1", "", "20261214");
  ASSERT_EQ(f.orders.size(), 5u);
  std::vector<TradeRow> reloaded;
  for (const Order& o : f.orders) reloaded.push_back({o.ExchangeID, order_number(o), ""});
  // Two reloaded rows show 42 on the same exchange: each keeps its own record.
  ASSERT_TRUE(save_order_file(dir / "cjwt.dat", reloaded, f.orders, f.others, "20261214", error));
  EXPECT_EQ(slurp(dir / "cjwt.dat"), bytes_of(expect));

  // No rows: the file is left untouched.
  ASSERT_TRUE(save_order_file(dir / "cjwt.dat", {}, {}, {}, "20261214", error));
  EXPECT_EQ(slurp(dir / "cjwt.dat"), bytes_of(expect));
}

TEST(OrderFile, RecordLayoutMatchesTheFileFormat) {
  Order o = order("U1", '1', "000123456789");
  std::string raw(reinterpret_cast<const char*>(&o), sizeof o);
  EXPECT_EQ(raw.substr(0, 8), "20261214");
  EXPECT_EQ(raw[9], '1');
  EXPECT_EQ(raw.substr(56, 12), "000123456789");
  EXPECT_EQ(raw.substr(200, 2), "U1");
  EXPECT_EQ(raw.substr(213, 6), "\xD2\xD1\xB3\xC9\xBD\xBB");
  double amount;
  std::memcpy(&amount, raw.data() + 848, 8);
  EXPECT_EQ(amount, 6450.0);
  EXPECT_EQ(order_number(o), 456789);
}

TEST(BatchFile, OnlyTodaysFileIsReadAndAnOlderOneIsEmptied) {
  TempDir dir;
  std::vector<PlxdFileRecord> in(2);
  in[0].Seq = 1;
  set_field(in[0].FileName, "D:\\\xC5\xFA\xC1\xBF.txt");  // GBK name
  in[0].EndLine = 40;
  in[1].Seq = 2;
  in[1].ErrorCode = -3;
  std::string error;
  ASSERT_TRUE(save_batch_file(dir / "plxd.dat", in, error)) << error;
  EXPECT_EQ(slurp(dir / "plxd.dat"), bytes_of(in));

  time_t now = time(nullptr);
  BatchFile f = load_batch_file(dir / "plxd.dat", local_day(now));
  EXPECT_FALSE(f.emptied);
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(bytes_of(f.records), bytes_of(in));

  set_mtime(dir / "plxd.dat", now - 2 * 86400);
  f = load_batch_file(dir / "plxd.dat", local_day(now));
  EXPECT_TRUE(f.emptied);
  EXPECT_TRUE(f.records.empty());
  EXPECT_EQ(slurp(dir / "plxd.dat"), "");

  EXPECT_TRUE(load_batch_file(dir / "none.dat", local_day(now)).records.empty());
}

}  // namespace
}  // namespace orv::desk::ui
