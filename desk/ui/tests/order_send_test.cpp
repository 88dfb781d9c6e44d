// The order send over the desk core and the fake trader API: the records of
// the children, the split, the price band and the confirmation, and every
// refusal.
#include "order_send.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "desk_bind.h"
#include "desk_util.h"
#include "fake_desk.h"
#include "fake_trader_api.h"
#include "recording_port.h"

namespace desk {
namespace {

using orv::desk::testkit::FakeTraderApi;
using orv::desk::testkit::FakeRequest;

// Value initialisation leaves the fields not set here at zero. Each buy and sell pair gets the
// same number, so a test that wants the two sides to differ changes one field of the returned
// record afterwards.
CKIRVQvexJQSecurityField contract(char exchange, int unit, int max_limit, int max_market) {
  CKIRVQvexJQSecurityField s{};
  std::strcpy(s.SecurityID, "10001234");
  s.ExchangeID = exchange;
  s.BuyTradingUnit = unit;
  s.SellTradingUnit = unit;
  s.UnderlyingMultiple = 10000;
  s.MaxLimitOrderBuyVolume = max_limit;
  s.MaxLimitOrderSellVolume = max_limit;
  s.MaxMarketOrderBuyVolume = max_market;
  s.MaxMarketOrderSellVolume = max_market;
  return s;
}

CKIRVQvexJQShareholderAccountField holder(char exchange, const char* id) {
  CKIRVQvexJQShareholderAccountField h{};
  h.ExchangeID = exchange;
  std::strcpy(h.ShareholderID, id);
  return h;
}

// The desk as the send sees it: its core over one fake API, with the
// contract, shareholder rows and confirmation of the test.
struct Rig {
  // Puts the desk into a logged-in state without a login exchange. Both flags are needed: the
  // API's logged_in decides what the fake answers, while m_bLoggedIn is the desk's own view, and
  // RefusedChildrenAreReported drops them one at a time.
  Rig() {
    api = orv::desk::testkit::attach_fake_trader(desk, factory, "S");
    api->logged_in = true;
    desk.state->m_bLoggedIn = 1;
    // The counter holds the last id used, so the first child of a fresh Rig gets 101.
    desk.state->m_nRequestID = 100;
    {
      std::lock_guard<std::mutex> lock(desk.state->m_stateLock);
      orv::desk::set_field(desk.state->m_loginInfo.UserID, "U001");
      orv::desk::set_field(desk.state->m_tradingAccount.AccountID, "ACC9");
    }
    desk.config.TraceS = 0;
    // The contract as the gate finds it (no name, as the panel shows none).
    desk.securities.insert_first(contract('1', 1, 10, 5));
    // The same code also exists on exchange '2' and is inserted ahead of the '1' row, so a lookup
    // by code alone would meet the wrong exchange first.
    desk.securities.insert_first(contract('2', 1, 10, 5));
    // The callbacks capture this, so a Rig must stay where it was built; a copied or moved one
    // would still record into the old object.
    ctx = desk_send_context(
        desk,
        [this](const ConfirmRequest& r) {
          confirms.push_back(r);
          return confirm_yes;
        },
        orv::desk::PanelSight{"10001234", std::nullopt, std::nullopt, ""});
    // Replaces the lookup with one that returns the Rig's own sec. Tests can then alter sec or
    // clear known just before a send, without touching the rows in desk.securities.
    ctx.find_security = [this](const std::string& code) -> std::optional<CKIRVQvexJQSecurityField> {
      if (!known || code != "10001234") return std::nullopt;
      return sec;
    };
    // The row of the other exchange stands first on purpose: taking the first row instead of
    // matching ExchangeID would put SZ0001 into an order for exchange '1'.
    ctx.shareholders = {holder('2', "SZ0001"), holder('1', "A123456789")};
  }

