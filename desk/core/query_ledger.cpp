#include "query_ledger.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <tuple>
#include <utility>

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

bool QueryLedger::quick_spent(const Need& n, std::int64_t now) const {
  return n.misses > kQuickTries || (n.misses > 0 && now - n.first_try >= kQuickWindowMs);
}

void QueryLedger::make_late_locked(int request_id) {
  const auto r = m_requests.find(request_id);
  if (r == m_requests.end() || r->second.late) return;
  r->second.late = true;
  m_late.push_back(request_id);
  while (m_late.size() > kLateKept) {
    m_requests.erase(m_late.front());
    m_forgotten = std::max(m_forgotten, m_late.front());
    m_late.pop_front();
  }
}

void QueryLedger::miss_locked(const QueryNeed& need, Need& n, std::int64_t now, std::vector<std::string>& lines) {
  ++n.misses;
  n.state = State::kOwed;
  // Paced from its last try: a silence counts in, so that a front back
  // meanwhile is asked within the pace.
  const std::int64_t pace = quick_spent(n, now) ? kSpacedMs : static_cast<std::int64_t>(kQuickSpacingMs) * n.misses;
  n.due = std::max(now, n.sent_at + pace);
  lines.push_back(strf(GBK("%s 查询未得应答，%d秒后重查[%s]\r\n"), m_ctx.stamp().c_str(),
                       static_cast<int>((n.due - now + 999) / 1000), need.name().c_str()));
}

void QueryLedger::owe_locked(const QueryNeed& need, Need& n, std::vector<std::string>& lines) {
  if (n.state == State::kOwed && n.due == 0) return;
  n.state = State::kOwed;
  n.due = 0;
  lines.push_back(strf(GBK("%s 查询未完成，连接恢复后重查[%s]\r\n"), m_ctx.stamp().c_str(), need.name().c_str()));
}

void QueryLedger::link_back_locked(std::int64_t now) {
  for (auto& [need, n] : m_needs) {
    // At once, but not more often than the spaced pace: a link that flaps
    // must not make every need a storm.
    if (n.state != State::kOwed || n.due == 0 || now - n.back_at < kSpacedMs) continue;
    n.due = 0;
    n.back_at = now;
  }
}

int QueryLedger::send(const QueryNeed& need, bool by_step) {
  int id = 0;
  Need before;  // as it was: a refusal puts it back
  bool existed = false;
  // Recorded before the API call: the answer may come before it returns.
  const TraderRequests::IdHook hook = [&](int request_id) {
    id = request_id;
    const std::int64_t now = now_ms();
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests[request_id] = Request{need};
    const auto [at, added] = m_needs.try_emplace(need);
    Need& n = at->second;
    existed = !added;
    before = n;
    n.state = State::kAsked;
    n.live.push_back(request_id);
    n.silent_at = now + kQueryTimeoutMs;
    n.sent_at = now;
    if (n.first_try == 0) n.first_try = now;
    if (by_step) n.passed = false;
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
  if (id == 0) return result;  // the gate's: not logged in
  const std::int64_t now = now_ms();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_needs.find(need);
    const bool ours = it != m_needs.end() &&
                      std::find(it->second.live.begin(), it->second.live.end(), id) != it->second.live.end();
    if (result == 0) {
      if (ours)
        for (std::deque<int>& live = it->second.live; live.size() > kTriesKept; live.pop_front())
          make_late_locked(live.front());
      // Taken after a refusal: the query login stands again.
      if (std::exchange(m_refused, false)) link_back_locked(now);
      return 0;
    }
    // Refused by the trader API after its id was taken: no answer will come.
    m_refused = true;
    m_requests.erase(id);
    if (ours && !existed) {
      m_needs.erase(it);  // the caller owes it
    } else if (ours) {
      // What the hook did is undone (the callback thread may have changed
      // the need meanwhile: that stays).
      Need& n = it->second;
      n.live.erase(std::remove(n.live.begin(), n.live.end(), id), n.live.end());
      n.sent_at = before.sent_at;
      n.silent_at = before.silent_at;
      n.first_try = before.first_try;
      if (before.state == State::kStepping && n.live.empty()) {
        n.state = State::kStepping;  // its caller owes it
      } else if (n.live.empty() || now >= n.silent_at) {
        // Owed once the API takes it; one on its way and not silent yet
        // settles it otherwise.
        n.state = before.state == State::kOwed ? State::kOwed : State::kAsked;
        owe_locked(need, n, lines);
      } else {
        n.state = State::kAsked;
      }
    }
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
  return result;
}

int QueryLedger::ask(const QueryNeed& need) { return send(need, true); }

void QueryLedger::owe(const QueryNeed& need) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Need& n = m_needs[need];
    // One on its way settles it: its end says whether it is owed.
    if (n.live.empty()) owe_locked(need, n, lines);
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
}

