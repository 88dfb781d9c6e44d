// JQTradeSpi: the object, its post and log, and the connection and login.
#include "trader_spi.h"

#include "desk_context.h"
#include "desk_util.h"
#include "trader_spi_answers.h"

namespace orv::desk {

using spi::error_text;
using spi::is_error;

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

void JQTradeSpi::OnFrontConnected() {
  m_bLinkLost = false;
  const std::uint64_t connection = m_connections.connected();
  if (!m_ctx.state) return;
  m_ctx.state->m_bConnected = 1;
  // Numbered: the view logs in on this connection only while it stands, so
  // a connection lost before the view got to it takes no login from the
  // next one, which has its own message.
  if (m_ctx.td_disconnect_reason.load() != 0)
    post(WM_RECONNECTED, kReconnectedTrader, static_cast<std::intptr_t>(connection));
  log(strf("%s [TD]Connected!\r\n", m_ctx.stamp().c_str()));
}

void JQTradeSpi::OnFrontDisconnected(int nReason) {
  m_bLinkLost = true;
  m_connections.lost();
  if (!m_ctx.state) return;
  m_ctx.state->m_bConnected = 0;
  m_ctx.state->m_bLoggedIn = 0;
  m_ctx.td_disconnect_reason = nReason;
  log(strf("%s [TD]DisConn!\r\n", m_ctx.stamp().c_str()));
}

void JQTradeSpi::OnRspError(CKIRVQvexJQRspInfoField* info, int id, bool) {
  if (!info) return;
  std::string line = strf("%s %s\r\n", m_ctx.stamp().c_str(), error_text(info).c_str());
  log(line);
  m_ctx.set_last_message(line);
  // A query the trader API never sent (its connection ended first) ends
  // here, not in its own callback.
  const QueryLedger::Closing c = query_closed(0, 0, id, info);
  if (c.how == QueryLedger::Close::kNotOurs) return;
  m_ctx.queries.busy_flag(c.need) = 0;
  contract_refused(c, info->ErrorID);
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
  // The links stand again: what the desk still owes goes out at once.
  m_ctx.queries.logged_in();
  m_ctx.td_logins.fetch_add(1);
  m_ctx.set_trading_day(field(login->TradingDay));
  post(WM_LOGIN_DONE, m_ctx.td_disconnect_reason.exchange(0) == 0 ? kLoginFirst : kLoginAgain, 0);
}

void JQTradeSpi::OnRspUserLogout(CKIRVQvexJQUserLogoutField*, CKIRVQvexJQRspInfoField* info, int) {
  if (!is_error(info) && m_ctx.state) m_ctx.state->m_bLoggedIn = 0;
}

}  // namespace orv::desk