  // The maximum is left empty because only the sell panel carries one. The default price 0.2000
  // lies in the middle of the 0.1 to 0.3 band, so the band does not interfere with tests about
  // other things.
  SendPanel buy(const std::string& qty, const std::string& price = "0.2000") {
    return SendPanel{"10001234", "开仓", price, qty, "", PriceLimits{0.1, 0.3}};
  }
  SendPanel sell(const std::string& qty, const std::string& max, const std::string& price = "0.2000") {
    return SendPanel{"10001234", "平仓", price, qty, max, PriceLimits{0.1, 0.3}};
  }
  // The orders the API got since the last call.
  std::vector<FakeRequest> take_orders() {
    // The fake keeps its whole request history, so taken works as a cursor: after 5 orders it is
    // 5, and the next call copies from index 5 on.
    auto all = api->requests("ReqInputOrder");
    std::vector<FakeRequest> out(all.begin() + static_cast<long>(taken), all.end());
    taken = all.size();
    return out;
  }
  // Moves the same cursor as take_orders(), so orders read through one of the two are gone for the
  // other. A test picks one of them for each send.
  std::vector<int> sent_volumes() {
    std::vector<int> v;
    for (const auto& r : take_orders()) v.push_back(r.as<CKIRVQvexJQInputOrderField>().VolumeTotalOriginal);
    return v;
  }

  // Declaration order matters from here to desk: desk is built from dir.path and clock, so both
  // must exist before it and are destroyed after it.
  orv::desk::testkit::TempDir dir;
  orv::desk::ManualClock clock;
  orv::desk::testkit::FakeTraderFactory factory;
  orv::desk::DeskContext desk{dir.path, clock};
  FakeTraderApi* api = nullptr;
  SendContext ctx;
  SendSettings settings;
  // The Rig's contract takes 10 per limit order and 5 per market order. The different maxima let
  // the child volumes show which one the split used.
  CKIRVQvexJQSecurityField sec = contract('1', 1, 10, 5);
  bool known = true;
  bool confirm_yes = true;
  std::size_t taken = 0;
  std::vector<ConfirmRequest> confirms;
};

// Google Test builds a new fixture object for each test, so the request counter, the cursor and
// the recorded confirmations start afresh.
class OrderSendTest : public ::testing::Test, public Rig {};

TEST_F(OrderSendTest, SplitsIntoAtMostTwentyChildrenWithConsecutiveIds) {
  struct Case {
    const char* qty;
    // With 0 the quantity is split by the contract's maximum of 10; with 1 it goes out as one
    // child, even 250.
    int wtfcfs;
    std::vector<int> volumes;
    bool told;  // a quantity above 20 children is not silently lost
  };
  // For 250 the split would need 25 children. It stops at 20 of 10, which is 200, and the
  // remaining 50 must be named in the message.
  const Case cases[] = {
      {"50", 0, {10, 10, 10, 10, 10}, false},
      {"25", 0, {10, 10, 5}, false},
      {"250", 0, std::vector<int>(20, 10), true},
      {"25", 1, {25}, false},
      {"250", 1, {250}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.qty) + " wtfcfs " + std::to_string(c.wtfcfs));
    settings.wtfcfs = c.wtfcfs;
    // Read before the send, because the cases share one counter: the first case uses 101 to 105,
    // so the second starts at 106.
    int first = desk.state->m_nRequestID.load() + 1;
    SendOutcome out = send_order(SendSide::buy, buy(c.qty), settings, ctx);
    auto reqs = take_orders();
    ASSERT_EQ(reqs.size(), c.volumes.size());
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      auto rec = reqs[i].as<CKIRVQvexJQInputOrderField>();
      EXPECT_EQ(reqs[i].request_id, first + static_cast<int>(i));
      // OrderRef repeats the request id, which ties the record to the request that carried it.
      EXPECT_EQ(rec.OrderRef, reqs[i].request_id);
      EXPECT_EQ(rec.VolumeTotalOriginal, c.volumes[i]);
    }
    // A split cut at 20 children still counts as sent: the panel is reset as after a complete one,
    // and only the message differs.
    EXPECT_TRUE(out.reset_fields);
    EXPECT_TRUE(out.clear_typed);
    EXPECT_EQ(!out.message.empty(), c.told) << out.message;
    if (c.told) {
      EXPECT_NE(out.message.find("超过20笔的50张未发出"), std::string::npos) << out.message;
    }
  }
}

