#include "view_hub.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_adapter.h"

namespace orv::desk::ui {

CViewHub::CViewHub(DeskContext& ctx, HubTarget& target)
    : m_ctx(ctx), m_target(target), m_bWTCX(ctx.config.WTCX != 0), m_bCJCX(ctx.config.CJCX != 0) {}

bool CViewHub::logged_in() const { return m_ctx.state && m_ctx.state->m_bLoggedIn.load() && m_ctx.state->m_pTraderApi; }

std::int64_t CViewHub::now_ms() const { return m_ctx.clock().counter() / 10000; }

void CViewHub::refused(const char* what) {
  m_target.post_message_box(strf(GBK("%s,登录失败[%s]，请重新登录！\r\n"), m_ctx.stamp().c_str(), what));
}

std::vector<unsigned> CViewHub::awaited() const {
  std::lock_guard<std::mutex> lock(m_watchLock);
  std::vector<unsigned> out;
  for (const auto& w : m_watches) out.push_back(w.first);
  return out;
}

void CViewHub::watch(unsigned answer, std::uintptr_t answer_w, int (CViewHub::*resend)(), int attempt) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches[answer] = Watch{answer_w, now_ms() + kQueryTimeoutMs, attempt, resend};
}

void CViewHub::answered(unsigned message) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches.erase(message);
}

void CViewHub::tick() {
  std::vector<std::pair<unsigned, Watch>> due;
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    std::int64_t now = now_ms();
    for (auto it = m_watches.begin(); it != m_watches.end();) {
      if (now < it->second.deadline) {
        ++it;
        continue;
      }
      due.emplace_back(*it);
      if (it->second.attempt < 2) {
        it->second.attempt = 2;
        it->second.deadline = now + kQueryTimeoutMs;
        ++it;
      } else {
        it = m_watches.erase(it);
      }
    }
  }
  for (auto& [msg, w] : due) {
    if (w.attempt < 2) {
      m_ctx.log(strf(GBK("%s 查询无应答，重发[%u]\r\n"), m_ctx.stamp().c_str(), msg - kWmUser));
      m_ctx.query_busy = 1;
      if (w.resend && (this->*w.resend)() == 0) continue;
      answered(msg);
    }
    // Lost twice (or not re-sent): go on as if an empty answer had come, so
    // neither the chain nor a thread waiting on the busy flag stalls.
    m_ctx.log(strf(GBK("%s 查询无应答，跳过[%u]\r\n"), m_ctx.stamp().c_str(), msg - kWmUser));
    m_ctx.query_busy = 0;
    dispatch(msg, w.answer_w, 0);
  }
}

namespace {
template <typename T>
T investor_record(DeskContext& ctx) {
  T rec;
  std::memset(&rec, 0, sizeof rec);
  set_field(rec.InvestorID, ctx.state->user_id());
  return rec;
}
}  // namespace

int CViewHub::send_shareholders() { return logged_in() ? TdQryShareholderAccount(m_ctx) : -1; }

int CViewHub::send_funds() {
  if (!logged_in()) return m_nFundsResult.load();
  int r = TdQryTradingAccount(m_ctx);
  m_nFundsResult = r;
  return r;
}

int CViewHub::send_positions() {
  if (!logged_in()) return -1;
  auto rec = investor_record<CKIRVQvexJQQryPositionField>(m_ctx);
  int r = m_ctx.state->m_pTraderApi->ReqQryPosition(&rec, m_ctx.state->next_request_id());
  if (r < 0) refused(GBK("查询持仓出错"));
  if (logged_in()) {
    auto comb = investor_record<CKIRVQvexJQQryCombPosDetailField>(m_ctx);
    if (m_ctx.state->m_pTraderApi->ReqQryCombPosDetail(&comb, m_ctx.state->next_request_id()) < 0)
      refused(GBK("查询组合持仓出错"));
  }
  return r;
}

int CViewHub::send_orders() {
  if (!logged_in()) return -1;
  auto rec = investor_record<CKIRVQvexJQQryOrderField>(m_ctx);
  return m_ctx.state->m_pTraderApi->ReqQryOrder(&rec, m_ctx.state->next_request_id());
}

