/*
 * Loads the account as a chain in which the handler of each answer asks the next query. A handler
 * first closes its own step in the ledger, then sets query_busy and asks; if the query does not go
 * out, ask() clears the flag and leaves the need owed for tick() to retry. positions_due and the
 * two one-off switches decide how far a round goes.
 */
#include "query_chain.h"

#include "desk_context.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

QueryChain::QueryChain(DeskContext& ctx, QueryChainTarget& target)
    : m_ctx(ctx), m_target(target), m_bWTCX(ctx.config.WTCX != 0), m_bCJCX(ctx.config.CJCX != 0) {}

void QueryChain::refused(const char* what) {
  m_target.post_message_box(strf(GBK("%s,登录失败[%s]，请重新登录！\r\n"), m_ctx.stamp().c_str(), what));
}

std::vector<unsigned> QueryChain::awaited() const { return m_ctx.queries.awaited(); }

std::vector<unsigned> QueryChain::owed() const { return m_ctx.queries.owed(); }

void QueryChain::tick() {
  for (const QueryNeed& need : m_ctx.queries.tick()) m_target.pass(need.message(), need.wparam());
}

int QueryChain::ask(const QueryNeed& need, bool owe_refused) {
  const int r = m_ctx.requests.logged_in() ? m_ctx.queries.ask(need) : -1;
  if (r == 0) return 0;
  m_ctx.query_busy = 0;  // no answer will clear it
  // On refusal the ledger drops a need it had not held before, so without this the query would be
  // lost.
  if (owe_refused) m_ctx.queries.owe(need);
  return r;
}

// Until this runs, the ledger counts the answered need as a moving chain and tick() holds back
// owed chain queries, for up to kQueryTimeoutMs.
void QueryChain::step(QueryKind answered) { m_ctx.queries.stepped(QueryNeed{answered}); }

int QueryChain::start() {
  m_ctx.query_busy = 1;
  return ask({QueryKind::kShareholders});
}

void QueryChain::query_shareholders() { ask({QueryKind::kShareholders}); }

int QueryChain::QueryFunds() {
  // Only a real attempt is stored. If the last one gave 0 and the trader has since logged out,
  // ask() gives -1 and owes the funds, yet the caller gets 0 and no box is shown.
  const bool logged_in = m_ctx.requests.logged_in();
  int r = ask({QueryKind::kFunds});
  if (logged_in)
    m_nFundsResult = r;
  else
    r = m_nFundsResult.load();
  if (r < 0) refused(GBK("查询资金出错"));
  return r;
}

// ask() is bypassed because on a refusal it would clear query_busy, which may belong to a chain
// step under way.
void QueryChain::query_funds_after_transfer() {
  // Not a step of the chain: no busy flag.
  if (!m_ctx.requests.logged_in() || m_ctx.queries.ask({QueryKind::kFunds}) != 0) m_ctx.queries.owe({QueryKind::kFunds});
}

void QueryChain::QueryPositions() {
  const bool logged_in = m_ctx.requests.logged_in();
  if (ask({QueryKind::kPositions}) < 0 && logged_in) refused(GBK("查询持仓出错"));
  // Asked even if the positions were refused. The login is checked again so that a logout between
  // the two calls shows no second box.
  if (ask({QueryKind::kCombPositions}) < 0 && logged_in && m_ctx.requests.logged_in())
    refused(GBK("查询组合持仓出错"));
}

void QueryChain::QueryOrders() {
  if (m_ctx.order_export.load()) {
    // The funds dialog's export: made again later, its answer would fill the
    // lists instead, so it is the dialog's alone.
    if (m_ctx.requests.query_orders() != 0) m_ctx.query_busy = 0;
    return;
  }
  ask({QueryKind::kOrders});
}

void QueryChain::query_trades() { ask({QueryKind::kTrades}); }

void QueryChain::QueryInvestorFees() { ask({QueryKind::kInvestorFees}); }

void QueryChain::query_trading_fees(char exchange) {
  ask({exchange == '1' ? QueryKind::kTradingFees1 : QueryKind::kTradingFees2});
}

void QueryChain::send_fees_if_none() {
  // With fees already stored the round ends here, without trading fees or position contracts.
  if (!m_ctx.investor_fees.snapshot().empty()) return;
  m_ctx.query_busy = 1;
  QueryInvestorFees();
}

void QueryChain::OnLoginDone() {
  m_ctx.query_busy = 1;
  query_shareholders();
}

void QueryChain::OnShareholdersReady() {
  step(QueryKind::kShareholders);
  m_ctx.query_busy = 1;
  m_ctx.positions_due = 1;
  QueryFunds();
}

void QueryChain::OnFundsReady() {
  step(QueryKind::kFunds);
  // Its query went out, also when it was made again after an outage.
  m_nFundsResult = 0;
  if (m_ctx.positions_due.load()) {
    m_ctx.query_busy = 1;
    QueryPositions();
  }
}

void QueryChain::OnPositionsReady() {
  step(QueryKind::kPositions);
  // Once the orders have been answered the switch is off, and later rounds end at the positions.
  if (m_bWTCX) {
    m_ctx.query_busy = 1;
    QueryOrders();
  }
}

void QueryChain::OnOrdersReady() {
  step(QueryKind::kOrders);
  m_bWTCX = false;
  if (m_bCJCX) {
    m_ctx.query_busy = 1;
    query_trades();
  } else {
    send_fees_if_none();
  }
}

void QueryChain::OnTradesReady() {
  step(QueryKind::kTrades);
  m_bCJCX = false;
  send_fees_if_none();
}

void QueryChain::OnInvestorFeesReady() {
  step(QueryKind::kInvestorFees);
  // The skip holds for one answer, since the exchange resets it.
  if (m_ctx.skip_fee_query.exchange(0)) return;
  m_ctx.query_busy = 1;
  query_trading_fees('1');
}

void QueryChain::OnTradingFeesReady(std::uintptr_t exchange) {
  if (exchange == 1) {
    step(QueryKind::kTradingFees1);
    m_ctx.query_busy = 1;
    query_trading_fees('2');
  } else if (exchange == 2) {
    step(QueryKind::kTradingFees2);
    // Never cleared: from now on, passed positions that arrive late start the contracts again in
    // OnPassedAnswer. Before this point the run is still ahead, so nothing is repeated.
    m_positionContractsStarted = true;
    m_target.start_position_contract();
  }
}

void QueryChain::OnPassedAnswer(QueryKind answered) {
  if (answered == QueryKind::kPositions && m_positionContractsStarted) m_target.start_position_contract();
}

}  // namespace orv::desk
