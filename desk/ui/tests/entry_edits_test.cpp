/*
 * Tests the entry fields as live widgets, from a simulated key to the text, focus and messages
 * that result. Panel hosts the fields and only records what they report, so a post is seen but not
 * acted on. DeskKeys adds the view's part: a key that a field passes on, perhaps changed, goes to
 * view_key(), whose posts land in the same list. The key chain must be installed and the window
 * active before keys are sent, since the outcome depends on the focus. Amount and price fields are
 * also tried alone, with no host attached.
 */
#include "entry_edits.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "process.h"

namespace desk {
namespace {

// One order-entry panel with a recording host.
class Panel : public QWidget, public EntryHost {
 public:
  // The fields already exist when this body runs, since their member initializers come first; here
  // they are laid out and attached to side 2.
  Panel() {
    wnd::install_key_chain();
    auto* layout = new QVBoxLayout(this);
    for (CEntryEdit* e : std::initializer_list<CEntryEdit*>{code, oc, price, qty}) {
      layout->addWidget(e);
      // The fields share the panel's key table by pointer, so a test may still change a hot key
      // after the panel is built.
      e->attach(this, 2, &keys);
    }
    price->set_price_settings(&price_settings);
  }
  void post(const PostMsg& m) override { posts.push_back(m); }
  void set_active_side(int s) override { side = s; }
  void set_focus_field(int f) override { focus_field = f; }
  // One flag answers for both sides; a test sets it to make the code field guard a full code.
  bool has_quote(int) const override { return quote_known; }
  void set_code_short(int) override { code_short = true; }
  void set_qty_typed(int) override { qty_typed = true; }
  void set_qty_touched() override { qty_touched = true; }

  HotKeys keys;
  PriceSettings price_settings;
  // Qt's default Tab order is the order of creation. The tests in which Enter moves from code to
  // open/close and from price to quantity depend on this order of members.
  CDmEdit* code = new CDmEdit(this);
  CKpEdit* oc = new CKpEdit(this);
  CJgEdit* price = new CJgEdit(this);
  CNEdit* qty = new CNEdit(this);
  std::vector<PostMsg> posts;
  int side = 0, focus_field = 0;
  bool quote_known = false, code_short = false, qty_typed = false, qty_touched = false;
};

class EntryEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.show();
    QApplication::setActiveWindow(&panel);
    // Qt gives the keyboard focus only within an active window, so the tests would be unreliable
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  }
  void focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    // Returns from this helper only; a test that could not set the focus goes on and fails at its
    // own checks.
    ASSERT_EQ(QApplication::focusWidget(), w);
  }
  Panel panel;
};

TEST_F(EntryEdits, CodeFieldTypesRestartsAndEnterMovesOn) {
  focus(panel.code);
  QTest::keyClicks(panel.code, "1000");
  // A keypad digit must join the code just like one from the main row.
  QTest::keyClick(panel.code, Qt::Key_1, Qt::KeypadModifier);
  QTest::keyClicks(panel.code, "234");
  EXPECT_EQ(panel.code->text(), "10001234");
  // Typing reports the side given to attach(), and the code field reports itself as field 1.
  EXPECT_EQ(panel.side, 2);
  EXPECT_EQ(panel.focus_field, 1);
  // The code is full at eight digits, so a ninth does not lengthen it.
  QTest::keyClick(panel.code, Qt::Key_9);  // caret at the end: a new code
  EXPECT_EQ(panel.code->text(), "9");
  QTest::keyClick(panel.code, Qt::Key_Q);  // letters dropped
  EXPECT_EQ(panel.code->text(), "9");
  QTest::keyClick(panel.code, Qt::Key_Return);
  // Leaving with "9", short of eight digits, tells the host that the code is incomplete.
  EXPECT_TRUE(panel.code_short);
  EXPECT_EQ(QApplication::focusWidget(), panel.oc);
  EXPECT_EQ(panel.focus_field, 2);
}

