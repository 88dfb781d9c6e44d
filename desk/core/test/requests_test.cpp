// The request owner: the records it builds for every kind of order and
// cancel, as the trader API receives them, and its one gate.
#include <functional>

#include "gbk.h"
#include "trader_fixture.h"
#include "trader_requests.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

// Any of the six records, reduced to what names the order and what the
// request carries; `detail` holds the kind's own fields.
struct Seen {
  std::string investor, account, shareholder, code, sys_id, trace;
  char exchange = 0;
  int front = 0, session = 0;
  // Stays 0 for the three input records, whose own reference goes to own_ref instead.
  int order_ref = 0;  // the reference that names the order (cancels)
  int own_ref = 0;    // the reference field that carries the request id
  int iinfo = 0;
  // Formatted as text so that one comparison covers fields that differ from kind to kind, and a
  // failure prints them all.
  std::string detail;
};

// Picks the record type by the request's name, since the fake keeps the record untyped and `as`
// must be given the matching type. The braces fill Seen by position, so a member added or moved
// there must be followed in all six branches.
Seen seen(const FakeRequest& r) {
  Seen s;
  if (r.name == "ReqInputOrder") {
    auto o = r.as<CKIRVQvexJQInputOrderField>();
    s = {field(o.InvestorID), field(o.AccountID), field(o.ShareholderID), field(o.SecurityID), field(o.OrderSysID),
         field(o.BInfo), o.ExchangeID, 0, 0, 0, o.OrderRef, o.IInfo,
         strf("type %c%c%c dir %c off %s hedge %s price %.4f vol %d min %d force %c user %d check %c",
                    o.OrderPriceType, o.TimeCondition, o.VolumeCondition, o.Direction, field(o.CombOffsetFlag).c_str(),
                    field(o.CombHedgeFlag).c_str(), o.LimitPrice, o.VolumeTotalOriginal, o.MinVolume,
                    o.ForceCloseReason, o.UserForceClose, o.CondCheck)};
  } else if (r.name == "ReqInputExercise") {
    auto e = r.as<CKIRVQvexJQInputExerciseField>();
    s = {field(e.InvestorID), field(e.AccountID), field(e.ShareholderID), field(e.SecurityID), field(e.ExerciseSysID),
         field(e.BInfo), e.ExchangeID, 0, 0, 0, e.ExerciseRef, e.IInfo,
         strf("type %c vol %d", e.ExerciseType, e.Volume)};
  } else if (r.name == "ReqInputCombOrder") {
    auto c = r.as<CKIRVQvexJQInputCombOrderField>();
    s = {field(c.InvestorID), field(c.AccountID), field(c.ShareholderID), field(c.SecurityID), field(c.CombOrderSysID),
         field(c.BInfo), c.ExchangeID, 0, 0, 0, c.CombOrderRef, c.IInfo,
         strf("strategy %c dir %c comb %s vol %d", c.CombinationStrategy, c.CombDirection,
                    field(c.ExchangeCombID).c_str(), c.Volume)};
  } else if (r.name == "ReqInputOrderAction") {
    // Cancels carry two references: OrderRef names the order to be cancelled, OrderActionRef
    // belongs to the cancel itself. Account and shareholder are left empty for the cancel kinds,
    // so they are not compared with anything from the record.
    auto a = r.as<CKIRVQvexJQInputOrderActionField>();
    s = {field(a.InvestorID), "", "", field(a.SecurityID), field(a.OrderSysID), field(a.BInfo), a.ExchangeID,
         a.FrontID, a.SessionID, a.OrderRef, a.OrderActionRef, a.IInfo,
         strf("flag %c", a.OrderActionFlag)};
  } else if (r.name == "ReqInputExerciseAction") {
    auto a = r.as<CKIRVQvexJQInputExerciseActionField>();
    s = {field(a.InvestorID), "", "", field(a.SecurityID), field(a.ExerciseSysID), field(a.BInfo), a.ExchangeID,
         a.FrontID, a.SessionID, a.ExerciseRef, a.ExerciseActionRef, a.IInfo,
         strf("flag %c", a.ExerciseActionFlag)};
  } else if (r.name == "ReqInputCombOrderAction") {
    auto a = r.as<CKIRVQvexJQInputCombOrderActionField>();
    s = {field(a.InvestorID), "", "", field(a.SecurityID), field(a.CombOrderSysID), field(a.BInfo), a.ExchangeID,
         a.FrontID, a.SessionID, a.CombOrderRef, a.CombOrderActionRef, a.IInfo,
         strf("flag %c", a.CombOrderActionFlag)};
  }
  // An unknown name gives an empty Seen, which then fails against a case's wanted investor and
  // code.
  return s;
}

// Builds an order as the front would list it. The investor, exchange and code differ from those of
// the login and the tickets, so a cancel filled from the wrong source shows up. `direction` also
// tells the kind: the cases below use 'A' for an exercise and 'B' for a combination.
CKIRVQvexJQOrderField listed(char direction, const char* sys, int ref, int front, int session) {
  CKIRVQvexJQOrderField o{};
  set_field(o.InvestorID, "U0");  // the order's own, not the login's
  o.ExchangeID = '2';
  set_field(o.SecurityID, "90001234");
  set_field(o.OrderSysID, sys);
  o.Direction = direction;
  o.OrderRef = ref;
  o.FrontID = front;
  o.SessionID = session;
  o.OrderStatus = '1';
  return o;
}

