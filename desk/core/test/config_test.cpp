/*
 * Loads the desk settings from small ini files in a temporary folder and checks what DeskConfig
 * then holds. The first test gives every default from an empty file, the second the rules applied
 * to values that are too long, malformed or dependent on each other. Both call load_start_settings
 * before load_view_settings, as some values are written back to config.ini by the loading itself.
 * The last test guards the numbering of the window messages.
 */
#include <gtest/gtest.h>

#include <set>

#include "desk_config.h"
#include "desk_context.h"
#include "desk_messages.h"
#include "profile.h"
#include "recording_port.h"

using namespace orv::desk;
using orv::desk::testkit::slurp;
using orv::desk::testkit::spit;
using orv::desk::testkit::TempDir;

TEST(DeskConfig, EmptyFilesGiveTheDefaults) {
  TempDir dir;
  ManualClock clock({2023, 9, 8, 9, 0, 0});
  DeskContext ctx(dir.path, clock);
  spit(dir / "config.ini", "");
  load_start_settings(ctx.config);
  // The clock's date fills the YYYYMMDD in plxdfile, while the other log paths keep their pattern.
  // The 1e7 reaches counter_frequency only when traces is 1.
  load_view_settings(ctx.config, clock.now(), 1e7);
  const DeskConfig& c = ctx.config;
  EXPECT_EQ(c.isLicense, 0);
  EXPECT_EQ(c.AccountUsing, 2);
  EXPECT_EQ(c.khhlen, 8);  // AccountUsing 2 writes 8 before it is read
  EXPECT_FALSE(c.batch_mode());
  EXPECT_EQ(c.SelfDealCheck, 1);
  EXPECT_EQ(c.WTCX, 1);
  EXPECT_EQ(c.CJCX, 0);
  EXPECT_EQ(c.wt_cjsl, 1);
  EXPECT_EQ(c.nWADD, 100);
  EXPECT_EQ(c.maxwtsl, 1000);
  EXPECT_EQ(c.cdxssl, 10);
  EXPECT_EQ(c.cjxssl, 10);
  EXPECT_EQ(c.bljgxsws, 2);
  EXPECT_EQ(c.backspace_onechar, 1);
  EXPECT_EQ(c.khhbwc, "0");
  EXPECT_EQ(c.mrjgts, "none");
  EXPECT_EQ(c.xs0xs, "10,1000");
  EXPECT_EQ(c.xs2xs, "");
  EXPECT_EQ(c.err_log_file, ".\\LOG\\ERR_YYYYMMDD.LOG");
  EXPECT_EQ(c.WtqrFP, ".\\LOG\\WT_YYYYMMDD.LOG");
  EXPECT_EQ(c.HYXXfile, ".\\LOG\\HYXX_YYYYMMDD.LOG");
  EXPECT_EQ(c.plxdfile, ".\\LOG\\PLXD_20230908.LOG");
  EXPECT_EQ(c.k_buy.code, 65);
  EXPECT_EQ(c.wtkscd_last.code, 114);
  EXPECT_EQ(c.deleteonechar.code, 32);
  EXPECT_EQ(c.counter_frequency, 0);  // TraceS off
  EXPECT_EQ(c.TD_Actual, 8);
  // The start wrote khhlen and the (empty) prefix copy, nothing else.
  EXPECT_EQ(slurp(dir / "config.ini"), "[TRADE]\r\nkhhlen=8\r\nkhhbwqz=\r\n");
}

