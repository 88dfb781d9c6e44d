/*
 * Decides which orders have a row among the cancellable ones and which among those traded or
 * ended. A report enters at RefreshOrderRow, which adds, updates or removes the cancel row and
 * hands orders with trades or a final status to UpdateTradeRow. A cancel row pushed out by the
 * limit leaves a key in m_overflowKeys, and a posted kReadmit action turns keys back into rows
 * through UpdateCancelRow once there is room. Rows and cell texts change through insert_row,
 * delete_row and set_cell, which pass the same change to the sink, so both sides keep the same
 * indexes.
 */
#include "order_lists.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "desk_context.h"
#include "desk_stores.h"
#include "desk_util.h"
#include "gbk.h"
#include "writeback.h"

namespace orv::desk::ui {

namespace {

std::string fmt_int(long v) { return strf("%ld", v); }
std::string fmt_price(double v) { return strf("%.4f", v); }
// The same text fmt_price gives for 0, so set_cell sees no change between the two.
const char* zero_price() { return "0.0000"; }

std::string sys_id(const Order& o) { return field(o.OrderSysID); }
// Exchange '1' with id 000123 gives 1_000123; the exchange is part of the key because two
// exchanges may use the same number.
std::string fill_key(char exchange, const std::string& id) { return strf("%c_%s", exchange, id.c_str()); }

// The status column of list 1017: a cancel after trades reads 部成部撤.
// Exercises and combination orders have letters of their own, and carry
// their cancelled volume where an order has its traded one.
std::string trade_status_text(const Order& o) {
  if (is_exercise_or_combination(o)) return status_code_text(o.Direction, o.OrderStatus);
  if (o.OrderStatus == '4' || (o.OrderStatus == '5' && o.VolumeTraded > 0)) return GBK("部成部撤");
  return GetOrderStatusText(o.OrderStatus);
}
// An ordinary order of 10 with 4 traded shows 6 once it has ended cancelled, and 0 while it still
// rests or when it ended in another way.
int cancelled_volume(const Order& o) {
  if (is_exercise_or_combination(o)) return o.VolumeTraded;
  return is_cancelled(o) ? o.VolumeTotalOriginal - o.VolumeTraded : 0;
}
int traded_volume(const Order& o) { return is_exercise_or_combination(o) ? 0 : o.VolumeTraded; }
// The status column of list 1018: an exercise or combination order shows its
// own letter.
std::string cancel_status_text(const Order& o) {
  // A zero status byte becomes a space, so the cell text never holds a NUL character.
  if (is_exercise_or_combination(o)) return std::string(1, o.OrderStatus ? o.OrderStatus : ' ');
  return GetOrderStatusText(o.OrderStatus);
}

}  // namespace

// The entries must stay in the order of CancelCol and TradeCol and number kListColumns, because
// cells are filled by those indexes and shown under these headers. The vectors are static, so the
// returned reference stays valid.
const std::vector<ListColumn>& list_columns(int list) {
  static const std::vector<ListColumn> cancel = {
      {GBK("委托号"), 100, true},    {GBK("期  权  名  称"), 200, false}, {GBK("操作"), 160, false},
      {GBK("委托数量"), 200, true},  {GBK("委 托 价"), 220, true},        {GBK("委托状态"), 220, true},
      {GBK("成交数量"), 200, true},  {GBK("成 交 价"), 220, true},        {GBK("交易帐号"), 200, true},
      {GBK("期权代码"), 200, true},  {GBK("交易所"), 160, true}};
  static const std::vector<ListColumn> trade = {
      {GBK("期  权  名  称"), 200, false}, {GBK("操作"), 100, false},     {GBK("委托数量"), 220, true},
      {GBK("委 托 价"), 200, true},        {GBK("成交数量"), 220, true},  {GBK("成 交 价"), 180, true},
      {GBK("撤单数量"), 200, true},        {GBK("成交状态"), 220, true},  {GBK("委托号"), 160, true},
      {GBK("期权代码"), 200, true},        {GBK("交易所"), 100, true}};
  return list == kCancelList ? cancel : trade;
}

const char* GetDirectionText(char d) {
  switch (d) {
    case '0': return GBK("买");
    case '1': return GBK("卖");
    case 'A': return GBK("行权");
    case 'B': return GBK("组合");
    default: return GBK("买入");
  }
}

const char* GetOrderStatusText(char s) {
  switch (s) {
    case '1': return GBK("已申报");
    case '2': return GBK("部分成交");
    case '3': return GBK("已成交");
    case '4': return GBK("部成部撤");
    case '5': return GBK("已撤");
    case '6': return GBK("废单");
    default: return GBK("未申报");
  }
}

const char* exchange_text(char e) {
  switch (e) {
    case '1': return GBK("上海");
    case '2': return GBK("深圳");
    case '3': return GBK("香港");
    default: return "COMM";
  }
}

char exchange_of_text(const std::string& t) {
  if (t == GBK("上海")) return '1';
  if (t == GBK("深圳")) return '2';
  return '0';
}

// A flag without a text of its own falls through to the general form: with kind_texts, direction
// 'A' and flag '0' give 行权开. Without kind_texts a combination with flag '1' reads 组合平 instead of
// 拆分.
std::string operation_text(const Order& o, bool kind_texts) {
  char flag = o.CombOffsetFlag[0];
  if (kind_texts && o.Direction == 'A') {
    if (flag == '1') return GBK("行权");
    if (flag == '2') return GBK("弃权");
  }
  if (kind_texts && o.Direction == 'B') {
    if (flag == '0') return GBK("组合");
    if (flag == '1') return GBK("拆分");
    if (flag == '2') return GBK("强拆");
  }
  std::string t = GetDirectionText(o.Direction);
  if (flag == '0') t += GBK("开");
  else if (flag == '1') t += GBK("平");
  return t;
}

// Prefix AB and 123 give AB000123; a number of more than six digits is appended whole.
std::string full_number(const std::string& prefix, long shown) {
  std::string digits = fmt_int(shown);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return prefix + digits;
}

// AB000123 gives AB; an id of six characters or fewer teaches nothing and gives an empty string.
std::string prefix_of(const std::string& id) { return id.size() > 6 ? id.substr(0, id.size() - 6) : std::string(); }

CancelSight cancel_sight_of(const ListRow& r) {
  CancelSight s;
  s.exchange = r.exchange;
  // A row whose cells have not been filled yields an empty code instead of a read past the end.
  s.code = r.cells.size() > kCcCode ? r.cells[kCcCode] : std::string();
  s.direction = r.direction;
  s.order_sys_id = r.order_sys_id;
  s.identity = r.identity;
  return s;
}

// Without by_side the setting names the control outright. With it only the last two letters count
// and the side picks the buy or sell control: MRJG with side 2 gives 1050, though the key alone
// would give 1041. A result of 0 means the focus stays where it is.
int refocus_control(const std::string& v, int by_side, int side) {
  if (!by_side) {
    static const struct { const char* key; int id; } table[] = {{"MRDM", 1021}, {"MCDM", 1038}, {"MRJG", 1041},
                                                                 {"MCJG", 1050}, {"MRSL", 1026}, {"MCSL", 1047}};
    for (const auto& e : table)
      if (v == e.key) return e.id;
    return 0;
  }
  if (side != 1 && side != 2) return 0;
  std::string tail = v.size() >= 2 ? v.substr(v.size() - 2) : v;
  if (tail == "DM") return side == 1 ? 1021 : 1038;
  if (tail == "JG") return side == 1 ? 1041 : 1050;
  if (tail == "SL") return side == 1 ? 1026 : 1047;
  return 0;
}

// The stores and the port are held by reference and must outlive this object. The sink may be
// null: the rows are then kept all the same, and nothing is mirrored.
COrderLists::COrderLists(OrderStore& orders, SecurityStore& securities, OrderListPort& port, ListSink* sink)
    : m_orders(orders), m_securities(securities), m_port(port), m_sink(sink) {}

// cdxssl is raised first so that the second check also lifts cjxssl to at least 1: 0 and 0 become
// 1 and 1. Rows already present are not trimmed here; the new limits act on later insertions.
void COrderLists::set_limits(ListLimits l) {
  if (l.cdxssl < 1) l.cdxssl = 1;
  if (l.cjxssl < l.cdxssl) l.cjxssl = l.cdxssl;
  m_limits = std::move(l);
}

// The fill is stored before the row is looked up, so a trade that arrives ahead of its order's row
// still counts when UpdateTradeRow builds that row.
void COrderLists::trade_added(const TradeRecord& t) {
  char ex = t.ExchangeID;
  std::string id = field(t.OrderSysID);
  m_fills[fill_key(ex, id)].push_back({t.Price, t.Volume});
  // A trade reported after its order: the row's average takes it in now
  // rather than at the order's next report.
  int row = find_row(kTradeList, ex, id);
  if (row < 0) return;
  // The row keeps no numeric volume, so the traded volume is read back from its cell. Exercise and
  // combination rows show 0 there and leave at the next check, which also prevents a division by
  // zero.
  long traded = std::strtol(m_trade[row].cells[kTcTraded].c_str(), nullptr, 10);
  if (traded <= 0) return;
  double sum = 0;
  for (const Fill& f : m_fills[fill_key(ex, id)]) sum += f.price * f.volume;
  // Fills of 2 at 0.1000 and 1 at 0.1300 with 3 traded give 0.33 / 3, shown as 0.1100.
  set_cell(kTradeList, row, kTcAvgPrice, fmt_price(sum / traded));
}

// Replaces the fills instead of adding to them, so handing over the same trades again does not
// count them twice. Rows already shown keep their average until the next report or trade for their
// order.
void COrderLists::set_trades(const std::vector<TradeRecord>& trades) {
  m_fills.clear();
  for (const TradeRecord& t : trades) m_fills[fill_key(t.ExchangeID, field(t.OrderSysID))].push_back({t.Price, t.Volume});
}

// The divisor is the order's own traded volume, not the sum of its fills. An order with nothing
// traded or no known fills gives 0.
double COrderLists::average_price(const Order& o) const {
  if (o.VolumeTraded <= 0) return 0;
  auto it = m_fills.find(fill_key(o.ExchangeID, sys_id(o)));
  double sum = 0;
  if (it != m_fills.end())
    for (const Fill& f : it->second) sum += f.price * f.volume;
  return sum / o.VolumeTraded;
}

// Used for a new row, where trades later than the report may already be stored. With 5 traded and
// fills of 2 at 0.10, 3 at 0.20 and a further 4, the loop stops after the second fill and gives
// 0.80 / 5 = 0.16.
double COrderLists::average_price_first(const Order& o) const {
  if (o.VolumeTraded <= 0) return 0;
  auto it = m_fills.find(fill_key(o.ExchangeID, sys_id(o)));
  double sum = 0;
  long volume = 0;
  if (it != m_fills.end())
    for (const Fill& f : it->second) {
      sum += f.price * f.volume;
      volume += f.volume;
      if (volume >= o.VolumeTraded) break;
    }
  return sum / o.VolumeTraded;
}

// The exchange and the number must both match. The index holds only until the next insertion or
// deletion in that list.
int COrderLists::find_row(int list_id, char exchange, const std::string& id) const {
  const auto& rows_ = rows(list_id);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].exchange == exchange && rows_[i].order_sys_id == id) return static_cast<int>(i);
  return -1;
}