int CViewHub::send_trades() {
  if (!logged_in()) return -1;
  auto rec = investor_record<CKIRVQvexJQQryTradeField>(m_ctx);
  return m_ctx.state->m_pTraderApi->ReqQryTrade(&rec, m_ctx.state->next_request_id());
}

int CViewHub::send_investor_fees() {
  if (!logged_in()) return -1;
  auto rec = investor_record<CKIRVQvexJQQryInvestorTradingFeeField>(m_ctx);
  return m_ctx.state->m_pTraderApi->ReqQryInvestorTradingFee(&rec, m_ctx.state->next_request_id());
}

int CViewHub::send_fees(char exchange) {
  if (!logged_in()) return -1;
  CKIRVQvexJQQryTradingFeeField rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ExchangeID = exchange;
  // The answer names its exchange by the last row it carried; an answer
  // without rows must still name the one asked for.
  m_ctx.last_fee_exchange = exchange;
  return m_ctx.state->m_pTraderApi->ReqQryTradingFee(&rec, m_ctx.state->next_request_id());
}
int CViewHub::send_fees_1() { return send_fees('1'); }
int CViewHub::send_fees_2() { return send_fees('2'); }

void CViewHub::query_shareholders() {
  if (!logged_in()) return;
  if (send_shareholders() == 0)
    watch(WM_SHAREHOLDERS_READY, 0, &CViewHub::send_shareholders);
  else
    m_ctx.query_busy = 0;
}

int CViewHub::QueryFunds() {
  bool sent = logged_in();
  int r = send_funds();
  if (r < 0) {
    refused(GBK("查询资金出错"));
    m_ctx.query_busy = 0;
  } else if (sent) {
    watch(WM_FUNDS_READY, 0, &CViewHub::send_funds);
  }
  return r;
}

void CViewHub::QueryPositions() {
  if (!logged_in()) return;
  if (send_positions() == 0)
    watch(WM_POSITIONS_READY, 0, &CViewHub::send_positions);
  else
    m_ctx.query_busy = 0;  // no answer will clear it
}

void CViewHub::QueryOrders() {
  if (!logged_in()) return;
  if (send_orders() == 0)
    watch(WM_ORDERS_READY, 0, &CViewHub::send_orders);
  else
    m_ctx.query_busy = 0;
}

void CViewHub::query_trades() {
  if (!logged_in()) return;
  if (send_trades() == 0)
    watch(WM_TRADES_READY, 0, &CViewHub::send_trades);
  else
    m_ctx.query_busy = 0;
}

void CViewHub::QueryInvestorFees() {
  if (!logged_in()) return;
  if (send_investor_fees() == 0)
    watch(WM_INVESTOR_FEES_READY, 0, &CViewHub::send_investor_fees);
  else
    m_ctx.query_busy = 0;
}

void CViewHub::query_trading_fees(char exchange) {
  if (!logged_in()) return;
  auto resend = exchange == '1' ? &CViewHub::send_fees_1 : &CViewHub::send_fees_2;
  if ((this->*resend)() == 0)
    watch(WM_TRADING_FEES_READY, static_cast<std::uintptr_t>(exchange - '0'), resend);
  else
    m_ctx.query_busy = 0;
}

void CViewHub::send_fees_if_none() {
  if (!m_ctx.investor_fees.snapshot().empty()) return;
  m_ctx.query_busy = 1;
  QueryInvestorFees();
}

void CViewHub::transfer_requested() { m_transferGeneration = m_loginGeneration; }

void CViewHub::forward_transfer(unsigned message, std::uintptr_t w, std::intptr_t l, bool ends) {
  // Only the answer to a request of this login reaches the dialog: a late
  // or replayed answer from before a re-login is not the answer to a new one.
  if (m_transferGeneration != m_loginGeneration) return;
  if (ends) m_transferGeneration = -1;
  if (m_target.window_open(DeskWindow::Funds)) m_target.forward(DeskWindow::Funds, message, w, l);
}

