// Internal. Package and record TIDs of the market-data dialog, and checked
// access to the leaves of a received package.
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "qvex_records.h"
#include "qvexpackage.h"

namespace KIRVJQAPI {

enum MdPackageTid : std::uint16_t {
  kTidReqUserLogin = 0x3100,
  kTidRspUserLogin = 0x3101,
  kTidReqUserLogout = 0x3102,
  kTidRspUserLogout = 0x3103,
  kTidSubMarketData = 0x7000,
  kTidRspSubMarketData = 0x7001,
  kTidUnSubMarketData = 0x7002,
  kTidRspUnSubMarketData = 0x7003,
  kTidMarketDataPackage = 0x7004,
};

enum MdRecordTid : std::uint16_t {
  kRecRspInfo = 0x106,
  kRecReqUserLogin = 0x107,
  kRecRspUserLogin = 0x108,
  kRecUserLogout = 0x109,
  kRecMarketData = 0x152,
  kRecSpecificSecurity = 0x161,
  kRecMarketDataBase = 0x162,
  kRecMarketDataStatic = 0x163,
  kRecMarketDataLastMatch = 0x164,
  kRecMarketDataBestPrice = 0x165,
  kRecMarketDataBid23 = 0x166,
  kRecMarketDataAsk23 = 0x167,
  kRecMarketDataBid45 = 0x168,
  kRecMarketDataAsk45 = 0x169,
};

// Copies the leaf's record into out when its payload holds at least
// sizeof(Record) bytes (a longer leaf gives its first sizeof(Record) bytes);
// false, out untouched, for a short or missing leaf. Leaves lie at any byte
// offset, so they are copied rather than read in place.
template <typename Record>
bool read_leaf(const KirvBase::QvexNode* leaf, Record& out) {
  if (leaf == nullptr || leaf->mem_length < sizeof(Record) || leaf->length < sizeof(Record)) return false;
  std::memcpy(static_cast<void*>(&out), leaf->payload(), sizeof(Record));
  return true;
}

}  // namespace KIRVJQAPI
