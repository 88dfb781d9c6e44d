// JQTradeSpi: the answers of the account queries and the contract query.
#include "trader_spi.h"

#include <cstddef>
#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "trader_spi_answers.h"

namespace orv::desk {

using spi::error_text;
using spi::is_error;

namespace {

// money × 100, rounded to a whole number in 64 bits: no overflow, and the
// change test does not depend on how a value happens to sit in binary.
long long cents(double v) { return static_cast<long long>(v * 100.0 + (v < 0 ? -1e-7 : 1e-7)); }

}  // namespace

// Asks the ledger what this closing call means and turns the verdict into at most one view
// message. The Closing goes back to the caller, which uses it to mark a refused contract.
QueryLedger::Closing JQTradeSpi::query_closed(unsigned message, std::uintptr_t w, int request_id,
                                              const CKIRVQvexJQRspInfoField* info) {
  // A missing info counts as error 0. The link flag goes along because an error 3 on a lost
  // connection means the query was cut off, not answered.
  QueryLedger::Closing c = m_ctx.queries.closed(request_id, info ? info->ErrorID : 0, m_bLinkLost.load());
  // A query's closing call unknown to both: one of the ledger's that it
  // forgot (its need answered long ago), whose answer runs no step.
  if (c.how == QueryLedger::Close::kNotOurs && message != 0 && m_ctx.queries.may_have_forgotten(request_id) &&
      !m_ctx.requests.made_without_ledger(request_id))
    c.how = QueryLedger::Close::kLate;
  // For a query the ledger knows, message and wparam come from its need. The arguments `message`
  // and `w` serve only the kNotOurs case.
  switch (c.how) {
    case QueryLedger::Close::kNotOurs:
      // OnRspError passes message 0, so an error whose id the ledger does not know posts nothing
      // here.
      if (message != 0) post(message, w, 0);
      break;
    case QueryLedger::Close::kAnswer: post(c.need.message(), c.need.wparam(), 0); break;
    case QueryLedger::Close::kPassed: post(c.need.message(), c.need.wparam(), kAnswerPassed); break;
    case QueryLedger::Close::kCut: post(c.need.message(), c.need.wparam(), kAnswerCut); break;
    case QueryLedger::Close::kThree: post(c.need.message(), c.need.wparam(), kAnswerThree); break;
    // Nothing is posted, so an answer to a need already settled cannot move the chain on a second
    // time.
    case QueryLedger::Close::kLate: break;
  }
  return c;
}

// Shared by OnRspError and security_closed. The need's own exchange and code pick the key, and any
// outcome other than kAnswer leaves it unmarked, so a cut query is not recorded as a refusal.
void JQTradeSpi::contract_refused(const QueryLedger::Closing& c, int error_id) {
  if (c.how == QueryLedger::Close::kAnswer && c.need.kind == QueryKind::kContract)
    m_ctx.position_keys.mark(c.need.exchange, c.need.code, error_id);
}

// Runs for every row of a contract answer, not just the last, and does nothing unless the row
// carries an error.
void JQTradeSpi::security_closed(const QueryLedger::Closing& c, const CKIRVQvexJQRspInfoField* info) {
  if (!is_error(info)) return;
  std::string code;
  // Such a query has no need to read a code from, so the pending key is marked and supplies the
  // code. After a 3 no key is marked and the line ends in empty brackets.
  if (c.how == QueryLedger::Close::kNotOurs) {
    // (a 3 is a cut query, no refusal of the contract)
    if (info->ErrorID != 3) code = m_ctx.position_keys.mark_pending(info->ErrorID);
  } else if (c.need.kind == QueryKind::kContract) {
    // The code is taken for the log line whatever the outcome. The key itself is marked only if
    // contract_refused finds a kAnswer.
    code = c.need.code;
    contract_refused(c, info->ErrorID);
  }
  std::string line = strf("%s %s[%s] \r\n", m_ctx.stamp().c_str(), error_text(info).c_str(), code.c_str());
  m_ctx.set_last_message(line);
  log(line);
}

// Only reports: the calling callback still stores its row and closes the query. ErrorID 3 with the
// text "busy" gives "<stamp> busy[3] ".
void JQTradeSpi::query_error(const CKIRVQvexJQRspInfoField* info) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s[%d] \r\n", m_ctx.stamp().c_str(), error_text(info).c_str(), info->ErrorID);
  m_ctx.set_last_message(line);
  log(line);
}

