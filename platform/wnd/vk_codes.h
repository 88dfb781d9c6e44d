// Public. Virtual-key codes as the settings files hold them, and the key
// message the pre-translation chain passes along. Plain C++ with no Qt, so
// the desk's key models can be tested without a window system.
#pragma once

namespace wnd {

enum Vk : int {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_PAUSE = 0x13,
  VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_0 = 0x30,
  VK_9 = 0x39,
  VK_A = 0x41,
  VK_Z = 0x5A,
  VK_NUMPAD0 = 0x60,
  VK_NUMPAD9 = 0x69,
  VK_MULTIPLY = 0x6A,
  VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E,
  VK_DIVIDE = 0x6F,
  VK_F1 = 0x70,
  VK_F2 = 0x71,
  VK_F3 = 0x72,
  VK_F4 = 0x73,
  VK_F5 = 0x74,
  VK_F6 = 0x75,
  VK_F7 = 0x76,
  VK_F8 = 0x77,
  VK_F9 = 0x78,
  VK_F10 = 0x79,
  VK_F11 = 0x7A,
  VK_F12 = 0x7B,
  VK_OEM_1 = 0xBA,       // ;:
  VK_OEM_PLUS = 0xBB,    // =+
  VK_OEM_COMMA = 0xBC,   // ,<
  VK_OEM_MINUS = 0xBD,   // -_
  VK_OEM_PERIOD = 0xBE,  // .>
  VK_OEM_2 = 0xBF,       // /?
  VK_OEM_3 = 0xC0,       // `~
  VK_OEM_4 = 0xDB,       // [{
  VK_OEM_5 = 0xDC,       // \|
  VK_OEM_6 = 0xDD,       // ]}
  VK_OEM_7 = 0xDE,       // '"
};

// One key-down as the pre-translation chain sees it. `sys_key` is what the
// other platform calls a system key: F10 alone, or any key with Alt held.
// `keypad` tells the numeric-keypad keys apart (their vk already differs for
// digits, '/', '*', '-', '+' and '.'; Enter keeps VK_RETURN).
struct KeyMsg {
  int vk = 0;
  bool sys_key = false;
  bool keypad = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

constexpr bool is_main_digit(int vk) { return vk >= VK_0 && vk <= VK_9; }
constexpr bool is_keypad_digit(int vk) { return vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9; }
constexpr bool is_digit_key(int vk) { return is_main_digit(vk) || is_keypad_digit(vk); }
// '0'..'9' for either row of digits, 0 otherwise.
constexpr char digit_char(int vk) {
  return is_main_digit(vk) ? static_cast<char>(vk) : is_keypad_digit(vk) ? static_cast<char>(vk - 0x30) : 0;
}
constexpr bool is_function_key(int vk, int first = VK_F1, int last = VK_F10) { return vk >= first && vk <= last; }

}  // namespace wnd
