#include "trader_spi.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_adapter.h"

namespace orv::desk {

namespace {

bool is_error(const CKIRVQvexJQRspInfoField* info) { return info && info->ErrorID != 0; }
std::string error_text(const CKIRVQvexJQRspInfoField* info) { return info ? field(info->ErrorMsg) : std::string(); }

// money × 100, rounded to a whole number in 64 bits: no overflow, and the
// change test does not depend on how a value happens to sit in binary.
long long cents(double v) { return static_cast<long long>(v * 100.0 + (v < 0 ? -1e-7 : 1e-7)); }

// The transferable spot quantity: never printed as a huge unsigned number.
std::string transferable_text(long long v) { return strf("%lld", v < 0 ? 0LL : v); }

}  // namespace

char order_type_code(char p, char t, char v) {
  struct Row {
    char p, t, v, code;
  };
  static const Row rows[] = {{'2', '1', '3', '1'}, {'1', '1', '3', '4'}, {'1', '1', '1', '3'}, {'1', '3', '1', 'K'},
                             {'a', '3', '1', 'J'}, {'G', '1', '1', 'G'}, {'3', '3', '1', 'H'}};
  for (const Row& r : rows)
    if (r.p == p && r.t == t && r.v == v) return r.code;
  return '0';
}

void JQTradeSpi::set_view(DeskView* view) {
  m_view.store(view);
  if (view)
    for (const TradeRecord& t : m_ctx.trades.snapshot()) view->trade_added(t);
}

void JQTradeSpi::post(unsigned message, std::uintptr_t w, std::intptr_t l) {
  if (DeskView* v = m_view.load()) v->post(message, w, l);
}

void JQTradeSpi::log(const std::string& line) { m_ctx.log(line); }

bool JQTradeSpi::batch_running() const { return m_ctx.plxd_running.load() != 0; }

void JQTradeSpi::queue_order_copy(const CKIRVQvexJQOrderField& rec) {
  if (m_ctx.config.batch_mode() && m_ctx.config.WtqrRLog) {
    m_ctx.order_write_queue.push(rec);
    m_ctx.order_event.set();
  }
}

void JQTradeSpi::query_error(const CKIRVQvexJQRspInfoField* info) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s[%d] \r\n", m_ctx.stamp().c_str(), error_text(info).c_str(), info->ErrorID);
  m_ctx.set_last_message(line);
  log(line);
}

void JQTradeSpi::input_refused(const std::string& line) {
  m_ctx.set_last_message(line);
  if (!batch_running()) post(WM_SHOW_STATUS, 1, 0);
  log(line);
}

void JQTradeSpi::action_refused(const CKIRVQvexJQRspInfoField* info, const std::string& formed, const char* security) {
  m_ctx.set_last_message(formed);
  if (!batch_running()) post(WM_SHOW_STATUS, 2, 0);
  std::string line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), security, error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
}

template <typename Record>
void JQTradeSpi::transfer_done(const Record* t, Record CGlocalVarManager::*slot, unsigned message) {
  if (!t || t->TransferStatus != '1' || !m_view.load() || !m_ctx.state) return;
  {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state.get()->*slot = *t;
  }
  post(message, 0, 0);
}

void JQTradeSpi::OnFrontConnected() {
  if (!m_ctx.state) return;
  m_ctx.state->m_bConnected = 1;
  if (m_ctx.td_disconnect_reason.load() != 0) post(WM_RECONNECTED, kReconnectedTrader, 0);
  log(strf("%s [TD]Connected!\r\n", m_ctx.stamp().c_str()));
}

void JQTradeSpi::OnFrontDisconnected(int nReason) {
  if (!m_ctx.state) return;
  m_ctx.state->m_bConnected = 0;
  m_ctx.state->m_bLoggedIn = 0;
  m_ctx.td_disconnect_reason = nReason;
  log(strf("%s [TD]DisConn!\r\n", m_ctx.stamp().c_str()));
}

void JQTradeSpi::OnRspError(CKIRVQvexJQRspInfoField* info, int, bool) {
  if (!info) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
}

