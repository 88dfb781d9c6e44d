/*
 * Translates Qt keys to virtual-key codes and back. The forward direction tries the
 * modifier-independent keys first, then the keypad table when the keypad modifier is set, then the
 * main row; the first nonzero code wins and 0 means the key has none. The reverse direction
 * handles digits, letters and function keys by arithmetic and the rest by a table. Several Qt keys
 * share one code, so a round trip may change the key: Key_Enter comes back as Key_Return.
 */
#include "vkeys.h"

namespace wnd {
namespace {

// Keys with the same code whatever the modifiers.
int plain_vk(int k) {
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    // Both Enter keys share one code; only the keypad flag in KeyMsg still tells them apart.
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
  }
  // Both numberings are consecutive, so the offset carries over: Key_F10 gives 0x70 + 9 = 0x79,
  // VK_F10. The range goes on to F24, past the last named code, VK_F12.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return VK_A + (k - Qt::Key_A);
  return 0;
}

// Main-row and punctuation keys; shifted symbols give their key's code.
int main_vk(int k) {
  // Qt's digit keys have the ASCII values 0x30 to 0x39, which are also the virtual-key codes, so
  // no conversion is needed.
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  switch (k) {
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    default: return 0;
  }
}

// Digits move to their own range, so keypad 7 gives 0x60 + 7 = 0x67 where the main row gives 0x37.
// A key not listed here returns 0 and falls through to main_vk(): keypad '=' becomes VK_OEM_PLUS.
int keypad_vk(int k) {
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return VK_NUMPAD0 + (k - Qt::Key_0);
  switch (k) {
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    // The decimal key types a comma on some keyboard layouts, and both forms must give the same
    // code.
    case Qt::Key_Period:
    case Qt::Key_Comma: return VK_DECIMAL;
    case Qt::Key_Slash: return VK_DIVIDE;
    default: return 0;
  }
}

}  // namespace

KeyMsg key_msg_from_qt(int qt_key, Qt::KeyboardModifiers mods) {
  KeyMsg msg;
  // Qt reports Shift+Tab as Key_Backtab. plain_vk() folds that into VK_TAB, so the shift flag is
  // what keeps the direction.
  msg.shift = mods.testFlag(Qt::ShiftModifier) || qt_key == Qt::Key_Backtab;
  msg.ctrl = mods.testFlag(Qt::ControlModifier);
  msg.alt = mods.testFlag(Qt::AltModifier);
  msg.keypad = mods.testFlag(Qt::KeypadModifier);
  int vk = plain_vk(qt_key);
  // The keypad table must come before main_vk(), which also knows these keys: keypad '+' would
  // otherwise become VK_OEM_PLUS instead of VK_ADD.
  if (vk == 0) vk = msg.keypad ? keypad_vk(qt_key) : 0;
  if (vk == 0) vk = main_vk(qt_key);
  msg.vk = vk;
  // F10 alone is a system key; so is every key held with Alt, but not with Ctrl.
  msg.sys_key = msg.alt || (vk == VK_F10 && !msg.ctrl);
  return msg;
}

QtKey qt_key_from_msg(const KeyMsg& msg) {
  QtKey out;
  if (msg.shift) out.mods |= Qt::ShiftModifier;
  if (msg.ctrl) out.mods |= Qt::ControlModifier;
  if (msg.alt) out.mods |= Qt::AltModifier;
  const int vk = msg.vk;
  if (is_keypad_digit(vk)) {
    out.key = Qt::Key_0 + (vk - VK_NUMPAD0);
    out.mods |= Qt::KeypadModifier;
    // digit_char() maps the keypad range to ASCII: 0x67 - 0x30 = 0x37, '7'.
    out.text = digit_char(vk);
    return out;
  }
  if (is_main_digit(vk)) {
    out.key = vk;
    out.text = static_cast<char>(vk);
    return out;
  }
  if (vk >= VK_A && vk <= VK_Z) {
    out.key = vk;
    // Letter codes equal the upper-case ASCII letters, so without Shift 32 is added: 0x41 'A'
    // becomes 0x61 'a'.
    out.text = static_cast<char>(msg.shift ? vk : vk + ('a' - 'A'));
    return out;
  }
  // 23 steps past F1 is F24, the same upper end as in plain_vk().
  if (vk >= VK_F1 && vk <= VK_F1 + 23) {
    out.key = Qt::Key_F1 + (vk - VK_F1);
    return out;
  }
  struct Row {
    int vk, key;
    char text;
  };
  static constexpr Row rows[] = {
      {VK_BACK, Qt::Key_Backspace, 0},   {VK_TAB, Qt::Key_Tab, 0},         {VK_RETURN, Qt::Key_Return, 0},
      {VK_ESCAPE, Qt::Key_Escape, 0},    {VK_SPACE, Qt::Key_Space, ' '},   {VK_PRIOR, Qt::Key_PageUp, 0},
      {VK_NEXT, Qt::Key_PageDown, 0},    {VK_END, Qt::Key_End, 0},         {VK_HOME, Qt::Key_Home, 0},
      {VK_LEFT, Qt::Key_Left, 0},        {VK_UP, Qt::Key_Up, 0},           {VK_RIGHT, Qt::Key_Right, 0},
      {VK_DOWN, Qt::Key_Down, 0},        {VK_INSERT, Qt::Key_Insert, 0},   {VK_DELETE, Qt::Key_Delete, 0},
      {VK_MULTIPLY, Qt::Key_Asterisk, '*'}, {VK_ADD, Qt::Key_Plus, '+'},   {VK_SUBTRACT, Qt::Key_Minus, '-'},
      {VK_DECIMAL, Qt::Key_Period, '.'}, {VK_DIVIDE, Qt::Key_Slash, '/'},  {VK_OEM_1, Qt::Key_Semicolon, ';'},
      {VK_OEM_PLUS, Qt::Key_Equal, '='}, {VK_OEM_COMMA, Qt::Key_Comma, ','}, {VK_OEM_MINUS, Qt::Key_Minus, '-'},
      {VK_OEM_PERIOD, Qt::Key_Period, '.'}, {VK_OEM_2, Qt::Key_Slash, '/'}, {VK_OEM_3, Qt::Key_QuoteLeft, '`'},
      {VK_OEM_4, Qt::Key_BracketLeft, '['}, {VK_OEM_5, Qt::Key_Backslash, '\\'}, {VK_OEM_6, Qt::Key_BracketRight, ']'},
      {VK_OEM_7, Qt::Key_Apostrophe, '\''},
  };
  // A code without a row leaves key and text at 0, while the modifiers set above remain.
  for (const Row& r : rows) {
    if (r.vk == vk) {
      out.key = r.key;
      out.text = r.text;
      // Keypad and main keys can share a Qt key, and this flag separates them: VK_DIVIDE and
      // VK_OEM_2 both give Key_Slash.
      if (vk >= VK_MULTIPLY && vk <= VK_DIVIDE) out.mods |= Qt::KeypadModifier;
      break;
    }
  }
  // Has to follow the table lookup, which has already set Key_Tab for this code.
  if (vk == VK_TAB && msg.shift) out.key = Qt::Key_Backtab;
  return out;
}

}  // namespace wnd
