// Internal. The last merged record of every security seen, and the merge of
// one market-data package (a whole record, or a base with parts) into it.
//
// The number of codes is capped, so a sender of endless new codes cannot
// grow it without bound. Once full, a new code takes the place of the code
// updated longest ago: a code that keeps being updated stays, and its
// base-and-parts packages always merge over its last record, whatever junk
// codes pass through. A dropped code that comes back starts afresh, as a
// code seen the first time. The drops are logged, the first at once and
// then at most one line per kDropLogIntervalUs with the count.
//
// Thread contract: one thread, the API object's callback thread.
#pragma once

#include <cstdint>
#include <vector>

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
  static constexpr std::uint64_t kDropLogIntervalUs = 10'000'000;

  explicit MdCache(int max_codes = kDefaultMaxCodes);
  MdCache(const MdCache&) = delete;
  MdCache& operator=(const MdCache&) = delete;

  // Merges one package RtnMarketData and returns the record to deliver: the
  // cached entry itself, valid until the next merge. Its SecurityID is the
  // key, which may fill all 31 bytes without a NUL; every other text is
  // terminated. Null when there is nothing to deliver (no whole record and
  // no base, or a leaf shorter than its record: the package is dropped and
  // logged).
  const QvexMarketDataField* merge(KirvBase::QvexNode* package);
  // The same, copying the record out; false for nothing to deliver.
  bool merge(KirvBase::QvexNode* package, QvexMarketDataField& merged) {
    const QvexMarketDataField* r = merge(package);
    if (r != nullptr) merged = *r;
    return r != nullptr;
  }

  int size() const { return m_map.count(); }
  int max_codes() const { return m_max_codes; }
  // Codes let go to make room for new ones.
  std::uint64_t dropped() const { return m_dropped; }
  // security: up to its NUL within 31 bytes, as the key reads it. Does not
  // count as an update.
  const QvexMarketDataField* find(char exchange, const char* security) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // One code's place in the order of updates, newest first. Its index is
  // the map node's value (plus 1: a null value would stand for the key).
  struct Place {
    QvexMarketDataField* record;  // the map node's copy
    std::uint32_t newer;
    std::uint32_t older;
  };
  void unlink(std::uint32_t place);
  void link_newest(std::uint32_t place);
  void make_newest(std::uint32_t place);
  // Frees the place of the code updated longest ago and returns it.
  std::uint32_t drop_oldest();
  QvexMarketDataField* insert(const QvexMarketDataField& work);
  void report_drop();

  KirvBase::Map m_map;
  const int m_max_codes;
  std::vector<Place> m_places;
  std::uint32_t m_newest = kNone;
  std::uint32_t m_oldest = kNone;
  std::uint64_t m_dropped = 0;
  std::uint64_t m_unreported = 0;
  bool m_reported = false;
  std::uint64_t m_last_report_us = 0;
};

}  // namespace KIRVJQAPI