void JQTradeSpi::OnRspConnectionInfo(CKIRVQvexJQConnectionInfoField* conn, CKIRVQvexJQRspInfoField* info, int) {
  if (is_error(info)) {
    std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    log(line);
    m_ctx.set_last_message(line);
  }
  if (conn && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state->m_connectionInfo = *conn;
  }
}

void JQTradeSpi::OnRspUserLogin(CKIRVQvexJQRspUserLoginField* login, CKIRVQvexJQRspInfoField* info, int) {
  if (!m_ctx.state) return;
  if (is_error(info) || !login) {
    m_ctx.state->m_bLoggedIn = 0;
    m_ctx.login_state = 3;
    std::string line = strf("%s [Login]%s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    log(line);
    m_ctx.set_last_message(line);
    return;
  }
  m_ctx.login_state = 1;
  {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state->m_loginInfo = *login;
  }
  m_ctx.state->m_nMaxOrderRef = login->MaxOrderRef;
  m_ctx.state->m_bLoggedIn = 1;
  m_ctx.set_trading_day(field(login->TradingDay));
  if (m_ctx.td_disconnect_reason.exchange(0) == 0) post(WM_LOGIN_DONE, 1, 0);
}

void JQTradeSpi::OnRspUserLogout(CKIRVQvexJQUserLogoutField*, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) && m_ctx.state) m_ctx.state->m_bLoggedIn = 0;
}

void JQTradeSpi::OnRspInputOrder(CKIRVQvexJQInputOrderField* o, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !o) return;
  std::string line;
  if (batch_running()) {
    line = strf("%s,%d,%s,%c,%s,%c,%c,%c,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), o->IInfo,
                field(o->InvestorID).c_str(), o->ExchangeID, field(o->SecurityID).c_str(), o->Direction,
                o->CombOffsetFlag[0], order_type_code(o->OrderPriceType, o->TimeCondition, o->VolumeCondition),
                o->LimitPrice, o->VolumeTotalOriginal, error_text(info).c_str());
  } else {
    line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), field(o->SecurityID).c_str(), error_text(info).c_str());
  }
  input_refused(line);
}

void JQTradeSpi::OnRspInputExercise(CKIRVQvexJQInputExerciseField* e, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !e) return;
  std::string line;
  if (batch_running())
    line = strf("%s,%d,%s,%c,%s,%c,%c,%c,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), e->IInfo,
                field(e->InvestorID).c_str(), e->ExchangeID, field(e->SecurityID).c_str(), 'A', e->ExerciseType, '0',
                0.0, e->Volume, error_text(info).c_str());
  else
    line = strf("%s %s[%s]\r\n", m_ctx.stamp().c_str(), field(e->SecurityID).c_str(), error_text(info).c_str());
  input_refused(line);
}

void JQTradeSpi::OnRspInputCombOrder(CKIRVQvexJQInputCombOrderField* c, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !c) return;
  std::string line;
  if (batch_running())
    line = strf("%s,%d,%s,%c,%s,%c,%c,%c,%s,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), c->IInfo,
                field(c->InvestorID).c_str(), c->ExchangeID, field(c->SecurityID).c_str(), 'B', c->CombDirection,
                c->CombinationStrategy, field(c->ExchangeCombID).c_str(), c->Volume, error_text(info).c_str());
  else
    line = strf("%s %s[%s]\r\n", m_ctx.stamp().c_str(), field(c->SecurityID).c_str(), error_text(info).c_str());
  input_refused(line);
}

