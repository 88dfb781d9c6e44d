/*
 * Turns a quote into the panel's texts and colour flags, and decides which code and exchange the
 * panel follows. apply_quote is the centre: it formats the new quote, compares it with the panel's
 * previous copy to find the tick row and the level changes, then overwrites that copy. switch_code
 * and quote_is_for both go through panel_code, so typed texts and arriving quotes are matched on
 * the same 8 characters.
 */
#include "quote_panel.h"

#include <cmath>
#include <cstdlib>

#include "desk_util.h"
#include "gbk.h"

namespace orv::desk::ui {
namespace {

// Half a unit of the fourth decimal, so smaller differences count as equal: against 10.0000,
// 10.00004 is unchanged and 10.0001 is above.
constexpr double kEps = 5e-5;

// The division drops the remainder: 250 at unit 100 is 2 lots.
long long lots(std::int64_t volume, int unit) { return static_cast<long long>(volume / (unit > 0 ? unit : 1)); }

// Member pointers let level_text read the same level from both the old and the new record.
struct Level {
  double QuoteRecord::*price;
  std::int64_t QuoteRecord::*volume;
};
constexpr Level kAsk[5] = {{&QuoteRecord::AskPrice1, &QuoteRecord::AskVolume1},
                           {&QuoteRecord::AskPrice2, &QuoteRecord::AskVolume2},
                           {&QuoteRecord::AskPrice3, &QuoteRecord::AskVolume3},
                           {&QuoteRecord::AskPrice4, &QuoteRecord::AskVolume4},
                           {&QuoteRecord::AskPrice5, &QuoteRecord::AskVolume5}};
constexpr Level kBid[5] = {{&QuoteRecord::BidPrice1, &QuoteRecord::BidVolume1},
                           {&QuoteRecord::BidPrice2, &QuoteRecord::BidVolume2},
                           {&QuoteRecord::BidPrice3, &QuoteRecord::BidVolume3},
                           {&QuoteRecord::BidPrice4, &QuoteRecord::BidVolume4},
                           {&QuoteRecord::BidPrice5, &QuoteRecord::BidVolume5}};

LevelText level_text(const Level& l, const QuoteRecord& copy, const QuoteRecord& quote, int unit) {
  LevelText t;
  double price = quote.*l.price;
  std::int64_t vol = quote.*l.volume, old = copy.*l.volume;
  t.price = level_price_text(price);
  t.price_flag = price_flag(price, quote.PreClosePrice);
  t.volume = level_volume_text(vol, unit);
  // A level whose price moved shows no change: its old volume was another price's.
  if (std::fabs(price - copy.*l.price) <= kEps && vol > 0 && vol != old) {
    // The raw volumes are subtracted before the division, so 1050 to 1240 at unit 100 gives "+1"
    // although the lots shown go from 10 to 12.
    t.change_flag = vol > old ? 1 : -1;
    t.change = strf("%c%lld", vol > old ? '+' : '-', lots(vol > old ? vol - old : old - vol, unit));
  }
  return t;
}

}  // namespace

int price_flag(double price, double pre_close) {
  if (price > pre_close + kEps) return 1;
  if (price < pre_close - kEps) return -1;
  return 0;
}

std::string level_price_text(double price) { return price > kEps ? strf("%.4f", price) : "--.--"; }

std::string level_volume_text(std::int64_t volume, int unit) {
  return volume < 1 ? "-----" : strf("%lld", lots(volume, unit));
}

std::string last_price_line(double last, double pre_close, double price_tick) {
  double d = std::fabs(last - pre_close);
  double p = pre_close > kEps ? d * 100.0 / pre_close : 0.0;
  // The sign is kept apart from the size because it stands before two numbers: last 9.5, pre-close
  // 10 and tick 0.01 give -0.500 and -5.000%. An unchanged price gets a plus.
  char s = pre_close - last > kEps ? '-' : '+';
  if (price_tick > 0.0005) return strf("%.3f    %c%.3f    %c%.3f%%", last, s, d, s, p);
  return strf("%.4f    %c%.4f    %c%.4f%%", last, s, d, s, p);
}

std::string turnover_text(double turnover) {
  // Exactly 100000000 is not above the limit and reads 10000.0000万, while 250000000 reads 2.50亿.
  if (turnover > 100000000.0) return strf("%.2f", turnover / 100000000.0) + GBK("亿");
  return strf("%.4f", turnover / 10000.0) + GBK("万");
}

std::string total_volume_text(std::int64_t volume, int unit) {
  long long n = lots(volume, unit);
  if (n <= 1000000) return strf("%lld", n);
  return strf("%.2f", static_cast<double>(n) / 10000.0) + GBK("万");
}

std::optional<std::string> panel_code(const std::string& text) {
  if (text.size() < 8) return std::nullopt;
  return text.substr(text.size() - 8);
}

bool quote_is_for(const QuoteRecord& quote, const std::string& code_text, char exchange) {
  std::optional<std::string> code = panel_code(code_text);
  // An exchange of 0 means none is remembered yet, and then no quote matches.
  return code && exchange && quote.ExchangeID == exchange && field(quote.SecurityID) == *code;
}

CodeSwitch switch_code(const std::string& before, const std::string& after,
                       const std::function<bool(const std::string& key)>& in_quotes,
                       const std::function<bool(const std::string& key)>& in_contracts) {
  CodeSwitch out;
  std::optional<std::string> code = panel_code(after);
  if (!code) return out;
  out.code = *code;
  if (after == before) {
    out.kind = CodeSwitch::Same;
    return out;
  }
  // Both exchanges are tried in the quotes before the contracts, so a code quoted under "_2" wins
  // over a contract under "_1". With no match kind stays None, though code is filled.
  for (auto [map, kind] : {std::pair{&in_quotes, CodeSwitch::Quote}, std::pair{&in_contracts, CodeSwitch::Subscribe}})
    for (char exchange : {'1', '2'})
      if ((*map)(*code + "_" + exchange)) {
        out.kind = kind;
        out.exchange = exchange;
        return out;
      }
  return out;
}

unsigned flag_colour(int flag) { return flag > 0 ? kRed : flag < 0 ? kGreen : kWhite; }

unsigned tick_price_colour(const std::string& price_text, double pre_close) {
  if (pre_close <= kEps) return kWhite;
  // A tick row holds its price as text, hence the parse. Falling ticks get their own green,
  // kTickDown, instead of the kGreen of the labels.
  int flag = price_flag(std::strtod(price_text.c_str(), nullptr), pre_close);
  return flag < 0 ? kTickDown : flag_colour(flag);
}

PanelTexts cleared_panel() {
  PanelTexts t;
  t.name = "-------- --------";
  t.time = "--:--:--";
  t.last_line = "--.--  --.--   ---.--";
  for (LevelText* side : {t.ask, t.bid})
    for (int i = 0; i < 5; ++i) side[i] = LevelText{"--.--", 0, "-----", "", 0};
  t.upper = t.lower = t.highest = t.lowest = t.open = t.pre_close = t.turnover = "--.--";
  t.volume = "-----";
  return t;
}

PanelTexts apply_quote(QuoteRecord& copy, const QuoteRecord& quote, const Security& contract) {
  PanelTexts t;
  const int unit = contract.BuyTradingUnit;
  const double pre = quote.PreClosePrice;
  t.name = field(contract.SecurityName);
  t.time = field(quote.UpdateTime);
  t.last_line = last_price_line(quote.LastPrice, pre, contract.PriceTick);
  t.last_flag = price_flag(quote.LastPrice, pre);
  // Volume is the day's running total, so its growth is the tick's quantity: 1000 to 1300 at unit
  // 100 gives 3. Against a copy with Volume 0 the tick carries the whole total.
  if (copy.Volume < quote.Volume)
    t.tick = TickRow{t.time, strf("%.4f", quote.LastPrice), strf("%lld", lots(quote.Volume - copy.Volume, unit))};
  t.upper = strf("%.4f", quote.UpperLimitPrice);
  t.lower = strf("%.4f", quote.LowerLimitPrice);
  t.highest = strf("%.4f", quote.HighestPrice);
  t.lowest = strf("%.4f", quote.LowestPrice);
  t.open = strf("%.4f", quote.OpenPrice);
  t.pre_close = strf("%.4f", pre);
  t.highest_flag = price_flag(quote.HighestPrice, pre);
  t.lowest_flag = price_flag(quote.LowestPrice, pre);
  t.open_flag = price_flag(quote.OpenPrice, pre);
  t.turnover = turnover_text(quote.Turnover);
  t.volume = total_volume_text(quote.Volume, unit);
  for (int i = 0; i < 5; ++i) {
    t.ask[i] = level_text(kAsk[i], copy, quote, unit);
    t.bid[i] = level_text(kBid[i], copy, quote, unit);
  }
  // Must come last, since the tick and the level changes above need the old values.
  copy = quote;
  return t;
}

void TickList::add(TickRow row) {
  // The limit is at least 1, so a list that reaches it has a row to drop.
  if (m_rows.size() >= m_limit) m_rows.pop_front();
  m_rows.push_back(std::move(row));
}

}  // namespace orv::desk::ui
