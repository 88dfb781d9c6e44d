// The parameter dialog's checks and writes: which hint texts pass (by text
// comparison), the ratio range, the keys written and their order, and that a
// refused save leaves the file and the settings as they were.
#include "param_logic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "profile.h"
#include "recording_port.h"

namespace desk {
namespace {

using orv::desk::testkit::TempDir;

// Baseline that check_params accepts. The tests take a copy and change just the fields they are
// about, so a new field with a rule of its own needs a passing value here. The reserve fields keep
// their defaults, and WtqrFP is filled so that its absence outside batch mode can be seen.
ParamValues valid() {
  ParamValues v;
  v.mrgdje = 5000;
  v.mrgdsl = 10;
  v.mcgdsl = 20;
  v.maxwtsl = 100;
  v.nWADD = 5;
  v.mrjgts = "mcp1";
  v.mcjgts = "mrp1";
  v.WtqrFP = ".\\LOG\\WT.LOG";
  return v;
}

// The accepted hints form a closed list, not a pattern or a number range: mrp10 passes while mrp9
// fails. Case and a trailing blank count too, so "MRP1" and "zxj " are refused, and so is an empty
// text.
TEST(ParamLogic, HintTextsCompareAsText) {
  const std::pair<const char*, bool> cases[] = {
      {"none", true}, {"zxj", true},   {"mrp3", true},  {"mcp5", true},  {"mrp10", true}, {"mcp1", true},
      {"mrp9", false}, {"MRP1", false}, {"mcp0", false}, {"mcp6", false}, {"", false},     {"None", false},
      {"mrp", false}, {"zxj ", false}};
  for (auto [hint, ok] : cases) EXPECT_EQ(hint_text_ok(hint), ok) << hint;
}

TEST(ParamLogic, ChecksTheRatioThenTheSellHintThenTheBuyHint) {
  struct Case {
    int type;
    double reserve;
    const char* buy;
    const char* sell;
    int field;  // 0: accepted
  };
  // The ratio counts only with type 1, which is why type 0 accepts 5.0. Both ends are out, and the
  // lower end has some tolerance: 0.00001 is refused although it is above zero, while 0.99999
  // passes. The rows with several bad values fix the order of the checks, as the first failure is
  // the one returned.
  const Case cases[] = {
      {1, 0.5, "zxj", "zxj", 0},          {1, 1.0, "zxj", "zxj", kIdReserve},
      {1, 0.0, "zxj", "zxj", kIdReserve}, {1, 0.00001, "zxj", "zxj", kIdReserve},
      {1, 0.99999, "zxj", "zxj", 0},      {0, 0.0, "zxj", "zxj", 0},
      {0, 5.0, "zxj", "zxj", 0},          {1, 5.0, "bad", "bad", kIdReserve},
      {0, 0.0, "bad", "bad", kIdSellHint}, {0, 0.0, "bad", "mrp1", kIdBuyHint},
  };
  for (const Case& c : cases) {
    ParamValues v = valid();
    v.ylzjfs = c.type;
    v.ylzj = c.reserve;
    v.mrjgts = c.buy;
    v.mcjgts = c.sell;
    const auto r = check_params(v);
    // An empty result means accepted. It is turned into 0 here so that it can be compared with the
    // rows.
    EXPECT_EQ(r ? r->field : 0, c.field) << c.type << " " << c.reserve << " " << c.buy << " " << c.sell;
  }
  ParamValues v = valid();
  v.ylzjfs = 1;
  v.ylzj = 1;
  EXPECT_EQ(check_params(v)->message, "按比例预留资金比例应在0~1之间！");
  v = valid();
  v.mcjgts = "mrp9";
  EXPECT_EQ(check_params(v)->message, "卖出价格提示类型错误[不在定义范围内]！");
  v = valid();
  v.mrjgts = "MRP1";
  EXPECT_EQ(check_params(v)->message, "买入价格提示类型错误[不在定义范围内]！");
}

// Joins the pairs into one string, so that a single comparison covers the keys, the value formats
// and the order together.
std::string keys_of(const std::vector<std::pair<std::string, std::string>>& w) {
  std::string s;
  for (const auto& [k, v] : w) s += k + "=" + v + ";";
  return s;
}

TEST(ParamLogic, WritesInTheirOrderWithWriteBackKeysOnlyInBatchMode) {
  ParamValues v = valid();
  v.ylzjfs = 1;
  v.ylzj = 0.5;
  v.split = true;
  v.zdhqsx = 7;  // any set box is "1"
  v.SelfDealCheck = 1;
  // WtqrFP is set in valid() but must not show up here, as this is not batch mode. The split flag
  // is stored inverted: split true gives wtfcfs=0. The amount has two decimals and the reserve
  // six.
  EXPECT_EQ(keys_of(param_writes(v, false)),
            "mrgdje=5000.00;mrgdsl=10;mcgdsl=20;zdsxkwtsl=0;zdhqsx=1;swjgzjfswt=0;mrjgts=mcp1;mcjgts=mrp1;"
            "maxwtsl=100;nWADD=5;wtfcfs=0;ylzjfs=1;ylzj=0.500000;SelfDealCheck=1;");
  v.split = false;
  v.CjRLog = 1;
  const std::string batch = keys_of(param_writes(v, true));
  EXPECT_NE(batch.find("wtfcfs=1;"), std::string::npos);
  // The batch keys sit between ylzj and SelfDealCheck, which stays last. Empty paths are written
  // too, as a key with nothing after the equals sign, so saving in batch mode can blank a path
  // already in the file.
  EXPECT_NE(batch.find("ylzj=0.500000;WtqrFP=.\\LOG\\WT.LOG;CjFP=;CjRLog=1;WtqrRLog=0;ZJFile=;GPFile=;ZHGPFile=;"
                       "ZJLog=0;GPLog=0;ZHGPLog=0;err_log_file=;HYXXfile=;HYXXLog=0;SelfDealCheck=1;"),
            std::string::npos)
      << batch;
}

TEST(ParamLogic, NegativeAmountsKeepTheirSignAndLoseOnlyLeadingBlanks) {
  ParamValues v = valid();
  v.mrgdje = -1.5;
  v.ylzj = 12345.678;
  const auto w = param_writes(v, false);
  // The indexes follow the write order: 0 is mrgdje and 12 is ylzj. A key inserted before either
  // of them shifts these two checks.
  EXPECT_EQ(w[0].second, "-1.50");
  EXPECT_EQ(w[12].second, "12345.678000");
}

// Opened in binary mode so that the \r\n line ends reach the comparison unchanged on any platform.
std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ParamLogic, ARefusedSaveLeavesTheFileAndTheSettingsAlone) {
  TempDir dir;
  const std::string ini = dir.path + "/config.ini";
  {
    // The inner block closes the stream, which puts the bytes on disk before save_params opens the
    // same file.
    std::ofstream f(ini, std::ios::binary);
    f << "[TRADE]\r\nmrgdje=1.00\r\nylzj=0.1\r\n";
  }
  ParamValues v = valid();
  v.ylzjfs = 1;
  v.ylzj = 5;
  const ParamSave refused = save_params(ini, v, false);
  EXPECT_FALSE(refused.saved);
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->field, kIdReserve);
  // The new mrgdje of 5000 was acceptable by itself, yet the old 1.00 is still there: the check
  // runs before the first key is written, so a refusal cannot leave half a save.
  EXPECT_EQ(read(ini), "[TRADE]\r\nmrgdje=1.00\r\nylzj=0.1\r\n");