TEST_F(OrderSendTest, ChildRecordCarriesEveryField) {
  // Both switches are on for the first send because each fills a field of its own: TraceS puts the
  // clock counter into BInfo as text, SelfDealCheck sets CondCheck to '1'. The loop below repeats
  // the send with both off.
  desk.config.TraceS = 1;
  desk.config.SelfDealCheck = 1;
  // Moves the manual clock so that BInfo has a definite value to compare; real time plays no part.
  clock.advance_ms(1);
  SendOutcome out = send_order(SendSide::buy, buy("3"), settings, ctx);
  auto sent = take_orders();
  ASSERT_EQ(sent.size(), 1u);
  auto r = sent[0].as<CKIRVQvexJQInputOrderField>();
  EXPECT_STREQ(r.SecurityID, "10001234");
  EXPECT_EQ(r.OrderPriceType, '2');
  EXPECT_EQ(r.Direction, '0');
  EXPECT_STREQ(r.CombOffsetFlag, "0");
  EXPECT_STREQ(r.CombHedgeFlag, "1");
  EXPECT_DOUBLE_EQ(r.LimitPrice, 0.2);
  EXPECT_EQ(r.VolumeTotalOriginal, 3);
  EXPECT_EQ(r.TimeCondition, '3');
  EXPECT_EQ(r.VolumeCondition, '1');
  EXPECT_EQ(r.MinVolume, 1);
  EXPECT_EQ(r.ForceCloseReason, '0');
  EXPECT_EQ(r.UserForceClose, 0);
  EXPECT_STREQ(r.InvestorID, "U001");
  EXPECT_EQ(r.ExchangeID, '1');
  EXPECT_STREQ(r.ShareholderID, "A123456789");  // the row of the contract's exchange
  EXPECT_STREQ(r.AccountID, "ACC9");
  EXPECT_STREQ(r.BInfo, "10000");  // the counter at the send
  EXPECT_EQ(r.CondCheck, '1');
  EXPECT_EQ(r.OrderSysID[0], '\0');
  EXPECT_EQ(r.TerminalInfo[0], '\0');
  EXPECT_EQ(out.last_offset, 0);
  EXPECT_EQ(out.quantity, 3);
  EXPECT_TRUE(out.message.empty());

  // Offset and direction per panel and text; no trace, no self-deal check.
  struct Case {
    SendSide side;
    const char* offset;
    char direction, flag;
  };
  const Case cases[] = {{SendSide::buy, "平仓", '0', '1'},
                        {SendSide::sell, "平仓", '1', '1'},
                        {SendSide::sell, "开仓", '1', '0'}};
  desk.config.TraceS = 0;
  desk.config.SelfDealCheck = 0;
  for (const auto& c : cases) {
    // The helper's offset text is overwritten, so side and offset vary independently: the side
    // alone sets Direction, and the text alone sets CombOffsetFlag. A sell panel with 开仓 is
    // therefore a sell that opens.
    SendPanel p = c.side == SendSide::buy ? buy("2") : sell("2", "5");
    p.offset = c.offset;
    SendOutcome o = send_order(c.side, p, settings, ctx);
    auto sent_now = take_orders();
    ASSERT_EQ(sent_now.size(), 1u) << o.message;
    auto rec = sent_now[0].as<CKIRVQvexJQInputOrderField>();
    EXPECT_EQ(rec.Direction, c.direction);
    EXPECT_EQ(rec.CombOffsetFlag[0], c.flag);
    EXPECT_EQ(rec.BInfo[0], '\0');
    EXPECT_EQ(rec.CondCheck, '0');
    // last_offset is the flag as a number, so '1' for 平仓 gives 1.
    EXPECT_EQ(o.last_offset, c.flag - '0');
  }
}