void COrderLists::insert_row(int list_id, int row, ListRow r) {
  auto& l = list(list_id);
  // Callers pass -1 to append. The sink is told the resolved index, never -1, and only once the
  // row is stored.
  if (row < 0 || row > static_cast<int>(l.size())) row = static_cast<int>(l.size());
  l.insert(l.begin() + row, std::move(r));
  if (m_sink) m_sink->inserted(list_id, row, l[row].cells);
}

void COrderLists::delete_row(int list_id, int row) {
  auto& l = list(list_id);
  if (row < 0 || row >= static_cast<int>(l.size())) return;
  l.erase(l.begin() + row);
  if (m_sink) m_sink->deleted(list_id, row);
}

// The column is checked against kListColumns and not against the row's own size, so a row must be
// given its full set of cells before it is inserted.
void COrderLists::set_cell(int list_id, int row, int col, const std::string& text) {
  auto& l = list(list_id);
  if (row < 0 || row >= static_cast<int>(l.size()) || col < 0 || col >= kListColumns) return;
  // A repeated report with the same text stops here and causes no work in the widgets.
  if (l[row].cells[col] == text) return;
  l[row].cells[col] = text;
  if (m_sink) m_sink->changed(list_id, row, col, text);
}

// Until the contract is in the store the code stands in for the name; OnSecuritiesReady puts the
// name in later.
std::string COrderLists::name_of(const Order& o) const {
  auto s = m_securities.find(security_key(field(o.SecurityID).c_str(), o.ExchangeID));
  if (s && s->SecurityName[0]) return field(s->SecurityName);
  return field(o.SecurityID);
}

