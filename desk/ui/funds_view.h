// Public. The funds and positions dialog's texts and total assets, and the
// order export file, as pure functions over the trader API's records: the
// dialog only puts the texts into its lists.
//
// Texts are GBK. Quantities print as signed numbers, so a negative value
// never shows as a huge one.
//
// Thread contract: pure functions; the export writer touches only its file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trader_api.h"

namespace orv::desk::ui {

using Account = ::CKIRVQvexJQTradingAccountField;
using Position = ::CKIRVQvexJQPositionField;
using ExportOrder = ::CKIRVQvexJQOrderField;
using TransferDetail = ::CKIRVQvexJQStockPositionTransferDetailField;

std::string currency_text(char currency);  // CNY, HKD, USD, else ""
std::string risk_level_text(char level);   // 正常..异常; NUL counts as '0'
std::string market_text(char exchange);    // 上海, 深圳, 香港, else COMM
std::string hedge_text(char hedge);        // 投机, 套利, 套保, 备兑, else ""

// The funds row of an account ("%.2f" values).
struct FundsRow {
  std::string currency, balance, useful, fetch, royalty_in, royalty_out, frozen, risk, risk_level;
};
FundsRow funds_row(const Account& account);

// The account's part of the total assets (before the positions' market value).
double account_assets(const Account& account);

// A position row. multiple: the contract's UnderlyingMultiple, none when the
// contract is unknown (then 10000). quote_pre_close: the pre-close price of
// the code's quote, when the quote map has one.
struct PositionRow {
  std::string market, code, side, hedge;  // the row key: market, code, side (多/空), hedge
  std::string available, history, history_frozen, today, today_frozen, open_volume, close_volume;
  std::string open_amount, close_amount, cost, profit;
  double market_value = 0;  // signed: added to the total assets, negative for a short position
};
PositionRow position_row(const Position& position, std::optional<int> multiple, std::optional<double> quote_pre_close);

// "总资产:%.2f\r\n".
std::string total_assets_text(double total);

// A row of the spot-position transfer records; apply_serial is its key.
struct TransferDetailRow {
  std::string market, code, status, message, direction, position_type;
  std::string history, today_bs, today_pr, apply_serial, date, time;
};
TransferDetailRow transfer_detail_row(const TransferDetail& detail);
// Appends the rows of records whose apply serial is not yet listed (also
// within the records themselves); returns how many were added.
size_t add_transfer_details(std::vector<TransferDetailRow>& rows, const std::vector<TransferDetail>& records);

// The change of the account's UsefulMoney that an accepted fund transfer
// makes before the next funds answer: into the trading system ('2' from the
// counter, '6' from the bank) adds the amount, out of it ('3', '7') takes it
// away, anything else changes nothing.
double transfer_money_change(char direction, double amount);

// The desk's names of the export file for a day ("%Y%m%d"): ".\qbwt_<day>.csv"
// and, when that one exists but cannot be opened, ".\log\qbwt_<day>.csv".
std::string export_file_name(const std::string& day);
std::string export_fallback_name(const std::string& day);

// One field of a comma-separated line (RFC 4180): quoted, with quotes
// doubled, when it holds a comma, a quote, CR or LF; otherwise as it is.
std::string csv_field(std::string_view text);

// The export file's header line, CR LF ended.
std::string export_header();
// A fill of an order as the desk received it (its trade records).
struct OrderFill {
  char exchange = 0;
  std::string order_sys_id;
  double price = 0;
  int volume = 0;
};
// The average price of the order's fills when they make up its VolumeTraded;
// none otherwise (fills the desk did not see).
std::optional<double> fills_average(const ExportOrder& order, const std::vector<OrderFill>& fills);

// One export line, CR LF ended. name: the contract's SecurityName, empty
// when the contract is unknown (the code is used). multiple: the contract's
// UnderlyingMultiple (10000 when unknown or not above 0). average: the price
// of the order's fills; without it the order's TradeAmount / VolumeTraded.
// 成交金额 is the money traded: average x VolumeTraded x multiple.
std::string export_line(const ExportOrder& order, const std::string& name, int multiple = 0,
                        std::optional<double> average = std::nullopt);

// Writes the export to primary (emptied first); when it cannot be opened and
// a file of that name exists, to fallback. The result names the path tried
// last and, on failure, the message to show.
struct ExportResult {
  bool ok = false;
  std::string path;
  std::string message;  // "导出委托数据完成！" or "打开委托文件[%s]失败！\r\n"
};
ExportResult write_export(const std::string& primary, const std::string& fallback, const std::vector<std::string>& lines);

}  // namespace orv::desk::ui
