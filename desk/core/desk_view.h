// Public. The seams through which the desk core reaches its windows. The UI
// implements them; tests use recording fakes. Nothing here may touch a
// window on the caller's thread: every member is called from worker or
// callback threads and must hand its work to the GUI thread (posting keeps
// the order of one thread's calls) and return without waiting.
#pragma once

#include "desk_messages.h"
#include "desk_records.h"

namespace orv::desk {

// The order desk view.
class DeskView : public MessagePort {
 public:
  // Refreshes the row of this order in the order lists (mode 1: the refresh
  // of a changed order). The record is a copy the callee may keep.
  virtual void refresh_order_row(const CKIRVQvexJQOrderField& order, int mode) = 0;
  // A trade was added to the core's trade list (TradeList); the view shows
  // it. Trades listed before the view was attached are handed over once, in
  // order, when it is attached.
  virtual void trade_added(const TradeRecord& trade) = 0;
  // The funds refresh: the view's QueryFunds (trading-account query).
  virtual void query_funds() = 0;
  // A contract row was stored: the panels whose current contract it is take
  // its price tick, decimals and name.
  virtual void contract_arrived(const CKIRVQvexJQSecurityField& security) = 0;
};

}  // namespace orv::desk
