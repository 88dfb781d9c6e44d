// The send gate: every way an order or a cancel can name something other
// than what the trader sees, each refused with its reason, and through
// TraderRequests: nothing reaches the API, no id is spent, the trader is told.
#include "send_gate.h"

#include <functional>

#include "gbk.h"
#include "trader_fixture.h"
#include "trader_requests.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

// Builds an order for 3 lots with IInfo 5 and zeroes in the other fields. Those two values must
// keep matching the LineSight in the basket test, which passes this record through names_of and
// expects no refusal.
CKIRVQvexJQInputOrderField order_for(const char* code, char exchange) {
  CKIRVQvexJQInputOrderField o{};
  set_field(o.SecurityID, code);
  o.ExchangeID = exchange;
  o.VolumeTotalOriginal = 3;
  o.IInfo = 5;
  return o;
}

// Builds a panel that agrees with order_for(code, '1'): the shown code, the quote and the contract
// the price was taken for all name the same contract. Cases start from this agreement and spoil
// one part. The empty third member of each ContractRef means the contract's name is not known.
PanelSight panel_of(const char* code) {
  PanelSight s;
  s.code = code;
  s.quote = ContractRef{code, '1', {}};
  s.price_for = ContractRef{code, '1', {}};
  s.name = std::string("期权") + code;
  return s;
}

