// The main frame on the offscreen platform: panes from the timer and the
// posted messages, one box per outage, and the alarm gate.
#include "main_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QEventLoop>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <atomic>

#include "desk_messages.h"
#include "gbk.h"

namespace desk {
namespace {

// A tick's inputs with both links up on the trading day 20261214.
FrameInputs links_up(const char* time) {
  FrameInputs in;
  in.time = time;
  in.td_connected = in.td_logged_in = true;
  in.md_connected = in.md_logged_in = true;
  in.trading_day = "20261214";
  return in;
}

TEST(MainFrame, PanesBoxesAndAlarms) {
  FrameInputs in = links_up("09:26:00");
  int alarms_posted = 0;
  bool view_closed = false;
  FrameSource src;
  src.inputs = [&] { return in; };
  src.last_message = [] { return orv::desk::to_gbk("0,0,0,报单成功"); };
  src.user_id = [] { return std::string("U77"); };
  src.useful_money = [] { return 1234.5; };
  src.post_alarm = [&] {
    ++alarms_posted;
    return true;
  };
  src.close_view = [&] { view_closed = true; };
  std::atomic<int> published{0};  // the flag the order reports read
  src.off_hours = &published;
  std::vector<std::pair<int, std::string>> shown;
  src.pane_shown = [&](int pane, const std::string& text) { shown.emplace_back(pane, text); };
  CMainFrame frame(src, 1920, 1080);
  std::vector<QString> boxes;
  frame.show_box = [&](const QString& t) { boxes.push_back(t); };

  // The caption: the application title, a hyphen between blanks, the
  // document's title.
  EXPECT_EQ(frame.windowTitle(), "qjOVA");
  frame.set_document_title("V5.2.0 [20230908]Brenvik-Orvanta");
  EXPECT_EQ(frame.windowTitle(), "qjOVA - V5.2.0 [20230908]Brenvik-Orvanta");
  EXPECT_EQ(frame.font_size(), 120);
  EXPECT_EQ(frame.minimumWidth(), 1017);
  EXPECT_EQ(frame.panes()->pane_count(), 8);

  frame.on_timer();
  EXPECT_TRUE(frame.off_hours());  // 09:26 lies between the call auction and the open
  EXPECT_EQ(frame.panes()->pane_text(5), QString::fromUtf8("交易通讯正常(测试)"));
  EXPECT_EQ(frame.panes()->pane_text(7), "09:26:00");
  // Published where the order reports read it, every tick.
  EXPECT_EQ(published.load(), 1);
  in.time = "10:00:00";
  frame.on_timer();
  EXPECT_EQ(published.load(), 0);
  in.time = "15:00:01";
  frame.on_timer();
  EXPECT_EQ(published.load(), 1);

  // Trading drops: one box for the outage, one alarm until the view handles it.
  in.td_logged_in = false;
  for (int i = 0; i < 10; ++i) frame.on_timer();
  QCoreApplication::processEvents();  // the box opens once the tick has returned
  EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("交易通讯异常(测试)")});
  EXPECT_EQ(alarms_posted, 1);
  { AlarmGate::Handling handled(frame.alarm_gate()); }
  frame.on_timer();
  EXPECT_EQ(alarms_posted, 2);

  // Posted messages run on the GUI thread in order.
  wnd::post_message(frame.port().hwnd(), orv::desk::WM_SHOW_STATUS, 1, 0);
  wnd::post_message(frame.port().hwnd(), orv::desk::WM_FUNDS_READY, 0, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame.panes()->pane_text(4), QString::fromUtf8("其他信息:报单成功"));
  EXPECT_EQ(frame.panes()->pane_text(1), QString::fromUtf8("客户号:U77"));
  EXPECT_EQ(frame.panes()->pane_text(2), QString::fromUtf8("可用资金:1234.50"));
  // The funds the trader sees go into the activity log, as the message and
  // the links do.
  EXPECT_NE(std::find(shown.begin(), shown.end(), std::pair<int, std::string>(2, "可用资金:1234.50")), shown.end());

  frame.close();
  EXPECT_TRUE(view_closed);
}

