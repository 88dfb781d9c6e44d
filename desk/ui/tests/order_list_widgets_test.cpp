// The order lists on real report lists (offscreen): headers, alignment, rows
// mirrored from the model, and the double click that cancels.
#include "order_list_widgets.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <thread>

#include "desk_stores.h"
#include "dialog_script.h"
#include "hub_boxes.h"
#include "desk_util.h"
#include "gbk.h"
#include "gbk_text.h"

namespace orv::desk::ui {
namespace {

// Stands in for the view: it keeps what the lists ask to cancel and drops most other requests.
struct Port : OrderListPort {
  std::vector<Order> cancels;
  bool list_focus = false;
  std::vector<CancelSight> sights;
  int cancel(const Order& o, const CancelSight& seen) override {
    // The order and its sight are pushed together, so equal indexes in both vectors belong to one
    // cancel.
    cancels.push_back(o);
    sights.push_back(seen);
    return 0;
  }
  // Posted actions are dropped, so an order pushed out of a full list is not brought back during
  // these tests.
  void post_list_action(int) override {}
  void request_funds_refresh() override {}
  bool cancel_list_has_focus() const override { return list_focus; }
  void focus_cancel_list() override { list_focus = true; }
  std::string code_text(int) const override { return {}; }
  void set_code_text(int, const std::string&) override {}
  void focus_control(int) override {}
};

Order make(int n, char status, int traded = 0) {
  Order o{};
  o.ExchangeID = '1';
  // Twelve digits, a fixed 000100 and then n in six places: n = 2 gives 000100000002.
  set_field(o.OrderSysID, strf("000100%06d", n));
  set_field(o.SecurityID, "10005678");
  o.OrderStatus = status;
  o.Direction = '1';
  o.CombOffsetFlag[0] = '1';
  o.VolumeTotalOriginal = 10;
  o.VolumeTraded = traded;
  o.Price = 0.5;
  return o;
}

struct Widgets : ::testing::Test {
  wnd::WinList cancel_list, trade_list;
  COrderListWidgets widgets{&cancel_list, &trade_list};
  OrderStore orders;
  SecurityStore securities;
  Port port;
  // Declared last because it holds on to the members above: they are constructed before it and
  // destroyed after it.
  COrderLists lists{orders, securities, port, &widgets};

  // The row is refreshed from the record the store returns, not from the report passed in.
  void report(const Order& o) { lists.RefreshOrderRow(orders.apply_report(o), 1); }
  void expect_mirrored() {
    for (int id : {kCancelList, kTradeList}) {
      wnd::WinList& l = id == kCancelList ? cancel_list : trade_list;
      // A failed ASSERT leaves only this helper, and it keeps the loops below from reading rows
      // that one side lacks.
      ASSERT_EQ(static_cast<size_t>(l.item_count()), lists.rows(id).size());
      for (int r = 0; r < l.item_count(); ++r)
        for (int c = 0; c < kListColumns; ++c)
          EXPECT_EQ(wnd::to_gbk(l.item_text(r, c)), lists.rows(id)[r].cells[c]) << id << " " << r << " " << c;
    }
  }
};

TEST_F(Widgets, ColumnsHeadersAndAlignment) {
  ASSERT_EQ(cancel_list.column_count(), kListColumns);
  ASSERT_EQ(trade_list.column_count(), kListColumns);
  EXPECT_EQ(cancel_list.horizontalHeaderItem(0)->text(), QString::fromUtf8("委托号"));
  EXPECT_EQ(cancel_list.horizontalHeaderItem(1)->text(), QString::fromUtf8("期  权  名  称"));
  EXPECT_EQ(trade_list.horizontalHeaderItem(7)->text(), QString::fromUtf8("成交状态"));
  EXPECT_EQ(cancel_list.columnWidth(4), 220);
  // Partly traded, 3 of 10: still cancellable and already traded, so this one report gives a row
  // in both lists.
  report(make(1, '2', 3));
  EXPECT_TRUE(cancel_list.item(0, kCcNumber)->textAlignment() & Qt::AlignRight);
  EXPECT_TRUE(cancel_list.item(0, kCcName)->textAlignment() & Qt::AlignLeft);
  EXPECT_EQ(cancel_list.item_text(0, kCcOperation), QString::fromUtf8("卖平"));
  EXPECT_EQ(trade_list.item_text(0, kTcStatus), QString::fromUtf8("部分成交"));
  expect_mirrored();
}

TEST_F(Widgets, RowsFollowTheModelThroughInsertsUpdatesAndDeletes) {
  lists.set_limits({3, 3});
  // Newest on top with room for three: rows 5, 4, 3 remain, and 1 and 2 are pushed out.
  for (int i = 1; i <= 5; ++i) report(make(i, '1'));
  report(make(4, '2', 2));
  // The selection is carried over a deleted row only while the cancel list has the focus.
  port.list_focus = true;
  cancel_list.select_row(2);
  report(make(3, '5', 0));  // the selected bottom row ends
  // Rows 5 and 4 are left, so index 2 no longer exists and the selection moves up to the new
  // bottom row.
  EXPECT_EQ(cancel_list.selected_row(), 1);
  expect_mirrored();
}

TEST_F(Widgets, DoubleClickCancelsTheRowsOrder) {
  for (int i = 1; i <= 3; ++i) report(make(i, '1'));
  widgets.on_cancel_double_click([this] { lists.OnOrderListDblClk(); });
  cancel_list.resize(600, 300);
  // The list must be sized and shown before the row's rectangle is asked for, since the clicks
  // land at its centre.
  cancel_list.show();
  // The rows read 3, 2, 1 from the top, so row 1 is order 2.
  QRect rect = cancel_list.visualItemRect(cancel_list.item(1, 0));
  QTest::mouseClick(cancel_list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  QTest::mouseDClick(cancel_list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  // Exactly one cancel also shows that the plain click before the double click sends none.
  ASSERT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(field(port.cancels[0].OrderSysID), "000100000002");
  EXPECT_EQ(lists.reorder_volume(), 10);
}

TEST(HubBoxes, ABoxAskedForOnAWorkerThreadIsShownOnTheGuiThread) {
  bool on_gui = false;
  QString text;
  ::desk::testing::ModalScript check([&](wnd::WinDialog& d) {
    on_gui = QThread::currentThread() == qApp->thread();
    if (auto* m = dynamic_cast<::desk::CMsgDlg*>(&d)) text = m->text_label()->text();
    d.press(IDOK);
  });
  bool posted = false;
  std::thread worker([&] { posted = post_desk_message(nullptr, GBK("登录失败[查询资金出错]")); });
  // Joined before any event is processed here: the post has to return without waiting for the box,
  // or this would deadlock.
  worker.join();
  ASSERT_TRUE(posted);
  // Limits the wait to five seconds, so a box that never appears fails the test instead of hanging
  // it.
  QElapsedTimer t;
  t.start();
  while (!on_gui && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(on_gui);
  EXPECT_EQ(text, QString::fromUtf8("登录失败[查询资金出错]"));
}

}  // namespace
}  // namespace orv::desk::ui
