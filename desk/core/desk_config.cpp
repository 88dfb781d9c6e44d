#include "desk_config.h"

#include <cstdio>
#include <cstdlib>

#include "desk_path.h"
#include "profile.h"

namespace orv::desk {

HotKey parse_hot_key(const std::string& value) {
  HotKey k;
  size_t comma = value.find(',');
  if (comma == std::string::npos) return k;
  k.code = profile_parse_int(value.substr(0, comma));
  k.label = value.substr(comma + 1);
  return k;
}

namespace {

int get_int(const std::string& f, const char* s, const char* k, int d) { return profile_int(f, s, k, d); }
std::string get_text(const std::string& f, const char* s, const char* k, const char* d) {
  return profile_string(f, s, k, d, kTextKeyMax);
}
std::string get_whole(const std::string& f, const char* s, const char* k, const char* d) {
  return profile_string(f, s, k, d, -1);
}
double get_decimal(const std::string& f, const char* s, const char* k, const char* d) {
  return std::strtod(get_text(f, s, k, d).c_str(), nullptr);
}
void hot(const std::string& f, const char* key, HotKey& k, const char* d) {
  k = parse_hot_key(get_text(f, "TRADE", key, d));
}

}  // namespace

void load_start_settings(DeskConfig& c) {
  const std::string& ini = c.config_ini;
  const std::string& addr = c.address_ini;
  c.isLicense = get_int(ini, "COMM", "isLicense", 0);
  c.AccountUsing = get_int(addr, "NowUsing", "AccountUsing", 2);
  if (c.AccountUsing == 1) profile_write(ini, "TRADE", "khhlen", "12");
  if (c.AccountUsing == 2) profile_write(ini, "TRADE", "khhlen", "8");
  c.TD = get_whole(ini, "COMM", "TD", "");
  c.MD = get_whole(ini, "COMM", "MD", "");
  c.defaultkhh = get_text(ini, "TRADE", "defaultkhh", "");
  c.khhzdbw = get_int(ini, "TRADE", "khhzdbw", 0);
  c.Prefixion = get_text(addr, "Account", "Prefixion", "");
  profile_write(ini, "TRADE", "khhbwqz", c.Prefixion.c_str());
  c.khhbwc = get_text(ini, "TRADE", "khhbwc", "0");
  c.khhlen = get_int(ini, "TRADE", "khhlen", 12);
  c.plxd = get_int(ini, "TRADE", "plxd", 0);
  c.ZJLog = get_int(ini, "TRADE", "zjlog", 0);
  c.GPLog = get_int(ini, "TRADE", "gplog", 0);
  c.ZHGPLog = get_int(ini, "TRADE", "zhgplog", 0);
  c.HYXXLog = get_int(ini, "TRADE", "HYXXLog", 0);
  c.SelfDealCheck = get_int(ini, "TRADE", "SelfDealCheck", 1);
  c.err_log_file = get_whole(ini, "TRADE", "err_log_file", ".\\LOG\\ERR_YYYYMMDD.LOG");
  c.If_remember = get_int(addr, "Account", "If_remember", 0);
  c.If_hide = get_int(addr, "Account", "If_hide", 0);
  c.TD_Qlook = get_int(addr, "DefaultAddress", "TD_Qlook", 2);
  c.MD_Qlook = get_int(addr, "DefaultAddress", "MD_Qlook", 2);
  c.TD_Actual = get_int(addr, "DefaultAddress", "TD_Actual", 8);
  c.MD_Actual = get_int(addr, "DefaultAddress", "MD_Actual", 8);
}

void load_view_settings(DeskConfig& c, const LocalTime& today, double counter_frequency) {
  const std::string& f = c.config_ini;
  c.RLog = get_int(f, "COMM", "RLog", 0);
  c.KLog = get_int(f, "COMM", "KLog", 0);
  c.TraceS = get_int(f, "COMM", "TraceS", 0);
  if (c.TraceS) c.counter_frequency = counter_frequency;
  c.nWADD = get_int(f, "TRADE", "nWADD", 100);
  c.WtqrFP = get_whole(f, "TRADE", "WtqrFP", ".\\LOG\\WT_YYYYMMDD.LOG");
  c.CjFP = get_whole(f, "TRADE", "CjFP", ".\\LOG\\CJ_YYYYMMDD.LOG");
  c.ZJFile = get_whole(f, "TRADE", "ZJFile", ".\\LOG\\ZJ_YYYYMMDD.LOG");
  c.GPFile = get_whole(f, "TRADE", "GPFile", ".\\LOG\\GP_YYYYMMDD.LOG");
  c.ZHGPFile = get_whole(f, "TRADE", "ZHGPFile", ".\\LOG\\ZHGP_YYYYMMDD.LOG");
  c.HYXXfile = get_whole(f, "TRADE", "HYXXfile", ".\\LOG\\HYXX_YYYYMMDD.LOG");
  c.WtqrRLog = get_int(f, "TRADE", "WtqrRLog", 0);
  c.CjRLog = get_int(f, "TRADE", "CjRLog", 0);
  c.ZJLog = get_int(f, "TRADE", "ZJLog", 0);
  c.GPLog = get_int(f, "TRADE", "GPLog", 0);
  c.ZHGPLog = get_int(f, "TRADE", "ZHGPLog", 0);
  c.HYXXLog = get_int(f, "TRADE", "HYXXLog", 0);
  c.SelfDealCheck = get_int(f, "TRADE", "SelfDealCheck", 1);

  c.mrgdje = get_decimal(f, "TRADE", "mrgdje", "0");
  c.mrgdsl = get_int(f, "TRADE", "mrgdsl", 0);
  c.mcgdsl = get_int(f, "TRADE", "mcgdsl", 0);
  c.swjgzjfswt = get_int(f, "TRADE", "swjgzjfswt", 0);
  c.zdhqsx = get_int(f, "TRADE", "zdhqsx", 0);
  c.zdsxkwtsl = get_int(f, "TRADE", "zdsxkwtsl", 0);
  c.mrjgts = get_text(f, "TRADE", "mrjgts", "none");
  c.mcjgts = get_text(f, "TRADE", "mcjgts", "none");
  c.maxwtsl = get_int(f, "TRADE", "maxwtsl", 1000);
  c.wtfcfs = get_int(f, "TRADE", "wtfcfs", 0);
  c.ylzjfs = get_int(f, "TRADE", "ylzjfs", 0);
  c.ylzj = get_decimal(f, "TRADE", "ylzj", "0.0");
  c.wtqrts = get_int(f, "TRADE", "wtqrts", 0);
  c.mrslts = get_int(f, "TRADE", "mrslts", 1);
  c.mcslts = get_int(f, "TRADE", "mcslts", 1);
  c.cdxssl = get_int(f, "TRADE", "cdxssl", 10);
  c.cjxssl = get_int(f, "TRADE", "cjxssl", 10);
  if (c.cjxssl < c.cdxssl) c.cjxssl = c.cdxssl;
  c.wkcwtfhwz = get_text(f, "TRADE", "wkcwtfhwz", "MRJG");
  c.wkcwtgjmmbz = get_int(f, "TRADE", "wkcwtgjmmbz", 0);
  c.mrcghfhwz = get_text(f, "TRADE", "mrcghfhwz", "MCJG");
  c.mccghfhwz = get_text(f, "TRADE", "mccghfhwz", "MRJG");
  c.cd_f1_fhwz = get_text(f, "TRADE", "cd_f1_fhwz", "MRJG");
  c.cd_f2_fhwz = get_text(f, "TRADE", "cd_f2_fhwz", "MCJG");
  c.bljgxsws = get_int(f, "TRADE", "bljgxsws", 2);
  c.xshmxs = get_int(f, "TRADE", "xshmxs", 1);
  c.xs0xs = get_text(f, "TRADE", "xs0xs", "10,1000");
  c.xs1xs = get_text(f, "TRADE", "xs1xs", "0,10");
  c.xs2xs = get_text(f, "TRADE", "xs2xs", "");
  c.backspace_onechar = get_int(f, "TRADE", "backspace_onechar", 1);
  hot(f, "k_buy", c.k_buy, "65,a");
  hot(f, "k_sell", c.k_sell, "83,s");
  hot(f, "k_cancel", c.k_cancel, "68,d");
  hot(f, "allcdkey", c.allcdkey, "191,/");
  hot(f, "allcdkey1", c.allcdkey1, "111,/");
  hot(f, "wtkscd_all", c.wtkscd_all, "191,/");
  hot(f, "wtkscd_last", c.wtkscd_last, "114,F3");
  hot(f, "kssxkwtsl", c.kssxkwtsl, "27,esc");
  hot(f, "price_up_key", c.price_up_key, "187,=");
  hot(f, "price_down_key", c.price_down_key, "189,-");
  hot(f, "ztjwt_key", c.ztjwt_key, "90,Z");
  hot(f, "dtjwt_key", c.dtjwt_key, "88,X");
  hot(f, "deleteonechar", c.deleteonechar, "32,space");

  c.WTCX = get_int(f, "COMM", "WTCX", 1);
  c.CJCX = get_int(f, "COMM", "CJCX", 0);

  // Only the built-in default is formatted; a value read from the file is
  // never used as a format.
  auto value = profile_get(f, "TRADE", "plxdfile");
  if (value && !value->empty())
    c.plxdfile = replace_date_placeholder(*value, today.ymd());
  else
    c.plxdfile = ".\\LOG\\PLXD_" + today.ymd() + ".LOG";

  c.WTSL_LOCK = get_int(f, "TRADE", "WTSL_LOCK", 0);
  c.wt_cjsl = get_int(f, "TRADE", "wt_cjsl", 1);
}

std::string front_from_list(const DeskConfig& c, bool trading, int index) {
  char key[32];
  std::snprintf(key, sizeof key, trading ? "TD_Address%d" : "MD_Address%d", index);
  return profile_string(c.address_ini, trading ? "TD_List" : "MD_List", key, "", -1);
}

}  // namespace orv::desk
