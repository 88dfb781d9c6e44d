/*
 * Drives run_batch on a thread of its own against a fake trader API, with a real batch file in the
 * test's folder and an injected clock. A test writes the file, starts the runner, waits until
 * enough lines are done, stops it, and then compares three results: the lines of the error log,
 * the counters of the newest file record and the requests that reached the API. Orders that cancel
 * lines refer to are reported beforehand through the trader callbacks. The last two tests use
 * BatchBasket, which opens and finishes runs itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "batch.h"
#include "gbk.h"
#include "profile.h"
#include "trader_fixture.h"

using namespace orv::desk;
using namespace orv::desk::testkit;

namespace {

// Polls f every millisecond and returns as soon as it holds. The call after the deadline gives a
// condition met during the last sleep one more chance. The long default costs time only when a
// test fails.
bool eventually(const std::function<bool()>& f, int ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Logs in, then sets up the least a batch line needs to be accepted: account ACC1, shareholder
// account A123 on exchange 1, and security 10005678. The lines in the tests are built on these
// values, so changing one here turns accepted lines into refused ones.
struct BatchFixture : TraderFixture {
  RecordingPort dialog;
  BatchControl ctl;
  std::thread runner;

  void SetUp() override {
    TraderFixture::SetUp();
    login();
    ctx.account = "ACC1";
    CKIRVQvexJQShareholderAccountField sh{};
    sh.ExchangeID = '1';
    set_field(sh.ShareholderID, "A123");
    // The callback takes a pointer to non-const data, so the captured copy must be changeable,
    // hence mutable.
    call([sh](CKIRVQvexJQTraderSpi& s) mutable { s.OnRspQryShareholderAccount(&sh, nullptr, 1, true); });
    CKIRVQvexJQSecurityField sec{};
    sec.ExchangeID = '1';
    set_field(sec.SecurityID, "10005678");
    // Buy volumes must be multiples of this: 10 and 5 go out, 7 is refused as a wrong volume. The
    // sell lines in the tests are not held to it, as volume 1 is sent there.
    sec.BuyTradingUnit = 5;
    ctx.securities.insert_first(sec);
    ctl.dialog = &dialog;
    ctl.path = ".\\batch.txt";
  }
  // Joins the runner even when an ASSERT has left the test early; destroying a std::thread that is
  // still joinable would end the whole program.
  void TearDown() override { stop(); }

  void start() {
    // Set before the thread exists, so that the runner cannot find a 0 left by an earlier stop()
    // and end at once.
    ctl.running = 1;
    runner = std::thread([this] { run_batch(ctx, ctl); });
  }
  // Clears the flag first, since join would otherwise wait for a runner that has no reason to end.
  // The joinable check lets a test call it and TearDown call it again.
  void stop() {
    ctl.running = 0;
    if (runner.joinable()) runner.join();
  }
  // The newest record, which is that of the latest run. The list must not be empty, so tests call
  // it after done() has held.
  PlxdFileRecord record() { return ctx.plxd_files.snapshot().back(); }
  // Holds once the newest record counts at least this many lines and the dialog has been sent a
  // WM_BATCH_ORDERS. Blank, short and overlong lines are not counted in LinesDone, so the number
  // to wait for can be smaller than the number of lines in the file.
  bool done(int lines) {
    auto list = ctx.plxd_files.snapshot();
    return !list.empty() && list.back().LinesDone >= lines && dialog.count(WM_BATCH_ORDERS) > 0;
  }
  // The setting's LOG folder is the log folder the state object made first.
  std::string error_log() { return from_gbk(slurp(dir / "log/ERR_20230908.LOG")); }
};

}  // namespace

TEST_F(BatchFixture, EveryCheckHasItsCodeAndResultLine) {
  auto traded = order('1', "900", '3', '2', 50);
  auto cancelled = order('1', "901", '5', '2', 51);
  auto live = order('1', "902", '1', '2', 52);
  call([=](CKIRVQvexJQTraderSpi& s) mutable {
    s.OnRtnOrder(&traded);
    s.OnRtnOrder(&cancelled);
    s.OnRtnOrder(&live);
  });
  struct Row {
    std::string line;
    int code;           // 0: accepted or passed over
    std::string text;   // the result line's text ("" none)
  } rows[] = {
      {"5,ACC1,1,10005678,0,0,0,0.1,10,0,#", 0, ""},
      {"5,ACC1,1,10005678,0,0,0,0.1,10,0,#", -1, "重复下单"},
      {"6,ACC1,1,10005678,0,0,0,0.1,10,0,#,x", -3, "格式错误"},
      {"7,ACC1,1,,0,0,0,0.1,10,0,#", -4, "数据错误"},
      {"0,ACC1,1,10005678,0,0,0,0.1,10,0,#", -4, "数据错误"},
      {"8,ACC1,1,10005678,0,0,0,0.1,10,1,#", -4, "数据错误"},
      {"9,OTHER,1,10005678,0,0,0,0.1,10,0,#", -5, "帐户错误"},
      // No shareholder account on the exchange (one the investor lacks, or
      // none at all): a result line like any other.
      {"10,ACC1,2,10005678,0,0,0,0.1,10,0,#", -6, "无股东帐户"},
      {"24,ACC1,9,10005678,0,0,0,0.1,10,0,#", -6, "无股东帐户"},
      // Fewer than ten commas: refused with its line, and no line done.
      {"25,ACC1,1,10005678,0,0,0,0.1,10,0", -3, "非完整行"},
      {"11,ACC1,1,10005678,0,0,Z,0.1,10,0,#", -13, "价格类型错误"},
      {"12,ACC1,1,10005678,0,0,0,0,10,0,#", -8, "价格错误"},
      {"21,ACC1,1,10005678,0,0,0,nan,10,0,#", -8, "价格错误"},
      {"22,ACC1,1,10005678,0,0,3,inf,10,0,#", -8, "价格错误"},
      {"23,ACC1,1,10005678,0,0,0,1e300,10,0,#", -8, "价格错误"},
      {"13,ACC1,1,10005678,0,0,K,0,10,0,#", 0, ""},
      {"14,ACC1,1,10005678,0,0,0,0.1,7,0,#", -9, "数量错误"},
      {"15,ACC1,1,10005678,1,0,0,0.1,0,0,#", -9, "数量错误"},
      {"16,ACC1,1,10005678,0,0,0,0,1,1,50", -10, "已成交无法撤单"},
      {"17,ACC1,1,10005678,0,0,0,0,1,1,51", -10, "已撤单无法撤单"},
      {"18,ACC1,1,10005678,0,0,0,0,1,1,52", 0, ""},
      {"19,ACC1,1,10005678,0,0,0,0,1,1,999", -12, "撤单无对应委托"},
      {"20,ACC1,1,10005678,0,0,0,0,1,1,5", -12, "撤单无对应委托[批内撤]"},
  };
  std::string file;
  for (auto& r : rows) file += r.line + "\r\n";
  spit(dir / "batch.txt", file);
  start();
  ASSERT_TRUE(eventually([&] { return done(22); }));
  stop();
  std::string log = error_log();
  for (auto& r : rows) {
    if (r.text.empty()) continue;
    // A result line is the time stamp, the batch line as written, the text, a space and CRLF.
    // Searching for all of it shows that the line was refused for the expected reason and no
    // other.
    EXPECT_NE(log.find("20230908 10:00:00," + r.line + "," + r.text + " \r\n"), std::string::npos) << r.line;
  }
  auto rec = record();
  EXPECT_EQ(rec.ValidCount, 3);
  EXPECT_EQ(rec.InvalidCount, 20);
  EXPECT_EQ(rec.ErrorCode, -12);
  EXPECT_EQ(rec.LinesDone, 22);
  EXPECT_EQ(rec.StartLine, 1);

  auto sent = api->requests("ReqInputOrder");
  ASSERT_EQ(sent.size(), 2u);
  auto o = sent[0].as<CKIRVQvexJQInputOrderField>();
  EXPECT_EQ(o.IInfo, 5);
  EXPECT_EQ(o.OrderPriceType, '2');
  EXPECT_EQ(o.TimeCondition, '3');
  EXPECT_EQ(o.VolumeCondition, '1');
  EXPECT_EQ(o.VolumeTotalOriginal, 10);
  EXPECT_EQ(o.LimitPrice, 0.1);
  EXPECT_STREQ(o.ShareholderID, "A123");
  EXPECT_STREQ(o.InvestorID, "U1");
  EXPECT_EQ(o.CombHedgeFlag[0], '1');
  EXPECT_EQ(sent[1].as<CKIRVQvexJQInputOrderField>().OrderPriceType, '1');  // K
  EXPECT_EQ(api->requests("ReqInputOrderAction").size(), 1u);
}

// Every field is taken whole or the line is refused: nothing is read up to
// the first bad character, wrapped into range or cut to fit a record field.
TEST_F(BatchFixture, AFieldThatIsNotWhollyValidRefusesItsLineAndSendsNothing) {
  auto live = order('1', "902", '1', '2', 52);
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&live); });
  // Thirty characters is the longest security code accepted and twenty the longest combination
  // code. The bad rows put one character in front of each, so both sides of the limit are tested.
  const std::string code30(30, '7');
  const std::string comb20(20, 'C');
  // Many bad values would turn into plausible ones if read carelessly. 4294967306 is 2^32 + 10 and
  // would wrap to 10, -4294967295 would wrap to 1, 0x10 would be 16, and 0x34 is 52, the number of
  // the live order. Row 24 is built with an explicit length of 35 because a plain literal would
  // end at its NUL.
  struct Row {
    std::string line;
    int code;
    std::string text;
  } good[] = {
      {"1,ACC1,1,10005678,0,0,0,0.1,10,0,#", 0, ""},
      {"2,ACC1,1," + code30 + ",1,0,0,1.5,2147483647,0,#", 0, ""},
      {"3,ACC1,1,10005678,A,0,0,0,5,0,x", 0, ""},
      {"4,ACC1,1,10005678,B,0,0," + comb20 + ",3,0,x", 0, ""},
      {"5,ACC1,1,10005678,0,0,0,0,1,1,52", 0, ""},
  },
    bad[] = {
      {"10,ACC1,1,10005678,1,0,0,0.1,4294967306,0,#", -9, "数量错误"},
      {"11,ACC1,1,10005678,1,0,0,0.1,99999999999,0,#", -9, "数量错误"},
      {"12,ACC1,1,10005678,1,0,0,0.1,2147483648,0,#", -9, "数量错误"},
      {"13,ACC1,1,10005678,1,0,0,0.1,10abc,0,#", -9, "数量错误"},
      {"14,ACC1,1,10005678,1,0,0,0.1,1e3,0,#", -9, "数量错误"},
      {"15,ACC1,1,10005678,1,0,0,0.1,-4294967295,0,#", -9, "数量错误"},
      {"16,ACC1,1,10005678,1,0,0,0.1,0x10,0,#", -9, "数量错误"},
      {"17,ACC1,1,10005678,1,0,0,0x10,1,0,#", -8, "价格错误"},
      {"18,ACC1,1,10005678,1,0,0,1e1,1,0,#", -8, "价格错误"},
      {"19,ACC1,1,10005678,1,0,0,0.1.2,1,0,#", -8, "价格错误"},
      {"20,ACC1,1,10005678,1,0,0,0.15abc,1,0,#", -8, "价格错误"},
      {"21,ACC1,1,10005678,1,0,0,.,1,0,#", -8, "价格错误"},
      {"22,ACC1,1," + std::string(50, '1') + ",1,0,0,0.1,1,0,#", -4, "数据错误"},
      {"23,ACC1,1,7" + code30 + ",1,0,0,0.1,1,0,#", -4, "数据错误"},
      {std::string("24,ACC1,1,1000\0" "5678,1,0,0,0.1,1,0,#", 35), -4, "数据错误"},
      {"25,ACC1,1,1000 5678,1,0,0,0.1,1,0,#", -4, "数据错误"},
      {"26,ACC1,1,1000\t5678,1,0,0,0.1,1,0,#", -4, "数据错误"},
      {"27,ACC1,1,10005678,A,0,0,0,5x,0,x", -9, "数量错误"},
      {"28,ACC1,1,7" + code30 + ",A,0,0,0,5,0,x", -4, "数据错误"},
      {"29,ACC1,1,10005678,B,0,0,C" + comb20 + ",3,0,x", -4, "数据错误"},
      {"30,ACC1,1,10005678,B,0,0," + comb20 + ",4294967299,0,x", -9, "数量错误"},
      {"31,ACC1,1,10005678,0,0,0,0,1,1,52abc", -4, "数据错误"},
      {"32,ACC1,1,10005678,0,0,0,0,1,1,0x34", -4, "数据错误"},
  };
  std::string file;
  for (const Row& r : good) file += r.line + "\r\n";
  for (const Row& r : bad) file += r.line + "\r\n";
  spit(dir / "batch.txt", file);
  const int lines = static_cast<int>(std::size(good) + std::size(bad));
  start();
  ASSERT_TRUE(eventually([&] { return done(lines); }));
  stop();

  const std::string log = error_log();
  for (const Row& r : bad) {
    // For row 24 the log is therefore expected to show "24,ACC1,1,1000" followed directly by the
    // text.
    const std::string shown = r.line.c_str();  // a result line is text: it ends at a NUL
    EXPECT_NE(log.find("20230908 10:00:00," + shown + "," + r.text + " \r\n"), std::string::npos) << shown;
  }
  auto rec = record();
  EXPECT_EQ(rec.InvalidCount, static_cast<int>(std::size(bad)));
  EXPECT_EQ(rec.ValidCount, 3);  // two orders and the cancel; exercises and combinations are not counted
  // Row 32 is the last line of the file and leaves its code here.
  EXPECT_EQ(rec.ErrorCode, -4);

  // Only the good lines reached the trader API, each with its own values.
  auto orders = api->requests("ReqInputOrder");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].as<CKIRVQvexJQInputOrderField>().VolumeTotalOriginal, 10);
  auto sell = orders[1].as<CKIRVQvexJQInputOrderField>();
  EXPECT_EQ(std::string(sell.SecurityID), code30);
  EXPECT_EQ(sell.VolumeTotalOriginal, 2147483647);
  EXPECT_EQ(sell.LimitPrice, 1.5);
  auto exercises = api->requests("ReqInputExercise");
  ASSERT_EQ(exercises.size(), 1u);
  EXPECT_EQ(exercises[0].as<CKIRVQvexJQInputExerciseField>().Volume, 5);
  auto combs = api->requests("ReqInputCombOrder");
  ASSERT_EQ(combs.size(), 1u);
  EXPECT_EQ(std::string(combs[0].as<CKIRVQvexJQInputCombOrderField>().ExchangeCombID), comb20);
  EXPECT_EQ(api->requests("ReqInputOrderAction").size(), 1u);
}

// A line is one request only by the number it sends as IInfo; a field that
// stands for one character is exactly one; a line of none of the forms is a
// refusal with its result line, never passed over.
TEST_F(BatchFixture, SequenceNumbersAreComparedAsSentAndOneCharacterFieldsAreStrict) {
  auto live = order('1', "902", '1', '2', 52);
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&live); });
  struct Row {
    std::string line;
    int code;  // 0: sent
    std::string text;
  } rows[] = {
      {"30,ACC1,1,10005678,0,0,0,0.1,5,0,#", 0, ""},
      {"030,ACC1,1,10005678,0,0,0,0.1,5,0,#", -1, "重复下单"},
      {"000000030,ACC1,1,10005678,0,0,0,0.1,5,0,#", -1, "重复下单"},
      {"0000000000030,ACC1,1,10005678,0,0,0,0.1,5,0,#", -1, "重复下单"},
      {"31,ACC1,1,10005678,A,0,0,0,5,0,x", 0, ""},
      {"0031,ACC1,1,10005678,A,0,0,0,5,0,x", -1, "重复下单"},
      {"32,ACC1,1,10005678,B,0,1,CC,3,0,x", 0, ""},
      {"032,ACC1,1,10005678,B,0,1,CC,3,0,x", -1, "重复下单"},
      {"052,ACC1,1,10005678,0,0,0,0.1,5,0,#", -1, "重复下单"},  // the IInfo of a known order
      {"2147483648,ACC1,1,10005678,0,0,0,0.1,5,0,#", -4, "数据错误"},
      {"40,ACC1,1,10005678,0,0,0,0,1,1,0030", -12, "撤单无对应委托[批内撤]"},
      {"50,ACC1,1XYZ,10005678,0,0,0,0.1,5,0,#", -4, "数据错误"},
      {"51,ACC1,1,10005678,Cxyz,0,0,0.1,5,0,#", -4, "数据错误"},
      {"52,ACC1,1,10005678,0,0xyz,0,0.1,5,0,#", -4, "数据错误"},
      {"53,ACC1,1,10005678,0,0,0,0.1,5,0abc,#", -4, "数据错误"},
      {"54,ACC1,1,10005678,0,0,0,0.1,5,0,#abc", -4, "数据错误"},
      {"55,ACC1,1,10005678,A,0xx,0,0,5,0,x", -4, "数据错误"},
      {"56,ACC1,1,10005678,Axx,0,0,0,5,0,x", -4, "数据错误"},
      {"57,ACC1,1,10005678,B,0,1xx,CC,3,0,x", -4, "数据错误"},
      {"58,ACC1,1,10005678,B,0yy,1,CC,3,0,x", -4, "数据错误"},
      {"59,ACC1,1,10005678,0,0,0,0,1,1x,52", -4, "数据错误"},
      {"60,ACC1,1,10005678,0,0,0,0.1,5,2,#", -4, "数据错误"},
      {"61,ACC1,1,10005678,0,0,0,0.1,5,0,x", -4, "数据错误"},
      // The price must fit before it is scaled to ten-thousandths.
      {"70,ACC1,1,10005678,1,0,0,922337203685477,1,0,#", 0, ""},
      {"71,ACC1,1,10005678,1,0,0,922337203685478,1,0,#", -8, "价格错误"},
      {"72,ACC1,1,10005678,1,0,0,-922337203685478,1,0,#", -8, "价格错误"},
  };
  std::string file;
  for (const Row& r : rows) file += r.line + "\r\n";
  spit(dir / "batch.txt", file);
  const int lines = static_cast<int>(std::size(rows));
  start();
  ASSERT_TRUE(eventually([&] { return done(lines); }));
  stop();

  const std::string log = error_log();
  int refused = 0;
  for (const Row& r : rows) {
    // The stamp in front is what keeps the rows apart: without it, the accepted "30,ACC1,..."
    // would be found inside the result line of "030,ACC1,...".
    const bool logged = log.find("20230908 10:00:00," + r.line + ",") != std::string::npos;
    EXPECT_EQ(logged, r.code != 0) << r.line;
    if (r.code == 0) continue;
    ++refused;
    EXPECT_NE(log.find("20230908 10:00:00," + r.line + "," + r.text + " \r\n"), std::string::npos) << r.line;
  }
  EXPECT_EQ(record().InvalidCount, refused);
  EXPECT_EQ(record().LinesDone, lines);

  std::vector<int> sent;
  for (const auto& r : api->requests("ReqInputOrder")) sent.push_back(r.as<CKIRVQvexJQInputOrderField>().IInfo);
  EXPECT_EQ(sent, (std::vector<int>{30, 70}));
  auto exercises = api->requests("ReqInputExercise");
  ASSERT_EQ(exercises.size(), 1u);
  EXPECT_EQ(exercises[0].as<CKIRVQvexJQInputExerciseField>().IInfo, 31);
  auto combs = api->requests("ReqInputCombOrder");
  ASSERT_EQ(combs.size(), 1u);
  EXPECT_EQ(combs[0].as<CKIRVQvexJQInputCombOrderField>().IInfo, 32);
  EXPECT_TRUE(api->requests("ReqInputOrderAction").empty());
}

// Both lines are valid, so the refusal comes from the API call itself. Each must still give a
// result line and count as done; otherwise the wait for two lines would run out.
TEST_F(BatchFixture, RefusalsOfTheApiAreResultLinesToo) {
  auto live = order('1', "902", '1', '2', 52);
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&live); });
  api->rate_limited = true;
  spit(dir / "batch.txt", "5,ACC1,1,10005678,0,0,0,0.1,10,0,#\r\n6,ACC1,1,10005678,0,0,0,0,1,1,52\r\n");
  start();
  ASSERT_TRUE(eventually([&] { return done(2); }));
  stop();
  std::string log = error_log();
  EXPECT_NE(log.find("5,ACC1,1,10005678,0,0,0,0.1,10,0,#,下单失败，Err_Code = -2[超过每秒流量] \r\n"), std::string::npos);
  EXPECT_NE(log.find("6,ACC1,1,10005678,0,0,0,0,1,1,52,撤单发送失败 \r\n"), std::string::npos);
  // The code of the failed cancel, which comes after the failed order and replaces its code.
  EXPECT_EQ(record().ErrorCode, -11);
}

// An exercise or combination order that has no system id yet is found by the
// front through the front, session and reference of the request that made
// it: the batch line's cancel must name all three, as the order lists' does.
TEST_F(BatchFixture, CancelsOfExercisesAndCombinationsNameTheFrontAndSessionOfTheirOrder) {
  // Front, session, reference and number all differ between the two reports, so a swapped field or
  // a value taken from the wrong order shows up in the checks below.
  call([](CKIRVQvexJQTraderSpi& s) {
    CKIRVQvexJQExerciseField e{};
    set_field(e.InvestorID, "U1");
    e.ExchangeID = '1';
    set_field(e.SecurityID, "10005678");
    set_field(e.ExerciseSysID, "E60");
    e.FrontID = 3;
    e.SessionID = 4;
    e.ExerciseRef = 71;
    e.IInfo = 60;
    e.ExerciseStatus = '1';
    s.OnRtnExercise(&e);
    CKIRVQvexJQCombOrderField c{};
    set_field(c.InvestorID, "U1");
    c.ExchangeID = '1';
    set_field(c.SecurityID, "10005678");
    set_field(c.CombOrderSysID, "C61");
    c.FrontID = 5;
    c.SessionID = 6;
    c.CombOrderRef = 72;
    c.IInfo = 61;
    c.CombOrderStatus = '1';
    s.OnRtnCombOrder(&c);
  });
  // The fifth field chooses the kind, A for an exercise and B for a combination; the 1 before the
  // last field makes the line a cancel, and the last field is the number of the order to cancel.
  spit(dir / "batch.txt", "30,ACC1,1,10005678,A,0,0,0,1,1,60\r\n31,ACC1,1,10005678,B,0,0,0,1,1,61\r\n");
  start();
  ASSERT_TRUE(eventually([&] { return done(2); }));
  stop();

  auto exercises = api->requests("ReqInputExerciseAction");
  ASSERT_EQ(exercises.size(), 1u);
  auto e = exercises[0].as<CKIRVQvexJQInputExerciseActionField>();
  EXPECT_EQ(field(e.ExerciseSysID), "E60");
  EXPECT_EQ(e.ExerciseRef, 71);
  EXPECT_EQ(e.FrontID, 3);
  EXPECT_EQ(e.SessionID, 4);
  // The cancel carries the number of its own line, 30, not the 60 of the exercise it cancels.
  EXPECT_EQ(e.IInfo, 30);
  auto combs = api->requests("ReqInputCombOrderAction");
  ASSERT_EQ(combs.size(), 1u);
  auto c = combs[0].as<CKIRVQvexJQInputCombOrderActionField>();
  EXPECT_EQ(field(c.CombOrderSysID), "C61");
  EXPECT_EQ(c.CombOrderRef, 72);
  EXPECT_EQ(c.FrontID, 5);
  EXPECT_EQ(c.SessionID, 6);
  EXPECT_EQ(c.IInfo, 31);
}

// A cancel line names its order by the line that sent it, and says its
// exchange, code and kind as well: a line whose order is not what it says is
// refused with the reason, and nothing goes out for it.
TEST_F(BatchFixture, ACancelLineWhoseOrderIsNotWhatItSaysIsRefused) {
  // One live order serves all four rows. The first three each get one thing wrong about it, the
  // code, the kind or the exchange, and the fourth is right in all three, which shows that the
  // order could be cancelled all along.
  auto live = order('1', "902", '1', '2', 52);
  call([=](CKIRVQvexJQTraderSpi& s) mutable { s.OnRtnOrder(&live); });
  struct Row {
    std::string line;
    std::string text;  // the result line's text ("" sent)
  } rows[] = {
      {"40,ACC1,1,10009999,0,0,0,0,1,1,52", "撤单找到的委托[902]不是所选的委托(代码不符),未发出"},
      {"41,ACC1,1,10005678,A,0,0,0,1,1,52", "撤单的类别与委托[902]不符,未发出"},
      {"42,ACC1,2,10005678,0,0,0,0,1,1,52", "撤单找到的委托[902]不是所选的委托(委托号不符),未发出"},
      {"43,ACC1,1,10005678,0,0,0,0,1,1,52", ""},
  };
  std::string file;
  for (auto& r : rows) file += r.line + "\r\n";
  spit(dir / "batch.txt", file);
  start();
  ASSERT_TRUE(eventually([&] { return done(4); }));
  stop();
  std::string log = error_log();
  for (auto& r : rows) {
    if (r.text.empty()) continue;
    EXPECT_NE(log.find("20230908 10:00:00," + r.line + "," + r.text + " \r\n"), std::string::npos) << r.line;
  }
  // Row 41 claims an exercise, so a cancel sent by the claimed kind would appear here.
  EXPECT_TRUE(api->requests("ReqInputExerciseAction").empty());
  auto cancels = api->requests("ReqInputOrderAction");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(field(cancels[0].as<CKIRVQvexJQInputOrderActionField>().OrderSysID), "902");
  EXPECT_EQ(record().InvalidCount, 3);
}

TEST_F(BatchFixture, ResumeCountsLinesAsTheyWereCountedAndSkipsBlankAndShortOnes) {
  spit(dir / "batch.txt",
       "1,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n"
       "\r\n"
       "2,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n"
       "1,2,3\r\n"
       "3,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  start();
  // Five lines are in the file, but the blank one and "1,2,3" are not counted, which leaves three.
  ASSERT_TRUE(eventually([&] { return done(3); }));
  stop();
  EXPECT_EQ(record().LinesDone, 3);
  EXPECT_NE(from_gbk(logged()).find("1,2,3,非完整行"), std::string::npos);
  EXPECT_EQ(error_log(), "20230908 10:00:00,1,2,3,非完整行 \r\n");
  EXPECT_EQ(api->requests("ReqInputOrder").size(), 3u);

  // A second basket on the same file resumes after the lines counted.

  append(dir / "batch.txt", "\r\n4,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n5,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  // done() also asks for a WM_BATCH_ORDERS, so the first run's messages are taken out before the
  // second run starts.
  dialog.take();
  start();
  ASSERT_TRUE(eventually([&] { return done(5); }));
  stop();
  EXPECT_EQ(error_log(), "20230908 10:00:00,1,2,3,非完整行 \r\n");  // passed over, not refused again
  auto rec = record();
  EXPECT_EQ(rec.Seq, 2);
  // The count of lines done by the first run, where a run from the top of the file has 1. Resuming
  // works only if blank and short lines are left out in both runs; counting them would make the
  // second run start at the wrong line.
  EXPECT_EQ(rec.StartLine, 3);
  EXPECT_EQ(rec.LinesDone, 5);
  auto sent = api->requests("ReqInputOrder");
  ASSERT_EQ(sent.size(), 5u);  // nothing sent twice
  EXPECT_EQ(sent[3].as<CKIRVQvexJQInputOrderField>().IInfo, 4);
}

TEST_F(BatchFixture, ALineWrittenInTwoHalvesWaitsForItsEnd) {
  spit(dir / "batch.txt", "");
  start();
  std::thread writer([&] {
    for (int i = 1; i <= 20; ++i) {
      std::string line = std::to_string(i) + ",ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n";
      std::size_t half = line.size() / 2;
      append(dir / "batch.txt", line.substr(0, half));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      append(dir / "batch.txt", line.substr(half));
    }
  });
  writer.join();
  ASSERT_TRUE(eventually([&] { return api->requests("ReqInputOrder").size() == 20; }));
  ASSERT_TRUE(eventually([&] { return done(20); }));
  stop();
  EXPECT_EQ(from_gbk(logged()).find("非完整行"), std::string::npos);
  EXPECT_EQ(record().InvalidCount, 0);
}

// A line far longer than any batch line is not held in memory whole and is
// no order, whatever its first fields say; the lines after it still are.
TEST_F(BatchFixture, AnOverlongLineIsAnIncompleteLineAndSendsNothing) {
  // Already a complete, valid order, so a reader that cut the line at some length and used its
  // start would send number 2.
  const std::string head = "2,ACC1,1,10005678,0,0,0,0.1,5,0,#";
  spit(dir / "batch.txt", "1,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n" + head + std::string(300 * 1024, 'x') +
                              "\r\n3,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  start();
  ASSERT_TRUE(eventually([&] { return done(2); }));
  stop();
  auto sent = api->requests("ReqInputOrder");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].as<CKIRVQvexJQInputOrderField>().IInfo, 1);
  EXPECT_EQ(sent[1].as<CKIRVQvexJQInputOrderField>().IInfo, 3);
  const std::string log = from_gbk(logged());
  EXPECT_NE(log.find(head + "xxx"), std::string::npos);
  EXPECT_NE(log.find("非完整行"), std::string::npos);
  EXPECT_EQ(log.find(std::string(1000, 'x')), std::string::npos);  // its start only
  EXPECT_EQ(record().InvalidCount, 1);
  EXPECT_NE(error_log().find(head + "xxx"), std::string::npos);
  EXPECT_EQ(error_log().find(std::string(1000, 'x')), std::string::npos);
}

// A FIFO is no batch file: the run ends at once, as for a file that cannot be
// opened, instead of waiting for a writer with the basket unable to finish.
TEST_F(BatchFixture, AFifoEndsTheRunAtOnce) {
  const std::string fifo = dir / "batch.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  start();
  const bool ended = eventually([&] { return dialog.count(WM_BATCH_ORDERS) > 0; }, 30000);
  if (!ended) {  // let a runner waiting in open go on, so that it can be stopped
    // A reader blocked in open is released when a writer opens the FIFO; without this, stop()
    // would wait in join for ever. O_NONBLOCK makes the call fail at once when nobody is reading.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  stop();
  EXPECT_TRUE(ended);
  // The run ended before a file record was made, so there is nothing that a later run could resume
  // from.
  EXPECT_TRUE(ctx.plxd_files.snapshot().empty());
  EXPECT_EQ(ctl.runner_active.load(), 0);
}

TEST_F(BatchFixture, PacingPausesAfterEveryHundredAcceptedRequests) {
  std::string file;
  for (int i = 1; i <= 250; ++i) file += std::to_string(i) + ",ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n";
  spit(dir / "batch.txt", file);
  long long before = clock.elapsed_ms();
  // The clock as the last order went: the runner's idle polls after it
  // advance the injected clock for as long as this thread takes to look.
  std::atomic<long long> at_last{-1};
  int orders = 0;
  // Set before the runner starts and cleared after it is joined, so the hook never changes while
  // the runner may be calling it.
  api->on_request = [&](const FakeRequest& r) {
    if (r.name == "ReqInputOrder" && ++orders == 250) at_last = clock.elapsed_ms();
  };
  start();
  ASSERT_TRUE(eventually([&] { return at_last.load() >= 0; }));
  long long paced = at_last.load() - before;
  stop();
  api->on_request = nullptr;
  // The pauses fall after requests 100 and 200. The upper bound is below three pauses, about 2970
  // ms, so an extra one would fail as well.
  EXPECT_GE(paced, 1970);  // two pauses of about 990 ms on the injected clock
  EXPECT_LT(paced, 2900);
}

TEST_F(BatchFixture, WaitsWhileLoggedOutAndDropsNothing) {
  ctx.state->m_bLoggedIn = 0;
  spit(dir / "batch.txt", "1,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  start();
  // Real time for the runner to read the line while logged out. The line must be held, not dropped
  // or refused, because the same line has to go out once the flag is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(api->requests("ReqInputOrder").empty());
  ctx.state->m_bLoggedIn = 1;
  ASSERT_TRUE(eventually([&] { return api->requests("ReqInputOrder").size() == 1; }));
}

TEST_F(BatchFixture, BasketOpensFinishesAndTheModeButtonsStartNothing) {
  BatchBasket basket(ctx, &dialog);
  EXPECT_FALSE(basket.set_mode_button(0, ".\\missing.txt"));
  // The callback stands for the user's answer to the question put by open(): false leaves nothing
  // running, and true further down starts the run.
  EXPECT_FALSE(basket.open(".\\new.txt", [](const std::string&) { return false; }));
  EXPECT_TRUE(path_exists(dir / "new.txt"));  // created empty even when declined
  EXPECT_EQ(ctx.plxd_running.load(), 0);
  ASSERT_TRUE(basket.open(".\\new.txt", [](const std::string&) { return true; }));
  EXPECT_EQ(ctx.plxd_running.load(), 1);
  EXPECT_FALSE(basket.may_close());
  append(dir / "new.txt", "1,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  ASSERT_TRUE(eventually([&] { return api->requests("ReqInputOrder").size() == 1; }));
  basket.finish();
  EXPECT_EQ(ctx.plxd_running.load(), 0);
  EXPECT_TRUE(basket.may_close());
  // Written after finish(), so it would go out only if the mode button started a run. The button
  // returns true and changes the mode, but plxd_running stays 0.
  append(dir / "new.txt", "2,ACC1,1,10005678,0,0,0,0.1,5,0,#\r\n");
  EXPECT_TRUE(basket.set_mode_button(1, ".\\new.txt"));
  EXPECT_EQ(basket.mode(), 1);
  EXPECT_EQ(ctx.plxd_running.load(), 0);

  std::string chosen = basket.choose_placeholder_path(".\\in\\PLXD_YYYYMMDD.txt");
  EXPECT_EQ(chosen, ".\\in\\PLXD_20230908.txt");
  // The setting keeps the pattern while the caller gets the path with the clock's date filled in,
  // so the same setting gives a new file name on another day.
  EXPECT_EQ(profile_string(ctx.config.config_ini, "TRADE", "plxdfile", ""), ".\\in\\PLXD_YYYYMMDD.txt");
  EXPECT_EQ(batch_error_text(-13), GBK("价格类型错误"));
  EXPECT_EQ(batch_error_text(0), "");
}

TEST_F(BatchFixture, ContractRefreshIsBoundedWhenNoAnswerComes) {
  BatchBasket basket(ctx, &dialog);
  // The fake API takes each query and no answer follows, so the call gives up after three queries
  // and returns that number, where waiting for an answer would never end.
  EXPECT_EQ(basket.refresh_contracts(60), 3);
  EXPECT_EQ(api->requests("ReqQrySecurity").size(), 3u);
}
