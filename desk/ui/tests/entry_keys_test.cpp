/*
 * Checks the key rules of the entry fields and the desk view as plain function calls, with no
 * widget or event loop. A key, the field's text and selection, and the settings go in. Out comes a
 * result saying whether the key is consumed, which key is passed on, and what text, selection,
 * posts or flags the caller must apply. Most tests are tables run through one loop, and rows
 * common to the code, open/close and quantity fields are shared. A result changes nothing by
 * itself, so a test of several keys feeds the returned text back in.
 */
#include "entry_keys.h"

#include <gtest/gtest.h>

namespace desk {
namespace {

using namespace wnd;

// Builds a bare key press; tests that need Ctrl or Alt set the flag on the result.
KeyMsg k(int vk, bool sys = false) {
  KeyMsg m;
  m.vk = vk;
  m.sys_key = sys;
  return m;
}

// The length is taken before the text is moved into the state. It counts bytes, not characters.
FieldState caret_end(std::string text) {
  const int n = static_cast<int>(text.size());
  return {std::move(text), n, n, true};
}

// A state with the selection from s to e; equal values place a bare caret there.
FieldState sel(std::string text, int s, int e) { return {std::move(text), s, e, true}; }

// The default hot keys, which the tables rely on: A buys, S sells and D cancels.
const HotKeys kKeys;

// Types a row of keys into a field the way the binding does: a written text
// replaces the field, a passed-on printable key is inserted at the caret.
std::string type_code(std::string text, const std::vector<int>& keys, bool have_quote) {
  for (int vk : keys) {
    FieldState f = caret_end(text);
    KeyResult r = code_key(k(vk), f, kKeys, have_quote);
    if (r.text) text = *r.text;
    // What is typed follows r.vk, not the key pressed, because the model may hand on a different
    // key. Keys that are no digit add nothing.
    if (!r.consumed && digit_char(r.vk)) text += digit_char(r.vk);
  }
  return text;
}

TEST(CodeField, DigitsBuildTheCodeAndANinthRestartsIt) {
  // 0x61 and 0x64 are the keypad's 1 and 4, so the row spells 1000 1 23 4.
  EXPECT_EQ(type_code("", {'1', '0', '0', '0', 0x61, '2', '3', 0x64}, false), "10001234");
  EXPECT_EQ(type_code("10001234", {'9'}, false), "9");
  EXPECT_EQ(type_code("10001234", {0x69}, true), "9");  // at the end a known quote does not guard
  // Inside a full code: ignored with a known quote, else the digit replaces the code.
  EXPECT_FALSE(code_key(k('5'), sel("10001234", 3, 3), kKeys, true).text);
  EXPECT_TRUE(code_key(k('5'), sel("10001234", 3, 3), kKeys, true).consumed);
  EXPECT_EQ(*code_key(k('5'), sel("10001234", 3, 3), kKeys, false).text, "5");
  // A digit is appended at the end wherever the caret is.
  const KeyResult r = code_key(k('7'), sel("1000", 1, 2), kKeys, false);
  // The selection from 1 to 2 is not replaced: 7 goes behind "1000", and the caret follows it to
  // 5.
  EXPECT_EQ(*r.text, "10007");
  EXPECT_EQ(*r.sel_start, 5);
  EXPECT_TRUE(r.side);
}

// Expected outcome of one key. For a consumed key vk_after is the key itself; for a passed one it
// is what the next handler will see. A focus_field of 0 stands in the rows where the key reports
// no field.
struct Row {
  const char* name;
  int vk;
  bool sys;
  bool consumed;
  int vk_after;
  std::vector<PostMsg> posts;
  int focus_field;
  bool code_short;
};

// The model is passed in with its text and settings already bound, so the same rows can be run
// against functions with different parameters.
void check_rows(const std::vector<Row>& rows, const std::function<KeyResult(const KeyMsg&)>& model) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const KeyResult r = model(k(row.vk, row.sys));
    EXPECT_EQ(r.consumed, row.consumed);
    EXPECT_EQ(r.vk, row.vk_after);
    EXPECT_EQ(r.posts, row.posts);
    EXPECT_EQ(r.focus_field, row.focus_field);
    EXPECT_EQ(r.code_short, row.code_short);
  }
}

