// Public. The order desk's two order lists as plain C++: list 1018 (撤单委托,
// the orders that can still be cancelled) and list 1017 (成交信息, orders
// with trades or ended, with their average trade price), the overflow of
// list 1018, the list actions of WM_ORDER_LIST_ACTION and the double click.
//
// The rows live here, as GBK texts; a ListSink mirrors every change into the
// widgets (order_list_widgets.h) and answers for their selection. Each row
// also keeps the exchange and OrderSysID of the order that made it, so a row
// is found again, and written to .\cjwt.dat, whether or not the exchange's
// order-number prefix has been learned.
//
// Thread contract: GUI thread only. Worker and callback threads hand their
// orders and trades to the GUI thread first (the view's DeskView members do
// it) and never wait for the lists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "desk_files.h"
#include "desk_records.h"
#include "send_gate.h"

namespace orv::desk {
class OrderStore;
class SecurityStore;
}  // namespace orv::desk

namespace orv::desk::ui {

constexpr int kCancelList = 1018;  // 撤单委托
constexpr int kTradeList = 1017;   // 成交信息
constexpr int kListColumns = 11;

// Columns of list 1018.
enum CancelCol { kCcNumber, kCcName, kCcOperation, kCcVolume, kCcPrice, kCcStatus, kCcTraded, kCcTradePrice,
                 kCcShareholder, kCcCode, kCcExchange };
// Columns of list 1017.
enum TradeCol { kTcName, kTcOperation, kTcVolume, kTcPrice, kTcTraded, kTcAvgPrice, kTcCancelled, kTcStatus,
                kTcNumber, kTcCode, kTcExchange };

// WM_ORDER_LIST_ACTION's wparam.
enum ListAction : int {
  kCancelAll = 1, kCancelNewest = 2, kCancelOldest = 3, kCancelSelected = 4, kFocusList = 5,
  kAfterLastCancel = 6, kReadmit = 7, kFocusBuyCode = 8,
};

struct ListColumn {
  const char* header;  // GBK
  int width;
  bool right;
};
// The columns of a list (kCancelList or kTradeList), in order.
const std::vector<ListColumn>& list_columns(int list);

// Texts, GBK.
const char* GetDirectionText(char direction);
const char* GetOrderStatusText(char status);
const char* exchange_text(char exchange_id);  // 上海, 深圳, 香港, COMM
// '1' for 上海, '2' for 深圳, '0' otherwise.
char exchange_of_text(const std::string& text);
// The operation column: direction text and 开/平; with kind_texts, an
// exercise shows 行权/弃权 and a combination 组合/拆分/强拆.
std::string operation_text(const Order& order, bool kind_texts);
inline bool is_final_status(char s) { return s == '3' || s == '4' || s == '5' || s == '6'; }
inline bool is_exercise_or_combination(const Order& o) { return o.Direction == 'A' || o.Direction == 'B'; }
// Whether a record has ended. An exercise's letters are its own: it ends
// failed ('3'), withdrawn ('5') or refused ('6'); '4' is the exchange's
// acceptance, after which it can still be withdrawn.
inline bool is_final(const Order& o) {
  if (o.Direction == 'A') return o.OrderStatus == '3' || o.OrderStatus == '5' || o.OrderStatus == '6';
  return is_final_status(o.OrderStatus);
}
// Whether it ended cancelled (an exercise: withdrawn).
inline bool is_cancelled(const Order& o) {
  return o.Direction == 'A' ? o.OrderStatus == '5' : o.OrderStatus == '4' || o.OrderStatus == '5';
}
// Whether a cancel may be sent for the order. Traded, cancelled and rejected
// orders are not: a cancel for them is refused by the exchange and spends
// the local rate limit.
inline bool is_cancellable(const Order& o) { return !is_final(o); }
// Whether a key that names no row (cancel all, the newest, the oldest) takes
// the order. The status alone decides, so an exercise the exchange accepted
// ('4') is withdrawn only from its own row, never by a key meant for orders.
inline bool is_bulk_cancellable(const Order& o) { return !is_final_status(o.OrderStatus); }

// The full order number rebuilt from a row: prefix of the exchange, zeros up
// to six digits, the shown number.
std::string full_number(const std::string& prefix, long shown);
// The prefix an OrderSysID teaches: all but its last six characters.
std::string prefix_of(const std::string& order_sys_id);

// Where the focus goes after the last cancellable row has gone (action 6):
// the control id for [TRADE] wkcwtfhwz and wkcwtgjmmbz, side 1 buy / 2 sell.
int refocus_control(const std::string& wkcwtfhwz, int wkcwtgjmmbz, int side);

// The widgets' side of the lists (GUI thread). Rows are addressed by index.
class ListSink {
 public:
  virtual ~ListSink() = default;
  virtual void inserted(int list, int row, const std::vector<std::string>& cells) = 0;
  virtual void deleted(int list, int row) = 0;
  virtual void changed(int list, int row, int col, const std::string& text) = 0;
  // -1 when no row is selected.
  virtual int selected_row(int list) const = 0;
  virtual void select_row(int list, int row) = 0;
};

// What the lists ask of the view (GUI thread).
class OrderListPort {
 public:
  virtual ~OrderListPort() = default;
  // Sends the cancel that fits the record's kind (the desk core's
  // TraderRequests::cancel) for the order the trader acted on (`seen`);
  // returns its result.
  virtual int cancel(const Order& order, const CancelSight& seen) = 0;
  // Posts WM_ORDER_LIST_ACTION with this action to the view; it runs later.
  virtual void post_list_action(int action) = 0;
  // An order ended cancelled: m_bRefreshRequested and the funds-refresh event.
  virtual void request_funds_refresh() = 0;
  // Focus kind 5: the cancellable list has the focus.
  virtual bool cancel_list_has_focus() const = 0;
  // Makes focus kind 5 and gives list 1018 the focus.
  virtual void focus_cancel_list() = 0;
  // The code edit of a side (1 buy 1021, 2 sell 1038), GBK.
  virtual std::string code_text(int side) const = 0;
  virtual void set_code_text(int side, const std::string& code) = 0;
  // Gives the focus to a control of the order desk (1021, 1038, 1041, ...).
  virtual void focus_control(int id) = 0;
};

struct ListLimits {
  int cdxssl = 10;  // rows of list 1018
  int cjxssl = 10;  // rows of list 1017 (never below cdxssl)
  std::string wkcwtfhwz = "MRJG";
  int wkcwtgjmmbz = 0;
};

struct ListRow {
  std::vector<std::string> cells;  // kListColumns GBK texts
  char exchange = 0;               // the order's ExchangeID
  std::string order_sys_id;        // the order's OrderSysID
  char direction = 0;              // the order's Direction
  OrderIdentity identity;          // the order that made the row
  bool ended = false;              // list 1017: the order has ended
};
// The order a row of list 1018 shows, as a cancel from it must name it.
using orv::desk::cancel_sight_of;
CancelSight cancel_sight_of(const ListRow& row);

class COrderLists {
 public:
  // orders, securities: the desk's stores (searched under their own locks).
  COrderLists(OrderStore& orders, SecurityStore& securities, OrderListPort& port, ListSink* sink = nullptr);