// The row is stored before the query is closed, so the view finds the contract in the store when
// the closing message reaches it. `s` may be null, and then only the closing part runs.
void JQTradeSpi::OnRspQrySecurity(CKIRVQvexJQSecurityField* s, CKIRVQvexJQRspInfoField* info, int id, bool last) {
  if (s && m_ctx.securities.insert_first(*s)) {
    // The panels are updated on the GUI thread, never from here.
    if (DeskView* v = m_view.load()) v->contract_arrived(*s);
  }
  // The ledger is told of the last row alone; telling it earlier would close the query while rows
  // are still to come.
  if (!last) {
    security_closed({}, info);
    return;
  }
  // Cleared before the closing message is posted; in the other order the view could handle the
  // message and still find the flag set.
  m_ctx.security_busy = 0;
  security_closed(query_closed(WM_SECURITIES_READY, 0, id, info), info);
}

void JQTradeSpi::OnRspQryShareholderAccount(CKIRVQvexJQShareholderAccountField* r, CKIRVQvexJQRspInfoField* info, int id,
                                            bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    log(strf("%s ExchangeID:%s,ShareholderIDType:%s,InvestorID:%s,MarketID:%s,ShareholderID:%s \r\n",
             m_ctx.stamp().c_str(), field(r->ExchangeID).c_str(), field(r->ShareholderIDType).c_str(),
             field(r->InvestorID).c_str(), field(r->MarketID).c_str(), field(r->ShareholderID).c_str()));
    // Taken after the log call, so the lock covers only the list.
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    bool keep = true;
    for (const auto& s : m_ctx.state->m_shareholderList) {
      // One account per exchange (the first); a repeated row is not stored twice.
      if (s.ExchangeID == r->ExchangeID) keep = false;
    }
    // Rows for exchanges '1', '1', '2' leave two accounts: the first row of '1' and the row of
    // '2'.
    if (keep) m_ctx.state->m_shareholderList.push_back(*r);
  }
  if (last) {
    // Outside the row's block, so an empty or failed answer frees the flag too. It comes before
    // query_closed, whose message may lead the view to send the next query.
    m_ctx.query_busy = 0;
    query_closed(WM_SHAREHOLDERS_READY, 0, id, info);
  }
}

void JQTradeSpi::OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* r, CKIRVQvexJQRspInfoField* info, int id,
                                        bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool changed;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      CKIRVQvexJQTradingAccountField& a = m_ctx.state->m_tradingAccount;
      // Compared before the record is overwritten, and in whole cents: 100.00 to 100.004 is 10000
      // both times and counts as unchanged, while 100.01 gives 10001 and counts as a change.
      changed = cents(r->UsefulMoney) != cents(a.UsefulMoney) || cents(r->Commission) != cents(a.Commission) ||
                cents(r->CurrMargin) != cents(a.CurrMargin) || cents(r->Deposit) != cents(a.Deposit) ||
                cents(r->Withdraw) != cents(a.Withdraw) || cents(r->FetchLimit) != cents(a.FetchLimit) ||
                cents(r->RoyaltyIn) != cents(a.RoyaltyIn) || cents(r->RoyaltyOut) != cents(a.RoyaltyOut);
      // Every field, the risk fields included: the funds write-back prints them.
      a = *r;
    }
    // Posted after the lock is released, and only for a change in the amounts compared above; the
    // record itself is replaced either way.
    if (changed && m_ctx.config.ZJLog) post(WM_ZJLOG_DUE, 0, 0);
  }
  if (last) {
    m_ctx.query_busy = 0;
    query_closed(WM_FUNDS_READY, 0, id, info);
  }
}

