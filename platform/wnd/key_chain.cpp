/*
 * An application-wide event filter turns a Qt key press for the focused widget into a KeyMsg and
 * walks it up the parents or, while a hook object lives, sends a digit straight to the widget as a
 * character. Keys made here come back through the same filter, so g_bypass is raised around each
 * send to let them pass untouched. A true result from the filter drops the original event; false
 * leaves it to Qt.
 */
#include "key_chain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace wnd {
namespace {

int g_bypass = 0;     // > 0 while we deliver a key ourselves
int g_hook_count = 0;

struct Bypass {
  // A count, not a flag: handling a delivered key may deliver another, and the end of the inner
  // send must not re-arm the filter for the outer one.
  Bypass() { ++g_bypass; }
  ~Bypass() { --g_bypass; }
};

bool same_key(const KeyMsg& a, const KeyMsg& b) {
  return a.vk == b.vk && a.sys_key == b.sys_key && a.keypad == b.keypad && a.shift == b.shift && a.ctrl == b.ctrl &&
         a.alt == b.alt;
}

class KeyChainFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    const QEvent::Type type = e->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || g_bypass > 0 || !obj->isWidgetType())
      return false;
    auto* w = static_cast<QWidget*>(obj);
    QWidget* focus = QApplication::focusWidget();
    // Only the first delivery counts; Qt re-offers an ignored key to the parents.
    if (focus ? focus != w : !w->isWindow()) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    const KeyMsg msg = key_msg_from_qt(ke->key(), ke->modifiers());
    if (g_hook_count > 0 && is_digit_key(msg.vk)) {
      if (type == QEvent::KeyPress) deliver_char(w, digit_char(msg.vk));
      return true;
    }
    if (type != QEvent::KeyPress || msg.vk == 0) return false;
    return run_key_chain(w, msg);
  }
};

}  // namespace

void install_key_chain() {
  static KeyChainFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new KeyChainFilter(qApp);  // owned by the application
  qApp->installEventFilter(filter);
}

bool run_key_chain(QWidget* focus, const KeyMsg& original) {
  KeyMsg msg = original;
  // A translator may close its window; the walk then ends and nothing is delivered.
  QPointer<QWidget> target(focus);
  for (QPointer<QWidget> w(focus); w; w = w->parentWidget()) {
    if (auto* t = dynamic_cast<KeyTranslator*>(w.data())) {
      if (t->pre_translate(msg)) return true;
      if (!w || !target) return true;
    }
    if (w->isWindow()) break;
  }
  // A change in one field is enough: Tab with only shift added is delivered anew. An untouched
  // message returns false, and Qt goes on with the original event.
  if (same_key(msg, original)) return false;
  deliver_key(target, msg);
  return true;
}

void deliver_key(QWidget* target, const KeyMsg& msg) {
  if (!target) return;
  const QtKey k = qt_key_from_msg(msg);
  if (k.key == 0) return;
  QKeyEvent press(QEvent::KeyPress, k.key, k.mods, k.text ? QString(QChar(k.text)) : QString());
  Bypass bypass;
  QApplication::sendEvent(target, &press);
}

void deliver_char(QWidget* target, char ch) {
  if (!target) return;
  QKeyEvent press(QEvent::KeyPress, static_cast<unsigned char>(ch), Qt::NoModifier, QString(QChar(ch)));
  Bypass bypass;
  QApplication::sendEvent(target, &press);
}

KeyboardHook::KeyboardHook() { ++g_hook_count; }
KeyboardHook::~KeyboardHook() { --g_hook_count; }
bool KeyboardHook::active() { return g_hook_count > 0; }

}  // namespace wnd