void JQTradeSpi::OnRspInputOrderAction(CKIRVQvexJQInputOrderActionField* a, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) || !a) return;
  m_ctx.set_last_message(strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
  if (!batch_running()) post(WM_SHOW_STATUS, 2, 0);
  std::string line;
  if (batch_running())
    line = strf("%s,%d,%s,%c,%s,,,,,1,%s,%s \r\n", m_ctx.stamp().c_str(), a->IInfo, field(a->InvestorID).c_str(),
                a->ExchangeID, field(a->SecurityID).c_str(), field(a->OrderSysID).c_str(), error_text(info).c_str());
  else
    line = strf("%s [%s]%s \r\n", m_ctx.stamp().c_str(), field(a->SecurityID).c_str(), error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
}

void JQTradeSpi::OnRspInputExerciseAction(CKIRVQvexJQInputExerciseActionField* a, CKIRVQvexJQRspInfoField* info,
                                          int) {
  if (!is_error(info) || !a) return;
  std::string formed;
  if (batch_running()) {
    formed = strf("%s,%d,%s,%c,%s,%c,%c,%c,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), a->IInfo,
                  field(a->InvestorID).c_str(), a->ExchangeID, field(a->SecurityID).c_str(), 'A',
                  a->ExerciseActionFlag, '0', 0.0, 0, error_text(info).c_str());
    if (m_ctx.state) m_ctx.state->write_error_log(formed);
  } else {
    formed = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  }
  action_refused(info, formed, field(a->SecurityID).c_str());
}

void JQTradeSpi::OnRspInputCombOrderAction(CKIRVQvexJQInputCombOrderActionField* a, CKIRVQvexJQRspInfoField* info,
                                           int) {
  if (!is_error(info) || !a) return;
  std::string formed;
  if (batch_running())
    formed = strf("%s,%d,%s,%c,%s,%c,%c,%c,%.4f,%d,0,#,%s \r\n", m_ctx.stamp().c_str(), a->IInfo,
                  field(a->InvestorID).c_str(), a->ExchangeID, field(a->SecurityID).c_str(), 'B',
                  a->CombOrderActionFlag, '0', 0.0, 0, error_text(info).c_str());
  else
    formed = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  action_refused(info, formed, field(a->SecurityID).c_str());
}

void JQTradeSpi::OnRtnOrder(CKIRVQvexJQOrderField* o) {
  if (!o) return;
  queue_order_copy(*o);
  CKIRVQvexJQOrderField stored = m_ctx.orders.apply_report(*o);
  if (o->OrderStatus == '6')
    log(strf("%s %s[%s][%d][%s]\r\n", m_ctx.stamp().c_str(), field(o->SecurityID).c_str(),
             field(o->OrderSysID).c_str(), o->IInfo, field(o->StatusMsg).c_str()));
  if (!batch_running()) {
    OrderKey k;
    std::memset(&k, 0, sizeof k);
    k.ExchangeID = o->ExchangeID;
    set_field(k.OrderSysID, field(o->OrderSysID));
    k.OrderOperateStatus = o->OrderOperateStatus;
    k.OrderStatus = o->OrderStatus;
    m_ctx.order_keys.push(k);
  }
  if (m_view.load()) {
    if (stored.OrderOperateStatus == '0' || (stored.OrderOperateStatus == '2' && m_ctx.off_hours.load()) ||
        stored.OrderStatus == '0')
      post(WM_SELECT_SIDE, stored.Direction == '0' ? kSelectSellPanel : kSelectBuyPanel, 1);
    if (stored.OrderStatus >= '2' && stored.OrderStatus <= '5') post(WM_ORDER_CHANGED, 0, 0);
  }
  double freq = m_ctx.config.counter_frequency;
  if (m_ctx.config.TraceS && freq > 2.0) {
    long long now = m_ctx.clock().counter();
    long long start;
    if (o->OrderOperateStatus == '1' || o->OrderStatus == '5')
      start = m_ctx.last_cancel_stamp.exchange(now);
    else
      start = std::atoll(field(o->BInfo).c_str());
    int us = static_cast<int>(static_cast<double>(now - start) * 1000.0 / (freq / 1000.0));
    m_ctx.latency.add(o->ExchangeID, o->OrderStatus, o->OrderOperateStatus, us);
  }
}

void JQTradeSpi::add_trade(const TradeRecord& rec, bool to_write_back) {
  if (!m_ctx.trades.append(rec, !to_write_back)) return;
  if (to_write_back && m_ctx.config.batch_mode() && m_ctx.config.CjRLog) {
    m_ctx.trade_write_queue.push(rec);
    m_ctx.trade_event.set();
  }
  if (DeskView* v = m_view.load()) v->trade_added(rec);
}

void JQTradeSpi::OnRtnTrade(CKIRVQvexJQTradeField* t) {
  if (!t) return;
  // Kept even before the view exists; it is shown when the view attaches.
  add_trade(make_trade_record(*t, true), true);
}

namespace {

CKIRVQvexJQOrderField order_like() {
  CKIRVQvexJQOrderField r;
  std::memset(&r, 0, sizeof r);
  r.OrderPriceType = '2';
  r.TimeCondition = '3';
  r.VolumeCondition = '1';
  return r;
}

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
  r.Direction = 'A';
  r.VolumeTotalOriginal = e->Volume;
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
  r.OrderStatus = '6';
  r.OrderOperateStatus = '#';
  queue_order_copy(r);
  m_ctx.orders.append(r, false);
}

// Transfers and inquiries.

void JQTradeSpi::OnRspInputTransferFund(CKIRVQvexJQInputTransferFundField*, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  m_ctx.set_last_message(line);
  post(WM_SHOW_STATUS, 2, 4);
  log(line);
}

void JQTradeSpi::OnErrRtnInputTransferFund(CKIRVQvexJQInputTransferFundField* f, CKIRVQvexJQRspInfoField* info,
                                           int id) {
  OnRspInputTransferFund(f, info, id);
}

void JQTradeSpi::OnRtnTransferFund(CKIRVQvexJQTransferFundField* t) {
  transfer_done(t, &CGlocalVarManager::m_fundTransfer, WM_FUND_TRANSFER_DONE);
}

void JQTradeSpi::OnRspInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField*,
                                                 CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  m_ctx.set_last_message(error_text(info));
  post(WM_STOCK_TRANSFER_FAILED, 0, 0);
  if (m_ctx.config.RLog && m_ctx.state) m_ctx.state->write_main_log(line);
}