void JQTradeSpi::OnRspQryOrder(CKIRVQvexJQOrderField* r, CKIRVQvexJQRspInfoField* info, int id, bool last) {
  query_error(info);
  if (r) {
    // While an export runs, the rows go to the export queue alone and the order list is not
    // touched by them.
    if (m_ctx.order_export.load()) {
      m_ctx.export_orders.push(*r);
      m_ctx.md.subscribe(field(r->SecurityID), r->ExchangeID);
    } else {
      m_ctx.orders.apply_report(*r);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;  // also with no view, so the chain is never left busy
    // The export flag travels as wparam for a query the ledger does not know, which lets the view
    // tell an export's end from an ordinary refresh.
    query_closed(WM_ORDERS_READY, static_cast<std::uintptr_t>(m_ctx.order_export.load()), id, info);
  }
}

void JQTradeSpi::OnRspQryTrade(CKIRVQvexJQTradeField* r, CKIRVQvexJQRspInfoField* info, int id, bool last) {
  query_error(info);
  // A null row, as in an empty answer, adds nothing. The last argument is to_write_back: trades
  // learned by query are added with it off.
  if (r) add_trade(make_trade_record(*r, false), false);
  if (last) {
    m_ctx.query_busy = 0;
    query_closed(WM_TRADES_READY, 0, id, info);
  }
}

// Merges a row into the position list under the state lock, then does the subscribing, queueing
// and posting from a copy once the lock is released.
void JQTradeSpi::OnRspQryPosition(CKIRVQvexJQPositionField* r, CKIRVQvexJQRspInfoField* info, int id, bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool queue = false;
    bool is_new = false;
    CKIRVQvexJQPositionField copy;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      CKIRVQvexJQPositionField* found = nullptr;
      for (auto& p : m_ctx.state->m_positionList) {
        // All six fields together identify a position, so a long and a short position in the same
        // contract stay two records.
        if (std::strcmp(p.InvestorID, r->InvestorID) == 0 && std::strcmp(p.SecurityID, r->SecurityID) == 0 &&
            std::strcmp(p.ShareholderID, r->ShareholderID) == 0 && p.ExchangeID == r->ExchangeID &&
            p.PosiDirection == r->PosiDirection && p.HedgeFlag == r->HedgeFlag) {
          found = &p;
          break;
        }
      }
      if (found) {
        // Must be read before the copy below overwrites the old values. Only these five fields
        // trigger a write-back; a change in another copied field updates the record silently.
        bool changed = found->TodayPos != r->TodayPos || found->LongFrozen != r->LongFrozen ||
                       found->ShortFrozen != r->ShortFrozen || found->OpenVolume != r->OpenVolume ||
                       found->CloseVolume != r->CloseVolume;
        // HistoryPos .. OpenPosCost; PreCloseProfit, TodayCloseProfit,
        // UnderlyingMultiple and BuyQuotaUsed keep their first values.
        const std::size_t from = offsetof(CKIRVQvexJQPositionField, HistoryPos);
        // The copied range depends on the declaration order of the struct and on OpenPosCost being
        // a double. With HistoryPos at offset 100 and OpenPosCost at 180, 88 bytes are copied,
        // OpenPosCost included. A field moved into or out of that range changes what gets
        // refreshed.
        const std::size_t to = offsetof(CKIRVQvexJQPositionField, OpenPosCost) + sizeof(double);
        std::memcpy(reinterpret_cast<char*>(found) + from, reinterpret_cast<const char*>(r) + from, to - from);
        queue = changed && m_ctx.config.GPLog;
        copy = *found;
      } else {
        m_ctx.state->m_positionList.push_back(*r);
        copy = *r;
        is_new = true;
        // A position seen for the first time is written whenever GPLog is on, with no change test.
        queue = m_ctx.config.GPLog;
      }
    }
    if (is_new) {
      m_ctx.position_keys.add(r->ExchangeID, r->SecurityID);
      m_ctx.md.subscribe(field(r->SecurityID), r->ExchangeID);
    }
    if (queue) {
      // Pushed before the message is posted, so the record is already waiting when the view
      // handles it.
      m_ctx.position_write_queue.push(copy);
      post(WM_GPLOG_DUE, 0, 0);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;
    query_closed(WM_POSITIONS_READY, 0, id, info);
  }
}

void JQTradeSpi::OnRspQryTradingFee(CKIRVQvexJQTradingFeeField* r, CKIRVQvexJQRspInfoField* info, int id, bool last) {
  query_error(info);
  // The rows of a query whose need another answer settled are a repeat.
  if (r && !m_ctx.queries.late(id)) m_ctx.trading_fees.push(*r);
  if (last) {
    m_ctx.query_busy = 0;
    // The exchange asked, whatever the rows name (a front's default row names
    // none): the chain goes on as that exchange's.
    query_closed(WM_TRADING_FEES_READY, 0, id, info);
  }
}