TEST(DeskConfig, FileValuesAndTheirRules) {
  TempDir dir;
  ManualClock clock({2023, 9, 8, 9, 0, 0});
  DeskContext ctx(dir.path, clock);
  std::string fronts;
  // Each address has 27 characters, so six with five commas make 167, well past the 99 at which
  // defaultkhh is cut.
  for (int i = 0; i < 6; ++i) fronts += (i ? "," : "") + std::string("tcp://192.168.100.10") + std::to_string(i) + ":17001";
  ASSERT_GT(fronts.size(), 99u);
  // Sections and keys are in another letter case than the code uses, so finding them at all shows
  // that case is ignored.
  spit(dir / "config.ini",
       "[comm]\r\nTD=" + fronts + "\r\ntraces=1\r\n[trade]\r\nzjlog=1\r\nk_buy=66\r\nk_sell=66,b\r\n"
       "cdxssl=20\r\ncjxssl=5\r\nplxdfile=D:\\in\\YYYYMMDD\\%s%n.log\r\nmrgdje=12.5x\r\n"
       "defaultkhh=" + std::string(120, 'k') + "\r\n");
  spit(dir / "address.ini", "[NOWUSING]\r\naccountusing=3\r\n[account]\r\nprefixion=0001\r\n");
  load_start_settings(ctx.config);
  load_view_settings(ctx.config, clock.now(), 1e7);
  const DeskConfig& c = ctx.config;
  EXPECT_EQ(c.TD, fronts);  // several fronts are never cut mid-address
  EXPECT_EQ(c.defaultkhh.size(), 99u);
  EXPECT_EQ(c.khhlen, 12);  // AccountUsing 3 writes nothing
  EXPECT_EQ(c.ZJLog, 1);
  // A key setting needs its comma: "66" alone gives code 0, while "66,b" gives 66.
  EXPECT_EQ(c.k_buy.code, 0);
  EXPECT_EQ(c.k_sell.code, 66);
  // The file says 5, but the value is raised to cdxssl, which is 20.
  EXPECT_EQ(c.cjxssl, 20);
  EXPECT_EQ(c.counter_frequency, 1e7);
  // The number is read up to the first character that does not belong to it, unlike the fields of
  // a batch line.
  EXPECT_EQ(c.mrgdje, 12.5);
  // The value read is never a format: "%s%n" stays as written.
  EXPECT_EQ(c.plxdfile, "D:\\in\\20230908\\%s%n.log");
  // Loading copied the prefix from address.ini into config.ini.
  EXPECT_EQ(profile_string(c.config_ini, "TRADE", "khhbwqz", ""), "0001");
}

TEST(DeskMessages, IdsAreWmUserPlusNAndUnique) {
  const unsigned ids[] = {WM_LOGIN_DONE, WM_SELECT_SIDE, WM_FUNDS_READY, WM_POSITIONS_READY, WM_OPEN_PARAMS,
                          WM_ORDER_LIST_ACTION, WM_OPEN_FUNDS, WM_CLEAR_PRICE, WM_FOCUS_NEXT, WM_FOCUS_PREV,
                          WM_SHOW_STATUS, WM_ORDER_CHANGED, WM_ORDERS_READY, WM_TRADES_READY,
                          WM_SHAREHOLDERS_READY, WM_INVESTOR_FEES_READY, WM_TRADING_FEES_READY,
                          WM_SECURITIES_READY, WM_SKIP_FEE_QUERY, WM_FUNDS_DLG_CLOSED, WM_SEND_ORDER,
                          WM_FUND_TRANSFER_DONE, WM_RESTORE_FOCUS, WM_FUND_TRANSFER_FAILED, WM_RECONNECTED,
                          WM_QUOTE_UPDATE, WM_OPEN_QUOTE, WM_QUOTE_DLG_CLOSED, WM_LOCK_SCREEN, WM_BATCH_ORDERS,
                          WM_ZJLOG_DUE, WM_GPLOG_DUE, WM_STOCK_TRANSFER_DONE, WM_STOCK_TRANSFER_DLG_CLOSED,
                          WM_TRANSFER_DETAILS_READY, WM_STOCK_INQUIRY_DONE, WM_STOCK_TRANSFER_FAILED,
                          WM_BATCH_DLG_CLOSED, WM_ZHGPLOG_DUE, WM_COMB_POSITIONS_READY, WM_MARKET_DATA,
                          WM_SPEAK_ALARM};
  std::set<unsigned> seen(std::begin(ids), std::end(ids));
  // Two messages with the same number would merge in the set and make it smaller than the list.
  EXPECT_EQ(seen.size(), 42u);  // +116, +118 and +127 are not named either
  for (unsigned id : ids) {
    // WM_USER is 1024, so the range runs from +100 to +147. That is 48 numbers, of which 42 are
    // used and six left out: the three named above, and +110, +115 and +119, checked below.
    EXPECT_GE(id, 1124u);
    EXPECT_LE(id, 1171u);
  }
  EXPECT_FALSE(seen.count(1134) || seen.count(1139) || seen.count(1143));
  EXPECT_EQ(WM_MARKET_DATA, 1170u);
}