// These keys act alike in the code, open/close and quantity fields, whose tables each start from a
// copy of this list.
const std::vector<Row> kHeadRows = {
    {"system F10 passes", VK_F10, true, false, VK_F10, {}, 0, false},
    {"k_cancel focuses the list", 'D', false, true, 'D', {{Post::OrderListAction, 5}}, 0, false},
    {"wtkscd_last cancels the newest", VK_F3, false, true, VK_F3, {{Post::OrderListAction, 2}}, 0, false},
    {"wtkscd_all cancels all", VK_OEM_2, false, true, VK_OEM_2, {{Post::OrderListAction, 1}}, 0, false},
    {"allcdkey1 cancels all", VK_DIVIDE, false, true, VK_DIVIDE, {{Post::OrderListAction, 1}}, 0, false},
    {"kssxkwtsl clears the price", VK_ESCAPE, false, true, VK_ESCAPE, {{Post::ClearPrice}}, 0, false},
};

TEST(CodeField, KeyTable) {
  std::vector<Row> rows = kHeadRows;
  // Buy and sell are not handled by the field: they leave it as F1 and F2, for the view to act on.
  rows.insert(rows.end(), {
      {"k_buy becomes F1", 'A', false, false, VK_F1, {}, 0, false},
      {"k_sell becomes F2", 'S', false, false, VK_F2, {}, 0, false},
      {"Enter marks the short code and becomes Tab", VK_RETURN, false, false, VK_TAB, {}, 0, true},
      {"Up moves back", VK_UP, false, true, VK_UP, {{Post::FocusPrev}}, 1, false},
      {"Down marks the short code and moves on", VK_DOWN, false, true, VK_DOWN, {{Post::FocusNext}}, 1, true},
      {"Backspace edits", VK_BACK, false, false, VK_BACK, {}, 0, false},
      {"Tab passes", VK_TAB, false, false, VK_TAB, {}, 0, false},
      {"Delete passes", VK_DELETE, false, false, VK_DELETE, {}, 0, false},
      {"F9 passes", VK_F9, false, false, VK_F9, {}, 0, false},
      {"a letter is dropped", 'Q', false, true, 'Q', {}, 0, false},
      {"F11 is dropped", VK_F11, false, true, VK_F11, {}, 0, false},
  });
  // Four digits are less than a full code, which is why the Enter and Down rows expect code_short.
  check_rows(rows, [](const KeyMsg& m) { return code_key(m, caret_end("1000"), kKeys, false); });
}

TEST(OpenCloseField, KeyTable) {
  std::vector<Row> rows = kHeadRows;
  rows.insert(rows.end(), {
      {"Enter becomes Tab", VK_RETURN, false, false, VK_TAB, {}, 0, false},
      {"Up", VK_UP, false, true, VK_UP, {{Post::FocusPrev}}, 2, false},
      {"Down", VK_DOWN, false, true, VK_DOWN, {{Post::FocusNext}}, 2, false},
      {"k_buy", 'A', false, false, VK_F1, {}, 0, false},
      {"other letters dropped", 'Q', false, true, 'Q', {}, 0, false},
      {"digits dropped", '1', false, true, '1', {}, 0, false},
  });
  check_rows(rows, [](const KeyMsg& m) { return open_close_key(m, caret_end("开仓"), kKeys); });
  // Two keys lead to each text: a letter and a step key.
  struct {
    int vk;
    const char* text;
  } texts[] = {{'K', "开仓"}, {VK_OEM_PLUS, "开仓"}, {'P', "平仓"}, {VK_OEM_MINUS, "平仓"}};
  for (const auto& t : texts) {
    // Starts from an empty field, so the text can only come from the key.
    const KeyResult r = open_close_key(k(t.vk), caret_end(""), kKeys);
    ASSERT_TRUE(r.text) << t.vk;
    EXPECT_EQ(*r.text, t.text);
    EXPECT_TRUE(r.select_all);
    EXPECT_TRUE(r.consumed);
  }
}