void JQTradeSpi::OnRspQryInvestorTradingFee(CKIRVQvexJQInvestorTradingFeeField* r, CKIRVQvexJQRspInfoField* info, int id,
                                            bool last) {
  query_error(info);
  // Late rows are dropped here because the plain push below has no duplicate test and would store
  // them twice.
  if (r && !m_ctx.queries.late(id)) {
    // With skip_fee_query set, a row is added only if none with the same investor, exchange,
    // product and business class is held, and the first one stays.
    if (m_ctx.skip_fee_query.load()) {
      CKIRVQvexJQInvestorTradingFeeField row = *r;
      m_ctx.investor_fees.push_unless(row, [&](const CKIRVQvexJQInvestorTradingFeeField& x) {
        return std::strcmp(x.InvestorID, row.InvestorID) == 0 && x.ExchangeID == row.ExchangeID &&
               x.ProductID == row.ProductID && x.BusinessClass == row.BusinessClass;
      });
    } else {
      m_ctx.investor_fees.push(*r);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;
    query_closed(WM_INVESTOR_FEES_READY, 0, id, info);
  }
}

// The ledger plays no part here: the request id is ignored, query_busy is left alone and the last
// row always posts its message.
void JQTradeSpi::OnRspQryStockPositionTransferDetail(CKIRVQvexJQStockPositionTransferDetailField* r,
                                                     CKIRVQvexJQRspInfoField* info, int, bool last) {
  if (is_error(info)) {
    std::string line = strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    log(line);
    m_ctx.set_last_message(line);
    post(WM_SHOW_STATUS, 2, 4);
  }
  if (r && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    bool dup = false;
    // ApplySerial identifies a transfer. A repeated serial leaves the stored row as it was,
    // without refreshing it.
    for (const auto& d : m_ctx.state->m_transferDetailList) dup = dup || d.ApplySerial == r->ApplySerial;
    if (!dup) m_ctx.state->m_transferDetailList.push_back(*r);
  }
  if (last) post(WM_TRANSFER_DETAILS_READY, 0, 0);
}

void JQTradeSpi::OnRspQryCombPosDetail(CKIRVQvexJQCombPosDetailField* r, CKIRVQvexJQRspInfoField* info, int id,
                                       bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool queue = false;
    CKIRVQvexJQCombPosDetailField copy;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      // emplace inserts only when the combination id is absent; otherwise `it` points at the
      // stored record, which is updated below.
      auto [it, inserted] = m_ctx.state->m_combPosDetailMap.emplace(field(r->ExchangeCombID), *r);
      if (inserted) {
        queue = m_ctx.config.ZHGPLog;
      } else {
        CKIRVQvexJQCombPosDetailField& s = it->second;
        // Tests exactly the fields assigned below, before they are overwritten. A field added to
        // one list belongs in the other as well, or its change is missed or never stored. The
        // remaining fields keep the values of the first row.
        bool changed = s.TodayPos != r->TodayPos || s.CombinationStatus != r->CombinationStatus ||
                       s.HistoryPos != r->HistoryPos || s.Leg1HistoryPos != r->Leg1HistoryPos ||
                       s.Leg1TodayPos != r->Leg1TodayPos || s.Leg2HistoryPos != r->Leg2HistoryPos ||
                       s.Leg2TodayPos != r->Leg2TodayPos || s.HistoryPosSplitFrozen != r->HistoryPosSplitFrozen ||
                       s.TodayPosSplitFrozen != r->TodayPosSplitFrozen ||
                       s.Leg1HistoryPosSplitFrozen != r->Leg1HistoryPosSplitFrozen ||
                       s.Leg1TodayPosSplitFrozen != r->Leg1TodayPosSplitFrozen ||
                       s.Leg2HistoryPosSplitFrozen != r->Leg2HistoryPosSplitFrozen ||
                       s.Leg2TodayPosSplitFrozen != r->Leg2TodayPosSplitFrozen;
        s.TodayPos = r->TodayPos;
        s.CombinationStatus = r->CombinationStatus;
        s.HistoryPos = r->HistoryPos;
        s.Leg1HistoryPos = r->Leg1HistoryPos;
        s.Leg1TodayPos = r->Leg1TodayPos;
        s.Leg2HistoryPos = r->Leg2HistoryPos;
        s.Leg2TodayPos = r->Leg2TodayPos;
        s.HistoryPosSplitFrozen = r->HistoryPosSplitFrozen;
        s.TodayPosSplitFrozen = r->TodayPosSplitFrozen;
        s.Leg1HistoryPosSplitFrozen = r->Leg1HistoryPosSplitFrozen;
        s.Leg1TodayPosSplitFrozen = r->Leg1TodayPosSplitFrozen;
        s.Leg2HistoryPosSplitFrozen = r->Leg2HistoryPosSplitFrozen;
        s.Leg2TodayPosSplitFrozen = r->Leg2TodayPosSplitFrozen;
        queue = changed && m_ctx.config.ZHGPLog;
      }
      // Copied while the lock is still held, since `it` refers into the shared map.
      copy = it->second;
    }
    if (queue) {
      m_ctx.comb_pos_write_queue.push(copy);
      post(WM_ZHGPLOG_DUE, 0, 0);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;
    query_closed(WM_COMB_POSITIONS_READY, 0, id, info);
  }
}

}  // namespace orv::desk
