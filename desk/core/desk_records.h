// Public. The desk's own records: the trade record (also the layout of
// .\cj.dat), the order and position keys, the latency statistics and the
// batch-file record (also the layout of .\plxd.dat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "trader_api.h"

namespace orv::desk {

using namespace KIRVJQAPI;

// 120 bytes, little-endian, zero between the fields.
struct TradeRecord {
  char InvestorID[13];
  char ExchangeID;
  char SecurityID[15];
  char Direction;
  char OffsetFlag;
  char OrderSysID[21];
  char TradeID[21];
  char Pad1[3];
  std::int32_t OrderRef;
  char TradeTime[9];
  char Pad2[7];
  double Price;
  std::int32_t Volume;
  char TradeDate[9];
  char Pad3[3];
};
static_assert(sizeof(TradeRecord) == 120);
static_assert(offsetof(TradeRecord, SecurityID) == 14);
static_assert(offsetof(TradeRecord, Direction) == 29);
static_assert(offsetof(TradeRecord, OrderSysID) == 31);
static_assert(offsetof(TradeRecord, TradeID) == 52);
static_assert(offsetof(TradeRecord, OrderRef) == 76);
static_assert(offsetof(TradeRecord, TradeTime) == 80);
static_assert(offsetof(TradeRecord, Price) == 96);
static_assert(offsetof(TradeRecord, Volume) == 104);
static_assert(offsetof(TradeRecord, TradeDate) == 108);

// A trade record made from a trade; offset_flag false leaves OffsetFlag 0 (as
// for queried trades).
TradeRecord make_trade_record(const CKIRVQvexJQTradeField& trade, bool offset_flag);

// An order whose row is to be refreshed. Carries the exchange as well, so
// the refresh matches by exchange and OrderSysID.
struct OrderKey {
  char ExchangeID;
  char OrderSysID[21];
  char OrderOperateStatus;
  char OrderStatus;
};

struct PositionKey {
  char ExchangeID;
  char SecurityID[15];
  std::int32_t ContractQueryError;
};

struct LatencyStat {
  char ExchangeID;
  char OrderStatus;
  char OrderOperateStatus;
  std::int32_t MaxUs;
  std::int32_t MinUs;
  std::int32_t SumUs;
  std::int32_t Count;
  void add(std::int32_t us);
};

// 128 bytes, little-endian.
struct PlxdFileRecord {
  std::int32_t Seq;
  char FileName[96];
  std::int32_t Mode;
  std::int32_t StartLine;
  std::int32_t LinesDone;
  std::int32_t EndLine;
  std::int32_t ValidCount;
  std::int32_t InvalidCount;
  std::int32_t ErrorCode;
};
static_assert(sizeof(PlxdFileRecord) == 128);
static_assert(offsetof(PlxdFileRecord, Mode) == 100);
static_assert(offsetof(PlxdFileRecord, ErrorCode) == 124);

// Caps of the data files .\cj.dat, .\cjwt.dat and .\plxd.dat, far beyond a
// day's lists of any desk: 64 MiB is 559,240 trades, 128 MiB 156,796 orders,
// 1 MiB 8,192 batch-file records. A larger file is not read.
constexpr std::size_t kMaxTradeFileBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxOrderFileBytes = std::size_t{128} << 20;
constexpr std::size_t kMaxBatchFileBytes = std::size_t{1} << 20;

// Order-store key "%c_%s" (exchange, OrderSysID) and contract key "%s_%c".
std::string order_key(char exchange, const char* order_sys_id);
std::string security_key(const char* security_id, char exchange);

}  // namespace orv::desk
