// Public. QueryChain: the queries that load the account after a login and
// after every refresh, one after the other as each answer comes: shareholder
// accounts, funds, positions (with the combination positions), orders,
// trades, investor fees, the trading fees of both exchanges, then the
// position-contract thread. The orders and trades are asked once per view
// ([COMM] WTCX and CJCX), the fees only while none are stored.
//
// The chain never stalls on a lost answer: every query it sends is watched,
// and when its answer has not come within kQueryTimeoutMs (timed by tick(),
// which the view calls from a timer) the query is sent once more; when the
// second try is lost too, the busy flag is cleared and the chain goes on as
// if an empty answer had come. A refused query clears the busy flag too.
//
// Nor does it lose what an outage cost: a query that could not go out (the
// trader logged out, or the trader API refusing it while the trading or the
// query link is down) and one whose answer a lost connection cut off (its
// answer message says kAnswerCut; a front's refusal, error 3 too, does not)
// are owed, and tick() makes them again, without their box, once the trader
// API takes them: one at a time in the chain's order, and only while no
// answer is awaited, since an answer's step may ask an owed query itself
// (then it is no longer owed: each owed query is made once). Its answer then
// goes on with the chain as any answer does.
// A 3 on a live trading link (kAnswerThree) is either the front's refusal or
// the close of a query whose query link alone dropped, which the trader API
// does not report, and the window thread may get to it long after the link
// is back: nothing that comes later tells which. So the 3 is not taken as an
// answer: its step waits, and tick() makes the query itself again
// kThreeSpacingMs after the first 3, twice that after a second, and so on.
// Answered, its step runs as for any answer, so each query of the chain is
// answered once. Refused (the link is still down), it is owed as a cut one,
// and its count of 3s starts again. The (kThreeRetries + 1)th 3 in a row is
// the front's refusal: told as every 3 is (by the trader callbacks), and the
// chain goes on as after an empty answer; a front answering 3 to everything
// gets each query kThreeRetries + 1 times per refresh, spaced, no more.
// A query of the same answer sent meanwhile (a refresh's) takes the place
// of the one waiting after its 3.
//
// The answers arrive as window messages at the view; its message hub calls
// the On... step of each and does the windows' part itself.
//
// Thread contract: GUI thread; QueryFunds() may also be called from the
// funds-refresh thread. No message box is shown on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::desk {

class DeskContext;

// What the chain asks of the view.
class QueryChainTarget {
 public:
  virtual ~QueryChainTarget() = default;
  // Any thread, never blocks: shows a message box later, on the GUI thread.
  virtual void post_message_box(const std::string& gbk_text) = 0;
  // A watched answer was lost twice: the view handles its message as if it
  // had come without rows (GUI thread).
  virtual void answer_lost(unsigned message, std::uintptr_t wparam) = 0;
  // The trading fees of both exchanges are in (GUI thread).
  virtual void start_position_contract() = 0;
};

class QueryChain {
 public:
  static constexpr int kQueryTimeoutMs = 10000;
  // A query answered 3 is made again this long after (times the count of
  // 3s it got in a row), at most kThreeRetries times in a row.
  static constexpr int kThreeSpacingMs = 1000;
  static constexpr int kThreeRetries = 3;
  enum class Three { kNotChain, kAgain, kRefused };

  // The one-off switches (WTCX, CJCX) are copied from ctx.config now.
  QueryChain(DeskContext& ctx, QueryChainTarget& target);
  QueryChain(const QueryChain&) = delete;
  QueryChain& operator=(const QueryChain&) = delete;

  // The view's start: the shareholder query with the busy flag set (cleared
  // again when it is refused). Its result.
  int start();

  // The chain's steps, each on the answer of the query before.
  void OnLoginDone();  // a login while the view exists
  void OnShareholdersReady();
  void OnFundsReady();
  void OnPositionsReady();
  void OnOrdersReady();  // after the view has filled its lists
  // The funds dialog's export got the order answer: its query is answered,
  // and no step of the chain follows it.
  void OnExportOrdersReady();
  void OnTradesReady();
  void OnInvestorFeesReady();
  void OnTradingFeesReady(std::uintptr_t exchange);  // 1 or 2
  // An answer message that says a lost connection cut it off (kAnswerCut):
  // true when it is one of the chain's answers, which is then owed instead
  // of being taken as a step.
  bool answer_cut(unsigned message, std::uintptr_t wparam);
  // An answer message with kAnswerThree. kAgain: one of the chain's
  // answers, whose query tick() makes again; its step waits for that
  // answer. kRefused: the front's refusal (the 3s in a row are spent); the
  // hub runs the step as an empty answer's. kNotChain: not the chain's, the
  // message carries its own lparam.
  Three answer_three(unsigned message, std::uintptr_t wparam);

  // The queries (each only when logged in).
  int QueryFunds();  // any thread; the last result when logged out
  void QueryPositions();
  void QueryOrders();
  void QueryInvestorFees();
  void query_trades();
  void query_trading_fees(char exchange);
  void query_shareholders();

  // Watchdog of the outstanding queries and the owed ones; call about once a
  // second.
  void tick();

  bool orders_due() const { return m_bWTCX; }
  bool trades_due() const { return m_bCJCX; }
  // The answers the watched queries wait for, in message order.
  std::vector<unsigned> awaited() const;
  // The answers of the owed queries, in message order.
  std::vector<unsigned> owed() const;

 private:
  // Sends a query; tell: a refusal shows its box (a query made again once
  // the link is back shows none). 0 when it went out.
  using Sender = int (QueryChain::*)(bool tell);

  void send_fees_if_none();
  // Sets the watch for the answer message after a query was sent (result 0);
  // the query is no longer owed.
  void watch(unsigned answer, std::uintptr_t answer_w, Sender resend);
  // Owes the query of an answer message until the link is back.
  void owe(unsigned answer, std::uintptr_t answer_w, Sender send);
  // While logged in: sends, then watches for the answer. A query that did
  // not go out clears the busy flag and, with owe_refused, is owed. Its
  // result, -1 while logged out.
  int send_watched(unsigned answer, std::uintptr_t answer_w, Sender send, bool owe_refused = true);
  void answered(unsigned message);
  // Makes the first owed query, in the chain's order, that the trader API
  // takes now, unless an answer is awaited.
  void make_owed();
  Sender sender_of(unsigned message, std::uintptr_t answer_w) const;
  int send_shareholders(bool tell);
  int send_funds(bool tell);
  int send_positions(bool tell);
  int send_orders(bool tell);
  int send_trades(bool tell);
  int send_investor_fees(bool tell);
  int send_fees_1(bool tell);
  int send_fees_2(bool tell);
  int send_fees(char exchange);
  void refused(const char* what);
  std::int64_t now_ms() const;

  DeskContext& m_ctx;
  QueryChainTarget& m_target;
  bool m_bWTCX;
  bool m_bCJCX;
  std::atomic<int> m_nFundsResult{0};

  struct Watch {
    std::uintptr_t answer_w = 0;
    std::int64_t deadline = 0;
    int attempt = 1;
    Sender resend = nullptr;
    int threes = 0;            // 3s in a row to this query
    bool after_three = false;  // not sent: deadline is when it is made again
  };
  struct Owed {
    std::uintptr_t answer_w = 0;
    Sender send = nullptr;
  };
  // Makes a query answered 3 again (tick()); owed when refused.
  void send_after_three(unsigned answer, const Watch& w);

  mutable std::mutex m_watchLock;
  std::map<unsigned, Watch> m_watches;  // by answer message
  std::map<unsigned, Owed> m_owed;      // by answer message
};

}  // namespace orv::desk