TEST(QuantityField, StepKeysNeverGoBelowZero) {
  std::string text = "300";
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const KeyResult r = quantity_key(k(VK_OEM_MINUS), caret_end(text), kKeys, 100);
    // Feeds the result back in: 300, 200, 100, 0, and a fourth step stays at 0.
    text = *r.text;
    seen.push_back(text);
    EXPECT_TRUE(r.qty_touched);
    EXPECT_TRUE(r.select_all);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"200", "100", "0", "0"}));
  EXPECT_EQ(*quantity_key(k(VK_OEM_PLUS), caret_end("abc"), kKeys, 100).text, "100");  // not a number reads 0
  // A number too large for an int is held at 2147483647, and adding the step does not wrap it
  // round to a negative quantity.
  EXPECT_EQ(*quantity_key(k(VK_OEM_PLUS), caret_end("99999999999999"), kKeys, 100).text, "2147483647");
}

TEST(QuantityField, KeyTable) {
  std::vector<Row> rows = kHeadRows;
  // Unlike in the code and open/close fields, Enter stays Enter here, because the view decides
  // whether it sends the order.
  rows.insert(rows.end(), {
      {"Down", VK_DOWN, false, true, VK_DOWN, {{Post::FocusNext}}, 4, false},
      {"Up", VK_UP, false, true, VK_UP, {{Post::FocusPrev}}, 4, false},
      {"Enter reaches the view", VK_RETURN, false, false, VK_RETURN, {}, 0, false},
      {"k_sell", 'S', false, false, VK_F2, {}, 0, false},
      {"letter dropped", 'Q', false, true, 'Q', {}, 0, false},
      {"dot dropped", VK_OEM_PERIOD, false, true, VK_OEM_PERIOD, {}, 0, false},
  });
  check_rows(rows, [](const KeyMsg& m) { return quantity_key(m, caret_end("10"), kKeys, 100); });
  EXPECT_TRUE(quantity_key(k('0'), caret_end(""), kKeys, 100).consumed);  // no leading zero
  // 0x60 is the keypad's 0, held to the same rule as the main row.
  EXPECT_TRUE(quantity_key(k(0x60), caret_end(""), kKeys, 100).consumed);
  const KeyResult r = quantity_key(k('0'), caret_end("1"), kKeys, 100);
  // Not consumed and no text written: the edit itself inserts the digit, and the flags only report
  // that the quantity was typed.
  EXPECT_FALSE(r.consumed);
  EXPECT_TRUE(r.qty_typed && r.qty_touched && r.side);
}

// The tick of 0.001 moves the third decimal. Without a quote there is no price band to clamp to.
PriceField price_field(int typed, std::optional<QuotePrices> q = std::nullopt) {
  PriceField p;
  p.tick = 0.001;
  p.typed_decimals = typed;
  p.quote = q;
  return p;
}

// Sets the band and puts the last price in its middle, so that it always lies inside.
QuotePrices limits(double lower, double upper) {
  QuotePrices q;
  q.lower = lower;
  q.upper = upper;
  q.last = (lower + upper) / 2;
  return q;
}

TEST(PriceField, TypingReplacesBehindTheTypedDecimals) {
  const PriceField p = price_field(1);
  const KeyResult focus = price_focus(caret_end("0.1234"), p);
  ASSERT_TRUE(focus.sel_start);
  // One typed decimal keeps "0.1", three characters, so the selection starts at 3; an end of -1
  // means the end of the text.
  EXPECT_EQ(*focus.sel_start, 3);  // the last three digits are selected
  EXPECT_EQ(*focus.sel_end, -1);
  KeyResult r = price_key(k('5'), sel("0.1234", 3, 6), p, kKeys, {});
  // The digit goes behind the kept "0.1" in place of the selected "234".
  EXPECT_EQ(*r.text, "0.15");
  r = price_key(k(0x66), caret_end(*r.text), p, kKeys, {});  // keypad 6
  EXPECT_EQ(*r.text, "0.156");
  r = price_key(k('7'), caret_end("0.1567"), p, kKeys, {});  // four decimals: full
  EXPECT_TRUE(r.consumed);
  // A refused digit is consumed without a text, so the price stays as it was.
  EXPECT_FALSE(r.text);
  // With the whole text selected the four-decimal limit does not matter, since nothing of the old
  // price remains.
  EXPECT_EQ(*price_key(k('7'), sel("0.1567", 0, 6), p, kKeys, {}).text, "7");
}

