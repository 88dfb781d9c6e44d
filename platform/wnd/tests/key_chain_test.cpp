/*
 * Drives the key chain with simulated clicks on a shown form and checks who was offered each key,
 * what was typed and where the focus went. Form is both the window and a translator, and its first
 * edit has a translator lambda of its own, so a key there passes two levels. Each level records
 * the key and then applies the rule the case has set. The chain acts for the focused widget, so a
 * form is activated and focused before keys are sent.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <vector>

#include "key_chain.h"
#include "win_edit.h"

namespace wnd {
namespace {

// A form with two edits; the form and the first edit record what the chain
// offers them and act by a rule the case sets.
class Form : public QWidget, public KeyTranslator {
 public:
  Form() {
    install_key_chain();
    auto* layout = new QVBoxLayout(this);
    first = new WinEdit(this);
    second = new WinEdit(this);
    layout->addWidget(first);
    layout->addWidget(second);
    first->set_translator([this](KeyMsg& m) {
      // A click with a modifier also sends the modifier key's own press, which would add entries
      // the cases do not expect.
      if (m.vk != VK_SHIFT && m.vk != VK_CONTROL && m.vk != VK_MENU) edit_seen.push_back(m.vk);
      return edit_rule ? edit_rule(m) : false;
    });
  }
  bool pre_translate(KeyMsg& m) override {
    // Copied before the rule runs: the list shows what the form was offered, with the edit's
    // rewrite but without the form's own.
    form_seen.push_back(m);
    return form_rule ? form_rule(m) : false;
  }
  WinEdit* first;
  WinEdit* second;
  std::function<bool(KeyMsg&)> edit_rule;
  std::function<bool(KeyMsg&)> form_rule;
  std::vector<int> edit_seen;
  std::vector<KeyMsg> form_seen;
};

std::unique_ptr<Form> shown_form() {
  auto f = std::make_unique<Form>();
  f->show();
  // In a window that is not active, setFocus() only notes the choice for later, and the
  // application's focus widget would not be the first edit.
  QApplication::setActiveWindow(f.get());
  EXPECT_TRUE(QTest::qWaitForWindowActive(f.get()));
  f->first->setFocus();
  return f;
}

// Returning false after the rewrite keeps the walk going with the new code; true would consume the
// key.
bool enter_becomes_tab(KeyMsg& m) {
  if (m.vk == VK_RETURN) m.vk = VK_TAB;
  return false;
}
bool a_becomes_f1(KeyMsg& m) {
  if (m.vk == 'A') m.vk = VK_F1;
  return false;
}
bool eat_digits(KeyMsg& m) { return is_digit_key(m.vk); }
bool eat_f1(KeyMsg& m) { return m.vk == VK_F1; }

struct ChainCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers mods;
  bool (*edit_rule)(KeyMsg&);
  bool (*form_rule)(KeyMsg&);
  std::vector<int> form_sees;  // vks offered to the form
  const char* first_text;      // text of the first edit afterwards
  bool focus_moved;            // focus went to the second edit
};

TEST(KeyChain, KeysInActionsOut) {
  // In the Enter row the edit's rule turns VK_RETURN into VK_TAB, the form is offered VK_TAB, and
  // the message now differs from the original, so a Tab is delivered and moves the focus to the
  // second edit.
  const ChainCase cases[] = {
      {"plain letter reaches both and is typed", Qt::Key_Q, Qt::NoModifier, nullptr, nullptr, {'Q'}, "q", false},
      {"edit consumes: the form never sees it", Qt::Key_5, Qt::NoModifier, eat_digits, nullptr, {}, "", false},
      {"form consumes: nothing typed", Qt::Key_5, Qt::NoModifier, nullptr, eat_digits, {'5'}, "", false},
      {"Enter rewritten to Tab moves the focus", Qt::Key_Return, Qt::NoModifier, enter_becomes_tab, nullptr, {VK_TAB},
       "", true},
      {"a hot key rewritten to F1 reaches the form as F1", Qt::Key_A, Qt::NoModifier, a_becomes_f1, eat_f1, {VK_F1},
       "", false},
      {"a rewritten key nobody eats is delivered in its new form", Qt::Key_A, Qt::NoModifier, a_becomes_f1, nullptr,
       {VK_F1}, "", false},
      {"keypad digit is its own code and still types", Qt::Key_7, Qt::KeypadModifier, nullptr, nullptr, {0x67}, "7",
       false},
      {"main digit", Qt::Key_7, Qt::NoModifier, nullptr, nullptr, {0x37}, "7", false},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = shown_form();
    ASSERT_EQ(QApplication::focusWidget(), f->first);
    f->edit_rule = c.edit_rule;
    f->form_rule = c.form_rule;
    QTest::keyClick(f->first, static_cast<Qt::Key>(c.key), c.mods);
    std::vector<int> seen;
    for (const KeyMsg& m : f->form_seen) seen.push_back(m.vk);
    EXPECT_EQ(seen, c.form_sees);
    EXPECT_EQ(f->first->text(), QString::fromLatin1(c.first_text));
    EXPECT_EQ(QApplication::focusWidget() == f->second, c.focus_moved);
  }
}

TEST(KeyChain, F10AndAltF10ArriveAsSystemKeys) {
  auto f = shown_form();
  QTest::keyClick(f->first, Qt::Key_F10);
  QTest::keyClick(f->first, Qt::Key_F10, Qt::AltModifier);
  // The Alt key itself is offered too, as a system key of its own.
  std::vector<KeyMsg> f10;
  for (const KeyMsg& m : f->form_seen)
    if (m.vk == VK_F10) f10.push_back(m);
  ASSERT_EQ(f10.size(), 2u);
  EXPECT_TRUE(f10[0].sys_key);
  EXPECT_FALSE(f10[0].alt);
  EXPECT_TRUE(f10[1].sys_key);
  EXPECT_TRUE(f10[1].alt);
}

TEST(KeyChain, ChainStopsAtTheWindow) {
  // A dialog-like child window of the form: the form must not see its keys.
  auto f = shown_form();
  // The Qt::Window flag makes the popup a window although the form is its parent, and the walk
  // ends there. As a local declared after the form, it is destroyed before its parent could delete
  // it.
  QWidget popup(f.get(), Qt::Window);
  auto* edit = new WinEdit(&popup);
  popup.show();
  QApplication::setActiveWindow(&popup);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_B);
  EXPECT_TRUE(f->form_seen.empty());
  EXPECT_EQ(edit->text(), "b");
}

TEST(KeyboardHook, DigitsGoStraightToTheFocusedFieldWhileInstalled) {
  auto f = shown_form();
  {
    KeyboardHook hook;
    EXPECT_TRUE(KeyboardHook::active());
    QTest::keyClick(f->first, Qt::Key_7, Qt::KeypadModifier);
    QTest::keyClick(f->first, Qt::Key_3);
    QTest::keyClick(f->first, Qt::Key_Ampersand, Qt::ShiftModifier);  // only the key's code counts
    // Letters, Enter, Tab and arrows are left to the chain.
    QTest::keyClick(f->first, Qt::Key_X);
    QTest::keyClick(f->first, Qt::Key_Left);
    // The second 7 comes from '&', which has the 7 key's code; x gets here by way of the chain.
    // The Shift press is missing from the list below because the translator lambda leaves
    // modifiers out.
    EXPECT_EQ(f->first->text(), "737x");
    EXPECT_TRUE(f->edit_seen == (std::vector<int>{'X', VK_LEFT}));
  }
  EXPECT_FALSE(KeyboardHook::active());
  QTest::keyClick(f->first, Qt::Key_7, Qt::KeypadModifier);
  ASSERT_FALSE(f->edit_seen.empty());
  EXPECT_EQ(f->edit_seen.back(), 0x67);  // the chain sees digits again
}

// The state is a count of living objects, here 2, 1, 0, so it does not matter which owner goes
// first.
TEST(KeyboardHook, TwoOwnersKeepItUntilBothAreGone) {
  auto a = std::make_unique<KeyboardHook>();
  auto b = std::make_unique<KeyboardHook>();
  a.reset();
  EXPECT_TRUE(KeyboardHook::active());
  b.reset();
  EXPECT_FALSE(KeyboardHook::active());
}

}  // namespace
}  // namespace wnd