// from_refresh is true for a row made by a report and false for one re-admitted from the overflow.
// A re-admitted row uses the plain direction and status texts for exercises and combinations too,
// and shows the order's own price as trade price where a reported row shows the average of its
// fills.
ListRow COrderLists::cancel_row(const Order& o, bool from_refresh) const {
  ListRow r;
  r.exchange = o.ExchangeID;
  r.order_sys_id = sys_id(o);
  r.direction = o.Direction;
  r.identity = identity_of(o);
  r.cells.resize(kListColumns);
  r.cells[kCcNumber] = fmt_int(order_number(o));
  r.cells[kCcName] = name_of(o);
  r.cells[kCcOperation] = operation_text(o, from_refresh);
  r.cells[kCcVolume] = fmt_int(o.VolumeTotalOriginal);
  r.cells[kCcPrice] = fmt_price(o.Price);
  bool kind = is_exercise_or_combination(o);
  r.cells[kCcStatus] = from_refresh ? cancel_status_text(o) : GetOrderStatusText(o.OrderStatus);
  // An exercise record carries its cancelled lots in VolumeTraded.
  r.cells[kCcTraded] = fmt_int(from_refresh && o.Direction == 'A' ? -o.VolumeTraded : o.VolumeTraded);
  if (o.VolumeTraded > 0)
    r.cells[kCcTradePrice] = from_refresh ? (kind ? zero_price() : fmt_price(average_price(o))) : fmt_price(o.Price);
  else
    r.cells[kCcTradePrice] = zero_price();
  r.cells[kCcShareholder] = field(o.ShareholderID);
  r.cells[kCcCode] = field(o.SecurityID);
  r.cells[kCcExchange] = exchange_text(o.ExchangeID);
  return r;
}

