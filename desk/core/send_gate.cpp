/*
 * Copies the trader API's differing order and cancel records into small structs of plain names and
 * compares them with what the trader had in view. An order is held against a panel or a basket
 * line, a cancel against the order found for it, then that order against the row or line acted on.
 * Each check stops at its first failed test, so the sequence of tests decides which reason is
 * shown.
 */
#include "send_gate.h"

#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

namespace {

constexpr std::size_t kOptionCodeLength = 8;

// A contract as the trader knows it: its code and name, and its exchange
// where the code alone would name the order's own contract.
std::string ref_text(const ContractRef& c, const std::string& order_code) {
  std::string text = c.code;
  // With equal codes the message would name the same contract twice, so the exchange is added: an
  // order for a code on '1' against a quote for that code on '2' shows the label of '2'. Exchange
  // 0 adds none.
  if (c.code == order_code) text += c.exchange == '1' ? GBK("(上海)") : c.exchange == '2' ? GBK("(深圳)") : "";
  if (!c.name.empty()) text += " " + c.name;
  return text;
}

bool names(const ContractRef& c, const std::string& code, char exchange) {
  return c.code == code && c.exchange == exchange;
}

// A price typed for a code the desk did not know then is that code's on
// either exchange.
bool price_names(const ContractRef& c, const std::string& code, char exchange) {
  return c.code == code && (c.exchange == 0 || c.exchange == exchange);
}

// A cancel goes as the action of its record's kind.
char kind_of(char direction) { return direction == 'A' || direction == 'B' ? direction : '0'; }

}  // namespace

OrderIdentity identity_of(const CKIRVQvexJQOrderField& o) { return {o.FrontID, o.SessionID, o.OrderRef, o.IInfo}; }

CancelSight cancel_sight_of(const CKIRVQvexJQOrderField& o) {
  CancelSight s;
  s.exchange = o.ExchangeID;
  s.code = field(o.SecurityID);
  s.direction = o.Direction;
  s.order_sys_id = field(o.OrderSysID);
  s.identity = identity_of(o);
  return s;
}

InputNames names_of(const CKIRVQvexJQInputOrderField& r) {
  return {field(r.SecurityID), r.ExchangeID, r.VolumeTotalOriginal, r.IInfo};
}
InputNames names_of(const CKIRVQvexJQInputExerciseField& r) { return {field(r.SecurityID), r.ExchangeID, r.Volume, r.IInfo}; }
InputNames names_of(const CKIRVQvexJQInputCombOrderField& r) { return {field(r.SecurityID), r.ExchangeID, r.Volume, r.IInfo}; }

// The initialisers go by position in ActionNames, where front and session are both int, so a swap
// would still compile. The 0 only fills order_ref, which has_ref false keeps out of the
// comparison.
ActionNames names_of(const CKIRVQvexJQInputOrderActionField& r) {
  return {'0', field(r.InvestorID), r.FrontID, r.SessionID, false, 0, r.ExchangeID, field(r.OrderSysID),
          field(r.SecurityID)};
}
ActionNames names_of(const CKIRVQvexJQInputExerciseActionField& r) {
  return {'A', field(r.InvestorID), r.FrontID, r.SessionID, true, r.ExerciseRef, r.ExchangeID,
          field(r.ExerciseSysID), field(r.SecurityID)};
}
ActionNames names_of(const CKIRVQvexJQInputCombOrderActionField& r) {
  return {'B', field(r.InvestorID), r.FrontID, r.SessionID, true, r.CombOrderRef, r.ExchangeID,
          field(r.CombOrderSysID), field(r.SecurityID)};
}

