#include "query_chain.h"

#include <algorithm>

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

std::vector<unsigned> QueryChain::owed() const {
  std::lock_guard<std::mutex> lock(m_watchLock);
  std::vector<unsigned> out;
  for (const auto& o : m_owed) out.push_back(o.first);
  return out;
}

void QueryChain::watch(unsigned answer, std::uintptr_t answer_w, Sender resend) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches[answer] = Watch{answer_w, now_ms() + kQueryTimeoutMs, 1, resend};
  m_owed.erase(answer);
}

void QueryChain::owe(unsigned answer, std::uintptr_t answer_w, Sender send) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    first = m_owed.insert_or_assign(answer, Owed{answer_w, send}).second;
  }
  if (first) m_ctx.log(strf(GBK("%s 查询未完成，连接恢复后重查[%u]\r\n"), m_ctx.stamp().c_str(), answer - kWmUser));
}

void QueryChain::answered(unsigned message) {
  std::lock_guard<std::mutex> lock(m_watchLock);
  m_watches.erase(message);
}

void QueryChain::tick() {
  std::vector<std::pair<unsigned, Watch>> due;
  std::vector<std::pair<unsigned, Watch>> threes;
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    std::int64_t now = now_ms();
    for (auto it = m_watches.begin(); it != m_watches.end();) {
      if (now < it->second.deadline) {
        ++it;
        continue;
      }
      if (it->second.after_three) {
        threes.emplace_back(*it);
        it = m_watches.erase(it);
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
      if (w.resend && m_ctx.requests.logged_in() && (this->*w.resend)(true) == 0) continue;
      answered(msg);
      if (w.resend) {
        // Not sent: the link is down. Made again once it is back.
        m_ctx.query_busy = 0;
        owe(msg, w.answer_w, w.resend);
        continue;
      }
    }
    // Lost twice: go on as if an empty answer had come, so neither the
    // chain nor a thread waiting on the busy flag stalls.
    m_ctx.log(strf(GBK("%s 查询无应答，跳过[%u]\r\n"), m_ctx.stamp().c_str(), msg - kWmUser));
    m_ctx.query_busy = 0;
    m_target.answer_lost(msg, w.answer_w);
  }
  for (auto& [msg, w] : threes) send_after_three(msg, w);
  make_owed();
}

void QueryChain::send_after_three(unsigned msg, const Watch& w) {
  {
    // A query of the same answer sent meanwhile (a refresh's) is awaited:
    // its answer is this one's too.
    std::lock_guard<std::mutex> lock(m_watchLock);
    if (m_watches.count(msg)) return;
  }
  // Busy before the send: the answer, which clears it, may come first.
  const int before = m_ctx.query_busy.exchange(1);
  if (!m_ctx.requests.logged_in() || (this->*w.resend)(false) != 0) {
    // Refused: the link is down, so the 3 was its cut. Made again once it
    // is back, however many 3s came before.
    int mine = 1;
    m_ctx.query_busy.compare_exchange_strong(mine, before);
    owe(msg, w.answer_w, w.resend);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    if (!m_watches.count(msg)) {
      Watch sent = w;
      sent.deadline = now_ms() + kQueryTimeoutMs;
      sent.after_three = false;
      m_watches[msg] = sent;
    }
    m_owed.erase(msg);
  }
  m_ctx.log(strf(GBK("%s 查询中断，重新查询[%u]\r\n"), m_ctx.stamp().c_str(), msg - kWmUser));
}

namespace {

// Where an answer's query stands in the chain.
int chain_rank(unsigned message, std::uintptr_t w) {
  switch (message) {
    case WM_SHAREHOLDERS_READY: return 0;
    case WM_FUNDS_READY: return 1;
    case WM_POSITIONS_READY: return 2;
    case WM_ORDERS_READY: return 3;
    case WM_TRADES_READY: return 4;
    case WM_INVESTOR_FEES_READY: return 5;
    default: return 6 + static_cast<int>(w);  // the trading fees of exchange 1, then 2
  }
}

}  // namespace

void QueryChain::make_owed() {
  if (!m_ctx.requests.logged_in()) return;
  std::vector<std::pair<unsigned, Owed>> owed;
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    // The step of an answer on its way may ask an owed query itself: made
    // here too, it would go out twice.
    if (!m_watches.empty()) return;
    owed.assign(m_owed.begin(), m_owed.end());
  }
  std::sort(owed.begin(), owed.end(), [](const auto& a, const auto& b) {
    return chain_rank(a.first, a.second.answer_w) < chain_rank(b.first, b.second.answer_w);
  });
  for (auto& [msg, o] : owed) {
    // Busy before the send: the answer, which clears it, may come first.
    const int before = m_ctx.query_busy.exchange(1);
    if ((this->*o.send)(false) == 0) {
      watch(msg, o.answer_w, o.send);
      m_ctx.log(strf(GBK("%s 连接恢复，重新查询[%u]\r\n"), m_ctx.stamp().c_str(), msg - kWmUser));
      return;  // the rest after its answer's step, unless that step asks them
    }
    // Still refused: the flag is left as it was, unless an answer cleared it.
    int mine = 1;
    m_ctx.query_busy.compare_exchange_strong(mine, before);
  }
}

