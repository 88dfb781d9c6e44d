// Internal. The order desk view's rules that need no window: the focus codes
// of the settings, the panel's focus steps, the communication-failure texts,
// the closable quantity of a position, the short-code completion and the
// proportional layout's arithmetic.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desk_records.h"

namespace desk {

// Control ids of the view's dialog template.
enum ViewControl : int {
  kBuyCode = 1021, kBuyOpenClose = 1128, kBuyPrice = 1041, kBuyQty = 1026,
  kSellCode = 1038, kSellOpenClose = 1129, kSellPrice = 1050, kSellQty = 1047,
  kCancelList = 1018, kTradeList = 1017, kBuyName = 1036, kMaxBuy = 1062,
  kSellName = 1054, kMaxSell = 1044, kCornerMarker = 1140,
};

// A focus code of cd_f1_fhwz, cd_f2_fhwz, mrcghfhwz, mccghfhwz ("MRDM", ...)
// as a control id; 0 for any other value. `allowed`, when given, lists the
// codes this use honours.
int focus_control(const std::string& code, const std::vector<std::string>& allowed = {});

// Field kinds: 1 code, 2 open/close, 3 price, 4 quantity (5 the list).
// The field kind the Down (next) or Up key moves to; 0: no move.
int focus_step(int field, bool next);
// The control of a field kind on a side (1 buy, 2 sell); 0 for none.
int field_control(int side, int field);

// The last message for a trading-front disconnection reason (UTF-8): a text
// for every reason the trader API gives (disconnect_reasons.tsv) and for -3;
// none for another value.
std::optional<std::string> comm_failure_text(int reason);

// The closable quantity of the first matching position row: buy side (close
// of a short) PosiDirection '3' with HedgeFlag '1', sell side '2'. An
// exchange of 0 matches by code alone (the panel has no quote record).
int closable_quantity(const std::vector<CKIRVQvexJQPositionField>& positions, bool buy, const std::string& code,
                      char exchange);

// The two contract keys a four-digit code may complete to, in search order:
// "1000dddd" on Shanghai, then "9000dddd" on Shenzhen. Empty for any other length.
struct CodeCandidate {
  std::string code;
  char exchange;
};
std::vector<CodeCandidate> short_code_candidates(const std::string& code);

// The look-up key "%s_%c".
std::string code_key(const std::string& code, char exchange);

// Price decimals of a panel whose contract arrives from the contract query:
// 2 for a step above 0.005, else 3. (The panel's own look-up uses 4.)
int arrival_decimals(double price_tick);

// One latency line of the activity log at close (UTF-8): "%s [%s][%s:%s]
// Max=%d,Min=%d,Avg=%d(%d) [us]\r\n" with the date, the exchange, the operate
// status and the order status texts. A count of 0 gives an average of 0.
std::string latency_line(const std::string& ymd, const orv::desk::LatencyStat& s);

// Layout: rectangles as edges.
struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Edges& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
// First pass: every edge times its ratio, truncated.
Edges scale_edges(const Edges& r, float xr, float yr);
// A resize: every edge of the stored rectangle times its ratio, never below
// the stored edge.
Edges grow_edges(const Edges& stored, float xr, float yr);
// A resize's font size (tenths of a point): the stored size times the
// horizontal ratio, never below the base, capped by the font-height limit at
// dpi_y; the option-name edits get 2 points less.
int resized_font(int stored, float xr, int base, int limit_px, int dpi_y, bool name_edit);
// The font-height limit from the code edit's grown rectangle.
int font_height_limit(const Edges& grown_code_edit, double screen_scale_x);

}  // namespace desk
