// Internal. The fund and spot-position transfers as pure functions: the
// direction tables, the checks of a send and the request records, so the
// dialogs only bind them.
//
// Thread contract: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desk_records.h"

namespace desk {

using FundTransferRequest = ::CKIRVQvexJQInputTransferFundField;
using StockTransferRequest = ::CKIRVQvexJQInputTransferStockPositionField;
using StockInquiryRequest = ::CKIRVQvexJQReqInquiryStockPositionField;
using StockQueryRequest = ::CKIRVQvexJQQryStockPositionField;
using Shareholder = ::CKIRVQvexJQShareholderAccountField;

// The fund transfer's directions, in the combo box's order (UTF-8).
extern const char* const kFundDirections[4];

// Where the transferable balance of a direction comes from.
enum class BalanceSource { none, jz_fund, account, bank };

struct FundDirection {
  char code = 0;            // the item's first character, '1'..'4'
  char transfer = 0;        // TransferDirection sent
  BalanceSource balance = BalanceSource::none;
  bool passwords = false;   // the bank and fund passwords are asked for
};
// By the first character of a direction text; none for any other.
std::optional<FundDirection> fund_direction(const std::string& text);

// The send's checks in their order; the message to show, or none.
std::optional<std::string> check_fund_transfer(const std::string& direction, const std::string& amount,
                                               const std::string& bank_password, const std::string& fund_password);
// A decimal number as the amount field holds it (a leading number; 0 for none).
double amount_value(const std::string& text);
// The trading system's reason for a refusal, from the desk's last message
// ("%Y%m%d %H:%M:%S text\r\n"): the text without the time and the line end.
std::string refusal_text(const std::string& last_message);

FundTransferRequest fund_transfer_request(const ::CKIRVQvexJQTradingAccountField& account, const FundDirection& dir,
                                          double amount, const std::string& bank_password,
                                          const std::string& fund_password, int apply_serial);

// The spot-position transfer's directions (UTF-8) and default code.
extern const char* const kStockDirections[2];
extern const char* const kStockDefaultCode;

// The first Shanghai ('1') shareholder row; empty ids without one.
struct ShareholderIds {
  std::string investor, shareholder;
};
ShareholderIds shanghai_holder(const std::vector<Shareholder>& rows);

StockInquiryRequest stock_inquiry_request(const ShareholderIds& holder, const std::string& trading_day,
                                          const std::string& code);
StockQueryRequest stock_query_request(const ShareholderIds& holder, const std::string& code);
// direction: '1' in (reason 'a'), '2' out (reason 'b'); volume: the text
// read as a decimal number, truncated.
StockTransferRequest stock_transfer_request(const ShareholderIds& holder, const std::string& user_id,
                                            const std::string& code, char direction, const std::string& volume,
                                            int apply_serial);

}  // namespace desk
