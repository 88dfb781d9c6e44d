// Public. TraderRequests: the desk's one way to the trader API. Every request
// the desk sends goes through it: orders, exercises and combination orders
// with their cancels, the account queries, the inquiries and transfers, the
// login and the logout. A request passes one gate (a state object, logged in,
// an API object), takes one id from the state object's counter and, where its
// record has a reference field for it, carries the same id there. The records
// of orders and cancels are built here as well, so the order desk and the
// batch runner send the same fields for the same order.
//
// Orders and cancels pass the send gate as well (send_gate.h): each comes
// with what the trader sees, and goes out only when its record names that.
//
// Thread contract: any thread; the id is taken by an atomic increment and the
// API object may be called from several threads at once. attach and release
// run on the GUI thread while no other thread sends (the desk's start, the
// network test's new front, the close after the batch runner and the worker
// threads have ended).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "desk_records.h"
#include "send_gate.h"

namespace orv::desk {

class DeskContext;

// What differs between two orders. Every other field of the record is the
// desk's own (hedge '1', minimum volume 1, force-close reason '0', the
// login's investor and trading account, the trace stamp).
struct OrderTicket {
  std::string code;          // SecurityID
  char exchange = 0;         // ExchangeID
  char direction = '0';      // Direction
  char offset = '0';         // first character of CombOffsetFlag
  char price_type = '2';     // OrderPriceType
  char time_condition = '3';
  char volume_condition = '1';
  double price = 0;          // LimitPrice; 0 for a market order
  int volume = 0;            // VolumeTotalOriginal
  std::string shareholder;   // the ShareholderID of the exchange
  int sequence = 0;          // IInfo: a batch line's number, else 0
};

struct ExerciseTicket {
  std::string code;
  char exchange = 0;
  char type = 0;             // ExerciseType
  int volume = 0;
  std::string shareholder;
  int sequence = 0;
};

struct CombOrderTicket {
  std::string code;
  char exchange = 0;
  char strategy = 0;         // CombinationStrategy
  char direction = 0;        // CombDirection
  std::string exchange_comb_id;
  int volume = 0;
  std::string shareholder;
  int sequence = 0;
};

// The request that cancels a record of the order list: an order action, or
// for the records of exercise ('A') and combination ('B') reports their own
// actions. Each names its order by investor, front, session, reference (where
// the action has a field for it), exchange, system id and code.
enum class CancelKind { order, exercise, combination };
CancelKind cancel_kind(char direction);

struct CancelRequest {
  CancelKind kind = CancelKind::order;
  CKIRVQvexJQInputOrderActionField order{};
  CKIRVQvexJQInputExerciseActionField exercise{};
  CKIRVQvexJQInputCombOrderActionField combination{};
};
// sequence: the IInfo of an exercise or combination cancel (a batch line's
// number). An order cancel is filled from the order alone.
CancelRequest cancel_request(const CKIRVQvexJQOrderField& order, CancelKind kind, int sequence = 0);

class TraderRequests {
 public:
  explicit TraderRequests(DeskContext& ctx) : m_ctx(ctx) {}
  TraderRequests(const TraderRequests&) = delete;
  TraderRequests& operator=(const TraderRequests&) = delete;

  // -2 without a state object, -1 while not logged in or without an API
  // object, 0 when a request may go out. The desk's only "logged in".
  int gate() const;
  bool logged_in() const { return gate() == 0; }
  // The state object's counter, incremented first; 0 without a state object.
  int next_request_id();

  // Records, zero-filled, then the ticket's fields and the desk's own. With
  // [COMM] TraceS the counter goes into BInfo.
  CKIRVQvexJQInputOrderField order_record(const OrderTicket& ticket) const;
  CKIRVQvexJQInputExerciseField exercise_record(const ExerciseTicket& ticket) const;
  CKIRVQvexJQInputCombOrderField comb_order_record(const CombOrderTicket& ticket) const;

