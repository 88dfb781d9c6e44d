// Public. DeskConfig: every key of .\config.ini and .\address.ini the desk
// reads, with its default. The start sequence fills the start keys before any
// desk thread runs, the view's LoadConfig the rest before it starts its
// threads; after that the values only change on the GUI thread (parameter
// dialog), so the worker threads read them without a lock.
#pragma once

#include <string>

#include "desk_clock.h"

namespace orv::desk {

// Hot key "code,label": the virtual-key code, 0 (off) when there is no comma.
struct HotKey {
  int code = 0;
  std::string label;
};
HotKey parse_hot_key(const std::string& value);

struct DeskConfig {
  // Resolved paths of the two files.
  std::string config_ini;
  std::string address_ini;

  // [COMM]
  int isLicense = 0;
  std::string TD, MD;  // read whole: a list of several fronts is never cut
  int RLog = 0, KLog = 0, TraceS = 0, WTCX = 1, CJCX = 0;
  double counter_frequency = 0;  // read once when TraceS is on

  // [TRADE] account, batch, logs
  std::string defaultkhh;
  int khhzdbw = 0;
  std::string khhbwc = "0";
  int khhlen = 12;
  int plxd = 0;
  int SelfDealCheck = 1;
  std::string err_log_file = ".\\LOG\\ERR_YYYYMMDD.LOG";
  std::string WtqrFP = ".\\LOG\\WT_YYYYMMDD.LOG";
  std::string CjFP = ".\\LOG\\CJ_YYYYMMDD.LOG";
  std::string ZJFile = ".\\LOG\\ZJ_YYYYMMDD.LOG";
  std::string GPFile = ".\\LOG\\GP_YYYYMMDD.LOG";
  std::string ZHGPFile = ".\\LOG\\ZHGP_YYYYMMDD.LOG";
  std::string HYXXfile = ".\\LOG\\HYXX_YYYYMMDD.LOG";
  int WtqrRLog = 0, CjRLog = 0, ZJLog = 0, GPLog = 0, ZHGPLog = 0, HYXXLog = 0;
  int wt_cjsl = 1;
  std::string plxdfile;  // the current batch file, placeholder already replaced

  // [TRADE] order entry
  double mrgdje = 0;
  int mrgdsl = 0, mcgdsl = 0, swjgzjfswt = 0, zdhqsx = 0, zdsxkwtsl = 0;
  std::string mrjgts = "none", mcjgts = "none";
  int maxwtsl = 1000, wtfcfs = 0, nWADD = 100, ylzjfs = 0;
  double ylzj = 0;
  int wtqrts = 0, mrslts = 1, mcslts = 1, WTSL_LOCK = 0, cdxssl = 10, cjxssl = 10;
  std::string wkcwtfhwz = "MRJG";
  int wkcwtgjmmbz = 0;
  std::string mrcghfhwz = "MCJG", mccghfhwz = "MRJG", cd_f1_fhwz = "MRJG", cd_f2_fhwz = "MCJG";
  int bljgxsws = 2, xshmxs = 1;
  std::string xs0xs = "10,1000", xs1xs = "0,10", xs2xs;
  int backspace_onechar = 1;

  // [TRADE] hot keys
  HotKey k_buy{65, "a"}, k_sell{83, "s"}, k_cancel{68, "d"}, allcdkey{191, "/"}, allcdkey1{111, "/"},
      wtkscd_all{191, "/"}, wtkscd_last{114, "F3"}, kssxkwtsl{27, "esc"}, price_up_key{187, "="},
      price_down_key{189, "-"}, ztjwt_key{90, "Z"}, dtjwt_key{88, "X"}, deleteonechar{32, "space"};

  // .\address.ini
  int AccountUsing = 2;
  int TD_Qlook = 2, MD_Qlook = 2, TD_Actual = 8, MD_Actual = 8;
  std::string Prefixion;
  int If_remember = 0, If_hide = 0;

  bool batch_mode() const { return plxd != 0; }
};

// Text keys other than fronts and paths are cut to this many characters.
constexpr int kTextKeyMax = 99;

// The start sequence's reads (and its two writes: khhlen by AccountUsing,
// khhbwqz := Prefixion), in the start sequence's order.
void load_start_settings(DeskConfig& cfg);
// The view's LoadConfig: [COMM] and [TRADE] keys it owns. today gives the
// batch file's date.
void load_view_settings(DeskConfig& cfg, const LocalTime& today, double counter_frequency);
// "TD_Address%d" of [TD_List] / "MD_Address%d" of [MD_List].
std::string front_from_list(const DeskConfig& cfg, bool trading, int index);

}  // namespace orv::desk