// A link's box stays open for as long as the trader leaves it: meanwhile
// the frame's own timer goes on ticking, so the clock, the trading link's
// pane and its alarms follow what happens; the panes and the box say what
// each link's pane reads. Ticks of the real timer, waited for with a
// generous limit.
TEST(MainFrame, TheTimerRunsOnWhileALinksBoxIsOpen) {
  FrameInputs in = links_up("10:00:00");
  int ticks = 0, alarms = 0;
  FrameSource src;
  src.inputs = [&] {
    ++ticks;
    in.time = QTime(10, 0).addSecs(ticks).toString("HH:mm:ss").toStdString();
    return in;
  };
  src.post_alarm = [&] {
    ++alarms;
    return true;
  };
  std::vector<std::pair<int, std::string>> shown;
  src.pane_shown = [&](int pane, const std::string& text) { shown.emplace_back(pane, text); };
  CMainFrame frame(src, 1920, 1080);
  std::vector<QString> boxes;
  QString clock_in_box, trading_in_box;
  frame.show_box = [&](const QString& text) {
    boxes.push_back(text);
    // The trader reads the box; the trading link drops meanwhile.
    const QString clock = frame.panes()->pane_text(7);
    in.td_logged_in = false;
    QEventLoop box;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &box, &QEventLoop::quit);
    limit.start(15000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (frame.panes()->pane_text(7) != clock && alarms > 0) box.quit();
    });
    poll.start(20);
    box.exec();
    clock_in_box = frame.panes()->pane_text(7);
    trading_in_box = frame.panes()->pane_text(5);
    EXPECT_NE(clock_in_box, clock) << "the clock stood still while the box was open";
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 15000));
  in.md_logged_in = false;  // the market-data link drops: its box
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty() && !clock_in_box.isEmpty(); }, 30000));
  EXPECT_EQ(boxes[0], QString::fromUtf8("行情通讯异常(测试)"));
  EXPECT_EQ(trading_in_box, QString::fromUtf8("交易通讯异常(测试)"));
  EXPECT_GE(alarms, 1);
  // The trading link's box comes once the first is closed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() == 2; }, 15000));
  EXPECT_EQ(boxes[1], QString::fromUtf8("交易通讯异常(测试)"));
  frame.show_box = [](const QString&) {};
  // The activity log's view of it: each new text of the link panes, in order.
  auto texts_of = [&](int pane) {
    std::vector<std::string> v;
    for (const auto& [p, t] : shown)
      if (p == pane) v.push_back(t);
    return v;
  };
  EXPECT_EQ(texts_of(6), (std::vector<std::string>{"行情通讯正常(测试)", "行情通讯异常(测试)"}));
  EXPECT_EQ(texts_of(5), (std::vector<std::string>{"交易通讯正常(测试)", "交易通讯异常(测试)"}));
}

// Pane 6 says 正常 only while its link is up and quotes come: quotes that
// stall show 异常 without a box; a message stays in pane 4 five whole tick
// periods before the trading day takes the pane back.
TEST(MainFrame, StalledQuotesAndAMessageThatStaysReadable) {
  FrameInputs in = links_up("10:00:00");
  std::string message = orv::desk::to_gbk("20261215 10:00:03 [10000001]ZORVI:资金不足 \r\n");
  FrameSource src;
  src.inputs = [&] { return in; };
  src.last_message = [&] { return message; };
  CMainFrame frame(src, 1920, 1080);
  int boxes = 0;
  frame.show_box = [&](const QString&) { ++boxes; };
  wnd::StatusPanes* bar = frame.panes();
  for (int i = 0; i < 3; ++i) frame.on_timer();
  wnd::post_message(frame.port().hwnd(), orv::desk::WM_SHOW_STATUS, 1, 0);
  QCoreApplication::processEvents();
  const QString refusal = QString::fromUtf8("其他信息:资金不足 [10000001] 10:00:03");
  EXPECT_EQ(bar->pane_text(4), refusal);
  frame.on_timer();
  frame.on_timer();  // the 5th tick: the message came 2 ticks ago and stays
  EXPECT_EQ(bar->pane_text(4), refusal);
  for (int i = 0; i < 3; ++i) frame.on_timer();
  EXPECT_EQ(bar->pane_text(4), refusal);  // 5 ticks, less than 5 whole periods
  frame.on_timer();
  EXPECT_EQ(bar->pane_text(4), QString::fromUtf8("交易日:20261214"));

  in.md_quotes_stalled = true;
  frame.on_timer();
  EXPECT_EQ(bar->pane_text(6), QString::fromUtf8("行情通讯异常(测试)"));
  in.md_quotes_stalled = false;
  frame.on_timer();
  EXPECT_EQ(bar->pane_text(6), QString::fromUtf8("行情通讯正常(测试)"));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes, 0);
}

