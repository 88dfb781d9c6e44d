// Internal. Key models of the desk's edit fields and of the order desk's hot
// keys, as pure functions: (key, field state, settings) -> what happens. The
// widgets in entry_edits.h only apply the result. Plain C++; any thread.
//
// Every model answers with a KeyResult: whether the key is consumed, the key
// as it goes on (a rewrite such as Enter to Tab), the text and selection to
// write, the posts to the order desk, and the bookkeeping the view keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vk_codes.h"

namespace desk {

using wnd::KeyMsg;

// Hot-key codes of the [TRADE] settings (virtual-key codes).
struct HotKeys {
  int k_buy = 65;
  int k_sell = 83;
  int k_cancel = 68;
  int allcdkey = 191;
  int allcdkey1 = 111;
  int wtkscd_all = 191;
  int wtkscd_last = 114;
  int kssxkwtsl = 27;
  int price_up_key = 187;
  int price_down_key = 189;
  int ztjwt_key = 90;
  int dtjwt_key = 88;
  int deleteonechar = 32;
};

// What the edits and the view's hot keys ask the order desk to do later.
enum class Post {
  OrderListAction,  // wparam: 1 cancel all, 2 newest, 4 selected, 5 focus the list
  ClearPrice,
  FocusNext,
  FocusPrev,
  SelectSide,  // wparam 2 buy, 1 sell; lparam the reason
  SendOrder,
  SkipFeeQuery,
  BatchOrders,
  OpenFunds,
  OpenParams,
  OpenQuote,
  LockScreen,
  ShowLastMessage,  // the last message whole, in the message dialog
};

struct PostMsg {
  Post what;
  long wparam = 0;
  long lparam = 0;
  bool operator==(const PostMsg& o) const { return what == o.what && wparam == o.wparam && lparam == o.lparam; }
};

// A field's text (ASCII for codes, prices and quantities) and selection.
struct FieldState {
  std::string text;
  int sel_start = 0;
  int sel_end = 0;
  bool focused = true;
};

struct KeyResult {
  bool consumed = false;
  int vk = 0;                         // the key as it goes on
  std::optional<std::string> text;    // a text to write
  std::optional<int> sel_start;       // a selection to set after the write
  std::optional<int> sel_end;         // -1: to the end
  bool select_all = false;
  std::vector<PostMsg> posts;
  bool side = false;           // the view's active side := this field's side
  int focus_field = 0;         // the view's focus field := this (0: unchanged)
  bool code_short = false;     // the panel's short-code flag := 1
  bool qty_typed = false;      // the panel's typed-quantity flag := 1
  bool qty_touched = false;    // the desk's quantity-touched flag := 1
  std::optional<bool> pristine;
  // A key that would type (or delete) was refused by the field's rule: the
  // field shows that rule, so that a key never vanishes without a sign.
  bool refused = false;
};

// Prices the price field takes from its quote record.
struct QuotePrices {
  double last = 0, upper = 0, lower = 0;
  double ask[5] = {0, 0, 0, 0, 0};
  double bid[5] = {0, 0, 0, 0, 0};
};

// The price field's own state.
struct PriceField {
  int side = 1;
  double tick = 0.0001;
  int decimals = 4;
  int typed_decimals = 0;
  bool pristine = true;
  std::optional<QuotePrices> quote;
};

// [TRADE] settings of the price field.
struct PriceSettings {
  int backspace_onechar = 1;
  bool swjgzjfswt = false;
  std::string mrjgts = "none";  // buy hint
  std::string mcjgts = "none";  // sell hint
  int bljgxsws = 2;
  bool xshmxs = true;
  std::string xs0xs = "10,1000";
  std::string xs1xs = "0,10";
  std::string xs2xs;
};

// The four order-entry fields. `have_quote`: the view holds a quote record for this panel.
KeyResult code_key(const KeyMsg& key, const FieldState& f, const HotKeys& hk, bool have_quote, int max_length = 8);
KeyResult open_close_key(const KeyMsg& key, const FieldState& f, const HotKeys& hk);
KeyResult quantity_key(const KeyMsg& key, const FieldState& f, const HotKeys& hk, int step);
KeyResult price_key(const KeyMsg& key, const FieldState& f, const PriceField& p, const HotKeys& hk,
                    const PriceSettings& ps);

// Focus gained by the price field: the selection it makes and its bookkeeping.
KeyResult price_focus(const FieldState& f, const PriceField& p);

// The hint price written when the panel learns its quote.
struct PriceHint {
  std::string text;
  int typed_decimals = 0;
  std::optional<int> sel_start;  // selected to the end
};
PriceHint price_hint(const QuotePrices& q, const std::string& hint_setting, int decimals, const PriceSettings& ps);

// Dialog fields: amounts (with `decimals` after the point; Ctrl+A selects
// the whole text), plain text, password.
KeyResult amount_key(const KeyMsg& key, const FieldState& f, int decimals);
KeyResult plain_key(const KeyMsg& key);
KeyResult password_key(const KeyMsg& key);

// The order desk's own hot keys, for what the focused field passed on.
struct ViewKeyState {
  int focus_field = 1;  // 5: the cancellable-order list
  bool enter_sends = false;
  bool batch_mode = false;
};
struct ViewKeyResult {
  bool consumed = false;
  int vk = 0;
  std::vector<PostMsg> posts;
  bool refresh_request = false;  // F7: request a funds refresh
};
ViewKeyResult view_key(const KeyMsg& key, const ViewKeyState& st, const HotKeys& hk);

// "%.*f" without leading blanks; a value that is not finite shows as 0.
std::string format_price(double value, int decimals);

}  // namespace desk
