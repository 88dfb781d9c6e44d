// The order lists without a display: rows, limits, overflow and re-admit,
// trade rows and averages, list actions and the cancels they send.
#include "order_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "desk_context.h"
#include "desk_stores.h"
#include "desk_util.h"
#include "gbk.h"
#include "recording_port.h"
#include "trader_adapter.h"

namespace orv::desk::ui {
namespace {

using orv::desk::testkit::TempDir;

std::string U(const std::string& gbk) { return from_gbk(gbk); }

Order make(const char* sys, char status, char ex = '1', int vto = 10, int vt = 0, char dir = '0', char offset = '0') {
  Order o{};
  o.ExchangeID = ex;
  set_field(o.OrderSysID, sys);
  set_field(o.SecurityID, "10005678");
  set_field(o.ShareholderID, "A123");
  set_field(o.InvestorID, "U1");
  o.OrderStatus = status;
  o.Direction = dir;
  o.CombOffsetFlag[0] = offset;
  o.VolumeTotalOriginal = vto;
  o.VolumeTraded = vt;
  o.Price = 0.125;
  return o;
}

TradeRecord trade(const char* sys, double price, int volume, char ex = '1') {
  TradeRecord t{};
  t.ExchangeID = ex;
  set_field(t.OrderSysID, sys);
  t.Price = price;
  t.Volume = volume;
  return t;
}

// Records what the lists ask of the view.
struct Port : OrderListPort {
  std::vector<Order> cancels;
  std::vector<int> posted;
  int refreshes = 0;
  bool list_focus = false;
  std::string codes[3];
  std::vector<int> focused;
  std::vector<CancelSight> sights;
  int cancel(const Order& o, const CancelSight& seen) override {
    cancels.push_back(o);
    sights.push_back(seen);
    return 0;
  }
  void post_list_action(int a) override { posted.push_back(a); }
  void request_funds_refresh() override { ++refreshes; }
  bool cancel_list_has_focus() const override { return list_focus; }
  void focus_cancel_list() override { list_focus = true; }
  std::string code_text(int side) const override { return codes[side]; }
  void set_code_text(int side, const std::string& c) override { codes[side] = c; }
  void focus_control(int id) override { focused.push_back(id); }
};

// Mirrors the rows as a widget would, to check the change stream.
struct Sink : ListSink {
  std::vector<std::vector<std::string>> rows[2];
  int selected[2] = {-1, -1};
  std::vector<std::vector<std::string>>& of(int l) { return rows[l == kCancelList ? 0 : 1]; }
  void inserted(int l, int r, const std::vector<std::string>& c) override { of(l).insert(of(l).begin() + r, c); }
  void deleted(int l, int r) override { of(l).erase(of(l).begin() + r); }
  void changed(int l, int r, int c, const std::string& t) override { of(l)[r][c] = t; }
  int selected_row(int l) const override { return selected[l == kCancelList ? 0 : 1]; }
  void select_row(int l, int r) override { selected[l == kCancelList ? 0 : 1] = r; }
};

struct ListsTest : ::testing::Test {
  OrderStore orders;
  SecurityStore securities;
  Port port;
  Sink sink;
  COrderLists lists{orders, securities, port, &sink};

