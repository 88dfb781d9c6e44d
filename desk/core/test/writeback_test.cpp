// A FIFO at a log's name, and a file-size limit standing in for a full disk.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "desk_workers.h"
#include "gbk.h"
#include "testing/bounded_call.h"
#include "trader_fixture.h"
#include "writeback.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

// The line builders produce GBK while the literals in this file are UTF-8, so any line that may
// hold Chinese text is converted before it is compared.
std::string u8(const std::string& gbk) { return from_gbk(gbk); }

}  // namespace

// The status is cancelled here, so the field after the quantity is the unfilled rest, 10 - 3 = 7.
// The trailing blanks of StatusMsg are cut before it is joined to the status text. Passing true
// adds the traded volume and amount, 3 and 3702.50, at the end of the line.
TEST(WriteBackLines, OrderLinesAndStatusCodes) {
  auto o = order('1', "1234", '5', '2', 12);
  set_field(o.InvestorID, "U1");
  o.CombOffsetFlag[0] = '0';
  o.OrderPriceType = '2';
  o.TimeCondition = '3';
  o.VolumeCondition = '1';
  o.Price = 0.1234;
  o.VolumeTotalOriginal = 10;
  o.VolumeTraded = 3;
  o.TradeAmount = 3702.5;
  set_field(o.InsertTime, "09:30:01");
  set_field(o.StatusMsg, "done  ");
  EXPECT_EQ(u8(wt_line(o, true)), "12,U1,1,10005678,0,0,0,0.1234,10,7,0,#,1234,5,已撤单done,09:30:01,3,3702.50\r\n");
  EXPECT_EQ(u8(wt_line(o, false)), "12,U1,1,10005678,0,0,0,0.1234,10,7,0,#,1234,5,已撤单done,09:30:01\r\n");

  // The copy still holds Price 0.1234 and VolumeTraded 3, so the 0.0000 and the 0 after the
  // quantity come from the line builder and not from cleared input.
  auto market = o;  // '1','3','1' is a market order: code K, no price
  market.OrderPriceType = '1';
  // Status '2' with operate status '1' gives code b, while the table below pairs the same status
  // with '2' and gets 3. The operate status therefore takes part in the choice.
  market.OrderStatus = '2';
  market.OrderOperateStatus = '1';
  set_field(market.StatusMsg, "");
  EXPECT_EQ(u8(wt_line(market, false)), "12,U1,1,10005678,0,0,K,0.0000,10,0,1,12,1234,b,撤单已报,09:30:01\r\n");

  // Direction selects the set of codes: status '4' with operate status '2' is 5 for direction '0'
  // but 4 for 'A'. Directions 'A' and 'B' can also join two texts with a bar. An unknown status
  // such as 'x' is passed through as its own code with an empty text.
  struct {
    char dir, status, op, code;
    const char* text;
  } codes[] = {{'0', '0', '2', '1', "未报"},        {'0', '1', '2', '2', "已报"},
               {'0', '2', '2', '3', "部分成交"},    {'0', '3', '2', '4', "全部成交"},
               {'0', '4', '2', '5', "已撤单"},      {'0', '6', '3', '9', "废单"},
               {'0', '1', '4', 'c', "撤单被拒绝"},  {'0', 'x', '2', 'x', ""},
               {'A', '4', '2', '4', "交易所已接收|已经接受"}, {'A', '6', '#', '6', "废单"},
               {'B', '7', '0', '7', "预埋|已经提交"}, {'B', 'a', '5', 'a', "空|未提交"}};
  for (auto& c : codes) {
    auto r = order('1', "1", c.status, c.op);
    r.Direction = c.dir;
    EXPECT_EQ(order_status_code(r), c.code) << c.dir << c.status << c.op;
    EXPECT_EQ(u8(order_status_text(r)), c.text) << c.dir << c.status << c.op;
  }

  // For direction 'B' the second offset flag and BInfo take the places that hold the price code
  // and the price in the lines above. InvestorID and InsertTime are not set and come out as empty
  // fields, so the column count stays the same.
  auto comb = order('2', "C9", '3', '2', 4);
  comb.Direction = 'B';
  comb.CombOffsetFlag[0] = '1';
  comb.CombOffsetFlag[1] = 'S';
  set_field(comb.BInfo, "EC001");
  comb.VolumeTraded = 2;
  EXPECT_EQ(u8(wt_line(comb, false)), "4,,2,10005678,B,1,S,EC001,10,2,3,4,C9,3,全部成交|已经接受,\r\n");
}

