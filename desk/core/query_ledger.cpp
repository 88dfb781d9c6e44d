#include "query_ledger.h"

#include <algorithm>
#include <atomic>
#include <tuple>

#include "desk_context.h"
#include "desk_messages.h"
#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

namespace {

// The trader API's close of a query whose connection ended; a front may
// answer it too.
constexpr int kErrorConnectionLost = 3;

}  // namespace

unsigned QueryNeed::message() const {
  switch (kind) {
    case QueryKind::kShareholders: return WM_SHAREHOLDERS_READY;
    case QueryKind::kFunds: return WM_FUNDS_READY;
    case QueryKind::kPositions: return WM_POSITIONS_READY;
    case QueryKind::kCombPositions: return WM_COMB_POSITIONS_READY;
    case QueryKind::kOrders: return WM_ORDERS_READY;
    case QueryKind::kTrades: return WM_TRADES_READY;
    case QueryKind::kInvestorFees: return WM_INVESTOR_FEES_READY;
    case QueryKind::kTradingFees1:
    case QueryKind::kTradingFees2: return WM_TRADING_FEES_READY;
    case QueryKind::kAllContracts:
    case QueryKind::kContract: return WM_SECURITIES_READY;
  }
  return 0;
}

std::uintptr_t QueryNeed::wparam() const {
  return kind == QueryKind::kTradingFees1 ? 1 : kind == QueryKind::kTradingFees2 ? 2 : 0;
}

std::string QueryNeed::name() const {
  std::string out = std::to_string(message() - kWmUser);
  if (kind == QueryKind::kContract) out += " " + code;
  if (wparam() != 0) out += " " + std::to_string(wparam());
  return out;
}

bool QueryNeed::is_answer(unsigned message) {
  for (auto k = static_cast<int>(QueryKind::kShareholders); k <= static_cast<int>(QueryKind::kContract); ++k)
    if (QueryNeed(static_cast<QueryKind>(k)).message() == message) return true;
  return false;
}

bool QueryNeed::operator<(const QueryNeed& o) const {
  return std::tie(kind, exchange, code) < std::tie(o.kind, o.exchange, o.code);
}

std::atomic<int>& QueryLedger::busy_flag(const QueryNeed& need) {
  return need.chained() ? m_ctx.query_busy : m_ctx.security_busy;
}

std::int64_t QueryLedger::now_ms() const { return m_ctx.clock().counter() / 10000; }

void QueryLedger::log(const char* gbk_format, const QueryNeed& need) {
  m_ctx.log(strf(gbk_format, m_ctx.stamp().c_str(), need.name().c_str()));
}

void QueryLedger::prune(std::map<QueryNeed, Need>::iterator it) {
  const Need& n = it->second;
  if (n.live.empty() && !n.owed && n.again_at == 0 && !n.making && !n.stepping && n.threes == 0) m_needs.erase(it);
}

void QueryLedger::owe_locked(const QueryNeed& need, Need& n, std::vector<std::string>& lines) {
  // Refused or cut: the 3s before were the link's, not the front's.
  n.threes = 0;
  n.again_at = 0;
  n.making = false;
  if (n.owed) return;
  n.owed = true;
  lines.push_back(strf(GBK("%s 查询未完成，连接恢复后重查[%s]\r\n"), m_ctx.stamp().c_str(), need.name().c_str()));
}