void JQTradeSpi::OnRtnTransferStockPosition(CKIRVQvexJQTransferStockPositionField* t) {
  transfer_done(t, &CGlocalVarManager::m_stockTransfer, WM_STOCK_TRANSFER_DONE);
}

void JQTradeSpi::OnErrRtnInputTransferStockPosition(CKIRVQvexJQInputTransferStockPositionField*,
                                                    CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info)) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  m_ctx.set_last_message(error_text(info));
  post(WM_STOCK_TRANSFER_FAILED, 0, 0);
  log(line);
}

void JQTradeSpi::OnRspInquiryJZFund(CKIRVQvexJQRspInquiryJZFundField* r, CKIRVQvexJQRspInfoField* info, int) {
  if (is_error(info)) {
    std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    m_ctx.set_last_message(line);
    post(WM_SHOW_STATUS, 2, 0);
    log(line);
  }
  if (r && m_ctx.state) {
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      m_ctx.state->m_jzFund = *r;
    }
    m_ctx.jz_fund_ready = 1;
  }
}

void JQTradeSpi::OnRspInquiryBankAccountFund(CKIRVQvexJQRspInquiryBankAccountFundField* r,
                                             CKIRVQvexJQRspInfoField* info, int) {
  if (is_error(info)) {
    m_ctx.set_last_message(error_text(info));
    log(strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
  }
  if (r && m_ctx.state) {
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      m_ctx.state->m_bankFund = *r;
    }
    m_ctx.bank_fund_ready = 1;
  }
}

namespace {
template <typename T>
long long transferable_of(const T& r) {
  return static_cast<long long>(r.HistoryPos) + r.TodayBSPos + r.TodayPRPos - r.HistoryPosFrozen -
         r.TodayBSPosFrozen - r.TodayPRPosFrozen;
}
}  // namespace

void JQTradeSpi::OnRspInquiryStockPosition(CKIRVQvexJQRspInquiryStockPositionField* r, CKIRVQvexJQRspInfoField* info,
                                           int) {
  if (is_error(info)) {
    m_ctx.set_last_message(error_text(info));
    log(strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str()));
    post(WM_STOCK_TRANSFER_FAILED, 0, 0);
    return;
  }
  if (r && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state->m_strTransferable = transferable_text(transferable_of(*r));
  }
  post(WM_STOCK_INQUIRY_DONE, 0, 0);
}

