/*
 * Builds the desk's fixed-layout trade records and its text keys, and keeps running latency
 * figures. A record is zeroed before it is filled, so its pad bytes hold zeros.
 */
#include "desk_records.h"

#include <cstring>
#include <string>

#include "desk_util.h"

namespace orv::desk {

TradeRecord make_trade_record(const CKIRVQvexJQTradeField& t, bool offset_flag) {
  TradeRecord r;
  std::memset(&r, 0, sizeof r);
  set_field(r.InvestorID, field(t.InvestorID));
  r.ExchangeID = t.ExchangeID;
  set_field(r.SecurityID, field(t.SecurityID));
  r.Direction = t.Direction;
  r.OffsetFlag = offset_flag ? t.OffsetFlag : 0;
  set_field(r.OrderSysID, field(t.OrderSysID));
  set_field(r.TradeID, field(t.TradeID));
  r.OrderRef = t.OrderRef;
  set_field(r.TradeTime, field(t.TradeTime));
  r.Price = t.Price;
  r.Volume = t.Volume;
  set_field(r.TradeDate, field(t.TradeDate));
  return r;
}

void LatencyStat::add(std::int32_t us) {
  if (us > MaxUs) MaxUs = us;
  // Values below 1 are left out of the minimum but still count in SumUs and Count. MinUs must
  // start above the real values: from 0 it would stay 0.
  if (us < MinUs && us >= 1) MinUs = us;
  SumUs += us;
  ++Count;
}

std::string order_key(char exchange, const char* order_sys_id) {
  return strf("%c_%s", exchange, order_sys_id);
}

std::string security_key(const char* security_id, char exchange) {
  return strf("%s_%c", security_id, exchange);
}

}  // namespace orv::desk