int QueryLedger::send(const QueryNeed& need, int tries) {
  int id = 0;
  bool was_owed = false;
  bool was_making = false;
  std::int64_t was_again = 0;
  // Recorded before the API call: the answer may come before it returns.
  const TraderRequests::IdHook hook = [&](int request_id) {
    id = request_id;
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests[request_id] = Request{need};
    Need& n = m_needs[need];
    n.live.insert(request_id);
    n.deadline = now_ms() + kQueryTimeoutMs;
    n.tries = tries;
    was_owed = n.owed;
    was_again = n.again_at;
    was_making = n.making;
    n.owed = false;
    n.again_at = 0;
    n.making = false;
  };
  TraderRequests& r = m_ctx.requests;
  int result = -1;
  switch (need.kind) {
    case QueryKind::kShareholders: result = r.query_shareholders(hook); break;
    case QueryKind::kFunds: result = r.query_trading_account(hook); break;
    case QueryKind::kPositions: result = r.query_positions(hook); break;
    case QueryKind::kCombPositions: result = r.query_comb_positions(hook); break;
    case QueryKind::kOrders: result = r.query_orders(hook); break;
    case QueryKind::kTrades: result = r.query_trades(hook); break;
    case QueryKind::kInvestorFees: result = r.query_investor_fees(hook); break;
    case QueryKind::kTradingFees1: result = r.query_trading_fees('1', hook); break;
    case QueryKind::kTradingFees2: result = r.query_trading_fees('2', hook); break;
    case QueryKind::kAllContracts: result = r.query_security("", 0, hook); break;
    case QueryKind::kContract: result = r.query_security(need.code, need.exchange, hook); break;
  }
  if (result != 0 && id != 0) {
    // Refused after its id was taken: no answer will come.
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.erase(id);
    const auto it = m_needs.find(need);
    if (it != m_needs.end()) {
      it->second.live.erase(id);
      it->second.owed = it->second.owed || was_owed;
      it->second.making = it->second.making || was_making;
      if (it->second.again_at == 0 && it->second.live.empty()) it->second.again_at = was_again;
      prune(it);
    }
  }
  return result;
}

int QueryLedger::ask(const QueryNeed& need) { return send(need, 1); }

void QueryLedger::owe(const QueryNeed& need) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Need& n = m_needs[need];
    n.making = false;  // tick()'s remake was refused
    // One on its way settles it: its end says whether it is owed.
    if (n.live.empty()) owe_locked(need, n, lines);
    else prune(m_needs.find(need));
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
}

QueryLedger::Closing QueryLedger::closed(int request_id, int error_id, bool link_lost) {
  Closing out;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto r = m_requests.find(request_id);
    if (r == m_requests.end()) return out;
    out.need = r->second.need;
    const bool late = r->second.late;
    m_requests.erase(r);
    const auto it = m_needs.find(out.need);
    if (late) --m_late;
    if (late || it == m_needs.end()) {
      out.how = Close::kLate;
      return out;
    }
    Need& n = it->second;
    n.live.erase(request_id);
    const std::int64_t now = now_ms();
    if (error_id != kErrorConnectionLost) {
      out.how = Close::kAnswer;
    } else if (link_lost) {
      out.how = Close::kCut;
      if (n.live.empty()) owe_locked(out.need, n, lines);
    } else if (!n.live.empty()) {
      out.how = Close::kThree;  // the one on its way answers for it
    } else if (n.threes < kThreeRetries) {
      ++n.threes;
      n.again_at = now + static_cast<std::int64_t>(kThreeSpacingMs) * n.threes;
      out.how = Close::kThree;
      lines.push_back(strf(GBK("%s 查询答3，稍后重查[%s]\r\n"), m_ctx.stamp().c_str(), out.need.name().c_str()));
    } else {
      out.how = Close::kAnswer;  // the 3s in a row say it is the front's refusal
    }
    if (out.how == Close::kAnswer) {
      n.threes = 0;
      n.owed = false;
      if (out.need.stepped_by_view()) {
        n.stepping = true;
        n.stepping_since = now;
      }
    }
    prune(it);
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
  return out;
}

void QueryLedger::stepped(const QueryNeed& need) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_needs.find(need);
  if (it == m_needs.end()) return;
  it->second.stepping = false;
  prune(it);
}

int QueryLedger::remake(const QueryNeed& need, int tries) {
  std::atomic<int>& busy = busy_flag(need);
  const int before = busy.exchange(1);
  const int r = m_ctx.requests.logged_in() ? send(need, tries) : -1;
  if (r != 0) {
    // Left as it was, unless an answer cleared it meanwhile.
    int mine = 1;
    busy.compare_exchange_strong(mine, before);
  }
  return r;
}

