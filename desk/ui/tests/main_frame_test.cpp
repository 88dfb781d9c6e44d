// The main frame on the offscreen platform: panes from the timer and the
// posted messages, one box per outage, and the alarm gate.
#include "main_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>

#include "desk_messages.h"
#include "gbk.h"

namespace desk {
namespace {

TEST(MainFrame, PanesBoxesAndAlarms) {
  FrameInputs in;
  in.time = "09:26:00";
  in.td_connected = in.td_logged_in = true;
  in.md_connected = in.md_logged_in = true;
  in.trading_day = "20261214";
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

  frame.close();
  EXPECT_TRUE(view_closed);
}

}  // namespace
}  // namespace desk
