#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "md_records_compare.h"
#include "md_api_impl.h"
#include "md_cache.h"
#include "md_log.h"
#include "md_packages.h"
#include "package_builder.h"

namespace KIRVJQAPI {
namespace {

using mdtest::differences;
using mdtest::full_record;
using mdtest::PackageBuilder;

QvexMarketDataBaseField base_of(char exchange, const char* security, const char* time, int ms) {
  QvexMarketDataBaseField b{};
  b.ExchangeID = exchange;
  std::snprintf(b.SecurityID, sizeof b.SecurityID, "%s", security);
  std::snprintf(b.UpdateTime, sizeof b.UpdateTime, "%s", time);
  b.UpdateMillisec = ms;
  return b;
}

QvexMarketDataBestPriceField best(double bid, long ask_volume) {
  QvexMarketDataBestPriceField p{};
  p.BidPrice1 = bid;
  p.BidVolume1 = 10;
  p.AskPrice1 = bid + 0.01;
  p.AskVolume1 = ask_volume;
  return p;
}

QvexMarketDataField zero_record() {
  QvexMarketDataField r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

TEST(MdCache, WholeRecordsAreCachedAndReplaced) {
  MdCache cache;
  const auto first = full_record<QvexMarketDataField>('1', "10000001", 1);
  const auto second = full_record<QvexMarketDataField>('1', "10000001", 2);
  QvexMarketDataField out;
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataField::kTid, first).root(), out));
  EXPECT_EQ(differences(out, first), "");
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataField::kTid, second).root(), out));
  EXPECT_EQ(differences(out, second), "");
  EXPECT_EQ(differences(*cache.find('1', "10000001"), second), "");
  EXPECT_EQ(cache.size(), 1);
}

// The merge rules per package shape, as a sequence on one cache: each step's
// package and the record it must deliver (or none).
TEST(MdCache, BaseAndPartsMergeOverTheCachedRecord) {
  MdCache cache;
  QvexMarketDataField out;

  // Base + BestPrice for a new security: only those eight members.
  auto expected = zero_record();
  expected.ExchangeID = '1';
  std::strcpy(expected.SecurityID, "10000002");
  std::strcpy(expected.UpdateTime, "09:30:00");
  expected.UpdateMillisec = 100;
  expected.BidPrice1 = 0.5;
  expected.BidVolume1 = 10;
  expected.AskPrice1 = 0.51;
  expected.AskVolume1 = 7;
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('1', "10000002", "09:30:00", 100))
                              .leaf(QvexMarketDataBestPriceField::kTid, best(0.5, 7))
                              .root(),
                          out));
  EXPECT_EQ(differences(out, expected), "");

  // Base + LastMatch later: level 1 kept, LastMatch and the time new.
  QvexMarketDataLastMatchField last{};
  last.LastPrice = 0.55;
  last.Volume = 1234;
  last.MDSecurityStat = '2';
  last.SettlementPrice = 0.6;
  expected.LastPrice = 0.55;
  expected.Volume = 1234;
  expected.MDSecurityStat = '2';
  expected.SettlementPrice = 0.6;
  std::strcpy(expected.UpdateTime, "09:30:01");
  expected.UpdateMillisec = 200;
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('1', "10000002", "09:30:01", 200))
                              .leaf(QvexMarketDataLastMatchField::kTid, last)
                              .root(),
                          out));
  EXPECT_EQ(differences(out, expected), "");

  // Parts without a base: nothing delivered, the cache as it was.
  EXPECT_FALSE(cache.merge(PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataBestPriceField::kTid, best(9, 9)).root(), out));
  EXPECT_EQ(differences(*cache.find('1', "10000002"), expected), "");

  // Two parts of one kind: the later one applies.
  expected.BidPrice1 = 0.7;
  expected.AskPrice1 = 0.71;
  expected.AskVolume1 = 3;
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('1', "10000002", "09:30:01", 200))
                              .leaf(QvexMarketDataBestPriceField::kTid, best(0.6, 1))
                              .leaf(QvexMarketDataBestPriceField::kTid, best(0.7, 3))
                              .root(),
                          out));
  EXPECT_EQ(differences(out, expected), "");

  // The same code on the other exchange is another entry.
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('2', "10000002", "09:30:02", 0))
                              .root(),
                          out));
  EXPECT_EQ(out.BidPrice1, 0.0);
  EXPECT_EQ(cache.size(), 2);
  // An empty package, or one of unknown leaves only, delivers nothing.
  EXPECT_FALSE(cache.merge(PackageBuilder(pkg::kRtnMarketData).root(), out));
  EXPECT_FALSE(cache.merge(PackageBuilder(pkg::kRtnMarketData).leaf(0x999, best(1, 1)).root(), out));
}

