// Internal. The last merged record of every security seen, and the merge of
// one market-data package (a whole record, or a base with parts) into it.
//
// An entry is never removed; the number of codes is capped instead, so a
// sender of endless new codes cannot grow it without bound. Once full, a
// record of a new code is merged and delivered as for a code seen the
// first time, but not kept; the refusals are logged, the first at once and
// then at most one line per kRefusalLogIntervalUs with the count.
//
// Thread contract: one thread, the API object's callback thread.
#pragma once

#include <cstdint>

#include "map.h"
#include "qvex_records.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

std::uint32_t HashMarketDataKey(KirvBase::Map::Key record);
// 0 when ExchangeID and SecurityID (up to its NUL within 31 bytes) agree.
int CompareMarketDataKey(KirvBase::Map::Key a, KirvBase::Map::Key b);

class MdCache {
 public:
  static constexpr int kDefaultMaxCodes = 100'000;
  static constexpr std::uint64_t kRefusalLogIntervalUs = 10'000'000;

  explicit MdCache(int max_codes = kDefaultMaxCodes);
  MdCache(const MdCache&) = delete;
  MdCache& operator=(const MdCache&) = delete;

  // Merges one package RtnMarketData and returns the record to deliver: the cached
  // entry itself (or, for a new code the full cache refused, a copy),
  // valid until the next merge. Its SecurityID is the key, which may fill
  // all 31 bytes without a NUL; every other text is terminated. Null when there is nothing to
  // deliver (no whole record and no base, or a leaf shorter than its record:
  // the package is dropped and logged).
  const QvexMarketDataField* merge(KirvBase::QvexNode* package);
  // The same, copying the record out; false for nothing to deliver.
  bool merge(KirvBase::QvexNode* package, QvexMarketDataField& merged) {
    const QvexMarketDataField* r = merge(package);
    if (r != nullptr) merged = *r;
    return r != nullptr;
  }

  int size() const { return m_map.count(); }
  int max_codes() const { return m_max_codes; }
  // Records of new codes not kept because the cache was full.
  std::uint64_t refused() const { return m_refused; }
  // security: up to its NUL within 31 bytes, as the key reads it.
  const QvexMarketDataField* find(char exchange, const char* security) const;

 private:
  const QvexMarketDataField* refuse(const QvexMarketDataField& work);

  KirvBase::Map m_map;
  const int m_max_codes;
  QvexMarketDataField m_refused_record{};
  std::uint64_t m_refused = 0;
  std::uint64_t m_unreported = 0;
  bool m_reported = false;
  std::uint64_t m_last_report_us = 0;
};

}  // namespace KIRVJQAPI