TEST_F(EntryEdits, OpenCloseAndQuantityStepKeysWriteAndNotify) {
  focus(panel.oc);
  QSignalSpy changed(panel.oc, &wnd::WinEdit::changed);
  QTest::keyClick(panel.oc, Qt::Key_Equal);
  EXPECT_EQ(panel.oc->text(), QString::fromUtf8("开仓"));
  QTest::keyClick(panel.oc, Qt::Key_Equal);  // same text, still a change notification
  QTest::keyClick(panel.oc, Qt::Key_Minus);
  EXPECT_EQ(panel.oc->text(), QString::fromUtf8("平仓"));
  EXPECT_EQ(panel.oc->selectedText(), panel.oc->text());
  EXPECT_EQ(changed.count(), 3);

  focus(panel.qty);
  panel.qty->set_text("300");
  // Stepping down from 300 must stop at 0 and not go negative, however often the key comes.
  for (int i = 0; i < 4; ++i) QTest::keyClick(panel.qty, Qt::Key_Minus);
  EXPECT_EQ(panel.qty->text(), "0");
  EXPECT_TRUE(panel.qty_touched);
  panel.qty->set_text("");
  // The 0 is refused in the empty field, so the text is "25" and not "025".
  QTest::keyClick(panel.qty, Qt::Key_0);  // no leading zero
  QTest::keyClicks(panel.qty, "25");
  EXPECT_EQ(panel.qty->text(), "25");
  EXPECT_TRUE(panel.qty_typed);
  QTest::keyClick(panel.qty, Qt::Key_Down);
  // Down only posts a request. The panel merely records it, which is why the focus is still in the
  // quantity for the next key.
  EXPECT_EQ(panel.posts.back(), (PostMsg{Post::FocusNext}));
  QTest::keyClick(panel.qty, Qt::Key_Return);  // passed on untouched: the view decides
  EXPECT_EQ(QApplication::focusWidget(), panel.qty);
}

TEST_F(EntryEdits, PriceHintThenTypingReplacesTheUntypedDecimals) {
  // This setting picks the first bid, so the hint is 0.1234 and not the last price of 0.2.
  panel.price_settings.mcjgts = "mrp1";
  QuotePrices q;
  q.last = 0.2;
  q.bid[0] = 0.1234;
  q.upper = 0.2995;
  q.lower = 0.1;
  QSignalSpy changed(panel.price, &wnd::WinEdit::changed);
  focus(panel.price);
  panel.price->SetQuote(q);
  panel.price->SetQuote(q);  // the same text written twice: two notifications
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(panel.price->text(), "0.1234");
  EXPECT_EQ(panel.price->price().typed_decimals, 1);  // the default 1-decimal range 0..10
  // With one typed decimal the kept part is "0.1"; the rest is selected, and the next digit
  // replaces it.
  EXPECT_EQ(panel.price->selectedText(), "234");
  // 5 replaces "234" and gives 0.15, then 6 is added behind it.
  QTest::keyClick(panel.price, Qt::Key_5);
  QTest::keyClick(panel.price, Qt::Key_6);
  EXPECT_EQ(panel.price->text(), "0.156");
  // Z writes the upper limit.
  QTest::keyClick(panel.price, Qt::Key_Z);
  EXPECT_EQ(panel.price->text(), "0.2995");
  for (int i = 0; i < 2; ++i) QTest::keyClick(panel.price, Qt::Key_Equal);
  EXPECT_EQ(panel.price->text(), "0.2995");  // clamped to the upper limit
  // A step key makes the price the user's own, even when clamping leaves the same text.
  EXPECT_FALSE(panel.price->price().pristine);
  QTest::keyClick(panel.price, Qt::Key_Return);  // Tab unless Enter sends
  EXPECT_EQ(QApplication::focusWidget(), panel.qty);
}

TEST_F(EntryEdits, HotKeysInAFieldPostToTheDesk) {
  focus(panel.price);
  // Panel translates no keys itself, so these posts come from the field and its hot key table.
  QTest::keyClick(panel.price, Qt::Key_Slash, Qt::KeypadModifier);
  QTest::keyClick(panel.price, Qt::Key_F3);
  QTest::keyClick(panel.price, Qt::Key_Escape);
  EXPECT_EQ(panel.posts, (std::vector<PostMsg>{{Post::OrderListAction, 1}, {Post::OrderListAction, 2}, {Post::ClearPrice}}));
}