TEST(WriteBackLines, TradeFundsPositionCombinationAndContractLines) {
  CKIRVQvexJQTradeField t{};
  set_field(t.InvestorID, "U1");
  t.ExchangeID = '1';
  set_field(t.SecurityID, "10005678");
  t.Direction = '0';
  t.OffsetFlag = '0';
  t.Price = 0.25;
  t.Volume = 2;
  // The blanks on both sides must be gone in the line, which shows T77.
  set_field(t.TradeID, " T77 ");
  set_field(t.TradeTime, "09:31:00");
  set_field(t.OrderSysID, "1234");
  EXPECT_EQ(cj_line(make_trade_record(t, true), 12), "12,U1,1,10005678,0,0,0.2500,2,T77,09:31:00,1234\r\n");

  CKIRVQvexJQTradingAccountField a{};
  a.CurrencyID = '1';
  // Money is rounded to two decimals, 1234.567 to 1234.57, and the risk ratio is written as a
  // percentage, 0.1234 to 12.34.
  a.UsefulMoney = 1234.567;
  a.RiskLivePercent = 0.1234;
  a.RiskLiveLevel = '2';
  EXPECT_EQ(zj_line(a, "U1", "10:00:00"),
            "10:00:00,U1,CNY,0.00,0.00,1234.57,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,12.34,2 \r\n");
  // A zero byte as risk level must print as 0 and not put a NUL in the line; an unknown currency
  // code leaves its field empty.
  a.RiskLiveLevel = 0;
  a.CurrencyID = '9';
  EXPECT_EQ(zj_line(a, "U1", "10:00:00").substr(0, 16), "10:00:00,U1,,0.0");
  std::string no_level = zj_line(a, "U1", "10:00:00");
  EXPECT_EQ(no_level.substr(no_level.size() - 5), ",0 \r\n");

  CKIRVQvexJQPositionField p{};
  p.ExchangeID = '1';
  set_field(p.SecurityID, "10005678");
  p.PosiDirection = '2';
  p.HedgeFlag = '1';
  p.HistoryPos = 4;
  p.TodayPos = 6;
  p.HistoryPosFrozen = 1;
  p.OpenPosCost = 5000;
  p.Margin = 12.5;
  CKIRVQvexJQSecurityField s{};
  set_field(s.SecurityName, "OPT");
  s.UnderlyingMultiple = 10000;
  // Two of the last fields are derived: 9 is 4 + 6 - 1, the held volume less the frozen part, and
  // 0.0500 is the cost 5000 spread over 10 contracts of 10000 units.
  EXPECT_EQ(gp_line(p, s, "U1", "10:00:00"),
            "10:00:00,U1,1,10005678,OPT,2,1,4,1,6,0,0.0000,0,0,0.00,0.00,0,0,0.00,0.00,12.50,0.00,0.00,0.00,0.00,"
            "0.00,0,0.00,0,9,0.0500,12.50 \r\n");
  // Without the contract record the security code stands in for the name, so the code appears
  // twice in a row.
  EXPECT_NE(gp_line(p, std::nullopt, "U1", "10:00:00").find(",10005678,10005678,"), std::string::npos);

  CKIRVQvexJQCombPosDetailField c{};
  c.ExchangeID = '1';
  set_field(c.CombSecurityID, "CS");
  set_field(c.ExchangeCombID, "EC1");
  c.CombinationStrategy = 'S';
  c.TodayPos = 2;
  set_field(c.Leg1SecurityID, "L1");
  c.Leg1PosiDirection = '2';
  c.Leg1OptionsType = '1';
  set_field(c.Leg2SecurityID, "L2");
  c.NoLegs = 2;
  // Leg 1 ends in 2,1, its direction and option type. Leg 2 leaves both at zero bytes, which print
  // as empty fields and not as 0.
  EXPECT_EQ(zhgp_line(c, "U1", "10:00:00"), "10:00:00,U1,1,CS,EC1,S,0,0,2,0,,,,2,L1,0,0,0,0,2,1,L2,0,0,0,0,, \r\n");

  CKIRVQvexJQSecurityField k{};
  k.ExchangeID = '1';
  set_field(k.SecurityID, "10005678");
  set_field(k.ExchSecurityID, "510050C");
  set_field(k.SecurityName, "50ETF");
  k.OptionsType = '1';
  set_field(k.UnderlyingSecurityID, "510050");
  k.StrikeMode = '0';
  k.StrikePrice = 2.5;
  set_field(k.StrikeDate, "20231025");
  k.PreSettlementPrice = 0.1;
  EXPECT_EQ(hyxx_line(k, "10:00:00"), "10:00:00,1,10005678,510050C,50ETF,1,510050,0,2.5000,20231025,0.1000 \r\n");
}