  // An order report as the desk sees it: stored, then its row refreshed.
  Order report(const Order& o, int at_top = 1) {
    Order stored = orders.apply_report(o);
    lists.RefreshOrderRow(stored, at_top);
    return stored;
  }
  std::vector<std::string> numbers(int l) const {
    std::vector<std::string> out;
    for (const auto& r : lists.rows(l)) out.push_back(r.cells[l == kCancelList ? int{kCcNumber} : int{kTcNumber}]);
    return out;
  }
  void TearDown() override {
    // The widgets always show what the model holds.
    for (int l : {kCancelList, kTradeList}) {
      ASSERT_EQ(sink.of(l).size(), lists.rows(l).size());
      for (size_t i = 0; i < sink.of(l).size(); ++i) EXPECT_EQ(sink.of(l)[i], lists.rows(l)[i].cells);
    }
  }
};

TEST(ListTexts, DirectionStatusExchangeAndOperation) {
  struct {
    char dir, offset;
    bool kinds;
    const char* want;
  } ops[] = {{'0', '0', true, "买开"}, {'1', '1', true, "卖平"}, {'7', '0', false, "买入开"},
             {'A', '1', true, "行权"}, {'A', '2', true, "弃权"}, {'A', '1', false, "行权平"},
             {'B', '0', true, "组合"}, {'B', '1', true, "拆分"}, {'B', '2', true, "强拆"}, {'B', '0', false, "组合开"}};
  for (const auto& c : ops) {
    Order o = make("1", '1', '1', 1, 0, c.dir, c.offset);
    EXPECT_EQ(U(operation_text(o, c.kinds)), c.want) << c.dir << c.offset << c.kinds;
  }
  const char* statuses[] = {"未申报", "已申报", "部分成交", "已成交", "部成部撤", "已撤", "废单", "未申报"};
  const char codes[] = {'0', '1', '2', '3', '4', '5', '6', 'x'};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(U(GetOrderStatusText(codes[i])), statuses[i]);
  EXPECT_EQ(U(exchange_text('1')), "上海");
  EXPECT_EQ(U(exchange_text('2')), "深圳");
  EXPECT_EQ(U(exchange_text('3')), "香港");
  EXPECT_EQ(std::string(exchange_text('9')), "COMM");
  EXPECT_EQ(exchange_of_text(GBK("深圳")), '2');
  EXPECT_EQ(exchange_of_text(GBK("香港")), '0');
}

TEST(ListTexts, RefocusControlByKeyAndSide) {
  struct {
    const char* value;
    int by_side, side, want;
  } cases[] = {{"MRDM", 0, 2, 1021}, {"MCDM", 0, 1, 1038}, {"MRJG", 0, 0, 1041}, {"MCJG", 0, 1, 1050},
               {"MRSL", 0, 1, 1026}, {"MCSL", 0, 1, 1047}, {"XXXX", 0, 1, 0},    {"MRDM", 1, 2, 1038},
               {"MCJG", 1, 1, 1041}, {"MRSL", 1, 2, 1047}, {"MRSL", 1, 0, 0},    {"MRQQ", 1, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(refocus_control(c.value, c.by_side, c.side), c.want) << c.value << c.side;
}

TEST_F(ListsTest, OrderNumberShownAndRebuiltFromTheLearnedPrefix) {
  report(make("000123456789", '1'));
  report(make("000123000042", '1'));
  EXPECT_EQ(lists.sh_prefix(), "000123");
  EXPECT_EQ(lists.sz_prefix(), "");
  EXPECT_EQ(numbers(kCancelList), (std::vector<std::string>{"42", "456789"}));
  EXPECT_EQ(full_number(lists.sh_prefix(), 456789), "000123456789");
  EXPECT_EQ(full_number(lists.sh_prefix(), 42), "000123000042");
  // A later report finds its row again: no second row.
  report(make("000123000042", '2', '1', 10, 3));
  EXPECT_EQ(numbers(kCancelList), (std::vector<std::string>{"42", "456789"}));
  EXPECT_EQ(U(lists.rows(kCancelList)[0].cells[kCcStatus]), "部分成交");
}

TEST_F(ListsTest, ReloadedRowsWithoutALearnedPrefixStillReachTheOrderFile) {
  // After a restart the trade list is refilled from the file; no order of
  // either exchange has passed through RefreshOrderRow, so no prefix is known.
  Order a = make("880000000123", '3', '1', 10, 10);
  Order b = make("770000000042", '5', '2', 10, 4);
  orders.append(a, true);
  orders.append(b, true);
  lists.UpdateTradeRow(a, 1);
  lists.UpdateTradeRow(b, 1);
  ASSERT_EQ(lists.sh_prefix(), "");
  TempDir dir;
  std::string error;
  auto newest_first = orders.snapshot();
  std::reverse(newest_first.begin(), newest_first.end());
  ASSERT_TRUE(save_order_file(dir / "cjwt.dat", lists.trade_rows_for_file(), newest_first, {}, "", error)) << error;
  OrderFile back = load_order_file(dir / "cjwt.dat", "U1", "U1", "");
  ASSERT_EQ(back.orders.size(), 2u);
  EXPECT_EQ(field(back.orders[0].OrderSysID), "770000000042");
  EXPECT_EQ(field(back.orders[1].OrderSysID), "880000000123");
}

TEST_F(ListsTest, EleventhOrderPushesTheBottomRowOutAndComesBackWhenARowLeaves) {
  lists.set_limits({10, 10});
  for (int i = 1; i <= 11; ++i) report(make(strf("000100%06d", i).c_str(), '1'));
  EXPECT_EQ(lists.rows(kCancelList).size(), 10u);
  EXPECT_EQ(numbers(kCancelList).front(), "11");
  EXPECT_EQ(numbers(kCancelList).back(), "2");
  ASSERT_EQ(lists.overflow().size(), 1u);
  EXPECT_EQ(lists.overflow()[0].second, "000100000001");
  // A report for the pushed-out order that is not final keeps it out.
  report(make("000100000001", '2', '1', 10, 2));
  EXPECT_EQ(lists.rows(kCancelList).size(), 10u);

  report(make("000100000005", '5'));
  EXPECT_EQ(lists.rows(kCancelList).size(), 9u);
  ASSERT_EQ(port.posted, std::vector<int>{kReadmit});
  EXPECT_EQ(port.refreshes, 1);
  EXPECT_EQ(lists.last_cancelled_code(), "10005678");
  lists.OnOrderListAction(kReadmit);
  EXPECT_TRUE(lists.overflow().empty());
  ASSERT_EQ(lists.rows(kCancelList).size(), 10u);
  EXPECT_EQ(numbers(kCancelList).back(), "1");
  // Re-admitted with its traded volume and the order's price.
  EXPECT_EQ(lists.rows(kCancelList).back().cells[kCcTraded], "2");
  EXPECT_EQ(lists.rows(kCancelList).back().cells[kCcTradePrice], "0.1250");
}

TEST_F(ListsTest, ReadmitSkipsEndedAndUnknownKeysInOneAction) {
  lists.set_limits({2, 4});
  lists.RefreshOrderRow(make("000000000001", '1'), 1);  // never stored: its key finds no order
  report(make("000000000002", '1'));
  report(make("000000000003", '1'));
  report(make("000000000004", '1'));  // 1 and 2 pushed out
  ASSERT_EQ(lists.overflow().size(), 2u);
  orders.apply_report(make("000000000002", '3', '1', 10, 10));  // ended while out of the list
  report(make("000000000004", '5'));
  lists.OnOrderListAction(kReadmit);
  EXPECT_TRUE(lists.overflow().empty());
  EXPECT_EQ(numbers(kCancelList), (std::vector<std::string>{"3"}));
  // The ended one went to the trade list.
  EXPECT_EQ(numbers(kTradeList), (std::vector<std::string>{"4", "2"}));
}

// After a restart the order query brings every order of the day, oldest
// first (filled ones before and after the resting ones). The list shows the
// newest resting orders newest first, F3 cancels the top one, and when it
// has gone the next newest comes in at the bottom.
TEST(ListsAfterTheOrderQuery, NewestRestingOrdersShowNewestFirstAndF3CancelsTheTop) {
  struct {
    int cdxssl, resting, filled_after;
  } cases[] = {{2, 5, 0}, {10, 9, 0}, {10, 10, 0}, {10, 11, 0}, {10, 30, 0}, {10, 12, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strf("cdxssl %d, %d resting, %d filled after them", c.cdxssl, c.resting, c.filled_after));
    OrderStore orders;
    SecurityStore securities;
    Port port;
    Sink sink;
    COrderLists lists(orders, securities, port, &sink);
    lists.set_limits({c.cdxssl, 10});
    int n = 0;
    auto add = [&](char status) {
      ++n;
      orders.apply_report(make(strf("%012d", n).c_str(), status, '1', 10, status == '3' ? 10 : 0));
    };
    for (int i = 0; i < 3; ++i) add('3');
    for (int i = 0; i < c.resting; ++i) add('1');
    const int newest_resting = n;
    for (int i = 0; i < c.filled_after; ++i) add('3');
    // The view runs what the lists post, in order.
    auto run_posted = [&] {
      while (!port.posted.empty()) {
        int a = port.posted.front();
        port.posted.erase(port.posted.begin());
        lists.OnOrderListAction(a);
      }
    };
    auto shown = [&](int newest) {
      std::vector<std::string> want;
      for (int k = newest; k > newest_resting - c.resting && static_cast<int>(want.size()) < c.cdxssl; --k)
        want.push_back(std::to_string(k));
      return want;
    };
    auto numbers = [&] {
      std::vector<std::string> out;
      for (const auto& r : lists.rows(kCancelList)) out.push_back(r.cells[kCcNumber]);
      return out;
    };

    lists.OnOrdersReady();
    run_posted();
    EXPECT_EQ(numbers(), shown(newest_resting));
    if (c.resting > c.cdxssl) {
      ASSERT_FALSE(lists.overflow().empty());
      EXPECT_EQ(lists.overflow().back().second, strf("%012d", newest_resting - c.cdxssl));
    }

    lists.OnOrderListAction(kCancelNewest);
    ASSERT_EQ(port.cancels.size(), 1u);
    EXPECT_EQ(field(port.cancels[0].OrderSysID), strf("%012d", newest_resting));
    Order gone = orders.apply_report(make(strf("%012d", newest_resting).c_str(), '5'));
    lists.RefreshOrderRow(gone, 1);
    run_posted();
    EXPECT_EQ(numbers(), shown(newest_resting - 1));
    ASSERT_EQ(sink.of(kCancelList).size(), lists.rows(kCancelList).size());
    for (size_t i = 0; i < sink.of(kCancelList).size(); ++i)
      EXPECT_EQ(sink.of(kCancelList)[i], lists.rows(kCancelList)[i].cells);
  }
}

// After a restart an order can have two records: the earlier run's, read
// back from .\cjwt.dat, and this run's answer. The lists follow this run's:
// an order cancelled or partly traded since never comes back as it was.
TEST_F(ListsTest, TheOrderQueryFillFollowsEachOrdersLatestRecordNotAnEarlierRunsCopy) {
  // The earlier run's copies: 1 and 2 resting, 3 resting.
  for (const char* id : {"000000000001", "000000000002", "000000000003"}) orders.prepend_reloaded(make(id, '1'));
  // This run's answers: 1 cancelled, 2 partly traded, 3 as it was, 4 new.
  orders.apply_report(make("000000000001", '5'));
  orders.apply_report(make("000000000002", '2', '1', 10, 4));
  orders.apply_report(make("000000000003", '1'));
  orders.apply_report(make("000000000004", '1'));
  lists.OnOrdersReady();
  EXPECT_EQ(numbers(kCancelList), (std::vector<std::string>{"4", "3", "2"}));
  EXPECT_EQ(U(lists.rows(kCancelList)[2].cells[kCcStatus]), "部分成交");
  EXPECT_EQ(lists.rows(kCancelList)[2].cells[kCcTraded], "4");
  const std::vector<std::string> traded = numbers(kTradeList);
  const auto cancelled = std::find(traded.begin(), traded.end(), "1");
  ASSERT_NE(cancelled, traded.end());
  EXPECT_EQ(U(lists.rows(kTradeList)[static_cast<size_t>(cancelled - traded.begin())].cells[kTcStatus]), "已撤");
}

TEST_F(ListsTest, PartlyTradedThenCancelledShowsPartCancelledWithTheRemainder) {
  lists.trade_added(trade("000000000007", 0.1, 2));
  lists.trade_added(trade("000000000007", 0.2, 2));
  lists.trade_added(trade("000000000007", 0.5, 1, '2'));  // same number, other exchange
  report(make("000000000007", '2', '1', 10, 4));
  ASSERT_EQ(lists.rows(kTradeList).size(), 1u);
  const auto& row = lists.rows(kTradeList)[0].cells;
  EXPECT_EQ(row[kTcAvgPrice], "0.1500");
  EXPECT_EQ(U(row[kTcStatus]), "部分成交");
  EXPECT_EQ(row[kTcCancelled], "0");
  report(make("000000000007", '5', '1', 10, 4));
  EXPECT_TRUE(lists.rows(kCancelList).empty());
  const auto& after = lists.rows(kTradeList)[0].cells;
  EXPECT_EQ(U(after[kTcStatus]), "部成部撤");
  EXPECT_EQ(after[kTcCancelled], "6");
  EXPECT_EQ(port.posted, std::vector<int>{kAfterLastCancel});
}

TEST_F(ListsTest, TradeAfterItsOrderReportUpdatesTheAverage) {
  lists.trade_added(trade("000000000008", 0.1, 1));
  report(make("000000000008", '3', '1', 2, 2));
  EXPECT_EQ(lists.rows(kTradeList)[0].cells[kTcAvgPrice], "0.0500");
  lists.trade_added(trade("000000000008", 0.3, 1));
  EXPECT_EQ(lists.rows(kTradeList)[0].cells[kTcAvgPrice], "0.2000");
}

TEST_F(ListsTest, FullTradeListTakesNoRowUnlessOneHasEnded) {
  lists.set_limits({10, 10});
  for (int i = 1; i <= 10; ++i) report(make(strf("%012d", i).c_str(), '2', '1', 10, 1));
  ASSERT_EQ(lists.rows(kTradeList).size(), 10u);
  report(make("000000000011", '3', '1', 10, 10));
  EXPECT_EQ(lists.rows(kTradeList).size(), 10u);
  EXPECT_EQ(lists.rows(kCancelList).size(), 10u);
  EXPECT_EQ(numbers(kTradeList).front(), "10");

  // One row ends: the next order gets a row and the ended row goes.
  report(make("000000000003", '3', '1', 10, 10));
  report(make("000000000012", '3', '1', 10, 10));
  EXPECT_EQ(lists.rows(kTradeList).size(), 10u);
  EXPECT_EQ(numbers(kTradeList).front(), "12");
  auto n = numbers(kTradeList);
  EXPECT_EQ(std::count(n.begin(), n.end(), "3"), 0);
}

TEST_F(ListsTest, ExerciseRowsShowTheirOwnTextsAndLeaveWhenTheyEnd) {
  Order ex = make("000000000009", '1', '1', 20, 5, 'A', '1');
  orders.append(ex, true);
  lists.RefreshOrderRow(ex, 1);
  ASSERT_EQ(lists.rows(kCancelList).size(), 1u);
  const auto& row = lists.rows(kCancelList)[0].cells;
  EXPECT_EQ(row[kCcTraded], "-5");
  EXPECT_EQ(row[kCcStatus], "1");
  EXPECT_EQ(U(row[kCcOperation]), "行权");
  // Its end takes it out of the cancellable list, so no cancel is offered.
  Order ended = ex;
  ended.OrderStatus = '5';
  lists.RefreshOrderRow(ended, 1);
  EXPECT_TRUE(lists.rows(kCancelList).empty());
}

// Exercise and combination reports carry their own status letters and their
// cancelled volume where an order has its traded one: an accepted exercise
// ('4', 交易所已接收) stays cancellable and never reads as cancelled.
TEST_F(ListsTest, ExercisesAndCombinationsReadByTheirOwnStatusLetters) {
  struct Case {
    const char* what;
    char direction, status;
    int volume, vt;         // VolumeTraded: the cancelled volume of 'A' and 'B'
    bool cancellable;       // the row stays in list 1018
    const char* status_text;  // list 1017; "" no row there
    const char* traded;
    const char* cancelled;
    bool funds_refresh;     // the end reads as a cancel
  } cases[] = {
      {"an accepted exercise", 'A', '4', 1, 0, true, "", "", "", false},
      {"an exercise on its way", 'A', '2', 1, 0, true, "", "", "", false},
      {"a withdrawn exercise", 'A', '5', 1, 1, false, "行权已撤销", "0", "1", true},
      {"a failed exercise", 'A', '3', 2, 0, false, "行权失败", "0", "0", false},
      {"a partly cancelled combination", 'B', '4', 3, 1, false, "部撤", "0", "1", true},
      {"a cancelled combination", 'B', '5', 2, 2, false, "全撤", "0", "2", true},
      {"an order cancelled after trades", '0', '5', 10, 3, false, "部成部撤", "3", "7", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sys = strf("%012d", ++n);
    Order o = make(sys.c_str(), '1', '1', c.volume, 0, c.direction, '1');
    orders.append(o, true);
    lists.RefreshOrderRow(o, 1);
    const int refreshes = port.refreshes;
    o.OrderStatus = c.status;
    o.VolumeTraded = c.vt;
    orders.append(o, true);
    lists.RefreshOrderRow(o, 1);
    EXPECT_EQ(is_cancellable(o), c.cancellable);
    const auto& cancel_rows = lists.rows(kCancelList);
    const bool listed = !cancel_rows.empty() && cancel_rows[0].order_sys_id == sys;
    EXPECT_EQ(listed, c.cancellable);
    if (listed && c.direction == 'A') {
      EXPECT_EQ(cancel_rows[0].cells[kCcStatus], std::string(1, c.status));
    }
    const auto& trade_rows = lists.rows(kTradeList);
    const bool traded_row = !trade_rows.empty() && trade_rows[0].order_sys_id == sys;
    EXPECT_EQ(traded_row, *c.status_text != 0);
    if (traded_row) {
      EXPECT_EQ(U(trade_rows[0].cells[kTcStatus]), c.status_text);
      EXPECT_EQ(trade_rows[0].cells[kTcTraded], c.traded);
      EXPECT_EQ(trade_rows[0].cells[kTcCancelled], c.cancelled);
    }
    EXPECT_EQ(port.refreshes > refreshes, c.funds_refresh);
  }
}

// A cancel names the order of the row the trader acted on. The keys that
// name no row (cancel all, the newest, the oldest) act on each order's latest
// record and leave an accepted exercise alone: it is withdrawn from its own
// row only, once, as its latest record stands.
TEST_F(ListsTest, CancelsCarryTheRowTheyCameFromAndOneCancelPerOrder) {
  Order o = make("000000000001", '1');
  o.FrontID = 3;
  o.SessionID = 4;
  o.OrderRef = 55;
  report(o);
  Order ex = make("000000000002", '2', '1', 1, 0, 'A', '1');
  orders.append(ex, true);
  lists.RefreshOrderRow(ex, 1);
  ex.OrderStatus = '4';  // accepted: stays in list 1018
  orders.append(ex, true);
  lists.RefreshOrderRow(ex, 1);
  ASSERT_EQ(lists.rows(kCancelList).size(), 2u);
  ASSERT_EQ(lists.rows(kCancelList)[0].order_sys_id, "000000000002");

  sink.selected[0] = 1;
  lists.OnOrderListAction(kCancelSelected);
  ASSERT_EQ(port.sights.size(), 1u);
  const CancelSight& seen = port.sights[0];
  EXPECT_EQ(seen.code, "10005678");
  EXPECT_EQ(seen.order_sys_id, "000000000001");
  ASSERT_TRUE(seen.identity);
  EXPECT_EQ(seen.identity->session_id, 4);
  EXPECT_EQ(seen.identity->order_ref, 55);

  for (int action : {kCancelAll, kCancelNewest, kCancelOldest}) {
    SCOPED_TRACE(action);
    port.cancels.clear();
    port.sights.clear();
    lists.OnOrderListAction(action);
    ASSERT_EQ(port.cancels.size(), 1u);
    EXPECT_EQ(field(port.cancels[0].OrderSysID), "000000000001");
  }

  port.cancels.clear();
  port.sights.clear();
  sink.selected[0] = 0;
  lists.OnOrderListAction(kCancelSelected);
  ASSERT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(port.cancels[0].Direction, 'A');
  EXPECT_EQ(port.cancels[0].OrderStatus, '4');
  EXPECT_EQ(port.sights[0].direction, 'A');
}

TEST_F(ListsTest, DeletedRowKeepsTheSelectionPlaceWhileTheListHasTheFocus) {
  for (int i = 1; i <= 3; ++i) report(make(strf("%012d", i).c_str(), '1'));
  port.list_focus = true;
  report(make("000000000001", '3', '1', 10, 10));  // the bottom row
  EXPECT_EQ(sink.selected[0], 1);
  report(make("000000000003", '6'));  // the top row
  EXPECT_EQ(sink.selected[0], 0);
  EXPECT_TRUE(port.posted.empty());
  report(make("000000000002", '6'));
  EXPECT_EQ(port.posted, std::vector<int>{kAfterLastCancel});
  EXPECT_EQ(port.refreshes, 0);  // nothing was cancelled
}

TEST_F(ListsTest, CancelAllSendsOneCancelPerLiveOrderNewestFirst) {
  const char statuses[] = {'0', '1', '2', '3', '4', '5', '6'};
  for (int i = 0; i < 7; ++i) orders.apply_report(make(strf("%012d", i + 1).c_str(), statuses[i], '1', 10, 0, i % 2 ? '1' : '0'));
  lists.OnOrderListAction(kCancelAll);
  std::vector<std::string> sent;
  for (const auto& o : port.cancels) sent.push_back(field(o.OrderSysID));
  // Traded, cancelled and rejected orders get no cancel.
  EXPECT_EQ(sent, (std::vector<std::string>{"000000000003", "000000000002", "000000000001"}));
  EXPECT_EQ(lists.reorder_side(), 1);
  EXPECT_EQ(lists.reorder_volume(), 10);

  port.cancels.clear();
  lists.OnOrderListAction(kCancelOldest);
  ASSERT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(field(port.cancels[0].OrderSysID), "000000000001");
}

// Cancel-newest takes the newest order that has a row in list 1018: orders
// without one (a running batch file's orders never get rows) are not what the
// trader sees, and an order whose latest record has ended is passed over.
TEST_F(ListsTest, CancelNewestActsOnTheNewestRowTheListShows) {
  report(make("000000000034", '1'));
  report(make("000000000035", '1'));
  orders.apply_report(make("000000000036", '1'));  // a batch order: no row
  orders.apply_report(make("000000000037", '1'));
  lists.OnOrderListAction(kCancelNewest);
  ASSERT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(field(port.cancels[0].OrderSysID), "000000000035");

  // 35 traded before its report reached the list: 34 is the newest left.
  orders.apply_report(make("000000000035", '3', '1', 10, 10));
  lists.OnOrderListAction(kCancelNewest);
  ASSERT_EQ(port.cancels.size(), 2u);
  EXPECT_EQ(field(port.cancels[1].OrderSysID), "000000000034");

  report(make("000000000034", '5'));
  report(make("000000000035", '3', '1', 10, 10));
  EXPECT_TRUE(lists.rows(kCancelList).empty());
  lists.OnOrderListAction(kCancelNewest);  // nothing shown, nothing cancelled
  EXPECT_EQ(port.cancels.size(), 2u);
}

TEST_F(ListsTest, SelectedRowIsCancelledOrDroppedWhenItsOrderHasEnded) {
  report(make("000000000001", '1', '1', 10, 0, '1'));
  report(make("000000000002", '1'));
  lists.OnOrderListAction(kCancelSelected);  // nothing selected
  EXPECT_TRUE(port.cancels.empty());
  sink.selected[0] = 1;
  lists.OnOrderListAction(kCancelSelected);
  ASSERT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(field(port.cancels[0].OrderSysID), "000000000001");
  EXPECT_EQ(lists.reorder_side(), 2);
  // The order ended without a report reaching the list: the row just goes.
  orders.apply_report(make("000000000002", '3', '1', 10, 10));
  sink.selected[0] = 0;
  lists.OnOrderListAction(kCancelSelected);
  EXPECT_EQ(port.cancels.size(), 1u);
  EXPECT_EQ(numbers(kCancelList), std::vector<std::string>{"1"});

  sink.selected[0] = 0;
  lists.OnOrderListDblClk();
  EXPECT_EQ(port.cancels.size(), 2u);
}

TEST_F(ListsTest, FocusActionsAndTheCodeCarriedOver) {
  lists.OnOrderListAction(kFocusList);  // no rows: nothing
  EXPECT_FALSE(port.list_focus);
  report(make("000000000001", '1'));
  lists.OnOrderListAction(kFocusList);
  EXPECT_TRUE(port.list_focus);
  EXPECT_EQ(sink.selected[0], 0);

  lists.set_limits({10, 10, "MCSL", 1});
  lists.set_reorder(2, 3);
  report(make("000000000001", '5'));
  lists.OnOrderListAction(kAfterLastCancel);
  EXPECT_EQ(port.codes[2], "10005678");
  EXPECT_EQ(port.codes[1], "");
  EXPECT_EQ(port.focused, std::vector<int>{1047});

  port.list_focus = false;
  lists.OnOrderListAction(kFocusBuyCode);
  EXPECT_EQ(port.codes[1], "10005678");
  EXPECT_EQ(port.focused.back(), 1021);
}

TEST_F(ListsTest, OptionNamesFilledWhenTheContractsArrive) {
  report(make("000000000001", '2', '1', 10, 1));
  EXPECT_EQ(lists.rows(kCancelList)[0].cells[kCcName], "10005678");
  CKIRVQvexJQSecurityField s{};
  set_field(s.SecurityID, "10005678");
  s.ExchangeID = '1';
  set_field(s.SecurityName, GBK("50ETF购3月2500"));
  securities.insert_first(s);
  lists.OnSecuritiesReady();
  EXPECT_EQ(U(lists.rows(kCancelList)[0].cells[kCcName]), "50ETF购3月2500");
  EXPECT_EQ(U(lists.rows(kTradeList)[0].cells[kTcName]), "50ETF购3月2500");
}

// A record read back from .\cjwt.dat may fill its code to the last byte: the
// name is looked up by the code within its field, not by the bytes after it.
TEST_F(ListsTest, ReloadedOrderWithAFullCodeFieldStillFindsItsName) {
  Order o = make("000000000007", '3', '1', 10, 10);
  static_assert(sizeof o.SecurityID == sizeof CKIRVQvexJQSecurityField{}.SecurityID);
  std::memset(o.SecurityID, '7', sizeof o.SecurityID);
  auto* raw = reinterpret_cast<unsigned char*>(&o);
  std::memset(raw + offsetof(Order, SecurityID) + sizeof o.SecurityID, 'x',
              offsetof(Order, OrderSysID) - offsetof(Order, SecurityID) - sizeof o.SecurityID);
  CKIRVQvexJQSecurityField s{};
  std::memset(s.SecurityID, '7', sizeof s.SecurityID);
  s.ExchangeID = '1';
  set_field(s.SecurityName, GBK("50ETF购3月2500"));
  securities.insert_first(s);
  orders.append(o, true);
  lists.UpdateTradeRow(o, 1);
  ASSERT_EQ(lists.rows(kTradeList).size(), 1u);
  EXPECT_EQ(U(lists.rows(kTradeList)[0].cells[kTcName]), "50ETF购3月2500");
}

}  // namespace
}  // namespace orv::desk::ui