TEST(EntryEditsAlone, AFieldWithoutADeskSkipsItsPostsAndLogsKeys) {
  wnd::install_key_chain();
  QWidget w;
  auto* price = new CJgEdit(&w);
  const std::string log = (std::filesystem::temp_directory_path() / ("desk_key_" + std::to_string(orv::process::current_process_id()) + ".txt")).string();
  std::filesystem::remove(log);
  // No attach() before this: the field has neither a host nor a shared key table.
  price->set_key_log(log);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  price->setFocus();
  QTest::keyClick(price, Qt::Key_D);  // k_cancel with no desk: nothing happens
  QTest::keyClick(price, Qt::Key_5);
  // Read while the field is still alive, so each key must have reached the file by the time its
  // click returns.
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log holds decimal key codes, 68 for D and 53 for 5. D is logged although it changes
  // nothing in the field.
  EXPECT_EQ(content, "Key=68|Key=53|");
  EXPECT_EQ(price->text(), "5");
  std::filesystem::remove(log);
}

TEST(EntryEditsAlone, AmountFieldKeepsItsDecimals) {
  wnd::install_key_chain();
  QWidget w;
  auto* amount = new CJeEdit(&w);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  amount->setFocus();
  // Two decimals fit: the 5 is one too many and the letter is no amount character, so both are
  // dropped.
  QTest::keyClicks(amount, "12.345a");
  EXPECT_EQ(amount->text(), "12.34");
  QTest::keyClick(amount, Qt::Key_Period);
  EXPECT_EQ(amount->text(), "12.34");
}

// Ctrl+A selects the amount, so "1000" replaces "1.5" rather than making
// it "1.51"; the digits the field then refuses show its rule.
TEST(EntryEditsAlone, AmountSelectsAllOnCtrlAAndShowsWhatItRefuses) {
  wnd::install_key_chain();
  QWidget w;
  auto* amount = new CJeEdit(&w);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  amount->setFocus();
  QTest::keyClicks(amount, "1.5");
  QTest::keyClick(amount, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(amount, "1000");
  EXPECT_EQ(amount->text(), "1000");
  EXPECT_TRUE(amount->last_refusal().isEmpty());
  // The dot, 1 and 2 are taken; the 3 would be a third decimal and sets the refusal.
  QTest::keyClicks(amount, ".123");
  EXPECT_EQ(amount->text(), "1000.12");
  EXPECT_EQ(amount->last_refusal(), amount->rule());
}

// A key an order-entry field refuses is shown with the field's rule, never
// swallowed without a sign: digits typed into the open/close field (where
// F1 may have put the focus) and into a full code whose quote is known.
TEST_F(EntryEdits, RefusedKeysShowTheFieldsRule) {
  focus(panel.oc);
  QTest::keyClicks(panel.oc, "1000");
  EXPECT_TRUE(panel.oc->text().isEmpty());
  EXPECT_EQ(panel.oc->last_refusal(), panel.oc->rule());
  EXPECT_TRUE(panel.oc->rule().contains(QString::fromUtf8("开仓")));

  panel.quote_known = true;
  focus(panel.code);
  QTest::keyClicks(panel.code, "10000001");
  EXPECT_TRUE(panel.code->last_refusal().isEmpty());
  // Puts the caret inside the full code. At the end a digit would start a new code even with the
  // quote known.
  panel.code->set_sel(3, 3);
  QTest::keyClick(panel.code, Qt::Key_5);
  EXPECT_EQ(panel.code->text(), "10000001");
  EXPECT_EQ(panel.code->last_refusal(), panel.code->rule());
}

}  // namespace
}  // namespace desk