// Each case changes one thing on an agreeing panel, or withholds the contract's name, so the
// expected text pins down which check answered. The order itself stays 10000003 on exchange '1'
// throughout.
TEST(SendGate, APanelOrderNamesTheCodeTheQuoteAndTheNameShown) {
  const std::string name = to_gbk("期权10000003");
  struct Case {
    const char* what;
    std::function<void(PanelSight&)> seen;
    std::optional<std::string> contract_name;
    const char* refusal;  // UTF-8; "" when sent
  } cases[] = {
      {"all name 10000003", [](PanelSight&) {}, name, ""},
      {"no quote yet: no band, nothing to compare",
       [](PanelSight& s) {
         // With neither a quote nor a price source there is nothing to contradict the order, so
         // their absence must pass and not count as a mismatch.
         s.quote.reset();
         s.price_for.reset();
       },
       name, ""},
      {"the code field holds another code", [](PanelSight& s) { s.code = "10000002"; }, name,
       "委托代码[10000003]不是界面上的代码[10000002],未发出"},
      // Contracts named as the trader knows them: code and name, and the
      // exchange where the code is the order's own.
      {"the limits are another contract's",
       [](PanelSight& s) { s.quote = ContractRef{"10000002", '1', to_gbk("50ETF沽3月2500")}; }, name,
       "委托[10000003]的价格限制来自[10000002 50ETF沽3月2500]的行情,未发出"},
      {"the limits are the other exchange's",
       [](PanelSight& s) { s.quote = ContractRef{"10000003", '2', to_gbk("期权10000003")}; }, name,
       "委托[10000003]的价格限制来自[10000003(深圳) 期权10000003]的行情,未发出"},
      {"the price came from another contract's quote, whose name is not known",
       [](PanelSight& s) { s.price_for = ContractRef{"10000002", '1', {}}; }, name,
       "委托[10000003]的价格来自[10000002]的行情,未发出"},
      {"the price was typed for another contract",
       [](PanelSight& s) {
         // The same foreign contract as a quote-sourced price would name, but price_typed changes
         // the wording: the refusal says the price was typed for that contract, not that it came
         // from its quote.
         s.price_for = ContractRef{"10000002", '1', to_gbk("50ETF沽3月2500")};
         s.price_typed = true;
       },
       name, "委托[10000003]的价格是为[10000002 50ETF沽3月2500]输入的,未发出"},
      {"the price was typed for a code the desk did not know then",
       [](PanelSight& s) {
         // Exchange 0 stands for a contract the desk could not resolve. The code alone already
         // differs from the order's, so the order is refused, and the text shows the bare code
         // without an exchange or a name.
         s.price_for = ContractRef{"10009999", 0, {}};
         s.price_typed = true;
       },
       name, "委托[10000003]的价格是为[10009999]输入的,未发出"},
      {"the price was typed for this code before the desk knew its contract",
       [](PanelSight& s) {
         // An unknown exchange is not a different exchange: with the same code and exchange 0 the
         // order goes through. Comparing '1' with 0 strictly would refuse a price typed before the
         // contract was known.
         s.price_for = ContractRef{"10000003", 0, {}};
         s.price_typed = true;
       },
       name, ""},
      {"the price was typed for this code on the other exchange",
       [](PanelSight& s) {
         // Here the exchange is known and differs, so the equal code does not help. The text adds
         // the exchange in brackets because the code alone would read the same as the order's.
         s.price_for = ContractRef{"10000003", '2', {}};
         s.price_typed = true;
       },
       name, "委托[10000003]的价格是为[10000003(深圳)]输入的,未发出"},
      {"another contract's name", [](PanelSight& s) { s.name = "期权10000002"; }, name,
       "界面上的期权名称[期权10000002]不是[10000003]的名称[期权10000003],未发出"},
      {"the outage's text in the name field", [](PanelSight& s) { s.name = "通信故障"; }, name,
       "界面上的期权名称[通信故障]不是[10000003]的名称[期权10000003],未发出"},
      {"a contract the desk knows no name of", [](PanelSight&) {}, std::nullopt,
       "委托[10000003]的期权名称不明,未发出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelSight seen = panel_of("10000003");
    // The panel is built afresh for each case before it is altered, so one case's change cannot
    // leak into the next.
    c.seen(seen);
    // The gate answers in GBK while the table is written in UTF-8, hence the conversion. An empty
    // result means the order may be sent.
    EXPECT_EQ(from_gbk(panel_mismatch(order_for("10000003", '1'), seen, c.contract_name)), c.refusal);
  }
}

TEST(SendGate, ABasketInputCarriesItsLinesSequenceExchangeCodeAndQuantity) {
  const LineSight line{5, '1', "10000003", 3};
  struct Case {
    const char* what;
    // Its members run code, exchange, quantity, sequence, which is a different order from
    // LineSight. In {"10000003", '1', 3, 6} the 6 is therefore the wrong sequence and the 3 the
    // right quantity.
    InputNames rec;
    const char* refusal;
  } cases[] = {
      {"as the line says", {"10000003", '1', 3, 5}, ""},
      {"another line's sequence", {"10000003", '1', 3, 6}, "委托[10000003]的序号与文件单第5行不符,未发出"},
      {"the other exchange", {"10000003", '2', 3, 5}, "委托[10000003]的交易所与文件单第5行不符,未发出"},
      {"another code", {"10000002", '1', 3, 5}, "委托[10000002]的代码与文件单第5行不符,未发出"},
      {"another quantity", {"10000003", '1', 30, 5}, "委托[10000003]的数量与文件单第5行不符,未发出"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_gbk(line_mismatch(c.rec, line)), c.refusal) << c.what;
  // Each input record gives its names.
  EXPECT_EQ(from_gbk(line_mismatch(names_of(order_for("10000003", '1')), line)), "");
}

// An order as the desk holds it, carrying everything a cancel can be checked against: exchange and
// order number, the front/session/reference triple 3/4/55, and IInfo 7 for a basket line. The
// cases use direction '0' for an order and 'A' for an exercise.
CKIRVQvexJQOrderField listed(char direction) {
  CKIRVQvexJQOrderField o{};
  set_field(o.InvestorID, "U1");
  o.ExchangeID = '1';
  set_field(o.SecurityID, "10000001");
  set_field(o.OrderSysID, "000100000042");
  o.Direction = direction;
  o.FrontID = 3;
  o.SessionID = 4;
  o.OrderRef = 55;
  o.IInfo = 7;
  o.OrderStatus = '1';
  return o;
}

// Takes the names from the one record of the request that belongs to the kind. The other records
// are not looked at, and a kind without its own case is read as an order cancel.
ActionNames action_for(const CKIRVQvexJQOrderField& o, CancelKind kind) {
  CancelRequest r = cancel_request(o, kind);
  switch (kind) {
    case CancelKind::exercise: return names_of(r.exercise);
    case CancelKind::combination: return names_of(r.combination);
    default: return names_of(r.order);
  }
}

// Two comparisons are driven separately: rec spoils the cancel record against the order found, and
// seen spoils what the trader's row showed against that same order. The refusals differ
// accordingly, the second sort saying that the order found is not the one selected.
TEST(SendGate, ACancelNamesTheOrderOfTheRowTheTraderActedOn) {
  struct Case {
    const char* what;
    char direction;  // of the order the desk found
    CancelKind kind;
    std::function<void(ActionNames&)> rec;
    std::function<void(CancelSight&)> seen;
    const char* refusal;
  } cases[] = {
      {"the row's order", '0', CancelKind::order, [](ActionNames&) {}, [](CancelSight&) {}, ""},
      {"the row's exercise", 'A', CancelKind::exercise, [](ActionNames&) {}, [](CancelSight&) {}, ""},
      {"a basket line naming its order's line", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) {
         // A basket line knows neither order number nor session identity, so both are cleared and
         // the line number is what remains to compare. It passes because 7 equals the IInfo of the
         // listed order.
         s.order_sys_id.reset();
         s.identity.reset();
         s.cancels_line = 7;
       },
       ""},
      // The record does not name the order the desk found.
      {"an order cancel for an exercise", 'A', CancelKind::order, [](ActionNames&) {}, [](CancelSight&) {},
       "撤单的类别与委托[000100000042]不符,未发出"},
      {"another order number", '0', CancelKind::order, [](ActionNames& r) { r.order_sys_id = "000100000043"; },
       [](CancelSight&) {}, "撤单的委托号与委托[000100000042]不符,未发出"},
      {"another exchange", '0', CancelKind::order, [](ActionNames& r) { r.exchange = '2'; }, [](CancelSight&) {},
       "撤单的委托号与委托[000100000042]不符,未发出"},
      {"another code", '0', CancelKind::order, [](ActionNames& r) { r.code = "10000002"; }, [](CancelSight&) {},
       "撤单的代码与委托[000100000042]不符,未发出"},
      {"another investor", '0', CancelKind::order, [](ActionNames& r) { r.investor = "U2"; }, [](CancelSight&) {},
       "撤单的投资者与委托[000100000042]不符,未发出"},
      {"another session", '0', CancelKind::order, [](ActionNames& r) { r.session_id = 9; }, [](CancelSight&) {},
       "撤单的前置/会话/引用与委托[000100000042]不符,未发出"},
      {"an exercise's other reference", 'A', CancelKind::exercise, [](ActionNames& r) { r.order_ref = 56; },
       [](CancelSight&) {}, "撤单的前置/会话/引用与委托[000100000042]不符,未发出"},
      // The order found is not the one of the row.
      {"the row is an exercise's", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) { s.direction = 'A'; }, "撤单找到的委托[000100000042]不是所选的委托(类别不符),未发出"},
      {"the row shows another number", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) { s.order_sys_id = "000100000041"; },
       "撤单找到的委托[000100000042]不是所选的委托(委托号不符),未发出"},
      {"the row shows another code", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) { s.code = "10000002"; }, "撤单找到的委托[000100000042]不是所选的委托(代码不符),未发出"},
      {"the row was made by another session's order", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) { s.identity->session_id = 5; },
       "撤单找到的委托[000100000042]不是所选的委托(前置/会话/引用不符),未发出"},
      {"the row was made by another reference", 'A', CancelKind::exercise, [](ActionNames&) {},
       [](CancelSight& s) { s.identity->order_ref = 54; },
       "撤单找到的委托[000100000042]不是所选的委托(前置/会话/引用不符),未发出"},
      {"a basket line naming another line", '0', CancelKind::order, [](ActionNames&) {},
       [](CancelSight& s) {
         s.order_sys_id.reset();
         s.identity.reset();
         s.cancels_line = 8;
       },
       "撤单找到的委托[000100000042]不是所选的委托(序号不符),未发出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CKIRVQvexJQOrderField target = listed(c.direction);
    // The kind comes from the case and not from the order's direction, which lets a case build an
    // order cancel for an exercise.
    ActionNames rec = action_for(target, c.kind);
    c.rec(rec);
    // The sight is derived from the untouched target, so it agrees until the case alters it. Cases
    // that write through identity rely on cancel_sight_of having filled it.
    CancelSight seen = cancel_sight_of(target);
    c.seen(seen);
    EXPECT_EQ(from_gbk(cancel_mismatch(rec, target, seen)), c.refusal);
  }
}