// Every pane's text whole at the frame's smallest size (1017 wide on a
// 1920 screen, batch mode: the longest key help) and at any width above it;
// the frame's own font size comes back once the texts fit.
TEST(MainFrame, StatusTextsFitFromTheSmallestFrameUp) {
  FrameInputs in = links_up("10:26:00");
  in.batch_mode = true;
  FrameSource src;
  src.batch_mode = true;
  src.inputs = [&] { return in; };
  src.user_id = [] { return std::string("INV001"); };
  src.useful_money = [] { return 9876543.21; };
  CMainFrame frame(src, 1920, 1080);
  frame.show_box = [](const QString&) {};
  frame.show();
  for (int i = 0; i < 5; ++i) frame.on_timer();  // the trading day in pane 4
  wnd::post_message(frame.port().hwnd(), orv::desk::WM_FUNDS_READY, 0, 0);
  QCoreApplication::processEvents();
  wnd::StatusPanes* bar = frame.panes();
  ASSERT_EQ(bar->pane_text(3), QString::fromUtf8("F1买入F2卖出F6导入F7份额F8参数F9行情F10锁屏"));
  ASSERT_EQ(bar->pane_text(4), QString::fromUtf8("交易日:20261214"));

  for (int w : {1017, 1100, 1280, 1600, 2400}) {
    frame.resize(w, 550);
    QCoreApplication::processEvents();
    ASSERT_EQ(frame.width(), w);
    for (int i = 1; i < bar->pane_count(); ++i) {
      QLabel* pane = bar->pane(i);
      ASSERT_TRUE(pane->isVisible()) << w << " pane " << i;
      const QRect r = pane->rect();
      // Inside the frame, not only inside a bar that may run past it.
      EXPECT_LE(pane->mapTo(&frame, QPoint(r.width(), 0)).x(), frame.width()) << w << " pane " << i;
      const QFontMetrics fm(pane->font());
      const int indent = fm.horizontalAdvance(QLatin1Char('x')) / 2;
      EXPECT_LE(fm.horizontalAdvance(pane->text()) + indent, pane->contentsRect().width())
          << w << " pane " << i << " " << pane->text().toStdString();
    }
    if (w >= 1600) {
      EXPECT_EQ(bar->font().pointSizeF(), frame.font_size() / 10.0) << w;
    }
  }
  frame.show_box = nullptr;
}

