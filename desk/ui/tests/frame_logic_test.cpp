// The frame's rules: off hours, font and metrics, status texts, and the timer
// with its once-per-outage boxes.
#include "frame_logic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gbk.h"

namespace desk {
namespace {

TEST(FrameLogicTest, OffHoursTable) {
  struct Case {
    const char* t;
    bool off;
  };
  const Case cases[] = {{"00:00:00", true},  {"09:14:59", true},  {"09:15:00", false}, {"09:24:59", false},
                        {"09:25:00", true},  {"09:29:59", true},  {"09:30:00", false}, {"11:29:59", false},
                        {"11:30:00", true},  {"12:59:59", true},  {"13:00:00", false}, {"15:00:00", false},
                        {"15:00:01", true},  {"23:59:59", true}};
  for (const auto& c : cases) EXPECT_EQ(off_hours(c.t), c.off) << c.t;
}

TEST(FrameLogicTest, FontSizeAndMetricsByScreen) {
  const std::pair<int, int> fonts[] = {{1000, 100}, {1024, 100}, {1025, 110}, {1366, 110}, {1920, 120},
                                       {1921, 140}, {2000, 140}, {2001, 160}, {2560, 160}};
  for (auto [w, size] : fonts) EXPECT_EQ(frame_font_size(w), size) << w;

  FrameMetrics m = frame_metrics(1920, 1080, 96, 96);
  EXPECT_EQ(m.min_width, 1017);
  EXPECT_EQ(m.min_height, 550);
  EXPECT_EQ(m.scale_x, 1.0);
  m = frame_metrics(1920, 1080, 144, 72);  // never below 1
  EXPECT_EQ(m.scale_x, 1.5);
  EXPECT_EQ(m.scale_y, 1.0);
}

TEST(FrameLogicTest, StatusTexts) {
  EXPECT_EQ(other_info_text("123456", true), "其他信息:");
  EXPECT_EQ(other_info_text("", true), "其他信息:");
  std::string msg = orv::desk::to_gbk("9999, 流序号错误");
  EXPECT_EQ(other_info_text(msg, false), "其他信息:");
  EXPECT_EQ(other_info_text(msg, true), "其他信息:流序号错误");
  // A message with the callbacks' time stamp: what was refused and why
  // first, without the front's prefix, a leading code after it, the time
  // last (the end is what a narrow pane cuts).
  const std::pair<const char*, const char*> stamped[] = {
      {"20261215 08:59:02 [10000004]ZORVI:数量不足 \r\n", "其他信息:数量不足 [10000004] 08:59:02"},
      {"20261215 08:59:02 ZORVI:资金不足\r\n", "其他信息:资金不足 08:59:02"},
      {"20261215 08:59:02 [Login]ZORVI:密码错误", "其他信息:密码错误 [Login] 08:59:02"},
      {"20261215 08:59:02 [10000005]被拒绝17笔共1700张: ZORVI:资金不足/ZORVI:数量不足, 拆单20笔, 已受理3笔共300张 \r\n",
       "其他信息:被拒绝17笔共1700张: 资金不足/数量不足, 拆单20笔, 已受理3笔共300张 [10000005] 08:59:02"},
      {"20261215 08:59:02 10000001[ZORVI:行权数量不足]\r\n", "其他信息:10000001[行权数量不足] 08:59:02"},
      {"20261215 08:59:02 ZORVI", "其他信息:ZORVI 08:59:02"},  // not the prefix
      {"20261215 08:59:02 []x", "其他信息:x [] 08:59:02"},
      {"20261215 08:59:02 [10000004]", "其他信息:[10000004] 08:59:02"},  // nothing after the code
      {"2026121x 08:59:02 text", "其他信息:1x 08:59:02 text"},            // no stamp: the 6-byte cut
      {"ZORVI:资金不足", "其他信息:资金不足"},
      {"12345中文", "其他信息:中文"},  // the cut keeps a character it would split
  };
  for (const auto& [in, shown] : stamped) EXPECT_EQ(other_info_text(orv::desk::to_gbk(in), true), shown) << in;
  EXPECT_EQ(investor_text("U001"), "客户号:U001");
  EXPECT_EQ(funds_text(1234.565), "可用资金:1234.57");
  EXPECT_EQ(funds_text(0), "可用资金:0.00");
}

FrameInputs inputs(bool td_up, bool md_up, int account_using = 2) {
  FrameInputs in;
  in.time = "10:00:00";
  in.td_connected = in.td_logged_in = td_up;
  in.md_connected = in.md_logged_in = md_up;
  in.account_using = account_using;
  in.trading_day = "20261214";
  return in;
}

// A message shown between two ticks stays 5 whole tick periods: wherever
// it falls among the 5th ticks, the trading day comes back on the next 5th
// tick, but no sooner than the 6th tick after the message (at the 5th it
// would have shown for less than 5 s).
TEST(FrameLogicTest, AMessageStaysFiveWholeSeconds) {
  for (int before = 0; before < 10; ++before) {
    SCOPED_TRACE(before);
    FrameTimer timer;
    FrameInputs in;
    in.time = "10:00:00";
    in.trading_day = "20261214";
    for (int i = 0; i < before; ++i) timer.tick(in);
    timer.message_shown();
    int day_at = 0;
    for (int n = 1; n <= 15 && !day_at; ++n)
      if (timer.tick(in).pane4) day_at = n;
    const int next_fifth = (before / 5 + 1) * 5;
    EXPECT_EQ(day_at, std::max(next_fifth - before, 6));
  }
}

// Quotes stop over the lunch break and the night: a stall counts in a
// trading session only, timed from the session's start when the silence
// began before it; a lost link shows 异常 at any hour.
TEST(FrameLogicTest, AQuoteStallCountsInTradingHoursOnly) {
  struct Case {
    const char* time;
    bool link_up;
    bool stalled;
    bool fine;
  };
  const Case cases[] = {
      {"10:00:00", true, true, false},  {"10:00:00", true, false, true},  {"10:00:00", false, false, false},
      {"12:00:00", true, true, true},   {"12:00:00", false, false, false}, {"20:00:00", true, true, true},
      {"03:00:00", false, false, false}, {"11:29:59", true, true, false}, {"11:30:00", true, true, true},
      {"12:59:59", true, true, true},   {"13:00:00", true, true, true},   {"13:00:06", true, true, true},
      {"13:00:07", true, true, false},  {"09:15:06", true, true, true},   {"09:15:07", true, true, false},
      {"09:25:00", true, true, true},   {"09:30:06", true, true, true},   {"09:30:07", true, true, false},
      {"15:00:00", true, true, false},  {"15:00:01", true, true, true},   {"bad time", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + (c.link_up ? " up" : " down") + (c.stalled ? " stalled" : ""));
    FrameTimer timer;
    FrameInputs in;
    in.time = c.time;
    in.md_connected = in.md_logged_in = c.link_up;
    in.md_quotes_stalled = c.stalled;
    EXPECT_EQ(timer.tick(in).pane6, c.fine ? "行情通讯正常(测试)" : "行情通讯异常(测试)");
  }
}

TEST(FrameLogicTest, TimerPanesAndKeyHelp) {
  FrameTimer timer;
  FrameInputs in = inputs(true, false, 1);
  in.batch_mode = true;
  FrameTick t = timer.tick(in);
  EXPECT_EQ(t.pane3, "F1买入F2卖出F6导入F7份额F8参数F9行情F10锁屏");
  EXPECT_EQ(t.pane5, "交易通讯正常(生产)");
  EXPECT_EQ(t.pane6, "行情通讯异常(生产)");
  EXPECT_EQ(t.pane7, "10:00:00");
  EXPECT_FALSE(t.off_hours);
  EXPECT_FALSE(t.trading_down);
  EXPECT_FALSE(t.box);  // market data never up: no box
  for (int n = 2; n <= 10; ++n) {
    t = timer.tick(in);
    EXPECT_FALSE(t.pane3);
    EXPECT_EQ(t.pane4.has_value(), n % 5 == 0) << n;
  }
  EXPECT_EQ(t.pane4, "交易日:20261214");
  EXPECT_EQ(timer.tick(inputs(true, true, 2)).pane5, "交易通讯正常(测试)");
  EXPECT_EQ(timer.tick(inputs(true, true, 3)).pane5, "交易通讯正常");
  FrameTimer plain;
  EXPECT_EQ(plain.tick(inputs(false, false)).pane3, "F1买入F2卖出F7份额F8参数F9行情F10锁屏");
}

TEST(FrameLogicTest, OneBoxPerOutageAndNoStackedBoxes) {
  FrameTimer timer;
  timer.tick(inputs(true, true));
  // Trading down for a minute while market data stays up: one box; the
  // alarm is asked for on every tick (the gate keeps it to one at a time).
  int boxes = 0, alarms = 0;
  for (int i = 0; i < 60; ++i) {
    FrameTick t = timer.tick(inputs(false, true));
    boxes += t.box.has_value();
    alarms += t.trading_down;
    if (i == 0) {
      EXPECT_EQ(t.box, "交易通讯异常(测试)");
    }
  }
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(alarms, 60);

  // Market data goes down while the trading box is still open: its box waits.
  FrameTick t = timer.tick(inputs(false, false));
  EXPECT_FALSE(t.box);
  timer.box_closed();
  t = timer.tick(inputs(false, false));
  EXPECT_EQ(t.box, "行情通讯异常(测试)");
  timer.box_closed();
  EXPECT_FALSE(timer.tick(inputs(false, false)).box);

  // Back up and down again: a new outage, a new box.
  timer.tick(inputs(true, true));
  EXPECT_TRUE(timer.tick(inputs(false, true)).box);
}

// Each link (trading, market data) as the ticks see it: "u" up, "d" down,
// each with the count of its logins accepted so far; a login between two
// ticks (the count moved) means the link came up, even when no tick saw it
// up. Expected: the ticks that raise the box ("B"), the box closed at once;
// the other link stays up.
TEST(FrameLogicTest, ALinkUpBetweenTwoTicksIsToldWhenLost) {
  struct Tick {
    char link;
    unsigned logins;
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
    const char* boxes;
  } cases[] = {
      {"up and lost within a tick of the first login", {{'d', 0}, {'d', 1}, {'d', 1}}, ".B."},
      {"up and lost within a tick of a login again", {{'u', 1}, {'d', 1}, {'d', 2}, {'d', 2}}, ".BB."},
      {"lost at once at the first tick", {{'d', 1}, {'d', 1}}, "B."},
      {"two short logins between two ticks: one box", {{'u', 1}, {'d', 1}, {'d', 3}, {'d', 3}}, ".BB."},
      {"up again by the next tick: nothing lost", {{'u', 1}, {'d', 1}, {'u', 2}, {'u', 2}}, ".B.."},
      {"a drop and a login between two ticks while up", {{'u', 1}, {'u', 2}, {'u', 2}}, "..."},
      {"down without a login: one box only", {{'u', 1}, {'d', 1}, {'d', 1}, {'d', 1}}, ".B.."},
      {"never up", {{'d', 0}, {'d', 0}}, ".."},
  };
  for (const bool trading : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(trading ? "trading: " : "market data: ") + c.name);
      FrameTimer timer;
      std::string boxes;
      for (const Tick& k : c.ticks) {
        FrameInputs in = trading ? inputs(k.link == 'u', true) : inputs(true, k.link == 'u');
        (trading ? in.td_logins : in.md_logins) = k.logins;
        const FrameTick t = timer.tick(in);
        boxes += t.box ? 'B' : '.';
        if (t.box) {
          EXPECT_EQ(*t.box, trading ? "交易通讯异常(测试)" : "行情通讯异常(测试)");
          timer.box_closed();
        }
      }
      EXPECT_EQ(boxes, c.boxes);
    }
  }
}

// Texts 10 px wide per point (a width of 100 per 10 tenths), pane 0 hidden,
// pane 2 stretching; 5 px of spacing per shown pane.
TEST(FrameLogicTest, StatusPanesFitTheBarByStepsOfHalfAPoint) {
  const auto need = [](int tenths, int pane) { return pane == 0 ? 0 : tenths * (pane == 2 ? 2 : 1); };
  struct Case {
    int bar;
    int tenths;  // expected font
    std::vector<int> widths;
  } cases[] = {
      {1000, 120, {0, 120, -1, 120}},  // 120 + 240 + 120 + 3 * 5 fits
      {495, 120, {0, 120, -1, 120}},   // exactly
      {494, 115, {0, 115, -1, 115}},
      {300, 70, {0, 70, -1, 70}},      // 70 * 4 + 15 = 295
      {100, 60, {0, 60, -1, 60}},      // never below the floor
  };
  for (const Case& c : cases) {
    const StatusFit fit = fit_status_panes(c.bar, 120, 60, 4, 2, 5, need);
    EXPECT_EQ(fit.font_tenths, c.tenths) << c.bar;
    EXPECT_EQ(fit.widths, c.widths) << c.bar;
  }
}

}  // namespace
}  // namespace desk