TEST_F(TraderFixture, WriteBackOpeningRules) {
  ctx.config.WtqrFP = "D:\\wb\\YYYYMMDD\\wt.log";
  AppendFile f;
  // The dated directory is missing: the order file falls back to .\wt.log.
  ASSERT_TRUE(open_write_back(ctx, WriteBack::Orders, f));
  EXPECT_EQ(f.path(), dir.path + "/wt.log");
  // The name has no extension, so .LOG is added, and the failure message shows the configured path
  // with that ending. The missing directory makes this open fail, unlike the order file above.
  ctx.config.ZJFile = ".\\nodir\\zj";
  AppendFile z;
  EXPECT_FALSE(open_write_back(ctx, WriteBack::Funds, z));
  EXPECT_EQ(u8(logged()), "20230908 10:00:00 打开资金日志文件[.\\nodir\\zj.LOG]失败！\r\n");
  ASSERT_TRUE(make_directory(dir / "log"));
  ctx.config.GPFile = "";
  AppendFile g;
  ASSERT_TRUE(open_write_back(ctx, WriteBack::Positions, g));
  EXPECT_EQ(g.path(), dir.path + "/log/GP_20230908.LOG");  // .\LOG is the existing .\log
}

// A full disk: the writer says so once in the activity log instead of
// losing lines without a word.
TEST_F(TraderFixture, AWriteBackTheDiskRefusesIsLoggedOnce) {
  login();
  AppendFile full;
  ASSERT_TRUE(full.open(dir / "full.log"));
  for (int i = 0; i < 3; ++i) ctx.order_write_queue.push(order('1', std::to_string(i).c_str(), '1', '2', i + 1));
  // The writer runs on this thread with its flag already 0, so it has to empty the queue and
  // return by itself; one that waited for more orders would hang the test.
  std::atomic<int> running{0};
  {
    // A file-size limit of 0 refuses every write, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft one again afterwards.
    struct rlimit none = saved;
    none.rlim_cur = 0;
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that the writer can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    run_order_writer(ctx, full, running);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
  }
  const std::string log = u8(logged());
  EXPECT_NE(log.find("20230908 10:00:00 回写文件[" + dir / "full.log" + "]写入失败！\r\n"), std::string::npos) << log;
  // Equal first and last positions mean one occurrence, given that the check above has found the
  // text at all.
  EXPECT_EQ(log.find("写入失败"), log.rfind("写入失败"));
}

