/*
 * Decides what a key does in each entry field and in the view, without touching a widget. A key
 * message, mostly with a snapshot of the field and the settings, goes in; out comes a result with
 * the new text, selection, posts and key code, which the caller has to carry out. The four
 * order-entry models try the shared hot keys first and then their own cases, where the first match
 * wins and a key nobody claims is refused. The order of the tests therefore decides what happens
 * when a setting names a key that also has a fixed use.
 */
#include "entry_keys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace desk {
namespace {

using namespace wnd;

KeyResult pass(const KeyMsg& key) {
  KeyResult r;
  r.vk = key.vk;
  return r;
}

KeyResult consume(const KeyMsg& key) {
  KeyResult r;
  r.vk = key.vk;
  r.consumed = true;
  return r;
}

// Keys that put a character into a field or take one out.
bool types_text(const KeyMsg& k) {
  // Combinations with Ctrl or Alt do not count as typing, so they can be swallowed without the
  // field showing its rule.
  if (k.ctrl || k.alt) return false;
  const int vk = k.vk;
  return is_digit_key(vk) || (vk >= VK_A && vk <= VK_Z) || vk == VK_SPACE || vk == VK_DELETE || vk == VK_BACK ||
         (vk >= VK_MULTIPLY && vk <= VK_DIVIDE) || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
         (vk >= VK_OEM_4 && vk <= VK_OEM_7);
}

// Consumed without effect; a typing key is shown as refused.
KeyResult refuse(const KeyMsg& key) {
  KeyResult r = consume(key);
  r.refused = types_text(key);
  return r;
}

KeyResult post(const KeyMsg& key, Post what, long wparam = 0) {
  KeyResult r = consume(key);
  r.posts.push_back({what, wparam, 0});
  return r;
}

bool is_f1_to_f10(int vk) { return vk >= VK_F1 && vk <= VK_F10; }

// The shared head of the four order-entry fields; nullopt when it does not decide.
std::optional<KeyResult> entry_head(const KeyMsg& key, const HotKeys& hk) {
  // System keys leave before the comparisons below, so an Alt combination cannot set off a hot key
  // in these fields.
  if (key.sys_key) return pass(key);
  // When two settings name the same key, the earlier test wins.
  if (key.vk == hk.k_cancel) return post(key, Post::OrderListAction, 5);
  if (key.vk == hk.wtkscd_last) return post(key, Post::OrderListAction, 2);
  if (key.vk == hk.wtkscd_all || key.vk == hk.allcdkey1) return post(key, Post::OrderListAction, 1);
  if (key.vk == hk.kssxkwtsl) return post(key, Post::ClearPrice);
  return std::nullopt;
}

// k_buy / k_sell: side, the key becomes F1 / F2, passed on.
std::optional<KeyResult> side_keys(const KeyMsg& key, const HotKeys& hk) {
  if (key.vk != hk.k_buy && key.vk != hk.k_sell) return std::nullopt;
  // The key is passed on and not consumed, because the rewritten code still has work to do:
  // view_key answers F1 and F2 with the same SelectSide values, 2 and 1, that it posts for k_buy
  // and k_sell.
  KeyResult r = pass(key);
  r.side = true;
  r.vk = key.vk == hk.k_buy ? VK_F1 : VK_F2;
  return r;
}

KeyResult move_focus(const KeyMsg& key, int field, bool next) {
  KeyResult r = post(key, next ? Post::FocusNext : Post::FocusPrev);
  r.side = true;
  r.focus_field = field;
  return r;
}

// Replaces the whole text and puts the caret behind it. With consumed false the key also goes on
// to the edit, which then types it into the text just written.
KeyResult write(const KeyMsg& key, std::string text, bool consumed = true) {
  KeyResult r = consumed ? consume(key) : pass(key);
  r.side = true;
  const int n = static_cast<int>(text.size());
  r.text = std::move(text);
  r.sel_start = n;
  r.sel_end = n;
  return r;
}

// The text read as an integer as the step keys do: not a number reads as 0,
// and values past the int range are held at its ends.
long long leading_int(const std::string& s) {
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  // The clamp leaves room in long long, so callers can add or subtract an int step without
  // overflow.
  return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

double leading_double(const std::string& s) {
  const double v = std::strtod(s.c_str(), nullptr);
  // A number too large for a double reads as infinity and is turned into 0 here, as is nan.
  return std::isfinite(v) ? v : 0.0;
}

bool is_dot(int vk) { return vk == VK_OEM_PERIOD || vk == VK_DECIMAL; }

// The selection behind the typed decimals of a price text, when it has a '.'
// and is long enough.
std::optional<int> typed_sel_start(const std::string& text, int typed_decimals) {
  const auto dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  // For 12.34 the dot is at 2: with 1 typed decimal the start is 4, with 2 it is 5, a caret at the
  // end, and with 3 it would be 6, past the text, so there is none.
  const int start = static_cast<int>(dot) + typed_decimals + 1;
  if (start > static_cast<int>(text.size())) return std::nullopt;
  return start;
}

KeyResult write_price(const KeyMsg& key, const FieldState& f, const PriceField& p, double value) {
  KeyResult r = consume(key);
  r.side = true;
  r.text = format_price(value, p.decimals);
  // The selection is set only in a focused field; price_focus works it out again when the field is
  // entered.
  if (f.focused) {
    if (auto s = typed_sel_start(*r.text, p.typed_decimals)) {
      r.sel_start = *s;
      r.sel_end = -1;
    }
  }
  return r;
}

}  // namespace

std::string format_price(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  // A count outside the range is held at its ends, so -1 formats as a whole number.
  decimals = std::clamp(decimals, 0, 10);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s(buf);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

KeyResult code_key(const KeyMsg& key, const FieldState& f, const HotKeys& hk, bool have_quote, int max_length) {
  if (auto r = entry_head(key, hk)) return *r;
  if (auto r = side_keys(key, hk)) return *r;
  const int vk = key.vk;
  if (vk == VK_BACK) return pass(key);
  if (vk == VK_RETURN) {
    KeyResult r = pass(key);
    // Marks the code as possibly finished early, as Down does, and goes on as Tab to leave the
    // field.
    r.code_short = true;
    r.vk = VK_TAB;
    return r;
  }
  if (vk == VK_UP) return move_focus(key, 1, false);
  if (vk == VK_DOWN) {
    KeyResult r = move_focus(key, 1, true);
    r.code_short = true;
    return r;
  }
  if (is_digit_key(vk)) {
    const int len = static_cast<int>(f.text.size());
    // With a limit of 8 and eight digits present, a caret at the end clears the field and lets the
    // edit type the digit. With the caret elsewhere the digit is refused while there is a quote,
    // and otherwise replaces the whole code.
    if (len == max_length) {
      if (f.sel_end == len) return write(key, "", false);  // a new code starts with this digit
      if (have_quote) return refuse(key);
      return write(key, std::string(1, digit_char(vk)));
    }
    // Below the limit the digit is added at the end wherever the caret stands: 1000 and a 5 give
    // 10005.
    return write(key, f.text + digit_char(vk));
  }
  if (vk == VK_TAB || vk == VK_LEFT || vk == VK_RIGHT || vk == VK_DELETE || is_f1_to_f10(vk)) return pass(key);
  return refuse(key);
}

KeyResult open_close_key(const KeyMsg& key, const FieldState&, const HotKeys& hk) {
  if (auto r = entry_head(key, hk)) return *r;
  const int vk = key.vk;
  if (vk == VK_RETURN) {
    KeyResult r = pass(key);
    r.vk = VK_TAB;
    return r;
  }
  if (vk == VK_UP) return move_focus(key, 2, false);
  if (vk == VK_DOWN) return move_focus(key, 2, true);
  // Tested before the side keys, so these four keep their meaning here even if k_buy or k_sell
  // names one of them. The hot keys of entry_head still come first.
  if (vk == 'K' || vk == VK_OEM_PLUS || vk == 'P' || vk == VK_OEM_MINUS) {
    KeyResult r = consume(key);
    r.side = true;
    r.text = (vk == 'K' || vk == VK_OEM_PLUS) ? "开仓" : "平仓";
    r.select_all = true;
    return r;
  }
  if (auto r = side_keys(key, hk)) return *r;
  if (vk == VK_BACK || vk == VK_TAB || vk == VK_LEFT || vk == VK_RIGHT || vk == VK_DELETE || is_f1_to_f10(vk))
    return pass(key);
  return refuse(key);
}

KeyResult quantity_key(const KeyMsg& key, const FieldState& f, const HotKeys& hk, int step) {
  if (auto r = entry_head(key, hk)) return *r;
  const int vk = key.vk;
  if (vk == VK_DOWN) return move_focus(key, 4, true);
  if (vk == VK_UP) return move_focus(key, 4, false);
  if (vk == VK_OEM_PLUS || vk == VK_OEM_MINUS) {
    // The sum is made in long long and then held between 0 and INT_MAX: 50 less a step of 100
    // gives 0, and a step up from INT_MAX stays there. An empty field counts as 0.
    long long v = leading_int(f.text) + (vk == VK_OEM_PLUS ? step : -static_cast<long long>(step));
    v = std::clamp<long long>(v, 0, INT_MAX);
    KeyResult r = consume(key);
    r.side = true;
    r.text = std::to_string(v);
    r.select_all = true;
    r.qty_touched = true;
    return r;
  }
  if (auto r = side_keys(key, hk)) return *r;
  if (is_digit_key(vk)) {
    // Only a first 0 in an empty field is stopped; digits are otherwise left to the edit, which
    // types them at the caret.
    if (f.text.empty() && digit_char(vk) == '0') return refuse(key);
    KeyResult r = pass(key);
    r.side = true;
    r.qty_typed = true;
    r.qty_touched = true;
    return r;
  }
  if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_LEFT || vk == VK_RIGHT || vk == VK_DELETE ||
      is_f1_to_f10(vk))
    return pass(key);
  return refuse(key);
}

KeyResult price_key(const KeyMsg& key, const FieldState& f, const PriceField& p, const HotKeys& hk,
                    const PriceSettings& ps) {
  if (auto r = entry_head(key, hk)) return *r;
  const int vk = key.vk;
  // This stands above the limit and step keys, so setting one of those to Delete has no effect in
  // this field.
  if (vk == VK_DELETE) return refuse(key);
  if (vk == hk.ztjwt_key || vk == hk.dtjwt_key) {
    // The limits come from the quote, so without one there is no price to write.
    if (!p.quote) return refuse(key);
    KeyResult r = write_price(key, f, p, vk == hk.ztjwt_key ? p.quote->upper : p.quote->lower);
    // A price filled in by key counts as untouched, which lets the next Backspace cut from the
    // start of the selection when backspace_onechar is 0.
    r.pristine = true;
    return r;
  }
  if (auto r = side_keys(key, hk)) return *r;
  if (vk == VK_DOWN) return move_focus(key, 3, true);
  if (vk == VK_UP) return move_focus(key, 3, false);
  if (vk == hk.price_up_key || vk == hk.price_down_key) {
    const bool up = vk == hk.price_up_key;
    // The step starts from the number in the text, so with an empty field one step up gives one
    // tick.
    double v = leading_double(f.text) + (up ? p.tick : -p.tick);
    if (p.quote) {
      // Only the limit in the direction of the step is checked. The small margin keeps rounding
      // noise from counting as a breach: with an upper limit of 1.5, a sum of 1.50001 is left
      // alone and 1.51 becomes 1.5. Without a quote there is no limit.
      if (up && v > p.quote->upper + 0.00005) v = p.quote->upper;
      if (!up && v < p.quote->lower - 0.00005) v = p.quote->lower;
    }
    KeyResult r = write_price(key, f, p, v);
    r.pristine = false;
    return r;
  }
  if (is_dot(vk)) {
    if (f.text.find('.') != std::string::npos) return refuse(key);
    // A dot in an empty field becomes 0. so that the text reads as a number; in other texts
    // without a dot the edit types it at the caret.
    if (f.text.empty()) return write(key, "0.");
    KeyResult r = pass(key);
    r.side = true;
    return r;
  }
  if (vk == hk.deleteonechar) {
    KeyResult r = consume(key);
    r.side = true;
    std::string t = f.text;
    // Takes the last character off wherever the caret is, and does nothing to an empty text.
    if (!t.empty()) t.pop_back();
    r.text = t;
    if (f.focused) r.sel_start = r.sel_end = static_cast<int>(t.size());
    return r;
  }
  if (vk == VK_BACK) {
    KeyResult r = consume(key);
    r.side = true;
    if (f.text.empty()) return r;
    // With no selection the edit deletes the character itself; the cases below are for a selection
    // only.
    if (f.sel_start == f.sel_end) {
      r.consumed = false;
      return r;
    }
    // The ends are put in order and held inside the text, so that substr cannot throw.
    const int start = std::clamp(std::min(f.sel_start, f.sel_end), 0, static_cast<int>(f.text.size()));
    const std::string before = f.text.substr(0, start);
    std::string last_removed = f.text;
    last_removed.pop_back();
    const int end_last = static_cast<int>(last_removed.size());
    // Take 12.34 with 34 selected. Setting 1 drops the last character and gives 12.3; setting 2
    // cuts at the start of the selection and gives 12. with its dot. Setting 0 cuts like 2 while
    // the price is pristine and like 1 afterwards. With another value the key is swallowed and the
    // text stays.
    switch (ps.backspace_onechar) {
      case 1:
        r.text = last_removed;
        r.sel_start = r.sel_end = end_last;
        break;
      case 2:
        r.text = before;
        r.sel_start = r.sel_end = start;
        break;
      case 0:
        if (p.pristine) {
          r.text = before;
          // Clearing the mark makes the next Backspace remove a single character.
          r.pristine = false;
          r.sel_start = r.sel_end = start;
        } else {
          r.text = last_removed;
          r.sel_start = r.sel_end = end_last;
        }
        break;
      default: break;
    }
    return r;
  }
  if (vk == VK_RETURN) {
    KeyResult r = pass(key);
    r.side = true;
    // With swjgzjfswt set the key stays Return, which view_key can answer by sending the order;
    // without it Return acts as Tab.
    if (!ps.swjgzjfswt) r.vk = VK_TAB;
    return r;
  }
  if (is_digit_key(vk)) {
    KeyResult r = consume(key);
    r.side = true;
    const int start = std::clamp(std::min(f.sel_start, f.sel_end), 0, static_cast<int>(f.text.size()));
    // Everything from the start of the selection or the caret to the end is dropped, not just the
    // selected part. With 12.34 and a start of 4, a 7 gives 12.37; with a start of 1 it gives 17.
    const std::string cut = f.text.substr(0, start);
    const auto dot = f.text.find('.');
    // Counts the decimals that remain after the cut. For 12.34 with the caret at the end that is 5
    // - 2 - 1 = 2, so with 2 decimals allowed the digit is refused; a cut before the dot gives a
    // negative count and passes.
    if (dot != std::string::npos && static_cast<int>(cut.size()) - static_cast<int>(dot) - 1 >= p.decimals) {
      r.refused = true;
      return r;
    }
    std::string t = cut + digit_char(vk);
    r.sel_start = r.sel_end = static_cast<int>(t.size());
    r.text = std::move(t);
    return r;
  }
  if (vk == VK_TAB || vk == VK_LEFT || vk == VK_RIGHT || is_f1_to_f10(vk) || vk == 255) return pass(key);
  return refuse(key);
}

// Selects the part behind the typed decimals, so that typing replaces it. Without a dot the caret
// goes to the end; a text too short for the typed decimals keeps its selection.
KeyResult price_focus(const FieldState& f, const PriceField& p) {
  KeyResult r;
  r.side = true;
  r.focus_field = 3;
  r.pristine = true;
  const int n = static_cast<int>(f.text.size());
  if (f.text.find('.') == std::string::npos) {
    r.sel_start = r.sel_end = n;
  } else if (auto s = typed_sel_start(f.text, p.typed_decimals)) {
    r.sel_start = *s;
    r.sel_end = -1;
  }
  return r;
}

PriceHint price_hint(const QuotePrices& q, const std::string& hint_setting, int decimals, const PriceSettings& ps) {
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  double hint = 0;
  const std::string& h = hint_setting;
  if (h == "zxj") {
    hint = finite(q.last);
  } else if (h.size() == 4 && (h.compare(0, 3, "mcp") == 0 || h.compare(0, 3, "mrp") == 0) && h[3] >= '1' &&
             h[3] <= '5') {
    // The size and digit tests above keep the level within 0 to 4. For instance, mcp3 reads ask[2]
    // and falls back to the upper limit when that is zero, while mrp3 reads bid[2] and falls back
    // to the lower limit.
    const int level = h[3] - '1';
    if (h[1] == 'c') {
      hint = finite(q.ask[level]);
      if (hint < 0.00001) hint = finite(q.upper);
    } else {
      hint = finite(q.bid[level]);
      if (hint < 0.00001) hint = finite(q.lower);
    }
  }
  // Reached with no price for an unknown setting or when the level and its limit are both zero;
  // the last price is then used.
  if (hint < 0.00001) hint = finite(q.last);

  const int d = decimals;
  const int b = ps.bljgxsws;
  const int smaller = b < 0 ? d : std::min(b, d);  // a negative count is larger than any
  int shown = d;
  int typed = d;
  // With 4 decimals and bljgxsws at 2, typing covers 2 decimals and the text shows 2, or all 4
  // when xshmxs is set. At -1 both stay at 4.
  if (b != -1) {
    typed = smaller;
    shown = ps.xshmxs ? d : smaller;
  }
  const std::pair<const std::string*, int> ranges[] = {{&ps.xs2xs, 2}, {&ps.xs1xs, 1}, {&ps.xs0xs, 0}};
  // The loop does not stop at a match, so where ranges overlap the later one wins: xs0xs over
  // xs1xs over xs2xs. Both ends belong to a range, and a match overrides the count chosen above.
  for (const auto& [range, count] : ranges) {
    if (range->empty()) continue;
    double low = 0, high = 0;
    // A range that does not give two numbers is skipped.
    if (std::sscanf(range->c_str(), "%lf,%lf", &low, &high) != 2) continue;
    if (low <= hint && hint <= high) {
      typed = count;
      shown = ps.xshmxs ? d : count;
    }
  }
  // Done after the ranges, so the decimals still follow the price as it was before it became 0.
  if (hint > 102400000.0) hint = 0;

  PriceHint out;
  out.typed_decimals = typed;
  out.text = format_price(hint, shown);
  // The selection is found from the dot, so a whole number gets one: 12 becomes 12. and with 0
  // typed decimals the selection starts at 3, the end of the text.
  if (out.text.find('.') == std::string::npos) out.text += '.';
  out.sel_start = typed_sel_start(out.text, typed);
  return out;
}

KeyResult amount_key(const KeyMsg& in, const FieldState& f, int decimals) {
  // A copy, because a keypad digit is rewritten below to its main-row code; a digit that is passed
  // on then carries the new code.
  KeyMsg key = in;
  if (key.vk == VK_ESCAPE) return pass(key);
  if (key.vk == VK_RETURN || key.vk == VK_DOWN) {
    KeyResult r = pass(key);
    r.vk = VK_TAB;
    return r;
  }
  if (key.vk == VK_BACK || key.vk == VK_DELETE) return pass(key);
  // Handled before the other letters, which the last line refuses.
  if (key.ctrl && !key.alt && key.vk == 'A') {
    KeyResult r = consume(key);
    r.select_all = true;
    return r;
  }
  if (is_keypad_digit(key.vk)) key.vk = digit_char(key.vk);
  const int n = static_cast<int>(f.text.size());
  const int s = std::clamp(std::min(f.sel_start, f.sel_end), 0, n);
  const int e = std::clamp(std::max(f.sel_start, f.sel_end), 0, n);
  if (is_main_digit(key.vk)) {
    const char c = static_cast<char>(key.vk);
    if (f.text.empty() || (s == 0 && e == n)) return write(key, std::string(1, c));
    // Unlike the price field, only the selected part is replaced: 123.45 with 1 to 3 selected and
    // a 9 gives 19.45.
    if (s != e) return write(key, f.text.substr(0, s) + c + f.text.substr(e));
    const auto dot = f.text.find('.');
    // Without a dot the digit goes to the end wherever the caret is; with a dot and room left, the
    // edit types it at the caret.
    if (dot == std::string::npos) return write(key, f.text + c);
    // With 2 decimals allowed, 1.5 has one and takes another digit. 1.50 is full and refuses one,
    // even with the caret before the dot.
    if (n - static_cast<int>(dot) - 1 < decimals) return pass(key);
    return refuse(key);
  }
  if (is_dot(key.vk)) {
    if (decimals == 0 || f.text.find('.') != std::string::npos) return refuse(key);
    if (f.text.empty()) return write(key, "0.");
    return pass(key);
  }
  if (key.vk == VK_TAB || key.vk == VK_LEFT || key.vk == VK_RIGHT) return pass(key);
  return refuse(key);
}

KeyResult plain_key(const KeyMsg& key) {
  KeyResult r = pass(key);
  if (key.vk == VK_RETURN || key.vk == VK_DOWN) r.vk = VK_TAB;
  return r;
}

KeyResult password_key(const KeyMsg& key) {
  // The password field swallows Escape, where the amount field lets it through.
  if (key.vk == VK_ESCAPE) return consume(key);
  return plain_key(key);
}

ViewKeyResult view_key(const KeyMsg& key, const ViewKeyState& st, const HotKeys& hk) {
  ViewKeyResult r;
  r.vk = key.vk;
  // Returns a copy of r, so other members have to be set before the call, as refresh_request is
  // for F7.
  auto posted = [&r](Post what, long w = 0, long l = 0) {
    r.posts.push_back({what, w, l});
    r.consumed = true;
    return r;
  };
  const int vk = key.vk;
  if (vk == VK_F10) return posted(Post::LockScreen);  // as a key or a system key, Alt+F10 too
  if (key.sys_key) return r;
  const long reason = st.focus_field == 5 ? 0 : 2;
  // The fixed keys are decided before the configurable ones, so a setting that names one of them,
  // such as F3, does not act here.
  switch (vk) {
    case VK_RETURN:
      // In field 5 Return acts on the order list even when enter_sends is set; elsewhere it sends
      // the order or becomes Tab.
      if (st.focus_field == 5) return posted(Post::OrderListAction, 4);
      if (st.enter_sends) return posted(Post::SendOrder);
      r.vk = VK_TAB;
      return r;
    case VK_F1: return posted(Post::SelectSide, 2, reason);
    case VK_F2: return posted(Post::SelectSide, 1, reason);
    case VK_F3: return posted(Post::OrderListAction, 5);
    case VK_F5: return posted(Post::SkipFeeQuery);
    case VK_F6:
      if (st.batch_mode) return posted(Post::BatchOrders);
      // Outside batch mode F6 is still consumed, though nothing is posted.
      r.consumed = true;
      return r;
    case VK_F7:
      r.refresh_request = true;
      return posted(Post::OpenFunds);
    case VK_F8: return posted(Post::OpenParams);
    case VK_F9: return posted(Post::OpenQuote);
    default: break;
  }
  // The configurable keys act and pass the key on unchanged.
  if (vk == hk.k_buy)
    r.posts.push_back({Post::SelectSide, 2, 0});
  else if (vk == hk.k_sell)
    r.posts.push_back({Post::SelectSide, 1, 0});
  else if (vk == hk.k_cancel)
    r.posts.push_back({Post::OrderListAction, 5, 0});
  else if (vk == hk.allcdkey || vk == hk.allcdkey1)
    r.posts.push_back({Post::OrderListAction, 1, 0});
  else if (vk == hk.kssxkwtsl)
    r.posts.push_back({Post::ClearPrice, 0, 0});
  // Pane 4 cuts a long message, and the tooltip that holds it whole needs
  // the mouse. F4 is not one of the desk's own keys, so a setting that
  // names it keeps it.
  else if (vk == VK_F4)
    return posted(Post::ShowLastMessage);
  // A configurable key arrives here with its post added but not consumed, so it goes on to its
  // usual handling.
  return r;
}

}  // namespace desk
