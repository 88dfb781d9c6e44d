// Internal. The login dialog CLogDlg: account (with completion), password and
// captcha, the status line, and the login through LoginPorts, whose waits are
// bounded (login_logic.h). The updater runs before the dialog (the start
// sequence's job, with a bounded wait); the dialog itself starts nothing.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLabel>
#include <functional>
#include <optional>
#include <string>

#include "captcha.h"
#include "key_chain.h"
#include "login_logic.h"
#include "win_dialog.h"
#include "win_edit.h"

namespace desk {

struct LoginDialogSetup {
  AccountFill fill;           // length 0: completion off
  QString account;            // preset account
  bool hide_account = false;  // [Account] If_hide
  int account_using = 2;      // [NowUsing] AccountUsing
  QString version;            // m_strVersion
  LoginWaits waits;
  std::function<bool()> td_connected;  // the connected line of timer 2
  using PortsFactory = std::function<LoginPorts(const std::string& account, const std::string& password,
                                                std::function<void(const std::string&)> status,
                                                std::function<void()> pause)>;
  PortsFactory ports;
  std::function<void(const std::string&)> write_default_account;  // [TRADE] defaultkhh
  std::function<void()> network_test;  // may be empty
  std::function<int()> rand;           // captcha digits; a seeded engine when empty
};

class CLogDlg : public wnd::WinDialog {
 public:
  explicit CLogDlg(LoginDialogSetup setup, QWidget* parent = nullptr);
  ~CLogDlg() override;

  std::string account() const;
  std::string password() const;
  wnd::WinEdit* account_edit() const { return m_account; }
  wnd::WinEdit* password_edit() const { return m_password; }
  wnd::WinEdit* captcha_edit() const { return m_captcha; }
  CSkinValidateCode* captcha() const { return m_code; }
  QString status_text() const { return m_status->text(); }
  const QLabel* status_label() const { return m_status; }
  bool pre_translate(wnd::KeyMsg& msg) override;

  // MakeCaptchaCode: four digits.
  std::string make_captcha_code();

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_cancel() override;
  void on_command(int id) override;
  void on_timer(UINT id) override;

 private:
  void set_status(const QString& text);
  void new_captcha();

  LoginDialogSetup m_setup;
  wnd::WinEdit* m_account;
  wnd::WinEdit* m_password;
  wnd::WinEdit* m_captcha;
  CSkinValidateCode* m_code;
  QLabel* m_status;
  int m_focusField = 1;
  bool m_connectedShown = false;
  std::optional<wnd::KeyboardHook> m_hook;
};

}  // namespace desk
