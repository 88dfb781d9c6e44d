/*
 * Checks the mapping between Qt keys and KeyMsg codes in both directions, and the step from a
 * digit code to its character. The first table fixes the way from Qt to a code, which incoming
 * presses take. The second test starts from a code, as the delivery of a rewritten key does, and
 * goes back again to show that nothing is lost.
 */
#include <gtest/gtest.h>

#include "vkeys.h"

namespace wnd {
namespace {

// The keypad flag is checked beside the code because Return and keypad Enter both give 13 and
// differ only there.
struct KeyCase {
  int qt_key;
  Qt::KeyboardModifiers mods;
  int vk;
  bool sys_key;
  bool keypad;
};

TEST(VirtualKeys, QtKeysMapToTheCodesTheSettingsHold) {
  // The system flag depends on the modifiers as well as the key: F10 has it alone and with Alt but
  // not with Ctrl, and X gets it from Alt.
  const KeyCase cases[] = {
      {Qt::Key_A, Qt::NoModifier, 65, false, false},
      {Qt::Key_S, Qt::ShiftModifier, 83, false, false},
      {Qt::Key_7, Qt::NoModifier, 0x37, false, false},
      {Qt::Key_7, Qt::KeypadModifier, 0x67, false, true},  // keypad digits told apart
      {Qt::Key_0, Qt::KeypadModifier, 0x60, false, true},
      {Qt::Key_Ampersand, Qt::ShiftModifier, 0x37, false, false},  // shifted 7 is still the 7 key
      {Qt::Key_Slash, Qt::NoModifier, 191, false, false},
      {Qt::Key_Slash, Qt::KeypadModifier, 111, false, true},
      {Qt::Key_Question, Qt::ShiftModifier, 191, false, false},
      {Qt::Key_Equal, Qt::NoModifier, 187, false, false},
      {Qt::Key_Plus, Qt::ShiftModifier, 187, false, false},
      {Qt::Key_Plus, Qt::KeypadModifier, 107, false, true},
      {Qt::Key_Minus, Qt::NoModifier, 189, false, false},
      {Qt::Key_Underscore, Qt::ShiftModifier, 189, false, false},
      {Qt::Key_Minus, Qt::KeypadModifier, 109, false, true},
      {Qt::Key_Period, Qt::NoModifier, 190, false, false},
      {Qt::Key_Period, Qt::KeypadModifier, 110, false, true},
      {Qt::Key_Escape, Qt::NoModifier, 27, false, false},
      {Qt::Key_Return, Qt::NoModifier, 13, false, false},
      {Qt::Key_Enter, Qt::KeypadModifier, 13, false, true},
      {Qt::Key_Backtab, Qt::ShiftModifier, 9, false, false},
      {Qt::Key_F1, Qt::NoModifier, 0x70, false, false},
      {Qt::Key_F10, Qt::NoModifier, 0x79, true, false},  // F10 alone is a system key
      {Qt::Key_F10, Qt::AltModifier, 0x79, true, false},
      {Qt::Key_F10, Qt::ControlModifier, 0x79, false, false},
      {Qt::Key_X, Qt::AltModifier, 88, true, false},
      {Qt::Key_Home, Qt::KeypadModifier, 0x24, false, true},  // keypad 7 with Num Lock off
      {Qt::Key_Down, Qt::NoModifier, 40, false, false},
      {Qt::Key_Space, Qt::NoModifier, 32, false, false},
      {Qt::Key_unknown, Qt::NoModifier, 0, false, false},
  };
  for (const KeyCase& c : cases) {
    const KeyMsg m = key_msg_from_qt(c.qt_key, c.mods);
    EXPECT_EQ(m.vk, c.vk) << "qt key 0x" << std::hex << c.qt_key;
    EXPECT_EQ(m.sys_key, c.sys_key) << "qt key 0x" << std::hex << c.qt_key;
    EXPECT_EQ(m.keypad, c.keypad) << "qt key 0x" << std::hex << c.qt_key;
  }
}

TEST(VirtualKeys, EveryCodeARewriteProducesComesBackAsItself) {
  for (int vk : {0x08, 0x09, 0x0D, 0x1B, 0x20, 0x25, 0x26, 0x27, 0x28, 0x2E, 0x30, 0x39, 0x41, 0x5A, 0x60, 0x69, 0x6A,
                 0x6B, 0x6D, 0x6E, 0x6F, 0x70, 0x79, 0x7B, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222}) {
    // Only the code is filled in, so it must be enough by itself: 0x69 has to bring the keypad
    // modifier along in q.mods, or the way back would give the main-row 0x39.
    KeyMsg m;
    m.vk = vk;
    const QtKey q = qt_key_from_msg(m);
    ASSERT_NE(q.key, 0) << vk;
    EXPECT_EQ(key_msg_from_qt(q.key, q.mods).vk, vk) << vk;
  }
  // Qt has a separate key for Shift+Tab, so here shift changes the key itself and not just the
  // modifiers.
  KeyMsg back;
  back.vk = VK_TAB;
  back.shift = true;
  EXPECT_EQ(qt_key_from_msg(back).key, Qt::Key_Backtab);
}

TEST(VirtualKeys, DigitCharactersFromBothRows) {
  EXPECT_EQ(digit_char(0x37), '7');
  EXPECT_EQ(digit_char(0x67), '7');
  EXPECT_EQ(digit_char(0x60), '0');
  // 0 means the code is no digit; 0x6A lies just past the keypad digits 0x60 to 0x69.
  EXPECT_EQ(digit_char(0x41), 0);
  EXPECT_EQ(digit_char(0x6A), 0);
}

}  // namespace
}  // namespace wnd
