// Public. QueryLedger (ctx.queries): every account and contract query the
// desk needs, whatever step or thread asked it, by request id. A need stays
// owed until its answer comes (its rows, or an end with the front's own
// error other than 3), for as long as the session lasts; the ledger asks it
// again under one rule of pace:
// - refused by the trader API (the query link or the login down) or cut off
//   by the lost connection (3 after OnFrontDisconnected): asked again as
//   soon as the trader API takes it (a refusal is the API's own: nothing
//   goes out);
// - a miss (a 3 while the trading link stands, which is the front's or the
//   trader API's close of a query whose query link alone dropped, and no
//   callback tells which; or kQueryTimeoutMs of silence): asked again
//   kQuickSpacingMs x the misses in a row after its last try, for the first
//   kQuickTries misses within kQuickWindowMs of its first try; after that
//   kSpacedMs after it: a front that answers again is asked within that;
// - the link known back (a login, or a query the trader API takes after it
//   refused one): every owed need at once (a need at most once a kSpacedMs
//   so, however often the link comes back).
// A silent query stays on record: its late answer is the need's answer. The
// first answer of a need runs its step; the need's other queries then run
// none (kLate).
//
// The chain (query_chain.h) waits for each of its needs in turn; one whose
// quick tries are spent is passed (tick()): the chain goes on as after an
// empty answer, and the need's answer, when it comes, does the windows' part
// of its step alone (kAnswerPassed). Owed queries that a step may ask itself
// (the chain's) are made in the chain's order, one at a time, while none of
// them is on its way, waits for its step or for its pace: made beside that
// step, one would go out twice. The contract queries, which no step asks,
// go as soon as they are due.
//
// Thread contract: every operation may be called from any thread (one
// lock); the trader API is called outside it. closed() is the trader
// callback thread's; tick() the view's timer (GUI thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::desk {

class DeskContext;

enum class QueryKind : std::uint8_t {
  // The chain's, in its order.
  kShareholders,
  kFunds,
  kPositions,
  kCombPositions,
  kOrders,
  kTrades,
  kInvestorFees,
  kTradingFees1,
  kTradingFees2,
  // Beside it: all contracts (the funds refresh's first query) and one
  // contract (the position-contract thread's).
  kAllContracts,
  kContract,
};

// What the desk needs answered: a kind, and for one contract its code and
// exchange.
struct QueryNeed {
  QueryKind kind = QueryKind::kFunds;
  std::string code;
  char exchange = 0;

  QueryNeed() = default;
  QueryNeed(QueryKind k) : kind(k) {}  // NOLINT: a kind alone names a need
  QueryNeed(QueryKind k, std::string c, char e) : kind(k), code(std::move(c)), exchange(e) {}
  static QueryNeed contract(std::string code, char exchange) { return {QueryKind::kContract, std::move(code), exchange}; }
  // The window message its answer posts, with its wparam (the trading fees'
  // exchange, 1 or 2).
  unsigned message() const;
  std::uintptr_t wparam() const;
  // An answer's step may ask it: owed, it waits for the chain to rest.
  bool chained() const { return kind < QueryKind::kAllContracts; }
  // Its answer runs a step of the chain, which the view tells (stepped()).
  bool stepped_by_view() const { return chained() && kind != QueryKind::kCombPositions; }
  // As the log names it: the answer's message - WM_USER, and a contract's
  // code or the trading fees' exchange ("121 2").
  std::string name() const;
  bool operator<(const QueryNeed& o) const;
  // Whether `message` is one a query answer posts.
  static bool is_answer(unsigned message);
  bool operator==(const QueryNeed& o) const { return !(*this < o) && !(o < *this); }
};

class QueryLedger {
 public:
  static constexpr int kQueryTimeoutMs = 10000;
  // The pace after a miss: kQuickSpacingMs x the misses in a row, for
  // kQuickTries misses within kQuickWindowMs of the first try; then
  // kSpacedMs.
  static constexpr int kQuickSpacingMs = 1000;
  static constexpr int kQuickTries = 3;
  static constexpr int kQuickWindowMs = 2 * kQueryTimeoutMs;
  static constexpr int kSpacedMs = 30000;
  // Queries of a need kept on their way (a silent one's late answer is
  // still the need's); the oldest beyond this is forgotten.
  static constexpr std::size_t kTriesKept = 4;
  // Queries whose answer runs no step (their need answered, or forgotten)
  // are remembered up to this many, the oldest forgotten first: a front
  // that answers nothing on a link that stands must not grow the ledger
  // without end.
  static constexpr std::size_t kLateKept = 1024;