// Removes at most one key, the first that matches, and tells whether there was one.
bool COrderLists::take_overflow(char exchange, const std::string& id) {
  for (auto it = m_overflowKeys.begin(); it != m_overflowKeys.end(); ++it)
    if (it->first == exchange && it->second == id) {
      m_overflowKeys.erase(it);
      return true;
    }
  return false;
}

void COrderLists::RefreshOrderRow(const Order& o, int at_top) {
  const char ex = o.ExchangeID;
  const std::string id = sys_id(o);
  const bool final = is_final(o);
  const bool ordinary = !is_exercise_or_combination(o);

  // An order waiting in the overflow has no row to update, so a report that leaves it resting is
  // dropped; re-admission reads its newest record from the store. Once it has ended it needs no
  // place in list 1018, so its key goes and list 1017 takes it.
  for (const auto& k : m_overflowKeys)
    if (k.first == ex && k.second == id) {
      if (!final) return;
      // The erase invalidates the iterators of the surrounding loop, so the function must return
      // without another pass.
      take_overflow(ex, id);
      UpdateTradeRow(o, at_top);
      return;
    }

  // The first id longer than six characters sets the prefix for good; a shorter one leaves it
  // empty and the next report tries again.
  if (ex == '1' && m_strShPrefix.empty()) m_strShPrefix = prefix_of(id);
  if (ex == '2' && m_strSzPrefix.empty()) m_strSzPrefix = prefix_of(id);

  int row = find_row(kCancelList, ex, id);
  // Exercise and combination rows leave on a final status like orders, so
  // no cancel is ever offered for them once they have ended.
  if (row >= 0 && !final) {
    // A resting order keeps its position; only its cells change.
    set_cell(kCancelList, row, kCcStatus, cancel_status_text(o));
    if (o.VolumeTraded > 0) {
      set_cell(kCancelList, row, kCcTraded, fmt_int(o.VolumeTraded));
      set_cell(kCancelList, row, kCcTradePrice, fmt_price(o.Price));
    }
    set_cell(kCancelList, row, kCcName, name_of(o));
    if (o.VolumeTraded > 0) UpdateTradeRow(o, at_top);
    return;
  }
  if (row >= 0) {
    if (is_cancelled(o)) {
      m_port.request_funds_refresh();
      // Stored before kAfterLastCancel is posted below, since that action offers this code in an
      // empty code edit.
      g_strLastCancelledCode = field(o.SecurityID);
    }
    delete_row(kCancelList, row);
    int left = static_cast<int>(m_cancel.size());
    // After the deletion the same index names the row that followed. If the last of three rows
    // went, index 2 is no longer below the 2 left and row 1 is selected. Without the focus on the
    // list the selection is not moved.
    if (left > 0 && m_port.cancel_list_has_focus() && m_sink) m_sink->select_row(kCancelList, row < left ? row : left - 1);
    UpdateTradeRow(o, at_top);
    // Re-admission comes first: while keys wait, an empty list does not mean the last cancellable
    // order has gone. An order that ended by trading in full posts no focus change.
    if (left < m_limits.cdxssl && !m_overflowKeys.empty())
      m_port.post_list_action(kReadmit);
    else if (left == 0 && (is_cancelled(o) || o.OrderStatus == '6'))
      m_port.post_list_action(kAfterLastCancel);
    return;
  }
  if (final) {
    UpdateTradeRow(o, at_top);
    return;
  }
  // The row is added before the limit is checked, so the list is over by one for a moment and the
  // eviction below brings it back.
  insert_row(kCancelList, at_top ? 0 : -1, cancel_row(o, true));
  if (static_cast<int>(m_cancel.size()) > m_limits.cdxssl) {
    // The list keeps the newest orders, newest on top, whichever end the row
    // went to: a row at the bottom comes from the fill after the order
    // query, which goes from the newest down, so it is the oldest one and
    // gives way itself.
    int victim = static_cast<int>(m_cancel.size()) - 1;
    // A copy, because delete_row destroys the row while its exchange and number are still needed
    // for list 1017.
    ListRow out = m_cancel[victim];
    // kReadmit takes keys from the back, so the order pushed out last is the first to return.
    m_overflowKeys.emplace_back(out.exchange, out.order_sys_id);
    delete_row(kCancelList, victim);
    // An evicted order also gives up its row in list 1017, but only when that list is full.
    if (static_cast<int>(m_trade.size()) >= m_limits.cjxssl) {
      int t = find_row(kTradeList, out.exchange, out.order_sys_id);
      if (t >= 0) delete_row(kTradeList, t);
    }
  }
  // VolumeTraded of an exercise or combination is not a traded volume, so a new one earns no trade
  // row by it.
  if (ordinary && o.VolumeTraded > 0) UpdateTradeRow(o, at_top);
}

