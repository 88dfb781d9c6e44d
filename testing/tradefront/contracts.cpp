/*
 * Judges an order against a list of contracts and prices a market order. The code's length alone
 * picks the rules, the contract's previous close gives the upper limit, and the first rule broken
 * decides the error id. Nothing is kept between calls, so the caller's list must hold still only
 * while a call runs.
 */
#include "contracts.h"

#include <cmath>

namespace KirvTest {

namespace {
// Prices within this share of a tick count as on it: a price typed as
// "0.3125" is no exact multiple of 0.0001 in binary.
constexpr double kTickSlack = 1e-6;

// Twice a close of 0.31254 is 0.62508, or 6250.8 ticks of 0.0001; rounded to 6251 ticks it gives
// 0.6251.
double on_tick(double price, double tick) { return std::round(price / tick) * tick; }

const FrontContract* find_contract(const std::vector<FrontContract>& contracts, char exchange,
                                   std::string_view security) {
  for (const FrontContract& c : contracts)
    if (c.exchange == exchange && c.security == security) return &c;
  return nullptr;
}
}  // namespace

ContractRules contract_rules(std::string_view security) {
  if (security.size() == 8) return {10000, 1, 1, 100, 0.0001};
  return {1, 100, 100, 1'000'000, 0.01};
}

bool is_on_tick(std::string_view security, double price) {
  const double ticks = price / contract_rules(security).price_tick;
  // A NaN or infinite price makes this comparison false and so counts as off tick.
  return std::fabs(ticks - std::round(ticks)) <= kTickSlack;
}

double upper_limit_price(std::string_view security, double pre_close) {
  return on_tick(pre_close * 2, contract_rules(security).price_tick);
}

// A price of 0 is on tick, so this limit is what refuses it.
double lower_limit_price(std::string_view security, double) { return contract_rules(security).price_tick; }

int check_order_against(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                        bool market, double price, int volume) {
  if (exchange != '1' && exchange != '2') return kErrorUnknownExchange;
  const FrontContract* contract = find_contract(contracts, exchange, security);
  if (contract == nullptr) return kErrorUnknownContract;
  const ContractRules rules = contract_rules(security);
  if (!market) {
    if (!is_on_tick(security, price)) return kErrorOffTick;
    const double slack = rules.price_tick * kTickSlack;
    if (price > upper_limit_price(security, contract->pre_close) + slack ||
        price < lower_limit_price(security, contract->pre_close) - slack)
      return kErrorPriceLimit;
  }
  // Size before unit: 50 shares of a stock fail here, 150 pass and fail on the unit of 100.
  if (volume < rules.min_volume || volume > rules.max_volume) return kErrorVolumeLimit;
  if (volume % rules.trading_unit != 0) return kErrorVolumeUnit;
  return 0;
}

double market_price(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                    char direction) {
  const FrontContract* contract = find_contract(contracts, exchange, security);
  if (contract == nullptr) return 0;
  const double best = direction == '0' ? contract->ask : direction == '1' ? contract->bid : 0;
  // A NaN fails the first test and an infinity the second, so such a quote falls back to the last
  // price.
  if (best > 0 && std::isfinite(best)) return best;
  return contract->last > 0 && std::isfinite(contract->last) ? contract->last : 0;
}

}  // namespace KirvTest
