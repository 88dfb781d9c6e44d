// Internal. CFXTZDlg: the user agreement shown at first start. The text comes
// from a GBK file; the accept button becomes usable after a countdown of one
// tick a second. A file that cannot be read is reported in a message box and
// leaves only "取消".
//
// Thread contract: GUI thread only.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "dialog_logic.h"
#include "win_dialog.h"

namespace desk {

class CFXTZDlg : public wnd::WinDialog {
 public:
  // `license_path`: the desk folder's "license.txt".
  explicit CFXTZDlg(std::string license_path, QWidget* parent = nullptr);

  int m_nCountdown = 3;
  int m_nTickMs = 1000;

  QString text() const { return m_text; }
  QPlainTextEdit* text_field() const { return m_view; }

 protected:
  void on_init_dialog() override;
  void on_timer(UINT id) override;

 private:
  std::string m_path;
  QString m_text;
  QPlainTextEdit* m_view;
  AgreementCountdown m_countdown;
};

}  // namespace desk