// Updates the order's row if there is one, otherwise adds it. Room in a full list is made by
// dropping a row whose order has ended; the flag kept on each row tells which, without asking the
// store.
void COrderLists::UpdateTradeRow(const Order& o, int at_top) {
  const char ex = o.ExchangeID;
  const std::string id = sys_id(o);
  int finals = 0;
  int row = -1;
  for (size_t i = 0; i < m_trade.size(); ++i) {
    if (m_trade[i].exchange == ex && m_trade[i].order_sys_id == id) {
      row = static_cast<int>(i);
      break;
    }
    // The count is partial when the loop breaks on a match, and it is read only when no row
    // matched.
    if (m_trade[i].ended) ++finals;
  }
  if (row >= 0) {
    m_trade[row].ended = is_final(o);
    set_cell(kTradeList, row, kTcTraded, fmt_int(traded_volume(o)));
    // With nothing traded the average cell keeps its text.
    if (traded_volume(o) > 0) set_cell(kTradeList, row, kTcAvgPrice, fmt_price(average_price(o)));
    set_cell(kTradeList, row, kTcCancelled, fmt_int(cancelled_volume(o)));
    set_cell(kTradeList, row, kTcStatus, trade_status_text(o));
    return;
  }
  // In a full list where no row has ended the new order is left out, so it does not displace a
  // live one.
  if (finals == 0 && static_cast<int>(m_trade.size()) >= m_limits.cjxssl) return;

  ListRow r;
  r.exchange = ex;
  r.order_sys_id = id;
  r.direction = o.Direction;
  r.identity = identity_of(o);
  r.ended = is_final(o);
  r.cells.resize(kListColumns);
  r.cells[kTcName] = name_of(o);
  r.cells[kTcOperation] = operation_text(o, false);
  r.cells[kTcVolume] = fmt_int(o.VolumeTotalOriginal);
  r.cells[kTcPrice] = fmt_price(o.Price);
  r.cells[kTcTraded] = fmt_int(traded_volume(o));
  r.cells[kTcAvgPrice] = traded_volume(o) > 0 ? fmt_price(average_price_first(o)) : zero_price();
  r.cells[kTcCancelled] = fmt_int(cancelled_volume(o));
  r.cells[kTcStatus] = trade_status_text(o);
  r.cells[kTcNumber] = fmt_int(order_number(o));
  r.cells[kTcCode] = field(o.SecurityID);
  r.cells[kTcExchange] = exchange_text(ex);
  insert_row(kTradeList, at_top ? 0 : -1, std::move(r));

  // The scan runs from the bottom, so the lowest ended row goes. An ended order just appended at
  // the bottom is therefore removed again itself, while one added on top outlasts the ended rows
  // below it.
  if (static_cast<int>(m_trade.size()) > m_limits.cjxssl) {
    for (int i = static_cast<int>(m_trade.size()) - 1; i >= 0; --i)
      if (m_trade[i].ended) {
        delete_row(kTradeList, i);
        return;
      }
    if (at_top) delete_row(kTradeList, static_cast<int>(m_trade.size()) - 1);
  }
}

