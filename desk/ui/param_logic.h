// Internal. The parameter dialog's values, checks and writes, kept out of the
// widget: the values it edits (taken from and given back to the desk's
// settings), the checks of a save and the keys a save writes into
// .\config.ini, in their order.
//
// A save that is refused writes nothing and changes nothing in memory: the
// desk keeps the values of the last save that went through.
//
// Thread contract: pure functions, but save_params (GUI thread, the only
// writer of the settings after start).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk_config.h"

namespace desk {

struct ParamValues {
  double mrgdje = 0;
  int mrgdsl = 0, mcgdsl = 0;
  int swjgzjfswt = 0, SelfDealCheck = 0, zdhqsx = 0;
  bool split = true;  // the split box: ticked means wtfcfs 0
  int maxwtsl = 0, nWADD = 0;
  std::string mrjgts, mcjgts;
  int ylzjfs = 0;
  double ylzj = 0;
  int WtqrRLog = 0, CjRLog = 0, ZJLog = 0, GPLog = 0, ZHGPLog = 0, HYXXLog = 0;
  std::string WtqrFP, CjFP, ZJFile, GPFile, ZHGPFile, err_log_file, HYXXfile;
};

ParamValues params_from_config(const orv::desk::DeskConfig& config);
// Gives the values to the settings in memory. Write-back keys only in batch
// mode, as only then are they saved.
void apply_params(orv::desk::DeskConfig& config, const ParamValues& values);

// A price hint: "none", "zxj", or by text comparison within "mcp1".."mcp5"
// or "mrp1".."mrp5" (so "mrp10" passes and "MRP1" does not).
bool hint_text_ok(const std::string& hint);

// Control ids of the fields a check names.
constexpr int kIdReserve = 1060, kIdSellHint = 1058, kIdBuyHint = 1055;

struct ParamRefusal {
  int field = 0;         // the control to focus
  std::string message;   // UTF-8
};
// The save's checks in their order: the ratio reserve (above 0.00001 and
// below 1), the sell hint, the buy hint.
std::optional<ParamRefusal> check_params(const ParamValues& values);

// The [TRADE] keys a save writes, in the order written. Write-back keys only
// in batch mode.
std::vector<std::pair<std::string, std::string>> param_writes(const ParamValues& values, bool batch_mode);

// Checks, then writes every key into the file. A refusal writes nothing. A
// key the file refuses is named in the result's message.
struct ParamSave {
  bool saved = false;
  std::optional<ParamRefusal> refusal;
};
ParamSave save_params(const std::string& config_ini, const ParamValues& values, bool batch_mode);

}  // namespace desk
