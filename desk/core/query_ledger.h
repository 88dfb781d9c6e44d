// Public. QueryLedger (ctx.queries): every account and contract query the
// desk makes, whatever step or thread made it, by request id: asked,
// answered, cut off, owed. It decides, when a query's answer ends, whether
// that answer is one for its step, and it makes a query again when its
// answer can no longer come:
// - cut off by a lost connection (error 3 after OnFrontDisconnected), or
//   refused while a link is down: owed, and made again once the trader API
//   takes it (tick());
// - closed with error 3 on a live trading link: the front's refusal, or the
//   trader API's close of a query whose query link alone dropped, which no
//   callback tells. Made again kThreeSpacingMs after the first 3, twice that
//   after a second, and so on; the (kThreeRetries + 1)th 3 in a row is the
//   front's refusal and ends the query as an answer does;
// - silent for kQueryTimeoutMs: asked once more, then given up (its step
//   runs as for an empty answer); a late answer of either runs no step.
// A query of the same need still on its way (a refresh's funds query beside
// the chain's) keeps its need asked: a 3 or a cut of the other is then no
// reason to ask again, and each answer runs its step once.
//
// Owed queries that an answer's step may ask itself (the chain's, with the
// combination positions) are made one at a time in the chain's order, and
// only while none of them is on its way or waits for its step: made beside
// that step, one would go out twice. The contract queries, which no step
// asks, are made as soon as the trader API takes them.
//
// Thread contract: every operation may be called from any thread (one
// lock); senders run outside it. closed() is the trader callback thread's;
// tick() the view's timer (GUI thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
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
  // A query answered 3 is made again this long after (times the count of 3s
  // it got in a row), at most kThreeRetries times in a row.
  static constexpr int kThreeSpacingMs = 1000;
  static constexpr int kThreeRetries = 3;
  // Queries given up on are remembered (their late answer runs no step) up
  // to this many, the oldest forgotten first: a front that answers nothing
  // on a link that stands must not grow the ledger without end.
  static constexpr std::size_t kLateKept = 256;

  enum class Close {
    kNotOurs,  // no query of the ledger's (an export's orders, a basket's contracts)
    kAnswer,   // the answer (or the front's refusal): its step runs
    kCut,      // cut off by a lost connection: owed, no step
    kThree,    // a 3 on a live link: asked again later (or by a query on its way), no step
    kLate,     // of a query given up on after its silence: no step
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

  // Sends the need's query now: 0 when it went out (then awaited), else the
  // trader API's or the gate's refusal, with nothing recorded.
  int ask(const QueryNeed& need);
  // The need's query could not go out: made again once the trader API takes
  // it (unless one of it is on its way, whose end decides).
  void owe(const QueryNeed& need);
  // The trader callback thread: the query of request_id ended (its closing
  // call, or OnRspError), with error_id; link_lost: between
  // OnFrontDisconnected and the next OnFrontConnected.
  Closing closed(int request_id, int error_id, bool link_lost);
  // The step of a chained need's answer has run (GUI thread).
  void stepped(const QueryNeed& need);
  // About once a second: the silent queries, the 3s whose spacing has passed
  // and the owed queries. Returns the needs given up on after two silences:
  // the view runs their steps as for an empty answer.
  std::vector<QueryNeed> tick();

  // Nothing of the need is on its way, waits after a 3 or is owed: its last
  // query was answered (or given up on), or it was never asked.
  bool settled(const QueryNeed& need) const;
  // The answer messages of the needs on their way, waiting after a 3 or for
  // their step; of the owed needs. In message order, once each.
  std::vector<unsigned> awaited() const;
  std::vector<unsigned> owed() const;
  // Requests on record: on their way, or given up on.
  std::size_t held() const;

 private:
  struct Need {
    std::set<int> live;         // its requests on their way
    std::int64_t deadline = 0;  // of the newest
    int tries = 1;              // 2: asked again after a silence
    bool owed = false;
    int threes = 0;             // 3s in a row
    std::int64_t again_at = 0;  // after a 3: when it is made again (0: not waiting)
    bool making = false;        // tick() is making it again: not settled meanwhile
    bool stepping = false;      // answered, its step not yet run
    std::int64_t stepping_since = 0;
  };
  struct Request {
    QueryNeed need;
    bool late = false;  // given up on after a silence
  };

  int send(const QueryNeed& need, int tries);
  // Makes a need again from tick(): its busy flag set first (the answer,
  // which clears it, may come before the send returns) and put back when
  // the trader API refuses.
  int remake(const QueryNeed& need, int tries);
  // Marks a need owed (lock held); the log line when it was not.
  void owe_locked(const QueryNeed& need, Need& n, std::vector<std::string>& lines);
  // Drops a need with nothing left to it (lock held).
  void prune(std::map<QueryNeed, Need>::iterator it);
  std::int64_t now_ms() const;
  void log(const char* gbk_format, const QueryNeed& need);

  DeskContext& m_ctx;
  mutable std::mutex m_lock;
  std::map<QueryNeed, Need> m_needs;
  std::map<int, Request> m_requests;  // by request id
  std::size_t m_late = 0;             // of them, given up on
};

}  // namespace orv::desk