void JQTradeSpi::OnRspQryStockPosition(CKIRVQvexJQStockPositionField* r, CKIRVQvexJQRspInfoField* info, int, bool) {
  if (is_error(info)) {
    std::string line = strf("%s %s \r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
    m_ctx.set_last_message(error_text(info));
    if (m_ctx.config.RLog && m_ctx.state) m_ctx.state->write_main_log(line);
    post(WM_STOCK_TRANSFER_FAILED, 0, 0);
    return;
  }
  if (r && m_ctx.state) {
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    m_ctx.state->m_strTransferable = transferable_text(transferable_of(*r));
  }
  post(WM_STOCK_INQUIRY_DONE, 0, 0);
}

// Queries.

void JQTradeSpi::OnRspQrySecurity(CKIRVQvexJQSecurityField* s, CKIRVQvexJQRspInfoField* info, int, bool last) {
  if (is_error(info)) {
    std::string code = m_ctx.position_keys.mark_pending(info->ErrorID);
    std::string line = strf("%s %s[%s] \r\n", m_ctx.stamp().c_str(), error_text(info).c_str(), code.c_str());
    m_ctx.set_last_message(line);
    log(line);
  }
  if (s && m_ctx.securities.insert_first(*s)) {
    // The panels are updated on the GUI thread, never from here.
    if (DeskView* v = m_view.load()) v->contract_arrived(*s);
  }
  if (last) {
    m_ctx.security_busy = 0;
    post(WM_SECURITIES_READY, 0, 0);
  }
}

void JQTradeSpi::OnRspQryShareholderAccount(CKIRVQvexJQShareholderAccountField* r, CKIRVQvexJQRspInfoField* info, int,
                                            bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    log(strf("%s ExchangeID:%c,ShareholderIDType:%c,InvestorID:%s,MarketID:%c,ShareholderID:%s \r\n",
             m_ctx.stamp().c_str(), r->ExchangeID, r->ShareholderIDType, field(r->InvestorID).c_str(), r->MarketID,
             field(r->ShareholderID).c_str()));
    std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
    bool keep = true;
    for (const auto& s : m_ctx.state->m_shareholderList) {
      // One account per exchange (the first); a repeated row is not stored twice.
      if (s.ExchangeID == r->ExchangeID) keep = false;
    }
    if (keep) m_ctx.state->m_shareholderList.push_back(*r);
  }
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_SHAREHOLDERS_READY, 0, 0);
  }
}

void JQTradeSpi::OnRspQryTradingAccount(CKIRVQvexJQTradingAccountField* r, CKIRVQvexJQRspInfoField* info, int,
                                        bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool changed;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      CKIRVQvexJQTradingAccountField& a = m_ctx.state->m_tradingAccount;
      changed = cents(r->UsefulMoney) != cents(a.UsefulMoney) || cents(r->Commission) != cents(a.Commission) ||
                cents(r->CurrMargin) != cents(a.CurrMargin) || cents(r->Deposit) != cents(a.Deposit) ||
                cents(r->Withdraw) != cents(a.Withdraw) || cents(r->FetchLimit) != cents(a.FetchLimit) ||
                cents(r->RoyaltyIn) != cents(a.RoyaltyIn) || cents(r->RoyaltyOut) != cents(a.RoyaltyOut);
      // Every field, the risk fields included: the funds write-back prints them.
      a = *r;
    }
    if (changed && m_ctx.config.ZJLog) post(WM_ZJLOG_DUE, 0, 0);
  }
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_FUNDS_READY, 0, 0);
  }
}

void JQTradeSpi::OnRspQryOrder(CKIRVQvexJQOrderField* r, CKIRVQvexJQRspInfoField* info, int, bool last) {
  query_error(info);
  if (r) {
    if (m_ctx.order_export.load()) {
      m_ctx.export_orders.push(*r);
      m_ctx.md.subscribe(field(r->SecurityID), r->ExchangeID);
    } else {
      m_ctx.orders.apply_report(*r);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;  // also with no view, so the chain is never left busy
    post(WM_ORDERS_READY, static_cast<std::uintptr_t>(m_ctx.order_export.load()), 0);
  }
}

void JQTradeSpi::OnRspQryTrade(CKIRVQvexJQTradeField* r, CKIRVQvexJQRspInfoField* info, int, bool last) {
  query_error(info);
  if (r) add_trade(make_trade_record(*r, false), false);
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_TRADES_READY, 0, 0);
  }
}

