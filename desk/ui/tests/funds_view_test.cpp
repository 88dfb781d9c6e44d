/*
 * Checks the text and numbers the desk shows and exports for funds, positions, transfers and
 * orders against values worked out by hand. Each test fills plain API records through small
 * builders, passes them to the row, export or file functions and compares the resulting strings.
 * Chinese text comes back in GBK, so it is converted to UTF-8 before being compared with the
 * literals here. The export tests share one sample order and a small CSV reader, so a comma in a
 * text cannot shift the columns they look at. The last test writes real files in a temporary
 * directory.
 */
#include "funds_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desk_path.h"
#include "desk_util.h"
#include "gbk.h"
#include "recording_port.h"

namespace orv::desk::ui {
namespace {

using testkit::slurp;
using testkit::TempDir;

// The literals in this source are UTF-8 while the functions under test return GBK bytes; comparing
// the two directly would fail on every Chinese text.
std::string u8(const std::string& gbk) { return from_gbk(gbk); }

// The inputs differ in size so that a field added or left out shows in the result: frozen is 1000
// + 5 = 1005, without the 7 of ExcerciseFrozen, and the balance is 90000 + 1005 = 91005. The
// assets come from the deposit side instead and give 102087.
TEST(FundsView, AccountRowAndAssets) {
  Account a{};
  a.CurrencyID = '1';
  a.PreDeposit = 100000;
  a.Deposit = 5000;
  a.Withdraw = 2000;
  a.RoyaltyIn = 300;
  a.RoyaltyOut = 1200;
  a.Commission = 15;
  a.FrozenCommission = 5;
  a.ExcerciseFrozen = 7;
  a.UsefulMoney = 90000;
  a.FrozenCash = 1000;
  a.FetchLimit = 80000;
  a.RiskLivePercent = 0.1234;
  FundsRow r = funds_row(a);
  EXPECT_EQ(r.currency, "CNY");
  EXPECT_EQ(r.balance, "91005.00");
  EXPECT_EQ(r.frozen, "1005.00");
  EXPECT_EQ(r.risk, "12.34");
  EXPECT_EQ(u8(r.risk_level), "正常");  // a NUL level counts as '0'
  EXPECT_DOUBLE_EQ(account_assets(a), 100000 + 5000 - 2000 + 300 - 1200 - 15 - 5 + 7);
  a.RiskLiveLevel = '4';
  EXPECT_EQ(u8(funds_row(a).risk_level), "穿仓");
  // A code outside the known ones gives an empty text. Only a NUL risk level is read as '0', so
  // '9' must not fall back to the normal level.
  a.CurrencyID = '9';
  a.RiskLiveLevel = '9';
  EXPECT_EQ(funds_row(a).currency, "");
  EXPECT_EQ(funds_row(a).risk_level, "");
}

// Fields not set here stay zero through the braces, so a case states everything its result depends
// on. The available count is history + today - frozen, and cost is the total paid, not a price per
// lot.
Position position(char direction, int history, int today, int frozen, double price, double cost) {
  Position p{};
  p.ExchangeID = '1';
  set_field(p.SecurityID, "10000001");
  p.PosiDirection = direction;
  p.HedgeFlag = '1';
  p.HistoryPos = history;
  p.TodayPos = today;
  p.TodayPosFrozen = frozen;
  p.LastPrice = price;
  p.TotalPosCost = cost;
  return p;
}

// In the first case the value is 0.2 x 3 x 10000 = 6000, the profit 6000 - 5401.2 = 598.80, and
// the unit cost 5401.2 / 30000 = 0.18004, which becomes 0.1801. The short case also takes cost
// from the unsigned value, 4000 - 4123.3 = -123.30; only its market value turns negative.
TEST(FundsView, PositionCostProfitAndMarketValue) {
  struct Case {
    Position p;
    std::optional<int> multiple;
    // Replaces a zero day price in the market value only: 0.15 x 10000 = 1500, while the profit
    // stays 0 - 1233.3 = -1233.30.
    std::optional<double> pre_close;
    const char *available, *cost, *profit;
    double value;
  } cases[] = {
      // 3 lots at 0.2 with multiplier 10000, bought for 5401.2 (the cost is rounded up).
      {position('2', 2, 1, 0, 0.2, 5401.2), 10000, {}, "3", "0.1801", "598.80", 6000},
      // A short position lowers the total.
      {position('3', 2, 0, 0, 0.2, 4123.3), 10000, {}, "2", "0.2062", "-123.30", -4000},
      // Nothing available: no cost, no profit, nothing to the total.
      {position('2', 1, 0, 1, 0.2, 2000), 10000, {}, "0", "0.0000", "0.00", 0},
      // Frozen beyond the position: printed signed, never as a huge number.
      {position('2', 0, 0, 2, 0.2, 0), 10000, {}, "-2", "0.0000", "0.00", 0},
      // No day price: the quote's pre-close prices the position; unknown contract: 10000.
      {position('2', 1, 0, 0, 0, 1233.3), {}, 0.15, "1", "0.1234", "-1233.30", 1500},
      // Multiplier 0 divides nothing.
      {position('2', 1, 0, 0, 0.2, 1000), 0, {}, "1", "0.0000", "0.00", 0},
  };
  for (const Case& c : cases) {
    PositionRow r = position_row(c.p, c.multiple, c.pre_close);
    EXPECT_EQ(r.available, c.available) << c.available << c.cost;
    EXPECT_EQ(r.cost, c.cost) << c.available << c.cost;
    EXPECT_EQ(r.profit, c.profit) << c.available << c.cost;
    EXPECT_DOUBLE_EQ(r.market_value, c.value) << c.available << c.cost;
  }
  PositionRow short_row = position_row(position('3', 1, 0, 0, 0.2, 0), 10000, {});
  EXPECT_EQ(u8(short_row.market), "上海");
  EXPECT_EQ(u8(short_row.side), "空");
  EXPECT_EQ(u8(short_row.hedge), "投机");
  // The hedge flag is part of the row key.
  Position covered = position('3', 1, 0, 0, 0.2, 0);
  // The two positions differ in nothing but this flag, so if their hedge texts matched, their rows
  // could no longer be told apart.
  covered.HedgeFlag = '4';
  EXPECT_NE(position_row(covered, 10000, {}).hedge, short_row.hedge);
}

TEST(FundsView, TransferChangesUsefulMoneyForEveryDirection) {
  struct Case {
    char direction;
    double change;
  } cases[] = {{'2', 150.5}, {'6', 150.5}, {'3', -150.5}, {'7', -150.5}, {'1', 0}, {0, 0}};
  // Exact comparison of doubles holds here because the amount is only passed on, negated or
  // replaced by zero. The last two cases, '1' and NUL, must leave the money alone.
  for (const Case& c : cases) EXPECT_EQ(transfer_money_change(c.direction, 150.5), c.change) << c.direction;
}

TEST(FundsView, TransferDetailsAreListedOncePerApplySerial) {
  auto detail = [](int serial, char status, char reason, char type) {
    TransferDetail d{};
    d.ApplySerial = serial;
    d.ExchangeID = '2';
    set_field(d.SecurityID, "510050");
    d.TransferStatus = status;
    d.JQStockTransferReason = reason;
    d.TransferPositionType = type;
    d.HistoryVolume = -1;  // signed, never a huge number
    set_field(d.OperateDate, "20261214");
    return d;
  };
  std::vector<TransferDetailRow> rows;
  // Serial 7 appears twice within one batch, so repeats are caught inside a call as well as
  // against rows already listed. The return value counts the rows added, not the details passed.
  EXPECT_EQ(add_transfer_details(rows, {detail(7, '1', 'b', '1'), detail(8, '9', 'a', '0'), detail(7, '2', 'b', '1')}), 2u);
  // Queried again: nothing repeated.
  EXPECT_EQ(add_transfer_details(rows, {detail(8, '1', 'a', '2'), detail(9, '6', 'a', '3')}), 1u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(u8(rows[0].market), "深圳");
  EXPECT_EQ(u8(rows[0].status), "转移成功");
  EXPECT_EQ(u8(rows[0].direction), "调出");
  EXPECT_EQ(u8(rows[0].position_type), "昨仓");
  EXPECT_EQ(rows[0].history, "-1");
  // The first detail seen for a serial stays. Serial 8 came again with status '1' and position
  // type '2', yet its row still shows what '9' and '0' gave.
  EXPECT_EQ(u8(rows[1].status), "转移正在处理");
  EXPECT_EQ(u8(rows[1].direction), "调入");
  EXPECT_EQ(u8(rows[1].position_type), "任意仓");
  EXPECT_EQ(u8(rows[2].status), "外部系统已接收");
  EXPECT_EQ(u8(total_assets_text(1234.567)), "总资产:1234.57\r\n");
}

// A comma, a quote or a line break brings quotes around the field, and a quote inside is doubled;
// other text, the empty one included, goes out bare.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"},       {"", ""},
      {"a,b", "\"a,b\""},       {"say \"no\"", "\"say \"\"no\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

// The status message holds a comma and trailing spaces on purpose: the comma forces quoting, and
// the spaces must be gone from the exported text.
ExportOrder export_order() {
  ExportOrder o{};
  set_field(o.InsertTime, "09:31:02");
  set_field(o.SecurityID, "10000001");
  o.ExchangeID = '1';
  o.Direction = '0';
  o.CombOffsetFlag[0] = 'O';
  o.OrderPriceType = '2';
  o.TimeCondition = '1';
  o.VolumeCondition = '3';
  o.Price = 0.215;
  o.VolumeTotalOriginal = 10;
  o.VolumeTraded = 4;
  o.TradeAmount = 0.86;
  o.OrderStatus = '5';
  set_field(o.OrderSysID, "000123000042");
  set_field(o.StatusMsg, to_gbk("部撤,余量已撤  "));
  return o;
}

// Splits an RFC 4180 line (no CR LF) into its fields.
std::vector<std::string> parse_csv(const std::string& line) {
  // Starts with one empty field, so out.back() is valid from the first character and an empty line
  // gives one field.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Must come before the plain quote test: a doubled quote inside a quoted field is one literal
    // quote, and the extra step skips its second half so that it does not end the field.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

TEST(OrderExport, LineKeepsItsColumnsWhateverTheTexts) {
  std::string line = export_line(export_order(), to_gbk("50ETF购,12月"));
  ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
  std::vector<std::string> f = parse_csv(u8(line.substr(0, line.size() - 2)));
  // Unknown multiplier: 10000; the trade amount of 4 lots at 0.2150 is 8600.
  std::vector<std::string> want = {"09:31:02", "10000001", "50ETF购,12月", "0",         "O",  "1",
                                   "0.2150",   "10",       "6",            "0.2150",    "4",  "8600.0000",
                                   "42",       "5",        "已撤单部撤,余量已撤"};
  EXPECT_EQ(f, want);
  // The header must have as many columns as a line, so a column added to one has to be added to
  // the other.
  EXPECT_EQ(parse_csv(u8(export_header().substr(0, export_header().size() - 2))).size(), want.size());

  struct Case {
    // A set op_status decides the status code whatever the status is: '1' gives b even with the
    // unknown status 'X'. With 0 the order's own status is translated, '3' to 4 and '6' to 9.
    char type, tc, vc, op_status, status;
    const char* sys_id;
    const char *code, *price, *number, *status_code;
  } cases[] = {
      {'1', '1', '1', 0, '3', "123", "3", "0.0000", "123", "4"},       // short number used whole
      {'1', '3', '1', '1', '2', "000123000042", "K", "0.0000", "42", "b"},
      {'3', '3', '1', '4', '6', "1", "H", "0.0000", "1", "c"},
      {'9', '1', '1', 0, '6', "1", "0", "0.2150", "1", "9"},             // any other combination: 0
      {'2', '3', '1', 0, '0', "7", "0", "0.2150", "7", "1"},
      {'2', '3', '1', 0, 'X', "7", "0", "0.2150", "7", "1"},             // an unknown status: 1
      {'2', '3', '1', '1', 'X', "7", "0", "0.2150", "7", "b"},
  };
  for (const Case& c : cases) {
    ExportOrder o = export_order();
    o.OrderPriceType = c.type;
    o.TimeCondition = c.tc;
    o.VolumeCondition = c.vc;
    o.OrderOperateStatus = c.op_status;
    o.OrderStatus = c.status;
    set_field(o.OrderSysID, c.sys_id);
    std::string l = export_line(o, "");
    std::vector<std::string> g = parse_csv(l.substr(0, l.size() - 2));
    ASSERT_EQ(g.size(), 15u);
    EXPECT_EQ(g[2], "10000001");  // unknown contract: the code
    EXPECT_EQ(g[5], c.code) << c.code;
    EXPECT_EQ(g[6], c.price) << c.code;
    EXPECT_EQ(g[12], c.number) << c.code;
    EXPECT_EQ(g[13], c.status_code) << c.code;
    // An unknown status is worded as well as coded like '0', with the order's message after it.
    if (c.status == 'X' && !c.op_status) {
      EXPECT_EQ(u8(g[14]), "未报部撤,余量已撤");
    }
  }
}

// 成交均价 and 成交金额 are the fills' price and the money traded: price x
// lots x the contract's multiplier (100 lots at 0.3174 of a 10000 contract
// are 317400), from the desk's own fills when they make up the traded
// volume, else from the order's TradeAmount.
TEST(OrderExport, AverageAndAmountAreThePriceAndTheMoneyTraded) {
  ExportOrder o = export_order();
  o.VolumeTraded = 100;
  o.TradeAmount = 31.74;  // price x lots, as the front reports it
  // The first two fills give (0.3170 x 40 + 0.3177 x 60) / 100 = 0.31742. The other two differ in
  // exchange or order number alone; counting either would bring in the price 9.0 and break the
  // match with the 100 lots traded.
  const std::vector<OrderFill> fills = {{'1', "000123000042", 0.3170, 40}, {'1', "000123000042", 0.3177, 60},
                                        {'2', "000123000042", 9.0, 100},  {'1', "000123000043", 9.0, 100}};
  struct Case {
    const char* name;
    int multiple;
    std::optional<double> average;
    const char *avg, *amount;
  } cases[] = {
      {"from the trade amount", 10000, std::nullopt, "0.3174", "317400.0000"},
      {"from the fills", 10000, fills_average(o, fills), "0.31742", "317420.0000"},
      {"another multiplier", 1000, std::nullopt, "0.3174", "31740.0000"},
      {"unknown contract", 0, std::nullopt, "0.3174", "317400.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string l = export_line(o, "", c.multiple, c.average);
    const std::vector<std::string> g = parse_csv(l.substr(0, l.size() - 2));
    ASSERT_EQ(g.size(), 15u);
    // The price column has four decimals, so 0.31742 and 0.3174 look the same there; the amount,
    // 317420 against 317400, shows which average was used.
    EXPECT_EQ(g[9], std::string(c.avg).substr(0, 6));
    EXPECT_EQ(g[11], c.amount);
  }
  // Fills that do not make up the traded volume give no average.
  EXPECT_FALSE(fills_average(o, {{'1', "000123000042", 0.3170, 40}}));
  // Changed only after the cases have run, since they use the same order. TradeAmount stays at
  // 31.74, so the amount of 0.0000 comes from the zero volume, without a division by it.
  o.VolumeTraded = 0;
  EXPECT_FALSE(fills_average(o, fills));
  EXPECT_EQ(parse_csv(export_line(o, "", 10000).substr(0, export_line(o, "", 10000).size() - 2))[11], "0.0000");
}

TEST(OrderExport, WritesHeaderAndLinesAndFallsBackToTheLogDirectory) {
  EXPECT_EQ(export_file_name("20261214"), ".\\qbwt_20261214.csv");
  EXPECT_EQ(resolve_path("/desk", export_fallback_name("20261214")), "/desk/log/qbwt_20261214.csv");
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "log"));
  std::vector<std::string> lines = {export_line(export_order(), "")};
  ExportResult r = write_export(dir / "qbwt_20261214.csv", dir / "log/qbwt_20261214.csv", lines);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(u8(r.message), "导出委托数据完成！");
  // Compares the whole file, so a separator between header and lines, or a second header after the
  // next export, would fail.
  EXPECT_EQ(slurp(dir / "qbwt_20261214.csv"), export_header() + lines[0]);
  // Exported again: emptied first, the header once.
  r = write_export(dir / "qbwt_20261214.csv", dir / "log/qbwt_20261214.csv", lines);
  EXPECT_EQ(slurp(dir / "qbwt_20261214.csv"), export_header() + lines[0]);

  // The first file exists but cannot be opened: the log directory's is written.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "qbwt_20261215.csv"));
  // A directory bearing the file's name cannot be opened for writing, whatever the rights of the
  // user running the test.
  r = write_export(dir / "qbwt_20261215.csv", dir / "log/qbwt_20261215.csv", lines);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, dir / "log/qbwt_20261215.csv");
  EXPECT_EQ(slurp(dir / "log/qbwt_20261215.csv"), export_header() + lines[0]);

  // Neither can be opened: the message names the path, nothing is claimed done.
  r = write_export(dir / "missing/qbwt.csv", dir / "missing/log/qbwt.csv", lines);
  EXPECT_FALSE(r.ok);
  // When both paths fail, the result and the message carry the first path, not the fallback.
  // Neither parent directory exists here.
  EXPECT_EQ(r.path, dir / "missing/qbwt.csv");
  EXPECT_EQ(u8(r.message), "打开委托文件[" + dir / "missing/qbwt.csv" + "]失败！\r\n");
}

}  // namespace
}  // namespace orv::desk::ui
