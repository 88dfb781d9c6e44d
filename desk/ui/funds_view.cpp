/*
 * Turns trader records into the GBK strings the dialog lists, and builds the order export. On the
 * display side, position_row also yields a numeric market_value, which is meant to be summed with
 * account_assets before total_assets_text prints the sum. On the export side, the result of
 * fills_average goes into export_line as its optional average, and write_export puts export_header
 * ahead of the finished lines. Nothing is kept between calls, so the functions can run in any
 * order, and only write_export touches the disk.
 */
#include "funds_view.h"

#include "desk_files.h"
#include "desk_path.h"
#include "desk_util.h"
#include "files.h"
#include "gbk.h"
#include "trader_spi.h"
#include "writeback.h"

namespace orv::desk::ui {
namespace {

// Serves both a failed open and a failed write or close in write_export.
std::string open_failed(const std::string& path) {
  return GBK("打开委托文件[") + path + GBK("]失败！") + "\r\n";
}

}  // namespace

std::string currency_text(char currency) {
  switch (currency) {
    case '1': return "CNY";
    case '2': return "HKD";
    case '3': return "USD";
    default: return "";
  }
}

std::string risk_level_text(char level) {
  switch (level ? level : '0') {
    case '0': return GBK("正常");
    case '1': return GBK("警示");
    case '2': return GBK("追保");
    case '3': return GBK("强平");
    case '4': return GBK("穿仓");
    case '5': return GBK("异常");
    default: return "";
  }
}

std::string market_text(char exchange) {
  switch (exchange) {
    case '1': return GBK("上海");
    case '2': return GBK("深圳");
    case '3': return GBK("香港");
    default: return "COMM";
  }
}

std::string hedge_text(char hedge) {
  switch (hedge) {
    case '1': return GBK("投机");
    case '2': return GBK("套利");
    case '3': return GBK("套保");
    case '4': return GBK("备兑");
    default: return "";
  }
}

// The frozen sums are added back into the balance: 900 useful, 80 frozen cash and 20 frozen
// commission give balance 1000.00 and frozen 100.00. The risk is a fraction shown as a percentage,
// so 0.853 prints 85.30.
FundsRow funds_row(const Account& a) {
  FundsRow r;
  r.currency = currency_text(a.CurrencyID);
  r.balance = strf("%.2f", a.UsefulMoney + a.FrozenCash + a.FrozenCommission);
  r.useful = strf("%.2f", a.UsefulMoney);
  r.fetch = strf("%.2f", a.FetchLimit);
  r.royalty_in = strf("%.2f", a.RoyaltyIn);
  r.royalty_out = strf("%.2f", a.RoyaltyOut);
  r.frozen = strf("%.2f", a.FrozenCash + a.FrozenCommission);
  r.risk = strf("%.2f", a.RiskLivePercent * 100.0);
  r.risk_level = risk_level_text(a.RiskLiveLevel);
  return r;
}

// FrozenCash is not a term here, so frozen cash does not lower the total, while frozen commission
// does.
double account_assets(const Account& a) {
  return a.PreDeposit + a.Deposit - a.Withdraw + a.RoyaltyIn - a.RoyaltyOut - a.Commission - a.FrozenCommission +
         a.ExcerciseFrozen;
}

PositionRow position_row(const Position& p, std::optional<int> multiple, std::optional<double> quote_pre_close) {
  PositionRow r;
  r.market = market_text(p.ExchangeID);
  r.code = field(p.SecurityID);
  r.side = p.PosiDirection == '3' ? GBK("空") : GBK("多");
  r.hedge = hedge_text(p.HedgeFlag);
  // Only an unknown contract falls back to 10000; a known multiple of 0 is kept, and the m * q
  // test below then prevents a division by zero.
  const double m = multiple ? *multiple : 10000;
  // Widened before adding so that large int positions cannot overflow. History 5, today 3, frozen
  // 2 and 1 leave 5; the result can be negative.
  const long long q = static_cast<long long>(p.HistoryPos) + p.TodayPos - p.HistoryPosFrozen - p.TodayPosFrozen;
  r.available = strf("%lld", q);
  r.history = strf("%d", p.HistoryPos);
  r.history_frozen = strf("%d", p.HistoryPosFrozen);
  r.today = strf("%d", p.TodayPos);
  r.today_frozen = strf("%d", p.TodayPosFrozen);
  r.open_volume = strf("%d", p.OpenVolume);
  r.close_volume = strf("%d", p.CloseVolume);
  r.open_amount = strf("%.2f", p.OpenAmount);
  r.close_amount = strf("%.2f", p.CloseAmount);
  // The record's field at offset 232 (the day's position price) is named
  // LastPrice in the generated records.
  const double price = p.LastPrice;
  const bool held = q >= 1 && m * q != 0;
  // %.4f already rounds, so the extra half unit pushes the cost upwards: 1234.5 over 2 lots of
  // 10000 is 0.061725 and prints 0.0618, not 0.0617.
  r.cost = strf("%.4f", held ? p.TotalPosCost / (m * q) + 0.00005 : 0.0);
  r.profit = strf("%.2f", held ? q * price * m - p.TotalPosCost : 0.0);
  // The pre-close stands in for a price that is practically zero, and only in the market value;
  // the profit above keeps the record's own price.
  double value_price = price < 0.00005 && quote_pre_close ? *quote_pre_close : price;
  // Below one available lot the market value stays at its default of 0. Two short lots at 0.07
  // with multiple 10000 give -1400.
  if (q >= 1) r.market_value = (p.PosiDirection == '3' ? -1 : 1) * m * q * value_price;
  return r;
}

std::string total_assets_text(double total) { return GBK("总资产:") + strf("%.2f", total) + "\r\n"; }

TransferDetailRow transfer_detail_row(const TransferDetail& d) {
  TransferDetailRow r;
  r.market = market_text(d.ExchangeID);
  r.code = field(d.SecurityID);
  // Codes not listed, NUL included, show as still in progress.
  switch (d.TransferStatus) {
    case '1': r.status = GBK("转移成功"); break;
    case '2': r.status = GBK("转移失败"); break;
    case '3': r.status = GBK("撤销正在处理"); break;
    case '4': r.status = GBK("撤销成功"); break;
    case '5': r.status = GBK("撤销失败"); break;
    case '6': r.status = GBK("外部系统已接收"); break;
    default: r.status = GBK("转移正在处理"); break;
  }
  r.message = field(d.StatusMsg);
  r.direction = d.JQStockTransferReason == 'b' ? GBK("调出") : GBK("调入");
  switch (d.TransferPositionType) {
    case '1': r.position_type = GBK("昨仓"); break;
    case '2': r.position_type = GBK("今买卖仓"); break;
    case '3': r.position_type = GBK("今申赎仓"); break;
    default: r.position_type = GBK("任意仓"); break;
  }
  r.history = strf("%d", d.HistoryVolume);
  r.today_bs = strf("%d", d.TodayBSVolume);
  r.today_pr = strf("%d", d.TodayPRVolume);
  r.apply_serial = strf("%d", d.ApplySerial);
  r.date = field(d.OperateDate);
  r.time = field(d.OperateTime);
  return r;
}

// Each new row is appended at once, so the next record is checked against it too: with serial 7
// listed, records 7, 8, 8 add one row. The first row wins; a later record with the same serial
// does not update its status.
size_t add_transfer_details(std::vector<TransferDetailRow>& rows, const std::vector<TransferDetail>& records) {
  size_t added = 0;
  for (const TransferDetail& d : records) {
    TransferDetailRow row = transfer_detail_row(d);
    bool listed = false;
    for (const TransferDetailRow& r : rows) listed = listed || r.apply_serial == row.apply_serial;
    if (listed) continue;
    rows.push_back(std::move(row));
    ++added;
  }
  return added;
}

double transfer_money_change(char direction, double amount) {
  switch (direction) {
    case '2':
    case '6': return amount;
    case '3':
    case '7': return -amount;
    default: return 0;
  }
}

std::string export_file_name(const std::string& day) { return ".\\qbwt_" + day + ".csv"; }
std::string export_fallback_name(const std::string& day) { return ".\\log\\qbwt_" + day + ".csv"; }

// Searching byte by byte is sound for GBK, because the second byte of a character is 0x40 or
// higher and cannot be mistaken for a comma, quote, CR or LF. The text a"b,c becomes "a""b,c".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// These 15 columns must stay in the order of values[] in export_line.
std::string export_header() {
  return GBK("委托时间,期权代码,期权名称,委托方向,开平,价格类型,委托价格,委托数量,撤单数量,成交均价,成交数量,成交金额,"
             "委托序号,委托状态,状态信息") + std::string("\r\n");
}

// A status the export does not know counts as not reported (code '1').
static ExportOrder known_status(ExportOrder o) {
  // Works on a by-value copy, so the caller's order keeps its status.
  if (o.OrderStatus < '0' || o.OrderStatus > '6') o.OrderStatus = '0';
  return o;
}

// All or nothing: fills of 1 at 0.05 and 3 at 0.06 average 0.0575 when VolumeTraded is 4, but if
// one is missing the volumes differ and export_line falls back to the order's own amount. The
// early return for no trades also keeps the final division away from zero.
std::optional<double> fills_average(const ExportOrder& o, const std::vector<OrderFill>& fills) {
  if (o.VolumeTraded <= 0) return std::nullopt;
  const std::string id = field(o.OrderSysID);
  double money = 0;
  long long volume = 0;
  for (const OrderFill& f : fills)
    if (f.exchange == o.ExchangeID && f.order_sys_id == id) {
      money += f.price * f.volume;
      volume += f.volume;
    }
  if (volume != o.VolumeTraded) return std::nullopt;
  return money / static_cast<double>(volume);
}

std::string export_line(const ExportOrder& o, const std::string& name, int multiple, std::optional<double> average) {
  const char type = order_type_code(o.OrderPriceType, o.TimeCondition, o.VolumeCondition);
  // Only these two statuses give a cancelled quantity: 10 ordered with 4 traded prints 6, while
  // any other status prints 0.
  const bool cancelled = o.OrderStatus == '4' || o.OrderStatus == '5';
  // Status texts of plain orders, whatever the record's direction.
  ExportOrder plain = o;
  plain.Direction = '0';
  double avg = 0;
  if (o.VolumeTraded > 0) avg = average ? *average : o.TradeAmount / o.VolumeTraded;
  // The money traded: an option lot is the multiplier's worth of the price.
  const double amount = avg * o.VolumeTraded * (multiple > 0 ? multiple : 10000);
  // The price is printed only for type codes '0' and '1'; other types show 0.0000.
  const std::string values[] = {
      field(o.InsertTime),
      field(o.SecurityID),
      name.empty() ? field(o.SecurityID) : name,
      field(o.Direction),
      field(o.CombOffsetFlag[0]),
      field(type),
      strf("%.4f", type == '0' || type == '1' ? o.Price : 0.0),
      strf("%d", o.VolumeTotalOriginal),
      strf("%d", cancelled ? o.VolumeTotalOriginal - o.VolumeTraded : 0),
      strf("%.4f", avg),
      strf("%d", o.VolumeTraded),
      strf("%.4f", amount),
      strf("%ld", order_number(o)),
      field(order_status_code(known_status(plain))),
      order_status_text(known_status(plain)) + field(o.StatusMsg),
  };
  std::string line;
  for (const std::string& v : values) {
    // The address test adds the comma even when the first value was empty and the line is still
    // blank; without it the columns would shift left. It needs v to stay a reference into values.
    if (!line.empty() || &v != &values[0]) line += ',';
    line += csv_field(trim(v));
  }
  return line + "\r\n";
}

ExportResult write_export(const std::string& primary, const std::string& fallback, const std::vector<std::string>& lines) {
  ExportResult r;
  r.path = primary;
  orv::files::File file = orv::files::create_truncated(r.path, 0644);
  // If the primary does not exist after the failed attempt, for instance because its folder is
  // missing, the fallback is not tried and the error names the primary.
  if (!file.is_open() && path_exists(primary)) {
    r.path = fallback;
    file = orv::files::create_truncated(r.path, 0644);
  }
  if (!file.is_open()) {
    r.message = open_failed(r.path);
    return r;
  }
  bool ok = orv::files::write_all(file, export_header());
  // After the first failed write the remaining lines are skipped; what was already written stays
  // in the file.
  for (const std::string& l : lines) ok = ok && orv::files::write_all(file, l);
  // close() stands first so that it runs even after a failed write, and its own failure also fails
  // the export.
  ok = file.close() && ok;
  r.ok = ok;
  r.message = ok ? GBK("导出委托数据完成！") : open_failed(r.path);
  return r;
}

}  // namespace orv::desk::ui
