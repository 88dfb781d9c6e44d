/*
 * Checks the quote panel's logic without a window: texts, colours, code lookup and the ticks and
 * level changes worked out from successive quotes. The central call is apply_quote, which compares
 * a new quote with the panel's copy, returns the texts to show and leaves the new quote in the
 * copy. Because the copy carries over, the steps of that test depend on their order. Texts with
 * Chinese characters are GBK and are converted to UTF-8 before they are compared.
 */
#include "quote_panel.h"

#include <gtest/gtest.h>

#include <vector>

#include "desk_util.h"
#include "gbk.h"

namespace orv::desk::ui {
namespace {

std::string u8(const std::string& gbk) { return from_gbk(gbk); }

// The larger units start strictly above their limit: a turnover of exactly 100000000 is still
// shown in 万, and 1000000 lots are still printed whole. The limit for volumes applies after
// dividing by the unit, so 25000000 at unit 10 is 2500000 lots, or 250.00万.
TEST(QuotePanelText, Formats) {
  // In the last price line the price tick sets the number of decimals for price, change and
  // percentage alike: 0.001 gives three, 0.0001 gives four. A change of 0.010 on a pre-close of
  // 0.200 is +5.000%, and no change at all still carries a plus sign.
  struct Case {
    std::string got, want;
  } cases[] = {
      {level_price_text(0.2155), "0.2155"},
      {level_price_text(0.00004), "--.--"},
      {level_price_text(0), "--.--"},
      {level_volume_text(0, 10), "-----"},
      {level_volume_text(250, 10), "25"},
      {level_volume_text(7, 0), "7"},  // unit 0 counts as 1
      {level_volume_text(5'000'000'000LL, 1), "5000000000"},  // 64-bit volumes print whole
      {u8(turnover_text(123456789)), "1.23亿"},
      {u8(turnover_text(100000000)), "10000.0000万"},
      {u8(turnover_text(12345678)), "1234.5678万"},
      {u8(total_volume_text(1000000, 1)), "1000000"},
      {u8(total_volume_text(1000001, 1)), "100.00万"},  // 万 is 10^4 lots
      {u8(total_volume_text(25'000'000, 10)), "250.00万"},
      {u8(total_volume_text(123, 0)), "123"},
      {last_price_line(0.2100, 0.2000, 0.001), "0.210    +0.010    +5.000%"},
      {last_price_line(0.1900, 0.2000, 0.0001), "0.1900    -0.0100    -5.0000%"},
      {last_price_line(0.2000, 0.2000, 0.0001), "0.2000    +0.0000    +0.0000%"},
      {last_price_line(0.5, 0.0, 0.0001), "0.5000    +0.5000    +0.0000%"},  // no pre-close: no division
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuotePanelText, FlagsAndCode) {
  // Differences below a small tolerance count as equal, so rounding noise in a double does not
  // colour a price: 0.00006 above the pre-close gives 1, but 0.00004 gives 0.
  EXPECT_EQ(price_flag(0.20006, 0.2), 1);
  EXPECT_EQ(price_flag(0.20004, 0.2), 0);
  EXPECT_EQ(price_flag(0.19994, 0.2), -1);
  EXPECT_FALSE(panel_code("1000000"));  // 7 characters: the button does nothing
  EXPECT_EQ(panel_code("10000001"), "10000001");
  EXPECT_EQ(panel_code("SH10000001"), "10000001");
}

// Everything but the volume is fixed, so two of these quotes differ just in the volume and in what
// a test changes afterwards.
QuoteRecord quote(long long volume) {
  QuoteRecord q{};
  set_field(q.SecurityID, "10000001");
  q.ExchangeID = '1';
  set_field(q.UpdateTime, "10:15:03");
  q.PreClosePrice = 0.2;
  q.LastPrice = 0.21;
  q.OpenPrice = 0.19;
  q.HighestPrice = 0.22;
  q.LowestPrice = 0.2;
  q.UpperLimitPrice = 0.3;
  q.LowerLimitPrice = 0.1;
  q.Volume = volume;
  q.Turnover = 12345678;
  q.AskPrice1 = 0.211;
  q.AskVolume1 = 50;
  q.BidPrice1 = 0.209;
  q.BidVolume1 = 80;
  return q;
}

// One copy is handed through the calls, so each expectation depends on the quote applied before
// it. Inserting or moving a step changes the differences that follow.
TEST(QuotePanel, TicksAndLevelChangesFollowThePanelCopy) {
  Security contract{};
  set_field(contract.SecurityName, to_gbk("50ETF购12月2500"));
  contract.BuyTradingUnit = 10;
  contract.PriceTick = 0.0001;

  // After a code switch the copy is zero: the first quote is one tick of the day's volume.
  QuoteRecord copy{};
  // The tick is the growth of the volume in lots: (1200 - 0) / 10 = 120.
  PanelTexts t = apply_quote(copy, quote(1200), contract);
  ASSERT_TRUE(t.tick);
  EXPECT_EQ(t.tick->time, "10:15:03");
  EXPECT_EQ(t.tick->price, "0.2100");
  EXPECT_EQ(t.tick->quantity, "120");
  EXPECT_EQ(u8(t.name), "50ETF购12月2500");
  // Each flag compares with the pre-close of 0.2: last 0.21 is above, open 0.19 below, and lowest
  // 0.2 equal.
  EXPECT_EQ(t.last_flag, 1);
  EXPECT_EQ(t.open_flag, -1);
  EXPECT_EQ(t.lowest_flag, 0);
  EXPECT_EQ(t.ask[0].price, "0.2110");
  EXPECT_EQ(t.ask[0].volume, "5");
  EXPECT_EQ(t.ask[1].price, "--.--");
  EXPECT_EQ(t.ask[1].volume, "-----");
  EXPECT_EQ(t.ask[0].change, "");  // the price was 0 in the copy: moved

  // The same quote again (as after SetQuote): no tick, no change.
  t = apply_quote(copy, quote(1200), contract);
  // The first call left this quote in the copy, so the volume grows by 0 and no level differs.
  EXPECT_FALSE(t.tick);
  EXPECT_EQ(t.ask[0].change, "");
  EXPECT_EQ(t.bid[0].change, "");

  // Volume grew by 30, ask 1 grew at its price, bid 1 shrank but moved.
  QuoteRecord next = quote(1230);
  next.AskVolume1 = 70;
  next.BidPrice1 = 0.208;
  next.BidVolume1 = 40;
  // Ask 1 goes from 50 to 70 at the same price, so (70 - 50) / 10 = +2. Bid 1 falls from 80 to 40,
  // but its price went from 0.209 to 0.208, and volumes at different prices are not compared.
  t = apply_quote(copy, next, contract);
  ASSERT_TRUE(t.tick);
  EXPECT_EQ(t.tick->quantity, "3");
  EXPECT_EQ(t.ask[0].change, "+2");
  EXPECT_EQ(t.ask[0].change_flag, 1);
  EXPECT_EQ(t.bid[0].change, "");
  EXPECT_EQ(t.bid[0].change_flag, 0);

  next.BidVolume1 = 10;
  // The total volume is still 1230, so there is no tick, yet the level change is reported: bid 1
  // stays at 0.208 and goes from 40 to 10, which is -3 lots.
  t = apply_quote(copy, next, contract);
  EXPECT_FALSE(t.tick);
  EXPECT_EQ(t.bid[0].change, "-3");
  EXPECT_EQ(t.bid[0].change_flag, -1);

  // A contract with unit 0 must not divide by zero.
  contract.BuyTradingUnit = 0;
  QuoteRecord zero{};
  // A fresh zero copy makes the whole volume of 5 the tick, and unit 0 counts as 1.
  t = apply_quote(zero, quote(5), contract);
  EXPECT_EQ(t.tick->quantity, "5");
}

TEST(QuotePanel, TickListDropsTheOldestBeyondItsLimit) {
  // With room for three rows, adding 0 to 4 pushes out 0 and 1. Rows are kept oldest first.
  TickList list(3);
  for (int i = 0; i < 5; ++i) list.add({std::to_string(i), "", ""});
  ASSERT_EQ(list.rows().size(), 3u);
  EXPECT_EQ(list.rows().front().time, "2");
  EXPECT_EQ(list.rows().back().time, "4");
  list.clear();
  EXPECT_TRUE(list.rows().empty());
}

}  // namespace
}  // namespace orv::desk::ui

namespace orv::desk::ui {
namespace {

TEST(QuotePanel, CodeSwitchLooksUpQuotesThenContractsShanghaiFirst) {
  // Builds a lookup that knows just the given keys. The list is captured by value because the
  // parameter is gone once the outer lambda returns.
  auto keys = [](std::vector<std::string> present) {
    return [present](const std::string& key) {
      for (const std::string& k : present)
        if (k == key) return true;
      return false;
    };
  };
  struct Case {
    const char *before, *after;
    std::vector<std::string> quotes, contracts;
    CodeSwitch::Kind kind;
    char exchange;
  } cases[] = {
      {"", "1000000", {"1000000_1"}, {}, CodeSwitch::None, 0},  // too short
      {"10000001", "10000001", {}, {}, CodeSwitch::Same, 0},
      {"", "SH10000001", {"10000001_2", "10000001_1"}, {}, CodeSwitch::Quote, '1'},
      {"", "10000001", {"10000001_2"}, {"10000001_1"}, CodeSwitch::Quote, '2'},
      {"", "10000001", {}, {"10000001_2"}, CodeSwitch::Subscribe, '2'},
      {"", "10000001", {"10000002_1"}, {}, CodeSwitch::None, 0},
  };
  for (const Case& c : cases) {
    // The order is length, unchanged code, quotes on '1' then '2', and contracts last. A quote on
    // '2' therefore wins over a contract on '1', and an unchanged code gives Same even with both
    // maps empty. For None and Same the exchange is 0.
    CodeSwitch s = switch_code(c.before, c.after, keys(c.quotes), keys(c.contracts));
    EXPECT_EQ(s.kind, c.kind) << c.after;
    EXPECT_EQ(s.exchange, c.exchange) << c.after;
  }
}

TEST(QuotePanel, OnlyTheShownCodeOnTheRememberedExchangeIsShown) {
  QuoteRecord q{};
  set_field(q.SecurityID, "10000001");
  q.ExchangeID = '1';
  // The shown text is cut to its last eight characters before comparing, so a prefix typed by the
  // user does not hide the quotes.
  EXPECT_TRUE(quote_is_for(q, "SH10000001", '1'));
  EXPECT_FALSE(quote_is_for(q, "10000001", '2'));  // same code, other exchange
  EXPECT_FALSE(quote_is_for(q, "10000002", '1'));
  EXPECT_FALSE(quote_is_for(q, "10000001", 0));     // no exchange remembered yet
}

TEST(QuotePanel, ColoursAndPlaceholders) {
  EXPECT_EQ(flag_colour(1), kRed);
  EXPECT_EQ(flag_colour(-1), kGreen);
  EXPECT_EQ(flag_colour(0), kWhite);
  EXPECT_EQ(tick_price_colour("0.2100", 0.2), kRed);
  EXPECT_EQ(tick_price_colour("0.1900", 0.2), kTickDown);
  EXPECT_EQ(tick_price_colour("0.2000", 0.2), kWhite);
  // Without a pre-close there is nothing to compare with, so the tick stays white whatever its
  // price.
  EXPECT_EQ(tick_price_colour("0.2100", 0), kWhite);
  // A cleared panel has dashes for prices and volumes on all five levels, but an empty text for
  // the change, and no tick to add to the list.
  PanelTexts t = cleared_panel();
  EXPECT_EQ(t.last_line, "--.--  --.--   ---.--");
  EXPECT_EQ(t.bid[4].volume, "-----");
  EXPECT_EQ(t.ask[0].change, "");
  EXPECT_EQ(t.volume, "-----");
  EXPECT_FALSE(t.tick);
}

}  // namespace
}  // namespace orv::desk::ui
