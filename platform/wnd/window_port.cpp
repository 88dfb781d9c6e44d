/*
 * Carries messages from any thread to a handler as queued Qt events. A process-wide registry maps
 * each live port's handle to its object. post_message() finds the port there and queues a
 * MessageEvent, which event() later unpacks for the handler on the port's own thread. Handles come
 * from a rising counter, so the handle of a destroyed port finds no entry.
 */
#include "window_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace wnd {
namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
 public:
  MessageEvent(UINT msg, WPARAM w, LPARAM l) : QEvent(kMessageEvent), m_msg(msg), m_w(w), m_l(l) {}
  UINT m_msg;
  WPARAM m_w;
  LPARAM m_l;
};

// Posting looks the port up and queues under one lock, and a port leaves the
// table under the same lock before it dies, so no post reaches a dead object.
struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, WindowPort*> ports;
  HWND next = 0x10000;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

WindowPort::WindowPort(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  m_hwnd = r.next++;
  r.ports.emplace(m_hwnd, this);
}

WindowPort::~WindowPort() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // This runs before QObject's destructor, which discards the events still queued for the port.
  r.ports.erase(m_hwnd);
}

bool WindowPort::event(QEvent* e) {
  if (e->type() == kMessageEvent) {
    auto* m = static_cast<MessageEvent*>(e);
    if (m_handler) m_handler(m->m_msg, m->m_w, m->m_l);
    // The message counts as handled even when no handler is set.
    return true;
  }
  return QObject::event(e);
}

bool post_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd == 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.ports.find(hwnd);
  if (it == r.ports.end()) return false;
  // The event queue takes ownership of the event and deletes it after delivery.
  QCoreApplication::postEvent(it->second, new MessageEvent(msg, wparam, lparam));
  return true;
}

bool is_window(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.ports.count(hwnd) != 0;
}

bool post_to_gui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace wnd
