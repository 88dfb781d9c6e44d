// Public. QueryChain: the queries that load the account after a login and
// after every refresh, one after the other as each answer comes: shareholder
// accounts, funds, positions (with the combination positions), orders,
// trades, investor fees, the trading fees of both exchanges, then the
// position-contract thread. The orders and trades are asked once per view
// ([COMM] WTCX and CJCX), the fees only while none are stored.
//
// Every query goes through the query ledger (ctx.queries, query_ledger.h),
// which knows each by its request id and keeps every need owed until its
// answer comes: a query the link cut or refused (the trader logged out, the
// query link down, the login's first query too) is asked again once the
// trader API takes it; a 3 on a live link or a silence of kQueryTimeoutMs,
// after a few quick tries and then every kSpacedMs for the session. A need
// whose quick tries are spent is passed: the chain goes on as after an
// empty answer, and the need's answer, when it comes, does the windows'
// part of its step alone. tick(), the view's 250 ms timer, does what is
// due. A query the trader API refuses as a step asks it shows that step's
// box (the funds, the positions, the combination positions); the ledger's
// own tries show none.
//
// The answers arrive as window messages at the view; its message hub calls
// the On... step of each and does the windows' part itself.
//
// Thread contract: GUI thread; QueryFunds() may also be called from the
// funds-refresh thread. No message box is shown on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "query_ledger.h"

namespace orv::desk {

class DeskContext;

// What the chain asks of the view.
class QueryChainTarget {
 public:
  virtual ~QueryChainTarget() = default;
  // Any thread, never blocks: shows a message box later, on the GUI thread.
  virtual void post_message_box(const std::string& gbk_text) = 0;
  // A need whose quick tries are spent is passed: the view handles its
  // message as if it had come without rows (GUI thread).
  virtual void pass(unsigned message, std::uintptr_t wparam) = 0;
  // The trading fees of both exchanges are in (GUI thread).
  virtual void start_position_contract() = 0;
};

class QueryChain {
 public:
  static constexpr int kQueryTimeoutMs = QueryLedger::kQueryTimeoutMs;
  static constexpr int kQuickSpacingMs = QueryLedger::kQuickSpacingMs;
  static constexpr int kQuickTries = QueryLedger::kQuickTries;
  static constexpr int kSpacedMs = QueryLedger::kSpacedMs;

  // The one-off switches (WTCX, CJCX) are copied from ctx.config now.
  QueryChain(DeskContext& ctx, QueryChainTarget& target);
  QueryChain(const QueryChain&) = delete;
  QueryChain& operator=(const QueryChain&) = delete;

  // The view's start: the shareholder query with the busy flag set. Its
  // result; refused, the query is owed (made once the link takes it) and
  // the view shows its box.
  int start();

  // The chain's steps, each on the answer of the query before.
  void OnLoginDone();  // a login while the view exists
  void OnShareholdersReady();
  void OnFundsReady();
  void OnPositionsReady();
  void OnOrdersReady();  // after the view has filled its lists
  void OnTradesReady();
  void OnInvestorFeesReady();
  void OnTradingFeesReady(std::uintptr_t exchange);  // 1 or 2
  // The answer of a need the chain went on past (its windows' part ran):
  // positions that come after the position contracts started go round them
  // once more, for the keys they brought.
  void OnPassedAnswer(QueryKind answered);

  // The queries (each only when logged in).
  int QueryFunds();  // any thread; the last result when logged out
  void QueryPositions();
  // The chain's, or while ctx.order_export is set the funds dialog's export,
  // which is not owed (its answer goes to the dialog).
  void QueryOrders();
  void QueryInvestorFees();
  void query_trades();
  void query_trading_fees(char exchange);
  void query_shareholders();
  // After a fund transfer: the funds again, without the busy flag.
  void query_funds_after_transfer();

  // What is due of the ledger (silent queries, owed queries, the needs it
  // passes); call about four times a second.
  void tick();

  bool orders_due() const { return m_bWTCX; }
  bool trades_due() const { return m_bCJCX; }
  // The answers the ledger waits for (on their way, or for their step), in
  // message order.
  std::vector<unsigned> awaited() const;
  // The answers of the owed queries, in message order.
  std::vector<unsigned> owed() const;

 private:
  // While logged in: asks the need. Refused or logged out: the busy flag is
  // cleared and, with owe_refused, the need owed. Its result, -1 logged out.
  int ask(const QueryNeed& need, bool owe_refused = true);
  void step(QueryKind answered);
  void send_fees_if_none();
  void refused(const char* what);

  DeskContext& m_ctx;
  QueryChainTarget& m_target;
  bool m_bWTCX;
  bool m_bCJCX;
  bool m_positionContractsStarted = false;
  std::atomic<int> m_nFundsResult{0};
};

}  // namespace orv::desk