namespace desk {
namespace {

// The order desk's key handling as the view will do it: what the focused
// field passes on meets view_key().
class DeskKeys : public Panel, public wnd::KeyTranslator {
 public:
  DeskKeys() {
    // Not attached to the host, so its keys reach view_key() without a field changing them first.
    name = new wnd::WinEdit(this);
    name->setReadOnly(true);
    layout()->addWidget(name);
  }
  bool pre_translate(wnd::KeyMsg& m) override {
    ViewKeyState st;
    // The focus number comes from the field's own report to the host, so the view knows, for
    // example, that Enter came from the quantity.
    st.focus_field = focus_field;
    st.enter_sends = enter_sends;
    const ViewKeyResult r = view_key(m, st, keys);
    for (const PostMsg& p : r.posts) posts.push_back(p);
    // Hands on the key as the view left it; an Enter turned into Tab moves the focus only because
    // of this line.
    m.vk = r.vk;
    return r.consumed;
  }
  wnd::WinEdit* name;
  bool enter_sends = false;
};

TEST(DeskKeyChain, KeysThroughTheFieldsAndTheDesk) {
  // One key press in one field, with the posts and the focus it must lead to. field and
  // focus_after index the same array of widgets below.
  struct Case {
    const char* name;
    int field;  // 0 code, 1 open/close, 2 price, 3 quantity, 4 read-only name
    int key;
    Qt::KeyboardModifiers mods;
    int k_buy;
    bool enter_sends;
    std::vector<PostMsg> posts;
    int focus_after;  // -1: unchanged
  };
  // The last number of SelectSide tells the two routes apart: an entry field turns k_buy into F1,
  // which posts 2, while on the read-only name the view sees the letter itself and posts 0.
  const std::vector<Case> cases = {
      {"k_buy in the code field selects the buy panel via F1", 0, Qt::Key_A, Qt::NoModifier, 65, false,
       {{Post::SelectSide, 2, 2}}, -1},
      {"k_cancel in a field stays in the field", 0, Qt::Key_D, Qt::NoModifier, 65, false,
       {{Post::OrderListAction, 5}}, -1},
      {"Enter in the code field moves on", 0, Qt::Key_Return, Qt::NoModifier, 65, false, {}, 1},
      {"Enter in open/close moves on", 1, Qt::Key_Return, Qt::NoModifier, 65, false, {}, 2},
      {"Enter in the quantity sends", 3, Qt::Key_Return, Qt::NoModifier, 65, true, {{Post::SendOrder}}, -1},
      {"F10 locks from the price", 2, Qt::Key_F10, Qt::NoModifier, 65, false, {{Post::LockScreen}}, -1},
      {"Alt+F10 locks", 2, Qt::Key_F10, Qt::AltModifier, 65, false, {{Post::LockScreen}}, -1},
      {"keypad / cancels all from the quantity", 3, Qt::Key_Slash, Qt::KeypadModifier, 65, false,
       {{Post::OrderListAction, 1}}, -1},
      {"a configured k_buy", 2, Qt::Key_B, Qt::NoModifier, 66, false, {{Post::SelectSide, 2, 2}}, -1},
      {"F6 outside batch mode does nothing", 1, Qt::Key_F6, Qt::NoModifier, 65, false, {}, -1},
      {"k_buy on a read-only field: the desk's own row, passed on", 4, Qt::Key_A, Qt::NoModifier, 65, false,
       {{Post::SelectSide, 2, 0}}, -1},
      {"Down in the price asks for the next field", 2, Qt::Key_Down, Qt::NoModifier, 65, false, {{Post::FocusNext}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desk for each row, so no text, focus or post carries over.
    DeskKeys desk;
    desk.keys.k_buy = c.k_buy;
    desk.enter_sends = c.enter_sends;
    desk.show();
    QApplication::setActiveWindow(&desk);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&desk));
    QWidget* fields[] = {desk.code, desk.oc, desk.price, desk.qty, desk.name};
    fields[c.field]->setFocus();
    // Drops anything posted while the desk was set up, so that only the key's own posts are
    // compared.
    desk.posts.clear();
    QTest::keyClick(fields[c.field], static_cast<Qt::Key>(c.key), c.mods);
    EXPECT_EQ(desk.posts, c.posts);
    EXPECT_EQ(QApplication::focusWidget(), fields[c.focus_after < 0 ? c.field : c.focus_after]);
  }
}

}  // namespace
}  // namespace desk