void JQTradeSpi::OnRspQryPosition(CKIRVQvexJQPositionField* r, CKIRVQvexJQRspInfoField* info, int, bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool queue = false;
    bool is_new = false;
    CKIRVQvexJQPositionField copy;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      CKIRVQvexJQPositionField* found = nullptr;
      for (auto& p : m_ctx.state->m_positionList) {
        if (std::strcmp(p.InvestorID, r->InvestorID) == 0 && std::strcmp(p.SecurityID, r->SecurityID) == 0 &&
            std::strcmp(p.ShareholderID, r->ShareholderID) == 0 && p.ExchangeID == r->ExchangeID &&
            p.PosiDirection == r->PosiDirection && p.HedgeFlag == r->HedgeFlag) {
          found = &p;
          break;
        }
      }
      if (found) {
        bool changed = found->TodayPos != r->TodayPos || found->LongFrozen != r->LongFrozen ||
                       found->ShortFrozen != r->ShortFrozen || found->OpenVolume != r->OpenVolume ||
                       found->CloseVolume != r->CloseVolume;
        // HistoryPos .. OpenPosCost; PreCloseProfit, TodayCloseProfit,
        // UnderlyingMultiple and BuyQuotaUsed keep their first values.
        const std::size_t from = offsetof(CKIRVQvexJQPositionField, HistoryPos);
        const std::size_t to = offsetof(CKIRVQvexJQPositionField, OpenPosCost) + sizeof(double);
        std::memcpy(reinterpret_cast<char*>(found) + from, reinterpret_cast<const char*>(r) + from, to - from);
        queue = changed && m_ctx.config.GPLog;
        copy = *found;
      } else {
        m_ctx.state->m_positionList.push_back(*r);
        copy = *r;
        is_new = true;
        queue = m_ctx.config.GPLog;
      }
    }
    if (is_new) {
      m_ctx.position_keys.add(r->ExchangeID, r->SecurityID);
      m_ctx.md.subscribe(field(r->SecurityID), r->ExchangeID);
    }
    if (queue) {
      m_ctx.position_write_queue.push(copy);
      post(WM_GPLOG_DUE, 0, 0);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_POSITIONS_READY, 0, 0);
  }
}

void JQTradeSpi::OnRspQryTradingFee(CKIRVQvexJQTradingFeeField* r, CKIRVQvexJQRspInfoField* info, int, bool last) {
  query_error(info);
  if (r) {
    m_ctx.trading_fees.push(*r);
    m_ctx.last_fee_exchange = r->ExchangeID;
  }
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_TRADING_FEES_READY, static_cast<std::uintptr_t>(m_ctx.last_fee_exchange.load() - '0'), 0);
  }
}

void JQTradeSpi::OnRspQryInvestorTradingFee(CKIRVQvexJQInvestorTradingFeeField* r, CKIRVQvexJQRspInfoField* info, int,
                                            bool last) {
  query_error(info);
  if (r) {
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
    post(WM_INVESTOR_FEES_READY, 0, 0);
  }
}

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
    for (const auto& d : m_ctx.state->m_transferDetailList) dup = dup || d.ApplySerial == r->ApplySerial;
    if (!dup) m_ctx.state->m_transferDetailList.push_back(*r);
  }
  if (last) post(WM_TRANSFER_DETAILS_READY, 0, 0);
}

void JQTradeSpi::OnRspQryCombPosDetail(CKIRVQvexJQCombPosDetailField* r, CKIRVQvexJQRspInfoField* info, int,
                                       bool last) {
  query_error(info);
  if (r && m_ctx.state) {
    bool queue = false;
    CKIRVQvexJQCombPosDetailField copy;
    {
      std::lock_guard<std::mutex> lock(m_ctx.state->m_stateLock);
      auto [it, inserted] = m_ctx.state->m_combPosDetailMap.emplace(field(r->ExchangeCombID), *r);
      if (inserted) {
        queue = m_ctx.config.ZHGPLog;
      } else {
        CKIRVQvexJQCombPosDetailField& s = it->second;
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
      copy = it->second;
    }
    if (queue) {
      m_ctx.comb_pos_write_queue.push(copy);
      post(WM_ZHGPLOG_DUE, 0, 0);
    }
  }
  if (last) {
    m_ctx.query_busy = 0;
    post(WM_COMB_POSITIONS_READY, 0, 0);
  }
}

}  // namespace orv::desk
