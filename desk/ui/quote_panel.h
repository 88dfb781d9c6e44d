// Public. The quote panel's texts and colour flags, as pure functions over
// the panel's own copy of a quote and the contract: the widget only puts the
// texts into its labels and picks colours by flag.
//
// Volumes are shown in lots (divided by the contract's trading unit; a unit
// of 0 counts as 1), and 万 is 10^4. A pre-close price of 0 gives a change
// percentage of 0.
//
// Thread contract: pure functions; TickList belongs to one thread (the GUI's).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "md_adapter.h"
#include "trader_api.h"

namespace orv::desk::ui {

using orv::desk::QuoteRecord;
using Security = ::CKIRVQvexJQSecurityField;

// 1 above the pre-close price by more than 5e-5, -1 below it, else 0.
int price_flag(double price, double pre_close);
// "%.4f", "--.--" when the price is not above 5e-5 (no price).
std::string level_price_text(double price);
// Lots of a level, "-----" when the volume is below 1.
std::string level_volume_text(std::int64_t volume, int unit);
// "%.3f    %c%.3f    %c%.3f%%" (last, sign, change, sign, percent), with four
// decimals when the price tick is 0.0005 or less.
std::string last_price_line(double last, double pre_close, double price_tick);
// "%.2f亿" above 10^8, else "%.4f万" (GBK).
std::string turnover_text(double turnover);
// Lots: "%lld" up to 1000000, else "%.2f万" of lots / 10^4 (GBK).
std::string total_volume_text(std::int64_t volume, int unit);

// The code a typed text stands for: its last 8 characters; none when the
// text is shorter than 8 characters.
std::optional<std::string> panel_code(const std::string& text);

// Whether a quote belongs on the panel: its code is the code text's last 8
// characters and its exchange the one the panel remembers.
bool quote_is_for(const QuoteRecord& quote, const std::string& code_text, char exchange);

// What the code button does. Same: the text did not change (show the own
// copy again). Quote: the quote map has the code (key, exchange). Subscribe:
// only the contract map has it. None: a text under 8 characters, or an
// unknown code. Keys "%s_%c" are tried with exchange '1', then '2'.
struct CodeSwitch {
  enum Kind { None, Same, Quote, Subscribe } kind = None;
  std::string code;
  char exchange = 0;
};
CodeSwitch switch_code(const std::string& before, const std::string& after,
                       const std::function<bool(const std::string& key)>& in_quotes,
                       const std::function<bool(const std::string& key)>& in_contracts);

// Colours as 0xRRGGBB.
constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00, kWhite = 0xFFFFFF, kYellow = 0xFFFF00, kMagenta = 0xFF00FF,
                   kLabel = 0xFFFFE0, kTickDown = 0x32CD32;
unsigned flag_colour(int flag);
// The colour of a tick's price cell, read back from its text.
unsigned tick_price_colour(const std::string& price_text, double pre_close);

struct LevelText {
  std::string price;
  int price_flag = 0;
  std::string volume;
  std::string change;  // "+n" / "-n" lots, or empty
  int change_flag = 0;
};

struct TickRow {
  std::string time, price, quantity;
};

// Everything one quote shows.
struct PanelTexts {
  std::string name, time, last_line;
  int last_flag = 0;
  LevelText ask[5];  // ask 1..5
  LevelText bid[5];  // bid 1..5
  std::string upper, lower, highest, lowest, open, pre_close, turnover, volume;
  int highest_flag = 0, lowest_flag = 0, open_flag = 0;
  std::optional<TickRow> tick;  // when the day's volume grew
};

// The placeholders shown before the first quote and after a code switch.
PanelTexts cleared_panel();

// Applies a quote of the shown contract to the panel's copy: the texts
// compare the quote with the copy (tick, level changes), then the copy takes
// the quote. A copy that already equals the quote (just set) gives no tick
// and no change.
PanelTexts apply_quote(QuoteRecord& copy, const QuoteRecord& quote, const Security& contract);

// The tick list, newest last, holding at most `limit` rows (oldest dropped),
// so a day of quotes cannot grow it without bound.
class TickList {
 public:
  explicit TickList(size_t limit = 5000) : m_limit(limit ? limit : 1) {}
  void add(TickRow row);
  void clear() { m_rows.clear(); }
  const std::deque<TickRow>& rows() const { return m_rows; }

 private:
  size_t m_limit;
  std::deque<TickRow> m_rows;
};

}  // namespace orv::desk::ui