std::string panel_mismatch(const CKIRVQvexJQInputOrderField& rec, const PanelSight& seen,
                           const std::optional<std::string>& contract_name) {
  const std::string code = field(rec.SecurityID);
  const char* c = code.c_str();
  if (code != seen.code)
    return strf(GBK("委托代码[%s]不是界面上的代码[%s],未发出"), c, seen.code.c_str());
  // The panel names only 8-character codes (a stock's code gets no name).
  if (code.size() != kOptionCodeLength)
    return strf(GBK("委托代码[%s]不是期权代码(期权代码为%zu位),未发出"), c, kOptionCodeLength);
  // A panel without a quote record skips this test. A quote must match in code and exchange, so an
  // exchange of 0 fails here against '1', while price_names lets it through.
  if (seen.quote && !names(*seen.quote, code, rec.ExchangeID))
    return strf(GBK("委托[%s]的价格限制来自[%s]的行情,未发出"), c, ref_text(*seen.quote, code).c_str());
  if (seen.price_for && !price_names(*seen.price_for, code, rec.ExchangeID)) {
    const std::string from = ref_text(*seen.price_for, code);
    if (seen.price_typed) return strf(GBK("委托[%s]的价格是为[%s]输入的,未发出"), c, from.c_str());
    return strf(GBK("委托[%s]的价格来自[%s]的行情,未发出"), c, from.c_str());
  }
  // Without a known name there is nothing to compare, so the order is refused; the dereferences
  // below rely on this return.
  if (!contract_name) return strf(GBK("委托[%s]的期权名称不明,未发出"), c);
  // Compared as shown: the field holds the name converted from GBK.
  if (from_gbk(*contract_name) != seen.name)
    return strf(GBK("界面上的期权名称[%s]不是[%s]的名称[%s],未发出"), to_gbk(seen.name).c_str(), c,
                contract_name->c_str());
  return {};
}

std::string line_mismatch(const InputNames& rec, const LineSight& seen) {
  const char* what = nullptr;
  // IInfo has to hold the line's sequence, which the message quotes as the line number. With the
  // first three fields equal and a volume of 5 against 10, the last test names the quantity.
  if (rec.iinfo != seen.sequence)
    what = GBK("序号");
  else if (rec.exchange != seen.exchange)
    what = GBK("交易所");
  else if (rec.code != seen.code)
    what = GBK("代码");
  else if (rec.volume != seen.volume)
    what = GBK("数量");
  if (!what) return {};
  return strf(GBK("委托[%s]的%s与文件单第%d行不符,未发出"), rec.code.c_str(), what, seen.sequence);
}

std::string cancel_mismatch(const ActionNames& rec, const CKIRVQvexJQOrderField& target, const CancelSight& seen) {
  const std::string sys = field(target.OrderSysID);
  // The record names the order the desk found ...
  const char* what = nullptr;
  // kind_of turns a Direction other than 'A' or 'B' into '0', so a target with '1' fits an order
  // action, whose kind is '0'.
  if (rec.kind != kind_of(target.Direction))
    what = GBK("类别");
  else if (rec.exchange != target.ExchangeID || rec.order_sys_id != sys)
    what = GBK("委托号");
  else if (rec.code != field(target.SecurityID))
    what = GBK("代码");
  else if (rec.investor != field(target.InvestorID))
    what = GBK("投资者");
  else if (rec.front_id != target.FrontID || rec.session_id != target.SessionID ||
           (rec.has_ref && rec.order_ref != target.OrderRef))
    what = GBK("前置/会话/引用");
  // Returning here on a difference leaves what null for the second chain, which reuses it.
  if (what) return strf(GBK("撤单的%s与委托[%s]不符,未发出"), what, sys.c_str());

  // ... and that order is the one the trader acted on.
  if (kind_of(seen.direction) != kind_of(target.Direction))
    what = GBK("类别");
  else if (seen.exchange != target.ExchangeID || (seen.order_sys_id && *seen.order_sys_id != sys))
    what = GBK("委托号");
  else if (seen.code != field(target.SecurityID))
    what = GBK("代码");
  else if (seen.identity && *seen.identity != identity_of(target))
    what = GBK("前置/会话/引用");
  else if (seen.cancels_line && *seen.cancels_line != target.IInfo)
    what = GBK("序号");
  // Optional parts the sight lacks were skipped above: one with only cancels_line is held to kind,
  // exchange, code and that IInfo.
  if (what) return strf(GBK("撤单找到的委托[%s]不是所选的委托(%s不符),未发出"), sys.c_str(), what);
  return {};
}

}  // namespace orv::desk
