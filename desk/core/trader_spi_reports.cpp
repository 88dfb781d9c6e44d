// JQTradeSpi: order and trade reports, and the order-like records of the
// exercise and combination reports and of their refused inputs.
#include "trader_spi.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "trader_spi_answers.h"

namespace orv::desk {

using spi::error_text;
using spi::is_error;

// Does nothing unless batch mode and WtqrRLog are both on. The record is pushed before the event
// is set, so that run_order_writer finds it when it wakes.
void JQTradeSpi::queue_order_copy(const CKIRVQvexJQOrderField& rec) {
  if (m_ctx.config.batch_mode() && m_ctx.config.WtqrRLog) {
    m_ctx.order_write_queue.push(rec);
    m_ctx.order_event.set();
  }
}

void JQTradeSpi::OnRtnOrder(CKIRVQvexJQOrderField* o) {
  if (!o) return;
  queue_order_copy(*o);
  // The write queue has already taken the report as it came in; the view checks below use the
  // record that apply_report hands back instead.
  CKIRVQvexJQOrderField stored = m_ctx.orders.apply_report(*o);
  if (o->OrderStatus == '6')
    log(strf("%s %s[%s][%d][%s]\r\n", m_ctx.stamp().c_str(), field(o->SecurityID).c_str(),
             field(o->OrderSysID).c_str(), o->IInfo, field(o->StatusMsg).c_str()));
  // While a batch file runs its own orders (IInfo 1 or more) get no rows;
  // an order the trader typed (IInfo 0) keeps its row up to date, or a
  // cancel or a fill meanwhile would leave it shown as it was.
  if (!batch_running() || o->IInfo == 0) {
    OrderKey k;
    // Clears the whole key first, so that whatever is not assigned below holds zeros and not
    // leftover stack bytes.
    std::memset(&k, 0, sizeof k);
    k.ExchangeID = o->ExchangeID;
    set_field(k.OrderSysID, field(o->OrderSysID));
    k.OrderOperateStatus = o->OrderOperateStatus;
    k.OrderStatus = o->OrderStatus;
    m_ctx.order_keys.push(k);
  }
  if (m_view.load()) {
    // An operate status of '2' counts only while off_hours is set, whereas '0' in either status
    // field is enough by itself. Direction '0' selects the sell panel and other directions the buy
    // panel.
    if (stored.OrderOperateStatus == '0' || (stored.OrderOperateStatus == '2' && m_ctx.off_hours.load()) ||
        stored.OrderStatus == '0')
      post(WM_SELECT_SIDE, stored.Direction == '0' ? kSelectSellPanel : kSelectBuyPanel, 1);
    // Both ends of the range count: '2' and '5' post the change, while '0', '1' and '6' do not.
    if (stored.OrderStatus >= '2' && stored.OrderStatus <= '5') post(WM_ORDER_CHANGED, 0, 0);
  }
  double freq = m_ctx.config.counter_frequency;
  // The frequency is a divisor below, so a counter without a usable one takes no measurements.
  if (m_ctx.config.TraceS && freq > 2.0) {
    long long now = m_ctx.clock().counter();
    long long start;
    if (o->OrderOperateStatus == '1' || o->OrderStatus == '5')
      start = m_ctx.last_cancel_stamp.exchange(now);
    else
      start = std::atoll(field(o->BInfo).c_str());
    // Turns counter ticks into microseconds. At a frequency of 10,000,000, a difference of 25,000
    // ticks gives 25,000 × 1000 / 10,000 = 2,500.
    int us = static_cast<int>(static_cast<double>(now - start) * 1000.0 / (freq / 1000.0));
    m_ctx.latency.add(o->ExchangeID, o->OrderStatus, o->OrderOperateStatus, us);
  }
}

void JQTradeSpi::add_trade(const TradeRecord& rec, bool to_write_back) {
  // When append returns false the trade goes no further: it is neither queued for the file nor
  // passed to the view.
  if (!m_ctx.trades.append(rec, !to_write_back)) return;
  if (to_write_back && m_ctx.config.batch_mode() && m_ctx.config.CjRLog) {
    // Pushed before the event is set, so the trade writer finds the record on waking.
    m_ctx.trade_write_queue.push(rec);
    m_ctx.trade_event.set();
  }
  // The pointer is loaded once and kept, so the test and the call use the same value even if
  // m_view changes between them.
  if (DeskView* v = m_view.load()) v->trade_added(rec);
}

void JQTradeSpi::OnRtnTrade(CKIRVQvexJQTradeField* t) {
  if (!t) return;
  // Kept even before the view exists; it is shown when the view attaches.
  add_trade(make_trade_record(*t, true), true);
}

namespace {

// Starts from zeros, so fields a caller leaves alone, such as VolumeTraded for a refused input,
// read as 0 or empty. The three codes matter later: wt_line passes them to order_type_code for
// exercise records.
CKIRVQvexJQOrderField order_like() {
  CKIRVQvexJQOrderField r;
  std::memset(&r, 0, sizeof r);
  r.OrderPriceType = '2';
  r.TimeCondition = '3';
  r.VolumeCondition = '1';
  return r;
}

// Works for each source type that has these member names. References and system numbers are named
// differently in each, so the callers copy those themselves.
template <typename T>
void common_fields(CKIRVQvexJQOrderField& r, const T& s) {
  set_field(r.InvestorID, field(s.InvestorID));
  set_field(r.AccountID, field(s.AccountID));
  set_field(r.ShareholderID, field(s.ShareholderID));
  r.ExchangeID = s.ExchangeID;
  set_field(r.SecurityID, field(s.SecurityID));
  r.IInfo = s.IInfo;
}

}  // namespace

void JQTradeSpi::OnRtnExercise(CKIRVQvexJQExerciseField* e) {
  if (!e) return;
  CKIRVQvexJQOrderField r = order_like();
  common_fields(r, *e);
  r.OrderRef = e->ExerciseRef;
  // With the reference, they name the exercise for its cancel.
  r.FrontID = e->FrontID;
  r.SessionID = e->SessionID;
  set_field(r.OrderSysID, field(e->ExerciseSysID));
  // The 'A' decides how the record is read later: text_of takes the exercise table, and wt_line
  // prints the raw status.
  r.Direction = 'A';
  r.VolumeTotalOriginal = e->Volume;
  // VolumeTraded holds the cancelled volume here, not a traded one. wt_line prints it in the field
  // where an ordinary order shows its cancelled remainder.
  r.VolumeTraded = e->VolumeCanceled;
  r.CombOffsetFlag[0] = e->ExerciseType;
  set_field(r.StatusMsg, field(e->StatusMsg));
  r.OrderStatus = e->ExerciseStatus;
  r.OrderOperateStatus = e->ExerciseOperateStatus;
  queue_order_copy(r);
  m_ctx.orders.append(r, true);
  if (DeskView* v = m_view.load()) {
    v->refresh_order_row(r, 1);
    v->post(WM_ORDER_CHANGED, 0, 0);
  }
}

void JQTradeSpi::OnErrRtnInputExercise(CKIRVQvexJQInputExerciseField* e, CKIRVQvexJQRspInfoField* info, int) {
  if (!e) return;
  CKIRVQvexJQOrderField r = order_like();
  common_fields(r, *e);
  r.OrderRef = e->ExerciseRef;
  set_field(r.OrderSysID, field(e->ExerciseSysID));
  r.Direction = 'A';
  r.VolumeTotalOriginal = e->Volume;
  r.CombOffsetFlag[0] = e->ExerciseType;
  set_field(r.StatusMsg, error_text(info));
  // Status '6' is listed as a refused record in the exercise table, and '#' matches no case in
  // operate_suffix, so the written text is that status followed by the error text.
  r.OrderStatus = '6';
  r.OrderOperateStatus = '#';
  queue_order_copy(r);
  m_ctx.orders.append(r, true);
}

void JQTradeSpi::OnRtnCombOrder(CKIRVQvexJQCombOrderField* c) {
  if (!c) return;
  CKIRVQvexJQOrderField r = order_like();
  common_fields(r, *c);
  r.OrderRef = c->CombOrderRef;
  r.FrontID = c->FrontID;
  r.SessionID = c->SessionID;
  set_field(r.OrderSysID, field(c->CombOrderSysID));
  // With 'B', wt_line reads two fields differently: CombOffsetFlag[1] as the strategy in place of
  // the order type, and BInfo as the text in place of the price. Both must therefore be filled
  // below.
  r.Direction = 'B';
  r.VolumeTotalOriginal = c->Volume;
  r.VolumeTraded = c->VolumeCanceled;
  r.CombOffsetFlag[0] = c->CombDirection;
  r.CombOffsetFlag[1] = c->CombinationStrategy;
  set_field(r.StatusMsg, field(c->StatusMsg));
  set_field(r.BInfo, field(c->ExchangeCombID));
  r.OrderStatus = c->CombOrderStatus;
  r.OrderOperateStatus = c->CombOrderOperateStatus;
  queue_order_copy(r);
  m_ctx.orders.append(r, false);
  // Unlike an exercise report, this one refreshes no row itself and only posts the change.
  post(WM_ORDER_CHANGED, 0, 0);
}

void JQTradeSpi::OnErrRtnInputCombOrder(CKIRVQvexJQInputCombOrderField* c, CKIRVQvexJQRspInfoField* info, int) {
  if (!c) return;
  CKIRVQvexJQOrderField r = order_like();
  common_fields(r, *c);
  r.OrderRef = c->CombOrderRef;
  set_field(r.OrderSysID, field(c->CombOrderSysID));
  r.Direction = 'B';
  r.VolumeTotalOriginal = c->Volume;
  r.CombOffsetFlag[0] = c->CombDirection;
  r.CombOffsetFlag[1] = c->CombinationStrategy;
  set_field(r.StatusMsg, error_text(info));
  set_field(r.BInfo, field(c->ExchangeCombID));
  // The same pair as for a refused exercise; the combination table also lists '6' as refused.
  r.OrderStatus = '6';
  r.OrderOperateStatus = '#';
  queue_order_copy(r);
  m_ctx.orders.append(r, false);
}

}  // namespace orv::desk
