#include "param_logic.h"

#include <cstdio>

#include "desk_util.h"
#include "profile.h"

namespace desk {

using orv::desk::strf;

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

bool hint_text_ok(const std::string& h) {
  if (h == "none" || h == "zxj") return true;
  if (h >= "mcp1" && h <= "mcp5") return true;
  return h >= "mrp1" && h <= "mrp5";
}

std::optional<ParamRefusal> check_params(const ParamValues& v) {
  if (v.ylzjfs == 1 && (v.ylzj >= 1 || v.ylzj <= 0.00001))
    return ParamRefusal{kIdReserve, "按比例预留资金比例应在0~1之间！"};
  if (!hint_text_ok(v.mcjgts)) return ParamRefusal{kIdSellHint, "卖出价格提示类型错误[不在定义范围内]！"};
  if (!hint_text_ok(v.mrjgts)) return ParamRefusal{kIdBuyHint, "买入价格提示类型错误[不在定义范围内]！"};
  return std::nullopt;
}

namespace {
std::string trimmed(std::string s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}
std::string num(int n) { return strf("%d", n); }
}  // namespace

std::vector<std::pair<std::string, std::string>> param_writes(const ParamValues& v, bool batch) {
  std::vector<std::pair<std::string, std::string>> w = {
      {"mrgdje", trimmed(strf("%.2f", v.mrgdje))},
      {"mrgdsl", num(v.mrgdsl)},
      {"mcgdsl", num(v.mcgdsl)},
      {"zdsxkwtsl", "0"},
      {"zdhqsx", v.zdhqsx ? "1" : "0"},
      {"swjgzjfswt", v.swjgzjfswt ? "1" : "0"},
      {"mrjgts", v.mrjgts},
      {"mcjgts", v.mcjgts},
      {"maxwtsl", num(v.maxwtsl)},
      {"nWADD", num(v.nWADD)},
      {"wtfcfs", num(v.split ? 0 : 1)},
      {"ylzjfs", num(v.ylzjfs)},
      {"ylzj", trimmed(strf("%f", v.ylzj))},
  };
  if (batch) {
    const std::vector<std::pair<std::string, std::string>> more = {
        {"WtqrFP", v.WtqrFP},       {"CjFP", v.CjFP},         {"CjRLog", num(v.CjRLog)},
        {"WtqrRLog", num(v.WtqrRLog)}, {"ZJFile", v.ZJFile},  {"GPFile", v.GPFile},
        {"ZHGPFile", v.ZHGPFile},   {"ZJLog", num(v.ZJLog)},  {"GPLog", num(v.GPLog)},
        {"ZHGPLog", num(v.ZHGPLog)}, {"err_log_file", v.err_log_file}, {"HYXXfile", v.HYXXfile},
        {"HYXXLog", num(v.HYXXLog)},
    };
    w.insert(w.end(), more.begin(), more.end());
  }
  w.emplace_back("SelfDealCheck", num(v.SelfDealCheck));
  return w;
}

ParamSave save_params(const std::string& file, const ParamValues& v, bool batch) {
  ParamSave r;
  r.refusal = check_params(v);
  if (r.refusal) return r;
  for (const auto& [key, value] : param_writes(v, batch)) {
    if (!orv::desk::profile_write(file, "TRADE", key.c_str(), value.c_str())) {
      r.refusal = ParamRefusal{0, strf("写入配置文件[%s]失败！", file.c_str())};
      return r;
    }
  }
  r.saved = true;
  return r;
}

}  // namespace desk