// Nothing planted at the name of the error log or of a write-back log can
// block the desk or be written through: a FIFO is refused at once, a link
// is not followed; the write-back says it could not open its file.
TEST_F(TraderFixture, ALogNameHoldingAFifoOrALinkIsRefusedWithoutWaiting) {
  spit(dir / "victim", "keep");
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
  } plants[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link", [&](const std::string& p) { std::filesystem::create_symlink(dir / "victim", p); }},
      {"dangling link", [&](const std::string& p) { std::filesystem::create_symlink(dir / "nowhere", p); }},
  };
  ctx.config.err_log_file = ".\\log\\err.log";
  ctx.config.ZJFile = ".\\log\\zj.log";
  const std::string err = dir / "log/err.log", zj = dir / "log/zj.log";
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    p.plant(err);
    p.plant(zj);
    // Opening a FIFO for writing normally blocks until a reader opens the other end, hence the
    // bounded call.
    EXPECT_TRUE(ends_without_waiting(err, [&] { ctx.state->reopen_error_log(); }));
    EXPECT_FALSE(ctx.state->m_errLogFile.is_open());
    ctx.state->write_error_log("line\r\n");
    AppendFile f;
    // Starts as true so that the false expected below has to come from the call itself.
    bool opened = true;
    EXPECT_TRUE(ends_without_waiting(zj, [&] { opened = open_write_back(ctx, WriteBack::Funds, f); }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(u8(logged()), "20230908 10:00:00 打开资金日志文件[.\\log\\zj.log]失败！\r\n");
    std::filesystem::remove(err);
    std::filesystem::remove(zj);
  }
  EXPECT_EQ(slurp(dir / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // With the name free again the same call succeeds, so the refusals came from what was planted
  // and not from the path.
  ctx.state->reopen_error_log();
  EXPECT_TRUE(ctx.state->m_errLogFile.is_open());
}

TEST_F(TraderFixture, WritersDrainEverythingQueuedBeforeTheClose) {
  login();
  ctx.config.plxd = 1;
  ctx.config.WtqrRLog = ctx.config.CjRLog = ctx.config.ZJLog = ctx.config.GPLog = ctx.config.ZHGPLog = 1;
  ctx.config.WtqrFP = ".\\wt.log";
  ctx.config.CjFP = ".\\cj.log";
  ctx.config.ZJFile = ".\\zj.log";
  ctx.config.GPFile = ".\\gp.log";
  ctx.config.ZHGPFile = ".\\zhgp.log";
  spi().set_view(&view);
  DeskWorkers workers(ctx, view);
  workers.start();
  CKIRVQvexJQTradeField t{};
  t.ExchangeID = '1';
  set_field(t.OrderSysID, "1");
  std::thread feeder([&] {
    for (int i = 0; i < 300; ++i) {
      auto o = order('1', std::to_string(i).c_str(), '1', '2', i + 1);
      api->deliver([o](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&o); });
      set_field(t.TradeID, std::to_string(i).c_str());
      api->deliver([t](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnTrade(&t); });
    }
  });
  feeder.join();
  // The join comes first because the queue can be empty for a moment while the feeder is still
  // adding to it.
  ASSERT_TRUE(api->wait_idle());
  CKIRVQvexJQPositionField p{};
  ctx.position_write_queue.push(p);
  ctx.zj_due = 1;
  workers.stop();
  auto lines = [&](const char* name) {
    std::string s = slurp(dir / name);
    return std::count(s.begin(), s.end(), '\n');
  };
  EXPECT_EQ(lines("wt.log"), 300);
  EXPECT_EQ(lines("cj.log"), 300);
  EXPECT_EQ(lines("zj.log"), 1);
  EXPECT_EQ(lines("gp.log"), 1);
  std::string cj = slurp(dir / "cj.log");
  // The file ends in a newline, so the search starts one character before it to find the end of
  // the previous line.
  std::string last = cj.substr(cj.rfind('\n', cj.size() - 2) + 1);
  // The last trade is checked because trade 0 is delivered before order "1" and could be written
  // without its number. Order "1" was made with i = 1 and so carries 2.
  EXPECT_EQ(last.substr(0, 2), "2,");  // IInfo of order "1", stored by then
}
