/*
 * Builds the transfer dialogs' request records from plain values: direction texts, typed amounts,
 * account and shareholder rows. fund_direction turns a direction text into a small record, and its
 * passwords flag serves both check_fund_transfer and fund_transfer_request, so the directions that
 * demand passwords are the ones whose request carries them. The stock requests take their ids from
 * shanghai_holder and are fixed to exchange and market '1'. Each request starts zeroed, so a field
 * not assigned here goes out as zero.
 */
#include "transfer_logic.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "desk_util.h"

namespace desk {

using orv::desk::field;
using orv::desk::set_field;

const char* const kFundDirections[4] = {"1--从柜台划转到Mireth交易", "2--从Mireth交易划转到柜台",
                                        "3--从银行划转到Mireth交易", "4--从Mireth交易划转到银行"};
const char* const kStockDirections[2] = {"1--调入", "2--调出"};
const char* const kStockDefaultCode = "510050";

// Only the first character counts: "3--..." gives transfer code '6', the bank's balance and the
// password demand. The wording after the digit may change freely, the digit may not.
std::optional<FundDirection> fund_direction(const std::string& text) {
  if (text.empty()) return std::nullopt;
  switch (text[0]) {
    case '1': return FundDirection{'1', '2', BalanceSource::jz_fund, false};
    case '2': return FundDirection{'2', '3', BalanceSource::account, false};
    case '3': return FundDirection{'3', '6', BalanceSource::bank, true};
    case '4': return FundDirection{'4', '7', BalanceSource::account, true};
    default: return std::nullopt;
  }
}

double amount_value(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  double d = std::strtod(s, &end);
  // strtod stops at the first character that does not fit, so "12.5x" gives 12.5. Text without a
  // number, "nan", "inf" and an overflow such as "1e999" all give 0, while a negative number
  // passes through.
  if (end == s || !std::isfinite(d)) return 0;
  return d;
}

std::optional<std::string> check_fund_transfer(const std::string& direction, const std::string& amount,
                                               const std::string& bank_password, const std::string& fund_password) {
  if (amount.empty() || direction.empty()) return std::string("划转金额有误或划转方向未选！");
  const auto dir = fund_direction(direction);
  if (dir && dir->passwords && (bank_password.empty() || fund_password.empty()))
    return std::string("请输入银行密码和资金密码！");
  // Unreadable text arrives here as 0, so this one comparison refuses it together with zero and
  // negative amounts.
  if (amount_value(amount) < 0.0001) return std::string("划转金额有误！");
  return std::nullopt;
}

std::string refusal_text(const std::string& m) {
  static const char kStamp[] = "dddddddd dd:dd:dd ";
  size_t start = 0;
  if (m.size() >= sizeof kStamp - 1) {
    bool stamp = true;
    // A 'd' in the pattern stands for one digit; other characters must match exactly. The bound
    // leaves out the terminating zero, so 18 characters are compared.
    for (size_t i = 0; i + 1 < sizeof kStamp && stamp; ++i)
      stamp = kStamp[i] == 'd' ? (m[i] >= '0' && m[i] <= '9') : m[i] == kStamp[i];
    if (stamp) start = sizeof kStamp - 1;
  }
  // Stopping at start keeps a message of only a stamp and line end from running backwards: it
  // gives an empty text.
  size_t end = m.size();
  while (end > start && (m[end - 1] == '\r' || m[end - 1] == '\n' || m[end - 1] == ' ')) --end;
  return m.substr(start, end - start);
}

FundTransferRequest fund_transfer_request(const ::CKIRVQvexJQTradingAccountField& account, const FundDirection& dir,
                                          double amount, const std::string& bank_password,
                                          const std::string& fund_password, int apply_serial) {
  FundTransferRequest r{};
  set_field(r.AccountID, field(account.AccountID));
  set_field(r.DepartmentID, field(account.DepartmentID));
  r.CurrencyID = account.CurrencyID;
  r.TransferDirection = dir.transfer;
  // For transfers without a bank, BankID and both passwords stay zero even when the caller passes
  // passwords in.
  if (dir.passwords) {
    r.BankID = account.BankID;
    set_field(r.BankAccountPassword, bank_password);
    set_field(r.TradingAccountPassword, fund_password);
  }
  r.Amount = amount;
  r.ApplySerial = apply_serial;
  return r;
}

ShareholderIds shanghai_holder(const std::vector<Shareholder>& rows) {
  for (const auto& h : rows)
    if (h.ExchangeID == '1') return {field(h.InvestorID), field(h.ShareholderID)};
  return {};
}

StockInquiryRequest stock_inquiry_request(const ShareholderIds& holder, const std::string& trading_day,
                                          const std::string& code) {
  StockInquiryRequest r{};
  set_field(r.InvestorID, holder.investor);
  r.MarketID = '1';
  set_field(r.ShareholderID, holder.shareholder);
  set_field(r.TradingDay, trading_day);
  r.ExchangeID = '1';
  set_field(r.SecurityID, code.substr(0, 30));
  return r;
}

StockQueryRequest stock_query_request(const ShareholderIds& holder, const std::string& code) {
  StockQueryRequest r{};
  set_field(r.InvestorID, holder.investor);
  set_field(r.SecurityID, code);
  r.ExchangeID = '1';
  r.MarketID = '1';
  set_field(r.ShareholderID, holder.shareholder);
  return r;
}

StockTransferRequest stock_transfer_request(const ShareholderIds& holder, const std::string& user_id,
                                            const std::string& code, char direction, const std::string& volume,
                                            int apply_serial) {
  StockTransferRequest r{};
  r.ApplySerial = apply_serial;
  set_field(r.InvestorID, user_id);
  r.ExchangeID = '1';
  r.MarketID = '1';
  set_field(r.ShareholderID, holder.shareholder);
  set_field(r.SecurityID, code);
  // Anything but '2' counts as a transfer in.
  r.JQStockTransferReason = direction == '2' ? 'b' : 'a';
  // The range is tested before the cast because converting a double that int cannot hold is
  // undefined. "12.9" gives 12; "-3" and "3000000000" give 0.
  const double v = amount_value(volume);
  // Truncated toward zero; out of range counts as nothing to move.
  r.Volume = (v >= 0 && v < static_cast<double>(std::numeric_limits<int>::max())) ? static_cast<int>(v) : 0;
  r.TransferPositionType = '0';
  return r;
}

}  // namespace desk