std::vector<QueryNeed> QueryLedger::tick() {
  const std::int64_t now = now_ms();
  std::vector<QueryNeed> silent_once, silent_twice, threes_due, lost;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_needs.begin(); it != m_needs.end();) {
      Need& n = it->second;
      if (!n.live.empty() && now >= n.deadline) {
        // Given up on: a late answer of these runs no step.
        for (int id : n.live) m_requests[id].late = true;
        m_late += n.live.size();
        n.live.clear();
        if (n.tries < 2) {
          n.making = true;  // until the resend is on its way, a thread waiting on it holds
          silent_once.push_back(it->first);
        } else {
          silent_twice.push_back(it->first);
        }
      }
      if (n.again_at != 0 && now >= n.again_at && n.live.empty()) {
        n.again_at = 0;
        n.making = true;
        threes_due.push_back(it->first);
      }
      // A step whose message never came (no window took it) holds no chain.
      if (n.stepping && now - n.stepping_since >= kQueryTimeoutMs) n.stepping = false;
      const auto here = it++;
      prune(here);
    }
    for (auto it = m_requests.begin(); m_late > kLateKept && it != m_requests.end();) {
      if (!it->second.late) {
        ++it;
        continue;
      }
      it = m_requests.erase(it);  // ids rise: the oldest first
      --m_late;
    }
  }
  for (const QueryNeed& need : silent_once) {
    log(GBK("%s 查询无应答，重发[%s]\r\n"), need);
    if (remake(need, 2) == 0) continue;
    busy_flag(need) = 0;
    owe(need);
  }
  for (const QueryNeed& need : silent_twice) {
    // Lost twice: its step runs as for an empty answer, so neither the chain
    // nor a thread waiting on the busy flag stalls.
    log(GBK("%s 查询无应答，跳过[%s]\r\n"), need);
    busy_flag(need) = 0;
    lost.push_back(need);
  }
  for (const QueryNeed& need : threes_due) {
    if (remake(need, 1) == 0) {
      log(GBK("%s 查询中断，重新查询[%s]\r\n"), need);
      continue;
    }
    // Refused: the link is down, so the 3 was its cut.
    owe(need);
  }
  if (!m_ctx.requests.logged_in()) return lost;
  std::vector<QueryNeed> beside, chained;
  bool chain_moving = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [need, n] : m_needs) {
      if (n.owed) (need.chained() ? chained : beside).push_back(need);
      if (need.chained() && (!n.live.empty() || n.again_at != 0 || n.making || n.stepping)) chain_moving = true;
    }
  }
  for (const QueryNeed& need : beside)
    if (remake(need, 1) == 0) log(GBK("%s 连接恢复，重新查询[%s]\r\n"), need);
  // The step of an answer on its way may ask an owed query itself: made
  // here too, it would go out twice. The map's order is the chain's.
  if (chain_moving) return lost;
  for (const QueryNeed& need : chained) {
    if (remake(need, 1) != 0) continue;
    log(GBK("%s 连接恢复，重新查询[%s]\r\n"), need);
    break;  // the rest after its answer's step, unless that step asks them
  }
  return lost;
}

bool QueryLedger::settled(const QueryNeed& need) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_needs.find(need);
  if (it == m_needs.end()) return true;
  const Need& n = it->second;
  return n.live.empty() && !n.owed && n.again_at == 0 && !n.making;
}

std::vector<unsigned> QueryLedger::awaited() const {
  std::set<unsigned> out;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [need, n] : m_needs)
    if (!n.live.empty() || n.again_at != 0 || n.making || n.stepping) out.insert(need.message());
  return {out.begin(), out.end()};
}

std::size_t QueryLedger::held() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests.size();
}

std::vector<unsigned> QueryLedger::owed() const {
  std::set<unsigned> out;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [need, n] : m_needs)
    if (n.owed) out.insert(need.message());
  return {out.begin(), out.end()};
}

}  // namespace orv::desk
