/*
 * Checks the order typed in the active panel, cuts it into child orders, hands each one to the
 * caller's callbacks, and works out the suggested opening quantity. send_order runs its checks in
 * a fixed order and stops at the first that fails, so ctx.send is not reached until all have
 * passed; split_and_send then loops over the children. Results collect in one SendOutcome, whose
 * quantity and price are stored before the later checks, so a refusal still carries them. Nothing
 * is kept between calls. suggest_open is plain arithmetic on its input.
 */
#include "order_send.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace desk {

namespace {

// A price below this counts as zero, and send_order then builds a market order.
constexpr double kMarketBelow = 0.000001;
// Half of the fourth decimal, the precision the band message prints. With an upper limit of
// 0.1234, a price of 0.12344 passes and 0.1235 is refused.
constexpr double kBandTolerance = 0.00005;
constexpr int kMaxChildren = 20;

std::string fmt(const char* f, double a, double b) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

std::string fmt_int(const char* f, long long v) {
  char buf[200];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

double parse_price(const std::string& text) { return std::atof(text.c_str()); }

struct SideTexts {
  const char* code_empty;
  const char* qty_empty;
  const char* band;
  const char* no_contract;
  const char* no_account;
  const char* direction;
};

const SideTexts kBuy{"买入期权代码为空!", "买入委托数量为空！", "买入委托价格超出价格涨跌控制范围[%.4f-%.4f]",
                     "买入委托, 无该合约!", "买入委托, 无合约账户!", "买入"};
const SideTexts kSell{"卖出期权代码为空!", "卖出委托数量为空！", "卖出委托价格超出价格涨跌控制范围[%.4f-%.4f]",
                      "卖出委托, 无该合约!", "卖出委托, 无合约账户!", "卖出"};

// Takes the outcome by value and returns the filled copy, so whatever the caller stored in it
// before the refusal goes back too.
SendOutcome refuse(SendOutcome out, std::string message, SendFocus focus) {
  out.message = std::move(message);
  out.focus = focus;
  return out;
}

// The split: at most 20 children of at most m each (one order when splitting
// is off). Each child's answer is kept; what did not go out is reported. A
// child the send gate refuses ends the split: the rest would name the same.
void split_and_send(orv::desk::OrderTicket ticket, int quantity, int m, const SendSettings& settings,
                    SendContext& ctx, SendOutcome& out) {
  // The quantity not yet attempted. It also shrinks for children that failed, so after the loop a
  // rest means the limit on children was reached.
  long long r = quantity;
  int n = 0;
  std::string refused;
  while (r > 0 && n < kMaxChildren) {
    // With m = 100 and 250 to send, the children are 100, 100 and 50. A nonzero wtfcfs takes all
    // of r at once, so the loop ends after one pass.
    ticket.volume = (r < m || settings.wtfcfs != 0) ? static_cast<int>(r) : m;
    SentChild child;
    child.record = ctx.order_record(ticket);
    out.last_offset = ticket.offset == '0' ? 0 : 1;
    // Not logged in (also when the login went away mid-split): -1, and
    // nothing is cleared.
    child.result = ctx.send(child.record, refused);
    // Read after the send, because the send takes the record by reference and puts the request id
    // into it.
    child.request_id = child.record.OrderRef;
    // The refused child is kept in the list with id 0, but the totals below leave it out.
    if (child.result == orv::desk::kGateRefused) {
      child.request_id = 0;
      out.children.push_back(child);
      break;
    }
    // A rate-limited child (-2) clears these flags as well, although it does not count as sent.
    if (child.result != -1) {
      out.clear_typed = true;
      out.clear_reorder = true;
    }
    out.children.push_back(child);
    r -= ticket.volume;
    ++n;
  }

  int sent = 0, rate = 0, lost = 0;
  long long sent_qty = 0, rate_qty = 0, lost_qty = 0;
  for (const auto& ch : out.children) {
    int v = ch.record.VolumeTotalOriginal;
    if (ch.result == 0) {
      ++sent;
      sent_qty += v;
    } else if (ch.result == -2) {
      ++rate;
      rate_qty += v;
    } else if (ch.result != orv::desk::kGateRefused) {
      ++lost;
      lost_qty += v;
    }
  }
  // Fields go back to "0" once something went out, so a second Enter does not
  // send the whole quantity again; when nothing went out they keep the typing.
  out.reset_fields = sent > 0;
  // After a gate refusal its reason is the message; when earlier children went out, their count
  // and quantity are put in front.
  if (!refused.empty()) {
    out.message = sent ? fmt_int("委托未全部发出: 已发出%lld笔", sent) + fmt_int("共%lld张; ", sent_qty) + refused
                       : refused;
    out.focus = SendFocus::back;
    return;
  }
  // Silent when every child was sent and nothing is left. With 250 to send and m = 10, twenty
  // children cover 200 and the message reports the other 50.
  if (rate == 0 && lost == 0 && r <= 0) return;
  std::string msg = fmt_int("委托未全部发出: 已发出%lld笔", sent) + fmt_int("共%lld张", sent_qty);
  if (rate) msg += fmt_int("; 被流量控制拒绝%lld笔", rate) + fmt_int("共%lld张", rate_qty);
  if (lost) msg += fmt_int("; 交易连接中断未发出%lld笔", lost) + fmt_int("共%lld张", lost_qty);
  if (r > 0) msg += fmt_int("; 超过20笔的%lld张未发出", r);
  msg += "!";
  out.message = msg;
  out.focus = SendFocus::back;
}

}  // namespace

std::optional<int> parse_quantity(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = text.find_last_not_of(' ');
  std::string t = text.substr(b, e - b + 1);
  // Ten digits cannot overflow the long long below, so the INT_MAX test after the loop is enough.
  // Leading zeros count towards the length.
  if (t.size() > 10) return std::nullopt;
  long long v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  if (v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

SendOutcome send_order(SendSide side, const SendPanel& panel, const SendSettings& settings, SendContext& ctx) {
  SendOutcome out;
  if (side != SendSide::buy && side != SendSide::sell) return out;
  const bool buy = side == SendSide::buy;
  const SideTexts& tx = buy ? kBuy : kSell;

  if (panel.code.empty()) return refuse(out, tx.code_empty, SendFocus::code);
  if (panel.offset.empty()) return out;

  // Quantity: empty takes the fixed quantity when that switch is on.
  int quantity = 0;
  // A field holding just blanks counts as empty.
  bool qty_empty = panel.quantity.find_first_not_of(' ') == std::string::npos;
  std::optional<int> typed;
  if (qty_empty) {
    if (!settings.swjgzjfswt) return refuse(out, tx.qty_empty, SendFocus::quantity);
    typed = buy ? settings.mrgdsl : settings.mcgdsl;
  } else {
    typed = parse_quantity(panel.quantity);
  }
  // An unreadable text leaves quantity at 0; the side checks below test typed and refuse it.
  if (typed) quantity = *typed;
  out.quantity = quantity;

  // A buy needs the contract now, for its trading unit. A sell looks it up after the price step,
  // so its quantity and price messages come before the missing-contract one.
  std::optional<CKIRVQvexJQSecurityField> sec;
  if (buy) {
    sec = ctx.find_security(panel.code);
    if (!sec) return refuse(out, tx.no_contract, SendFocus::back);
    int u = sec->BuyTradingUnit;
    if (u <= 0)
      return refuse(out, fmt_int("买入委托, 合约交易单位为%lld, 无法委托!", u), SendFocus::back);
    // An invalid quantity is refused, never replaced by another one.
    if (!typed || quantity < u || quantity % u != 0)
      return refuse(out, fmt_int("买入委托数量错误,最低值%lld或最低值的整数倍!", u), SendFocus::quantity);
  } else {
    // A maximum that cannot be read counts as 0, which refuses any sell quantity.
    std::optional<int> max = parse_quantity(panel.maximum);
    if (!typed || quantity <= 0 || quantity > max.value_or(0))
      return refuse(out, "卖出委托数量错误[超过最大可卖数量]！", SendFocus::quantity);
  }

  double price = parse_price(panel.price);
  out.price = price;
  bool market = price < kMarketBelow;
  if (market) {
    ConfirmRequest req{settings.wtqrts, tx.direction, panel.code, "0.0000", quantity};
    // Answering no ends the send with an empty message, so no dialog text follows.
    if (!ctx.confirm(req)) return refuse(out, std::string(), SendFocus::back);
  } else if (panel.limits) {
    // Without a quote record the band is not applied (either side).
    const PriceLimits& l = *panel.limits;
    if (price < l.lower - kBandTolerance || price > l.upper + kBandTolerance)
      return refuse(out, fmt(tx.band, l.lower, l.upper), SendFocus::price);
  }

  if (!buy) {
    sec = ctx.find_security(panel.code);
    if (!sec) return refuse(out, tx.no_contract, SendFocus::back);
  }

  // Points into ctx.shareholders, so that list must stay unchanged until the id is copied into the
  // ticket. The first row of the contract's exchange wins.
  const CKIRVQvexJQShareholderAccountField* holder = nullptr;
  for (const auto& row : ctx.shareholders)
    if (row.ExchangeID == sec->ExchangeID) {
      holder = &row;
      break;
    }
  if (!holder) return refuse(out, tx.no_account, SendFocus::back);

  int m = buy ? (market ? sec->MaxMarketOrderBuyVolume : sec->MaxLimitOrderBuyVolume)
              : (market ? sec->MaxMarketOrderSellVolume : sec->MaxLimitOrderSellVolume);
  // With splitting on, a limit of 0 would give children of volume 0 and r would not shrink. With
  // splitting off the limit does not size the order, so it is not checked.
  if (m <= 0 && settings.wtfcfs == 0)
    return refuse(out, fmt_int(buy ? "买入委托, 合约单笔最大委托数量为%lld, 未发出委托!"
                                   : "卖出委托, 合约单笔最大委托数量为%lld, 未发出委托!",
                               m),
                  SendFocus::back);

  orv::desk::OrderTicket ticket;
  ticket.code = panel.code;
  ticket.exchange = sec->ExchangeID;
  ticket.direction = buy ? '0' : '1';
  // Any other text falls to the opposite value: a close on the buy side, an open on the sell side.
  if (buy)
    ticket.offset = panel.offset == "开仓" ? '0' : '1';
  else
    ticket.offset = panel.offset == "平仓" ? '1' : '0';
  ticket.price_type = market ? '1' : '2';
  ticket.time_condition = '3';
  ticket.volume_condition = '1';
  ticket.price = market ? 0 : price;
  // The field is a fixed array that may be full without a terminator, so the length is bounded by
  // its size.
  ticket.shareholder = std::string(holder->ShareholderID, strnlen(holder->ShareholderID, sizeof holder->ShareholderID));

  split_and_send(ticket, quantity, m, settings, ctx, out);
  return out;
}

// For example, funds 10000, a fixed reserve of 1000, price 0.25, multiple 1000 and no fee: 9000 /
// 250 gives 36 lots, and a unit of 10 makes the maximum 30. A fixed amount of 6000 buys 24 lots,
// so 20 are suggested. A price of about zero returns zeros without an error text.
OpenSuggestion suggest_open(const OpenSuggestInput& in) {
  OpenSuggestion out;
  if (in.price <= 0.00001) return out;
  if (in.unit <= 0 || in.multiple <= 0) {
    out.error = "合约交易单位或合约乘数为0, 无法计算可委托数量!";
    return out;
  }
  double f = in.funds;
  if (in.reserve > 0.00001) {
    if (in.reserve_by_ratio)
      f = f * (1 - in.reserve);
    else
      f = f > in.reserve ? f - in.reserve : 0;  // a reserve above the funds leaves nothing
  }
  // Written as a negated test so that NaN also becomes 0, as does the negative result of a ratio
  // above 1.
  if (!(f >= 0.00001)) f = 0;
  double per_lot = (1 + in.fee_ratio) * in.multiple * in.price;
  double lots = per_lot > 0 ? std::floor(f / per_lot) : 0;
  // Capped before the cast, since converting a double outside the integer's range is undefined.
  long long n = lots >= INT_MAX ? INT_MAX : static_cast<long long>(lots);
  n -= n % in.unit;
  out.maximum = static_cast<int>(n);

  long long q = n;
  if (in.fixed_quantity > 0 && in.fixed_quantity < q) q = in.fixed_quantity;
  if (in.fixed_amount > 0.125) {
    // The fixed amount buys whole lots (multiplier included) and never more
    // than the funds pay for.
    double by_amount = std::floor(in.fixed_amount / (static_cast<double>(in.multiple) * in.price));
    // Compared as doubles first, so the cast sees a value already below q.
    if (by_amount < q) q = static_cast<long long>(by_amount);
  }
  // Rounded again, because either fixed limit may have broken the multiple of the unit.
  q -= q % in.unit;
  out.suggested = q < 0 ? 0 : static_cast<int>(q);
  return out;
}

}  // namespace desk