// Tells kReadmit what to do with the key: 1 means the order is dealt with and the key can go, 0
// means list 1018 is full and the key must stay. The final status is tested first, so an ended
// order uses up its key even when the list is full.
int COrderLists::UpdateCancelRow(const Order& o) {
  if (is_final(o)) {
    UpdateTradeRow(o, 0);
    return 1;
  }
  if (static_cast<int>(m_cancel.size()) >= m_limits.cdxssl) return 0;
  // An order that already has a row gets no second one; its key still counts as used.
  if (find_row(kCancelList, o.ExchangeID, sys_id(o)) >= 0) {
    if (o.VolumeTraded >= 1) UpdateTradeRow(o, 0);
    return 1;
  }
  // Appended at the bottom, below the newer orders that pushed it out.
  insert_row(kCancelList, -1, cancel_row(o, false));
  if (o.VolumeTraded > 0) UpdateTradeRow(o, 0);
  return 1;
}

void COrderLists::OnOrdersReady() {
  // One visit an order, with its latest record: an order can also have a
  // record of an earlier run (.\cjwt.dat), older than this run's answer, and
  // that one would put a cancelled order back as resting or an old status
  // over the row. Orders the exchange has not numbered share no key: each
  // of their records is visited.
  const std::vector<Order> all = m_orders.snapshot();  // oldest first
  std::set<std::pair<char, std::string>> seen;
  int index = 0;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const std::string id = sys_id(*it);
    if (!id.empty() && !seen.emplace(it->ExchangeID, id).second) continue;
    // With cdxssl 10 the indexes 0 to 10 pass, eleven orders. If all of them rest, RefreshOrderRow
    // adds the eleventh and moves it to the overflow at once. Older orders are then put in front
    // of it, which keeps the newest key at the back where kReadmit starts. Ended orders count here
    // too, and those that land in the overflow reach list 1017 through kReadmit.
    if (index++ <= m_limits.cdxssl)
      RefreshOrderRow(*it, 0);
    else
      m_overflowKeys.insert(m_overflowKeys.begin(), {it->ExchangeID, sys_id(*it)});
  }
  // Rows that ended leave room the overflow can fill at once.
  if (static_cast<int>(m_cancel.size()) < m_limits.cdxssl && !m_overflowKeys.empty()) m_port.post_list_action(kReadmit);
}

