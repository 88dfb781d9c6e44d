// Test kit, public to the fronts, their programs and tests. The contracts a
// loopback front knows, and what a trading system checks an order against
// them: the exchange and the code, the price tick and the day's limit
// prices of a limit order, and the volume's trading unit and its smallest
// and largest size. An eight-character code is an option: 10000 underlying
// units a contract, traded in lots of 1 up to 100 an order at a tick of
// 0.0001; any other code a stock: lots of 100 up to 1,000,000 at 0.01. The
// day's limits are what the previous close implies, as the market-data
// quotes of the same book carry them: twice the close, and one tick.
//
// Thread contract: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KirvTest {

struct ContractRules {
  int multiplier;
  int trading_unit;
  int min_volume;
  int max_volume;
  double price_tick;
};
ContractRules contract_rules(std::string_view security);

double upper_limit_price(std::string_view security, double pre_close);
double lower_limit_price(std::string_view security, double pre_close);

struct FrontContract {
  char exchange;
  std::string security;
  double pre_close;
};

// The trading system's error ids for an order a trading system refuses.
inline constexpr int kErrorUnknownContract = 4208;   // 找不到合约信息
inline constexpr int kErrorOffTick = 12449;          // 申报价必是最小单位整数倍
inline constexpr int kErrorVolumeUnit = 12465;       // 申报数量非交易单位整数倍
inline constexpr int kErrorVolumeLimit = 12466;      // 申报量超出单笔申报限制
inline constexpr int kErrorUnknownExchange = 16608;  // 未知的交易所代码
inline constexpr int kErrorPriceLimit = 37102;       // 价格超过涨跌停板限制

// 0 when an order of volume at price (0: a market order, whose price is not
// checked) for the exchange's security passes the contracts, else the error
// id, checked in this order: the exchange ('1' or '2'), the contract, the
// price tick, the limit prices, the size, the trading unit.
int check_order_against(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                        double price, int volume);

}  // namespace KirvTest