void CViewHub::UpdateCloseQuantity(const CKIRVQvexJQPositionField& p) {
  const DeskConfig& c = m_ctx.config;
  int closable = p.HistoryPos + p.TodayPos - p.HistoryPosFrozen - p.TodayPosFrozen;
  std::string code = field(p.SecurityID);
  struct Side {
    int side;
    char direction;
    int cap;
    int fill;
  } sides[] = {{2, '2', c.mcgdsl, c.mcslts}, {1, '3', c.mrgdsl, c.mrslts}};
  for (const Side& s : sides) {
    PanelState panel = m_target.panel(s.side);
    if (panel.code != code || panel.open_close != GBK("平仓") || p.PosiDirection != s.direction) continue;
    m_target.set_max_quantity(s.side, closable);
    int suggested = (s.cap > 0 && s.cap < closable) ? s.cap : closable;
    if (s.fill && !panel.quantity_typed) m_target.set_quantity(s.side, suggested);
  }
}

void CViewHub::on_login_done(std::uintptr_t w) {
  if (w != 1) return;
  ++m_loginGeneration;
  m_ctx.query_busy = 1;
  if (logged_in())
    query_shareholders();
  else
    m_ctx.query_busy = 0;
}

void CViewHub::on_orders_ready(std::uintptr_t w) {
  if (w == 1 && m_target.window_open(DeskWindow::Funds)) {
    m_target.forward(DeskWindow::Funds, WM_ORDERS_READY, w, 0);
    return;
  }
  answered(WM_ORDERS_READY);
  m_bWTCX = false;
  m_target.fill_order_lists();
  if (m_bCJCX) {
    m_ctx.query_busy = 1;
    query_trades();
  } else {
    send_fees_if_none();
  }
}

void CViewHub::on_trading_fees_ready(std::uintptr_t w) {
  answered(WM_TRADING_FEES_READY);
  if (w == 1) {
    m_ctx.query_busy = 1;
    query_trading_fees('2');
  } else if (w == 2) {
    m_target.start_position_contract();
  }
}

void CViewHub::on_reconnected(std::uintptr_t w) {
  if (w == kReconnectedTrader) {
    ++m_loginGeneration;
    m_target.trader_login();
  } else if (w == kReconnectedMdFront) {
    m_target.md_login();
  } else if (w == kReconnectedMdLogin) {
    m_target.resubscribe_quotes();
  }
}