// A cancel of the order as a list row made from it shows it.
int cancel(TraderRequests& r, const CKIRVQvexJQOrderField& o, CancelKind kind, int sequence) {
  // The sight is taken from the same record, so the two agree and the cancel is not held up by a
  // difference between them.
  return r.cancel(o, cancel_sight_of(o), kind, sequence);
}

// Logs in as U1 and gives the state an account number. Tickets carry neither, so U1 and ACC9 in a
// sent record show that the request owner filled them in from the login and the trading account.
struct RequestsTest : TraderFixture {
  void SetUp() override {
    TraderFixture::SetUp();
    login("U1");
    // The trading account is shared state, so it is changed only with m_stateLock held; the lock
    // is released when SetUp returns.
    std::lock_guard<std::mutex> lock(ctx.state->m_stateLock);
    set_field(ctx.state->m_tradingAccount.AccountID, "ACC9");
  }
};

}  // namespace

// Sends each kind through the real request owner and compares what the fake API received, field by
// field.
TEST_F(RequestsTest, EveryKindOfOrderAndCancelCarriesItsOrdersNamesAndTheRequestId) {
  // Set before any record is built. The wanted values below depend on the setup: the order expects
  // 50000 as its trace and `check 1`.
  ctx.config.TraceS = 1;
  ctx.config.SelfDealCheck = 1;
  clock.advance_ms(5);  // counter 50000
  // `send` both builds and sends, so building a record is tested together with sending it.
  struct Case {
    const char* what;
    std::function<int(TraderRequests&)> send;
    const char* request;
    Seen want;  // own_ref 0: must be the request's id; -1: left 0
  } cases[] = {
      {"order",
       [](TraderRequests& r) {
         // Volume 7 and line number 9 come back as `vol 7` and IInfo 9. The `min 1` wanted below
         // is not among the ticket's values, so the request owner supplies it.
         OrderTicket t{"10005678", '1', '1', '1', '1', '1', '3', 0, 7, "A123", 9};
         auto rec = r.order_record(t);
         // The sight repeats the ticket's line number, exchange, code and volume.
         return r.send(rec, LineSight{9, '1', "10005678", 7});
       },
       "ReqInputOrder",
       {"U1", "ACC9", "A123", "10005678", "", "50000", '1', 0, 0, 0, 0, 9,
        "type 113 dir 1 off 1 hedge 1 price 0.0000 vol 7 min 1 force 0 user 0 check 1"}},
      {"exercise",
       [](TraderRequests& r) {
         // The trace is wanted empty here and for the combination, although the same settings are
         // on: of the three input records only the order carries the stamp.
         auto rec = r.exercise_record({"10005679", '1', '1', 3, "A123", 10});
         return r.send(rec, LineSight{10, '1', "10005679", 3});
       },
       "ReqInputExercise", {"U1", "ACC9", "A123", "10005679", "", "", '1', 0, 0, 0, 0, 10, "type 1 vol 3"}},
      {"combination",
       [](TraderRequests& r) {
         auto rec = r.comb_order_record({"10005680", '1', 'C', '0', "CMB1", 2, "A123", 11});
         return r.send(rec, LineSight{11, '1', "10005680", 2});
       },
       "ReqInputCombOrder",
       {"U1", "ACC9", "A123", "10005680", "", "", '1', 0, 0, 0, 0, 11, "strategy C dir 0 comb CMB1 vol 2"}},
      // An order cancel is filled from the order alone: no line number, the
      // trace stamp, no reference.
      {"order cancel",
       [](TraderRequests& r) { return cancel(r, listed('0', "555", 44, 3, 4), CancelKind::order, 12); },
       "ReqInputOrderAction", {"U0", "", "", "90001234", "555", "50000", '2', 3, 4, 0, -1, 0, "flag 0"}},
      {"exercise cancel",
       [](TraderRequests& r) { return cancel(r, listed('A', "556", 55, 5, 6), CancelKind::exercise, 13); },
       "ReqInputExerciseAction", {"U0", "", "", "90001234", "556", "", '2', 5, 6, 55, 0, 13, "flag 0"}},
      {"combination cancel",
       [](TraderRequests& r) { return cancel(r, listed('B', "557", 66, 7, 8), CancelKind::combination, 14); },
       "ReqInputCombOrderAction", {"U0", "", "", "90001234", "557", "", '2', 7, 8, 66, 0, 14, "flag 0"}},
      // A listed record is cancelled as its Direction says.
      {"by the record's kind",
       [](TraderRequests& r) {
         // Neither kind nor sequence is passed. Direction 'B' must lead to the combination cancel,
         // and the line number is then 0.
         auto o = listed('B', "558", 67, 9, 10);
         return r.cancel(o, cancel_sight_of(o));
       },
       "ReqInputCombOrderAction", {"U0", "", "", "90001234", "558", "", '2', 9, 10, 67, 0, 0, "flag 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted before each send, so the check below proves that one call makes exactly one request,
    // with no extra query or retry.
    const std::size_t before = api->request_count();
    ASSERT_EQ(c.send(ctx.requests), 0);
    auto all = api->requests();
    ASSERT_EQ(all.size(), before + 1);
    const FakeRequest& r = all.back();
    EXPECT_EQ(r.name, c.request);
    // The id counter is left at the id just used, so it can be compared directly after the send.
    EXPECT_EQ(r.request_id, ctx.state->m_nRequestID.load());
    Seen got = seen(r);
    const Seen& w = c.want;
    EXPECT_EQ(got.investor, w.investor);
    EXPECT_EQ(got.account, w.account);
    EXPECT_EQ(got.shareholder, w.shareholder);
    EXPECT_EQ(got.code, w.code);
    EXPECT_EQ(got.sys_id, w.sys_id);
    EXPECT_EQ(got.trace, w.trace);
    EXPECT_EQ(got.exchange, w.exchange);
    EXPECT_EQ(got.front, w.front);
    EXPECT_EQ(got.session, w.session);
    // For the order cancel this is 0 although the listed order had reference 44; that order is
    // named by front 3, session 4 and system id 555. The exercise cancel does carry its 55.
    EXPECT_EQ(got.order_ref, w.order_ref);
    // The id is not known when the table is written, so 0 in `want` stands for it. For the order
    // cancel, -1 turns the wanted value into a plain 0.
    EXPECT_EQ(got.own_ref, w.own_ref == 0 ? r.request_id : 0);
    EXPECT_EQ(got.iinfo, w.iinfo);
    EXPECT_EQ(got.detail, w.detail);
  }
  // The clock has not moved since the start, so the stamp kept from the order cancel equals the
  // one it sent as its trace.
  EXPECT_EQ(ctx.last_cancel_stamp.load(), 50000);
}

// Takes the gate's conditions away one after another: the login, then the API object, then the
// state object. The first two answer -1, the last -2.
TEST_F(RequestsTest, OneGateForEveryRequest) {
  // Logged out: nothing reaches the API and no id is spent; the order
  // cancel's failure is still in the main log.
  ctx.config.RLog = 1;
  // The fixture has logged in, so clearing the flag alone closes the gate while the API object is
  // still there.
  ctx.state->m_bLoggedIn = 0;
  const int id = ctx.state->m_nRequestID.load();
  const std::size_t before = api->request_count();
  OrderTicket ticket;
  ticket.code = "10005678";
  // Building a record does not pass the gate; only sending it does. That is why the record can be
  // made while logged out and used again after the API is released.
  auto order = ctx.requests.order_record(ticket);
  auto listed_order = listed('0', "555", 1, 1, 1);
  // One call of each sort, kept as functions so that nothing is sent before the loop runs them.
  const std::pair<const char*, std::function<int()>> sends[] = {
      {"order", [&] { return ctx.requests.send(order, LineSight{0, 0, "10005678", 0}); }},
      {"cancel", [&] { return ctx.requests.cancel(listed_order, cancel_sight_of(listed_order)); }},
      {"exercise cancel", [&] { return cancel(ctx.requests, listed('A', "1", 1, 1, 1), CancelKind::exercise, 0); }},
      {"query", [&] { return ctx.requests.query_positions(); }},
      {"transfer", [&] { return ctx.requests.transfer_fund(CKIRVQvexJQInputTransferFundField{}, 77); }},
      {"logout", [&] { return ctx.requests.logout("U1"); }},
  };
  for (const auto& [what, send] : sends) EXPECT_EQ(send(), -1) << what;
  EXPECT_FALSE(ctx.requests.logged_in());
  EXPECT_EQ(api->request_count(), before);
  // An unchanged counter shows that the gate is asked before an id is taken.
  EXPECT_EQ(ctx.state->m_nRequestID.load(), id);
  // The line may still be in the file object's buffer, so it is written out before the file is
  // read back.
  ctx.state->m_logFile.flush();
  // Compares the whole file, so the other five refused calls must have written nothing here, the
  // exercise cancel included.
  EXPECT_EQ(slurp(dir / "log/log.txt"), GBK("撤单发送失败！\r\n"));

  // Logged in but the API object released: still -1. No state object: -2.
  ctx.state->m_bLoggedIn = 1;
  EXPECT_TRUE(ctx.requests.logged_in());
  TdReleaseApi(ctx);
  // The flag still says logged in, so this -1 can only come from the missing API object.
  EXPECT_EQ(ctx.requests.send(order, LineSight{0, 0, "10005678", 0}), -1);
  EXPECT_EQ(ctx.requests.request_connection_info(), -1);
  // No trader was attached to this context, so it has no state object, and the cancel must hand on
  // the gate's -2 without touching the state.
  DeskContext bare(dir.path, clock);
  EXPECT_EQ(bare.requests.gate(), -2);
  EXPECT_EQ(bare.requests.cancel(listed_order, cancel_sight_of(listed_order)), -2);
}