// The rows keep no separate contract code, so each contract is looked up from the code and
// exchange texts in the row's cells, whose columns differ between the lists. A row whose contract
// is not found keeps its present name.
void COrderLists::OnSecuritiesReady() {
  for (int id : {kCancelList, kTradeList}) {
    int code_col = id == kCancelList ? int{kCcCode} : int{kTcCode};
    int ex_col = id == kCancelList ? int{kCcExchange} : int{kTcExchange};
    int name_col = id == kCancelList ? int{kCcName} : int{kTcName};
    auto& l = list(id);
    for (size_t i = 0; i < l.size(); ++i) {
      auto s = m_securities.find(security_key(l[i].cells[code_col].c_str(), exchange_of_text(l[i].cells[ex_col])));
      if (s) set_cell(id, static_cast<int>(i), name_col, field(s->SecurityName));
    }
  }
}

// The snapshot runs oldest first. Walking it backwards makes the first record met for a key the
// latest one, so an old resting record cannot speak for an order that has since been cancelled.
std::vector<Order> COrderLists::latest_records() const {
  std::vector<Order> all = m_orders.snapshot();
  std::vector<Order> out;
  std::set<std::pair<char, std::string>> seen;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (seen.emplace(it->ExchangeID, sys_id(*it)).second) out.push_back(*it);
  return out;
}

void COrderLists::cancel(const Order& o) {
  const int row = find_row(kCancelList, o.ExchangeID, sys_id(o));
  // With a row the port is told what that row shows; without one the order itself has to supply
  // it.
  m_port.cancel(o, row >= 0 ? cancel_sight_of(m_cancel[row]) : cancel_sight_of(o));
  // Any other direction leaves the side of the earlier cancel in place.
  if (o.Direction == '0') m_nReorderSide = 1;
  else if (o.Direction == '1') m_nReorderSide = 2;
  // An order of 10 with 4 traded leaves 6 to enter again.
  m_nReorderVolume = o.VolumeTotalOriginal - o.VolumeTraded;
}

