#include "quotebook.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "contracts.h"
#include "tablefile.h"

namespace KirvTest {

namespace {
// A previous close a trading system can have: a finite number of at least
// the contract's tick. Anything else would make the day's limits, the
// market orders' price and the quotes' changes nonsense (a close of 1e-9
// fills a market order at 0.0000).
bool is_price(double price, double tick) {
  constexpr double kTickSlack = 1e-6;  // "0.0001" is no exact 0.0001 in binary
  return std::isfinite(price) && price >= tick * (1 - kTickSlack);
}

std::string tick_text(double tick) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", tick);
  return text;
}
}  // namespace

bool load_quote_book(const std::string& path, std::vector<Quote>& out, std::string& error) {
  std::ifstream in;
  if (!open_table(path, in, error)) return false;
  std::vector<Quote> book;
  std::map<std::pair<char, std::string>, int> rows;  // contract -> its line
  std::string line;
  for (int number = 1; next_table_line(in, line, number); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::istringstream row(line);
    std::string exchange, code, name, price;
    if (!std::getline(row, exchange, ',') || !std::getline(row, code, ',') || !std::getline(row, name, ',') ||
        !std::getline(row, price) || exchange.size() != 1 || code.empty() || code.size() > 30) {
      error = where + "expected exchange,code,name,pre_close";
      return false;
    }
    Quote q;
    q.exchange = exchange[0];
    q.code = code;
    q.name = name;
    char* end = nullptr;
    q.pre_close = std::strtod(price.c_str(), &end);
    const bool whole = end != price.c_str() && price.find_first_not_of(" \t", end - price.c_str()) == std::string::npos;
    const double tick = contract_rules(code).price_tick;
    if (!whole || !is_price(q.pre_close, tick)) {
      error = where + "previous close \"" + price + "\" is no price: a number of at least the tick (" +
              tick_text(tick) + " for " + code + ")";
      return false;
    }
    // A market order trades at the close, the book's last price: off the
    // tick, it would fill at a price no limit order may have.
    if (!is_on_tick(code, q.pre_close)) {
      error = where + "previous close \"" + price + "\" is off the tick (" + tick_text(tick) + " for " + code + ")";
      return false;
    }
    // A second row of one contract would give the fronts two closes of it:
    // the trading front would take the first, the feeder send both.
    const auto [first, added] = rows.try_emplace({q.exchange, q.code}, number);
    if (!added) {
      error = where + code + " of exchange " + exchange + " is listed already on line " +
              std::to_string(first->second);
      return false;
    }
    book.push_back(q);
  }
  out = std::move(book);
  return true;
}

std::vector<Quote> generated_book(int n) {
  std::vector<Quote> book;
  for (int i = 0; i < n; ++i) {
    Quote q;
    q.exchange = i % 2 == 0 ? '1' : '2';
    char code[16];
    std::snprintf(code, sizeof code, "%c%07d", i % 2 == 0 ? '1' : '9', i / 2 + 1);
    q.code = code;
    q.name = "option-" + q.code;
    q.pre_close = 0.1 + (i % 50) * 0.01;
    book.push_back(q);
  }
  return book;
}

std::string default_quote_book() { return ORVANTA_QUOTE_BOOK; }

QvexMarketDataField quote_record(const Quote& q, std::uint64_t tick) {
  QvexMarketDataField r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  std::snprintf(r.SecurityID, sizeof r.SecurityID, "%s", q.code.c_str());
  r.ExchangeID = q.exchange;
  std::snprintf(r.TradingDay, sizeof r.TradingDay, "20261214");
  std::snprintf(r.SecurityName, sizeof r.SecurityName, "%s", q.name.c_str());
  const double step = 0.0001 * double(tick % 97);
  r.PreClosePrice = q.pre_close;
  r.OpenPrice = q.pre_close + 0.001;
  // The day's limits the loopback fronts answer and check orders by
  // (testing/tradefront/contracts.h): twice the close, one tick.
  r.UpperLimitPrice = q.pre_close * 2;
  r.LowerLimitPrice = 0.0001;
  r.Volume = std::int64_t(tick * 10);
  r.Turnover = double(tick) * 1234.5;
  r.TradingCount = std::int64_t(tick);
  r.LastPrice = q.pre_close + step;
  r.ClosePrice = 0;
  r.HighestPrice = q.pre_close + 0.0097;
  r.LowestPrice = q.pre_close - 0.0001;
  r.PERatio1 = 1.5;
  r.PERatio2 = 0;
  r.PriceUpDown1 = step;
  r.PriceUpDown2 = step / q.pre_close;
  r.OpenInterest = double(1000 + tick);
  double* bids[] = {&r.BidPrice1, &r.BidPrice2, &r.BidPrice3, &r.BidPrice4, &r.BidPrice5};
  double* asks[] = {&r.AskPrice1, &r.AskPrice2, &r.AskPrice3, &r.AskPrice4, &r.AskPrice5};
  std::int64_t* bid_volumes[] = {&r.BidVolume1, &r.BidVolume2, &r.BidVolume3, &r.BidVolume4, &r.BidVolume5};
  std::int64_t* ask_volumes[] = {&r.AskVolume1, &r.AskVolume2, &r.AskVolume3, &r.AskVolume4, &r.AskVolume5};
  for (int level = 0; level < 5; ++level) {
    *bids[level] = r.LastPrice - 0.0001 * (level + 1);
    *asks[level] = r.LastPrice + 0.0001 * (level + 1);
    *bid_volumes[level] = std::int64_t(10 * (level + 1) + tick % 7);
    *ask_volumes[level] = std::int64_t(20 * (level + 1) + tick % 5);
  }
  std::snprintf(r.UpdateTime, sizeof r.UpdateTime, "%02u:%02u:%02u", unsigned(9 + tick / 3600 % 6),
                unsigned(tick / 60 % 60), unsigned(tick % 60));
  r.UpdateMillisec = int(tick % 1000);
  r.MDSecurityStat = '0' + char(tick % 3);
  r.SettlementPrice = q.pre_close;
  return r;
}

}  // namespace KirvTest
