// The order desk view's window-free rules: focus codes and steps, the
// communication-failure texts, closable quantities, short codes and the
// proportional layout's arithmetic.
#include "view_logic.h"

#include <gtest/gtest.h>

#include <cstring>

namespace desk {
namespace {

using orv::desk::LatencyStat;

TEST(ViewLogic, FocusCodesAndSteps) {
  EXPECT_EQ(focus_control("MRDM"), kBuyCode);
  EXPECT_EQ(focus_control("MCJG"), kSellOpenClose);
  EXPECT_EQ(focus_control("MCSL"), kSellQty);
  EXPECT_EQ(focus_control("CD"), kCancelList);
  EXPECT_EQ(focus_control("JG"), 0);    // the list's own code, not the panels'
  EXPECT_EQ(focus_control("mrdm"), 0);  // compared as written
  // F1 honours only the buy panel's codes.
  EXPECT_EQ(focus_control("MCDM", {"MRJG", "MRDM", "MRSL"}), 0);
  EXPECT_EQ(focus_control("MRSL", {"MRJG", "MRDM", "MRSL"}), kBuyQty);

  const int next[] = {0, 2, 3, 4, 1, 0};
  const int prev[] = {0, 0, 1, 2, 3, 0};
  for (int f = 0; f <= 5; ++f) {
    EXPECT_EQ(focus_step(f, true), next[f]) << f;
    EXPECT_EQ(focus_step(f, false), prev[f]) << f;
  }
  EXPECT_EQ(field_control(2, 3), kSellPrice);
  EXPECT_EQ(field_control(1, 4), kBuyQty);
  EXPECT_EQ(field_control(1, 5), 0);
}

// Every reason the trader API gives for a lost link has its text, in one
// form; the read and write failures and the package faults keep the texts
// they always had. A value the library never gives has none.
TEST(ViewLogic, CommFailureTexts) {
  const struct {
    int reason;
    const char* text;  // after "9999,9999,9999,  "; nullptr: any text
  } given[] = {
      {-3, "连接已断开"},   {-4, "网络读失败"},   {-5, "网络写失败"},     {-6, "订阅流错误"},   {-7, "流序号错误"},
      {-8, "错误的心跳报文"}, {-9, "错误的报文"},     {-11, nullptr},       {-15, "连接已断开"},
      {-16, nullptr},       {-17, "心跳超时"},       {-18, nullptr},       {-21, nullptr},
      {-22, nullptr},
  };
  const std::string form = "9999,9999,9999,  ";
  for (const auto& g : given) {
    const auto text = comm_failure_text(g.reason);
    ASSERT_TRUE(text) << g.reason;
    EXPECT_EQ(text->substr(0, form.size()), form) << g.reason;
    EXPECT_GT(text->size(), form.size()) << g.reason;
    if (g.text) {
      EXPECT_EQ(*text, form + g.text) << g.reason;
    }
  }
  for (int never : {0, -1, -2, -10, 4097}) EXPECT_FALSE(comm_failure_text(never)) << never;
}

CKIRVQvexJQPositionField pos(const char* code, char exch, char dir, char hedge, int today, int hist, int tf, int hf) {
  CKIRVQvexJQPositionField p{};
  std::strncpy(p.SecurityID, code, sizeof p.SecurityID - 1);
  p.ExchangeID = exch;
  p.PosiDirection = dir;
  p.HedgeFlag = hedge;
  p.TodayPos = today;
  p.HistoryPos = hist;
  p.TodayPosFrozen = tf;
  p.HistoryPosFrozen = hf;
  return p;
}

TEST(ViewLogic, ClosableQuantityTakesTheFirstMatchingRow) {
  std::vector<CKIRVQvexJQPositionField> rows = {
      pos("10000001", '1', '3', '2', 50, 0, 0, 0),   // short, but not the hedge flag the buy side needs
      pos("10000001", '2', '3', '1', 40, 0, 0, 0),   // other exchange
      pos("10000001", '1', '3', '1', 10, 5, 2, 1),   // buy side: 10 + 5 - 2 - 1
      pos("10000001", '1', '2', '0', 7, 3, 0, 0),    // long, any hedge flag
  };
  EXPECT_EQ(closable_quantity(rows, true, "10000001", '1'), 12);
  EXPECT_EQ(closable_quantity(rows, false, "10000001", '1'), 10);
  EXPECT_EQ(closable_quantity(rows, true, "10000001", 0), 40);  // no quote: the code alone
  EXPECT_EQ(closable_quantity(rows, true, "10000002", '1'), 0);
  // Frozen above the position never shows a negative maximum.
  EXPECT_EQ(closable_quantity({pos("X", '1', '2', '1', 1, 0, 5, 0)}, false, "X", '1'), 0);
}

TEST(ViewLogic, ShortCodes) {
  auto c = short_code_candidates("1234");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].code, "10001234");
  EXPECT_EQ(c[0].exchange, '1');
  EXPECT_EQ(c[1].code, "90001234");
  EXPECT_EQ(c[1].exchange, '2');
  EXPECT_TRUE(short_code_candidates("123").empty());
  EXPECT_TRUE(short_code_candidates("10001234").empty());
  EXPECT_EQ(code_key("10001234", '1'), "10001234_1");
}

TEST(ViewLogic, LatencyLines) {
  LatencyStat s{'1', '3', '2', 900, 100, 1000, 4};
  EXPECT_EQ(latency_line("20261214", s), "20261214 [上海][已接受:全部成交]Max=900,Min=100,Avg=250(4) [us]\r\n");
  s = LatencyStat{'9', 'x', '6', 1, 1, 1, 0};  // unknown texts are empty; no division by a zero count
  EXPECT_EQ(latency_line("20261214", s), "20261214 [内部][:]Max=1,Min=1,Avg=0(0) [us]\r\n");
}

TEST(ViewLogic, LayoutArithmetic) {
  const Edges stored{10, 20, 110, 40};
  EXPECT_EQ(grow_edges(stored, 1.0f, 1.0f), stored);
  EXPECT_EQ(grow_edges(stored, 0.5f, 0.8f), stored);  // never below the first size
  EXPECT_EQ(grow_edges(stored, 2.0f, 1.5f), (Edges{20, 30, 220, 60}));
  EXPECT_EQ(scale_edges(stored, 0.5f, 0.5f), (Edges{5, 10, 55, 20}));

  struct Case {
    int stored;
    float xr;
    int limit;
    bool name;
    int want;
  } cases[] = {
      {120, 1.0f, 17, false, 120},  // 16 + 2 = 18 > 17, but the cap 127 is not smaller
      {120, 1.0f, 14, false, 105},  // capped to 14 * 72 / 96 * 10
      {120, 1.0f, 40, true, 100},   // the name edits: 2 points less
      {120, 2.0f, 100, false, 240}, // twice as wide, limit far away
      {120, 0.5f, 100, false, 120}, // never below the base
  };
  for (const Case& c : cases)
    EXPECT_EQ(resized_font(c.stored, c.xr, 120, c.limit, 96, c.name), c.want) << c.stored << " " << c.limit;
  EXPECT_EQ(font_height_limit(Edges{0, 10, 50, 34}, 1.0), 22);
  EXPECT_EQ(font_height_limit(Edges{0, 10, 50, 34}, 1.5), 21);
}

}  // namespace
}  // namespace desk