  v.ylzj = 0.25;
  EXPECT_TRUE(save_params(ini, v, false).saved);
  EXPECT_EQ(orv::desk::profile_string(ini, "TRADE", "ylzj", ""), "0.250000");
  EXPECT_EQ(orv::desk::profile_string(ini, "TRADE", "mrgdje", ""), "5000.00");
  EXPECT_FALSE(orv::desk::profile_get(ini, "TRADE", "WtqrFP"));
}

TEST(ParamLogic, SettingsTakeTheValuesAndWriteBackOnlyInBatchMode) {
  orv::desk::DeskConfig c;
  ParamValues v = params_from_config(c);
  // The dialog's flag is the opposite of the stored one: split is true when wtfcfs is 0.
  // apply_params turns it back, so split false ends as wtfcfs 1 below.
  EXPECT_EQ(v.split, c.wtfcfs == 0);
  v.mrgdje = 88;
  v.split = false;
  v.mcjgts = "mcp2";
  v.ZJLog = 1;
  v.ZJFile = ".\\X.LOG";
  apply_params(c, v);
  EXPECT_EQ(c.mrgdje, 88);
  EXPECT_EQ(c.wtfcfs, 1);
  EXPECT_EQ(c.mcjgts, "mcp2");
  EXPECT_EQ(c.ZJLog, 0);
  // The same values are applied a second time with just plxd changed, which shows that this
  // setting decides whether the write-back fields are taken over. Before it was set, ZJLog stayed
  // 0.
  c.plxd = 1;
  apply_params(c, v);
  EXPECT_EQ(c.ZJLog, 1);
  EXPECT_EQ(c.ZJFile, ".\\X.LOG");
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

// A save into a file that already has some of the keys (one in another case,
// one in another section) and lacks the others: the keys present change in
// place (under the name written), the missing ones follow at the end of
// [TRADE] in the order written.
TEST(ParamLogic, ASaveWritesTheSameBytesInAndOutOfBatchMode) {
  // Each line has a purpose: mrgdje under [COMM] must stay 9, MRGDSL must be matched despite its
  // case, and k_buy and the comment line must survive as they are. WtqrFP is present so that batch
  // mode replaces it in place while the other mode keeps the old path.
  const std::string before =
      "[COMM]\r\nmrgdje=9\r\n[TRADE]\r\n; kept\r\nMRGDSL=1\r\nylzj=0.1\r\nk_buy=65,a\r\nWtqrFP=.\\old.log\r\n"
      "[Other]\r\nx=1\r\n";
  struct Case {
    bool batch;
    const char* after;
  };
  const Case cases[] = {
      {false,
       "[COMM]\r\nmrgdje=9\r\n[TRADE]\r\n; kept\r\nmrgdsl=10\r\nylzj=0.250000\r\nk_buy=65,a\r\nWtqrFP=.\\old.log\r\n"
       "mrgdje=1234.57\r\nmcgdsl=20\r\nzdsxkwtsl=0\r\nzdhqsx=1\r\nswjgzjfswt=0\r\nmrjgts=mcp1\r\nmcjgts=mrp1\r\n"
       "maxwtsl=100\r\nnWADD=5\r\nwtfcfs=1\r\nylzjfs=1\r\nSelfDealCheck=1\r\n[Other]\r\nx=1\r\n"},
      {true,
       "[COMM]\r\nmrgdje=9\r\n[TRADE]\r\n; kept\r\nmrgdsl=10\r\nylzj=0.250000\r\nk_buy=65,a\r\n"
       "WtqrFP=.\\LOG\\WT.LOG\r\nmrgdje=1234.57\r\nmcgdsl=20\r\nzdsxkwtsl=0\r\nzdhqsx=1\r\nswjgzjfswt=0\r\n"
       "mrjgts=mcp1\r\nmcjgts=mrp1\r\nmaxwtsl=100\r\nnWADD=5\r\nwtfcfs=1\r\nylzjfs=1\r\nCjFP=.\\cj.log\r\n"
       "CjRLog=1\r\nWtqrRLog=0\r\nZJFile=\r\nGPFile=\r\nZHGPFile=\r\nZJLog=0\r\nGPLog=1\r\nZHGPLog=0\r\n"
       "err_log_file=.\\err.log\r\nHYXXfile=\r\nHYXXLog=2\r\nSelfDealCheck=1\r\n[Other]\r\nx=1\r\n"},
  };
  for (const Case& c : cases) {
    // A new directory for each mode, so that keys added by the first save cannot change where the
    // second one puts its own.
    TempDir dir;
    const std::string ini = dir.path + "/config.ini";
    orv::desk::testkit::spit(ini, before);
    ParamValues v = valid();
    // Rounded to two decimals, this becomes 1234.57 in the file.
    v.mrgdje = 1234.567;
    v.ylzjfs = 1;
    v.ylzj = 0.25;
    v.split = false;
    v.zdhqsx = 3;
    v.SelfDealCheck = 1;
    v.CjRLog = 1;
    v.GPLog = 1;
    // HYXXLog is written as the number 2, unlike zdhqsx above, whose 3 is reduced to 1.
    v.HYXXLog = 2;
    v.CjFP = ".\\cj.log";
    v.err_log_file = ".\\err.log";
    ASSERT_TRUE(save_params(ini, v, c.batch).saved);
    EXPECT_EQ(orv::desk::testkit::slurp(ini), c.after) << (c.batch ? "batch" : "not batch");
  }
}

}  // namespace
}  // namespace desk
