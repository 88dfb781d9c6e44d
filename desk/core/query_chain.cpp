#include "query_chain.h"

#include "desk_context.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

QueryChain::QueryChain(DeskContext& ctx, QueryChainTarget& target)
    : m_ctx(ctx), m_target(target), m_bWTCX(ctx.config.WTCX != 0), m_bCJCX(ctx.config.CJCX != 0) {}

std::int64_t QueryChain::now_ms() const { return m_ctx.clock().counter() / 10000; }

void QueryChain::refused(const char* what) {
  m_target.post_message_box(strf(GBK("%s,登录失败[%s]，请重新登录！\r\n"), m_ctx.stamp().c_str(), what));
}

std::vector<unsigned> QueryChain::awaited() const {
  std::lock_guard<std::mutex> lock(m_watchLock);
  std::vector<unsigned> out;
  for (const auto& w : m_watches) out.push_back(w.first);
  return out;
}

void QueryChain::watch(unsigned answer, std::uintptr_t answer_w, int (QueryChain::*resend)(), int attempt) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches[answer] = Watch{answer_w, now_ms() + kQueryTimeoutMs, attempt, resend};
}

void QueryChain::answered(unsigned message) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches.erase(message);
}

void QueryChain::tick() {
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
    m_target.answer_lost(msg, w.answer_w);
  }
}

int QueryChain::send_shareholders() { return m_ctx.requests.query_shareholders(); }

int QueryChain::send_funds() {
  if (!m_ctx.requests.logged_in()) return m_nFundsResult.load();
  int r = m_ctx.requests.query_trading_account();
  m_nFundsResult = r;
  return r;
}

int QueryChain::send_positions() {
  if (!m_ctx.requests.logged_in()) return -1;
  int r = m_ctx.requests.query_positions();
  if (r < 0) refused(GBK("查询持仓出错"));
  if (m_ctx.requests.logged_in() && m_ctx.requests.query_comb_positions() < 0) refused(GBK("查询组合持仓出错"));
  return r;
}

int QueryChain::send_orders() { return m_ctx.requests.query_orders(); }

int QueryChain::send_trades() { return m_ctx.requests.query_trades(); }

int QueryChain::send_investor_fees() { return m_ctx.requests.query_investor_fees(); }

int QueryChain::send_fees(char exchange) {
  if (!m_ctx.requests.logged_in()) return -1;
  // The answer names its exchange by the last row it carried; an answer
  // without rows must still name the one asked for.
  m_ctx.last_fee_exchange = exchange;
  return m_ctx.requests.query_trading_fees(exchange);
}
int QueryChain::send_fees_1() { return send_fees('1'); }
int QueryChain::send_fees_2() { return send_fees('2'); }

int QueryChain::start() {
  m_ctx.query_busy = 1;
  int r = m_ctx.requests.query_shareholders();
  if (r < 0) m_ctx.query_busy = 0;
  return r;
}

void QueryChain::send_watched(unsigned answer, std::uintptr_t answer_w, int (QueryChain::*send)()) {
  if (!m_ctx.requests.logged_in()) return;
  if ((this->*send)() == 0)
    watch(answer, answer_w, send);
  else
    m_ctx.query_busy = 0;  // no answer will clear it
}

void QueryChain::query_shareholders() {
  send_watched(WM_SHAREHOLDERS_READY, 0, &QueryChain::send_shareholders);
}

int QueryChain::QueryFunds() {
  bool sent = m_ctx.requests.logged_in();
  int r = send_funds();
  if (r < 0) {
    refused(GBK("查询资金出错"));
    m_ctx.query_busy = 0;
  } else if (sent) {
    watch(WM_FUNDS_READY, 0, &QueryChain::send_funds);
  }
  return r;
}

void QueryChain::QueryPositions() { send_watched(WM_POSITIONS_READY, 0, &QueryChain::send_positions); }

void QueryChain::QueryOrders() { send_watched(WM_ORDERS_READY, 0, &QueryChain::send_orders); }

void QueryChain::query_trades() { send_watched(WM_TRADES_READY, 0, &QueryChain::send_trades); }

void QueryChain::QueryInvestorFees() {
  send_watched(WM_INVESTOR_FEES_READY, 0, &QueryChain::send_investor_fees);
}

void QueryChain::query_trading_fees(char exchange) {
  send_watched(WM_TRADING_FEES_READY, static_cast<std::uintptr_t>(exchange - '0'),
               exchange == '1' ? &QueryChain::send_fees_1 : &QueryChain::send_fees_2);
}

void QueryChain::send_fees_if_none() {
  if (!m_ctx.investor_fees.snapshot().empty()) return;
  m_ctx.query_busy = 1;
  QueryInvestorFees();
}

void QueryChain::OnLoginDone() {
  m_ctx.query_busy = 1;
  if (m_ctx.requests.logged_in())
    query_shareholders();
  else
    m_ctx.query_busy = 0;
}

void QueryChain::OnShareholdersReady() {
  answered(WM_SHAREHOLDERS_READY);
  m_ctx.query_busy = 1;
  m_ctx.positions_due = 1;
  QueryFunds();
}

void QueryChain::OnFundsReady() {
  answered(WM_FUNDS_READY);
  if (m_ctx.positions_due.load()) {
    m_ctx.query_busy = 1;
    QueryPositions();
  }
}

void QueryChain::OnPositionsReady() {
  answered(WM_POSITIONS_READY);
  if (m_bWTCX) {
    m_ctx.query_busy = 1;
    QueryOrders();
  }
}

void QueryChain::OnOrdersReady() {
  answered(WM_ORDERS_READY);
  m_bWTCX = false;
  if (m_bCJCX) {
    m_ctx.query_busy = 1;
    query_trades();
  } else {
    send_fees_if_none();
  }
}

void QueryChain::OnTradesReady() {
  answered(WM_TRADES_READY);
  m_bCJCX = false;
  send_fees_if_none();
}

void QueryChain::OnInvestorFeesReady() {
  answered(WM_INVESTOR_FEES_READY);
  if (m_ctx.skip_fee_query.exchange(0)) return;
  m_ctx.query_busy = 1;
  query_trading_fees('1');
}

void QueryChain::OnTradingFeesReady(std::uintptr_t exchange) {
  answered(WM_TRADING_FEES_READY);
  if (exchange == 1) {
    m_ctx.query_busy = 1;
    query_trading_fees('2');
  } else if (exchange == 2) {
    m_target.start_position_contract();
  }
}

}  // namespace orv::desk