// The band is 0.1 to 0.3. A price 0.00004 outside it is still sent and one 0.00006 outside is
// refused, so the tolerance lies between the two. The refusal quotes the bare limits, without the
// tolerance.
TEST_F(OrderSendTest, PriceBandAllowsTheToleranceOnly) {
  struct Case {
    SendSide side;
    const char* price;
    bool sent;
  };
  const Case cases[] = {
      {SendSide::buy, "0.30004", true},  {SendSide::buy, "0.30006", false}, {SendSide::buy, "0.09996", true},
      {SendSide::buy, "0.09994", false}, {SendSide::sell, "0.30006", false}, {SendSide::sell, "0.30004", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price);
    SendPanel p = c.side == SendSide::buy ? buy("1", c.price) : sell("1", "5", c.price);
    SendOutcome out = send_order(c.side, p, settings, ctx);
    EXPECT_EQ(take_orders().size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_EQ(out.message, std::string(c.side == SendSide::buy ? "买入" : "卖出") +
                                 "委托价格超出价格涨跌控制范围[0.1000-0.3000]");
      EXPECT_EQ(out.focus, SendFocus::price);
      EXPECT_FALSE(out.reset_fields);
    }
  }
  // Without a quote record no band applies, on either side.
  for (SendSide side : {SendSide::buy, SendSide::sell}) {
    // 9.9 is far above the 0.3 limit, so it can go out only because the limits are reset.
    SendPanel p = side == SendSide::buy ? buy("1", "9.9") : sell("1", "5", "9.9");
    p.limits.reset();
    send_order(side, p, settings, ctx);
    EXPECT_EQ(take_orders().size(), 1u);
  }
}

// An empty price or "0" makes a market order. It passes although 0 lies below the lower limit of
// 0.1, so the band is not applied to it.
TEST_F(OrderSendTest, MarketOrderNeedsConfirmationAndUsesMarketMaximum) {
  settings.wtqrts = 2;
  confirm_yes = false;
  SendOutcome out = send_order(SendSide::buy, buy("12", ""), settings, ctx);
  // The question comes once for the whole order, before the split: it shows 12 although the market
  // maximum is 5. Saying no sends nothing and gives no message, since the user already knows why.
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].mode, 2);
  EXPECT_EQ(confirms[0].direction, "买入");
  EXPECT_EQ(confirms[0].code, "10001234");
  EXPECT_EQ(confirms[0].price, "0.0000");
  EXPECT_EQ(confirms[0].quantity, 12);
  EXPECT_TRUE(take_orders().empty());
  EXPECT_EQ(out.focus, SendFocus::back);
  EXPECT_TRUE(out.message.empty());

  confirm_yes = true;
  out = send_order(SendSide::sell, sell("12", "20", "0"), settings, ctx);
  EXPECT_EQ(confirms.back().direction, "卖出");
  // The declined buy left nothing in the history, so these three requests all belong to the sell.
  // requests() does not move the cursor, so sent_volumes() can still read them: 12 is split by 5
  // into 5, 5 and 2.
  auto market = api->requests("ReqInputOrder");
  ASSERT_EQ(market.size(), 3u);
  EXPECT_EQ(sent_volumes(), (std::vector<int>{5, 5, 2}));
  for (const auto& r : market) {
    auto rec = r.as<CKIRVQvexJQInputOrderField>();
    EXPECT_EQ(rec.OrderPriceType, '1');
    EXPECT_EQ(rec.LimitPrice, 0.0);
  }
}

