// Public. Posted window messages: a WindowPort is the address a window
// receives its private messages at. post_message() hands a message to the
// port's thread (the GUI thread) where the handler runs later.
//
// Guarantees: messages posted by one thread to one port run in posting order;
// a post to a handle that is 0, not yet created or already destroyed is not
// posted (false); messages still queued when the port is destroyed are dropped.
//
// Thread contract: post_message() may be called from any thread. A port is
// created, used and destroyed on the GUI thread; its handler runs there.
#pragma once

#include <QObject>
#include <functional>

#include "wnd_types.h"

namespace wnd {

class WindowPort : public QObject {
 public:
  using Handler = std::function<void(UINT msg, WPARAM wparam, LPARAM lparam)>;

  explicit WindowPort(Handler handler = {}, QObject* parent = nullptr);
  ~WindowPort() override;
  WindowPort(const WindowPort&) = delete;
  WindowPort& operator=(const WindowPort&) = delete;

  HWND hwnd() const { return m_hwnd; }
  void set_handler(Handler handler) { m_handler = std::move(handler); }

 protected:
  bool event(QEvent* e) override;

 private:
  HWND m_hwnd = 0;
  Handler m_handler;
};

// True when the message was queued for the window.
bool post_message(HWND hwnd, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);

// True while a port with this handle exists.
bool is_window(HWND hwnd);

// Runs `fn` later on the GUI thread, in posting order with other such calls
// from the same thread. Any thread; false when there is no application.
bool post_to_gui(std::function<void()> fn);

}  // namespace wnd