  enum class Close {
    kNotOurs,  // no query of the ledger's (an export's orders, a basket's contracts)
    kAnswer,   // the need's answer (or the front's refusal): its step runs
    kPassed,   // the answer of a need the chain went on past: the windows' part alone
    kCut,      // cut off by a lost connection: owed, no step
    kThree,    // a 3 while the trading link stands: asked again at its pace, no step
    kLate,     // another query of a need answered already (or forgotten): no step
  };
  struct Closing {
    Close how = Close::kNotOurs;
    QueryNeed need;
  };

  explicit QueryLedger(DeskContext& ctx) : m_ctx(ctx) {}
  QueryLedger(const QueryLedger&) = delete;
  QueryLedger& operator=(const QueryLedger&) = delete;

  // The busy flag its answer clears: query_busy for the chain's,
  // security_busy for the contract queries.
  std::atomic<int>& busy_flag(const QueryNeed& need);

  // A step (or a worker) asks the need now: 0 when it went out (then
  // awaited; a need passed before is the chain's again), else the trader
  // API's or the gate's refusal, with nothing recorded.
  int ask(const QueryNeed& need);
  // The need's query could not go out: asked again once the trader API
  // takes it (unless one of it is on its way, whose end decides).
  void owe(const QueryNeed& need);
  // The trader callback thread: the query of request_id ended (its closing
  // call, or OnRspError), with error_id; link_lost: between
  // OnFrontDisconnected and the next OnFrontConnected.
  Closing closed(int request_id, int error_id, bool link_lost);
  // The step of a chained need's answer has run (GUI thread).
  void stepped(const QueryNeed& need);
  // A login: the links stand again, every owed need is asked at once.
  void logged_in();
  // About four times a second: the silent queries, the owed needs that are
  // due. Returns the chained needs passed now (their quick tries spent): the
  // view runs their steps as for an empty answer.
  std::vector<QueryNeed> tick();

  // Nothing of the need is on its way or owed: its last query was answered,
  // or it was never asked.
  bool settled(const QueryNeed& need) const;
  // The answer messages of the needs on their way or waiting for their
  // step; of the owed needs. In message order, once each.
  std::vector<unsigned> awaited() const;
  std::vector<unsigned> owed() const;
  // Requests on record: on their way, or late.
  std::size_t held() const;
  // Whether request_id is a query whose need another answer settled: its
  // rows repeat what is stored.
  bool late(int request_id) const;
  // Whether request_id may be one of the ledger's that it no longer knows
  // (kLateKept passed): no newer one was forgotten.
  bool may_have_forgotten(int request_id) const;

 private:
  enum class State : std::uint8_t {
    kAsked,     // a query on its way
    kOwed,      // asked again at `due` (0: once the trader API takes it)
    kStepping,  // answered, its step not yet run
  };
  struct Need {
    State state = State::kAsked;
    std::deque<int> live;             // its queries on their way, oldest first
    std::int64_t sent_at = 0;         // the newest went out then
    std::int64_t silent_at = 0;       // and is silent from then
    std::int64_t due = 0;             // kOwed: when it is asked again
    int misses = 0;                   // 3s and silences in a row
    std::int64_t first_try = 0;       // of this round of tries
    bool passed = false;              // the chain went on past it
    std::int64_t back_at = -kSpacedMs;  // when the link's return last made it due
    std::int64_t stepping_since = 0;  // kStepping
  };
  struct Request {
    QueryNeed need;
    bool late = false;  // its answer runs no step
  };

  int send(const QueryNeed& need, bool by_step);
  // Asks a need again from tick(): its busy flag set first (the answer,
  // which clears it, may come before the send returns) and put back when
  // the trader API refuses.
  int remake(const QueryNeed& need);
  // A miss: owed at its pace (lock held).
  void miss_locked(const QueryNeed& need, Need& n, std::int64_t now, std::vector<std::string>& lines);
  // Owed once the trader API takes it (lock held); the log line when it was
  // not owed.
  void owe_locked(const QueryNeed& need, Need& n, std::vector<std::string>& lines);
  // The link stands again: every owed need due at once (lock held).
  void link_back_locked(std::int64_t now);
  // A request whose answer runs no step (lock held).
  void make_late_locked(int request_id);
  bool quick_spent(const Need& n, std::int64_t now) const;
  std::int64_t now_ms() const;
  void log(const char* gbk_format, const QueryNeed& need);

  DeskContext& m_ctx;
  mutable std::mutex m_lock;
  std::map<QueryNeed, Need> m_needs;  // answered ones are dropped
  std::map<int, Request> m_requests;  // by request id
  std::deque<int> m_late;             // the late ones, oldest first (some may have ended)
  int m_forgotten = 0;                // the newest request forgotten
  bool m_refused = false;             // the trader API refused a query since one went out
};

}  // namespace orv::desk