TEST_F(OrderSendTest, RefusalsSendNothingAndSayWhy) {
  struct Case {
    const char* name;
    SendSide side;
    SendPanel panel;
    // Changes the case's own Rig just before the send, for instance its contract, the known flag
    // or its shareholder rows.
    std::function<void(Rig&)> setup;
    std::string message;
    SendFocus focus;
  };
  auto none = [](Rig&) {};
  // Text that is no number, a number too large for an int and a wrong multiple share one message,
  // which names the unit. A quantity of blanks counts as empty. A zero unit or a maximum of 0 or
  // less has a refusal of its own, since neither can be divided by or split with. For the missing
  // shareholder, resize(1) keeps only the row of exchange '2'.
  const std::vector<Case> cases = {
      {"empty code", SendSide::buy, {"", "开仓", "0.2", "1", "", {}}, none, "买入期权代码为空!", SendFocus::code},
      {"empty sell code", SendSide::sell, {"", "平仓", "0.2", "1", "5", {}}, none, "卖出期权代码为空!", SendFocus::code},
      {"empty quantity", SendSide::buy, buy(""), none, "买入委托数量为空！", SendFocus::quantity},
      {"empty sell quantity", SendSide::sell, sell(" ", "5"), none, "卖出委托数量为空！", SendFocus::quantity},
      {"not a unit multiple", SendSide::buy, buy("7"),
       [](Rig& t) { t.sec.BuyTradingUnit = 10; }, "买入委托数量错误,最低值10或最低值的整数倍!",
       SendFocus::quantity},
      {"not a number", SendSide::buy, buy("12x"), none, "买入委托数量错误,最低值1或最低值的整数倍!",
       SendFocus::quantity},
      {"too large", SendSide::buy, buy("99999999999"), none, "买入委托数量错误,最低值1或最低值的整数倍!",
       SendFocus::quantity},
      {"zero unit", SendSide::buy, buy("10"), [](Rig& t) { t.sec.BuyTradingUnit = 0; },
       "买入委托, 合约交易单位为0, 无法委托!", SendFocus::back},
      {"unknown buy code", SendSide::buy, buy("1"), [](Rig& t) { t.known = false; }, "买入委托, 无该合约!",
       SendFocus::back},
      {"unknown sell code", SendSide::sell, sell("1", "5"), [](Rig& t) { t.known = false; },
       "卖出委托, 无该合约!", SendFocus::back},
      {"sell zero", SendSide::sell, sell("0", "5"), none, "卖出委托数量错误[超过最大可卖数量]！", SendFocus::quantity},
      {"sell above maximum", SendSide::sell, sell("6", "5"), none, "卖出委托数量错误[超过最大可卖数量]！",
       SendFocus::quantity},
      {"no shareholder", SendSide::buy, buy("1"), [](Rig& t) { t.ctx.shareholders.resize(1); },
       "买入委托, 无合约账户!", SendFocus::back},
      {"zero maximum", SendSide::buy, buy("5"), [](Rig& t) { t.sec.MaxLimitOrderBuyVolume = 0; },
       "买入委托, 合约单笔最大委托数量为0, 未发出委托!", SendFocus::back},
      {"negative maximum", SendSide::sell, sell("5", "5"),
       [](Rig& t) { t.sec.MaxLimitOrderSellVolume = -3; }, "卖出委托, 合约单笔最大委托数量为-3, 未发出委托!",
       SendFocus::back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig for each case keeps one setup, such as a zero trading unit, from leaking into
    // the next.
    Rig t;
    c.setup(t);
    SendOutcome out = send_order(c.side, c.panel, t.settings, t.ctx);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.focus, c.focus);
    EXPECT_TRUE(t.take_orders().empty());
    // After a refusal both flags stay false, so the panel keeps what was typed and the user can
    // correct it.
    EXPECT_FALSE(out.reset_fields);
    EXPECT_FALSE(out.clear_typed);
  }
  // The open/close text empty ends quietly; an unknown side sends nothing.
  SendPanel p = buy("1");
  p.offset.clear();
  EXPECT_TRUE(send_order(SendSide::buy, p, settings, ctx).message.empty());
  EXPECT_TRUE(send_order(SendSide::none, buy("1"), settings, ctx).children.empty());
  EXPECT_TRUE(take_orders().empty());
}