struct GateTest : TraderFixture {
  void SetUp() override {
    // The base step must come first: it makes the API and the state object that login and spi()
    // use.
    TraderFixture::SetUp();
    login("U1");
    spi().set_view(&view);
    CKIRVQvexJQSecurityField s{};
    set_field(s.SecurityID, "10000003");
    s.ExchangeID = '1';
    // The name is stored in GBK and equals the one panel_of shows for this code. The accepted
    // order at the end of the test depends on this entry, since a contract without a known name is
    // refused.
    set_field(s.SecurityName, to_gbk("期权10000003"));
    ctx.securities.insert_first(s);
  }
};

TEST_F(GateTest, ARefusalSendsNothingAndTellsTheTrader) {
  ctx.config.RLog = 1;
  // The id counter and the request count are read before the first refusal, so that later equality
  // proves that neither moved.
  const int id = ctx.state->m_nRequestID.load();
  const std::size_t before = api->request_count();
  auto rec = order_for("10000003", '1');
  std::string why;
  PanelSight seen = panel_of("10000003");
  seen.quote = ContractRef{"10000002", '1', {}};
  EXPECT_EQ(ctx.requests.send(rec, seen, &why), kGateRefused);
  const std::string reason = "委托[10000003]的价格限制来自[10000002]的行情,未发出";
  EXPECT_EQ(from_gbk(why), reason);
  // A cancel whose row is another order's; an exercise cancel of an order
  // the desk does not hold.
  CKIRVQvexJQOrderField o = listed('0');
  // The row claims number 000100000041 while the order passed along is 000100000042, so the cancel
  // is refused for its number.
  CancelSight other = cancel_sight_of(o);
  other.order_sys_id = "000100000041";
  EXPECT_EQ(ctx.requests.cancel(o, other), kGateRefused);
  CKIRVQvexJQInputExerciseActionField unknown{};
  unknown.ExchangeID = '1';
  set_field(unknown.ExerciseSysID, "E9");
  // No order E9 was put in the desk, so the refusal comes from the failed lookup and an empty
  // sight is enough here. The call replaces the earlier text in why.
  EXPECT_EQ(ctx.requests.send(unknown, CancelSight{}, &why), kGateRefused);
  EXPECT_EQ(from_gbk(why), "撤单找不到委托[E9],未发出");

  EXPECT_EQ(api->request_count(), before);
  EXPECT_EQ(ctx.state->m_nRequestID.load(), id);
  // logged() empties the queue, so a second call here would no longer find the reason.
  EXPECT_NE(from_gbk(logged()).find(reason), std::string::npos);
  // Only the latest refusal is held here, stamped with the fixture's clock and ended with CRLF.
  EXPECT_EQ(from_gbk(ctx.last_message()), "20230908 10:00:00 撤单找不到委托[E9],未发出\r\n");
  // One status message for each refusal so far: the order, the cancel and the exercise cancel.
  EXPECT_EQ(view.port.count(WM_SHOW_STATUS), 3);
  // The text is read back from disk, so buffered output has to be written out first.
  ctx.state->m_logFile.flush();
  EXPECT_EQ(slurp(dir / "log/log.txt"), GBK("撤单发送失败！\r\n"));

  // While a basket runs its result lines say it; the status pane is not told.
  ctx.plxd_running = 1;
  EXPECT_EQ(ctx.requests.send(rec, seen), kGateRefused);
  EXPECT_EQ(view.port.count(WM_SHOW_STATUS), 3);

  // What the panel shows, sent.
  ctx.plxd_running = 0;
  // The same record that was refused above now passes with an agreeing panel, which shows that the
  // sight decided and not the order.
  EXPECT_EQ(ctx.requests.send(rec, panel_of("10000003")), 0);
  // The count covers the whole test, so 1 also confirms that the refused attempts left no request
  // behind.
  EXPECT_EQ(api->requests("ReqInputOrder").size(), 1u);
}

}  // namespace