// Every part kind brings its members; together with the base they rebuild
// the whole record.
TEST(MdCache, AllPartKindsCoverEveryMember) {
  const auto r = full_record<QvexMarketDataField>('2', "90000001", 7);
  QvexMarketDataStaticField s{};
  std::memcpy(s.TradingDay, r.TradingDay, sizeof s.TradingDay);
  s.OpenPrice = r.OpenPrice;
  s.PreClosePrice = r.PreClosePrice;
  std::memcpy(s.SecurityName, r.SecurityName, sizeof s.SecurityName);
  s.UpperLimitPrice = r.UpperLimitPrice;
  s.LowerLimitPrice = r.LowerLimitPrice;
  QvexMarketDataLastMatchField l{};
  l.LastPrice = r.LastPrice, l.HighestPrice = r.HighestPrice, l.LowestPrice = r.LowestPrice;
  l.ClosePrice = r.ClosePrice, l.Volume = r.Volume, l.Turnover = r.Turnover, l.TradingCount = r.TradingCount;
  l.PERatio1 = r.PERatio1, l.PERatio2 = r.PERatio2, l.PriceUpDown1 = r.PriceUpDown1;
  l.PriceUpDown2 = r.PriceUpDown2, l.OpenInterest = r.OpenInterest, l.MDSecurityStat = r.MDSecurityStat;
  l.SettlementPrice = r.SettlementPrice;
  QvexMarketDataBestPriceField b1{r.BidPrice1, r.BidVolume1, r.AskPrice1, r.AskVolume1};
  QvexMarketDataBid23Field b23{r.BidPrice2, r.BidVolume2, r.BidPrice3, r.BidVolume3};
  QvexMarketDataAsk23Field a23{r.AskPrice2, r.AskVolume2, r.AskPrice3, r.AskVolume3};
  QvexMarketDataBid45Field b45{r.BidPrice4, r.BidVolume4, r.BidPrice5, r.BidVolume5};
  QvexMarketDataAsk45Field a45{r.AskPrice4, r.AskVolume4, r.AskPrice5, r.AskVolume5};
  MdCache cache;
  QvexMarketDataField out;
  // Parts first, base last: the order inside a package does not matter.
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataAsk45Field::kTid, a45)
                              .leaf(QvexMarketDataBid45Field::kTid, b45)
                              .leaf(QvexMarketDataAsk23Field::kTid, a23)
                              .leaf(QvexMarketDataBid23Field::kTid, b23)
                              .leaf(QvexMarketDataBestPriceField::kTid, b1)
                              .leaf(QvexMarketDataLastMatchField::kTid, l)
                              .leaf(QvexMarketDataStaticField::kTid, s)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('2', "90000001", r.UpdateTime, r.UpdateMillisec))
                              .root(),
                          out));
  EXPECT_EQ(differences(out, r), "");
}