void COrderLists::OnOrderListAction(int action) {
  switch (action) {
    // The orders come from the store and not from the rows, so those waiting in the overflow are
    // cancelled too. Their keys are dropped first; otherwise each row that ends would post
    // kReadmit and bring back orders that are being cancelled.
    case kCancelAll: {
      // One cancel per order, as its latest record stands.
      m_overflowKeys.clear();
      for (const Order& o : latest_records())
        if (is_bulk_cancellable(o)) cancel(o);
      break;
    }
    case kCancelNewest: {
      // The newest order the trader can see: one with a row in list 1018.
      // Orders that never got a row (a running batch file's, the overflow's)
      // are not what the key names. An order's own latest record decides.
      for (const Order& o : latest_records())
        if (is_bulk_cancellable(o) && find_row(kCancelList, o.ExchangeID, sys_id(o)) >= 0) return cancel(o);
      break;
    }
    case kCancelOldest: {
      const std::vector<Order> latest = latest_records();
      // The records are newest first, so the walk starts at the end. No row is required, and an
      // order still in the overflow can be the one chosen.
      for (auto it = latest.rbegin(); it != latest.rend(); ++it)
        if (is_bulk_cancellable(*it)) return cancel(*it);
      break;
    }
    case kCancelSelected: {
      int sel = m_sink ? m_sink->selected_row(kCancelList) : -1;
      // The index comes from the widgets and is checked against the rows kept here; with no sink
      // or no selection it is -1 and nothing happens.
      if (sel < 0 || sel >= static_cast<int>(m_cancel.size())) return;
      auto o = m_orders.find_newest(m_cancel[sel].exchange, m_cancel[sel].order_sys_id);
      if (!o) return;
      // When the newest record has already ended, the row is out of date and is removed without
      // sending a cancel.
      if (!is_cancellable(*o))
        delete_row(kCancelList, sel);
      else
        cancel(*o);
      break;
    }
    case kFocusList: {
      if (m_cancel.empty()) return;
      m_port.focus_cancel_list();
      int sel = m_sink ? m_sink->selected_row(kCancelList) : -1;
      // An existing selection is kept; without one the first row is selected, so the selection
      // keys have a row to act on.
      if (m_sink) m_sink->select_row(kCancelList, sel >= 0 ? sel : 0);
      break;
    }
    case kAfterLastCancel: {
      // Only an empty code edit is filled, so a code the trader has typed is not overwritten. The
      // focus moves either way: the default limits, MRJG and 0, lead to control 1041.
      if (m_nReorderSide == 1 && m_port.code_text(1).empty()) m_port.set_code_text(1, g_strLastCancelledCode);
      if (m_nReorderSide == 2 && m_port.code_text(2).empty()) m_port.set_code_text(2, g_strLastCancelledCode);
      int id = refocus_control(m_limits.wkcwtfhwz, m_limits.wkcwtgjmmbz, m_nReorderSide);
      if (id) m_port.focus_control(id);
      break;
    }
    case kReadmit: {
      // Keys are taken until the list is full: one action may have to bring
      // back several rows, and a key whose order is gone must not block the
      // ones behind it.
      while (static_cast<int>(m_cancel.size()) < m_limits.cdxssl && !m_overflowKeys.empty()) {
        auto key = m_overflowKeys.back();
        auto o = m_orders.find_newest(key.first, key.second);
        // An ended order goes to list 1017 (UpdateCancelRow's first rule).
        if (!o || UpdateCancelRow(*o) == 1)
          m_overflowKeys.pop_back();
        else
          break;
      }
      break;
    }
    case kFocusBuyCode: {
      // Does nothing while the trader is working in a cancel list that has rows, or when the buy
      // code is already filled.
      if ((m_port.cancel_list_has_focus() && !m_cancel.empty()) || !m_port.code_text(1).empty()) return;
      m_port.set_code_text(1, g_strLastCancelledCode);
      m_port.focus_control(1021);
      break;
    }
    default:
      break;
  }
}

void COrderLists::OnOrderListDblClk() {
  int sel = m_sink ? m_sink->selected_row(kCancelList) : -1;
  // Without a valid selection there is no order to name, so no cancel is sent.
  if (sel < 0 || sel >= static_cast<int>(m_cancel.size())) return;
  const ListRow& r = m_cancel[sel];
  for (const Order& o : m_orders.snapshot())
    if (o.ExchangeID == r.exchange && sys_id(o) == r.order_sys_id) {
      if (!is_cancellable(o)) return;
      // The sight is built from the row that was clicked, so the cancel names what the trader saw
      // there.
      m_port.cancel(o, cancel_sight_of(r));
      m_nReorderVolume = o.VolumeTotalOriginal - o.VolumeTraded;
      return;
    }
}

std::vector<TradeRow> COrderLists::trade_rows_for_file() const {
  std::vector<TradeRow> out;
  for (const ListRow& r : m_trade) {
    TradeRow t;
    t.exchange = r.exchange;
    // A row with OrderSysID AB000123 that shows 123 is saved as number 123 and prefix AB, from
    // which full_number gives AB000123 again.
    t.number = std::strtol(r.cells[kTcNumber].c_str(), nullptr, 10);
    // The row's own OrderSysID rebuilds exactly, learned prefix or not.
    t.prefix = prefix_of(r.order_sys_id);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace orv::desk::ui
