// Public. The key pre-translation chain. Every key press meant for the focused
// widget is first offered, as a KeyMsg, to the focused widget and then to each
// of its ancestors up to its window, for every one that is a KeyTranslator.
// A level may consume the key, pass it on, or change it and pass it on.
// Afterwards an unchanged key goes to the widget as Qt delivers it; a changed
// key is delivered in its new form (a Tab moves the focus to the next tab stop
// as the window's navigation does).
//
// Before the chain runs the keyboard hook (KeyboardHook below) when one is
// installed: main-row and keypad digits go straight to the focused widget as
// the characters '0'-'9', past the chain, and their key releases are dropped.
//
// Thread contract: GUI thread only.
#pragma once

#include <QObject>
#include <QWidget>

#include "vkeys.h"

namespace wnd {

class KeyTranslator {
 public:
  virtual ~KeyTranslator() = default;
  // True when the key is consumed. `msg` may be rewritten (Enter to Tab, a hot
  // key to F1); the later levels and the delivery then see the new key.
  virtual bool pre_translate(KeyMsg& msg) = 0;
};

// Installs the chain on the application once; later calls do nothing.
// Call after the QApplication exists.
void install_key_chain();

// Runs the chain for one key press aimed at `focus`, as the event filter does,
// and delivers the outcome. True when the key is consumed or was delivered in
// a changed form (the caller then drops the original event).
bool run_key_chain(QWidget* focus, const KeyMsg& msg);

// Delivers a key to `target` past the chain (used for rewritten keys and by the hook).
void deliver_key(QWidget* target, const KeyMsg& msg);
// Delivers one character to `target` past the chain, as a plain key press.
void deliver_char(QWidget* target, char ch);

// While at least one object lives, digit keys become characters for the
// focused widget (see the top). Installing cannot fail on this platform.
class KeyboardHook {
 public:
  KeyboardHook();
  ~KeyboardHook();
  KeyboardHook(const KeyboardHook&) = delete;
  KeyboardHook& operator=(const KeyboardHook&) = delete;
  static bool active();
};

}  // namespace wnd