// A message longer than pane 4 is cut there: the frame keeps its size, its
// font and its layout, and the connection states and the clock stay on it.
// What is cut is the end: the reason comes first, its code and time after.
TEST(MainFrame, ALongMessageIsCutInItsPaneAndMovesNothing) {
  FrameInputs in = links_up("10:26:00");
  std::string message;
  FrameSource src;
  src.inputs = [&] { return in; };
  src.last_message = [&] { return message; };
  CMainFrame frame(src, 1920, 1080);
  frame.show_box = [](const QString&) {};
  auto* view = new QWidget(&frame);
  frame.setCentralWidget(view);
  frame.show();
  frame.on_timer();
  QCoreApplication::processEvents();
  wnd::StatusPanes* bar = frame.panes();
  const QSize size = frame.size();
  const QRect view_at = view->geometry();
  const qreal font = bar->font().pointSizeF();
  ASSERT_EQ(size.width(), frame.minimumWidth());
  const struct {
    const char* message;
    const char* pane;
  } cases[] = {
      {"20261215 04:51:01 [10000003]ZORVI:数量不足,数量不足,数量不足,数量不足,数量不足 \r\n",
       "其他信息:数量不足,数量不足,数量不足,数量不足,数量不足 [10000003] 04:51:01"},
      {"20261215 04:48:16 [10000001]ZORVI:可用保证金不足,可用保证金不足,可用保证金不足 \r\n",
       "其他信息:可用保证金不足,可用保证金不足,可用保证金不足 [10000001] 04:48:16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    message = orv::desk::to_gbk(c.message);
    wnd::post_message(frame.port().hwnd(), orv::desk::WM_SHOW_STATUS, 1, 0);
    QTest::qWait(50);  // the layout requests a grown pane would post
    const QString whole = QString::fromUtf8(c.pane);
    EXPECT_EQ(bar->pane_text(4), whole);
    EXPECT_EQ(bar->pane(4)->toolTip(), whole);
    EXPECT_TRUE(bar->pane(4)->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(bar->pane(4)->text().startsWith(whole.left(15))) << bar->pane(4)->text().toStdString();
    EXPECT_EQ(frame.size(), size);
    EXPECT_EQ(view->geometry(), view_at);
    EXPECT_EQ(bar->font().pointSizeF(), font);
    for (int i = 5; i < 8; ++i) {
      QLabel* pane = bar->pane(i);
      EXPECT_LE(pane->mapTo(&frame, QPoint(pane->width(), 0)).x(), frame.width()) << "pane " << i;
      EXPECT_EQ(pane->text(), bar->pane_text(i)) << "pane " << i;
    }
  }
  frame.show_box = nullptr;
}

// At the frame's smallest size (1017 on a 1920 screen), in both modes, a
// split order's refused lots and a reason of 10 characters show whole in
// pane 4, and no other pane's text is cut for it.
TEST(MainFrame, RefusedLotsAndTheirReasonShowAtTheSmallestFrame) {
  const std::string reason = "组合持仓明细数量不足";
  const std::pair<std::string, std::string> messages[] = {
      {"20261215 12:00:03 [10000005]被拒绝17笔共1700张: ZORVI:" + reason + ", 拆单20笔, 已受理3笔共300张 \r\n",
       "其他信息:被拒绝17笔共1700张: " + reason},
      {"20261215 12:00:03 [10000005]被拒绝20笔共20000张: ZORVI:" + reason + ", 拆单20笔, 已受理0笔共0张 \r\n",
       "其他信息:被拒绝20笔共20000张: " + reason},
      {"20261215 12:00:03 [10000005]ZORVI:" + reason + " \r\n", "其他信息:" + reason + " [10000005] 12:00:03"},
  };
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch mode" : "normal mode");
    FrameInputs in = links_up("12:00:00");
    in.batch_mode = batch;
    std::string message;
    FrameSource src;
    src.batch_mode = batch;
    src.inputs = [&] { return in; };
    src.last_message = [&] { return orv::desk::to_gbk(message); };
    src.user_id = [] { return std::string("INV001"); };
    src.useful_money = [] { return 9876543.21; };
    CMainFrame frame(src, 1920, 1080);
    frame.show_box = [](const QString&) {};
    frame.show();
    frame.on_timer();
    wnd::post_message(frame.port().hwnd(), orv::desk::WM_FUNDS_READY, 0, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(frame.width(), 1017);
    wnd::StatusPanes* bar = frame.panes();
    for (const auto& [text, shown] : messages) {
      SCOPED_TRACE(text);
      message = text;
      wnd::post_message(frame.port().hwnd(), orv::desk::WM_SHOW_STATUS, 1, 0);
      QTest::qWait(50);
      EXPECT_TRUE(bar->pane(4)->text().startsWith(QString::fromStdString(shown)))
          << bar->pane(4)->text().toStdString();
      for (int i = 1; i < bar->pane_count(); ++i) {
        if (i == 4) continue;
        EXPECT_EQ(bar->pane(i)->text(), bar->pane_text(i)) << "pane " << i;
      }
    }
  }
}

}  // namespace
}  // namespace desk
