/*
 * Takes each desk window message and splits the work: window changes go to the HubTarget, the next
 * account query to m_chain, and due flags into the DeskContext. The chain calls back through the
 * private QueryChainTarget methods, and its pass() re-enters dispatch with l = 0. Two counters tie
 * a transfer's answer to the login its request was made in: m_loginGeneration grows with a first
 * login and with each trader reconnection, and transfer_requested copies it into
 * m_transferGeneration. That call must therefore come before the answer is dispatched.
 */
#include "view_hub.h"

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_spi.h"

namespace orv::desk::ui {

// The chain receives *this while the hub is still being built, and the two generation counters are
// initialised after it. Its constructor may keep the reference but must not call back through it.
CViewHub::CViewHub(DeskContext& ctx, HubTarget& target) : m_ctx(ctx), m_target(target), m_chain(ctx, *this) {}

// One mark stands for the pending request. A second call in the same login changes nothing, and
// the first answer that ends a transfer clears the mark.
void CViewHub::transfer_requested() { m_transferGeneration = m_loginGeneration; }

void CViewHub::forward_transfer(unsigned message, std::uintptr_t w, std::intptr_t l, bool ends) {
  // Only the answer to a request of this login reaches the dialog: a late
  // or replayed answer from before a re-login is not the answer to a new one.
  if (m_transferGeneration != m_loginGeneration) return;
  // Cleared before the window is looked at, so an answer that finds the funds window closed still
  // ends the request. The value -1 can never match, since the login counter starts at 0 and only
  // grows.
  if (ends) m_transferGeneration = -1;
  if (m_target.window_open(DeskWindow::Funds)) m_target.forward(DeskWindow::Funds, message, w, l);
}

// Closable is the whole position less what is frozen: history 5 and today 10 with 1 and 2 frozen
// give 12. A long position ('2') is closed from the sell panel and a short one ('3') from the buy
// panel, so each row concerns one side at most, and only while that panel shows the same code and
// the close text.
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
    // A cap of 0 or less means no cap. With 12 closable, a cap of 5 suggests 5, and a cap of 0 or
    // 20 suggests 12.
    int suggested = (s.cap > 0 && s.cap < closable) ? s.cap : closable;
    if (s.fill && !panel.quantity_typed) m_target.set_quantity(s.side, suggested);
  }
}

void CViewHub::on_orders_ready(std::uintptr_t w, bool steps) {
  // An answer marked 1 belongs to the funds window alone: the lists are not refilled and the chain
  // does not step. With that window closed it is treated like an ordinary answer.
  if (w == 1 && m_target.window_open(DeskWindow::Funds)) {
    m_target.forward(DeskWindow::Funds, WM_ORDERS_READY, w, 0);
    return;
  }
  m_target.fill_order_lists();
  if (steps) m_chain.OnOrdersReady();
}

void CViewHub::on_reconnected(std::uintptr_t w, std::intptr_t l) {
  if (w == kReconnectedTrader) {
    // Raised even when the login below is skipped, so a transfer pending from before the
    // reconnection no longer matches: a request marked 1 is dropped once the counter is 2.
    ++m_loginGeneration;
    // One login per connection: a connection lost before this got here is
    // followed by a message of the next one, which logs in on it.
    const bool ended = l != 0 && m_ctx.state && m_ctx.state->m_pTradeSpi &&
                       !m_ctx.state->m_pTradeSpi->connection_stands(static_cast<std::uint64_t>(l));
    // A connection number of 0 cannot be checked, and neither can one without a trade SPI; in both
    // cases the login goes ahead.
    if (!ended) m_target.trader_login();
  } else if (w == kReconnectedMdFront) {
    if (l == 0 || m_ctx.md.connection_stands(static_cast<std::uint64_t>(l))) m_target.md_login();
  } else if (w == kReconnectedMdLogin) {
    m_target.resubscribe_quotes();
  }
}

bool CViewHub::dispatch(unsigned message, std::uintptr_t w, std::intptr_t l) {
  // A query answer the ledger did not take as one (cut off, or a 3 it asks
  // again): no step, and the panes keep what they show until the query made
  // again is answered.
  const bool answer = QueryNeed::is_answer(message);
  // Returns true although nothing was done: the message is the desk's own, and false would report
  // it as foreign.
  if (answer && (l == kAnswerCut || l == kAnswerThree)) return true;
  // The answer of a need the chain went on past: the windows' part alone.
  const bool steps = !(answer && l == kAnswerPassed);
  // The mark has served its purpose; the windows that get l forwarded below see a plain 0 instead.
  if (!steps) l = 0;
  switch (message) {
    case WM_LOGIN_DONE:
      if (w == kLoginAgain) m_target.panels_after_relogin();
      // A repeated login refreshes the panels but does not restart the query chain. The counter
      // needs no step here, as on_reconnected raises it before asking for that login.
      if (w != kLoginFirst) break;
      ++m_loginGeneration;
      m_chain.OnLoginDone();
      break;
    case WM_SHAREHOLDERS_READY:
      if (steps) m_chain.OnShareholdersReady();
      break;
    case WM_FUNDS_READY:
      m_target.post_to_frame(message, w, l);
      m_target.funds_or_fees_arrived();
      if (steps) m_chain.OnFundsReady();
      break;
    case WM_POSITIONS_READY:
      if (m_target.window_open(DeskWindow::Funds)) m_target.forward(DeskWindow::Funds, message, w, l);
      if (steps)
        m_chain.OnPositionsReady();
      else
        m_chain.OnPassedAnswer(QueryKind::kPositions);
      // Runs for a passed answer too: the closable quantities follow the stored rows, whether or
      // not the chain steps.
      if (m_ctx.state)
        for (const auto& p : m_ctx.state->copy_positions()) UpdateCloseQuantity(p);
      break;
    case WM_ORDERS_READY:
      on_orders_ready(w, steps);
      break;
    case WM_TRADES_READY:
      if (steps) m_chain.OnTradesReady();
      break;
    case WM_INVESTOR_FEES_READY:
      m_target.funds_or_fees_arrived();
      if (steps) m_chain.OnInvestorFeesReady();
      break;
    case WM_TRADING_FEES_READY:
      m_target.funds_or_fees_arrived();
      if (steps) m_chain.OnTradingFeesReady(w);
      break;
    case WM_SECURITIES_READY:
      m_ctx.securities_loaded = 1;
      m_target.fill_option_names();
      break;
    case WM_COMB_POSITIONS_READY:
      break;
    case WM_ORDER_CHANGED:
      if (w == 1) break;
      // Nothing is queried here. The change only asks for a funds refresh and marks the positions
      // as due.
      m_target.request_funds_refresh();
      m_ctx.positions_due = 1;
      break;
    case WM_SHOW_STATUS:
      m_target.post_to_frame(WM_SHOW_STATUS, 1, 0);
      // Status 4 doubles as the failure of a fund transfer. With no request pending in this login,
      // forward_transfer drops it and only the frame hears of it.
      if (l == 4) forward_transfer(WM_FUND_TRANSFER_FAILED, 0, 0, true);
      break;
    case WM_FUND_TRANSFER_DONE:
      forward_transfer(message, w, l, true);
      // Outside the generation check on purpose: the funds are queried again even when the answer
      // itself was dropped as belonging to an earlier login.
      m_chain.query_funds_after_transfer();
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
      on_reconnected(w, l);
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
      // Opening the batch window replaces an existing dialog, so a running one has to be ruled out
      // first.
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
      // The check makes a repeated close message harmless: the window is closed once, and the
      // focus is simply restored again.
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