void QueryLedger::logged_in() {
  const std::int64_t now = now_ms();
  std::lock_guard<std::mutex> lock(m_lock);
  m_refused = false;
  link_back_locked(now);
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
    const auto it = late ? m_needs.end() : m_needs.find(out.need);
    if (it == m_needs.end()) {
      out.how = Close::kLate;
      return out;
    }
    Need& n = it->second;
    n.live.erase(std::remove(n.live.begin(), n.live.end(), request_id), n.live.end());
    const std::int64_t now = now_ms();
    if (error_id != kErrorConnectionLost) {
      // The answer: the need's other queries run no step when they end.
      for (int id : n.live) make_late_locked(id);
      out.how = n.passed ? Close::kPassed : Close::kAnswer;
      if (out.how == Close::kAnswer && out.need.stepped_by_view()) {
        n = Need{};
        n.state = State::kStepping;
        n.stepping_since = now;
      } else {
        m_needs.erase(it);
      }
      return out;
    }
    if (link_lost) {
      out.how = Close::kCut;
      if (n.live.empty()) owe_locked(out.need, n, lines);
    } else {
      out.how = Close::kThree;
      // One on its way and not silent yet answers for it.
      const bool other = !n.live.empty() && n.state == State::kAsked && now < n.silent_at;
      if (!other && n.state == State::kAsked) miss_locked(out.need, n, now, lines);
    }
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
  return out;
}

void QueryLedger::stepped(const QueryNeed& need) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_needs.find(need);
  if (it != m_needs.end() && it->second.state == State::kStepping) m_needs.erase(it);
}

int QueryLedger::remake(const QueryNeed& need) {
  std::atomic<int>& busy = busy_flag(need);
  const int before = busy.exchange(1);
  const int r = m_ctx.requests.logged_in() ? send(need, false) : -1;
  if (r != 0) {
    // Left as it was, unless an answer cleared it meanwhile.
    int mine = 1;
    busy.compare_exchange_strong(mine, before);
  }
  return r;
}

std::vector<QueryNeed> QueryLedger::tick() {
  const std::int64_t now = now_ms();
  std::vector<std::string> lines;
  std::vector<QueryNeed> passed, due, chained;
  const bool logged_in = m_ctx.requests.logged_in();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    bool chain_moving = false;
    for (auto it = m_needs.begin(); it != m_needs.end();) {
      const QueryNeed& need = it->first;
      Need& n = it->second;
      // A step whose message never came (no window took it) holds no chain.
      if (n.state == State::kStepping && now - n.stepping_since >= kQueryTimeoutMs) {
        it = m_needs.erase(it);
        continue;
      }
      // Silent: a miss; the query stays on record, its late answer counts.
      if (n.state == State::kAsked && now >= n.silent_at) miss_locked(need, n, now, lines);
      // Passed when the front leaves it unanswered, not while a link is
      // known down (logged out, or owed until the API takes it): nothing
      // could go out.
      if (logged_in && need.stepped_by_view() && !n.passed && n.state == State::kOwed && n.due != 0 &&
          quick_spent(n, now)) {
        n.passed = true;
        passed.push_back(need);
        lines.push_back(strf(GBK("%s 查询未得应答，后续查询先行[%s]\r\n"), m_ctx.stamp().c_str(), need.name().c_str()));
      }
      if (need.chained() && !n.passed && (n.state != State::kOwed || n.due != 0)) chain_moving = true;
      if (n.state == State::kOwed && logged_in) {
        // Owed once the API takes it, in the chain's order unless passed;
        // at its pace otherwise.
        if (n.due == 0 && need.chained() && !n.passed)
          chained.push_back(need);
        else if (n.due <= now)
          due.push_back(need);
      }
      ++it;
    }
    // The step of one on its way may ask an owed query itself: made here
    // too, it would go out twice. The map's order is the chain's.
    if (chain_moving || chained.size() > 1) chained.resize(chain_moving ? 0 : 1);
  }
  for (auto& l : lines) m_ctx.log(std::move(l));
  for (const QueryNeed& need : passed) busy_flag(need) = 0;
  for (const auto* list : {&due, &chained}) {
    for (const QueryNeed& need : *list) {
      if (remake(need) == 0) log(GBK("%s 重新查询[%s]\r\n"), need);
    }
  }
  return passed;
}

bool QueryLedger::settled(const QueryNeed& need) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_needs.find(need);
  return it == m_needs.end() || it->second.state == State::kStepping;
}

std::vector<unsigned> QueryLedger::awaited() const {
  std::set<unsigned> out;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [need, n] : m_needs)
    if (n.state != State::kOwed) out.insert(need.message());
  return {out.begin(), out.end()};
}

bool QueryLedger::late(int request_id) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto r = m_requests.find(request_id);
  return r != m_requests.end() && r->second.late;
}

bool QueryLedger::may_have_forgotten(int request_id) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return request_id <= m_forgotten;
}

std::size_t QueryLedger::held() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests.size();
}

std::vector<unsigned> QueryLedger::owed() const {
  std::set<unsigned> out;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [need, n] : m_needs)
    if (n.state == State::kOwed) out.insert(need.message());
  return {out.begin(), out.end()};
}

}  // namespace orv::desk