// The buy takes mrgdsl and the sell mcgdsl. With the switch off the same empty text is refused, as
// RefusalsSendNothingAndSayWhy shows.
TEST_F(OrderSendTest, EmptyQuantityTakesTheFixedQuantityWhenSwitchedOn) {
  settings.swjgzjfswt = 1;
  settings.mrgdsl = 4;
  settings.mcgdsl = 3;
  send_order(SendSide::buy, buy(""), settings, ctx);
  send_order(SendSide::sell, sell("", "5"), settings, ctx);
  EXPECT_EQ(sent_volumes(), (std::vector<int>{4, 3}));
}

TEST_F(OrderSendTest, RefusedChildrenAreReported) {
  // Rate limit: every child -2; nothing went out, the fields keep the typing.
  api->rate_limited = true;
  SendOutcome out = send_order(SendSide::buy, buy("25"), settings, ctx);
  // A -2 does not end the split: 25 makes children of 10, 10 and 5, and all three are tried and
  // counted.
  EXPECT_EQ(out.children.size(), 3u);
  EXPECT_EQ(out.message, "委托未全部发出: 已发出0笔共0张; 被流量控制拒绝3笔共25张!");
  EXPECT_FALSE(out.reset_fields);
  EXPECT_TRUE(out.clear_typed);  // -2 clears like an accepted child

  // No connection at the API (-1): reported, typed flags kept.
  api->rate_limited = false;
  // Only the API drops the login here; the desk still believes it is logged in, so the failure
  // comes back as the result of the send.
  api->logged_in = false;
  out = send_order(SendSide::buy, buy("5"), settings, ctx);
  EXPECT_EQ(out.message, "委托未全部发出: 已发出0笔共0张; 交易连接中断未发出1笔共5张!");
  EXPECT_FALSE(out.clear_typed);

  // Login lost after two children: the rest is not sent and is reported; the
  // fields go to "0" since part went out.
  api->logged_in = true;
  // Moves the cursor past anything the two sends above left in the history, so that the volumes
  // below come from the next send only.
  take_orders();
  int calls = 0;
  // The init capture copies the old ctx.send before the assignment replaces it, so the wrapper
  // calls the real send and not itself. The login goes down on the third call, before that child
  // is passed on: 45 makes 10, 10, 10, 10 and 5, so 20 go out and 25 do not.
  ctx.send = [this, &calls, send = ctx.send](CKIRVQvexJQInputOrderField& rec, std::string& why) {
    if (++calls > 2) desk.state->m_bLoggedIn = 0;
    return send(rec, why);
  };
  out = send_order(SendSide::buy, buy("45"), settings, ctx);
  EXPECT_EQ(sent_volumes(), (std::vector<int>{10, 10}));
  EXPECT_EQ(out.message, "委托未全部发出: 已发出2笔共20张; 交易连接中断未发出3笔共25张!");
  EXPECT_EQ(out.focus, SendFocus::back);
  EXPECT_TRUE(out.reset_fields);
  // Unsent children still get an entry, so the list covers the whole split, unlike after a gate
  // refusal.
  ASSERT_EQ(out.children.size(), 5u);
  EXPECT_EQ(out.children[4].result, -1);
  EXPECT_EQ(out.children[4].request_id, 0);  // no id was spent on it
}

// A child the send gate refuses (here the third, its code changed under it)
// ends the split: nothing after it is tried, no id is spent on it, and the
// message says what went out, then the gate's reason.
TEST_F(OrderSendTest, AChildTheSendGateRefusesEndsTheSplit) {
  int calls = 0;
  // The record is passed by reference, so the wrapper can change the code of the third child after
  // the split has filled it in.
  ctx.send = [&calls, send = ctx.send](CKIRVQvexJQInputOrderField& rec, std::string& why) {
    if (++calls == 3) orv::desk::set_field(rec.SecurityID, "10001235");
    return send(rec, why);
  };
  const SendOutcome out = send_order(SendSide::buy, buy("45"), settings, ctx);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sent_volumes(), (std::vector<int>{10, 10}));
  // The counter began at 100 and two children went out; the refused one must not use up 103.
  EXPECT_EQ(desk.state->m_nRequestID.load(), 102);
  ASSERT_EQ(out.children.size(), 3u);
  EXPECT_EQ(out.children[2].result, orv::desk::kGateRefused);
  EXPECT_EQ(out.children[2].request_id, 0);
  EXPECT_EQ(out.message, "委托未全部发出: 已发出2笔共20张; 委托代码[10001235]不是界面上的代码[10001234],未发出");
  EXPECT_EQ(out.focus, SendFocus::back);
  EXPECT_TRUE(out.reset_fields);
}