  void set_sink(ListSink* sink) { m_sink = sink; }
  // cjxssl is raised to cdxssl when below it; limits below 1 count as 1.
  void set_limits(ListLimits limits);
  const ListLimits& limits() const { return m_limits; }

  // The view's entry points (GUI thread): an order report (mode 1: at the
  // top; 0: at the bottom) and a trade added to the desk's trade list.
  void refresh_order_row(const Order& order, int mode) { RefreshOrderRow(order, mode); }
  void trade_added(const TradeRecord& trade);
  // Trades listed before the lists existed (the core's trade list), in order.
  void set_trades(const std::vector<TradeRecord>& trades);

  void RefreshOrderRow(const Order& order, int at_top);
  void UpdateTradeRow(const Order& order, int at_top);
  int UpdateCancelRow(const Order& order);
  // After the order query: the newest cdxssl + 1 orders go through the row
  // refresh, so list 1018 shows the newest cancellable ones, newest on top;
  // the rest wait in the overflow list, the newest of them at its end (the
  // next one re-admitted).
  void OnOrdersReady();
  // Fills the option names of both lists from the contract store.
  void OnSecuritiesReady();
  void OnOrderListAction(int action);
  // Double click on list 1018: cancels the selected row's order.
  void OnOrderListDblClk();

  // What the entry panels and the view read of the lists: the side and
  // open volume of the order last cancelled here (for a re-order), the code
  // of the last cancelled order, the learned order-number prefixes.
  int reorder_side() const { return m_nReorderSide; }
  int reorder_volume() const { return m_nReorderVolume; }
  void set_reorder(int side, int volume) { m_nReorderSide = side; m_nReorderVolume = volume; }
  const std::string& last_cancelled_code() const { return g_strLastCancelledCode; }
  const std::string& sh_prefix() const { return m_strShPrefix; }
  const std::string& sz_prefix() const { return m_strSzPrefix; }

  const std::vector<ListRow>& rows(int list) const { return list == kCancelList ? m_cancel : m_trade; }
  // m_overflowKeys, oldest first: exchange and OrderSysID.
  const std::vector<std::pair<char, std::string>>& overflow() const { return m_overflowKeys; }
  // The rows of list 1017 for .\cjwt.dat (save_order_file): each row's
  // exchange, shown number and a prefix that rebuilds the row's own order
  // number, learned or not.
  std::vector<TradeRow> trade_rows_for_file() const;

  // Average trade price of an order over all its trades; and over its
  // trades in list order until their volumes reach VolumeTraded.
  double average_price(const Order& order) const;
  double average_price_first(const Order& order) const;

 private:
  struct Fill {
    double price;
    int volume;
  };
  std::vector<ListRow>& list(int id) { return id == kCancelList ? m_cancel : m_trade; }
  int find_row(int list_id, char exchange, const std::string& sys_id) const;
  void insert_row(int list_id, int row, ListRow r);
  void delete_row(int list_id, int row);
  void set_cell(int list_id, int row, int col, const std::string& text);
  std::string name_of(const Order& order) const;
  ListRow cancel_row(const Order& order, bool from_refresh) const;
  // The cancel of an order: the trader acted on its row of list 1018, or,
  // for a key that names no row, on the order as the lists hold it.
  void cancel(const Order& order);
  // The latest record of every order, newest first (an exercise's reports
  // each leave a record).
  std::vector<Order> latest_records() const;
  bool take_overflow(char exchange, const std::string& sys_id);

  OrderStore& m_orders;
  SecurityStore& m_securities;
  OrderListPort& m_port;
  ListSink* m_sink;
  ListLimits m_limits;
  std::vector<ListRow> m_cancel;
  std::vector<ListRow> m_trade;
  std::vector<std::pair<char, std::string>> m_overflowKeys;
  std::map<std::string, std::vector<Fill>> m_fills;  // "%c_%s" of ExchangeID, OrderSysID
  std::string m_strShPrefix, m_strSzPrefix;
  std::string g_strLastCancelledCode;
  int m_nReorderSide = 0;
  int m_nReorderVolume = 0;
};

}  // namespace orv::desk::ui
