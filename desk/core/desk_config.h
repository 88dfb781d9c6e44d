// Public. DeskConfig: the values of every key of .\config.ini and
// .\address.ini the desk keeps (the keys themselves, their sections, defaults
// and meanings: desk_settings.h). The start sequence fills the start keys
// before any desk thread runs, the view's LoadConfig the rest before it
// starts its threads; after that the values only change on the GUI thread (parameter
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
  // Every key at its default (desk_settings.h); plxdfile empty.
  DeskConfig();

  // Resolved paths of the two files.
  std::string config_ini;
  std::string address_ini;

  // One member per key, named by the key; desk_settings.h says what each
  // means, its section and its default.
  // .\config.ini [COMM]
  int isLicense{}, RLog{}, KLog{}, TraceS{}, WTCX{}, CJCX{};
  std::string TD, MD;
  double counter_frequency = 0;  // read once when TraceS is on

  // .\config.ini [TRADE]: account, batch mode, logs, write-back
  std::string defaultkhh, khhbwc;
  int khhzdbw{}, khhlen{}, plxd{}, SelfDealCheck{};
  std::string err_log_file, WtqrFP, CjFP, ZJFile, GPFile, ZHGPFile, HYXXfile;
  int WtqrRLog{}, CjRLog{}, ZJLog{}, GPLog{}, ZHGPLog{}, HYXXLog{}, wt_cjsl{};
  std::string plxdfile;  // the current batch file, placeholder already replaced

  // .\config.ini [TRADE]: order entry
  double mrgdje{}, ylzj{};
  int mrgdsl{}, mcgdsl{}, swjgzjfswt{}, zdhqsx{}, zdsxkwtsl{}, maxwtsl{}, wtfcfs{}, nWADD{}, ylzjfs{};
  int wtqrts{}, mrslts{}, mcslts{}, WTSL_LOCK{}, cdxssl{}, cjxssl{}, wkcwtgjmmbz{}, bljgxsws{}, xshmxs{},
      backspace_onechar{};
  std::string mrjgts, mcjgts, wkcwtfhwz, mrcghfhwz, mccghfhwz, cd_f1_fhwz, cd_f2_fhwz, xs0xs,
      xs1xs, xs2xs;

  // .\config.ini [TRADE]: hot keys
  HotKey k_buy, k_sell, k_cancel, allcdkey, allcdkey1, wtkscd_all, wtkscd_last, kssxkwtsl,
      price_up_key, price_down_key, ztjwt_key, dtjwt_key, deleteonechar;

  // .\address.ini
  int AccountUsing{}, TD_Qlook{}, MD_Qlook{}, TD_Actual{}, MD_Actual{}, If_remember{}, If_hide{};
  std::string Prefixion;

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

}  // namespace orv::desk