// A leaf shorter than its record drops the whole package with a log line;
// a longer one is read as its first bytes. Texts without a NUL come out
// terminated.
TEST(MdCache, LeafSizesAreChecked) {
  std::vector<std::string> log;
  set_md_log_sink([&](const std::string& line) { log.push_back(line); });
  MdCache cache;
  QvexMarketDataField out;
  const auto r = full_record<QvexMarketDataField>('1', "10000003", 3);
  struct Case {
    std::uint16_t tid;
    int length;
    bool delivered;
  } cases[] = {
      {QvexMarketDataField::kTid, 407, false}, {QvexMarketDataField::kTid, 0, false}, {QvexMarketDataField::kTid, 500, true},
      {QvexMarketDataBaseField::kTid, 47, false},
  };
  for (const Case& c : cases) {
    PackageBuilder p(pkg::kRtnMarketData);
    if (c.tid == QvexMarketDataField::kTid) {
      p.leaf(c.tid, r, c.length);
    } else {
      p.leaf(c.tid, base_of('1', "10000009", "x", 1), c.length);
    }
    EXPECT_EQ(cache.merge(p.root(), out), c.delivered) << c.tid << "/" << c.length;
  }
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(cache.size(), 1);
  // A short part after a good base drops the package too.
  EXPECT_FALSE(cache.merge(PackageBuilder(pkg::kRtnMarketData)
                               .leaf(QvexMarketDataBaseField::kTid, base_of('1', "10000003", "x", 1))
                               .leaf(QvexMarketDataBestPriceField::kTid, best(1, 1), 31)
                               .root(),
                           out));
  EXPECT_EQ(differences(*cache.find('1', "10000003"), r), "");

  auto unterminated = r;
  std::memset(unterminated.SecurityName, 'N', sizeof unterminated.SecurityName);
  std::memset(unterminated.TradingDay, '9', sizeof unterminated.TradingDay);
  ASSERT_TRUE(cache.merge(PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataField::kTid, unterminated).root(), out));
  EXPECT_EQ(std::strlen(out.SecurityName), 40u);
  EXPECT_EQ(std::strlen(out.TradingDay), 8u);
  set_md_log_sink(nullptr);
}

// A code that fills its 31 bytes without a NUL is a key of its own: its
// 30-character prefix is another security, and neither merges over the
// other. The caller gets the code cut and terminated.
TEST(MdCache, ACodeFillingItsThirtyOneBytesIsAKeyOfItsOwn) {
  const std::string prefix(30, 'C');
  const std::string whole_code(31, 'C');
  auto full_code = full_record<QvexMarketDataField>('1', "", 1);
  std::memcpy(full_code.SecurityID, whole_code.data(), sizeof full_code.SecurityID);
  const auto prefix_code = full_record<QvexMarketDataField>('1', prefix.c_str(), 2);
  auto base = base_of('1', "", "10:00:00", 5);
  std::memcpy(base.SecurityID, whole_code.data(), sizeof base.SecurityID);

  PackageBuilder whole_full(pkg::kRtnMarketData), whole_prefix(pkg::kRtnMarketData),
      parts_full(pkg::kRtnMarketData), parts_prefix(pkg::kRtnMarketData);
  whole_full.leaf(QvexMarketDataField::kTid, full_code);
  whole_prefix.leaf(QvexMarketDataField::kTid, prefix_code);
  parts_full.leaf(QvexMarketDataBaseField::kTid, base).leaf(QvexMarketDataBestPriceField::kTid, best(7.5, 1));
  parts_prefix.leaf(QvexMarketDataBaseField::kTid, base_of('1', prefix.c_str(), "10:00:01", 6))
      .leaf(QvexMarketDataBestPriceField::kTid, best(8.5, 1));
  struct Step {
    const char* what;
    PackageBuilder* package;
    double last_price;  // of the record delivered
    double bid;
  } steps[] = {
      {"whole record, 31 characters", &whole_full, full_code.LastPrice, full_code.BidPrice1},
      {"whole record, the prefix", &whole_prefix, prefix_code.LastPrice, prefix_code.BidPrice1},
      {"base and part, 31 characters", &parts_full, full_code.LastPrice, 7.5},
      {"base and part, the prefix", &parts_prefix, prefix_code.LastPrice, 8.5},
  };

  struct Spi : CKIRVQvexJQMdSpi {
    void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override { delivered.push_back(*r); }
    std::vector<CKIRVQvexJQMarketDataField> delivered;
  } spi;
  auto* api = new CKIRVQvexJQMdApiImpl('1');
  api->RegisterSpi(&spi);
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    api->HandleMarketData(step.package->root());
    ASSERT_FALSE(spi.delivered.empty());
    const CKIRVQvexJQMarketDataField& r = spi.delivered.back();
    EXPECT_EQ(r.LastPrice, step.last_price);
    EXPECT_EQ(r.BidPrice1, step.bid);
    EXPECT_EQ(std::string(r.SecurityID), prefix);
  }
  EXPECT_EQ(api->cache().size(), 2);
  const QvexMarketDataField* whole_entry = api->cache().find('1', whole_code.c_str());
  const QvexMarketDataField* prefix_entry = api->cache().find('1', prefix.c_str());
  ASSERT_NE(whole_entry, nullptr);
  ASSERT_NE(prefix_entry, nullptr);
  EXPECT_EQ(whole_entry->BidPrice1, 7.5);
  EXPECT_EQ(prefix_entry->BidPrice1, 8.5);
  api->Release();
}

