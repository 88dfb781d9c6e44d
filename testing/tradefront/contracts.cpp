#include "contracts.h"

#include <cmath>

namespace KirvTest {

namespace {
// Prices within this share of a tick count as on it: a price typed as
// "0.3125" is no exact multiple of 0.0001 in binary.
constexpr double kTickSlack = 1e-6;

double on_tick(double price, double tick) { return std::round(price / tick) * tick; }
}  // namespace

ContractRules contract_rules(std::string_view security) {
  if (security.size() == 8) return {10000, 1, 1, 100, 0.0001};
  return {1, 100, 100, 1'000'000, 0.01};
}

double upper_limit_price(std::string_view security, double pre_close) {
  return on_tick(pre_close * 2, contract_rules(security).price_tick);
}

double lower_limit_price(std::string_view security, double) { return contract_rules(security).price_tick; }

int check_order_against(const std::vector<FrontContract>& contracts, char exchange, std::string_view security,
                        double price, int volume) {
  if (exchange != '1' && exchange != '2') return kErrorUnknownExchange;
  const FrontContract* contract = nullptr;
  for (const FrontContract& c : contracts)
    if (c.exchange == exchange && c.security == security) contract = &c;
  if (contract == nullptr) return kErrorUnknownContract;
  const ContractRules rules = contract_rules(security);
  if (price != 0) {
    const double ticks = price / rules.price_tick;
    if (std::fabs(ticks - std::round(ticks)) > kTickSlack) return kErrorOffTick;
    const double slack = rules.price_tick * kTickSlack;
    if (price > upper_limit_price(security, contract->pre_close) + slack ||
        price < lower_limit_price(security, contract->pre_close) - slack)
      return kErrorPriceLimit;
  }
  if (volume < rules.min_volume || volume > rules.max_volume) return kErrorVolumeLimit;
  if (volume % rules.trading_unit != 0) return kErrorVolumeUnit;
  return 0;
}

}  // namespace KirvTest
