// Internal. The screen lock: CSLockDlg asks for the trading password of the
// current login, and run_screen_lock() hides the desk's frame around it.
// The lock cannot be cancelled: Esc and the close box bring the dialog back to
// the front instead, so the desk is never left hidden and running with no way
// back, and never shown again without the password.
//
// Thread contract: GUI thread only.
#pragma once

#include <QString>
#include <optional>

#include "entry_edits.h"
#include "key_chain.h"
#include "win_dialog.h"

namespace desk {

class CSLockDlg : public wnd::WinDialog {
 public:
  // `password`: the login's password, compared case-sensitively.
  CSLockDlg(QString password, QWidget* parent = nullptr);
  ~CSLockDlg() override;

  CZkEdit* password_field() const { return m_edit; }
  bool hook_installed() const { return m_hook.has_value(); }

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;

 private:
  QString m_password;
  CZkEdit* m_edit;
  std::optional<wnd::KeyboardHook> m_hook;
};

// The frame's lock: hides `frame` and every other visible window of the
// application, runs the lock dialog, and shows them again when it is
// unlocked. A window closed meanwhile (a box over the lock) does not quit
// the application, so only a quit asked for ends the lock otherwise. Should
// the dialog end any other way (the application quitting under it), the
// frame is closed, which ends the desk in its orderly way rather than
// leaving it hidden. True when unlocked.
bool run_screen_lock(QWidget* frame, const QString& password);

}  // namespace desk
