/*
 * Drives a QDialog through virtual handlers. Button clicks go through dispatch(), and Enter, Esc,
 * accept() and reject() lead to the same handlers, which may call end_dialog(). That call stores
 * the result and the ended flag, which do_modal() reads once its loop or the modal hook returns.
 */
#include "win_dialog.h"

#include <QApplication>

namespace wnd {
namespace {

WinDialog::ModalHook& modal_hook() {
  // One hook shared by all dialogs, empty until set_modal_hook() fills it.
  static WinDialog::ModalHook hook;
  return hook;
}

}  // namespace

WinDialog::WinDialog(QWidget* parent)
    : QDialog(parent),
      m_port([this](UINT m, WPARAM w, LPARAM l) { on_message(m, w, l); }),
      m_timers([this](UINT id) { on_timer(id); }) {
  install_key_chain();
}

WinDialog::~WinDialog() = default;

WinDialog::ModalHook WinDialog::set_modal_hook(ModalHook hook) {
  ModalHook old = std::move(modal_hook());
  modal_hook() = std::move(hook);
  return old;
}

void WinDialog::init_once() {
  if (m_inited) return;
  m_inited = true;
  on_init_dialog();
}

int WinDialog::do_modal() {
  // Reset before init_once(), because on_init_dialog() may already call end_dialog(); the loop or
  // hook is then skipped and that result returned.
  m_ended = false;
  m_result = -1;
  m_modal_run = true;
  init_once();
  if (modal_hook()) {
    ModalHook hook = modal_hook();  // the hook may open nested dialogs
    show();
    if (!m_ended) hook(*this);
    hide();
    m_modal_run = false;
    return m_ended ? m_result : -1;
  }
  if (!m_ended) QDialog::exec();
  m_modal_run = false;
  return m_result;
}

void WinDialog::create_modeless() {
  m_ended = false;
  m_modal_run = false;
  init_once();
  show();
}

void WinDialog::end_dialog(int result) {
  m_result = result;
  m_ended = true;
  // done() is needed to leave the exec() loop; under a hook no such loop runs, so hiding is
  // enough.
  if (m_modal_run && isVisible() && !modal_hook())
    QDialog::done(result);
  else
    hide();
}

QPushButton* WinDialog::add_button(int id, const QString& text) {
  auto* b = new QPushButton(text, this);
  b->setProperty("wnd_id", id);
  // Keeps QDialog from picking a default button by itself; set_default_button() decides.
  b->setAutoDefault(false);
  connect(b, &QPushButton::clicked, this, [this, id] { dispatch(id); });
  return b;
}

QPushButton* WinDialog::button(int id) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->property("wnd_id").toInt() == id) return b;
  return nullptr;
}

void WinDialog::set_default_button(QPushButton* b) {
  if (m_default) m_default->setDefault(false);
  m_default = b;
  if (b) b->setDefault(true);
}

void WinDialog::press(int id) {
  QPushButton* b = button(id);
  if (b && b->isEnabled()) b->click();
}

void WinDialog::dispatch(int id) {
  if (id == IDOK)
    on_ok();
  else if (id == IDCANCEL)
    on_cancel();
  else
    on_command(id);
}

bool WinDialog::pre_translate(KeyMsg& msg) {
  if (msg.sys_key || msg.ctrl) return false;
  if (msg.vk == VK_ESCAPE) {
    on_cancel();
    return true;
  }
  if (msg.vk == VK_RETURN) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // A focused button counts only if it belongs to this dialog.
    QPushButton* b = focused && focused->window() == this ? focused : m_default;
    if (b && b->isEnabled() && b->isVisible()) b->click();
    // Enter is consumed even when no button could be pressed.
    return true;
  }
  return false;
}

}  // namespace wnd