QueryChain::Sender QueryChain::sender_of(unsigned message, std::uintptr_t w) const {
  switch (message) {
    case WM_SHAREHOLDERS_READY: return &QueryChain::send_shareholders;
    case WM_FUNDS_READY: return &QueryChain::send_funds;
    case WM_POSITIONS_READY: return &QueryChain::send_positions;
    case WM_ORDERS_READY: return w == 0 ? &QueryChain::send_orders : nullptr;  // 1: the funds dialog's export
    case WM_TRADES_READY: return &QueryChain::send_trades;
    case WM_INVESTOR_FEES_READY: return &QueryChain::send_investor_fees;
    case WM_TRADING_FEES_READY: return w == 1 ? &QueryChain::send_fees_1 : w == 2 ? &QueryChain::send_fees_2 : nullptr;
    default: return nullptr;
  }
}

bool QueryChain::answer_cut(unsigned message, std::uintptr_t w) {
  Sender send = sender_of(message, w);
  if (!send) return false;
  answered(message);
  owe(message, w, send);
  return true;
}

QueryChain::Three QueryChain::answer_three(unsigned message, std::uintptr_t w) {
  Sender send = sender_of(message, w);
  if (!send) return Three::kNotChain;
  int threes;
  {
    std::lock_guard<std::mutex> lock(m_watchLock);
    const auto it = m_watches.find(message);
    threes = it != m_watches.end() ? it->second.threes : 0;
    if (threes >= kThreeRetries) {
      m_watches.erase(message);
    } else {
      Watch again{w, now_ms() + kThreeSpacingMs * (threes + 1), 1, send};
      again.threes = threes + 1;
      again.after_three = true;
      m_watches[message] = again;
    }
  }
  if (threes >= kThreeRetries) return Three::kRefused;
  m_ctx.log(strf(GBK("%s 查询答3，稍后重查[%u]\r\n"), m_ctx.stamp().c_str(), message - kWmUser));
  return Three::kAgain;
}

int QueryChain::send_shareholders(bool) { return m_ctx.requests.query_shareholders(); }

int QueryChain::send_funds(bool) {
  int r = m_ctx.requests.query_trading_account();
  m_nFundsResult = r;
  return r;
}

int QueryChain::send_positions(bool tell) {
  int r = m_ctx.requests.query_positions();
  if (r < 0 && tell) refused(GBK("查询持仓出错"));
  if (m_ctx.requests.logged_in() && m_ctx.requests.query_comb_positions() < 0 && tell) refused(GBK("查询组合持仓出错"));
  return r;
}

int QueryChain::send_orders(bool) { return m_ctx.requests.query_orders(); }

int QueryChain::send_trades(bool) { return m_ctx.requests.query_trades(); }

int QueryChain::send_investor_fees(bool) { return m_ctx.requests.query_investor_fees(); }

int QueryChain::send_fees(char exchange) {
  if (!m_ctx.requests.logged_in()) return -1;
  // Before the send: the answer may come before the call returns.
  m_ctx.fee_exchange_asked = exchange;
  return m_ctx.requests.query_trading_fees(exchange);
}
int QueryChain::send_fees_1(bool) { return send_fees('1'); }
int QueryChain::send_fees_2(bool) { return send_fees('2'); }

int QueryChain::start() {
  m_ctx.query_busy = 1;
  int r = m_ctx.requests.query_shareholders();
  if (r < 0) m_ctx.query_busy = 0;
  return r;
}

int QueryChain::send_watched(unsigned answer, std::uintptr_t answer_w, Sender send, bool owe_refused) {
  const int r = m_ctx.requests.logged_in() ? (this->*send)(true) : -1;
  if (r == 0) {
    watch(answer, answer_w, send);
    return r;
  }
  m_ctx.query_busy = 0;  // no answer will clear it
  if (owe_refused) owe(answer, answer_w, send);
  return r;
}

void QueryChain::query_shareholders() {
  send_watched(WM_SHAREHOLDERS_READY, 0, &QueryChain::send_shareholders);
}

int QueryChain::QueryFunds() {
  const bool logged_in = m_ctx.requests.logged_in();
  int r = send_watched(WM_FUNDS_READY, 0, &QueryChain::send_funds);
  if (!logged_in) r = m_nFundsResult.load();
  if (r < 0) refused(GBK("查询资金出错"));
  return r;
}

void QueryChain::QueryPositions() { send_watched(WM_POSITIONS_READY, 0, &QueryChain::send_positions); }

void QueryChain::QueryOrders() {
  // An export's query is the funds dialog's own: made again later, its
  // answer would fill the lists instead.
  send_watched(WM_ORDERS_READY, 0, &QueryChain::send_orders, m_ctx.order_export.load() == 0);
}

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
  query_shareholders();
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

void QueryChain::OnExportOrdersReady() { answered(WM_ORDERS_READY); }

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