  // Through the gate: the next id, written into the record's reference field
  // (OrderRef, with CondCheck by [TRADE] SelfDealCheck; ExerciseRef;
  // CombOrderRef; ExerciseActionRef; CombOrderActionRef, the combination
  // cancel's CombOrderRef naming the order it cancels), then the API call.
  // The gate's answer, or the API's: 0 sent, -1 no connection, -2 rate limit.
  // A record that does not name what `seen` shows is not sent: kGateRefused,
  // its reason (GBK) in `why`, the log and the last message, and the status
  // pane told unless a basket runs. An action names its order by exchange
  // and system id; one the desk does not hold is refused.
  // An order's `before_call` gets its request id once it is in the record,
  // before the API call (whose answer may come before the call returns).
  int send(CKIRVQvexJQInputOrderField& rec, const OrderSight& seen, std::string* why = nullptr,
           const std::function<void(int request_id)>& before_call = {});
  int send(CKIRVQvexJQInputExerciseField& rec, const LineSight& seen, std::string* why = nullptr);
  int send(CKIRVQvexJQInputCombOrderField& rec, const LineSight& seen, std::string* why = nullptr);
  int send(CKIRVQvexJQInputExerciseActionField& rec, const CancelSight& seen, std::string* why = nullptr);
  int send(CKIRVQvexJQInputCombOrderActionField& rec, const CancelSight& seen, std::string* why = nullptr);

  // The cancel of an order of the order list the trader acted on (`seen`),
  // of its kind (by default the kind its Direction says). An order cancel is
  // CancelOrder's: with TraceS the counter in BInfo and in the last-cancel
  // stamp, and with [COMM] RLog its outcome in the main log.
  int cancel(const CKIRVQvexJQOrderField& order, const CancelSight& seen, CancelKind kind, int sequence = 0,
             std::string* why = nullptr);
  int cancel(const CKIRVQvexJQOrderField& order, const CancelSight& seen) {
    return cancel(order, seen, cancel_kind(order.Direction));
  }

  // The account queries, each filter holding the login's investor id (the
  // trading-fee filter the exchange, the contract filter code and exchange).
  // before_call gets the request id once it is taken, before the API call
  // (whose answer may come before the call returns).
  using IdHook = std::function<void(int request_id)>;
  int query_shareholders(const IdHook& before_call = {});
  int query_trading_account(const IdHook& before_call = {});
  int query_positions(const IdHook& before_call = {});
  int query_comb_positions(const IdHook& before_call = {});
  int query_orders(const IdHook& before_call = {});
  int query_trades(const IdHook& before_call = {});
  int query_investor_fees(const IdHook& before_call = {});
  int query_trading_fees(char exchange, const IdHook& before_call = {});
  int query_security(const std::string& code, char exchange, const IdHook& before_call = {});
  int query_stock_transfer_details();
  // Whether request_id is a recent query made without a before_call (not
  // the query ledger's: the funds dialog's export, a basket's contracts):
  // its answer is the asker's. The last kForeignKept are known.
  bool made_without_ledger(int request_id) const;
  static constexpr std::size_t kForeignKept = 256;

  // Inquiries and transfers carry the id the dialog took (their records
  // keep their own serials from the same counter).
  int inquire_jz_fund(const CKIRVQvexJQReqInquiryJZFundField& rec, int id);
  int inquire_bank_fund(const CKIRVQvexJQReqInquiryBankAccountFundField& rec, int id);
  int inquire_stock(const CKIRVQvexJQReqInquiryStockPositionField& rec, int id);
  int query_stock(const CKIRVQvexJQQryStockPositionField& rec, int id);
  int transfer_fund(const CKIRVQvexJQInputTransferFundField& rec, int id);
  int transfer_stock(const CKIRVQvexJQInputTransferStockPositionField& rec, int id);

  // The session. attach keeps a new API object (the old one is released
  // first); release lets it go, after which no callback comes.
  void attach(CKIRVQvexJQTraderApi* api);
  void release();
  bool has_api() const;
  // Without the login gate: the connection information and the login itself
  // (-1 without an API object).
  int request_connection_info();
  int login(CKIRVQvexJQReqUserLoginField& rec);
  // Only while logged in; -1 otherwise.
  int logout(const std::string& user_id);

 private:
  CKIRVQvexJQTraderApi* api() const;
  // The next id, handed to before_call first.
  int with_id(const IdHook& before_call);
  int cancel_order(const CKIRVQvexJQOrderField& order, const CancelSight& seen, std::string* why);
  // The gate's refusal: told to the trader, nothing sent.
  int refuse(const std::string& reason, std::string* why);
  std::string check(const CKIRVQvexJQInputOrderField& rec, const OrderSight& seen) const;
  // An action for `target`, or without one for the order the desk holds
  // under the action's exchange and system id.
  template <typename Action>
  std::string check_action(const Action& rec, const CKIRVQvexJQOrderField* target, const CancelSight& seen) const;
  template <typename Action>
  int send_action(Action& rec, const CKIRVQvexJQOrderField* target, const CancelSight& seen, std::string* why);

  DeskContext& m_ctx;
  mutable std::mutex m_foreignLock;
  std::deque<int> m_foreign;  // under m_foreignLock
};

}  // namespace orv::desk
