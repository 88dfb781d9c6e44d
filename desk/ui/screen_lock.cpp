#include "screen_lock.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <vector>

#include "desk_dialogs.h"
#include "geometry.h"
#include "message_box_service.h"

namespace desk {
namespace {

// While the desk is hidden under the lock, a box closed over it (the
// frame's outage box, a library's message) leaves no visible window of its
// own, which the application would take for its last window closed and
// quit on: the lock and the desk would end without the password.
class KeepRunningWhileHidden {
 public:
  KeepRunningWhileHidden() : m_was(QGuiApplication::quitOnLastWindowClosed()) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }
  ~KeepRunningWhileHidden() { QGuiApplication::setQuitOnLastWindowClosed(m_was); }
  KeepRunningWhileHidden(const KeepRunningWhileHidden&) = delete;
  KeepRunningWhileHidden& operator=(const KeepRunningWhileHidden&) = delete;

 private:
  const bool m_was;
};

}  // namespace

CSLockDlg::CSLockDlg(QString password, QWidget* parent) : wnd::WinDialog(parent), m_password(std::move(password)) {
  setWindowTitle(QString::fromUtf8("请输入客户密码解锁"));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  setFont(desk_font());
  const wnd::BaseUnits base = wnd::base_units(font());
  resize(wnd::dlu_to_pixels(QRect(0, 0, 180, 50), base).size());
  m_edit = new CZkEdit(this);
  m_edit->set_id(1125);
  m_edit->setGeometry(wnd::dlu_to_pixels(QRect(10, 16, 100, 14), base));
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("确定"));
  ok->setGeometry(wnd::dlu_to_pixels(QRect(120, 15, 50, 16), base));
  set_default_button(ok);
  setTabOrder(m_edit, ok);
}

CSLockDlg::~CSLockDlg() = default;

void CSLockDlg::on_init_dialog() {
  setWindowState(windowState() | Qt::WindowMinimized);
  m_hook.emplace();  // cannot fail here, so "StartHook失败！" never shows
  m_edit->setFocus();
}

void CSLockDlg::on_ok() {
  if (m_edit->text() != m_password) {
    wnd::message_box(this, QString::fromUtf8("密码不正确!"));
    return;
  }
  m_hook.reset();
  end_dialog(IDOK);
}

void CSLockDlg::on_cancel() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  m_edit->setFocus();
}

bool run_screen_lock(QWidget* frame, const QString& password) {
  KeepRunningWhileHidden keep_running;
  CSLockDlg dlg(password, frame);
  // Every window of the desk hides with the frame (the quote panel, the
  // funds and batch dialogs are windows of their own) and comes back with it.
  std::vector<QPointer<QWidget>> hidden;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == frame || w == &dlg || !w->isVisible()) continue;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::ToolTip && type != Qt::Popup) hidden.emplace_back(w);
    w->hide();
  }
  if (frame) frame->hide();
  const int result = dlg.do_modal();
  if (result == IDOK) {
    if (frame) frame->show();
    for (const QPointer<QWidget>& w : hidden)
      if (w) w->show();
    return true;
  }
  if (frame) frame->close();
  return false;
}

}  // namespace desk