// Once full, a new code takes the place of the code updated longest ago.
// Each step merges one package and names the codes the cache holds after
// it; a package that delivers nothing is no update.
TEST(MdCache, AFullCacheDropsTheCodeUpdatedLongestAgo) {
  std::vector<std::string> log;
  set_md_log_sink([&](const std::string& line) { log.push_back(line); });
  MdCache cache(3);
  enum Kind { kWhole, kBase, kPartsOnly };
  struct Step {
    const char* code;
    Kind kind;
    std::vector<const char*> held;
  } steps[] = {
      {"A", kWhole, {"A"}},
      {"B", kWhole, {"A", "B"}},
      {"C", kWhole, {"A", "B", "C"}},
      {"A", kWhole, {"A", "B", "C"}},
      {"D", kWhole, {"A", "C", "D"}},      // B: updated longest ago
      {"C", kBase, {"A", "C", "D"}},
      {"E", kWhole, {"C", "D", "E"}},      // A
      {"D", kBase, {"C", "D", "E"}},
      {"F", kBase, {"D", "E", "F"}},       // C
      {"E", kPartsOnly, {"D", "E", "F"}},  // delivers nothing: E stays the oldest
      {"G", kWhole, {"D", "F", "G"}},      // E
  };
  int step_no = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step_no++) + ": " + step.code);
    PackageBuilder p(pkg::kRtnMarketData);
    if (step.kind == kWhole) {
      p.leaf(QvexMarketDataField::kTid, full_record<QvexMarketDataField>('1', step.code, step_no));
    } else {
      if (step.kind == kBase) p.leaf(QvexMarketDataBaseField::kTid, base_of('1', step.code, "10:00:00", step_no));
      p.leaf(QvexMarketDataBestPriceField::kTid, best(step_no, step_no));
    }
    QvexMarketDataField out;
    EXPECT_EQ(cache.merge(p.root(), out), step.kind != kPartsOnly);
    std::vector<const char*> held;
    for (const char* code : {"A", "B", "C", "D", "E", "F", "G"})
      if (cache.find('1', code) != nullptr) held.push_back(code);
    EXPECT_EQ(std::vector<std::string>(held.begin(), held.end()),
              std::vector<std::string>(step.held.begin(), step.held.end()));
    EXPECT_EQ(cache.size(), static_cast<int>(step.held.size()));
  }
  EXPECT_EQ(cache.dropped(), 4u);
  // Said once, not per code, and without the sender's codes.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("cache full (3 codes)"), std::string::npos) << log[0];
  set_md_log_sink(nullptr);
}

