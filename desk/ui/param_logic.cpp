/*
 * Moves the parameter dialog's values between DeskConfig and ParamValues, checks them and writes
 * them into the settings file. A save runs check_params first; then saved_rows puts the values
 * through apply_params on a scratch config and turns each key into text, so file and memory follow
 * the same conversions. param_writes gives the same rows without touching a file. save_params
 * leaves the desk's settings in memory alone: changing those takes a separate apply_params call.
 */
#include "param_logic.h"


#include "desk_settings.h"
#include "desk_util.h"

namespace desk {

using orv::desk::strf;

// Folds wtfcfs into a yes or no: 0 ticks the split box and any other number unticks it, so a
// wtfcfs of 2 comes back from apply_params as 1.
ParamValues params_from_config(const orv::desk::DeskConfig& c) {
  ParamValues v;
  v.mrgdje = c.mrgdje;
  v.mrgdsl = c.mrgdsl;
  v.mcgdsl = c.mcgdsl;
  v.swjgzjfswt = c.swjgzjfswt;
  v.SelfDealCheck = c.SelfDealCheck;
  v.zdhqsx = c.zdhqsx;
  v.split = c.wtfcfs == 0;
  v.maxwtsl = c.maxwtsl;
  v.nWADD = c.nWADD;
  v.mrjgts = c.mrjgts;
  v.mcjgts = c.mcjgts;
  v.ylzjfs = c.ylzjfs;
  v.ylzj = c.ylzj;
  v.WtqrRLog = c.WtqrRLog;
  v.CjRLog = c.CjRLog;
  v.ZJLog = c.ZJLog;
  v.GPLog = c.GPLog;
  v.ZHGPLog = c.ZHGPLog;
  v.HYXXLog = c.HYXXLog;
  v.WtqrFP = c.WtqrFP;
  v.CjFP = c.CjFP;
  v.ZJFile = c.ZJFile;
  v.GPFile = c.GPFile;
  v.ZHGPFile = c.ZHGPFile;
  v.err_log_file = c.err_log_file;
  v.HYXXfile = c.HYXXfile;
  return v;
}

void apply_params(orv::desk::DeskConfig& c, const ParamValues& v) {
  c.mrgdje = v.mrgdje;
  c.mrgdsl = v.mrgdsl;
  c.mcgdsl = v.mcgdsl;
  // No dialog value stands behind this key, so each apply sets it to 0 and a save writes that 0
  // out.
  c.zdsxkwtsl = 0;
  c.swjgzjfswt = v.swjgzjfswt;
  c.SelfDealCheck = v.SelfDealCheck;
  c.zdhqsx = v.zdhqsx;
  c.wtfcfs = v.split ? 0 : 1;
  c.maxwtsl = v.maxwtsl;
  c.nWADD = v.nWADD;
  c.mrjgts = v.mrjgts;
  c.mcjgts = v.mcjgts;
  c.ylzjfs = v.ylzjfs;
  c.ylzj = v.ylzj;
  // The target's own mode decides here; outside batch mode its write-back values stay as they
  // were.
  if (!c.batch_mode()) return;
  c.WtqrRLog = v.WtqrRLog;
  c.CjRLog = v.CjRLog;
  c.ZJLog = v.ZJLog;
  c.GPLog = v.GPLog;
  c.ZHGPLog = v.ZHGPLog;
  c.HYXXLog = v.HYXXLog;
  c.WtqrFP = v.WtqrFP;
  c.CjFP = v.CjFP;
  c.ZJFile = v.ZJFile;
  c.GPFile = v.GPFile;
  c.ZHGPFile = v.ZHGPFile;
  c.err_log_file = v.err_log_file;
  c.HYXXfile = v.HYXXfile;
}

// The range test compares text, not numbers: "mcp45" lies between "mcp1" and "mcp5" and passes,
// while "mcp6" and "mcp51" sort after "mcp5" and fail.
bool hint_text_ok(const std::string& h) {
  if (h == "none" || h == "zxj") return true;
  if (h >= "mcp1" && h <= "mcp5") return true;
  return h >= "mrp1" && h <= "mrp5";
}

std::optional<ParamRefusal> check_params(const ParamValues& v) {
  // ylzj is tested as a ratio just for ylzjfs 1: 0.3 passes, 0.00001 and 1 are refused. With
  // another ylzjfs a value of 5000 passes.
  if (v.ylzjfs == 1 && (v.ylzj >= 1 || v.ylzj <= 0.00001))
    return ParamRefusal{kIdReserve, "按比例预留资金比例应在0~1之间！"};
  if (!hint_text_ok(v.mcjgts)) return ParamRefusal{kIdSellHint, "卖出价格提示类型错误[不在定义范围内]！"};
  if (!hint_text_ok(v.mrjgts)) return ParamRefusal{kIdBuyHint, "买入价格提示类型错误[不在定义范围内]！"};
  return std::nullopt;
}

namespace {

// The keys a save writes, in the order written; the write-back keys only in
// batch mode.
constexpr const orv::desk::Setting* kAlwaysSaved[] = {
    &orv::desk::desk_setting("mrgdje"), &orv::desk::desk_setting("mrgdsl"), &orv::desk::desk_setting("mcgdsl"),
    &orv::desk::desk_setting("zdsxkwtsl"), &orv::desk::desk_setting("zdhqsx"),
    &orv::desk::desk_setting("swjgzjfswt"), &orv::desk::desk_setting("mrjgts"), &orv::desk::desk_setting("mcjgts"),
    &orv::desk::desk_setting("maxwtsl"), &orv::desk::desk_setting("nWADD"), &orv::desk::desk_setting("wtfcfs"),
    &orv::desk::desk_setting("ylzjfs"), &orv::desk::desk_setting("ylzj")};
constexpr const orv::desk::Setting* kSavedInBatchMode[] = {
    &orv::desk::desk_setting("WtqrFP"), &orv::desk::desk_setting("CjFP"), &orv::desk::desk_setting("CjRLog"),
    &orv::desk::desk_setting("WtqrRLog"), &orv::desk::desk_setting("ZJFile"), &orv::desk::desk_setting("GPFile"),
    &orv::desk::desk_setting("ZHGPFile"), &orv::desk::desk_setting("ZJLog"), &orv::desk::desk_setting("GPLog"),
    &orv::desk::desk_setting("ZHGPLog"), &orv::desk::desk_setting("err_log_file"),
    &orv::desk::desk_setting("HYXXfile"), &orv::desk::desk_setting("HYXXLog")};
constexpr const orv::desk::Setting& kSavedLast = orv::desk::desk_setting("SelfDealCheck");

using SavedRows = std::vector<std::pair<const orv::desk::Setting*, std::string>>;

SavedRows saved_rows(const ParamValues& v, bool batch) {
  orv::desk::DeskConfig saved;
  // Has to come before apply_params, which asks this config's batch_mode() whether to take the
  // write-back values.
  saved.plxd = batch ? 1 : 0;
  apply_params(saved, v);
  SavedRows rows;
  auto add = [&](const orv::desk::Setting* s) { rows.emplace_back(s, orv::desk::saved_text(saved, *s)); };
  for (const orv::desk::Setting* s : kAlwaysSaved) add(s);
  if (batch)
    for (const orv::desk::Setting* s : kSavedInBatchMode) add(s);
  add(&kSavedLast);
  return rows;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> param_writes(const ParamValues& v, bool batch) {
  std::vector<std::pair<std::string, std::string>> w;
  for (const auto& [setting, text] : saved_rows(v, batch)) w.emplace_back(setting->key, text);
  return w;
}

ParamSave save_params(const std::string& file, const ParamValues& v, bool batch) {
  ParamSave r;
  r.refusal = check_params(v);
  if (r.refusal) return r;
  for (const auto& [setting, text] : saved_rows(v, batch)) {
    // The first failed write ends the save with saved still false. Field 0 says that no single
    // control is to blame.
    if (!orv::desk::write_setting(file, *setting, text)) {
      r.refusal = ParamRefusal{0, strf("写入配置文件[%s]失败！", file.c_str())};
      return r;
    }
  }
  r.saved = true;
  return r;
}

}  // namespace desk
