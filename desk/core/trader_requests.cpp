/*
 * Sends the desk's requests to the trader API and owns the pointer to it in the shared state. Most
 * calls run in the same order: gate() for state, login and API object, then for orders and cancels
 * a comparison of the record with what the trader saw, then a fresh id, then the API call. A
 * failure at any step returns before the later ones, so a refused request uses up no id. Login and
 * the connection request skip the gate because they come before a login. Queries also tell a
 * caller's hook, or an internal list, which id they used.
 */
#include "trader_requests.h"

#include <algorithm>

#include <cstring>

#include "desk_context.h"
#include "desk_util.h"
#include "gbk.h"
#include "trader_adapter.h"
#include "trader_spi.h"

namespace orv::desk {

namespace {

// Clears the whole record bytewise, so a field that is not set later goes out as zero. T must be a
// plain record for this to be allowed.
template <typename T>
T zeroed() {
  T rec;
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

// The fields that name the order a cancel is for, common to the three
// kinds of action.
template <typename Action>
void name_order(Action& a, const CKIRVQvexJQOrderField& o) {
  // The length is that of the action's field, so the order's InvestorID must be at least as long.
  std::memcpy(a.InvestorID, o.InvestorID, sizeof a.InvestorID);
  a.FrontID = o.FrontID;
  a.SessionID = o.SessionID;
  a.ExchangeID = o.ExchangeID;
  set_field(a.SecurityID, field(o.SecurityID));
}

}  // namespace

// Decides by the order's direction: 'A' is an exercise, 'B' a combination, and any other character
// an ordinary order.
CancelKind cancel_kind(char direction) {
  if (direction == 'A') return CancelKind::exercise;
  if (direction == 'B') return CancelKind::combination;
  return CancelKind::order;
}

// Fills only the member that belongs to kind, so the caller must send that same member. The
// sequence goes into IInfo for exercises and combinations and is not used for an ordinary order.
CancelRequest cancel_request(const CKIRVQvexJQOrderField& o, CancelKind kind, int sequence) {
  CancelRequest r;
  r.kind = kind;
  switch (kind) {
    case CancelKind::order:
      name_order(r.order, o);
      set_field(r.order.OrderSysID, field(o.OrderSysID));
      r.order.OrderActionFlag = '0';
      break;
    case CancelKind::exercise:
      name_order(r.exercise, o);
      // The reference of the order being cancelled; the action's own reference is set in call()
      // when the id is known.
      r.exercise.ExerciseRef = o.OrderRef;
      set_field(r.exercise.ExerciseSysID, field(o.OrderSysID));
      r.exercise.ExerciseActionFlag = '0';
      r.exercise.IInfo = sequence;
      break;
    case CancelKind::combination:
      name_order(r.combination, o);
      r.combination.CombOrderRef = o.OrderRef;
      set_field(r.combination.CombOrderSysID, field(o.OrderSysID));
      r.combination.CombOrderActionFlag = '0';
      r.combination.IInfo = sequence;
      break;
  }
  return r;
}

// Null without a state as well as before attach(). Code past gate() uses the result without a test
// of its own.
CKIRVQvexJQTraderApi* TraderRequests::api() const { return m_ctx.state ? m_ctx.state->m_pTraderApi : nullptr; }

// -2 means no state, -1 not logged in or no API object, 0 go on. Callers hand a non-zero answer
// straight back, so these codes share the return value with the API's own results.
int TraderRequests::gate() const {
  if (!m_ctx.state) return -2;
  if (!m_ctx.state->m_bLoggedIn.load() || !m_ctx.state->m_pTraderApi) return -1;
  return 0;
}

// Counts up before use, so each call gives a new id; without a state it gives 0.
int TraderRequests::next_request_id() { return m_ctx.state ? ++m_ctx.state->m_nRequestID : 0; }

// Called while the arguments of an API call are evaluated, so the hook or the list knows the id
// before the request leaves and an answer cannot come in ahead of it.
int TraderRequests::with_id(const IdHook& before_call) {
  const int id = next_request_id();
  if (before_call) {
    before_call(id);
  } else {
    std::lock_guard<std::mutex> lock(m_foreignLock);
    m_foreign.push_back(id);
    // The list stays bounded by dropping the oldest id, which made_without_ledger() then no longer
    // recognises.
    if (m_foreign.size() > kForeignKept) m_foreign.pop_front();
  }
  return id;
}

// True for a recent query made without a hook. False covers ids given to a hook, ids already
// dropped, and those taken straight from next_request_id(), such as orders.
bool TraderRequests::made_without_ledger(int request_id) const {
  std::lock_guard<std::mutex> lock(m_foreignLock);
  return std::find(m_foreign.begin(), m_foreign.end(), request_id) != m_foreign.end();
}

// Fills what the ticket and the state know; OrderRef and CondCheck are left for send(), which sets
// them just before the call.
CKIRVQvexJQInputOrderField TraderRequests::order_record(const OrderTicket& t) const {
  auto o = zeroed<CKIRVQvexJQInputOrderField>();
  set_field(o.SecurityID, t.code);
  o.OrderPriceType = t.price_type;
  o.Direction = t.direction;
  // Only the first character of each flag field is set; the rest stay zero from zeroed().
  o.CombOffsetFlag[0] = t.offset;
  o.CombHedgeFlag[0] = '1';
  o.LimitPrice = t.price;
  o.VolumeTotalOriginal = t.volume;
  o.TimeCondition = t.time_condition;
  o.VolumeCondition = t.volume_condition;
  o.MinVolume = 1;
  o.ForceCloseReason = '0';
  o.UserForceClose = 0;
  o.ExchangeID = t.exchange;
  set_field(o.ShareholderID, t.shareholder);
  // Without a state the investor and account stay empty and the record is still returned; send()
  // then stops at gate() with -2.
  if (m_ctx.state) {
    set_field(o.InvestorID, m_ctx.state->user_id());
    set_field(o.AccountID, field(m_ctx.state->copy_trading_account().AccountID));
  }
  o.IInfo = t.sequence;
  // With TraceS on, the order carries the counter value of the moment its record was built, not of
  // the moment it is sent.
  if (m_ctx.config.TraceS) set_field(o.BInfo, counter_text(m_ctx.clock().counter()));
  return o;
}

CKIRVQvexJQInputExerciseField TraderRequests::exercise_record(const ExerciseTicket& t) const {
  auto e = zeroed<CKIRVQvexJQInputExerciseField>();
  set_field(e.SecurityID, t.code);
  e.ExchangeID = t.exchange;
  set_field(e.ShareholderID, t.shareholder);
  e.Volume = t.volume;
  e.ExerciseType = t.type;
  if (m_ctx.state) {
    set_field(e.InvestorID, m_ctx.state->user_id());
    set_field(e.AccountID, field(m_ctx.state->copy_trading_account().AccountID));
  }
  e.IInfo = t.sequence;
  return e;
}

// CombOrderRef stays zero here, because send() writes the request id into it.
CKIRVQvexJQInputCombOrderField TraderRequests::comb_order_record(const CombOrderTicket& t) const {
  auto c = zeroed<CKIRVQvexJQInputCombOrderField>();
  set_field(c.SecurityID, t.code);
  c.CombinationStrategy = t.strategy;
  c.CombDirection = t.direction;
  set_field(c.ExchangeCombID, t.exchange_comb_id);
  c.Volume = t.volume;
  c.ExchangeID = t.exchange;
  set_field(c.ShareholderID, t.shareholder);
  if (m_ctx.state) {
    set_field(c.InvestorID, m_ctx.state->user_id());
    set_field(c.AccountID, field(m_ctx.state->copy_trading_account().AccountID));
  }
  c.IInfo = t.sequence;
  return c;
}

int TraderRequests::refuse(const std::string& reason, std::string* why) {
  // The caller may pass null for why; the refusal is still shown through the spi. Call this only
  // past gate(), since the state is used without a test.
  if (why) *why = reason;
  // Told as the front's refusals are (past gate() the state is there).
  m_ctx.state->m_pTradeSpi->input_refused(m_ctx.stamp() + " " + reason + "\r\n");
  return kGateRefused;
}

std::string TraderRequests::check(const CKIRVQvexJQInputOrderField& rec, const OrderSight& seen) const {
  // A sight that is not a LineSight must be a PanelSight, because std::get at the end throws for
  // anything else.
  if (const LineSight* line = std::get_if<LineSight>(&seen)) return line_mismatch(names_of(rec), *line);
  // The name the panel shows for a contract: the contract's, else its quote's.
  std::optional<std::string> name;
  const std::string code = field(rec.SecurityID);
  if (auto sec = m_ctx.securities.find(security_key(code.c_str(), rec.ExchangeID))) {
    name = field(sec->SecurityName);
  } else {
    // The quote's name is used only when copy_quote() finds the contract. If neither source knows
    // it, name stays without a value and panel_mismatch() gets it that way.
    QuoteRecord q{};
    if (m_ctx.md.copy_quote(security_key(code.c_str(), rec.ExchangeID), q)) name = field(q.SecurityName);
  }
  return panel_mismatch(rec, std::get<PanelSight>(seen), name);
}

template <typename Action>
std::string TraderRequests::check_action(const Action& rec, const CKIRVQvexJQOrderField* target,
                                         const CancelSight& seen) const {
  const ActionNames n = names_of(rec);
  // Declared outside the block because target may point into it until the return.
  std::optional<CKIRVQvexJQOrderField> found;
  // Without a target the order is looked up by exchange and system id. Finding none is a mismatch
  // in itself, so the cancel is refused and not sent unchecked.
  if (!target) {
    found = m_ctx.orders.find_newest(n.exchange, n.order_sys_id);
    if (!found) return strf(GBK("撤单找不到委托[%s],未发出"), n.order_sys_id.c_str());
    target = &*found;
  }
  return cancel_mismatch(n, *target, seen);
}

// Gate and check come before the id is taken, so a refused order leaves the record unchanged and
// the hook uncalled. The return is a gate code, kGateRefused or the API's own result.
int TraderRequests::send(CKIRVQvexJQInputOrderField& rec, const OrderSight& seen, std::string* why,
                         const std::function<void(int)>& before_call) {
  if (int g = gate()) return g;
  if (std::string bad = check(rec, seen); !bad.empty()) return refuse(bad, why);
  const int id = next_request_id();
  // The order reference is the request id, so one number identifies both the request and the
  // order.
  rec.OrderRef = id;
  rec.CondCheck = m_ctx.config.SelfDealCheck ? '1' : '0';
  // The record is complete here and not yet sent, so the hook can note the id before an answer
  // arrives on another thread.
  if (before_call) before_call(id);
  return api()->ReqInputOrder(&rec, id);
}

int TraderRequests::send(CKIRVQvexJQInputExerciseField& rec, const LineSight& seen, std::string* why) {
  if (int g = gate()) return g;
  if (std::string bad = line_mismatch(names_of(rec), seen); !bad.empty()) return refuse(bad, why);
  const int id = next_request_id();
  rec.ExerciseRef = id;
  return api()->ReqInputExercise(&rec, id);
}

int TraderRequests::send(CKIRVQvexJQInputCombOrderField& rec, const LineSight& seen, std::string* why) {
  if (int g = gate()) return g;
  if (std::string bad = line_mismatch(names_of(rec), seen); !bad.empty()) return refuse(bad, why);
  const int id = next_request_id();
  rec.CombOrderRef = id;
  return api()->ReqInputCombOrder(&rec, id);
}

namespace {

// The overload is chosen by the record's type, which lets send_action() serve both kinds. The new
// id goes into the action's reference; ExerciseRef keeps naming the exercise to cancel.
int call(CKIRVQvexJQTraderApi* api, CKIRVQvexJQInputExerciseActionField& rec, int id) {
  rec.ExerciseActionRef = id;
  return api->ReqInputExerciseAction(&rec, id);
}

int call(CKIRVQvexJQTraderApi* api, CKIRVQvexJQInputCombOrderActionField& rec, int id) {
  rec.CombOrderActionRef = id;
  return api->ReqInputCombOrderAction(&rec, id);
}

}  // namespace

template <typename Action>
int TraderRequests::send_action(Action& rec, const CKIRVQvexJQOrderField* target, const CancelSight& seen,
                                std::string* why) {
  if (int g = gate()) return g;
  if (std::string bad = check_action(rec, target, seen); !bad.empty()) return refuse(bad, why);
  // The id is taken last, after both tests have passed.
  return call(api(), rec, next_request_id());
}

int TraderRequests::send(CKIRVQvexJQInputExerciseActionField& rec, const CancelSight& seen, std::string* why) {
  // The caller gives no order here, so check_action() has to find the target in the order book by
  // the names in the record.
  return send_action(rec, nullptr, seen, why);
}

int TraderRequests::send(CKIRVQvexJQInputCombOrderActionField& rec, const CancelSight& seen, std::string* why) {
  return send_action(rec, nullptr, seen, why);
}

int TraderRequests::cancel_order(const CKIRVQvexJQOrderField& order, const CancelSight& seen, std::string* why) {
  CancelRequest r = cancel_request(order, CancelKind::order);
  if (m_ctx.config.TraceS) {
    const long long now = m_ctx.clock().counter();
    // The same value goes into the context and into BInfo, so the two can be matched later. It is
    // set before the gate, so a cancel that is then refused also updates it.
    m_ctx.last_cancel_stamp = now;
    set_field(r.order.BInfo, counter_text(now));
  }
  // No early return as in the other requests: the log line below has to cover a closed gate and a
  // refusal too.
  int result = gate();
  if (result == 0) {
    if (std::string bad = check_action(r.order, &order, seen); !bad.empty())
      result = refuse(bad, why);
    else
      result = api()->ReqInputOrderAction(&r.order, next_request_id());
  }
  // The state is tested again because gate() may have answered -2. Any non-zero result is logged
  // as a failed cancel, whether it came from the gate, the check or the API.
  if (m_ctx.config.RLog && m_ctx.state)
    m_ctx.state->write_main_log(result != 0 ? GBK("撤单发送失败！\r\n") : GBK("撤单发送成功！\r\n"));
  return result;
}

int TraderRequests::cancel(const CKIRVQvexJQOrderField& order, const CancelSight& seen, CancelKind kind, int sequence,
                           std::string* why) {
  // Ordinary orders take their own path, which adds the trace stamp and the log line; the sequence
  // is dropped there.
  if (kind == CancelKind::order) return cancel_order(order, seen, why);
  CancelRequest r = cancel_request(order, kind, sequence);
  // The order itself is passed as target, so the check compares with the row the caller holds and
  // does no lookup.
  return kind == CancelKind::exercise ? send_action(r.exercise, &order, seen, why)
                                      : send_action(r.combination, &order, seen, why);
}

namespace {

// A query filter whose first field is the investor id.
template <typename T>
T investor_filter(DeskContext& ctx) {
  // Uses the state without a test, so callers must have passed gate() first.
  auto rec = zeroed<T>();
  set_field(rec.InvestorID, ctx.state->user_id());
  return rec;
}

}  // namespace

// The pattern of the queries below: gate, a cleared filter, then the call with an id from
// with_id(). A closed gate returns before the hook runs, so a caller must not wait for an id after
// a non-zero answer from it.
int TraderRequests::query_shareholders(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryShareholderAccountField>(m_ctx);
  return api()->ReqQryShareholderAccount(&q, with_id(before_call));
}

int TraderRequests::query_trading_account(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = zeroed<CKIRVQvexJQQryTradingAccountField>();
  // This filter names the user in AccountOwner, not InvestorID, so investor_filter() does not fit.
  set_field(q.AccountOwner, m_ctx.state->user_id());
  return api()->ReqQryTradingAccount(&q, with_id(before_call));
}

int TraderRequests::query_positions(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryPositionField>(m_ctx);
  return api()->ReqQryPosition(&q, with_id(before_call));
}

int TraderRequests::query_comb_positions(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryCombPosDetailField>(m_ctx);
  return api()->ReqQryCombPosDetail(&q, with_id(before_call));
}

int TraderRequests::query_orders(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryOrderField>(m_ctx);
  return api()->ReqQryOrder(&q, with_id(before_call));
}

int TraderRequests::query_trades(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryTradeField>(m_ctx);
  return api()->ReqQryTrade(&q, with_id(before_call));
}

int TraderRequests::query_investor_fees(const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryInvestorTradingFeeField>(m_ctx);
  return api()->ReqQryInvestorTradingFee(&q, with_id(before_call));
}

int TraderRequests::query_trading_fees(char exchange, const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = zeroed<CKIRVQvexJQQryTradingFeeField>();
  // Only the exchange is set, so the query is not tied to an investor.
  q.ExchangeID = exchange;
  return api()->ReqQryTradingFee(&q, with_id(before_call));
}

int TraderRequests::query_security(const std::string& code, char exchange, const IdHook& before_call) {
  if (int g = gate()) return g;
  auto q = zeroed<CKIRVQvexJQQrySecurityField>();
  // An empty code leaves the field blank, which asks for all contracts.
  set_field(q.SecurityID, code);
  q.ExchangeID = exchange;
  return api()->ReqQrySecurity(&q, with_id(before_call));
}

int TraderRequests::query_stock_transfer_details() {
  if (int g = gate()) return g;
  auto q = investor_filter<CKIRVQvexJQQryStockPositionTransferDetailField>(m_ctx);
  // Takes its id directly, so made_without_ledger() answers false for this query.
  return api()->ReqQryStockPositionTransferDetail(&q, next_request_id());
}

// The caller brings both the record and the id, here and in the five requests below. Neither is
// changed, so the caller knows the id before the call and must keep it distinct from ids in use.
int TraderRequests::inquire_jz_fund(const CKIRVQvexJQReqInquiryJZFundField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqInquiryJZFund(&rec, id);
}

int TraderRequests::inquire_bank_fund(const CKIRVQvexJQReqInquiryBankAccountFundField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqInquiryBankAccountFund(&rec, id);
}

int TraderRequests::inquire_stock(const CKIRVQvexJQReqInquiryStockPositionField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqInquiryStockPosition(&rec, id);
}

int TraderRequests::query_stock(const CKIRVQvexJQQryStockPositionField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqQryStockPosition(&rec, id);
}

int TraderRequests::transfer_fund(const CKIRVQvexJQInputTransferFundField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqInputTransferFund(&rec, id);
}

int TraderRequests::transfer_stock(const CKIRVQvexJQInputTransferStockPositionField& rec, int id) {
  if (int g = gate()) return g;
  return api()->ReqInputTransferStockPosition(&rec, id);
}

void TraderRequests::attach(CKIRVQvexJQTraderApi* new_api) {
  if (!m_ctx.state) return;
  // The old object is released before its pointer is overwritten. From here on release() disposes
  // of the new one; without a state nothing is taken over and new_api stays with the caller.
  release();
  m_ctx.state->m_pTraderApi = new_api;
}

void TraderRequests::release() {
  if (!m_ctx.state || !m_ctx.state->m_pTraderApi) return;
  m_ctx.state->m_pTraderApi->Release();
  // Cleared so that a second release does nothing and gate() answers -1 until the next attach().
  m_ctx.state->m_pTraderApi = nullptr;
}

bool TraderRequests::has_api() const { return api() != nullptr; }

int TraderRequests::request_connection_info() {
  // Tests the API object alone: this runs before the login, when gate() would always answer -1.
  CKIRVQvexJQTraderApi* a = api();
  return a ? a->ReqConnectionInfo(next_request_id()) : -1;
}

int TraderRequests::login(CKIRVQvexJQReqUserLoginField& rec) {
  // Past gate() there would have to be a login already, so only the API object is needed; -1
  // without one.
  CKIRVQvexJQTraderApi* a = api();
  return a ? a->ReqUserLogin(&rec, next_request_id()) : -1;
}

int TraderRequests::logout(const std::string& user_id) {
  // Unlike the login this needs a logged-in session, so a logout before the login returns -1 and
  // sends nothing.
  if (int g = gate()) return g;
  auto out = zeroed<CKIRVQvexJQUserLogoutField>();
  set_field(out.UserID, user_id);
  return api()->ReqUserLogout(&out, next_request_id());
}

}  // namespace orv::desk