// A cap of a few codes set in the environment: junk codes fill it, then a
// live code's whole record comes and, between more junk, its base with a
// LastMatch part. Each of those is delivered merged over the whole record:
// name, pre-close and limits stay, the price moves.
TEST(MdCache, ALiveCodeMergesRightWhenJunkCodesFilledTheCache) {
  ::setenv("JQMDAPI_CACHE_CODES", "3", 1);
  struct Spi : CKIRVQvexJQMdSpi {
    void OnRtnMarketData(CKIRVQvexJQMarketDataField* r) override { delivered.push_back(*r); }
    std::vector<CKIRVQvexJQMarketDataField> delivered;
  } spi;
  auto* api = new CKIRVQvexJQMdApiImpl('1');
  ::unsetenv("JQMDAPI_CACHE_CODES");
  EXPECT_EQ(api->cache().max_codes(), 3);
  api->RegisterSpi(&spi);
  int junk = 0;
  auto send_junk = [&] {
    char code[16];
    std::snprintf(code, sizeof code, "9%07d", ++junk);
    api->HandleMarketData(
        PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataField::kTid, full_record<QvexMarketDataField>('1', code, junk)).root());
  };
  for (int i = 0; i < 3; ++i) send_junk();
  const auto live = full_record<QvexMarketDataField>('1', "10000001", 500);
  api->HandleMarketData(PackageBuilder(pkg::kRtnMarketData).leaf(QvexMarketDataField::kTid, live).root());
  for (int update = 1; update <= 5; ++update) {
    SCOPED_TRACE(update);
    send_junk();
    send_junk();
    QvexMarketDataLastMatchField last{};
    last.LastPrice = live.LastPrice + update;
    last.Volume = live.Volume + update;
    api->HandleMarketData(PackageBuilder(pkg::kRtnMarketData)
                              .leaf(QvexMarketDataBaseField::kTid, base_of('1', "10000001", "10:00:00", update))
                              .leaf(QvexMarketDataLastMatchField::kTid, last)
                              .root());
    const CKIRVQvexJQMarketDataField& got = spi.delivered.back();
    EXPECT_STREQ(got.SecurityID, "10000001");
    EXPECT_STREQ(got.SecurityName, live.SecurityName);
    EXPECT_EQ(got.PreClosePrice, live.PreClosePrice);
    EXPECT_EQ(got.UpperLimitPrice, live.UpperLimitPrice);
    EXPECT_EQ(got.LowerLimitPrice, live.LowerLimitPrice);
    EXPECT_EQ(got.BidPrice1, live.BidPrice1);
    EXPECT_EQ(got.LastPrice, live.LastPrice + update);
    EXPECT_EQ(got.UpdateMillisec, update);
  }
  EXPECT_EQ(api->cache().size(), 3);
  api->Release();
}

TEST(MdCache, KeyHashAndCompareAgree) {
  auto a = full_record<QvexMarketDataField>('1', "10000001", 1);
  auto b = full_record<QvexMarketDataField>('1', "10000001", 2);
  std::memset(b.SecurityID + 9, 'z', 5);  // bytes behind the NUL differ
  const auto ka = reinterpret_cast<KirvBase::Map::Key>(&a);
  const auto kb = reinterpret_cast<KirvBase::Map::Key>(&b);
  EXPECT_EQ(CompareMarketDataKey(ka, kb), 0);
  EXPECT_EQ(HashMarketDataKey(ka), HashMarketDataKey(kb));
  EXPECT_EQ(HashMarketDataKey(ka), KirvBase::hash_string(reinterpret_cast<KirvBase::Map::Key>("110000001")));
  b.ExchangeID = '2';
  EXPECT_EQ(CompareMarketDataKey(ka, kb), -1);
  EXPECT_EQ(CompareMarketDataKey(kb, ka), 1);
}

}  // namespace
}  // namespace KIRVJQAPI