TEST(SuggestOpenTest, FundsMultiplierUnitAndCaps) {
  struct Case {
    const char* name;
    OpenSuggestInput in;
    int maximum, suggested;
    bool error;
  };
  // One contract costs price times multiplier, 0.05 * 10000 = 500, so funds of 10000 give 20. With
  // fees the cost fits 500 * 1.25 = 625, which gives 16. A reserve of 0.5 is an amount when the
  // next field is 0 (9999.5 / 500, rounded down to 19) and a ratio when it is 1 (5000 / 500 = 10).
  // With unit 10, 12500 pays for 25 and is rounded down to 20. Huge funds are capped at INT_MAX
  // first and then rounded down to a multiple of 7, 2147483646.
  const Case cases[] = {
      {"funds", {10000, 0, 0, 0.05, 10000, 1, 0, 0, 0}, 20, 20, false},
      {"fixed quantity caps", {10000, 0, 0, 0.05, 10000, 1, 0, 5, 0}, 20, 5, false},
      // The fixed amount counts the multiplier and never exceeds the funds.
      {"fixed amount with multiplier", {10000, 0, 0, 0.05, 10000, 1, 0, 0, 1500}, 20, 3, false},
      {"fixed amount above funds", {10000, 0, 0, 0.05, 10000, 1, 0, 0, 1e9}, 20, 20, false},
      {"unit rounds down", {12500, 0, 0, 0.05, 10000, 10, 0, 0, 0}, 20, 20, false},
      {"fees", {10000, 0, 0, 0.05, 10000, 1, 0.25, 0, 0}, 16, 16, false},
      {"reserve amount above funds", {3000, 5000, 0, 0.05, 10000, 1, 0, 0, 0}, 0, 0, false},
      {"reserve amount below one yuan", {10000, 0.5, 0, 0.05, 10000, 1, 0, 0, 0}, 19, 19, false},
      {"reserve ratio", {10000, 0.5, 1, 0.05, 10000, 1, 0, 0, 0}, 10, 10, false},
      {"no price", {10000, 0, 0, 0, 10000, 1, 0, 0, 0}, 0, 0, false},
      {"zero unit", {10000, 0, 0, 0.05, 10000, 0, 0, 0, 0}, 0, 0, true},
      {"zero multiple", {10000, 0, 0, 0.05, 0, 1, 0, 0, 0}, 0, 0, true},
      {"huge funds", {1e18, 0, 0, 0.0001, 1, 7, 0, 0, 0}, INT_MAX - INT_MAX % 7, INT_MAX - INT_MAX % 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSuggestion s = suggest_open(c.in);
    EXPECT_EQ(s.maximum, c.maximum);
    EXPECT_EQ(s.suggested, c.suggested);
    // No price or too little money is an ordinary 0 without an error; only a zero unit or a zero
    // multiple sets one.
    EXPECT_EQ(!s.error.empty(), c.error);
  }
}

// Outer blanks are dropped, but a blank between digits, a sign, a decimal point or a hex prefix
// refuses the text. 2147483647 is the last value accepted; one more is refused instead of wrapping
// round.
TEST(ParseQuantityTest, DigitsOnly) {
  EXPECT_EQ(parse_quantity(" 30 "), 30);
  EXPECT_EQ(parse_quantity("2147483647"), INT_MAX);
  for (const char* bad : {"", "  ", "-5", "+5", "1 2", "3.0", "2147483648", "0x10"})
    EXPECT_FALSE(parse_quantity(bad)) << bad;
}

}  // namespace
}  // namespace desk
