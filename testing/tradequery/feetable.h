// Test kit, public to tests and the fronts program. The offline exchange's
// fee table: the exchange's own fees, which the trading-fee query answers
// (QrySearchTradingFeeSet rows), and the broker's brokerage of an investor,
// which the investor-fee query answers (QrySearchInvestorTradingFeeSet
// rows), for a kind of contract and a business class. The repository's
// table (testing/mdkit/feetable.txt, beside the quote book) is what the
// query front answers unless it is given another.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KirvTest {

// The SecurityType the query front gives a contract (an eight-character
// code is an option, any other a stock; contracts.h) and fee rows name.
inline constexpr char kSecurityTypeOption = '7';
inline constexpr char kSecurityTypeStock = '1';
char security_type(std::string_view security);

enum class FeeList { kTrading, kInvestor };

struct FeeRule {
  FeeList list = FeeList::kTrading;
  char exchange = '1';
  char security_type = kSecurityTypeOption;
  char business_class = 'A';  // 'A' buy open, 'C' sell open: what the desk's panels read
  // Amounts of the row by member name, upper case as the row record spells
  // them (STAMPTAXRATIOBYAMT); members not named are 0.
  std::vector<std::pair<std::string, double>> figures;
};

struct FeeTable {
  std::vector<FeeRule> rules;
};

// Lines "list,exchange,type,class,Member=value,...": list "trading" or
// "investor", exchange '1' or '2', type "option" or "stock", class one
// letter, then any of the row's amounts by its member name (any case), each
// a number of 0 or more; '#' starts a comment, and a UTF-8 byte-order mark
// at the start is skipped. False with error "PATH:LINE: why" for a line that
// does not parse, a member the row has no amount of, and a rule of the same
// list, exchange, type and class listed already; and with one naming the
// path for a folder or a file that cannot be opened. Nothing is half
// loaded.
bool load_fee_table(const std::string& path, FeeTable& out, std::string& error);
// The table the repository carries.
std::string default_fee_table();

}  // namespace KirvTest
