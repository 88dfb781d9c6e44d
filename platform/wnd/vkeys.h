// Public. The mapping from Qt key events to virtual-key codes and back.
// Pure functions; any thread.
#pragma once

#include <Qt>

#include "vk_codes.h"

namespace wnd {

// The vk of a Qt key press (US layout for the punctuation keys: a shifted
// symbol gives the code of its key, '!' gives '1'). 0 for keys without a code.
KeyMsg key_msg_from_qt(int qt_key, Qt::KeyboardModifiers mods);

// The Qt key, modifiers and text to deliver for a vk, for keys the chain
// rewrites (Enter to Tab, a hot key to F1). Text is empty for non-printing keys.
struct QtKey {
  int key = 0;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  char text = 0;
};
QtKey qt_key_from_msg(const KeyMsg& msg);

}  // namespace wnd
