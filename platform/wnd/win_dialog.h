// Public. WinDialog: a dialog with the behaviour the desk's dialogs expect.
// - do_modal() runs on_init_dialog() once and then a modal loop; the result is
//   what end_dialog() was given (IDOK, IDCANCEL, ...). create_modeless() shows
//   it without a loop; end_dialog() then hides it.
// - Buttons made by add_button() carry an id: id 1 runs on_ok(), id 2
//   on_cancel(), any other on_command(id).
// - Enter presses the focused push button, else the default button (when it
//   is enabled); Esc and the close box run on_cancel(). A dialog whose
//   on_cancel() does not end it stays open.
// - Its own posted-message port (port().hwnd()) and numbered timers.
// - set_modal_hook() lets tests answer dialogs: do_modal() then shows the
//   dialog, calls the hook, and returns the result the hook caused (-1 and the
//   dialog hidden when the hook left it open).
//
// Thread contract: GUI thread only.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>

#include "key_chain.h"
#include "window_port.h"
#include "timer_set.h"

namespace wnd {

class WinDialog : public QDialog, public KeyTranslator {
 public:
  explicit WinDialog(QWidget* parent = nullptr);
  ~WinDialog() override;

  int do_modal();
  void create_modeless();
  void end_dialog(int result);
  bool ended() const { return m_ended; }
  int result_code() const { return m_result; }

  QPushButton* add_button(int id, const QString& text);
  QPushButton* button(int id) const;
  void set_default_button(QPushButton* b);
  QPushButton* default_button() const { return m_default; }
  // Presses a button as a click would (nothing when it is disabled).
  void press(int id);

  WindowPort& port() { return m_port; }
  void set_timer(UINT id, int ms) { m_timers.set_timer(id, ms); }
  void kill_timer(UINT id) { m_timers.kill_timer(id); }
  bool timer_running(UINT id) const { return m_timers.running(id); }

  bool pre_translate(KeyMsg& msg) override;

  using ModalHook = std::function<void(WinDialog&)>;
  static ModalHook set_modal_hook(ModalHook hook);

 protected:
  virtual void on_init_dialog() {}
  virtual void on_ok() { end_dialog(IDOK); }
  virtual void on_cancel() { end_dialog(IDCANCEL); }
  virtual void on_command(int /*id*/) {}
  virtual void on_timer(UINT /*id*/) {}
  virtual void on_message(UINT /*msg*/, WPARAM /*w*/, LPARAM /*l*/) {}

  void reject() override { on_cancel(); }
  void accept() override { on_ok(); }

 private:
  void init_once();
  void dispatch(int id);

  WindowPort m_port;
  TimerSet m_timers;
  QPushButton* m_default = nullptr;
  bool m_inited = false;
  bool m_ended = false;
  bool m_modal_run = false;
  int m_result = 0;
};

}  // namespace wnd
