// Internal. The last merged record of every security seen, and the merge of
// one market-data package (a whole record, or a base with parts) into it.
//
// Thread contract: one thread, the API object's callback thread.
#pragma once

#include "map.h"
#include "qvex_records.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

std::uint32_t HashMarketDataKey(KirvBase::Map::Key record);
// 0 when ExchangeID and SecurityID (up to its NUL within 31 bytes) agree.
int CompareMarketDataKey(KirvBase::Map::Key a, KirvBase::Map::Key b);

class MdCache {
 public:
  MdCache();
  MdCache(const MdCache&) = delete;
  MdCache& operator=(const MdCache&) = delete;

  // Merges one package 0x7004 and returns the record to deliver: the cached
  // entry itself, valid until the next merge. Null when there is nothing to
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
  const QvexMarketDataField* find(char exchange, const char* security) const;

 private:
  KirvBase::Map m_map;
};

}  // namespace KIRVJQAPI
