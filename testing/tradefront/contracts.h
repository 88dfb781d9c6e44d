// Test kit, public to the fronts, their programs and tests. The contracts a
// loopback front knows, and what a trading system checks an order against
// them: the exchange and the code, the price tick and the day's limit
// prices of a limit order, and the volume's trading unit and its smallest
// and largest size. An eight-character code is an option: 10000 underlying
// units a contract, traded in lots of 1 up to 100 an order at a tick of
// 0.0001; any other code a stock: lots of 100 up to 1,000,000 at 0.01. The
// day's limits are what the previous close implies, as the market-data
// quotes of the same book carry them: twice the close, and one tick. A
// market order has no price of its own: it trades at the contract's quote.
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

// Whether price is a whole number of the contract's ticks, within a
// millionth of a tick: a price typed as "0.3125" is no exact multiple of
// 0.0001 in binary.
bool is_on_tick(std::string_view security, double price);

double upper_limit_price(std::string_view security, double pre_close);
double lower_limit_price(std::string_view security, double pre_close);

struct FrontContract {
  char exchange;
  std::string security;
  double pre_close;
  // The quote a market order trades at; 0 where the book has none.
  double bid = 0;
  double ask = 0;
  double last = 0;
};

// OrderPriceType of the orders a front takes; it refuses any other. Besides
// '1' the trading system's further market kinds ('3' best price, 'G', 'a',
// which the desk's batch files send) have no price of their own either: a
// loopback front trades them as market orders.
inline constexpr char kPriceTypeMarket = '1';
inline constexpr char kPriceTypeLimit = '2';
inline constexpr bool is_market_price_type(char type) {
  return type == kPriceTypeMarket || type == '3' || type == 'G' || type == 'a';
}

// The trading system's error ids for an order a trading system refuses.
inline constexpr int kErrorUnknownContract = 4208;   // 找不到合约信息
inline constexpr int kErrorNoQuote = 4256;           // 找不到市场行情信息
inline constexpr int kErrorPriceType = 12320;        // 无效的报单价格类型
inline constexpr int kErrorOrderKind = 12352;        // 无效的报单类别: neither buy nor sell
inline constexpr int kErrorOffTick = 12449;          // 申报价必是最小单位整数倍
inline constexpr int kErrorVolumeUnit = 12465;       // 申报数量非交易单位整数倍
inline constexpr int kErrorVolumeLimit = 12466;      // 申报量超出单笔申报限制
inline constexpr int kErrorUnknownExchange = 16608;  // 未知的交易所代码
inline constexpr int kErrorPriceLimit = 37102;       // 价格超过涨跌停板限制

// 0 when an order of volume for the exchange's security passes the
// contracts, else the error id, checked in this order: the exchange ('1' or
// '2'), the contract, the price tick and the limit prices of a limit order
// at price (a market order's price is not checked), the size, the trading
// unit.
int check_order_against(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                        bool market, double price, int volume);

// The price a market order in direction ('0' buy, '1' sell) trades at: the
// ask for a buy, the bid for a sell, else the last price; 0 when the
// contract has none of them or is not among the contracts.
double market_price(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                    char direction);

}  // namespace KirvTest
