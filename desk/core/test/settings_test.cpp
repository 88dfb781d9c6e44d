// Every setting the desk keeps, read from an empty pair of files and from a
// pair that sets each key (some in another case, some too long, some with
// trailing junk), value by value; and the bytes the start leaves in
// config.ini.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desk_config.h"
#include "desk_context.h"
#include "desk_util.h"
#include "recording_port.h"

using namespace orv::desk;
using orv::desk::testkit::slurp;
using orv::desk::testkit::spit;
using orv::desk::testkit::TempDir;

namespace {

// These overloads turn each setting type into a string, so one table can hold and compare
// integers, doubles, strings and hot keys.
std::string text(int v) { return std::to_string(v); }
// Six decimals are fixed, so expected doubles must be written in full: 2500.5 appears as
// 2500.500000.
std::string text(double v) { return strf("%.6f", v); }
std::string text(const std::string& v) { return v; }
// Code and label are joined with a bar: the setting 66,b becomes 66|b, and a key that is switched
// off shows as 0 with an empty label.
std::string text(const HotKey& k) { return std::to_string(k.code) + "|" + k.label; }

// One setting with its reader and the two values expected of it, depending on which pair of files
// was loaded.
struct Row {
  const char* name;
  std::function<std::string(const DeskConfig&)> get;
  std::string empty_files;  // both files empty
  std::string sample;       // kSampleConfig and kSampleAddress
};

// Expands to two initialisers, the member's name as text and a lambda reading that member, so a
// row cannot pair a name with another member's value.
#define M(member) #member, [](const DeskConfig& c) { return text(c.member); }

// Longer than the text settings that use it can hold: the rows for defaultkhh and mcjgts expect
// the first 99 of the 120 characters.
const std::string kLong(120, 'q');
// 129 characters in total, and err_log_file is expected back whole, so the cut at 99 does not
// apply to it. Its date placeholder also stays as written.
const std::string kLongPath = "D:\\" + std::string(110, 'p') + "\\WT_YYYYMMDD.LOG";

// Several values are chosen to be changed on reading: mrgdje=2500.5abc gives 2500.5, k_sell=78
// lacks a comma and gives no key, and cjxssl=5 is raised to the 20 of cdxssl. By contrast
// khhbwc=9x is text and keeps its x. The [trade] section must stay last, because the expected file
// is built by appending to this string.
const std::string kSampleConfig =
    "[COMM]\r\nisLicense=1\r\nTD=tcp://10.0.0.1:17001," + std::string(100, 'a') +
    "\r\nMD=tcp://10.0.0.2:17002\r\nrlog=1\r\nKLog=3\r\nTraceS=1\r\nWTCX=0\r\nCJCX=1\r\n"
    "[trade]\r\ndefaultkhh=" + kLong + "\r\nkhhzdbw=1\r\nkhhbwc=9x\r\nkhhlen=10\r\nplxd=2\r\n"
    "SelfDealCheck=0\r\nerr_log_file=" + kLongPath + "\r\nWtqrFP=.\\wb\\wt.log\r\nCjFP=.\\wb\\cj.log\r\n"
    "ZJFile=.\\wb\\zj.log\r\nGPFile=.\\wb\\gp.log\r\nZHGPFile=.\\wb\\zhgp.log\r\nHYXXfile=.\\wb\\hyxx.log\r\n"
    "WtqrRLog=1\r\nCjRLog=1\r\nzjlog=1\r\nGPLog=1\r\nZHGPLog=1\r\nHYXXLog=1\r\nwt_cjsl=0\r\n"
    "plxdfile=.\\in\\P_YYYYMMDD.txt\r\nmrgdje=2500.5abc\r\nmrgdsl=7\r\nmcgdsl=8\r\nswjgzjfswt=1\r\nzdhqsx=5\r\n"
    "zdsxkwtsl=1\r\nmrjgts=mcp1\r\nmcjgts=" + kLong + "\r\nmaxwtsl=300\r\nwtfcfs=1\r\nnWADD=50\r\nylzjfs=1\r\n"
    "ylzj=0.25\r\nwtqrts=2\r\nmrslts=0\r\nmcslts=0\r\nWTSL_LOCK=1\r\ncdxssl=20\r\ncjxssl=5\r\n"
    "wkcwtfhwz=MCSL\r\nwkcwtgjmmbz=1\r\nmrcghfhwz=MRDM\r\nmccghfhwz=MCDM\r\ncd_f1_fhwz=MRSL\r\ncd_f2_fhwz=MCSL\r\n"
    "bljgxsws=-1\r\nxshmxs=0\r\nxs0xs=100,10000\r\nxs1xs=1,100\r\nxs2xs=0,1\r\nbackspace_onechar=2\r\n"
    "k_buy=66,b\r\nk_sell=78\r\nk_cancel=67,c\r\nallcdkey=1,x\r\nallcdkey1=2,y\r\nwtkscd_all=3,z\r\n"
    "wtkscd_last=115,F4\r\nkssxkwtsl=46,del\r\nprice_up_key=38,up\r\nprice_down_key=40,down\r\n"
    "ztjwt_key=85,U\r\ndtjwt_key=68,D\r\ndeleteonechar=8,bs\r\n";

// AccountUsing=1 is what turns the khhlen=10 of the other file into 12.
const std::string kSampleAddress =
    "[NowUsing]\r\nAccountUsing=1\r\n[DefaultAddress]\r\nTD_Qlook=3\r\nMD_Qlook=4\r\nTD_Actual=5\r\n"
    "md_actual=6\r\n[Account]\r\nPrefixion=0001\r\nIf_remember=1\r\nIf_hide=1\r\n";

// The third column is for empty files and the fourth for the samples. The value of
// counter_frequency comes from an argument and not from a key: load passes 1e7 both times, yet 0
// is expected with empty files. The date in plxdfile comes from the clock, so YYYYMMDD becomes
// 20230908.
const Row kRows[] = {
    {M(isLicense), "0", "1"},
    {M(TD), "", "tcp://10.0.0.1:17001," + std::string(100, 'a')},
    {M(MD), "", "tcp://10.0.0.2:17002"},
    {M(RLog), "0", "1"},
    {M(KLog), "0", "3"},
    {M(TraceS), "0", "1"},
    {M(WTCX), "1", "0"},
    {M(CJCX), "0", "1"},
    {M(counter_frequency), "0.000000", "10000000.000000"},
    {M(defaultkhh), "", std::string(99, 'q')},
    {M(khhzdbw), "0", "1"},
    {M(khhbwc), "0", "9x"},
    {M(khhlen), "8", "12"},  // AccountUsing writes it before it is read
    {M(plxd), "0", "2"},
    {M(SelfDealCheck), "1", "0"},
    {M(err_log_file), ".\\LOG\\ERR_YYYYMMDD.LOG", kLongPath},
    {M(WtqrFP), ".\\LOG\\WT_YYYYMMDD.LOG", ".\\wb\\wt.log"},
    {M(CjFP), ".\\LOG\\CJ_YYYYMMDD.LOG", ".\\wb\\cj.log"},
    {M(ZJFile), ".\\LOG\\ZJ_YYYYMMDD.LOG", ".\\wb\\zj.log"},
    {M(GPFile), ".\\LOG\\GP_YYYYMMDD.LOG", ".\\wb\\gp.log"},
    {M(ZHGPFile), ".\\LOG\\ZHGP_YYYYMMDD.LOG", ".\\wb\\zhgp.log"},
    {M(HYXXfile), ".\\LOG\\HYXX_YYYYMMDD.LOG", ".\\wb\\hyxx.log"},
    {M(WtqrRLog), "0", "1"},
    {M(CjRLog), "0", "1"},
    {M(ZJLog), "0", "1"},
    {M(GPLog), "0", "1"},
    {M(ZHGPLog), "0", "1"},
    {M(HYXXLog), "0", "1"},
    {M(wt_cjsl), "1", "0"},
    {M(plxdfile), ".\\LOG\\PLXD_20230908.LOG", ".\\in\\P_20230908.txt"},
    {M(mrgdje), "0.000000", "2500.500000"},
    {M(mrgdsl), "0", "7"},
    {M(mcgdsl), "0", "8"},
    {M(swjgzjfswt), "0", "1"},
    {M(zdhqsx), "0", "5"},
    {M(zdsxkwtsl), "0", "1"},
    {M(mrjgts), "none", "mcp1"},
    {M(mcjgts), "none", std::string(99, 'q')},
    {M(maxwtsl), "1000", "300"},
    {M(wtfcfs), "0", "1"},
    {M(nWADD), "100", "50"},
    {M(ylzjfs), "0", "1"},
    {M(ylzj), "0.000000", "0.250000"},
    {M(wtqrts), "0", "2"},
    {M(mrslts), "1", "0"},
    {M(mcslts), "1", "0"},
    {M(WTSL_LOCK), "0", "1"},
    {M(cdxssl), "10", "20"},
    {M(cjxssl), "10", "20"},  // never fewer rows than the cancellable list
    {M(wkcwtfhwz), "MRJG", "MCSL"},
    {M(wkcwtgjmmbz), "0", "1"},
    {M(mrcghfhwz), "MCJG", "MRDM"},
    {M(mccghfhwz), "MRJG", "MCDM"},
    {M(cd_f1_fhwz), "MRJG", "MRSL"},
    {M(cd_f2_fhwz), "MCJG", "MCSL"},
    {M(bljgxsws), "2", "-1"},
    {M(xshmxs), "1", "0"},
    {M(xs0xs), "10,1000", "100,10000"},
    {M(xs1xs), "0,10", "1,100"},
    {M(xs2xs), "", "0,1"},
    {M(backspace_onechar), "1", "2"},
    {M(k_buy), "65|a", "66|b"},
    {M(k_sell), "83|s", "0|"},  // no comma: off
    {M(k_cancel), "68|d", "67|c"},
    {M(allcdkey), "191|/", "1|x"},
    {M(allcdkey1), "111|/", "2|y"},
    {M(wtkscd_all), "191|/", "3|z"},
    {M(wtkscd_last), "114|F3", "115|F4"},
    {M(kssxkwtsl), "27|esc", "46|del"},
    {M(price_up_key), "187|=", "38|up"},
    {M(price_down_key), "189|-", "40|down"},
    {M(ztjwt_key), "90|Z", "85|U"},
    {M(dtjwt_key), "88|X", "68|D"},
    {M(deleteonechar), "32|space", "8|bs"},
    {M(AccountUsing), "2", "1"},
    {M(TD_Qlook), "2", "3"},
    {M(MD_Qlook), "2", "4"},
    {M(TD_Actual), "8", "5"},
    {M(MD_Actual), "8", "6"},
    {M(Prefixion), "", "0001"},
    {M(If_remember), "0", "1"},
    {M(If_hide), "0", "1"},
};

#undef M

// Runs both reading steps on a pair of files in the given directory and returns a copy of the
// settings, since the context ends with this function. Reading may also write config.ini, which
// callers inspect afterwards.
DeskConfig load(const TempDir& dir, const std::string& config, const std::string& address) {
  // The fixed date makes the expected batch file name repeatable.
  ManualClock clock({2023, 9, 8, 9, 0, 0});
  DeskContext ctx(dir.path, clock);
  // Both files must be in place before the settings are loaded, as they are read from the
  // context's directory.
  spit(dir / "config.ini", config);
  spit(dir / "address.ini", address);
  load_start_settings(ctx.config);
  load_view_settings(ctx.config, clock.now(), 1e7);
  return ctx.config;
}

TEST(DeskSettings, EveryKeyFromEmptyFilesAndFromASampleOfEach) {
  TempDir empty_dir, sample_dir;
  const DeskConfig empty = load(empty_dir, "", "");
  const DeskConfig sample = load(sample_dir, kSampleConfig, kSampleAddress);
  for (const Row& r : kRows) {
    EXPECT_EQ(r.get(empty), r.empty_files) << r.name << " from empty files";
    EXPECT_EQ(r.get(sample), r.sample) << r.name << " from the sample";
  }
  // Even an empty file gains a section: the default AccountUsing of 2 writes length 8, and the
  // prefix copy is written although the prefix is empty.
  EXPECT_EQ(slurp(empty_dir / "config.ini"), "[TRADE]\r\nkhhlen=8\r\nkhhbwqz=\r\n");
  // The start rewrites khhlen in place and adds the prefix copy at the
  // section's end; nothing else changes.
  std::string expected = kSampleConfig;
  // Old and new text are both nine characters long, so nothing after them moves.
  expected.replace(expected.find("khhlen=10"), 9, "khhlen=12");
  // Appending to the whole string equals adding at the section's end only while [trade] is the
  // last section of the sample.
  expected += "khhbwqz=0001\r\n";
  EXPECT_EQ(slurp(sample_dir / "config.ini"), expected);
  // The start reads address.ini but must leave its bytes as they were.
  EXPECT_EQ(slurp(sample_dir / "address.ini"), kSampleAddress);
}

// Before any file is read the settings hold the same defaults, but for those
// the start or the view derive: the account length the system in use writes,
// and the batch file's date.
TEST(DeskSettings, AFreshConfigHoldsTheDefaults) {
  TempDir dir;
  const DeskConfig loaded = load(dir, "", "");
  // Built without touching a file, so its values come from the type's own initialisers.
  const DeskConfig fresh;
  for (const Row& r : kRows) {
    const std::string name = r.name;
    // A fresh config holds 12, whereas loading empty files gives 8 because AccountUsing defaults
    // to 2. Comparing the two directly would fail.
    if (name == "khhlen") EXPECT_EQ(fresh.khhlen, 12);
    else if (name == "plxdfile") EXPECT_EQ(fresh.plxdfile, "");
    else EXPECT_EQ(r.get(fresh), r.get(loaded)) << r.name;
  }
}

}  // namespace