bool CViewHub::dispatch(unsigned message, std::uintptr_t w, std::intptr_t l) {
  switch (message) {
    case WM_LOGIN_DONE:
      on_login_done(w);
      break;
    case WM_SHAREHOLDERS_READY:
      answered(message);
      m_ctx.query_busy = 1;
      m_ctx.positions_due = 1;
      QueryFunds();
      break;
    case WM_FUNDS_READY:
      answered(message);
      m_target.post_to_frame(message, w, l);
      if (m_ctx.positions_due.load()) {
        m_ctx.query_busy = 1;
        QueryPositions();
      }
      break;
    case WM_POSITIONS_READY:
      answered(message);
      if (m_target.window_open(DeskWindow::Funds)) m_target.forward(DeskWindow::Funds, message, w, l);
      if (m_bWTCX) {
        m_ctx.query_busy = 1;
        QueryOrders();
      }
      if (m_ctx.state)
        for (const auto& p : m_ctx.state->copy_positions()) UpdateCloseQuantity(p);
      break;
    case WM_ORDERS_READY:
      on_orders_ready(w);
      break;
    case WM_TRADES_READY:
      answered(message);
      m_bCJCX = false;
      send_fees_if_none();
      break;
    case WM_INVESTOR_FEES_READY:
      answered(message);
      if (m_ctx.skip_fee_query.exchange(0)) break;
      m_ctx.query_busy = 1;
      query_trading_fees('1');
      break;
    case WM_TRADING_FEES_READY:
      on_trading_fees_ready(w);
      break;
    case WM_SECURITIES_READY:
      m_ctx.securities_loaded = 1;
      m_target.fill_option_names();
      break;
    case WM_COMB_POSITIONS_READY:
      break;
    case WM_ORDER_CHANGED:
      if (w == 1) break;
      m_target.request_funds_refresh();
      m_ctx.positions_due = 1;
      break;
    case WM_SHOW_STATUS:
      m_target.post_to_frame(WM_SHOW_STATUS, 1, 0);
      if (l == 4) forward_transfer(WM_FUND_TRANSFER_FAILED, 0, 0, true);
      break;
    case WM_FUND_TRANSFER_DONE:
      forward_transfer(message, w, l, true);
      TdQryTradingAccount(m_ctx);
      break;
    case WM_STOCK_TRANSFER_DONE:
      forward_transfer(message, 0, 0, true);
      break;
    case WM_STOCK_TRANSFER_FAILED:
      // Also the answer to a spot-position inquiry, which is no transfer: with
      // none pending it still goes to the dialog's status line.
      if (m_transferGeneration == m_loginGeneration)
        forward_transfer(message, 0, 0, true);
      else if (m_target.window_open(DeskWindow::Funds))
        m_target.forward(DeskWindow::Funds, message, 0, 0);
      break;
    case WM_TRANSFER_DETAILS_READY:
    case WM_STOCK_INQUIRY_DONE:
    case WM_STOCK_TRANSFER_DLG_CLOSED:
      if (m_target.window_open(DeskWindow::Funds)) m_target.forward(DeskWindow::Funds, message, 0, 0);
      break;
    case WM_QUOTE_UPDATE:
      if (m_target.window_open(DeskWindow::Quote)) m_target.forward(DeskWindow::Quote, message, w, l);
      break;
    case WM_RECONNECTED:
      on_reconnected(w);
      break;
    case WM_ZJLOG_DUE:
      m_ctx.zj_due = 1;
      break;
    case WM_GPLOG_DUE:
      m_ctx.gp_due = 1;
      break;
    case WM_ZHGPLOG_DUE:
      m_ctx.zhgp_due = 1;
      break;
    case WM_SKIP_FEE_QUERY:
      m_ctx.skip_fee_query = 1;
      m_ctx.clock().sleep_ms(100);
      break;
    case WM_LOCK_SCREEN:
      m_target.post_to_frame(message, w, l);
      break;
    case WM_OPEN_QUOTE:
    case WM_OPEN_FUNDS:
      m_target.save_focus();
      m_target.open_window(message == WM_OPEN_QUOTE ? DeskWindow::Quote : DeskWindow::Funds);
      break;
    case WM_BATCH_ORDERS:
      if (m_target.batch_running())
        m_target.post_message_box(GBK("正在执行文件单处理!"));
      else
        m_target.open_window(DeskWindow::Batch);
      break;
    case WM_OPEN_PARAMS:
      if (m_target.batch_running())
        m_target.post_message_box(GBK("正在执行文件单处理，禁止修改参数!"));
      else
        m_target.open_params();
      break;
    case WM_QUOTE_DLG_CLOSED:
    case WM_FUNDS_DLG_CLOSED:
    case WM_BATCH_DLG_CLOSED: {
      DeskWindow win = message == WM_QUOTE_DLG_CLOSED   ? DeskWindow::Quote
                       : message == WM_FUNDS_DLG_CLOSED ? DeskWindow::Funds
                                                        : DeskWindow::Batch;
      if (m_target.window_open(win)) m_target.close_window(win);
      if (win == DeskWindow::Funds) m_ctx.positions_due = 0;
      m_target.restore_focus();
      break;
    }
    case WM_RESTORE_FOCUS:
      m_target.restore_focus();
      break;
    case WM_ORDER_LIST_ACTION:
      m_target.order_list_action(static_cast<int>(w));
      break;
    case WM_SELECT_SIDE:
    case WM_CLEAR_PRICE:
    case WM_FOCUS_NEXT:
    case WM_FOCUS_PREV:
    case WM_SEND_ORDER:
    case WM_MARKET_DATA:
    case WM_SPEAK_ALARM:
      m_target.entry_message(message, w, l);
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace orv::desk::ui