TEST(PriceField, StepAndLimitKeysStayInsideTheBand) {
  struct Case {
    const char* name;
    // 187 and 189 are the plus and minus keys of the main row.
    int vk;
    const char* text;
    std::optional<QuotePrices> quote;
    // Up from 0.2990 would give 0.3000, above 0.2995, and down from 0.1005 would give 0.0995,
    // below 0.1; both are held at the limit.
    const char* result;  // nullptr: no write
  } cases[] = {
      {"up clamps to the upper limit", 187, "0.2990", limits(0.1, 0.2995), "0.2995"},
      {"up inside the band", 187, "0.2000", limits(0.1, 0.2995), "0.2010"},
      {"up without a quote has no band", 187, "0.2990", std::nullopt, "0.3000"},
      {"down clamps to the lower limit", 189, "0.1005", limits(0.1, 0.3), "0.1000"},
      {"not a number steps from 0", 187, "abc", std::nullopt, "0.0010"},
      {"Z writes the upper limit", 'Z', "", limits(0.1, 0.2995), "0.2995"},
      {"X writes the lower limit", 'X', "", limits(0.1, 0.2995), "0.1000"},
      {"Z without a quote does nothing", 'Z', "0.2", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyResult r = price_key(k(c.vk), caret_end(c.text), price_field(2, c.quote), kKeys, {});
    // The key is consumed even when there is nothing to write, so Z without a quote does not type
    // a letter.
    EXPECT_TRUE(r.consumed);
    if (c.result) {
      ASSERT_TRUE(r.text);
      EXPECT_EQ(*r.text, c.result);
      // "0." and two decimals make four characters, whatever price was written.
      EXPECT_EQ(*r.sel_start, 4);  // behind 2 typed decimals
      // The limit keys mark the price as pristine, the step keys as edited; Backspace in mode 0
      // depends on this flag.
      EXPECT_EQ(*r.pristine, c.vk == 'Z' || c.vk == 'X');
    } else {
      EXPECT_FALSE(r.text);
    }
  }
}

TEST(PriceField, DotDeleteOneCharAndBackspaceModes) {
  const PriceField p = price_field(1);
  EXPECT_EQ(*price_key(k(VK_DECIMAL), caret_end(""), p, kKeys, {}).text, "0.");
  // The first dot passes to the edit, which inserts it. A second one is consumed, so a price
  // cannot hold two.
  EXPECT_FALSE(price_key(k(VK_OEM_PERIOD), caret_end("12"), p, kKeys, {}).consumed);
  EXPECT_TRUE(price_key(k(VK_OEM_PERIOD), caret_end("1.2"), p, kKeys, {}).consumed);
  // Space takes off the last character, and on an empty text it writes an empty text again.
  EXPECT_EQ(*price_key(k(VK_SPACE), caret_end("0.15"), p, kKeys, {}).text, "0.1");
  EXPECT_EQ(*price_key(k(VK_SPACE), caret_end(""), p, kKeys, {}).text, "");
  EXPECT_TRUE(price_key(k(VK_DELETE), caret_end("0.15"), p, kKeys, {}).consumed);

  // Mode 1 takes off one character and mode 2 the selected part. Mode 0 removes the selection
  // while the price is pristine and one character otherwise; the unknown mode 7 consumes the key
  // and writes nothing.
  struct Case {
    int mode;
    bool pristine;
    const char* result;  // from "0.1234" with 234 selected
    int caret;
  } cases[] = {{1, true, "0.123", 5}, {2, true, "0.1", 3}, {0, true, "0.1", 3}, {0, false, "0.123", 5}, {7, true, nullptr, 0}};
  for (const Case& c : cases) {
    PriceSettings ps;
    ps.backspace_onechar = c.mode;
    PriceField pf = p;
    pf.pristine = c.pristine;
    const KeyResult r = price_key(k(VK_BACK), sel("0.1234", 3, 6), pf, kKeys, ps);
    EXPECT_TRUE(r.consumed) << c.mode;
    if (!c.result) {
      EXPECT_FALSE(r.text);
      continue;
    }
    EXPECT_EQ(*r.text, c.result) << c.mode;
    EXPECT_EQ(*r.sel_start, c.caret) << c.mode;
    // Only mode 0 on a pristine price reports a new value for the flag; in the other rows it is
    // left alone.
    EXPECT_EQ(r.pristine.has_value(), c.mode == 0 && c.pristine);
  }
  // With nothing selected the key passes, and the edit deletes by itself.
  EXPECT_FALSE(price_key(k(VK_BACK), caret_end("0.12"), p, kKeys, {}).consumed);  // plain backspace
  EXPECT_TRUE(price_key(k(VK_BACK), caret_end(""), p, kKeys, {}).consumed);
}

TEST(PriceField, EnterSendsOnlyWhenTheSettingSaysSo) {
  PriceSettings ps;
  // By default Enter leaves as Tab and moves on; with the setting it stays Enter, so that the view
  // can send the order.
  EXPECT_EQ(price_key(k(VK_RETURN), caret_end("0.1"), price_field(1), kKeys, ps).vk, VK_TAB);
  ps.swjgzjfswt = true;
  EXPECT_EQ(price_key(k(VK_RETURN), caret_end("0.1"), price_field(1), kKeys, ps).vk, VK_RETURN);
  // Key code 255 passes through, while an ordinary letter is dropped.
  EXPECT_FALSE(price_key(k(255), caret_end("0.1"), price_field(1), kKeys, ps).consumed);
  EXPECT_TRUE(price_key(k('Q'), caret_end("0.1"), price_field(1), kKeys, ps).consumed);
}

TEST(PriceHint, SettingsRangesAndLimits) {
  // The last price is set apart from the midpoint of 0.1, so a hint that falls back to it can be
  // told from a limit or a bid.
  QuotePrices q = limits(0.05, 0.15);
  q.last = 0.0987;
  q.ask[0] = 0;  // empty ask side
  q.bid[2] = 0.0523;
  // `typed` is the number of decimals counted as typed and `sel` the position behind them: 2 for
  // "0." plus the count, so 4 for two decimals and 3 for one.
  struct Case {
    const char* name;
    const char* hint;
    int bljgxsws;
    bool xshmxs;
    const char* xs1xs;
    const char* text;
    int typed;
    std::optional<int> sel;
  } cases[] = {
      {"empty ask gives the upper limit", "mcp1", 2, true, "", "0.1500", 2, 4},
      {"none still gives the last price", "none", 2, true, "", "0.0987", 2, 4},
      {"bid 3 in the 1-decimal range", "mrp3", 2, true, "0,10", "0.0523", 1, 3},
      {"shown with the typed count when xshmxs is off", "mrp3", 2, false, "", "0.05", 2, 4},
      {"-1 types all decimals", "zxj", -1, true, "", "0.0987", 4, 6},  // caret at the end
      {"a negative count other than -1 is larger", "zxj", -3, false, "", "0.0987", 4, 6},
      {"unknown level is none", "mrp9", 2, true, "", "0.0987", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriceSettings ps;
    ps.bljgxsws = c.bljgxsws;
    ps.xshmxs = c.xshmxs;
    ps.xs1xs = c.xs1xs;
    const PriceHint h = price_hint(q, c.hint, 4, ps);
    EXPECT_EQ(h.text, c.text);
    EXPECT_EQ(h.typed_decimals, c.typed);
    EXPECT_EQ(h.sel_start, c.sel);
  }
  QuotePrices huge;
  huge.last = 150000000;
  // A price as large as 150000000 is not shown; the hint falls back to zero with the four decimals
  // asked for.
  EXPECT_EQ(price_hint(huge, "zxj", 4, {}).text, "0.0000");
  // xs0xs: prices 10..1000 show no decimals when xshmxs is off; a '.' is still appended.
  QuotePrices big;
  big.last = 12;
  PriceSettings off;
  off.xshmxs = false;
  const PriceHint h = price_hint(big, "zxj", 4, off);
  EXPECT_EQ(h.text, "12.");
  EXPECT_EQ(h.typed_decimals, 0);
  // The position is behind the dot, so the next digit typed begins the decimals.
  EXPECT_EQ(h.sel_start, 3);
}

// Amounts with room for two decimals. When text is expected, the model writes the whole new text
// itself; otherwise the edit handles a key that is passed on.
TEST(DialogFields, AmountTyping) {
  struct Case {
    const char* name;
    int vk;
    FieldState f;
    bool consumed;
    const char* text;  // nullptr: no write
    int vk_after;
  } cases[] = {
      {"a further decimal is ignored", '5', caret_end("12.34"), true, nullptr, '5'},
      {"a decimal while room is left passes", '5', caret_end("12.3"), false, nullptr, '5'},
      {"whole text selected: replaced", '7', sel("12.34", 0, 5), true, "7", '7'},
      {"partial selection: replaced", '7', sel("12.34", 1, 2), true, "17.34", '7'},
      {"caret in a text without a dot: appended", 0x67, sel("12", 0, 0), true, "127", '7'},
      {"empty: the digit", '3', caret_end(""), true, "3", '3'},
      {"dot into empty", VK_OEM_PERIOD, caret_end(""), true, "0.", VK_OEM_PERIOD},
      {"dot into a number passes", VK_DECIMAL, caret_end("12"), false, nullptr, VK_DECIMAL},
      {"second dot dropped", VK_OEM_PERIOD, caret_end("1.2"), true, nullptr, VK_OEM_PERIOD},
      {"Enter becomes Tab", VK_RETURN, caret_end("1"), false, nullptr, VK_TAB},
      {"Down becomes Tab", VK_DOWN, caret_end("1"), false, nullptr, VK_TAB},
      {"Esc goes to the dialog", VK_ESCAPE, caret_end("1"), false, nullptr, VK_ESCAPE},
      {"letters dropped", 'A', caret_end("1"), true, nullptr, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The partial selection shows the splice: in "12.34" the 2 is selected, so 7 gives 1, 7 and
    // .34. In "12" the digit goes to the end although the caret is at 0.
    const KeyResult r = amount_key(k(c.vk), c.f, 2);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.vk, c.vk_after);
    // Compared by presence first, so a write that should not happen fails even if its text looks
    // harmless.
    EXPECT_EQ(r.text.has_value(), c.text != nullptr);
    if (c.text && r.text) {
      EXPECT_EQ(*r.text, c.text);
    }
  }
  // With no decimals allowed even the first dot is refused.
  EXPECT_TRUE(amount_key(k(VK_OEM_PERIOD), caret_end("12"), 0).consumed);  // no decimals at all
}

// A key a field refuses is marked refused, so the field can show its rule;
// keys that type nothing (modifiers, navigation) are consumed quietly, and
// keys that act are never marked.
TEST(FieldRefusals, TypingKeysAFieldRefusesAreMarked) {
  KeyMsg ctrl_a = k('A');
  ctrl_a.ctrl = true;
  // Set to four decimals explicitly, so that "0.3121" is full and "0.31" still has room.
  PriceField four;
  four.decimals = 4;
  // Each row holds a finished result, computed while the table is built; the loop only compares
  // the mark.
  struct Case {
    const char* name;
    KeyResult r;
    bool refused;
  } cases[] = {
      {"code: digit inside a full code with its quote", code_key(k('3'), sel("10000001", 2, 2), kKeys, true), true},
      {"code: a letter", code_key(k('Q'), caret_end("1000"), kKeys, false), true},
      {"code: a digit", code_key(k('3'), caret_end("1000"), kKeys, false), false},
      {"code: Home types nothing", code_key(k(VK_HOME), caret_end("1000"), kKeys, false), false},
      {"code: Shift alone", code_key(k(VK_SHIFT), caret_end("1000"), kKeys, false), false},
      {"open/close: a digit", open_close_key(k('1'), caret_end("平仓"), kKeys), true},
      {"open/close: keypad digit", open_close_key(k(0x61), caret_end("平仓"), kKeys), true},
      {"open/close: K opens", open_close_key(k('K'), caret_end("平仓"), kKeys), false},
      {"quantity: 0 into an empty field", quantity_key(k('0'), caret_end(""), kKeys, 100), true},
      {"quantity: a letter", quantity_key(k('Q'), caret_end("1"), kKeys, 100), true},
      {"quantity: a digit", quantity_key(k('5'), caret_end("1"), kKeys, 100), false},
      {"price: a fifth decimal", price_key(k('7'), caret_end("0.3121"), four, kKeys, {}), true},
      {"price: a second dot", price_key(k(VK_OEM_PERIOD), caret_end("0.3"), four, kKeys, {}), true},
      {"price: Delete", price_key(k(VK_DELETE), caret_end("0.3"), four, kKeys, {}), true},
      {"price: limit key without a quote", price_key(k(kKeys.ztjwt_key), caret_end("0.3"), four, kKeys, {}), true},
      {"price: a digit with room", price_key(k('7'), caret_end("0.31"), four, kKeys, {}), false},
      {"amount: a third decimal", amount_key(k('5'), caret_end("12.34"), 2), true},
      {"amount: a letter", amount_key(k('Q'), caret_end("12"), 2), true},
      {"amount: Ctrl+A", amount_key(ctrl_a, caret_end("1.5"), 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.r.refused, c.refused);
    if (c.refused) {
      // A refused key must also be consumed, or the edit would type it after all.
      EXPECT_TRUE(c.r.consumed);
    }
  }
}

// Ctrl+A in an amount field selects the whole text, as in any edit, so the
// next digit replaces it instead of joining the decimals.
TEST(DialogFields, CtrlASelectsAllInAnAmount) {
  KeyMsg ctrl_a = k('A');
  ctrl_a.ctrl = true;
  const KeyResult r = amount_key(ctrl_a, caret_end("1.5"), 2);
  EXPECT_TRUE(r.consumed);
  EXPECT_TRUE(r.select_all);
  EXPECT_FALSE(r.text);
  // The second half of the sequence: the selection covers all three characters, so the digit is
  // the whole new text.
  EXPECT_EQ(*amount_key(k('1'), sel("1.5", 0, 3), 2).text, "1");
}

TEST(DialogFields, PlainAndPassword) {
  EXPECT_EQ(plain_key(k(VK_RETURN)).vk, VK_TAB);
  EXPECT_EQ(plain_key(k(VK_DOWN)).vk, VK_TAB);
  // Esc leaves a plain field for the dialog to handle, but a password field keeps it; the screen
  // lock test counts on that.
  EXPECT_FALSE(plain_key(k(VK_ESCAPE)).consumed);
  EXPECT_TRUE(password_key(k(VK_ESCAPE)).consumed);
  EXPECT_EQ(password_key(k(VK_RETURN)).vk, VK_TAB);
  // As a key code 'a' is 0x61, the keypad's 1, and a password field lets it through.
  EXPECT_FALSE(password_key(k('a')).consumed);
}

TEST(ViewHotKeys, KeysInPostsOut) {
  struct Case {
    const char* name;
    KeyMsg key;
    // Read in order as the focused field, whether Enter sends, and batch mode. In these rows field
    // 4 is the quantity and 5 the order list.
    ViewKeyState st;
    bool consumed;
    int vk_after;
    std::vector<PostMsg> posts;
  };
  // Alt is set on top of the system-key flag, so this row and the plain F10 row differ only in
  // that.
  KeyMsg alt_f10 = k(VK_F10, true);
  alt_f10.alt = true;
  // The function keys are consumed by the view, while the configured letters post and are still
  // passed on, so consumed is false although there is a post.
  const std::vector<Case> cases = {
      {"Enter in the list cancels the selected row", k(VK_RETURN), {5, true, false}, true, VK_RETURN,
       {{Post::OrderListAction, 4}}},
      {"Enter in the quantity sends", k(VK_RETURN), {4, true, false}, true, VK_RETURN, {{Post::SendOrder}}},
      {"Enter elsewhere becomes Tab", k(VK_RETURN), {1, false, false}, false, VK_TAB, {}},
      {"F1 from the list", k(VK_F1), {5, false, false}, true, VK_F1, {{Post::SelectSide, 2, 0}}},
      {"F1 elsewhere", k(VK_F1), {3, false, false}, true, VK_F1, {{Post::SelectSide, 2, 2}}},
      {"F2 elsewhere", k(VK_F2), {1, false, false}, true, VK_F2, {{Post::SelectSide, 1, 2}}},
      {"F3", k(VK_F3), {}, true, VK_F3, {{Post::OrderListAction, 5}}},
      {"F5", k(VK_F5), {}, true, VK_F5, {{Post::SkipFeeQuery}}},
      {"F6 outside batch mode does nothing", k(VK_F6), {1, false, false}, true, VK_F6, {}},
      {"F6 in batch mode", k(VK_F6), {1, false, true}, true, VK_F6, {{Post::BatchOrders}}},
      {"F7", k(VK_F7), {}, true, VK_F7, {{Post::OpenFunds}}},
      {"F8", k(VK_F8), {}, true, VK_F8, {{Post::OpenParams}}},
      {"F9", k(VK_F9), {}, true, VK_F9, {{Post::OpenQuote}}},
      {"F4 shows the last message whole", k(VK_F4), {1, false, false}, true, VK_F4, {{Post::ShowLastMessage}}},
      {"F10 as a system key locks", k(VK_F10, true), {}, true, VK_F10, {{Post::LockScreen}}},
      {"Alt+F10 locks", alt_f10, {}, true, VK_F10, {{Post::LockScreen}}},
      {"k_buy acts and passes on", k('A'), {}, false, 'A', {{Post::SelectSide, 2, 0}}},
      {"k_sell", k('S'), {}, false, 'S', {{Post::SelectSide, 1, 0}}},
      {"k_cancel", k('D'), {}, false, 'D', {{Post::OrderListAction, 5}}},
      {"allcdkey", k(VK_OEM_2), {}, false, VK_OEM_2, {{Post::OrderListAction, 1}}},
      {"allcdkey1 (keypad /)", k(VK_DIVIDE), {}, false, VK_DIVIDE, {{Post::OrderListAction, 1}}},
      {"kssxkwtsl", k(VK_ESCAPE), {}, false, VK_ESCAPE, {{Post::ClearPrice}}},
      {"other keys pass untouched", k('Q'), {}, false, 'Q', {}},
      {"other system keys pass untouched", k('A', true), {}, false, 'A', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewKeyResult r = view_key(c.key, c.st, kKeys);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.vk, c.vk_after);
    EXPECT_EQ(r.posts, c.posts);
    // Only F7, which opens the funds, asks for a refresh as well.
    EXPECT_EQ(r.refresh_request, c.key.vk == VK_F7);
  }
  // Configured keys: a setting naming a key decided earlier has no effect at the view.
  HotKeys custom;
  custom.k_buy = VK_F5;
  custom.k_sell = 'L';
  // F5 has its own action, decided before the configured keys, so naming it as k_buy selects no
  // side.
  EXPECT_EQ(view_key(k(VK_F5), {}, custom).posts, (std::vector<PostMsg>{{Post::SkipFeeQuery}}));
  EXPECT_EQ(view_key(k('L'), {}, custom).posts, (std::vector<PostMsg>{{Post::SelectSide, 1, 0}}));
  // F4 is the desk's own only while no setting names it.
  custom.k_cancel = VK_F4;
  // The post is the one for k_cancel, action 5, and not ShowLastMessage as in the table above.
  EXPECT_EQ(view_key(k(VK_F4), {}, custom).posts, (std::vector<PostMsg>{{Post::OrderListAction, 5, 0}}));
}

}  // namespace
}  // namespace desk
